#pragma once
#include <atomic>
#include <cstdint>
#include <ostream>

// Named step timings: user, system and wall microseconds and the number of
// timed runs, summed over all threads with atomic adds.
struct ProfileStat {
    std::atomic<uint64_t> user{0};
    std::atomic<uint64_t> sys{0};
    std::atomic<uint64_t> real{0};
    std::atomic<uint64_t> calls{0};
};

// Finds or creates the stat of that name. The pointer stays valid until the
// stat is erased; call sites look it up once, e.g.
//   static ProfileStat* const stat = get_profile_stat("fetch");
ProfileStat* get_profile_stat(const char* name);
void erase_profile_stat(const char* name);

void print_profile_stat(std::ostream& out, const char* name, const ProfileStat& stat);
void print_profile_stat(const char* name, const ProfileStat& stat);
// Every stat in byte order of the names.
void print_profile_stats(std::ostream& out, bool clear);
void print_profile_stats(const char* prefix, bool clear);

// Creates the empty registry; part of the start-up sequence.
void init_profile_stats();

// Adds the calling thread's CPU time and the wall time of its scope to a stat.
class ScopedTimer {
public:
    struct Sample {
        uint64_t user = 0, sys = 0, real = 0;
    };

    explicit ScopedTimer(ProfileStat* stat) : stat_(stat) {
        start();
        running_ = true;
    }
    ~ScopedTimer() {
        if (running_ && stat_) stop();
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    void start() { start_ = take_sample(); }
    void stop();

    // The calling thread's user and system CPU and the wall clock, in µs.
    static Sample take_sample();
    // Adds end - start of each counter and one call.
    static void add(ProfileStat* stat, const Sample& start, const Sample& end);

private:
    ProfileStat* stat_;
    Sample start_;
    bool running_ = false;
    Sample end_;
};
