/*
 * Checks named timing statistics: how one is printed, how the shared registry finds, lists and
 * erases entries, and how scoped timers add to them. The registry lives on between tests, so the
 * test that expects an exact listing empties it first. A pointer looked up by name can be given to
 * timers on several threads at once.
 */
#include "base/ProfileStat.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {
// Fills a statistic outside the registry, so the format cases don't depend on what other tests
// have registered.
std::string line(uint64_t calls, uint64_t user, uint64_t sys, uint64_t real,
                 const char* name = "step") {
    ProfileStat s;
    s.calls = calls;
    s.user = user;
    s.sys = sys;
    s.real = real;
    std::ostringstream out;
    print_profile_stat(out, name, s);
    return out.str();
}
}  // namespace

TEST(ProfileStats, LineFormatTruncatesToMilliseconds) {
    const struct {
        uint64_t micros;
        const char* shown;
    } cases[] = {{0, "0.000"},           {999, "0.000"},         {1000, "0.001"},
                 {1234567, "1.234"},     {1000000, "1.000"},     {59999999, "59.999"},
                 {18446744073709551615ull, "18446744073709.551"}};
    // One count fills all three times, so each column is checked. 1234567 microseconds print as
    // 1.234: the last 567 are dropped, not rounded. The largest 64-bit value must keep every
    // digit, which arithmetic in double would lose.
    for (const auto& c : cases) {
        std::string s = c.shown;
        EXPECT_EQ(line(3, c.micros, c.micros, c.micros),
                  "step: 3 calls " + s + " user " + s + " sys " + s + " real\n");
    }
    // Names are printed unchanged, however long: nothing is cut.
    std::string long_name(3000, 'n');
    EXPECT_EQ(line(0, 0, 0, 0, long_name.c_str()),
              long_name + ": 0 calls 0.000 user 0.000 sys 0.000 real\n");
    EXPECT_EQ(line(1, 0, 0, 0, "\"asm::x\""), "\"asm::x\": 1 calls 0.000 user 0.000 sys 0.000 real\n");
}

TEST(ProfileStats, RegistryOrderLookupAndErase) {
    print_profile_stats(static_cast<const char*>(nullptr), true);  // start from an empty registry
    ProfileStat* fetch = get_profile_stat("fetch");
    EXPECT_EQ(get_profile_stat("fetch"), fetch);
    get_profile_stat("fetch_ref");
    get_profile_stat("fetch_db");
    get_profile_stat("Zeta");
    std::ostringstream out;
    print_profile_stats(out, false);
    // The order is by bytes, not by creation: 'Z' comes before 'f', and fetch_db before fetch_ref
    // although it was added later.
    EXPECT_EQ(out.str(),
              "Zeta: 0 calls 0.000 user 0.000 sys 0.000 real\n"
              "fetch: 0 calls 0.000 user 0.000 sys 0.000 real\n"
              "fetch_db: 0 calls 0.000 user 0.000 sys 0.000 real\n"
              "fetch_ref: 0 calls 0.000 user 0.000 sys 0.000 real\n");
    // The standard-error listing puts the prefix and a tab before each line.
    testing::internal::CaptureStderr();
    print_profile_stats("shard 3", false);
    print_profile_stat("solo", *fetch);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "shard 3\tZeta: 0 calls 0.000 user 0.000 sys 0.000 real\n"
              "shard 3\tfetch: 0 calls 0.000 user 0.000 sys 0.000 real\n"
              "shard 3\tfetch_db: 0 calls 0.000 user 0.000 sys 0.000 real\n"
              "shard 3\tfetch_ref: 0 calls 0.000 user 0.000 sys 0.000 real\n"
              "solo: 0 calls 0.000 user 0.000 sys 0.000 real\n");
    erase_profile_stat("fetch_db");
    // Erasing a name that was never registered must do nothing.
    erase_profile_stat("absent");
    std::ostringstream after;
    // Passing true empties the registry after the listing, so the next one prints nothing.
    print_profile_stats(after, true);
    EXPECT_EQ(after.str().find("fetch_db"), std::string::npos);
    std::ostringstream empty;
    print_profile_stats(empty, false);
    EXPECT_EQ(empty.str(), "");
}

TEST(ProfileStats, TimersCountOnceAndAddFromManyThreads) {
    ProfileStat* stat = get_profile_stat("timer_test");
    {
        ScopedTimer timer(stat);
        timer.stop();  // an explicit stop and the end of the scope count once
    }
    EXPECT_EQ(stat->calls.load(), 1u);
    { ScopedTimer no_stat(nullptr); }

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([stat] {
            for (int i = 0; i < 1000; ++i) ScopedTimer timer(stat);
        });
    for (auto& t : threads) t.join();
    // Four threads with 1000 timers each, plus the one stopped above, make 4001; a lost update
    // would leave fewer.
    EXPECT_EQ(stat->calls.load(), 4001u);

    // Differences are signed: a wall clock stepping back lowers the total.
    ProfileStat backwards;
    backwards.real = 5000;
    // The start comes before the end in the arguments: 5000 + (1500 - 2000) = 4500.
    ScopedTimer::add(&backwards, {0, 0, 2000}, {0, 0, 1500});
    EXPECT_EQ(backwards.real.load(), 4500u);
}
