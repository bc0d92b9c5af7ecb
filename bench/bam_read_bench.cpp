// Reads every record of a BAM file with BAMHandle, for bench/bam_read.sh.
//   bam_read_bench FILE THREADS
// THREADS pool threads inflate blocks ahead of the reading thread (none at
// 0), as samtools' -@ adds that many threads to its main one. Prints the
// number of records and a checksum of their positions and data lengths, so
// that the work cannot be skipped and the result can be compared.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "base/thread_coop.h"
#include "readdata/BAMHandle.h"

namespace {
// Keeps the pool's threads serving tasks until the work is done: threads
// whose main function returned serve the queue while any main function runs
// (the first one, which only waits, serves nothing).
struct BenchPool {
    explicit BenchPool(int helpers) {
        if (helpers <= 0) return;
        pool.spawn([this] {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return finished; });
        });
        for (int i = 0; i < helpers; ++i) pool.spawn([] {});
    }
    ~BenchPool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        condition.notify_all();
        pool.join_all();
    }
    thread_coop pool;
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;
};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bam_read_bench FILE THREADS\n");
        return 2;
    }
    const int threads = std::atoi(argv[2]);
    try {
        BenchPool workers(threads);
        BAMHandle handle(argv[1]);
        handle.open("r");
        if (threads > 0) handle.set_thread_pool(&workers.pool);
        handle.get_header();
        BamRecord* record = nullptr;
        uint64_t count = 0, sum = 0;
        while (handle.read(&record) > 0) {
            ++count;
            sum += uint64_t(uint32_t(record->pos)) + uint64_t(record->data_len);
        }
        delete record;
        handle.set_thread_pool(nullptr);
        handle.close();
        std::printf("%llu %llu\n", (unsigned long long)count, (unsigned long long)sum);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bam_read_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
