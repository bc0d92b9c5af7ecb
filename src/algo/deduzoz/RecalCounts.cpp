/*
 * Lays out the cells of a counting set. The arguments fix the size of each event's block, and
 * every read group's array holds the three blocks back to back. Arrays are allocated on first use,
 * and eventCells turns one into typed pointers by the same arithmetic, so sizes and offsets must
 * change together.
 */
#include "algo/deduzoz/RecalCounts.h"

#include <algorithm>
#include <cmath>

#include "algo/deduzoz/RecalQuality.h"

RecalCounts::RecalCounts(int32_t readGroupCount) {
    for (int q = 0; q < RECAL_QUALITY_COUNT; ++q) {
        // Qualities below minBaseQuality share its entry: with 4, indexes 0 to 4 all get p =
        // 10^-0.4, about 0.398.
        const double p = std::pow(10.0, -double(std::max(q, int(minBaseQuality))) / 10.0);
        emissionPairs[q] = {0.33333333333 * p, 1 - p};
    }
    applyArguments();
    cells_.resize(size_t(std::max(readGroupCount, 0)));
}

void RecalCounts::applyArguments() {
    minCycle = -arguments.maximum_cycle_value;
    maxCycle = arguments.maximum_cycle_value;
    makeCycleSlots(arguments.maximum_cycle_value, minCycle, maxCycle, cycleSlots);
    mismatchContextCells = contextColumns(arguments.mismatches_context_size) * qualityCount;
    indelContextCells = contextColumns(arguments.indels_context_size) * qualityCount;
    // Both bounds count, plus the out-of-range column: -500 to 500 gives 1002 columns.
    cycleCells = (maxCycle - minCycle + 2) * qualityCount;
    // Each block: the read-group cell, the quality cells, then the two tables.
    eventBlockCells[EVENT_SUBSTITUTION] = mismatchContextCells + cycleCells + qualityCount + 1;
    eventBlockCells[EVENT_INSERTION] = indelContextCells + cycleCells + qualityCount + 1;
    eventBlockCells[EVENT_DELETION] = eventBlockCells[EVENT_INSERTION];
    cellsPerReadGroup = eventBlockCells[0] + 2 * eventBlockCells[1];
}

int32_t RecalCounts::addReadGroup(const std::string& name) {
    const auto found = std::find(readGroupNames.begin(), readGroupNames.end(), name);
    if (found != readGroupNames.end()) return int32_t(found - readGroupNames.begin());
    const int32_t index = readGroupCount();
    cells_.emplace_back();
    // The constructor sizes only cells_, so names may lag behind; padding with empty ones puts the
    // new name at its own index.
    readGroupNames.resize(size_t(index));
    readGroupNames.push_back(name);
    return index;
}

RecalEntry* RecalCounts::ensureReadGroupCells(int32_t readGroup) {
    std::unique_ptr<RecalEntry[]>& slot = cells_[readGroup];
    if (!slot) slot.reset(new RecalEntry[size_t(cellsPerReadGroup)]);  // each cell reset by its initialisers
    return slot.get();
}

// Sums the blocks before the event; passing RECAL_EVENT_COUNT would give cellsPerReadGroup.
int32_t RecalCounts::eventBlockStart(int event) const {
    int32_t start = 0;
    for (int e = 0; e < event; ++e) start += eventBlockCells[e];
    return start;
}

RecalEventCells RecalCounts::eventCells(RecalEntry* readGroupCells, int event) const {
    RecalEntry* block = readGroupCells + eventBlockStart(event);
    const int32_t contextSize = arguments.contextSize(event);
    RecalEventCells cells;
    cells.readGroup = block;
    cells.quality = block + 1;
    cells.context = cells.quality + qualityCount;
    cells.contextWidth = contextColumns(contextSize);
    // Must skip exactly the context cells that applyArguments counted for this event.
    cells.cycle = cells.context + cells.contextWidth * qualityCount;
    cells.cycleWidth = maxCycle - minCycle + 2;
    return cells;
}
