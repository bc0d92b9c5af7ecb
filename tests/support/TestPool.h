#pragma once
#include <condition_variable>
#include <mutex>

#include "base/thread_coop.h"

// A pool whose threads serve tasks until it goes away, as the Walkers and
// the Merger do between pieces. helpers <= 0 makes a pool with no thread.
struct TestPool {
    explicit TestPool(int helpers) {
        if (helpers <= 0) return;
        pool.spawn([this] {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return finished; });
        });
        for (int i = 0; i < helpers; ++i) pool.spawn([] {});
    }
    ~TestPool() {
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
