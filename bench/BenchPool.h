#pragma once
// Runs a benchmark's work as a run's Merger runs its finish: as the main
// function of one thread of a pool of `threads`, whose other threads serve
// the pool's queue meanwhile. An exception of the work is printed and
// gives status 1.
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

#include "base/thread_coop.h"

inline int runOnPool(thread_coop& pool, int threads, const std::function<int()>& work) {
    int status = 0;
    std::vector<std::function<void()>> mains;
    mains.emplace_back([&] {
        try {
            status = work();
        } catch (const std::exception& e) {
            fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
    });
    for (int t = 1; t < threads; ++t) mains.emplace_back([] {});
    pool.spawn_all(std::move(mains));
    pool.join_all();
    return status;
}
