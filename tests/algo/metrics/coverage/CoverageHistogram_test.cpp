// The depth bins: bounds of each scale, the lookup and the search behind
// binOf, and the settings that cannot give increasing bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/metrics/coverage/CoverageHistogram.h"

namespace {
// Settings go straight into the fields and build() runs last, so what it derives matches them. An
// exception from build() passes through to the caller, which is how the test of bad settings gets
// its messages. The text passed to build() is the prefix those messages are expected to start
// with.
CoverageHistogram make(int32_t low, int32_t high, int32_t bins, int32_t scale,
                       CoverageHistogram::Given given = {}) {
    CoverageHistogram histogram;
    histogram.given = given;
    histogram.low = low;
    histogram.high = high;
    histogram.bin_count = bins;
    histogram.scale = scale;
    histogram.build("CoverageMetrics");
    return histogram;
}

// The bin of depth by its definition: the last bound not above it.
int32_t bin_by_bounds(const CoverageHistogram& histogram, int64_t depth) {
    // Without this a negative depth would find the first bound at once and give bin -1.
    if (depth < 0) return 0;
    // The depth stays 64 bits wide in the comparison, so values above INT32_MAX are not narrowed.
    const auto after = std::upper_bound(histogram.bounds.begin(), histogram.bounds.end(), depth,
                                        [](int64_t d, int32_t bound) { return d < bound; });
    // With bounds 0, 10, 20 and depth 10, the first bound above it is 20 at index 2, so the bin is
    // 1.
    return int32_t(after - histogram.bounds.begin()) - 1;
}

// Both ends are included: range(0, 500) has 501 values.
std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> values;
    for (int32_t i = from; i <= to; ++i) values.push_back(i);
    return values;
}
}  // namespace

TEST(CoverageHistogram, Bounds) {
    // A scale that starts above 0 still gets bound 0 in front, so 20 log bins from 1 to 500 have
    // 22 bounds, while ten linear bins from 0 have 11. Asking for ten bins between 5 and 8 gives
    // just the whole depths there.
    const struct {
        const char* name;
        int32_t low, high, bins, scale;
        std::vector<int32_t> bounds;
    } cases[] = {
        {"log defaults: one bin per depth", 1, 500, 499, CoverageHistogram::LOG, range(0, 500)},
        {"log 20 bins", 1, 500, 20, CoverageHistogram::LOG,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 17, 23, 31, 42, 57, 78, 106, 145, 197, 269, 500}},
        {"linear tens", 0, 100, 10, CoverageHistogram::LINEAR, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {"log with low 0 starts at 1", 0, 10, 3, CoverageHistogram::LOG, {0, 1, 2, 3, 10}},
        {"linear above 0 gets a 0 bin", 5, 8, 10, CoverageHistogram::LINEAR, {0, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        const CoverageHistogram histogram = make(c.low, c.high, c.bins, c.scale);
        EXPECT_EQ(histogram.bounds, c.bounds) << c.name;
        // Every depth lands in the bin whose bounds hold it.
        for (int32_t depth = 0; depth < c.high + 3; ++depth) {
            const int32_t bin = histogram.binOf(depth);
            EXPECT_LE(histogram.bounds[size_t(bin)], depth) << c.name << " depth " << depth;
            // The last bin has no upper bound. The loop runs two depths past high to reach it, and
            // without this check the next line would read past the end of bounds.
            if (size_t(bin) + 1 < histogram.bounds.size()) {
                EXPECT_LT(depth, histogram.bounds[size_t(bin) + 1]) << c.name << " depth " << depth;
            }
        }
        // Depths outside the bounds are clamped: below 0 to the first bin, above high to the last.
        EXPECT_EQ(histogram.binOf(-4), 0) << c.name;
        EXPECT_EQ(histogram.binOf(1000000), histogram.size() - 1) << c.name;
    }
}

TEST(CoverageHistogram, MoreBinsThanSixteenBitsHold) {
    // One bin per depth from 0 to 40000 makes 40001 bins, so bin and depth are the same number.
    // Both depths looked up lie above 32767, the largest signed 16-bit value.
    const CoverageHistogram histogram = make(0, 40000, 40000, CoverageHistogram::LINEAR);
    EXPECT_EQ(histogram.size(), 40001);
    EXPECT_EQ(histogram.binOf(39999), 39999);
    EXPECT_EQ(histogram.binOf(33000), 33000);
}

// A highest bound far above the bins costs no more than the bins: depths
// past the lookup find their bin by search, the same bin a full lookup gave.
TEST(CoverageHistogram, HighBoundsCostTheirBinsOnly) {
    const struct {
        const char* name;
        int32_t low, high, bins, scale;
    } cases[] = {
        {"log up to the largest depth", 1, INT32_MAX, 499, CoverageHistogram::LOG},
        {"linear up to the largest depth", 0, INT32_MAX, 1000, CoverageHistogram::LINEAR},
        {"linear above 0 up to the largest depth", 7, INT32_MAX, 3, CoverageHistogram::LINEAR},
        {"one bin per depth past the lookup", 0, 100000, 100000, CoverageHistogram::LINEAR},
        {"log just past the lookup", 1, CoverageHistogram::LOOKUP_DEPTHS + 1, 499, CoverageHistogram::LOG},
    };
    for (const auto& c : cases) {
        const CoverageHistogram histogram = make(c.low, c.high, c.bins, c.scale);
        EXPECT_LE(histogram.lookup.size(), size_t(CoverageHistogram::LOOKUP_DEPTHS)) << c.name;
        // At most one bound per bin, one for the upper end and one for the added 0 bin: three bins
        // from 7 allow up to five bounds.
        EXPECT_LE(histogram.bounds.size(), size_t(c.bins) + 2) << c.name;
        EXPECT_EQ(histogram.bounds.back(), c.high) << c.name;
        // The list is 64-bit because high + 1 would overflow an int32_t when high is INT32_MAX.
        std::vector<int64_t> depths = {-1, 0, 1, int64_t(c.high) - 1, c.high, int64_t(c.high) + 1, INT64_MAX};
        // Seven depths around LOOKUP_DEPTHS cover the change from lookup to search.
        for (int64_t d = CoverageHistogram::LOOKUP_DEPTHS - 3; d <= CoverageHistogram::LOOKUP_DEPTHS + 3; ++d)
            depths.push_back(d);
        // A wrong comparison shows at the edges: bound - 1 belongs to the bin before, bound and
        // bound + 1 are checked on the other side.
        for (const int32_t bound : histogram.bounds)
            depths.insert(depths.end(), {int64_t(bound) - 1, int64_t(bound), int64_t(bound) + 1});
        // Trying each depth is affordable only for a small high; up to INT32_MAX it would be over
        // two billion per case.
        if (c.high <= 200000)
            for (int64_t d = 0; d <= c.high; ++d) depths.push_back(d);
        for (const int64_t depth : depths) {
            const int32_t expected = depth >= c.high ? histogram.size() - 1 : bin_by_bounds(histogram, depth);
            // The fatal check ends the test at the first wrong depth instead of reporting
            // thousands.
            ASSERT_EQ(histogram.binOf(depth), expected) << c.name << " depth " << depth;
        }
    }
}

// Each message names the setting the command line gave, what is wrong with
// it, and the other settings it was held against, defaults marked.
TEST(CoverageHistogram, SettingsWithoutIncreasingBounds) {
    using Given = CoverageHistogram::Given;
    // The flags stand for low, high, bin count and scale, in that order. A setting whose flag is
    // false is marked "(the default)" when a message names it.
    const Given low{true, false, false, false}, high{false, true, false, false}, both{true, true, false, false},
        bins{false, false, true, false}, highBins{false, true, true, false}, all{true, true, true, true};
    // When the depths don't suffice for the bins, the bin count is blamed if it was given, even
    // beside a given high; otherwise the blame falls on the given low or high. The depths counted
    // are high minus low, with low raised to 1 on the log scale: 500 - 12 = 488, and 20 - 1 = 19
    // for low 0.
    const struct {
        int32_t low, high, bins, scale;
        Given given;
        const char* message;
    } cases[] = {
        {1, 500, 0, CoverageHistogram::LOG, bins, "CoverageMetrics: invalid histogram_bin_count 0: it must be 1 or more"},
        {0, 100, -3, CoverageHistogram::LINEAR, all, "CoverageMetrics: invalid histogram_bin_count -3: it must be 1 or more"},
        {-5, 100, 10, CoverageHistogram::LINEAR, all, "CoverageMetrics: invalid histogram_low -5: it must be 0 or more"},
        {10, 10, 5, CoverageHistogram::LINEAR, all,
         "CoverageMetrics: invalid histogram_high 10: it must be above histogram_low 10"},
        {INT32_MAX, 500, 499, CoverageHistogram::LOG, low,
         "CoverageMetrics: invalid histogram_low 2147483647: it must be below histogram_high 500 (the default)"},
        {1, 0, 499, CoverageHistogram::LOG, high,
         "CoverageMetrics: invalid histogram_high 0: it must be above histogram_low 1 (the default)"},
        {0, 1, 499, CoverageHistogram::LOG, both,
         "CoverageMetrics: invalid histogram_high 1: it must be above 1 with the log scale (the default), which "
         "counts from 1"},
        {12, 500, 499, CoverageHistogram::LOG, low,
         "CoverageMetrics: invalid histogram_low 12: the log scale (the default) needs a depth for each bin, and "
         "histogram_low 12 up to histogram_high 500 (the default) holds 488 depths for histogram_bin_count 499 "
         "(the default) bins"},
        {1, 12, 499, CoverageHistogram::LOG, high,
         "CoverageMetrics: invalid histogram_high 12: the log scale (the default) needs a depth for each bin, and "
         "histogram_low 1 (the default) up to histogram_high 12 holds 11 depths for histogram_bin_count 499 "
         "(the default) bins"},
        {1, 20, 30, CoverageHistogram::LOG, highBins,
         "CoverageMetrics: invalid histogram_bin_count 30: the log scale (the default) needs a depth for each bin, "
         "and histogram_low 1 (the default) up to histogram_high 20 holds 19 depths for histogram_bin_count 30 bins"},
        {0, 20, 30, CoverageHistogram::LOG, all,
         "CoverageMetrics: invalid histogram_bin_count 30: the log scale needs a depth for each bin, and "
         "histogram_low 0 (taken as 1) up to histogram_high 20 holds 19 depths for histogram_bin_count 30 bins"},
    };
    for (const auto& c : cases) {
        try {
            make(c.low, c.high, c.bins, c.scale, c.given);
            // Reached only when build() accepted the settings.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            // The std::string makes this compare the text; two char pointers would be compared by
            // address.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
