// The depth bins: bounds of each scale, the lookup behind binOf, and the
// settings that cannot give increasing bounds.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "algo/metrics/coverage/CoverageHistogram.h"

namespace {
CoverageHistogram make(int32_t low, int32_t high, int32_t bins, int32_t scale) {
    CoverageHistogram histogram;
    histogram.low = low;
    histogram.high = high;
    histogram.bin_count = bins;
    histogram.scale = scale;
    histogram.build("CoverageMetrics");
    return histogram;
}

std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> values;
    for (int32_t i = from; i <= to; ++i) values.push_back(i);
    return values;
}
}  // namespace

TEST(CoverageHistogram, Bounds) {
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
            if (size_t(bin) + 1 < histogram.bounds.size()) {
                EXPECT_LT(depth, histogram.bounds[size_t(bin) + 1]) << c.name << " depth " << depth;
            }
        }
        EXPECT_EQ(histogram.binOf(-4), 0) << c.name;
        EXPECT_EQ(histogram.binOf(1000000), histogram.size() - 1) << c.name;
    }
}

TEST(CoverageHistogram, MoreBinsThanSixteenBitsHold) {
    const CoverageHistogram histogram = make(0, 40000, 40000, CoverageHistogram::LINEAR);
    EXPECT_EQ(histogram.size(), 40001);
    EXPECT_EQ(histogram.binOf(39999), 39999);
    EXPECT_EQ(histogram.binOf(33000), 33000);
}

TEST(CoverageHistogram, SettingsWithoutIncreasingBounds) {
    const struct {
        int32_t low, high, bins, scale;
        const char* message;
    } cases[] = {
        {1, 500, 0, CoverageHistogram::LOG, "CoverageMetrics: invalid histogram_bin_count 0"},
        {0, 100, -3, CoverageHistogram::LINEAR, "CoverageMetrics: invalid histogram_bin_count -3"},
        {10, 10, 5, CoverageHistogram::LINEAR, "CoverageMetrics: invalid histogram_high 10"},
        {50, 20, 5, CoverageHistogram::LOG, "CoverageMetrics: invalid histogram_high 20"},
        {-5, 100, 10, CoverageHistogram::LINEAR, "CoverageMetrics: invalid histogram_low -5"},
        {1, 20, 30, CoverageHistogram::LOG, "CoverageMetrics: invalid histogram_bin_count 30"},
    };
    for (const auto& c : cases) {
        try {
            make(c.low, c.high, c.bins, c.scale);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
