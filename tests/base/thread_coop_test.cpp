#include "base/thread_coop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/ProfileStat.h"

namespace {
// Sums 1..n by splitting the range into nested tasks that submit and wait
// on their halves.
long nested_sum(thread_coop& pool, long first, long last) {
    if (last - first <= 8) {
        long s = 0;
        for (long i = first; i < last; ++i) s += i;
        return s;
    }
    long middle = (first + last) / 2, left = 0, right = 0;
    std::vector<std::future<void>> futures;
    futures.push_back(pool.submit([&] { left = nested_sum(pool, first, middle); }));
    futures.push_back(pool.submit([&] { right = nested_sum(pool, middle, last); }));
    pool.wait(futures.begin(), futures.end());
    for (auto& f : futures) f.get();
    return left + right;
}
}  // namespace

TEST(ThreadCoop, NestedTasksWithAndWithoutThreads) {
    for (int thread_count : {0, 4}) {
        SCOPED_TRACE(thread_count);
        thread_coop pool(get_profile_stat("idle_test"));
        std::atomic<long> total{0};
        // Waiting runs every queued task in order, each nested in the waiter's
        // frame, so the stack grows with the queue: keep it modest.
        for (int t = 0; t < thread_count; ++t)
            pool.spawn([&] { total += nested_sum(pool, 0, 2000); });
        // The entry point's thread takes part too, as in a run.
        long mine = nested_sum(pool, 0, 2000);
        pool.join_all();
        EXPECT_EQ(mine, 1999000);
        EXPECT_EQ(total.load(), 1999000L * thread_count);
    }
}

// A leaf deep in the nesting fails: its exception reaches the get() of every
// task above it and finally the outermost caller's, with or without threads.
TEST(ThreadCoop, NestedExceptionTravelsToTheOutermostGet) {
    for (int thread_count : {0, 4}) {
        SCOPED_TRACE(thread_count);
        thread_coop pool;
        std::promise<void> start;
        std::shared_future<void> started = start.get_future().share();
        for (int t = 0; t < thread_count; ++t) pool.spawn([started] { started.wait(); });
        std::function<void(int)> descend = [&](int depth) {
            if (depth == 0) throw std::runtime_error("leaf failed");
            std::vector<std::future<void>> futures;
            futures.push_back(pool.submit([&, depth] { descend(depth - 1); }));
            futures.push_back(pool.submit([] {}));
            pool.wait(futures.begin(), futures.end());
            for (auto& f : futures) f.get();
        };
        std::future<void> top = pool.submit([&] { descend(5); });
        start.set_value();  // the threads now serve the queue
        pool.wait(top);
        try {
            top.get();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "leaf failed");
        }
        pool.join_all();
    }
}

TEST(ThreadCoop, ExceptionsTravelToGet) {
    thread_coop pool;
    pool.spawn([] {});
    std::future<void> failing = pool.submit([] { throw std::runtime_error("task failed"); });
    std::future<void> fine = pool.submit([] {});
    pool.wait(failing);
    pool.wait(fine);
    pool.join_all();
    try {
        failing.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
    EXPECT_NO_THROW(fine.get());
}

// A failed task of a batch is rethrown only once every task has ended:
// the first failure in range order, after a failure the caller passes in.
TEST(ThreadCoop, WaitRethrowEndsEveryTaskFirst) {
    for (bool given : {false, true}) {
        thread_coop pool;
        std::atomic<int> ended{0};
        std::vector<std::future<void>> futures;
        for (int i = 0; i < 6; ++i)
            futures.push_back(pool.submit([&ended, i] {
                ++ended;
                if (i == 2 || i == 4) throw std::runtime_error("task " + std::to_string(i));
            }));
        std::exception_ptr failure;
        if (given) failure = std::make_exception_ptr(std::runtime_error("not queued"));
        try {
            pool.wait_rethrow(futures.begin(), futures.end(), failure);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), given ? "not queued" : "task 2");
        }
        EXPECT_EQ(ended.load(), 6);
    }
    thread_coop pool;
    std::vector<std::future<void>> fine;
    fine.push_back(pool.submit([] {}));
    EXPECT_NO_THROW(pool.wait_rethrow(fine.begin(), fine.end()));
}

TEST(ThreadCoop, ThreadsServeTheQueueAfterTheirMainFunction) {
    thread_coop pool;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    // One thread blocks in its main function until the other has drained
    // tasks submitted while both were busy.
    pool.spawn([&] { released.wait(); });
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 50; ++i) futures.push_back(pool.submit([&] { ++ran; }));
    pool.spawn([] {});
    for (auto& f : futures) f.wait();  // served by the second thread alone
    EXPECT_EQ(ran.load(), 50);
    release.set_value();
    pool.join_all();
    std::vector<std::future<void>> none;
    pool.wait(none.begin(), none.end());
}

// Tasks that someone is about to wait for go before background work, each
// kind in the order it was submitted.
TEST(ThreadCoop, UrgentTasksRunBeforeBackgroundTasks) {
    thread_coop pool;
    std::vector<char> order;
    std::vector<std::future<void>> futures;
    const struct {
        char name;
        thread_coop::Priority priority;
    } submitted[] = {{'a', thread_coop::BACKGROUND}, {'B', thread_coop::URGENT}, {'c', thread_coop::BACKGROUND},
                     {'D', thread_coop::URGENT}, {'e', thread_coop::BACKGROUND}};
    for (const auto& task : submitted)
        futures.push_back(pool.submit([&order, name = task.name] { order.push_back(name); }, task.priority));
    pool.run_pending();
    for (auto& future : futures) future.get();
    EXPECT_EQ(std::string(order.begin(), order.end()), "BDace");
}

// A reader waiting for its block takes only urgent tasks, never a
// background one that would hold it up far longer.
TEST(ThreadCoop, PopUrgentLeavesBackgroundTasks) {
    thread_coop pool;
    std::string order;
    std::vector<std::future<void>> futures;
    futures.push_back(pool.submit([&order] { order += 'a'; }));
    futures.push_back(pool.submit([&order] { order += 'B'; }, thread_coop::URGENT));
    thread_coop::Task task;
    ASSERT_TRUE(pool.pop_urgent(task));
    task();
    EXPECT_FALSE(pool.pop_urgent(task));
    EXPECT_EQ(order, "B");
    pool.run_pending();
    for (auto& future : futures) future.get();
    EXPECT_EQ(order, "Ba");
}

// Whoever queues several tasks wakes one thread: the thread that takes one
// wakes the next. Three tasks that can only finish together need all three
// sleeping threads, woken from one wake(1).
TEST(ThreadCoop, AThreadTakingATaskWakesAnotherForTheRest) {
    thread_coop pool;
    // A thread still in its main function keeps the others serving.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.spawn([released] { released.wait(); });
    for (int i = 0; i < 3; ++i) pool.spawn([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all asleep in the queue
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 3; ++i)
        futures.push_back(pool.queue(
            [&] {
                std::unique_lock<std::mutex> lock(mutex);
                ++arrived;
                all_in.notify_all();
                if (!all_in.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 3; }))
                    throw std::runtime_error("the tasks never ran together");
            },
            thread_coop::URGENT));
    pool.wake(1);
    for (auto& future : futures) EXPECT_NO_THROW(future.get());
    release.set_value();
    pool.join_all();
}

// Jobs are queued again each time they are done, as a reader does with its
// slots: each run counts once, a waiter that finds nothing left to take
// sleeps until the job is done on another thread, and without threads the
// waiter runs the jobs itself.
TEST(ThreadCoop, JobsQueuedAgainRunOnceEach) {
    for (int thread_count : {0, 4}) {
        SCOPED_TRACE(thread_count);
        thread_coop pool;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        if (thread_count > 0) pool.spawn([released] { released.wait(); });
        for (int t = 1; t < thread_count; ++t) pool.spawn([] {});
        struct Counted {
            std::atomic<int> runs{0};
            thread_coop::Job job{[](void* self) { static_cast<Counted*>(self)->runs.fetch_add(1); }, this};
        };
        std::vector<Counted> counted(8);
        constexpr int ROUNDS = 2000;
        for (int round = 0; round < ROUNDS; ++round) {
            for (Counted& c : counted) pool.queue(c.job, round % 2 ? thread_coop::URGENT : thread_coop::BACKGROUND);
            pool.wake(1);
            for (Counted& c : counted) {
                if (round % 2)
                    pool.wait_urgent(c.job);
                else
                    pool.wait_taking_tasks(c.job);
                ASSERT_TRUE(c.job.ready());
            }
        }
        for (Counted& c : counted) EXPECT_EQ(c.runs.load(), ROUNDS);

        if (thread_count > 0) {
            // Once a serving thread has taken the job, the waiter finds
            // nothing to take and sleeps until that thread finishes it.
            std::atomic<bool> go{false};
            thread_coop::Job slow(
                [](void* flag) {
                    while (!static_cast<std::atomic<bool>*>(flag)->load()) std::this_thread::yield();
                },
                &go);
            pool.queue(slow, thread_coop::URGENT);
            pool.wake(1);
            std::thread opener([&go] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                go = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pool.wait_urgent(slow);
            EXPECT_TRUE(go.load());
            EXPECT_TRUE(slow.ready());
            opener.join();
        }
        release.set_value();
        pool.join_all();
    }
}

// A waiter whose job is still queued runs that job itself, ahead of older
// urgent tasks, and leaves those for whoever serves the queue.
TEST(ThreadCoop, AWaiterRunsItsOwnQueuedJobFirst) {
    thread_coop pool;
    std::string order;
    std::future<void> older = pool.submit([&order] { order += 'o'; }, thread_coop::URGENT);
    thread_coop::Job mine([](void* text) { *static_cast<std::string*>(text) += 'M'; }, &order);
    pool.queue(mine, thread_coop::URGENT);
    std::future<void> later = pool.submit([&order] { order += 'l'; }, thread_coop::URGENT);
    pool.wait_urgent(mine);
    EXPECT_TRUE(mine.ready());
    EXPECT_EQ(order, "M");
    pool.run_pending();
    older.get();
    later.get();
    EXPECT_EQ(order, "Mol");
}
