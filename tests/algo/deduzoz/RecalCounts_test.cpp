// The counting set: its dimensions, cell layout and read groups.
#include "algo/deduzoz/RecalCounts.h"

#include <gtest/gtest.h>

#include <cmath>

// The counts follow from the default sizes. A context of n bases takes 4^n + 1 columns, so 17 for
// two bases and 65 for three. A block is one read-group cell, 94 quality cells, then 94 rows of
// contexts and 94 rows of cycles: 1 + 94 + 94 * 17 + 94 * 1002 = 95881 for event 0.
TEST(RecalCounts, DefaultDimensions) {
    const RecalCounts counts(2);
    EXPECT_EQ(counts.qualityCount, 94);
    EXPECT_EQ(counts.mismatchContextCells, 17 * 94);
    EXPECT_EQ(counts.indelContextCells, 65 * 94);
    EXPECT_EQ(counts.cycleCells, 1002 * 94);
    EXPECT_EQ(counts.eventBlockCells[0], 95881);
    EXPECT_EQ(counts.eventBlockCells[1], 100393);
    EXPECT_EQ(counts.eventBlockCells[2], 100393);
    EXPECT_EQ(counts.cellsPerReadGroup, 296667);
    EXPECT_EQ(counts.minCycle, -500);
    EXPECT_EQ(counts.maxCycle, 500);
    EXPECT_EQ(counts.minInterestingQuality, 6);
    EXPECT_EQ(counts.readGroupCount(), 2);
    // Naming a number of read groups allocates no cells; a group's array stays null until
    // ensureReadGroupCells is called for it.
    EXPECT_EQ(counts.readGroupCells(0), nullptr);
    EXPECT_EQ(counts.readGroupCells(1), nullptr);
    // The slot table of the default bounds: cycle c at column c + 500.
    ASSERT_EQ(counts.cycleSlots.size(), 2000u);
    // Column 501 is cycle 1, so the same cycle is reached from index 0 in one table and from index
    // 499 in the one with the first flag set. With the second flag cycles are negative: column 490
    // is cycle -10 and column 0 is cycle -500. Four tables of 500 entries make the 2000.
    EXPECT_EQ(counts.readCycleSlots(false, false)[0], 501);
    EXPECT_EQ(counts.readCycleSlots(true, false)[499], 501);
    EXPECT_EQ(counts.readCycleSlots(false, true)[9], 490);
    EXPECT_EQ(counts.readCycleSlots(true, true)[0], 0);
}

TEST(RecalCounts, CellLayout) {
    RecalCounts counts(1);
    RecalEntry* cells = counts.ensureReadGroupCells(0);
    ASSERT_NE(cells, nullptr);
    // A second call must hand back the same array, or the counts gathered so far would be lost.
    EXPECT_EQ(counts.ensureReadGroupCells(0), cells);
    const struct {
        int event;
        int32_t blockStart, contextWidth;
    } cases[] = {{0, 0, 17}, {1, 95881, 65}, {2, 196274, 65}};
    for (const auto& c : cases) {
        const RecalEventCells event = counts.eventCells(cells, c.event);
        EXPECT_EQ(counts.eventBlockStart(c.event), c.blockStart);
        EXPECT_EQ(event.readGroup - cells, c.blockStart);
        EXPECT_EQ(event.quality - cells, c.blockStart + 1);
        EXPECT_EQ(event.context - cells, c.blockStart + 95);
        EXPECT_EQ(event.contextWidth, c.contextWidth);
        EXPECT_EQ(event.cycle - cells, c.blockStart + 95 + 94 * c.contextWidth);
        EXPECT_EQ(event.cycleWidth, 1002);
        // The last cycle cell, quality 93 in column 1001, must be the last cell of its block. For
        // event 0 that is 95 + 1598 + 93 * 1002 + 1001 = 95880, one short of where event 1 starts.
        EXPECT_EQ(&event.cycleCell(93, 1001) - cells + 1, c.blockStart + counts.eventBlockCells[c.event]);
        EXPECT_EQ(&event.contextCell(2, 5) - event.context, 2 * c.contextWidth + 5);
    }
    // Every cell starts reset.
    for (int32_t i : {0, 1, 95881, 296666}) {
        EXPECT_EQ(cells[i].reportedQuality, 0);
        EXPECT_EQ(cells[i].empiricalQuality, -1);
        EXPECT_EQ(cells[i].observations, 0u);
        EXPECT_EQ(cells[i].errors, 0u);
    }
}

TEST(RecalCounts, ReadGroupsShareTheirIndexByName) {
    RecalCounts counts(0);
    EXPECT_EQ(counts.addReadGroup("rg1"), 0);
    EXPECT_EQ(counts.addReadGroup("rg2"), 1);
    // A known name returns its first index and adds nothing, so callers may use addReadGroup as a
    // lookup.
    EXPECT_EQ(counts.addReadGroup("rg1"), 0);
    EXPECT_EQ(counts.readGroupCount(), 2);
    EXPECT_EQ(counts.readGroupNames, (std::vector<std::string>{"rg1", "rg2"}));
    EXPECT_EQ(counts.readGroupCells(1), nullptr);
}

TEST(RecalCounts, ModelSettings) {
    const RecalCounts counts(0);
    EXPECT_EQ(counts.gapOpenProbability, 1e-4);
    EXPECT_EQ(counts.gapExtensionProbability, 0.1);
    EXPECT_EQ(counts.bandWidth, 7);
    EXPECT_EQ(counts.minBaseQuality, 4);
    // Qualities below the minimum use its error probability.
    EXPECT_EQ(counts.emissionPairs[0], counts.emissionPairs[4]);
    // The error probability 1e-3 of quality 30 is shared by the three other bases. The third is a
    // constant cut to eleven digits, and EXPECT_DOUBLE_EQ allows just 4 units in the last place,
    // so an exact 1e-3 / 3 would not match.
    EXPECT_DOUBLE_EQ(counts.emissionPairs[30][0], 0.33333333333e-3);
    EXPECT_DOUBLE_EQ(counts.emissionPairs[30][1], 1 - 1e-3);
    EXPECT_DOUBLE_EQ(counts.emissionPairs[93][1], 1 - std::pow(10.0, -9.3));
}

TEST(RecalArguments, Defaults) {
    RecalArguments arguments;
    // Two fields are changed first, so the checks show that setDefaults overwrites old values and
    // empties the covariate list.
    arguments.maximum_cycle_value = 7;
    arguments.covariate = {"ReadGroupCovariate"};
    arguments.setDefaults();
    EXPECT_EQ(arguments.maxQuality, 93);
    EXPECT_TRUE(arguments.covariate.empty());
    EXPECT_EQ(arguments.deletions_default_quality, 45);
    EXPECT_EQ(arguments.indels_context_size, 3);
    EXPECT_EQ(arguments.insertions_default_quality, 45);
    EXPECT_EQ(arguments.low_quality_tail, 2);
    EXPECT_EQ(arguments.maximum_cycle_value, 500);
    EXPECT_EQ(arguments.mismatches_context_size, 2);
    // The field is one byte wide and 255 is the bit pattern of -1, the form in which the table
    // file prints it.
    EXPECT_EQ(uint8_t(arguments.mismatches_default_quality), 255);
    EXPECT_EQ(arguments.quantizing_levels, 16);
    EXPECT_EQ(arguments.globalQualityPrior, -1.0);
    EXPECT_EQ(arguments.preserveQualityBelow, 6);
    EXPECT_EQ(arguments.quantizeOnApply, 0);
    EXPECT_EQ(arguments.lowQualityEnd, 2);
}
