// The rows of the recalibration plot file, from small hand-written tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalOutputFile.h"
#include "algo/deduzoz/RecalPlotFile.h"
#include "algo/deduzoz/RecalQuality.h"
#include "algo/deduzoz/RecalStaticTables.h"
#include "algo/deduzoz/RecalTables.h"
#include "base/Log10Tables.h"
#include "support/RecalTableText.h"
#include "support/TestSupport.h"

namespace {

class RecalPlotFile : public testing::Test {
protected:
    void SetUp() override {
        init_log10_tables();
        init_recal_static_tables();
    }

    // The plot rows of one table, as lines of fields.
    std::vector<std::vector<std::string>> plotRows(const std::vector<std::string>& qualityRows,
                                                   const std::vector<std::string>& covariateRows) {
        TableRows table;
        table.qualities = qualityRows;
        table.covariates = covariateRows;
        write_file(dir_.file("t.table"), tableText(table));
        const RecalTables tables(dir_.file("t.table"), true);
        RecalOutputFile out(dir_.file("plot.csv"), "csv file", "cannot open");
        writePlotRows(tables, out, "Before");
        out.close();
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : split_text(read_file(dir_.file("plot.csv")), '\n'))
            if (!line.empty()) rows.push_back(split_text(line, ','));
        return rows;
    }

    TempDir dir_;
};

// Rows of one value at several qualities join into one, with the reported
// quality of their joined error rates.
TEST_F(RecalPlotFile, RowsOfOneValueJoin) {
    const auto rows = plotRows({}, {"rg1\t20\tAC\tContext\tM\t20.0000\t100\t10.25",
                                    "rg1\t30\tAC\tContext\tM\t30.0000\t100\t2.25"});
    ASSERT_EQ(rows.size(), 1u);
    // -10 log10((100 * 10^-2 + 100 * 10^-3) / 200) = 22.596
    const double reported = -10.0 * std::log10(0.0055);
    const double empirical = empiricalQuality(200, 93, reported, 12.5);
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%.2f,%.2f,%.2f", empirical, reported, empirical - reported);
    EXPECT_EQ(rows[0], split_text(std::string("rg1,AC,Context,Base Substitution,200,12.50,") + numbers + ",Before", ','));
    EXPECT_EQ(rows[0][7], "22.60");
}

// Read groups and values in byte order of their texts, covariates in the
// order Context, Cycle, QualityScore, events in the order M, I, D; the
// quality of an insertion or deletion row is its own, not the +33 index.
TEST_F(RecalPlotFile, CellsInTextOrder) {
    const auto rows = plotRows(
        {"rgB\t30\tM\t30\t5\t0", "rgB\t2\tM\t2\t5\t0", "rgB\t10\tM\t10\t5\t0", "rgB\t45\tI\t45\t5\t0",
         "rgB\t45\tD\t45\t5\t0", "Zrg\t20\tM\t20\t5\t0"},
        {"rgB\t20\t1\tCycle\tM\t20\t5\t0", "rgB\t20\t-10\tCycle\tM\t20\t5\t0", "rgB\t20\t2\tCycle\tM\t20\t5\t0",
         "rgB\t20\t10\tCycle\tM\t20\t5\t0", "rgB\t20\t-1\tCycle\tM\t20\t5\t0", "rgB\t20\tTA\tContext\tM\t20\t5\t0"});
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(row.at(0) + " " + row.at(1) + " " + row.at(2) + " " + row.at(3));
    const std::vector<std::string> expected = {
        "Zrg 20 QualityScore Base Substitution",
        "rgB TA Context Base Substitution",
        "rgB -1 Cycle Base Substitution",
        "rgB -10 Cycle Base Substitution",
        "rgB 1 Cycle Base Substitution",
        "rgB 10 Cycle Base Substitution",
        "rgB 2 Cycle Base Substitution",
        "rgB 10 QualityScore Base Substitution",
        "rgB 2 QualityScore Base Substitution",
        "rgB 30 QualityScore Base Substitution",
        "rgB 45 QualityScore Base Insertion",
        "rgB 45 QualityScore Base Deletion",
    };
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(rows.at(10).at(7), "45.00");
}

// A row without observations has nothing to weigh: it makes no cell and
// leaves the reported quality of the one it would join as it was.
TEST_F(RecalPlotFile, RowsWithoutObservationsAreSkipped) {
    const auto rows = plotRows({"rg1\t30\tM\t30\t0\t0", "rg1\t40\tM\t40\t0\t0"},
                               {"rg1\t20\tAC\tContext\tM\t20\t100\t1", "rg1\t30\tAC\tContext\tM\t30\t0\t0",
                                "rg1\t20\tGG\tContext\tM\t20\t0\t0", "rg1\t30\tGG\tContext\tM\t30\t0\t0"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(1), "AC");
    EXPECT_EQ(rows[0].at(4), "100");
    EXPECT_EQ(rows[0].at(7), "20.00");
}

}  // namespace
