/*
 * Keeps named timing totals in one process-wide map and feeds them from samples of thread CPU time
 * and the wall clock. A ScopedTimer samples at start and at stop, and add puts the differences
 * into the stat's atomics without taking the registry's mutex. The mutex guards the map's own
 * structure during lookup, erasing and printing of all stats. Erasing or clearing destroys the
 * stats, so a pointer from get_profile_stat must not be used afterwards.
 */
#include "base/ProfileStat.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, ProfileStat> stats;  // node-based: addresses stay put
};

Registry& registry() {
    // Built on the first call, with initialization that is thread-safe by the language;
    // init_profile_stats only forces that call early.
    static Registry instance;
    return instance;
}

std::string format_line(const char* name, const ProfileStat& s) {
    // Each counter is loaded once, because the two print passes below must see equal values or the
    // measured length would not fit. The four loads are separate, so a run that ends meanwhile may
    // show in only some of them.
    const uint64_t calls = s.calls, user = s.user, sys = s.sys, real = s.real;
    const char* format = "%s: %" PRIu64 " calls %" PRIu64 ".%03" PRIu64 " user %" PRIu64
                         ".%03" PRIu64 " sys %" PRIu64 ".%03" PRIu64 " real\n";
    auto print = [&](char* out, size_t size) {
        // Microseconds become seconds with three decimals, cut and not rounded: 1234567 prints as
        // 1.234.
        return snprintf(out, size, format, name, calls, user / 1000000, user % 1000000 / 1000,
                        sys / 1000000, sys % 1000000 / 1000, real / 1000000,
                        real % 1000000 / 1000);
    };
    // The first pass only measures; the second writes the text, its terminator landing on the
    // string's own.
    std::string line(static_cast<size_t>(print(nullptr, 0)), '\0');
    print(line.data(), line.size() + 1);
    return line;
}
}  // namespace

void init_profile_stats() { registry(); }

ProfileStat* get_profile_stat(const char* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // try_emplace builds the stat inside the node, as atomics can be neither copied nor moved. A
    // name already present keeps its totals.
    return &r.stats.try_emplace(name).first->second;
}

void erase_profile_stat(const char* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stats.erase(name);
}

void print_profile_stat(std::ostream& out, const char* name, const ProfileStat& stat) {
    out << format_line(name, stat);
}

void print_profile_stat(const char* name, const ProfileStat& stat) {
    fputs(format_line(name, stat).c_str(), stderr);
}

void print_profile_stats(std::ostream& out, bool clear) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [name, stat] : r.stats) out << format_line(name.c_str(), stat);
    if (clear) r.stats.clear();
}

void print_profile_stats(const char* prefix, bool clear) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [name, stat] : r.stats) {
        std::string line = format_line(name.c_str(), stat);
        if (prefix) line = std::string(prefix) + "\t" + line;
        fputs(line.c_str(), stderr);
    }
    if (clear) r.stats.clear();
}

ScopedTimer::Sample ScopedTimer::take_sample() {
    Sample s;
    struct rusage usage;
    // The CPU counters belong to the calling thread, so a timer has to start and stop on the same
    // one.
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        s.user = uint64_t(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
        s.sys = uint64_t(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
    }
    struct timeval now;
    if (gettimeofday(&now, nullptr) == 0) s.real = uint64_t(now.tv_sec) * 1000000 + now.tv_usec;
    return s;
}

void ScopedTimer::add(ProfileStat* stat, const Sample& start, const Sample& end) {
    // Differences are added as signed values: a wall clock that steps back
    // lowers the total by the step.
    stat->user.fetch_add(uint64_t(int64_t(end.user - start.user)));
    stat->sys.fetch_add(uint64_t(int64_t(end.sys - start.sys)));
    stat->real.fetch_add(uint64_t(int64_t(end.real - start.real)));
    stat->calls.fetch_add(1);
}

void ScopedTimer::stop() {
    end_ = take_sample();
    if (stat_) add(stat_, start_, end_);
    // Keeps the destructor from adding the same run again after an explicit stop().
    running_ = false;
}
