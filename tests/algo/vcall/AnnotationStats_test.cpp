#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algo/vcall/AnnotationStats.h"
#include "base/Log10Tables.h"

namespace {
class AnnotationStats : public ::testing::Test {
protected:
    void SetUp() override { init_log10_tables(); }
};

// Fisher's exact test on tables whose total is at, just above and well above
// the 400 reads beyond which cells are scaled to about 200 (truncated).
struct FisherCase {
    const char* name;
    int32_t table[4];
    int32_t tested[4];  // the table after scaling
    double p;
};

// Every expected p is the sum of the hypergeometric probabilities
// C(a+b, a) C(c+d, c) / C(n, a+c) of the tables with the tested margins that
// are no more likely than the tested one.
const FisherCase FISHER_CASES[] = {
    // Margins 4,4 / 4,4: tables a = 0..4 have probabilities 1, 16, 36, 16, 1
    // over C(8,4) = 70; a = 3 (16/70) and every table at most as likely
    // (16, 1, 1) sum to 34/70.
    {"Balanced", {3, 1, 1, 3}, {3, 1, 1, 3}, 34.0 / 70},
    // The only table with margins 0: probability 1.
    {"Empty", {0, 0, 0, 0}, {0, 0, 0, 0}, 1},
    // 400 reads: not scaled. Margins 200,200 / 200,200; the two extremes
    // [200,0,0,200] and [0,200,200,0] each have 1/C(400,200), every other
    // table more: p = 2/C(400,200) = 2/1.0295250013541443e119.
    {"Total400", {200, 0, 0, 200}, {200, 0, 0, 200}, 1.9426434495222363e-119},
    // 401 reads: 200 x 200/401 = 99.75 -> 99 and 201 x 200/401 = 100.25 ->
    // 100. Margins 99,100 / 99,100 (n = 199): a runs 0..99 with d = a + 1;
    // a = 99 has 1/C(199,99), a = 0 has C(100,99)/C(199,99) = 100 times
    // that, every other more still: p = 1/C(199,99) = 1/4.527425732805164e58.
    {"Total401", {200, 0, 0, 201}, {99, 0, 0, 100}, 2.2087606931995028e-59},
    // 1000 reads: 333 x 0.2 = 66.6 -> 66, 667 x 0.2 = 133.4 -> 133. Margins
    // 66,133 / 66,133 (n = 199): a = 66 has 1/C(199,66), a = 0 has
    // C(133,66)/C(199,66), the rest more: p = 1/C(199,66) = 1/4.870734205263418e53.
    {"Total1000", {333, 0, 0, 667}, {66, 0, 0, 133}, 2.053078566511347e-54},
};

class FisherExact : public AnnotationStats, public ::testing::WithParamInterface<FisherCase> {};

TEST_P(FisherExact, PValueOfTheScaledTable) {
    const FisherCase& c = GetParam();
    int32_t table[4] = {c.table[0], c.table[1], c.table[2], c.table[3]};
    const double p = fisher_exact_pvalue(table);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table[i], c.tested[i]) << "cell " << i;
    EXPECT_NEAR(p, c.p, c.p * 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AnnotationStats, FisherExact, ::testing::ValuesIn(FISHER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnnotationStats, FisherSummedStrandTableOfMillionsOfReads) {
    // A joint run's summed table: cell x 200 reaches 4e9, past 32 bits.
    // 20000000 x 200 / 60000000 = 66.7 -> 66, 10000000 x 200 / 60000000 =
    // 33.3 -> 33.
    int32_t table[4] = {20000000, 10000000, 10000000, 20000000};
    const double p = fisher_exact_pvalue(table);
    EXPECT_EQ(table[0], 66);
    EXPECT_EQ(table[1], 33);
    EXPECT_EQ(table[2], 33);
    EXPECT_EQ(table[3], 66);
    EXPECT_TRUE(std::isfinite(p));
    EXPECT_GT(p, 0);
    EXPECT_LT(p, 1e-3);  // 66:33 against 33:66 is far from chance
    // Four cells near the 32-bit limit: their total does not fit in 32 bits.
    int32_t huge[4] = {2000000000, 2000000000, 2000000000, 2000000000};
    const double q = fisher_exact_pvalue(huge);
    EXPECT_EQ(huge[0], 50);  // 2e9 x 200 / 8e9
    EXPECT_NEAR(q, 1, 1e-12);  // the balanced table is the most likely one: every table adds
}

TEST_F(AnnotationStats, HypergeometricProbability) {
    // C(4,3) C(4,1) / C(8,4) = 16/70.
    const int32_t table[4] = {3, 1, 1, 3};
    EXPECT_NEAR(hypergeometric_probability(table), 16.0 / 70, 1e-12);
}

TEST_F(AnnotationStats, StrandOddsRatio) {
    // Every cell becomes 1: R = 1, (1 + 1) x 1 / 1 = 2.
    int32_t empty[4] = {0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(strand_odds_ratio(empty), std::log(2.0));
    EXPECT_EQ(empty[0], 1);
    EXPECT_EQ(empty[3], 1);
    // [9,1,1,9] becomes [10,2,2,10]: R = 100/4 = 25, R + 1/R = 25.04, ref
    // ratio 2/10, alt ratio 2/10: ln 25.04.
    int32_t biased[4] = {9, 1, 1, 9};
    EXPECT_NEAR(strand_odds_ratio(biased), std::log(25.04), 1e-12);
}

TEST_F(AnnotationStats, MannWhitneyUProbability) {
    // One value against one: U is 0 or 1, each half the time.
    EXPECT_DOUBLE_EQ(mann_whitney_u_probability(1, 1, 0), 0.5);
    EXPECT_DOUBLE_EQ(mann_whitney_u_probability(1, 1, 1), 0.5);
    // U = 0 only when every x is below every y: 1 of C(5,2) = 10 orders.
    EXPECT_DOUBLE_EQ(mann_whitney_u_probability(2, 3, 0), 0.1);
    // U = 6 folds onto U = 0.
    EXPECT_DOUBLE_EQ(mann_whitney_u_probability(2, 3, 6), 0.1);
    // U = 1: the orders yxyyy... of 2 x and 3 y with one pair inverted: 1/10.
    EXPECT_DOUBLE_EQ(mann_whitney_u_probability(2, 3, 1), 0.1);
    EXPECT_EQ(mann_whitney_u_probability(2, 3, -1), 0);
    EXPECT_EQ(mann_whitney_u_probability(2, 3, 7), 0);
}

std::vector<double> values(int count, double from) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) v.push_back(from + i);
    return v;
}

struct RankSumCase {
    const char* name;
    int altCount, refCount;
    double altFrom, refFrom;  // consecutive values from here
    double z;
};

// X holds the ALT values, Y the REF ones.
const RankSumCase RANK_SUM_CASES[] = {
    // Exact (n = 7 < 8). Every x above every y: U = 56 = m n, whose
    // probability is that of U = 0: 1/C(15,8) = 1/6435.
    // w = -ln(6435^-2 x 2 pi x 17 x 56 / 12) = 11.32748, z = +sqrt(w).
    {"Exact8Alt7Ref", 8, 7, 100, 0, 3.365632004341494},
    // Exact (m = 5 < 6). Every x below every y: U = 0, P = 1/C(13,5) = 1/1287.
    // w = -ln(1287^-2 x 2 pi x 15 x 40 / 12) = 8.57025, z = -sqrt(w).
    {"Exact5Alt8Ref", 5, 8, 0, 100, -2.9274969416473797},
    // Normal: U = 64, z = (64 - 65/2) / sqrt(17 x 64 / 12) = 31.5 / 9.52190.
    {"Normal8Alt8Ref", 8, 8, 100, 0, 3.308161698516173},
    // Normal (m = 9): U = 9, z = (9 - 10/2) / sqrt(11 x 9 / 12) = 4 / 2.87228.
    {"Normal9Alt1Ref", 9, 1, 100, 0, 1.3926212476455828},
};

class RankSum : public AnnotationStats, public ::testing::WithParamInterface<RankSumCase> {};

TEST_P(RankSum, Z) {
    const RankSumCase& c = GetParam();
    EXPECT_NEAR(rank_sum_z(values(c.altCount, c.altFrom), values(c.refCount, c.refFrom)), c.z, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AnnotationStats, RankSum, ::testing::ValuesIn(RANK_SUM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnnotationStats, RankSumTiesAndEmptyGroups) {
    EXPECT_TRUE(std::isnan(rank_sum_z({}, {1, 2})));
    EXPECT_TRUE(std::isnan(rank_sum_z({1, 2}, {})));
    // Normal: x = {1, 2, ..., 9}, y = {5} x 9. Each x below 5 counts 0, the
    // 5 counts 9 x 0.5, each above counts 9: U = 4.5 + 36 = 40.5 = m n / 2.
    // z = (40.5 - 82/2) / sqrt(19 x 81 / 12) = -0.5 / 11.3248.
    EXPECT_NEAR(rank_sum_z(values(9, 1), std::vector<double>(9, 5)), -0.5 / std::sqrt(19 * 81 / 12.0), 1e-12);
}

TEST_F(AnnotationStats, ExcessHeterozygosity) {
    // (0,2,0): R = 2, C = 2, N = 2; mid = floor(4/3) = 1, odd against R:
    // 2. p[2] = 1, p[0] = 1 x (1 x 2) / (2 x (2 - 2 + 2)) = 0.5; sum 1.5.
    // (0.5 x p[2]) / 1.5 = 1/3; ExcessHet -10 log10(1/3) = 4.7712.
    int32_t homRef = 0, homAlt = 0;
    const double p = hwe_excess_het_pvalue(homRef, 2, homAlt);
    EXPECT_NEAR(p, 1.0 / 3, 1e-15);
    EXPECT_NEAR(-10 * std::log10(p), 4.7712, 5e-5);
    // (3,2,1): rare 1, common 3: R = 4, C = 8, N = 6; mid = floor(32/11) = 2.
    // p[2] = 1, p[4] = 1 x (2 x 6) / (3 x 4) = 1, p[0] = 1 x (1 x 2) /
    // (4 x 8) = 1/16; sum 33/16; (0.5 + 1) / (33/16) = 8/11. The counts
    // come back with the rare one first.
    homRef = 3;
    homAlt = 1;
    EXPECT_NEAR(hwe_excess_het_pvalue(homRef, 2, homAlt), 8.0 / 11, 1e-15);
    EXPECT_EQ(homRef, 1);
    EXPECT_EQ(homAlt, 3);
    // Fewer than two rare copies: R = 2 x 0 + 1 = 1, and R = 0.
    homRef = 5;
    homAlt = 0;
    EXPECT_EQ(hwe_excess_het_pvalue(homRef, 1, homAlt), 0.5);
    homRef = 7;
    homAlt = 0;
    EXPECT_EQ(hwe_excess_het_pvalue(homRef, 0, homAlt), 0.5);
    // Joint genotyping of 100000 samples in Hardy-Weinberg proportions:
    // R = C = 100000, R x C = 1e10 is past 32 bits; mid = floor(1e10 /
    // 199999) = 50000, the observed count. The distribution is nearly
    // symmetric around it (mean R C / (2N - 1) = 50000.25, sd about 158),
    // so half its mass plus the upper tail is about 0.5.
    homRef = 25000;
    homAlt = 25000;
    EXPECT_NEAR(hwe_excess_het_pvalue(homRef, 50000, homAlt), 0.5, 0.01);
}
}  // namespace
