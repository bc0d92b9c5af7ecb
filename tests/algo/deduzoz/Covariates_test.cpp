// Context and cycle keys of a read's bases, and the platform check.
#include "algo/deduzoz/Covariates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalCounts.h"

namespace {

// Checks the context and cycle keys computed for a read's bases, and the lookup of a platform
// name. contextKeys and cycleKeys wrap the computing calls: they fill the buffers with -7, which
// is no valid key, and copy the results out so that the tests compare whole vectors. A cycle key
// is the cycle plus 500, so cycle 1 gives 501, cycle -1 of a second read gives 499, and 1001 marks
// an invalid cycle.
std::vector<int32_t> contextKeys(const std::string& bases, int32_t k, bool reverse,
                                 std::vector<uint8_t> qualities = {}) {
    const int32_t length = int32_t(bases.size());
    if (qualities.empty()) qualities.assign(bases.size(), 30);
    int32_t leading = -1, middle = -1;
    findLowQualityEnds(qualities.data(), length, 2, leading, middle);
    std::vector<int32_t> storage(2 * bases.size(), -7);
    // The key for invalid contexts is one past the largest real one: 16 for k 2, 64 for k 3.
    const int32_t* keys =
        computeContextKeys(length, k, 1 << (2 * k), bases.data(), leading, middle, reverse, storage.data());
    return std::vector<int32_t>(keys, keys + length);
}

struct CycleKeys {
    std::vector<int32_t> substitution, indel;
};

CycleKeys cycleKeys(const RecalCounts& counts, const std::string& bases, int32_t platform, bool reverse,
                    bool second) {
    const int32_t length = int32_t(bases.size());
    std::vector<int32_t> indel(bases.size(), -7);
    const int32_t* keys = computeCycleKeys(bases.data(), length, platform, second, reverse, counts.minCycle,
                                           counts.maxCycle, indel.data(), 2 * counts.maxCycle + 1,
                                           counts.arguments.maximum_cycle_value,
                                           counts.readCycleSlots(reverse, second));
    return {std::vector<int32_t>(keys, keys + length), indel};
}

// Both ends are included and the direction follows from their order: run(499, 490) gives ten
// falling keys, and equal ends give one.
std::vector<int32_t> run(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) v.push_back(i);
    return v;
}

}  // namespace

// A, C, G and T count 0 to 3 and later bases weigh more: AC is 0 + 1*4 = 4, CG is 1 + 2*4 = 9.
// Reverse reads are keyed on the complement in sequencing order but listed by stored position, so
// ACGT, its own reverse complement, gives the forward keys backwards.
TEST(ContextKeys, EdgeCases) {
    const struct {
        const char* what;
        const char* bases;
        int32_t k;
        bool reverse;
        std::vector<uint8_t> qualities;
        std::vector<int32_t> expected;
    } cases[] = {
        {"forward", "ACGT", 2, false, {}, {16, 4, 9, 14}},
        {"reverse in sequencing order", "ACGT", 2, true, {}, {14, 9, 4, 16}},
        {"three bases", "ACGTA", 3, false, {}, {64, 64, 36, 57, 14}},
        {"N resets", "ACNGT", 2, false, {}, {16, 4, 16, 16, 14}},
        {"N resets on reverse", "ACNGT", 2, true, {}, {14, 16, 16, 4, 16}},
        {"lower case", "acgt", 2, false, {}, {16, 4, 9, 14}},
        {"low-quality ends", "ACGTA", 2, false, {2, 30, 30, 30, 2}, {16, 16, 9, 14, 16}},
        {"low-quality ends reverse", "ACGTA", 2, true, {2, 30, 30, 30, 2}, {16, 9, 4, 16, 16}},
        {"all low quality", "ACGTA", 2, false, {2, 1, 0, 2, 2}, {16, 16, 16, 16, 16}},
        {"middle shorter than k", "ACGTA", 3, false, {2, 30, 30, 2, 2}, {64, 64, 64, 64, 64}},
        {"low quality inside the run counts", "ACGTA", 2, false, {30, 2, 30, 30, 30}, {16, 4, 9, 14, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(contextKeys(c.bases, c.k, c.reverse, c.qualities), c.expected) << c.what;
}

TEST(LowQualityEnds, MiddleRun) {
    const uint8_t qualities[] = {0, 2, 3, 2, 9, 2, 2};
    int32_t leading = 0, middle = 0;
    // Ends are cut while the quality is at most 2: two bases go on each side, and the 2 at index 3
    // stays because it lies between better bases, leaving a middle of 3.
    findLowQualityEnds(qualities, 7, 2, leading, middle);
    EXPECT_EQ(leading, 2);
    EXPECT_EQ(middle, 3);
    findLowQualityEnds(qualities, 0, 2, leading, middle);
    EXPECT_EQ(middle, 0);
}

TEST(CycleKeys, DiscretePlatform) {
    const RecalCounts counts(0);
    const std::string ten(10, 'A');
    std::vector<int32_t> indel = run(501, 510);
    // Indel keys are invalid for the first four and last four bases, so of ten bases only indices
    // 4 and 5 keep theirs, 505 and 506.
    for (int i : {0, 1, 2, 3, 6, 7, 8, 9}) indel[i] = 1001;

    CycleKeys keys = cycleKeys(counts, ten, 0, false, false);
    EXPECT_EQ(keys.substitution, run(501, 510));
    EXPECT_EQ(keys.indel, indel);

    keys = cycleKeys(counts, ten, 2, true, false);
    EXPECT_EQ(keys.substitution, run(510, 501));

    keys = cycleKeys(counts, ten, 3, false, true);
    EXPECT_EQ(keys.substitution, run(499, 490));

    keys = cycleKeys(counts, ten, 0, true, true);
    EXPECT_EQ(keys.substitution, run(490, 499));

    // Eight bases are all margin; a ninth leaves just the middle one, index 4.
    keys = cycleKeys(counts, std::string(8, 'C'), 0, false, false);
    EXPECT_EQ(keys.indel, std::vector<int32_t>(8, 1001));
    keys = cycleKeys(counts, std::string(9, 'C'), 0, false, false);
    EXPECT_EQ(keys.indel[4], 505);
    EXPECT_EQ(keys.indel[3], 1001);
    EXPECT_EQ(keys.indel[5], 1001);

    // 500 bases just fill the cycle range; the block below expects one more to throw.
    keys = cycleKeys(counts, std::string(500, 'G'), 0, true, false);
    EXPECT_EQ(keys.substitution.front(), 1000);
    EXPECT_EQ(keys.substitution.back(), 501);
    try {
        cycleKeys(counts, std::string(501, 'G'), 0, false, false);
        FAIL() << "no cycle error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Error: cycle 501 exceeding the maximum allowed: 500");
    }
}

// Flows run T, A, C, G within a cycle, and a base that would have to go back in that order opens
// the next one. In TTACGGA the first six bases share cycle 1 and the final A starts cycle 2, key
// 502. Walked from the end, C, A and T each open a cycle, which gives 504 at the front.
TEST(CycleKeys, FlowPlatform) {
    const RecalCounts counts(0);
    const struct {
        const char* what;
        const char* bases;
        int32_t platform;
        bool reverse, second;
        std::vector<int32_t> expected;
    } cases[] = {
        {"one flow per cycle", "TTACGGA", 5, false, false, {501, 501, 501, 501, 501, 501, 502}},
        {"N takes the next cycle", "NA", 6, false, false, {502, 502}},
        {"second of pair", "TTACGGA", 9, false, true, {499, 499, 499, 499, 499, 499, 498}},
        // Reverse: the passes walk from the end, bases as stored.
        {"reverse", "TTACGGA", 8, true, false, {504, 504, 503, 502, 501, 501, 501}},
        {"a flow out of order starts a cycle", "GT", 7, false, false, {501, 502}},
        {"lower case passes like N", "TaT", 5, false, false, {501, 502, 502}},
    };
    for (const auto& c : cases) {
        const CycleKeys keys = cycleKeys(counts, c.bases, c.platform, c.reverse, c.second);
        EXPECT_EQ(keys.substitution, c.expected) << c.what;
        EXPECT_EQ(keys.indel, c.expected) << c.what;
    }
    // Longer than the cycle range: out-of-range cycles get the invalid key.
    const CycleKeys keys = cycleKeys(counts, std::string(600, 'N'), 5, false, false);
    // The first N already takes cycle 2, so index i has cycle i + 2, and index 499 is the first
    // past the range. Unlike on the discrete platforms, nothing is thrown.
    EXPECT_EQ(keys.substitution[498], 1000);  // cycle 500
    EXPECT_EQ(keys.substitution[499], 1001);
    EXPECT_EQ(keys.substitution[599], 1001);
}

TEST(CycleKeys, UnsupportedPlatformIndex) {
    const RecalCounts counts(0);
    // 4 lies between indices the tests above accept, 10 lies past them, and -1 is what
    // getSupportedPlatformIndex returns for a refused name.
    for (int32_t platform : {4, 10, -1}) {
        try {
            cycleKeys(counts, "ACGT", platform, false, false);
            FAIL() << platform;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: the specified platform index " + std::to_string(platform) + " is not supported");
        }
    }
}

TEST(SupportedPlatform, WarnsAndRefuses) {
    const struct {
        const char* text;
        int32_t expected;
        const char* warning;
    } cases[] = {
        {"illumina", 0, ""},
        {"SOLiD", -1, "Warning: Unsupported platform: SOLiD, no recalibration will be performed. \n"},
        {"nanopore", -1, "Warning: Unsupported platform: nanopore, no recalibration will be performed. \n"},
        {"SOLID 454", 5, ""},
    };
    for (const auto& c : cases) {
        // Each capture must be ended by GetCapturedStderr before the next one starts. An empty
        // expected warning means that nothing at all was written.
        testing::internal::CaptureStderr();
        EXPECT_EQ(getSupportedPlatformIndex(c.text), c.expected) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.text;
    }
}
