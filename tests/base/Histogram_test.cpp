#include "base/Histogram.h"

#include <gtest/gtest.h>

// Bin j counts the values j + 1 with min 1 and width 1; bins come as
// values need them.
TEST(Histogram, AddAndSum) {
    Histogram h(1.0, 1.0, 2147483647.0);
    for (double v : {1.0, 1.0, 3.0}) h.add(v);
    EXPECT_EQ(h.counts, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(h.largest, 3.0);

    // Values below min land in bin 0, above max in max's bin; fractions
    // round up.
    Histogram capped(1.0, 1.0, 4.0);
    for (double v : {0.0, 2.5, 100.0}) capped.add(v);
    EXPECT_EQ(capped.counts, (std::vector<int32_t>{1, 0, 1, 1}));
    EXPECT_EQ(capped.largest, 100.0);

    Histogram other(1.0, 1.0, 2147483647.0);
    other.add(2.0);
    other += h;
    EXPECT_EQ(other.counts, (std::vector<int32_t>{2, 1, 1}));
    EXPECT_EQ(other.largest, 3.0);

    other.reset();
    EXPECT_TRUE(other.counts.empty());
    EXPECT_EQ(other.largest, 1.0);
}
