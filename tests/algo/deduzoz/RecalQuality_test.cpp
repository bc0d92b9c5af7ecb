// The quality arithmetic shared by counting, table files and applying.
#include "algo/deduzoz/RecalQuality.h"

#include <gtest/gtest.h>

#include <limits>

#include "algo/deduzoz/RecalEntry.h"
#include "base/Log10Tables.h"

namespace {

class EmpiricalQuality : public ::testing::Test {
protected:
    void SetUp() override { init_log10_tables(); }
};

}  // namespace

TEST_F(EmpiricalQuality, EdgeCases) {
    const struct {
        uint64_t observations;
        double reported;
        double errors;
        double expected;
    } cases[] = {
        {0, 30, 0, 30},  // the prior decides
        {0, 0, 0, 1},    // candidate 0 has an infinite likelihood
        {1000, 20, 10, 20},
        {10000, 30, 100, 26},
        {100, 45, 0, 45},
    };
    for (const auto& c : cases)
        EXPECT_EQ(empiricalQuality(c.observations, 93, c.reported, c.errors), c.expected)
            << c.observations << " " << c.reported << " " << c.errors;
}

TEST_F(EmpiricalQuality, CappedAndFarCandidatesLose) {
    // Data that says 60 and more: never above 60, nor above maxQuality.
    EXPECT_EQ(empiricalQuality(100000000, 93, 60, 0), 60);
    EXPECT_EQ(empiricalQuality(100000000, 40, 60, 0), 40);
    // Reported 0 with a perfect record: candidates beyond 19 have the most
    // negative prior, however strong their likelihood.
    EXPECT_EQ(empiricalQuality(1000000, 93, 0, 0), 19);
    // Counts beyond the 32-bit likelihood keep their error rate.
    EXPECT_EQ(empiricalQuality(uint64_t(1) << 40, 93, 20, double(uint64_t(1) << 40) / 100), 20);
    // A count at the top of the unsigned range is not taken for a small one.
    EXPECT_EQ(empiricalQuality(UINT64_MAX, 93, 30, double(UINT64_MAX) / 1000), 30);
}

TEST(RoundQuantize, ClampsToOneAndMaxQuality) {
    uint8_t map[94];
    for (int i = 0; i < 94; ++i) map[i] = uint8_t(100 + i);
    const struct {
        double value;
        int32_t maxQuality;
        int expectedIndex;
    } cases[] = {{0.4, 93, 1},   {-3, 93, 1},  {93.6, 93, 93},        {2.5, 93, 3}, {2.4999, 93, 2},
                 {50, 40, 40},   {1e300, 93, 93}, {std::numeric_limits<double>::quiet_NaN(), 93, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(roundQuantize(map, c.maxQuality, c.value), 100 + c.expectedIndex) << c.value;
}

TEST(EventTypeIndex, LettersAndInvalidText) {
    EXPECT_EQ(eventTypeIndex("M"), 0);
    EXPECT_EQ(eventTypeIndex("I"), 1);
    EXPECT_EQ(eventTypeIndex("D"), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(eventTypeIndex("X"), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: invalid operation X\n");
}

TEST(GetPlatformIndex, FirstAliasInByteOrder) {
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {{"ILLUMINA", 0}, {"my illumina run", 0}, {"Solexa", 0},   {"SOLiD", 1},  {"CAPILLARY", 8},
                 {"LS454", 5},    {"454 and ILLUMINA", 5}, {"SOLID454", 5}, {"ONT", -1},   {"", -1},
                 {"complete", 3}, {"IonTorrent", 6},      {"helicos", 9},  {"PacBio", 2}};
    for (const auto& c : cases) EXPECT_EQ(getPlatformIndex(c.text), c.expected) << c.text;
}

TEST(CycleSlots, Tables) {
    std::vector<int32_t> slots;
    makeCycleSlots(3, -3, 3, slots);
    EXPECT_EQ(slots, (std::vector<int32_t>{4, 5, 6, 6, 5, 4, 2, 1, 0, 0, 1, 2}));
    // Bounds that hold no cycle: every slot is 1.
    makeCycleSlots(3, 2147483647, -2147483647, slots);
    EXPECT_EQ(slots, std::vector<int32_t>(12, 1));
    // Narrower bounds than the arrays: cycles outside take the out-of-range slot.
    makeCycleSlots(3, -1, 2, slots);
    EXPECT_EQ(slots, (std::vector<int32_t>{2, 3, 4, 4, 3, 2, 0, 4, 4, 4, 4, 0}));
}

TEST(RecalEntryErrors, FixedPointRoundsHalfToEven) {
    EXPECT_EQ(errorsFixedPoint(0.5), 8388608u);
    EXPECT_EQ(errorsFixedPoint(1.0), 16777216u);
    EXPECT_EQ(errorsFixedPoint(0.5 / 16777216.0), 0u);
    EXPECT_EQ(errorsFixedPoint(1.5 / 16777216.0), 2u);
    EXPECT_EQ(errorsFixedPoint(2.5 / 16777216.0), 2u);
    EXPECT_EQ(errorsAsDouble(8388608), 0.5);
}
