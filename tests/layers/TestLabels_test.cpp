// Every CTest test of the build carries exactly one of the labels unit, peer
// and slow, so that `ctest -L unit` leaves nothing out unnoticed: a test
// added without the labelled discovery of tests/CMakeLists.txt shows here.
#include <gtest/gtest.h>

#include <map>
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
        const size_t mark = line.find("Test #");
        if (mark == std::string::npos) continue;
        const size_t colon = line.find(": ", mark);
        if (colon == std::string::npos) continue;
        tests[std::stoi(line.substr(mark + 6))] = line.substr(colon + 2);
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
