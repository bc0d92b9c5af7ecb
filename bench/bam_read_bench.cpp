// Reads every record of a BAM file with BAMHandle, for bench/bam_read.sh.
//   bam_read_bench FILE THREADS
// THREADS pool threads inflate blocks ahead of the reading thread (none at
// 0), as samtools' -@ adds that many threads to its main one. Prints the
// number of records and a checksum of their positions and data lengths, so
// that the work cannot be skipped and the result can be compared.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "support/TestPool.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bam_read_bench FILE THREADS\n");
        return 2;
    }
    const int threads = std::atoi(argv[2]);
    try {
        TestPool workers(threads);
        BAMHandle handle(argv[1]);
        handle.open("r");
        if (threads > 0) handle.set_thread_pool(&workers.pool);
        handle.get_header();
        std::unique_ptr<BamRecord> record;
        uint64_t count = 0, sum = 0;
        while (handle.read(record) > 0) {
            ++count;
            sum += uint64_t(uint32_t(record->pos)) + uint64_t(record->data_len);
        }
        handle.set_thread_pool(nullptr);
        handle.close();
        std::printf("%llu %llu\n", (unsigned long long)count, (unsigned long long)sum);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bam_read_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
