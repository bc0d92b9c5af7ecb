#include "base/thread_coop.h"

#include "base/ProfileStat.h"

thread_coop::~thread_coop() = default;

void thread_coop::spawn(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
    }
    try {
        threads.emplace_back([this, fn = std::move(fn)] { run(fn); });
        started.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {
        // No thread will return this main function: without the undo, threads
        // serving the queue would wait for it forever and the joins would hang.
        std::lock_guard<std::mutex> lock(mutex);
        if (--running <= 0) condition.notify_all();
        throw;
    }
}

void thread_coop::run(std::function<void()> fn) {
    fn();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--running <= 0) condition.notify_all();
    }
    std::packaged_task<void()> task;
    while (pop(task, true)) task();
}

std::future<void> thread_coop::submit(std::function<void()> fn, Priority priority) {
    std::packaged_task<void()> task(std::move(fn));
    std::future<void> future = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex);
        (priority == URGENT ? urgent : tasks).push_back(std::move(task));
    }
    // One task, one sleeping thread: waking them all for each task would
    // have most of them contend for the lock and sleep again.
    condition.notify_one();
    return future;
}

bool thread_coop::take(std::packaged_task<void()>& out) {
    std::deque<std::packaged_task<void()>>& queue = urgent.empty() ? tasks : urgent;
    if (queue.empty()) return false;
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}

bool thread_coop::pop(std::packaged_task<void()>& out, bool wait) {
    std::unique_lock<std::mutex> lock(mutex);
    if (take(out)) return true;
    if (!wait || running <= 0) return false;
    for (;;) {
        ScopedTimer::Sample before;
        if (idle) before = ScopedTimer::take_sample();
        condition.wait(lock);
        if (idle) ScopedTimer::add(idle, before, ScopedTimer::take_sample());
        if (take(out)) return true;
        if (running <= 0) return false;
    }
}

void thread_coop::run_pending() {
    std::packaged_task<void()> task;
    while (pop(task, false)) task();
}

void thread_coop::join_all() {
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}
