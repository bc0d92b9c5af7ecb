/*
 * Registers the test algorithms before handing the command line to the driver, whose result
 * becomes the exit status.
 */
#include "driver/Driver.h"
#include "driver/StartUp.h"
#include "driver/algos/TestAlgorithms.h"

int main(int argc, char** argv) {
    static_startup();
    register_test_algorithms();
    return run_driver(argc, argv);
}
