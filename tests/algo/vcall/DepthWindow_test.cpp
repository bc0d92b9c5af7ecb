#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "algo/vcall/DepthWindow.h"

namespace {
struct ResetCase {
    uint32_t position;
    int32_t length;
    uint32_t base;
};

TEST(DepthWindow, ResetPutsTheBaseHalfAWindowBeforeThePosition) {
    const ResetCase cases[] = {
        {1000, 100, 950}, {1000, 101, 950}, {50, 100, 0}, {51, 100, 1}, {49, 100, 0}, {0, 100, 0}, {10, 1, 10},
    };
    for (const ResetCase& c : cases) {
        DepthWindow window;
        const uint32_t depths[] = {5};
        window.append(c.position + 5000, c.position + 5001, depths);
        window.reset(c.position, c.length);
        EXPECT_EQ(window.base(), c.base) << c.position << " " << c.length;
        EXPECT_EQ(window.size(), 0u) << c.position << " " << c.length;
    }
}

// Window length 4 from base 1000: centre c averages the depths at
// c - 2 .. c + 1. The sums of the centres 1002 .. 1008 are 16, 13, 10, 7,
// 5, 12 and 19.
const std::vector<uint32_t> DEPTHS = {4, 4, 4, 4, 1, 1, 1, 2, 8, 8};

DepthWindow filled() {
    DepthWindow window;
    window.reset(1002, 4);
    window.append(1000, 1010, DEPTHS.data());
    return window;
}

TEST(DepthWindow, AppendSizesTheWindowToTheEndOfTheDepths) {
    DepthWindow window;
    window.reset(1002, 4);
    const uint32_t depths[] = {9, 9, 9};
    window.append(1005, 1008, depths);
    EXPECT_EQ(window.size(), 8u);
    // The unset positions before the appended ones hold depth 0: every
    // window over them has a mean below 1.
    EXPECT_EQ(window.minMeanDepth(1002, 1006), 0u);
    EXPECT_EQ(window.minMeanDepth(1005, 1006), 5u);  // sums 18 and 27

    window = filled();
    EXPECT_EQ(window.size(), 10u);
    const uint32_t more[] = {3, 3};
    window.append(1003, 1005, more);
    EXPECT_EQ(window.size(), 5u);
    EXPECT_EQ(window.base(), 1000u);
}

struct MeanCase {
    uint32_t begin;
    uint32_t end;
    uint32_t expected;
};

TEST(DepthWindow, MinMeanDepthTakesTheLeastWindowRoundedUp) {
    const MeanCase cases[] = {
        {0, 100000, 2},     // all centres 1002..1008: sum 5, 1.25 rounds up
        {0, 1000, 0},       // an end below the first centre
        {1000, 1004, 3},    // centres 1002..1004: sum 10
        {1002, 1005, 2},    // sum 7 at 1005, the end included
        {1007, 100000, 3},  // the end is lowered to 1008: sums 12 and 19
        {1008, 100000, 0},  // the first centre is the lowered end
        {1004, 1004, 0},
        {1006, 1003, 0},
    };
    const DepthWindow window = filled();
    for (const MeanCase& c : cases)
        EXPECT_EQ(window.minMeanDepth(c.begin, c.end), c.expected) << c.begin << ".." << c.end;

    DepthWindow oneWindow;
    oneWindow.reset(1002, 4);
    oneWindow.append(1000, 1004, DEPTHS.data());
    EXPECT_EQ(oneWindow.minMeanDepth(0, 100000), 0u);

    DepthWindow single;
    single.reset(1000, 1);
    single.append(1000, 1010, DEPTHS.data());
    EXPECT_EQ(single.minMeanDepth(1000, 1009), 1u);
    EXPECT_EQ(single.minMeanDepth(1008, 1100), 8u);
}

// The tumor/normal caller's measure differs only where the first centre is
// the last: that one window counts.
TEST(DepthWindow, MinAverageCountsASingleCentre) {
    const MeanCase cases[] = {
        {0, 100000, 2},     // all centres 1002..1008
        {1004, 1004, 3},    // the one window of centre 1004: sum 10
        {1008, 100000, 5},  // the end lowered to 1008: sum 19
        {1002, 1002, 4},    // sum 16
        {0, 1001, 0},       // every centre before the first with a whole window
        {1006, 1003, 0},
    };
    const DepthWindow window = filled();
    for (const MeanCase& c : cases)
        EXPECT_EQ(window.minAverage(c.begin, c.end), c.expected) << c.begin << ".." << c.end;

    // Not longer than one window: nothing to measure yet.
    DepthWindow oneWindow;
    oneWindow.reset(1002, 4);
    oneWindow.append(1000, 1004, DEPTHS.data());
    EXPECT_EQ(oneWindow.minAverage(0, 100000), 0u);
    oneWindow.append(1000, 1005, DEPTHS.data());
    EXPECT_EQ(oneWindow.minAverage(0, 100000), 4u);  // centre 1002 alone
}

TEST(DepthWindow, TrimKeepsHalfAWindowBeforeThePosition) {
    DepthWindow window = filled();
    window.trim(1005);
    EXPECT_EQ(window.base(), 1003u);
    EXPECT_EQ(window.size(), 7u);
    EXPECT_EQ(window.minMeanDepth(0, 100000), 2u);
    EXPECT_EQ(window.minMeanDepth(0, 1006), 2u);  // centres 1005 and 1006
    EXPECT_EQ(window.minMeanDepth(0, 1005), 0u);  // the first centre is now 1005

    window.trim(1004);  // the base already lies at position - 2
    window.trim(1);     // position below half a window
    EXPECT_EQ(window.base(), 1003u);
    EXPECT_EQ(window.size(), 7u);

    window.trim(2000);
    EXPECT_EQ(window.base(), 1998u);
    EXPECT_EQ(window.size(), 0u);
    window.append(1998, 2004, DEPTHS.data());
    EXPECT_EQ(window.size(), 6u);
    EXPECT_EQ(window.minMeanDepth(0, 100000), 3u);  // sums 16, 13 and 10
}
}  // namespace
