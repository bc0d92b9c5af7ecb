// Compresses or decompresses one file with BGZFHandle, for bench/bgzf.sh.
//   bgzf_bench compress INPUT OUTPUT.gz THREADS LEVEL
//   bgzf_bench decompress INPUT.gz OUTPUT THREADS
// THREADS counts every thread that works: the calling thread plus
// THREADS - 1 pool threads (none at 1).
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread_coop.h"
#include "readdata/io/BGZFHandle.h"
#include "support/TestPool.h"

namespace {
// Ends the process through std::exit, so main's locals, among them the handle and the pool, are
// not unwound. The callers can therefore use it in the middle of a loop without cleaning up first.
[[noreturn]] void die(const std::string& what, const char* detail) {
    std::fprintf(stderr, "bgzf_bench: %s: %s\n", what.c_str(), detail);
    std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bgzf_bench compress|decompress INPUT OUTPUT THREADS [LEVEL]\n");
        return 2;
    }
    std::string command = argv[1];
    const char* input = argv[2];
    const char* output = argv[3];
    int threads = std::atoi(argv[4]);
    std::string level = argc > 5 ? argv[5] : "6";
    // The calling thread is one of the THREADS, so 4 gives a pool of 3 and 1 gives a pool of 0.
    // Declared before the handle, the pool is destroyed after it and outlives the handle's use of
    // it.
    TestPool workers(threads - 1);
    const size_t chunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[chunk]);

    BGZFHandle handle;
    if (command == "compress") {
        int in = open(input, O_RDONLY);
        if (in < 0) die(input, strerror(errno));
        // The level travels in the mode string: "w6" when no LEVEL is given.
        if (handle.open_stream(output, ("w" + level).c_str()) < 0) die(output, handle.strerror());
        if (threads > 1) handle.set_thread_pool(&workers.pool);
        for (;;) {
            // A read may return less than a chunk, so only the got bytes are passed on; 0 is the
            // end of the input.
            ssize_t got = read(in, buffer.get(), chunk);
            if (got < 0) die(input, strerror(errno));
            if (got == 0) break;
            if (handle.write(buffer.get(), size_t(got)) < 0) die(output, handle.strerror());
        }
        // Checked like every write, so that an error which only shows at closing still gives
        // status 1.
        if (handle.close() < 0) die(output, handle.strerror());
        close(in);
    } else if (command == "decompress") {
        int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0) die(output, strerror(errno));
        if (handle.open_stream(input, "r") < 0) die(input, handle.strerror());
        if (threads > 1) handle.set_thread_pool(&workers.pool);
        for (;;) {
            ssize_t got = handle.read(buffer.get(), chunk);
            if (got < 0) die(input, handle.strerror());
            if (got == 0) break;
            if (write(out, buffer.get(), size_t(got)) != got) die(output, strerror(errno));
        }
        if (handle.close() < 0) die(input, handle.strerror());
        // Some file systems report a failed write only at close, so this result counts too.
        if (close(out) < 0) die(output, strerror(errno));
    } else {
        die(command, "unknown command");
    }
    return 0;
}
