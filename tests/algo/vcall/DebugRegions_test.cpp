// The dbgloc value of the callers: its regions, and its level, which is a
// bit mask of listings and so is taken only as one decimal number in int
// range; every other level is refused naming the variable and the text.
#include "algo/vcall/DebugRegions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
TEST(DebugRegions, LevelIsOneDecimalNumberInIntRange) {
    struct Case {
        const char* value;
        int level;  // -1: refused
    } cases[] = {
        {"*", 1},
        {"chr20:1-100", 1},
        {"*#0", 0},
        {"*#7", 7},
        {"*#+7", 7},
        {"*#007", 7},
        {"chr20:1-100,chr17#256", 256},
        {"*#2147483647", 2147483647},
        {"*#2147483648", -1},
        {"*#99999999999", -1},
        {"*#0x1c0", -1},
        {"*#-1", -1},
        {"*#", -1},
        {"*# 4", -1},
        {"*#4 ", -1},
        {"*#4k", -1},
        {"*#4.0", -1},
        {"*#1#2", -1},
        {"#inf", -1},
    };
    // The regions before the level are read as before; see Rozazazedu_test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DebugRegions debug;
        if (c.level < 0) {
            try {
                debug.parse("VAredodureva", c.value);
                ADD_FAILURE() << "taken with level " << debug.level;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), std::string("VAredodureva: invalid dbgloc ") + c.value +
                                                     ": the level after # must be a decimal number from 0 to "
                                                     "2147483647");
            }
            continue;
        }
        debug.parse("VAredodureva", c.value);
        EXPECT_EQ(debug.level, c.level);
        EXPECT_EQ(debug.levelOf("chr20", 0, 50), c.level);
    }
}


// Through the binary, for each caller that reads dbgloc: a level cut from a
// longer number once switched on every listing (hundreds of megabytes);
// now the run ends before it starts, naming the variable and its text.
TEST(DebugRegionsRun, LevelOutOfRangeEndsTheRun) {
    const std::vector<std::vector<std::string>> groups = {
        {"Rozazazedu"},
        {"TNsnv", "--tumor_sample", "sample1", "--normal_sample", "normal1"},
        {"VAredodureva", "--tumor_sample", "sample1", "--normal_sample", "normal1"},
    };
    for (const std::vector<std::string>& group : groups) {
        SCOPED_TRACE(group[0]);
        TempDir dir;
        std::vector<std::string> args = {"dbgloc=*#99999999999", KORVINTA_BINARY, "-r", test_data("ref_slice.fa"),
                                         "-i", test_data("caller_sample.bam"), "-i", test_data("caller_normal.bam"),
                                         "--progress", "0", "--algo"};
        args.insert(args.end(), group.begin(), group.end());
        args.push_back(dir.file("out.vcf"));
        const ProcessResult r = run_process("/usr/bin/env", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(group[0] + ": invalid dbgloc *#99999999999: the level after # must be a decimal number "
                                        "from 0 to 2147483647\n"),
                  std::string::npos)
            << r.err;
        EXPECT_LT(r.err.size(), 4096u);
        EXPECT_TRUE(folder_entries(dir.path()).empty());
    }
}
}  // namespace
