// The greedy merge of adjacent qualities into quantization levels.
#include "algo/deduzoz/QualityQuantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Runs the quantizer with merges inside 0..6 free and 93 as the top quality, so the histogram must
// hold 94 entries: only its pointer is passed. Merging must leave the counts as given.
QuantizationMap quantize(const std::vector<uint64_t>& histogram, int32_t levels) {
    QuantizationMap map;
    quantizeQualities(histogram.data(), levels, 6, 93, map);
    EXPECT_EQ(map.size, 94);
    EXPECT_EQ(map.counts, histogram);
    return map;
}

}  // namespace

TEST(QualityQuantizer, EmptyHistogramMergesFromTheLowestQualities) {
    const QuantizationMap map = quantize(std::vector<uint64_t>(94, 0), 16);
    // Reaching 16 levels from 94 takes 78 merges, which join 0..78 into one interval; with no
    // observations it gets 93.
    for (int q = 0; q <= 78; ++q) EXPECT_EQ(map.quantized[q], 93) << q;
    for (int q = 79; q <= 93; ++q) EXPECT_EQ(map.quantized[q], q) << q;
}

TEST(QualityQuantizer, AllLevelsKeepEveryQuality) {
    std::vector<uint64_t> histogram(94);
    // Multiples of 11 get a zero count, so empty qualities must also survive when no merge is
    // needed.
    for (int q = 0; q < 94; ++q) histogram[q] = uint64_t(q * 37 % 11);
    const QuantizationMap map = quantize(histogram, 94);
    for (int q = 0; q < 94; ++q) EXPECT_EQ(map.quantized[q], q) << q;
}

TEST(QualityQuantizer, LowQualitiesMergeFirstAndFree) {
    // Six merges, all inside 0..6: they cost nothing, any other merge costs.
    std::vector<uint64_t> histogram(94, 1000);
    const QuantizationMap map = quantize(histogram, 88);
    uint64_t errors = 0;
    for (int q = 0; q <= 6; ++q) errors += uint64_t(1000 * std::pow(10.0, -q / 10.0));
    // Each quality's errors are truncated before summing: 1000 + 794 + 630 + 501 + 398 + 316 + 251
    // = 3890.
    const uint8_t low = mergedIntervalQuality(7000, errors, 93);
    EXPECT_EQ(low, 3);  // rate log10(3891 / 7001)
    for (int q = 0; q <= 6; ++q) EXPECT_EQ(map.quantized[q], low) << q;
    for (int q = 7; q < 94; ++q) EXPECT_EQ(map.quantized[q], q) << q;
}

TEST(QualityQuantizer, ErrorsCountInSixtyFourBits) {
    // 1e10 observations at quality 1 hold 7.9e9 errors, past any 32-bit count.
    std::vector<uint64_t> histogram(94, 1000);
    for (int q = 0; q <= 6; ++q) histogram[q] = 0;
    histogram[1] = 10000000000;
    const QuantizationMap map = quantize(histogram, 88);
    // Only quality 1 has data here, so the merged rate stays near 0.79; wrapped to 32 bits, the
    // errors would give 4.
    for (int q = 0; q <= 6; ++q) EXPECT_EQ(map.quantized[q], 1) << q;
    EXPECT_EQ(map.quantized[7], 7);
}

TEST(QualityQuantizer, MergedIntervalQuality) {
    const struct {
        uint64_t observations, errors;
        int expected;
    } cases[] = {{100, 9, 10}, {0, 0, 93}, {100, 100, 1}, {10000000000, 0, 93}, {1000, 0, 30}};
    for (const auto& c : cases)
        EXPECT_EQ(mergedIntervalQuality(c.observations, c.errors, 93), c.expected) << c.observations << " " << c.errors;
}
