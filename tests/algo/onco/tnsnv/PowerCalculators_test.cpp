// TNsnv's power calculators at the caller's default settings against an
// independent evaluation of their formulas with scipy's binomial
// distribution (tests/data/make_tnsnv_power.py), every depth of the tables
// and a few deeper ones that are computed on demand.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/tnsnv/PowerCalculators.h"
#include "base/Log10Tables.h"
#include "support/TestSupport.h"

namespace {
const double E = double(0.001f);
constexpr int TABLE_SIZE = 1024;

struct Row {
    int depth = 0;
    double tumor = 0, normal = 0, dbsnpNormal = 0;
    int32_t strandCount = 0;
    double strandFrac = 0;
    double strand[3] = {};
};
const double STRAND_FRACTIONS[3] = {0.05, 0.2, 0.5};

std::vector<Row> oracle_rows() {
    std::istringstream in(read_file(test_data("tnsnv_power.tsv")));
    std::string line;
    std::getline(in, line);  // the column names
    std::vector<Row> rows;
    for (Row row; in >> row.depth >> row.tumor >> row.normal >> row.dbsnpNormal >> row.strandCount >>
                  row.strandFrac >> row.strand[0] >> row.strand[1] >> row.strand[2];)
        rows.push_back(row);
    return rows;
}

bool near(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

class Calculators {
public:
    Calculators() {
        init_log10_tables();
        tumor.build(TABLE_SIZE, E, double(0.02f), double(6.3f), double(0.3f));
        strand.build(TABLE_SIZE, E, 0, double(2.0f));
        normal.build(TABLE_SIZE, E, double(2.2f));
        dbsnpNormal.build(TABLE_SIZE, E, double(5.5f));
    }
    TumorPowerCalculator tumor;
    StrandArtifactPowerCalculator strand;
    NormalPowerCalculator normal;
    NormalPowerCalculator dbsnpNormal;
};
}  // namespace

TEST(TNsnvPower, EveryDepthAgainstTheOracle) {
    const Calculators calculators;
    const std::vector<Row> rows = oracle_rows();
    ASSERT_GT(rows.size(), size_t(TABLE_SIZE));
    int deeper = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("depth " + std::to_string(row.depth));
        deeper += row.depth >= TABLE_SIZE;
        EXPECT_TRUE(near(calculators.tumor.power(row.depth), row.tumor))
            << calculators.tumor.power(row.depth) << " vs " << row.tumor;
        EXPECT_TRUE(near(calculators.normal.power(row.depth), row.normal))
            << calculators.normal.power(row.depth) << " vs " << row.normal;
        EXPECT_TRUE(near(calculators.dbsnpNormal.power(row.depth), row.dbsnpNormal))
            << calculators.dbsnpNormal.power(row.depth) << " vs " << row.dbsnpNormal;
        int32_t count;
        double frac;
        findMinAltCount(row.depth, count, frac, E, 0, double(2.0f));
        EXPECT_EQ(count, row.strandCount);
        EXPECT_TRUE(near(frac, row.strandFrac)) << frac << " vs " << row.strandFrac;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(near(calculators.strand.power(row.depth, STRAND_FRACTIONS[i]), row.strand[i]))
                << STRAND_FRACTIONS[i] << ": " << calculators.strand.power(row.depth, STRAND_FRACTIONS[i]) << " vs "
                << row.strand[i];
    }
    EXPECT_GE(deeper, 3);
}

TEST(TNsnvPower, DeeperThanTheTablesIsComputedAlike) {
    // A calculator built with larger tables reads what the default one
    // computes on demand.
    const Calculators calculators;
    TumorPowerCalculator tumor;
    tumor.build(1100, E, double(0.02f), double(6.3f), double(0.3f));
    NormalPowerCalculator normal;
    normal.build(1100, E, double(2.2f));
    StrandArtifactPowerCalculator strand;
    strand.build(1100, E, 0, double(2.0f));
    for (int depth : {1023, 1024, 1050, 1099}) {
        EXPECT_EQ(calculators.tumor.power(depth), tumor.power(depth)) << depth;
        EXPECT_EQ(calculators.normal.power(depth), normal.power(depth)) << depth;
        EXPECT_EQ(calculators.normal.power(depth), computeNormalPower(depth, E, double(2.2f))) << depth;
        EXPECT_EQ(calculators.strand.power(depth, 0.01), strand.power(depth, 0.01)) << depth;
    }
}

TEST(TNsnvPower, ThresholdsAtOrBelowZeroAndDepthZero) {
    // With T <= 0 the LOD of no alternate read (0) already reaches it: the
    // count is 0 and the power sums start at 0 without interpolation, so
    // the whole distribution is summed (1).
    for (int n : {1, 7, 300}) {
        int32_t count = 5;
        double frac = 0.5;
        findMinAltCount(n, count, frac, E, 0.02, 0.0);
        EXPECT_EQ(count, 0) << n;
        EXPECT_EQ(frac, 0.0) << n;
        findMinAltCount(n, count, frac, E, 0.0, -3.0);
        EXPECT_EQ(count, 0) << n;
    }
    init_log10_tables();
    TumorPowerCalculator tumor;
    tumor.build(64, E, 0.02, 0.0, 0.3);
    StrandArtifactPowerCalculator strand;
    strand.build(64, E, 0, -1.0);
    // The normal LOD of no reference read is about -2.7 per read: a
    // threshold below every LOD takes k = 0 reference reads.
    NormalPowerCalculator normal;
    normal.build(64, E, -1e6);
    for (int n : {1, 10, 63, 100}) {
        EXPECT_NEAR(tumor.power(n), 1.0, 1e-12) << n;
        EXPECT_NEAR(strand.power(n, 0.2), 1.0, 1e-12) << n;
        EXPECT_NEAR(normal.power(n), 1.0, 1e-12) << n;
    }
    // Depth 0: no count qualifies; with positive thresholds every power is 0.
    int32_t count = 5;
    double frac = 0.5;
    findMinAltCount(0, count, frac, E, 0.02, 0.0);
    EXPECT_EQ(count, -1);
    const Calculators calculators;
    EXPECT_EQ(calculators.tumor.power(0), 0.0);
    EXPECT_EQ(calculators.strand.power(0, 0.5), 0.0);
    EXPECT_EQ(calculators.normal.power(0), 0.0);
    EXPECT_EQ(calculators.dbsnpNormal.power(0), 0.0);
    EXPECT_EQ(calculators.tumor.power(-1), 0.0);
}

TEST(TNsnvPower, FractionOnlyFromACountOfOneOrMore) {
    // A count of 1 interpolates between LOD(0) = 0 and LOD(1); the count 0
    // (reached at T <= 0) has nothing below it, and no value from before
    // the table is read.
    int32_t count;
    double frac;
    findMinAltCount(1, count, frac, E, 0, 2.0);
    ASSERT_EQ(count, 1);
    const double lod1 = std::log10((1 - E) / E);
    EXPECT_TRUE(near(frac, 1 - 2.0 / lod1));
    findMinAltCount(1, count, frac, E, 0, -0.5);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(frac, 0.0);
}
