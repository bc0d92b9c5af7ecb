/*
 * Feeds activity values to the tracker by position and checks which regions it cuts from them.
 * Values are spread by a normalised kernel and summed for each position; those below the frontier,
 * which trails the end of the added values by the margin, are final and may be cut. A tracker
 * needs init, then reset with a start, then values in rising order, with flush to release the
 * tail. Most cutting tests switch the kernel off, so that positions and values can be read
 * straight from the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <vector>

#include "algo/vcall/ActivityTracker.h"

namespace {
// The frontier after a flush, and also the start and end reported once nothing is left to cut.
constexpr uint32_t ALL_FINAL = 0xFFFFFFFFu;

// The callers' tracker: half-width 50, margin 100.
ActivityTracker smoothing(int32_t start) {
    // init sets the kernel and the margin, reset the lower bound below which nothing is stored. 17
    // is the standard deviation of the Gaussian and 1e-5 the least weight kept.
    ActivityTracker tracker;
    tracker.init(50, 17, 1e-5);
    tracker.reset(start);
    return tracker;
}

// A tracker without kernel keeps every value where it was added (margin 50).
ActivityTracker plain(int32_t start) {
    ActivityTracker tracker;
    tracker.init(0, 17, 1e-5);
    tracker.reset(start);
    return tracker;
}

// Adds one value for each position from start, with no extent; the end passed on is exclusive.
void addRun(ActivityTracker& tracker, uint32_t start, const std::vector<double>& values) {
    const std::vector<int32_t> extents(values.size(), 0);
    tracker.addValues(start, start + uint32_t(values.size()), values.data(), extents.data());
}

// Activity 0.5 over [1000, 1400) with the given positions changed; the
// frontier ends at 1350.
ActivityTracker longRun(const std::map<uint32_t, double>& changes) {
    // The values end at 1400 and the margin without a kernel is 50, which gives the frontier 1350.
    // Changed positions must lie in [1000, 1400), as they index the vector directly.
    ActivityTracker tracker = plain(1000);
    std::vector<double> values(400, 0.5);
    for (const auto& [position, value] : changes) values[position - 1000] = value;
    addRun(tracker, 1000, values);
    return tracker;
}

struct Region {
    bool found;
    uint32_t start;
    uint32_t end;
};

// Asks for regions of 50 to 300 positions. The Region is zeroed first, so start and end have
// defined values even if the call does not write them.
Region next(ActivityTracker& tracker) {
    Region region{};
    region.found = tracker.nextRegion(region.start, region.end, 50, 300);
    return region;
}

void expectRegion(const Region& region, bool found, uint32_t start, uint32_t end) {
    EXPECT_EQ(region.found, found);
    EXPECT_EQ(region.start, start);
    EXPECT_EQ(region.end, end);
}

// The margin is 50 more than the reach of the kernel: 51 entries reach 50 positions and give 100,
// 67 entries reach 66 and give 116.
struct KernelCase {
    int maxHalfWidth;
    size_t entries;
    uint32_t margin;
};

TEST(ActivityTracker, KernelKeepsTheOffsetsAboveTheLeastWeight) {
    // With deviation 17 the weight falls below 1e-5 just before offset 67, so a limit of 100 still
    // gives 67 entries, offsets 0 to 66. A limit of 50 cuts first.
    const KernelCase cases[] = {{50, 51, 100}, {100, 67, 116}, {0, 0, 50}};
    for (const KernelCase& c : cases) {
        ActivityTracker tracker;
        tracker.init(c.maxHalfWidth, 17, 1e-5);
        EXPECT_EQ(tracker.kernel().size(), c.entries) << c.maxHalfWidth;
        EXPECT_EQ(tracker.margin(), c.margin) << c.maxHalfWidth;
        // A half-width of 0 leaves the kernel empty, and kernel[0] below would be out of range.
        if (c.entries == 0) continue;
        const std::vector<double>& kernel = tracker.kernel();
        // The kernel holds one side only, so each offset but 0 counts twice in the sum.
        double sum = kernel[0];
        for (size_t i = 1; i < kernel.size(); ++i) sum += 2 * kernel[i];
        EXPECT_NEAR(sum, 1.0, 1e-12) << c.maxHalfWidth;
        EXPECT_GE(kernel.back(), 1e-5) << c.maxHalfWidth;
    }

    ActivityTracker tracker;
    // setKernel returns the sum of the weights before normalisation. Called directly with
    // half-width 0 it stores the single weight 1, whereas init with 0 stores none.
    EXPECT_DOUBLE_EQ(tracker.setKernel(0, 17), 1 / (std::sqrt(2 * std::numbers::pi) * 17));
    EXPECT_EQ(tracker.kernel(), std::vector<double>{1.0});
    const double sum = tracker.setKernel(2, 2);
    const double w0 = 1 / (std::sqrt(2 * std::numbers::pi) * 2);
    EXPECT_DOUBLE_EQ(sum, w0 * (1 + 2 * std::exp(-1.0 / 8) + 2 * std::exp(-4.0 / 8)));
    EXPECT_DOUBLE_EQ(tracker.kernel()[2], w0 * std::exp(-0.5) / sum);
}

struct SpreadCase {
    uint32_t position;
    bool lands;
    uint32_t first;
    uint32_t last;
};

TEST(ActivityTracker, AddSpreadsFromTheLowerBoundOn) {
    // With a reach of 50, a value at 1020 would start at 970 and is clipped to 1000. One at 950
    // touches only the bound itself, and one at 949 misses it.
    const SpreadCase cases[] = {
        {1100, true, 1050, 1150},
        {1020, true, 1000, 1070},
        {1000, true, 1000, 1050},
        {980, true, 1000, 1030},  // below the bound: the first offset is +20
        {950, true, 1000, 1000},
        {949, false, 0, 0},
        {10, false, 0, 0},
    };
    for (const SpreadCase& c : cases) {
        ActivityTracker tracker = smoothing(1000);
        tracker.add(c.position, 1.0);
        const std::vector<double>& kernel = tracker.kernel();
        if (!c.lands) {
            for (uint32_t p = 900; p < 1100; ++p) EXPECT_FALSE(tracker.has(p)) << c.position << " " << p;
            continue;
        }
        EXPECT_FALSE(tracker.has(c.first - 1)) << c.position;
        EXPECT_FALSE(tracker.has(c.last + 1)) << c.position;
        for (uint32_t p = c.first; p <= c.last; ++p) {
            const uint32_t offset = p > c.position ? p - c.position : c.position - p;
            ASSERT_TRUE(tracker.has(p)) << c.position << " " << p;
            // Clipping does not rescale: the positions that remain get their plain kernel weights.
            EXPECT_EQ(tracker.at(p), kernel[offset]) << c.position << " " << p;
        }
    }
}

struct ExtentCase {
    uint32_t position;
    int32_t extent;
    int adds;
};

// The number of adds is 1 + min(position, extent) + extent, with the extent limited to 0 to 50.
// Position 1 with extent 3 gives 1 + 1 + 3 = 5, and position 20 with extent 1000 gives 1 + 20 + 50
// = 71.
TEST(ActivityTracker, AnExtentRepeatsTheValueAtItsPosition) {
    // Margin 50 without a kernel: the extent is capped at 50.
    const ExtentCase cases[] = {
        {0, 3, 4}, {1, 3, 5}, {3, 3, 7}, {500, 3, 7}, {500, 0, 1}, {500, -4, 1}, {500, 1000, 101}, {20, 1000, 71},
    };
    for (const ExtentCase& c : cases) {
        ActivityTracker tracker = plain(0);
        const double value = 0.25;
        tracker.addValues(c.position, c.position + 1, &value, &c.extent);
        // 0.25 and its small multiples are exact in binary, so the sums can be compared for
        // equality.
        EXPECT_EQ(tracker.at(c.position), 0.25 * c.adds) << c.position << " " << c.extent;
        EXPECT_FALSE(tracker.has(c.position + 1)) << c.position << " " << c.extent;
        if (c.position > 0) {
            EXPECT_FALSE(tracker.has(c.position - 1)) << c.position << " " << c.extent;
        }
    }

    ActivityTracker tracker = smoothing(0);
    const double value = 0.5;
    const int32_t extent = 3;
    tracker.addValues(3, 4, &value, &extent);
    double spread = 0;
    // Added up in a loop, not multiplied by 7, so that the rounding matches the tracker's own
    // repeated additions.
    for (int n = 0; n < 7; ++n) spread += value * tracker.kernel()[10];
    EXPECT_EQ(tracker.at(13), spread);
    EXPECT_TRUE(tracker.has(53));
    EXPECT_FALSE(tracker.has(54));
}

TEST(ActivityTracker, ZeroIsSkippedButNaNIsAdded) {
    ActivityTracker tracker = plain(0);
    addRun(tracker, 100, {0.0, std::nan(""), 0.5});
    EXPECT_FALSE(tracker.has(100));
    EXPECT_TRUE(tracker.has(101));
    EXPECT_TRUE(std::isnan(tracker.at(101)));
    EXPECT_EQ(tracker.at(102), 0.5);
    // The run ends at 103, less the margin of 50. Skipped zeros still move the frontier.
    EXPECT_EQ(tracker.frontier(), 53u);
}

TEST(ActivityTracker, NothingIsCutBeforeTheFrontierPassesTheMaximumSize) {
    ActivityTracker tracker = smoothing(1000);
    expectRegion(next(tracker), false, 0, 0);

    tracker = plain(0);
    addRun(tracker, 0, std::vector<double>(350, 0.5));
    // Exactly 300 is not enough for a region starting at 0: the frontier has to lie beyond start
    // plus the maximum size.
    EXPECT_EQ(tracker.frontier(), 300u);
    expectRegion(next(tracker), false, 0, 0);
}

TEST(ActivityTracker, ALongRunWithoutMinimumIsCutAtTheMaximumSize) {
    ActivityTracker tracker = plain(1000);
    std::vector<double> rising(400);
    // Strictly rising values have no local minimum, so only the maximum size can end the region.
    for (size_t i = 0; i < rising.size(); ++i) rising[i] = 0.1 + 0.001 * double(i);
    addRun(tracker, 1000, rising);
    expectRegion(next(tracker), true, 1000, 1300);
    EXPECT_FALSE(tracker.has(1299));
    EXPECT_TRUE(tracker.has(1300));
    expectRegion(next(tracker), false, 1300, 1300);  // 1300 + 300 is past the frontier 1350
    tracker.flush(1400);
    expectRegion(next(tracker), true, 1300, 1400);
    expectRegion(next(tracker), false, ALL_FINAL, ALL_FINAL);
}

struct MinimumCase {
    const char* name;
    std::map<uint32_t, double> dips;
    uint32_t end;
};

// The region ends one past the minimum, so the dip belongs to the region it closes. A dip at 1049
// gives 50 positions, the least allowed; one at 1048 would give 49 and is passed over.
TEST(ActivityTracker, ALongRunIsCutAfterItsLowestLocalMinimum) {
    const MinimumCase cases[] = {
        {"lowest wins", {{1100, 0.2}, {1200, 0.3}}, 1101},
        {"a tie goes to the later", {{1100, 0.3}, {1150, 0.4}, {1200, 0.3}}, 1201},
        {"earliest allowed minimum", {{1049, 0.3}}, 1050},
        {"too early", {{1048, 0.3}}, 1300},
        {"too early though lower", {{1020, 0.1}, {1100, 0.3}}, 1101},
        {"a flat bottom ends at its first position", {{1100, 0.3}, {1101, 0.3}}, 1101},
        {"the last position, judged by the next", {{1100, 0.3}, {1299, 0.1}}, 1300},
        {"the last position alone", {{1299, 0.1}}, 1300},
        {"the last position above the next", {{1100, 0.3}, {1299, 0.1}, {1300, 0.05}}, 1101},
    };
    for (const MinimumCase& c : cases) {
        ActivityTracker tracker = longRun(c.dips);
        Region region = next(tracker);
        EXPECT_TRUE(region.found) << c.name;
        EXPECT_EQ(region.start, 1000u) << c.name;
        EXPECT_EQ(region.end, c.end) << c.name;
        EXPECT_FALSE(tracker.has(c.end - 1)) << c.name;
        EXPECT_TRUE(tracker.has(c.end)) << c.name;
    }
}

TEST(ActivityTracker, ARunEndsAtAnInactiveOrMissingPosition) {
    // 0.002 lies on the threshold and counts as inactive, and 0.0 is never stored. Either way the
    // position belongs to no region, and the next one starts at 1011.
    const std::map<uint32_t, double> cases[] = {{{1010, 0.002}}, {{1010, 0.0}}};
    for (const auto& change : cases) {
        ActivityTracker tracker = longRun(change);
        expectRegion(next(tracker), true, 1000, 1010);
        expectRegion(next(tracker), true, 1011, 1311);
        EXPECT_FALSE(tracker.has(1010));
    }
    // Just above the threshold the run goes on, and the dip is too early to be cut at.
    ActivityTracker tracker = longRun({{1010, 0.0021}});
    expectRegion(next(tracker), true, 1000, 1300);
}

TEST(ActivityTracker, AnActiveStartWaitsForAFullRegionOfFinalActivity) {
    ActivityTracker tracker = plain(900);
    std::vector<double> values(440, 0.5);
    for (size_t i = 0; i < 100; ++i) values[i] = i < 90 ? 0.0 : 0.001;
    addRun(tracker, 900, values);
    // The values end at 1340. A region from 1000 needs a frontier beyond 1300, so the call reports
    // the waiting start and cuts nothing.
    EXPECT_EQ(tracker.frontier(), 1290u);
    expectRegion(next(tracker), false, 1000, 1000);
    EXPECT_FALSE(tracker.has(995));  // inactive entries before the start go
    EXPECT_TRUE(tracker.has(1000));
    // Moves the end to 1360 and the frontier to 1310, which is enough.
    addRun(tracker, 1340, std::vector<double>(20, 0.5));
    expectRegion(next(tracker), true, 1000, 1300);
}

TEST(ActivityTracker, FlushMakesEverythingFinalUpToTheNewHighWaterMark) {
    ActivityTracker tracker = longRun({});
    // A flush below the end of the values drops those from 1380 on, and the last region ends
    // there.
    tracker.flush(1380);
    EXPECT_EQ(tracker.frontier(), ALL_FINAL);
    EXPECT_TRUE(tracker.has(1379));
    EXPECT_FALSE(tracker.has(1380));
    expectRegion(next(tracker), true, 1000, 1300);
    expectRegion(next(tracker), true, 1300, 1380);
    expectRegion(next(tracker), false, ALL_FINAL, ALL_FINAL);

    tracker = longRun({});
    tracker.flush(5000);  // the high-water mark stays 1400
    EXPECT_TRUE(tracker.has(1399));
    tracker.flush(1390);
    EXPECT_FALSE(tracker.has(1390));
}

TEST(ActivityTracker, ASmoothedPeakGivesARegionAroundIt) {
    ActivityTracker tracker = smoothing(1000);
    std::vector<double> values(600, 0.0);
    // A single peak at 1200; all other stored values come from the kernel.
    values[200] = 1.0;
    addRun(tracker, 1000, values);
    uint32_t reach = 0;
    while (tracker.kernel()[reach + 1] > ActivityTracker::ACTIVE_THRESHOLD) ++reach;
    // The loop found the farthest offset above the threshold. The region holds reach positions on
    // each side of the peak, and its end is exclusive.
    expectRegion(next(tracker), true, 1200 - reach, 1201 + reach);
    EXPECT_FALSE(tracker.has(1200 + reach));
    // The weaker tail stays stored after the cut but is inactive, so no second region follows.
    EXPECT_TRUE(tracker.has(1201 + reach));
    EXPECT_FALSE(next(tracker).found);
}
}  // namespace
