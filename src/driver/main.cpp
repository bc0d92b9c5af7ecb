#include "driver/Driver.h"
#include "driver/StartUp.h"

int main(int argc, char** argv) {
    static_startup();
    return run_driver(argc, argv);
}
