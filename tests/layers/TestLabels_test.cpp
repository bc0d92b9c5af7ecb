// Every CTest test of the build carries exactly one of the labels unit, peer
// and slow, so that `ctest -L unit` leaves nothing out unnoticed: a test
// added without the labelled discovery of tests/CMakeLists.txt shows here.
// And every test named in the table of the longest tests' costs
// (tests/costs) exists, so that a renamed test cannot drop out of it
// unnoticed.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
// "Test #12: Name" lines of `ctest -N` with the given arguments, by number.
std::map<int, std::string> listed_tests(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--test-dir", KORVINTA_BUILD_DIR, "-N"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult listing = run_process(KORVINTA_CTEST, all);
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::map<int, std::string> tests;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        // CTest pads the number to the width of the largest: "Test    #1:".
        const size_t test = line.find("Test ");
        if (test == std::string::npos) continue;
        const size_t mark = line.find_first_not_of(' ', test + 5);
        if (mark == std::string::npos || line[mark] != '#') continue;
        const size_t colon = line.find(": ", mark);
        if (colon == std::string::npos) continue;
        tests[std::stoi(line.substr(mark + 1))] = line.substr(colon + 2);
    }
    return tests;
}
}  // namespace

TEST(TestLabels, EveryTestHasExactlyOneLabel) {
    const std::map<int, std::string> tests = listed_tests({});
    ASSERT_FALSE(tests.empty());
    std::map<int, std::string> labels;
    for (const char* label : {"unit", "peer", "slow"})
        for (const auto& [number, name] : listed_tests({"-L", std::string("^") + label + "$"}))
            labels[number] += std::string(labels[number].empty() ? "" : ", ") + label;
    for (const auto& [number, name] : tests) {
        const std::string& found = labels[number];
        EXPECT_TRUE(found == "unit" || found == "peer" || found == "slow")
            << name << " has the labels [" << found << "]; give it one of unit, peer and slow";
    }
}

TEST(TestCosts, EveryCostNamesATestOfTheBuild) {
    std::set<std::string> names;
    for (const auto& [number, name] : listed_tests({})) names.insert(name);
    ASSERT_FALSE(names.empty());
    std::istringstream table(read_file(KORVINTA_TEST_COSTS));
    int costs = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string build, seconds, name;
        if (!(fields >> build >> seconds >> name) || build != KORVINTA_TEST_COSTS_BUILD) continue;
        ++costs;
        EXPECT_TRUE(names.count(name)) << KORVINTA_TEST_COSTS << ": " << name << " is no test of the " << build
                                       << " build; rename it or drop its line";
    }
    EXPECT_GT(costs, 0) << KORVINTA_TEST_COSTS << " gives no cost for the " << KORVINTA_TEST_COSTS_BUILD << " build";
}

// CTest counts a test whose output shows GoogleTest's skip line as skipped,
// whatever its status, and GoogleTest skips the tests of a suite whose
// set-up failed: that run must end failed and show no skip.
TEST(TestLabels, FailedSuiteSetUpIsNoSkip) {
    const struct {
        const char* filter;
        int status;
        bool skipped;
    } cases[] = {
        {"SetUpFails.*", 1, false},
        {"Skips.*", 0, true},
        {"Passes.*", 0, false},
        {"Fails.*", 1, false},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_process(KORVINTA_SKIP_PROBE, {std::string("--gtest_filter=") + c.filter});
        EXPECT_EQ(r.status, c.status) << c.filter << "\n" << r.out;
        EXPECT_EQ(r.out.find("[  SKIPPED ]") != std::string::npos, c.skipped) << c.filter << "\n" << r.out;
    }
}
