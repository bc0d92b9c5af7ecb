#include <cstdio>
#include <new>

#include "driver/Driver.h"
#include "driver/StartUp.h"

int main(int argc, char** argv) {
    try {
        static_startup();
    } catch (const std::bad_alloc&) {
        // The run's tables could not all be made: nothing has been opened.
        fputs("Out of memory while starting up\n", stderr);
        return 1;
    }
    return run_driver(argc, argv);
}
