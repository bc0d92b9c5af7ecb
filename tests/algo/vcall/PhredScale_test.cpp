/*
 * Checks saturated_round against a reference built from std::round followed by saturated_int,
 * first on hand-picked edge values and then on seeded random ones. Both sides go through the same
 * header, so the test proves agreement between them, not the values saturated_int itself returns
 * for NaN or infinities.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "algo/vcall/PhredScale.h"

namespace {
// What saturated_round promises, through libm's rounding.
int32_t round_then_saturate(double value) { return saturated_int(std::round(value)); }
}  // namespace

TEST(SaturatedRound, AgreesWithRoundHalfAwayFromZero) {
    const double inf = std::numeric_limits<double>::infinity();
    // Ties and their neighbours: adding 0.5 to 0.49999999999999994 gives 1.0 in double arithmetic,
    // so a floor(x + 0.5) shortcut would return 1 where round gives 0. At the int32_t limits,
    // 2147483646.5 rounds to 2147483647, the largest value that still fits.
    const std::vector<double> values{0.0,
                                     -0.0,
                                     0.5,
                                     -0.5,
                                     1.5,
                                     -1.5,
                                     2.5,
                                     0.49999999999999994,
                                     -0.49999999999999994,
                                     std::nextafter(0.5, 1.0),
                                     4503599627370495.5,
                                     2147483646.5,
                                     std::nextafter(2147483646.5, 0.0),
                                     2147483647.0,
                                     -2147483647.5,
                                     std::nextafter(-2147483647.5, 0.0),
                                     -2147483648.0,
                                     -2147483648.5,
                                     1e300,
                                     -1e300,
                                     inf,
                                     -inf,
                                     std::numeric_limits<double>::quiet_NaN()};
    for (double value : values) EXPECT_EQ(saturated_round(value), round_then_saturate(value)) << value;
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> wide(-3e9, 3e9), narrow(-1000, 1000);
    for (int i = 0; i < 100000; ++i) {
        // Random doubles almost never hit a tie, so c snaps b to a multiple of one half: 1.3
        // becomes 2.6, then 3, then 1.5.
        const double a = wide(random), b = narrow(random), c = std::round(b * 2) / 2;
        EXPECT_EQ(saturated_round(a), round_then_saturate(a)) << a;
        EXPECT_EQ(saturated_round(b), round_then_saturate(b)) << b;
        EXPECT_EQ(saturated_round(c), round_then_saturate(c)) << c;
    }
}
