#include "base/thread_coop.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/ProfileStat.h"

thread_coop::~thread_coop() = default;

namespace {
void futex_call(std::atomic<uint32_t>& word, int op, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}
}  // namespace

void thread_coop::Job::run() noexcept {
    work(context);
    if (state.exchange(IDLE, std::memory_order_acq_rel) == WAITED) futex_call(state, FUTEX_WAKE_PRIVATE, INT32_MAX);
}

void thread_coop::Job::sleep_until_ready() noexcept {
    uint32_t now = state.load(std::memory_order_acquire);
    while (now != IDLE) {
        if (now == QUEUED && !state.compare_exchange_weak(now, WAITED, std::memory_order_acquire)) continue;
        // Returns at once when the job finished since (the word is no longer WAITED).
        futex_call(state, FUTEX_WAIT_PRIVATE, WAITED);
        now = state.load(std::memory_order_acquire);
    }
}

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

namespace {
// Holds the threads of one spawn_all until the last has started or one
// could not be.
class StartGate {
public:
    // True once every thread has started; false when the start failed.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return state_ != WAITING; });
        return state_ == GO;
    }
    void release(bool go) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = go ? GO : ABANDONED;
        }
        condition_.notify_all();
    }

private:
    enum State { WAITING, GO, ABANDONED };
    std::mutex mutex_;
    std::condition_variable condition_;
    State state_ = WAITING;
};
}  // namespace

void thread_coop::spawn_all(std::vector<std::function<void()>> mains) {
    auto gate = std::make_shared<StartGate>();
    const size_t first = threads.size();
    try {
        for (std::function<void()>& fn : mains)
            spawn([gate, fn = std::move(fn)] {
                if (gate->wait()) fn();
            });
    } catch (...) {
        // A run that is missing a thread must not half happen: the threads
        // started so far leave before their main functions, and once their
        // main functions are all over they stop serving the queue.
        gate->release(false);
        for (size_t i = first; i < threads.size(); ++i) threads[i].join();
        started.fetch_sub(int(threads.size() - first), std::memory_order_relaxed);
        threads.erase(threads.begin() + std::ptrdiff_t(first), threads.end());
        throw;
    }
    gate->release(true);
}

void thread_coop::run(const std::function<void()>& fn) {
    fn();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--running <= 0) condition.notify_all();
    }
    Task task;
    bool urgent_task = false;
    while (serve(task, urgent_task)) {
        task();
        if (urgent_task) urgent_running.fetch_sub(1, std::memory_order_relaxed);
    }
}

std::future<void> thread_coop::submit(std::function<void()> fn, Priority priority) {
    std::future<void> future = queue(std::move(fn), priority);
    // One task, one sleeping thread: waking them all for each task would
    // have most of them contend for the lock and sleep again.
    condition.notify_one();
    return future;
}

std::future<void> thread_coop::queue(std::function<void()> fn, Priority priority) {
    Task task;
    task.function = std::packaged_task<void()>(std::move(fn));
    std::future<void> future = task.function.get_future();
    std::lock_guard<std::mutex> lock(mutex);
    (priority == URGENT ? urgent : tasks).push_back() = std::move(task);
    return future;
}

void thread_coop::queue(Job& job, Priority priority) {
    job.state.store(Job::QUEUED, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex);
    Task& task = (priority == URGENT ? urgent : tasks).push_back();
    task.function = std::packaged_task<void()>();
    task.job = &job;
}

bool thread_coop::TaskQueue::remove(const Job* job) {
    const size_t size = ring.size();
    for (size_t i = 0; i < count; ++i) {
        if (ring[(head + i) % size].job != job) continue;
        for (size_t j = i; j + 1 < count; ++j) ring[(head + j) % size] = std::move(ring[(head + j + 1) % size]);
        --count;
        return true;
    }
    return false;
}

void thread_coop::TaskQueue::grow() {
    std::vector<Task> larger(std::max<size_t>(64, 2 * ring.size()));
    for (size_t i = 0; i < count; ++i) larger[i] = std::move(ring[(head + i) % ring.size()]);
    ring.swap(larger);
    head = 0;
}

void thread_coop::wake(int threads) {
    for (int i = 0; i < threads; ++i) condition.notify_one();
}

void thread_coop::wake_unless_urgent_running() {
    if (urgent_running.load(std::memory_order_relaxed) == 0) condition.notify_one();
}

bool thread_coop::take(Task& out, bool* from_urgent) {
    TaskQueue& queue = urgent.empty() ? tasks : urgent;
    if (queue.empty()) return false;
    if (from_urgent) *from_urgent = &queue == &urgent;
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}

bool thread_coop::serve(Task& out, bool& from_urgent) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (take(out, &from_urgent)) {
            if (from_urgent) urgent_running.fetch_add(1, std::memory_order_relaxed);
            // Whoever queued several tasks woke one thread at most: the
            // others are woken here, off the thread that queued them.
            const bool more = work_for_sleepers();
            lock.unlock();
            if (more) condition.notify_one();
            return true;
        }
        if (running <= 0) return false;
        ScopedTimer::Sample before;
        if (idle) before = ScopedTimer::take_sample();
        sleeping.fetch_add(1, std::memory_order_relaxed);
        condition.wait(lock);
        sleeping.fetch_sub(1, std::memory_order_relaxed);
        if (idle) ScopedTimer::add(idle, before, ScopedTimer::take_sample());
    }
}

bool thread_coop::pop(Task& out) {
    std::lock_guard<std::mutex> lock(mutex);
    return take(out);
}

bool thread_coop::take_or_sleep(Task& out, const std::atomic<bool>& wake_flag) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (take(out)) {
            // The wake that brought this task may have been meant for a
            // worker: one that sleeps gets the rest, as serve() does.
            const bool more = work_for_sleepers();
            lock.unlock();
            if (more) condition.notify_one();
            return true;
        }
        if (wake_flag.load(std::memory_order_acquire)) return false;
        condition.wait(lock);
    }
}

bool thread_coop::work_for_sleepers() const {
    return (!urgent.empty() || !tasks.empty()) && sleeping.load(std::memory_order_relaxed) > 0;
}

void thread_coop::wake_waiters() {
    { std::lock_guard<std::mutex> lock(mutex); }
    condition.notify_all();
}

bool thread_coop::pop_urgent(Task& out) {
    std::lock_guard<std::mutex> lock(mutex);
    if (urgent.empty()) return false;
    out = std::move(urgent.front());
    urgent.pop_front();
    return true;
}

void thread_coop::wait_urgent(std::future<void>& future) {
    Task task;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (!pop_urgent(task)) {
            future.wait();
            return;
        }
        task();
    }
}

bool thread_coop::run_if_queued(Job& job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!urgent.remove(&job) && !tasks.remove(&job)) return false;
    }
    job.run();
    return true;
}

void thread_coop::wait_urgent(Job& job) {
    Task task;
    while (!job.ready()) {
        if (run_if_queued(job)) return;
        if (!pop_urgent(task)) {
            job.sleep_until_ready();
            return;
        }
        task();
    }
}

void thread_coop::wait_taking_tasks(Job& job) {
    Task task;
    while (!job.ready()) {
        if (run_if_queued(job)) return;
        if (!pop(task)) break;
        task();
    }
    job.sleep_until_ready();
}

void thread_coop::wait_taking_tasks(std::future<void>& future, const std::atomic<bool>* stop_when) {
    Task task;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           !(stop_when && stop_when->load(std::memory_order_acquire)) && pop(task))
        task();
    future.wait();
}

void thread_coop::run_pending() {
    Task task;
    while (pop(task)) task();
}

void thread_coop::join_all() {
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}
