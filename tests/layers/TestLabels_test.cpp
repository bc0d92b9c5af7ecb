// Every CTest test of the build carries exactly one of the labels unit, peer,
// slow and unsanitized, so that `ctest -L unit` leaves nothing out
// unnoticed: a test added without the labelled discovery of
// tests/CMakeLists.txt shows here.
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
    const std::set<std::string> known = {"unit", "peer", "slow", "unsanitized"};
    std::map<int, std::string> labels;
    for (const std::string& label : known)
        for (const auto& [number, name] : listed_tests({"-L", "^" + label + "$"}))
            labels[number] += (labels[number].empty() ? "" : ", ") + label;
    for (const auto& [number, name] : tests) {
        const std::string& found = labels[number];
        EXPECT_TRUE(known.count(found))
            << name << " has the labels [" << found << "]; give it one of unit, peer, slow and unsanitized";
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

// The sanitizer build and CI's plain build each compile only the test files
// that hold a suite of the labels they run (cmake/TestSources.cmake): a slow
// or unsanitized test that the plain build left out would run in no pass of
// CI, as would a unit or peer test that the sanitizer build left out.
TEST(TestSources, EachBuildKeepsTheFilesOfTheLabelsItRuns) {
    // "TE" "ST": the selection reads this file too, and must not take these
    // texts for its tests (it would keep the file in CI's plain build).
    const struct {
        const char* text;
        bool sanitizer;  // kept by the sanitizer build
        bool plain;      // kept by CI's plain build
    } cases[] = {
        {"TE" "ST(Reader, Reads) {}\n", true, false},
        {"TE" "ST_P(ReaderPeer, AsSamtools) {}\n", true, false},
        {"TE" "ST(SlowPath, Taken) {}\n", true, false},
        {"TE" "ST(ReaderSlow, SharedData) {}\n", false, true},
        {"TE" "ST_F(LimitsUnsanitized, AddressSpace) {}\n", false, true},
        {"TYPED_TE" "ST( CodecsSlow , Round) {}\n", false, true},
        {"TE" "ST(Reader, Reads) {}\nTE" "ST_F(ReaderSlow, SharedData) {}\n", true, true},
        {"TE" "ST(LimitsUnsanitized, AddressSpace) {}\nTE" "ST(ReaderPeer, AsSamtools) {}\n", true, true},
        // A suite the pattern cannot read, and a file without a test.
        {"TE" "ST(Reader, Reads) {}\nTE" "ST_F(\n    ReaderSlow, SharedData) {}\n", true, true},
        {"// helpers only\n", true, true},
    };
    TempDir dir;
    std::string files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string file = dir.file("case" + std::to_string(i) + "_test.cpp");
        write_file(file, cases[i].text);
        files += (files.empty() ? "" : ";") + file;
    }
    const std::string script = dir.file("select.cmake");
    write_file(script, "include(" KORVINTA_SOURCE_DIR "/cmake/TestSources.cmake)\n"
                       "set(files \"" + files + "\")\n"
                       "korvinta_select_test_sources(files \"${SANITIZE}\")\n"
                       "string(REPLACE \";\" \"\\n\" files \"${files}\")\n"
                       "file(WRITE \"${OUT}\" \"${files}\\n\")\n");
    for (const bool sanitize : {true, false}) {
        SCOPED_TRACE(sanitize ? "sanitizer build" : "CI's plain build");
        const std::string out = dir.file(sanitize ? "sanitizer.txt" : "plain.txt");
        const ProcessResult r = run_process(KORVINTA_CMAKE, {"-D", std::string("SANITIZE=") + (sanitize ? "ON" : "OFF"),
                                                             "-D", "OUT=" + out, "-P", script});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string kept = read_file(out);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const bool expected = sanitize ? cases[i].sanitizer : cases[i].plain;
            const std::string line = dir.file("case" + std::to_string(i) + "_test.cpp") + "\n";
            EXPECT_EQ(kept.find(line) != std::string::npos, expected) << cases[i].text;
        }
    }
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
