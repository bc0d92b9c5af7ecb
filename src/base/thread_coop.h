#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

struct ProfileStat;

// The run's only thread starter and task executor. It has no workers of its
// own: started threads run a main function, and queued tasks are run by
// whichever thread has time (a thread whose main function returned, a Walker
// between pieces, or a caller waiting for its own futures).
class thread_coop {
public:
    explicit thread_coop(ProfileStat* idle = nullptr) : idle(idle) {}
    ~thread_coop();
    thread_coop(const thread_coop&) = delete;
    thread_coop& operator=(const thread_coop&) = delete;

    // Urgent tasks are those a thread is about to wait for and cannot work
    // without, such as the next block of an input being read: they go before
    // every background task (compressing an output), in their own order.
    enum Priority { BACKGROUND, URGENT };

    // Work that its owner keeps and queues again each time it is done, such
    // as a reader's next block: queueing it allocates nothing, and finishing
    // it makes no system call unless a thread sleeps waiting for it, where a
    // submitted function costs two allocations and a wake-up call each. A
    // reader queues one per block, tens of thousands in a run. The work must
    // not throw; the owner waits for a queued job before it queues it again
    // or destroys it.
    class Job {
    public:
        Job(void (*work)(void*), void* context) : work(work), context(context) {}
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        // True unless queued and not yet run to its end.
        bool ready() const { return state.load(std::memory_order_acquire) == IDLE; }

    private:
        friend class thread_coop;
        enum : uint32_t { IDLE, QUEUED, WAITED };  // WAITED: queued, and a thread sleeps on it
        void run() noexcept;
        void sleep_until_ready() noexcept;

        void (*work)(void*);
        void* context;
        std::atomic<uint32_t> state{IDLE};
    };

    // A queued task: a submitted function, or a job.
    class Task {
    public:
        void operator()() {
            if (job)
                job->run();
            else
                function();
        }

    private:
        friend class thread_coop;
        std::packaged_task<void()> function;
        Job* job = nullptr;
    };

    void spawn(std::function<void()> fn);
    // Starts one thread per main function, all or none: no main function
    // runs before every thread has started. When a thread cannot be
    // started, those already started return without running theirs and are
    // joined, and the start's exception (std::system_error) is thrown.
    void spawn_all(std::vector<std::function<void()>> mains);
    // A task's exception is stored in its future: callers must call get().
    std::future<void> submit(std::function<void()> fn, Priority priority = BACKGROUND);
    // Queues a task without waking a thread for it: for a caller that queues
    // several at once and then wakes as many threads as it wants to share
    // them (wake), since each wake-up costs the caller a system call.
    std::future<void> queue(std::function<void()> fn, Priority priority);
    void queue(Job& job, Priority priority);
    void wake(int threads);
    // As wake(1), unless a thread that serves the queue is running an urgent
    // task: that one is back for the queued tasks within a short task's time
    // and wakes others for them, which spares the caller a system call.
    // Only for a caller that runs its tasks itself while it waits for them
    // (wait_urgent): an urgent task that blocks would leave them queued.
    void wake_unless_urgent_running();
    // The next task, urgent ones first, without waiting; false when none is queued.
    bool pop(Task& out);
    // The next urgent task, without waiting; false when none is queued.
    bool pop_urgent(Task& out);
    // For a thread that runs queued tasks while it waits for something
    // else: the next task, sleeping until one is queued; false once
    // wake_flag is set, which its setter announces by wake_waiters().
    bool take_or_sleep(Task& out, const std::atomic<bool>& wake_flag);
    // After setting a flag that take_or_sleep() watches: taking the lock
    // first, so that a waiter between its look at the flag and its sleep
    // cannot miss the news.
    void wake_waiters();
    void run_pending();

    // Returns when every future of the range is ready, running queued tasks
    // before blocking on each. Does not rethrow: the caller calls get().
    template <class Iterator>
    void wait(Iterator first, Iterator last) {
        for (; first != last; ++first) {
            run_pending();
            first->wait();
        }
    }
    void wait(std::future<void>& future) { wait(&future, &future + 1); }
    // As wait, then takes every future's result in range order and rethrows
    // the first failure; failure, when set (a task that could not be
    // queued), goes first. For a caller whose tasks point at its own locals
    // or per-task slots: every task has ended before anything is thrown, and
    // no step goes on with the partial results of a failed task.
    template <class Iterator>
    void wait_rethrow(Iterator first, Iterator last, std::exception_ptr failure = nullptr) {
        wait(first, last);
        for (; first != last; ++first) {
            try {
                first->get();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    }
    // As wait, but runs only urgent tasks meanwhile: for a reader whose own
    // work is urgent, a background task (compressing an output block) would
    // hold it up far longer than the task it waits for.
    void wait_urgent(std::future<void>& future);
    // As wait, but runs queued tasks one at a time, rechecking future in
    // between, and only while it is unfinished and stop_when (if given) is
    // not set: running the whole queue up front would take tasks just
    // handed to the pool away from its threads before they wake, and hold
    // the caller long after its own future is ready.
    void wait_taking_tasks(std::future<void>& future, const std::atomic<bool>* stop_when = nullptr);
    // The waits for a job run it on the waiting thread, ahead of older
    // tasks, while no thread has taken it yet: Walkers that read at once
    // then each inflate their own blocks, where the data is used next,
    // instead of one another's, whose data would cross between caches.
    void wait_urgent(Job& job);
    void wait_taking_tasks(Job& job);
    // Takes job out of the queue and runs it on the calling thread; false
    // when it is not queued (not yet, or another thread has taken it).
    bool run_if_queued(Job& job);

    // Joins every started thread in start order (the entry point's job).
    void join_all();
    // Threads started so far; safe to read from any thread while the entry
    // point is still starting them (threads itself is the entry point's).
    int thread_count() const { return started.load(std::memory_order_relaxed); }
    // Threads asleep for want of tasks just now; a hint, read without the lock.
    int idle_threads() const { return sleeping.load(std::memory_order_relaxed); }

    std::vector<std::thread> threads;

private:
    // Takes the main function by reference: a copy would allocate on the
    // new thread, which may start just as memory runs out.
    void run(const std::function<void()>& fn);
    // The next task, urgent ones first; false when none is queued. Under the lock.
    bool take(Task& out, bool* from_urgent = nullptr);
    // The next task for a thread whose main function returned, waiting for
    // one while any main function still runs (false after that): also tells
    // whether the task is urgent, counted in urgent_running until it is
    // done, and wakes one more thread when more tasks wait.
    bool serve(Task& out, bool& from_urgent);

    int running = 0;
    // Under the lock: tasks wait and a thread sleeps that could take them.
    bool work_for_sleepers() const;
    std::atomic<int> sleeping{0};         // threads waiting in serve
    std::atomic<int> urgent_running{0};  // urgent tasks being run by serve's threads
    std::atomic<int> started{0};
    // Tasks in order, in a ring that only grows: a deque allocates and frees
    // a node every few dozen tasks, and readers queue tens of thousands.
    class TaskQueue {
    public:
        bool empty() const { return count == 0; }
        Task& front() { return ring[head]; }
        void pop_front() {
            head = head + 1 == ring.size() ? 0 : head + 1;
            --count;
        }
        // Takes job's entry out of the queue: false when it is not there.
        bool remove(const Job* job);
        Task& push_back() {
            if (count == ring.size()) grow();
            size_t at = head + count;
            if (at >= ring.size()) at -= ring.size();
            ++count;
            return ring[at];
        }

    private:
        void grow();
        std::vector<Task> ring;
        size_t head = 0;
        size_t count = 0;
    };
    TaskQueue tasks;
    TaskQueue urgent;
    std::mutex mutex;
    std::condition_variable condition;
    ProfileStat* idle;
};
