// Applying a loaded table: the lookup arrays built once at load time, and
// the per-read rewrite of base, insertion and deletion qualities.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/deduzoz/Covariates.h"
#include "algo/deduzoz/RecalQuality.h"
#include "algo/deduzoz/RecalStaticTables.h"
#include "algo/deduzoz/RecalTables.h"
#include "readdata/reads/Read.h"

namespace {

// A read stored without base qualities (SAM "*") carries this byte.
constexpr uint8_t NO_QUALITIES = 255;
// The default arguments need about 2 MiB per read group.
constexpr size_t MAX_LOOKUP_BYTES = size_t(1) << 32;

// The key a context text has in the lookup arrays: the first-sequenced base
// in the lowest two bits, as the covariate computes it from a read.
int32_t contextKey(const std::string& text) {
    const uint32_t* codes = recal_static_tables().baseIndex.data();
    int32_t key = 0;
    // Going backwards multiplies the later letters up: a two-letter text with codes x then y gives
    // y first, then y * 4 + x. The key stays below 4^length as long as the codes are 0 to 3.
    for (size_t i = text.size(); i-- > 0;) key = key * 4 + int32_t(codes[static_cast<uint8_t>(text[i])]);
    return key;
}

// Per-read working keys of the calling thread. They only grow, so after the
// longest read no read allocates; a read of any length fits, flow platforms
// having no limit on it.
struct ReadKeyBuffers {
    std::vector<int32_t> indelCycles;
    std::vector<int32_t> mismatchContexts;
    std::vector<int32_t> indelContexts;

    void reserve(int32_t length) {
        const size_t needed = size_t(std::max(length, 1));
        // The three vectors grow together, so the size of one speaks for them all. The minimum of
        // one element gives an empty read real buffers too.
        if (indelCycles.size() >= needed) return;
        indelCycles.resize(needed);
        mismatchContexts.resize(needed);
        indelContexts.resize(needed);
    }
};

// Held outside RecalTables, so that the const recalibrateRead writes no member of a table that
// threads may share.
thread_local ReadKeyBuffers readKeys;

// A read group's rows of one event in a table keyed by read group, then
// event; null when it has none.
template <typename Table>
auto rowsOf(Table& table, const std::string& name, int event) -> decltype(&table.begin()->second.begin()->second) {
    // Uses find, not the subscript operator, so that asking for a missing group adds no empty one.
    // The return type follows the table's constness, so buildLookup can store results through the
    // pointer.
    const auto group = table.find(name);
    if (group == table.end()) return nullptr;
    const auto rows = group->second.find(event);
    return rows == group->second.end() ? nullptr : &rows->second;
}

// Rewrites the values in place. Cell 0 is the read group's fallback; behind it lie rows by
// quality, then context, then cycle. With a range of 10 to 30, 17 contexts and 1002 cycle columns,
// quality 12 in context 3 and cycle slot 5 is cell 1 + 2 * 17034 + 3 * 1002 + 5 = 37080.
void applyLookup(const std::vector<uint8_t>& table, std::pair<uint8_t, uint8_t> range, int32_t columns,
                 int32_t cycleColumns, int32_t preserveBelow, const int32_t* contexts, const int32_t* cycles,
                 int32_t length, uint8_t* values) {
    const uint8_t* cells = table.data();
    const size_t rowCells = size_t(columns) * size_t(cycleColumns);
    for (int32_t j = 0; j < length; ++j) {
        const uint8_t v = values[j];
        if (int32_t(v) < preserveBelow) continue;
        // The empty range {255, 0} matches no value, so a table that holds just the fallback cell
        // is never indexed further.
        if (v >= range.first && v <= range.second)
            values[j] = cells[1 + size_t(v - range.first) * rowCells + size_t(contexts[j]) * size_t(cycleColumns) +
                              size_t(cycles[j])];
        else
            values[j] = cells[0];
    }
}

}  // namespace

// The leading colons reach the free function; without them the member would call itself.
int32_t RecalTables::getPlatformIndex(const std::string& platform) const { return ::getPlatformIndex(platform); }

// Gives what buildLookup stored in the cell, so the quality rows must be evaluated before the
// context and cycle rows ask for them. Once qualityTable is cleared, every call gives the
// fallback.
double RecalTables::lookupQualityEmpirical(const std::string& readGroup, int event, uint8_t qualityIndex,
                                           double fallback) const {
    const auto* rows = rowsOf(qualityTable, readGroup, event);
    if (!rows) return fallback;
    const auto cell = rows->find(qualityIndex);
    return cell == rows->end() ? fallback : cell->second.empiricalQuality;
}

// Fills the arrays from coarse to fine: read group, quality, context, cycle, each level
// overwriting the cells it knows better, so a combination without a row keeps the nearest coarser
// value. The source tables are used up: a second call would find them empty and replace the arrays
// with nothing.
bool RecalTables::buildLookup() {
    const int32_t maxQuality = arguments.maxQuality;
    // Applying never quantizes; a map too short for the final qualities
    // could not be read anyway.
    if (arguments.quantizeOnApply == 0 || quantization.size <= maxQuality) quantization.setIdentity(maxQuality + 1);
    // Taken after setIdentity, which refills the vector and may move its storage.
    const uint8_t* map = quantization.quantized.data();
    auto finalQuality = [&](double value) { return roundQuantize(map, maxQuality, value); };

    if (cycleSlots.empty()) makeCycleSlots(arguments.maximum_cycle_value, minCycle, maxCycle, cycleSlots);
    // Without cycle rows every cycle slot is 1, so the arrays keep two
    // cycle columns, the second the out-of-range one, and no cycle reads
    // the next context's cells.
    cycleColumns = minCycle <= maxCycle ? maxCycle - minCycle + 2 : 2;
    const int32_t C = cycleColumns;

    // A few hand-written rows (long contexts, far cycles) could ask for
    // arrays beyond any memory; such a table is refused, not applied.
    size_t total = 0;
    for (const auto& [name, events] : readGroupTable) {
        // Every read group needs an entry here, as at throws when the name is missing.
        const QualityRanges& ranges = qualityRangeByName.at(name);
        for (const auto& [event, entry] : events) {
            const auto [minQ, maxQ] = ranges[size_t(event)];
            if (minQ <= maxQ)
                total += size_t(C) * (size_t(maxQ - minQ) + 2) * size_t(contextColumns(arguments.contextSize(event)));
        }
    }
    // Checked before the arrays are allocated and the source tables cleared.
    if (total > MAX_LOOKUP_BYTES) {
        std::fprintf(stderr, "Error: the quality table needs %zu bytes of lookup arrays, more than %zu\n", total,
                     MAX_LOOKUP_BYTES);
        return false;
    }

    // A vector left empty marks an event for which the read group has no row, and recalibrateRead
    // leaves those qualities alone. An event with a row but no quality range still gets its one
    // fallback cell.
    lookup.assign(readGroupTable.size() * RECAL_EVENT_COUNT, std::vector<uint8_t>());
    qualityRange.assign(readGroupTable.size() * RECAL_EVENT_COUNT, {255, 0});
    readGroupIndex.clear();

    std::vector<double> contextDeltas;
    std::vector<char> hasContextDelta;
    // Numbers the read groups in the map's iteration order. The slot r * RECAL_EVENT_COUNT + event
    // is the one recalibrateRead computes from rgIndex.
    int32_t r = 0;
    for (auto& [name, events] : readGroupTable) {
        readGroupIndex[name] = r;
        const QualityRanges& ranges = qualityRangeByName.at(name);
        for (auto& [event, entry] : events) {
            const size_t slot = size_t(r) * RECAL_EVENT_COUNT + size_t(event);
            // Added to the stored cells now, so that applying a table copies bytes without further
            // arithmetic.
            const uint8_t offset = uint8_t(recalQualityOffset(event));
            const int32_t E = contextColumns(arguments.contextSize(event));
            const auto [minQ, maxQ] = ranges[size_t(event)];
            qualityRange[slot] = {minQ, maxQ};
            const size_t rowCells = size_t(E) * size_t(C);
            const size_t rows = minQ > maxQ ? 0 : size_t(maxQ - minQ) + 2;
            std::vector<uint8_t>& table = lookup[slot];
            table.assign(rows * rowCells + 1, 0);
            // Must use the same layout as applyLookup. The quality has to lie within minQ to maxQ,
            // since nothing is checked here.
            auto cell = [&](uint8_t q, int32_t context, int32_t cycle) -> uint8_t& {
                return table[1 + size_t(q - minQ) * rowCells + size_t(context) * size_t(C) + size_t(cycle)];
            };

            const double prior = arguments.globalQualityPrior > 0 && event == EVENT_SUBSTITUTION
                                     ? arguments.globalQualityPrior
                                     : entry.reportedQuality;
            const double rgQuality =
                empiricalQuality(entry.observations, maxQuality, prior, errorsAsDouble(entry.errors));
            entry.empiricalQuality = rgQuality;
            // In floating point this can differ from rgQuality in the last bits. The result is the
            // prior of the quality rows and goes into the rounding, so simplifying it could change
            // a final quality.
            const double rgValue = (rgQuality - prior) + prior;
            // Covers cell 0 as well, which serves the qualities outside the range.
            std::fill(table.begin(), table.end(), uint8_t(finalQuality(rgValue) + offset));

            if (auto* qualityRows = rowsOf(qualityTable, name, event)) {
                for (auto& [q, cellEntry] : *qualityRows) {
                    const double Qq = empiricalQuality(cellEntry.observations, maxQuality, rgValue,
                                                       errorsAsDouble(cellEntry.errors));
                    cellEntry.empiricalQuality = Qq;
                    std::fill_n(&cell(q, 0, 0), rowCells, uint8_t(finalQuality((Qq - rgValue) + rgValue) + offset));
                }
            }

            // rows is one more than the number of qualities: a range of 10 to 30 has 22 rows and
            // 21 qualities. The test for 0 keeps rows - 1 from wrapping around.
            const size_t deltaCount = rows == 0 ? 0 : (rows - 1) * size_t(E);
            contextDeltas.assign(deltaCount, 0.0);
            hasContextDelta.assign(deltaCount, 0);
            auto deltaAt = [&](uint8_t q, int32_t context) { return size_t(q - minQ) * size_t(E) + size_t(context); };

            if (auto* contextRows = rowsOf(contextTable, name, event)) {
                for (auto& [q, texts] : *contextRows) {
                    // Relies on the quality loop above having stored this quality's empirical
                    // value; a quality without a row uses the read group's.
                    const double P = lookupQualityEmpirical(name, event, q, rgValue);
                    for (auto& [text, cellEntry] : texts) {
                        const int32_t key = contextKey(text);
                        const double Qc = empiricalQuality(cellEntry.observations, maxQuality, P,
                                                           errorsAsDouble(cellEntry.errors));
                        cellEntry.empiricalQuality = Qc;
                        const double dc = Qc - P;
                        // Kept for the cycle rows below, which add their own difference to it. The
                        // flag tells a difference of zero from a context without a row.
                        contextDeltas[deltaAt(q, key)] = dc;
                        hasContextDelta[deltaAt(q, key)] = 1;
                        std::fill_n(&cell(q, key, 0), size_t(C), uint8_t(finalQuality(P + dc) + offset));
                    }
                }
            }

            if (auto* cycleRows = rowsOf(cycleTable, name, event)) {
                for (auto& [q, texts] : *cycleRows) {
                    const double P = lookupQualityEmpirical(name, event, q, rgValue);
                    for (auto& [text, cellEntry] : texts) {
                        const int64_t y = std::strtoll(text.c_str(), nullptr, 10);
                        // With cycles -500 to 500 and C = 1002, cycle -500 takes slot 0, cycle 500
                        // slot 1000, and a cycle outside the range slot 1001.
                        const int32_t cycleSlot = minCycle <= y && y <= maxCycle ? int32_t(y - minCycle) : C - 1;
                        const double Qy = empiricalQuality(cellEntry.observations, maxQuality, P,
                                                           errorsAsDouble(cellEntry.errors));
                        cellEntry.empiricalQuality = Qy;
                        const double dy = Qy - P;
                        const uint8_t base = finalQuality(P + dy);
                        for (int32_t c = 0; c < E; ++c) {
                            const size_t at = deltaAt(q, c);
                            // Both differences are added before the single rounding: P = 30,
                            // context -2 and cycle +1.5 pass 29.5 to finalQuality, while a context
                            // without a row passes 31.5. The context loop must therefore have run
                            // first.
                            cell(q, c, cycleSlot) =
                                uint8_t((hasContextDelta[at] ? finalQuality((P + contextDeltas[at]) + dy) : base) + offset);
                        }
                    }
                }
            }
        }
        ++r;
    }

    // From here on the values live in lookup and qualityRange, and the groups are found through
    // readGroupIndex.
    readGroupTable.clear();
    qualityTable.clear();
    contextTable.clear();
    cycleTable.clear();
    qualityRangeByName.clear();
    return true;
}

int RecalTables::recalibrate(Read& read, uint8_t* qualities, char* insertionQualities, char* deletionQualities,
                             const ReadGroupEntry& entry) const {
    if (!read.read_group) return 0;
    const uint16_t flag = read.flag;
    return recalibrateRead(entry.table_rg, read.len, read.getSeq(), entry.platform, (flag & 0x10) != 0,
                           (flag & 0x1) != 0, (flag & 0x80) != 0, qualities, insertionQualities, deletionQualities);
}

// Rewrites the quality arrays in place and returns 1, or returns 0 with the arrays untouched when
// the read group, platform or qualities are unusable. The arrays must hold length bytes.
int RecalTables::recalibrateRead(int32_t rgIndex, int32_t length, const char* bases, int32_t platform,
                                 bool reverse, bool paired, bool second, uint8_t* qualities,
                                 char* insertionQualities, char* deletionQualities) const {
    if (rgIndex < 0 || platform < 0 || size_t(rgIndex) * RECAL_EVENT_COUNT >= lookup.size()) return 0;
    // Recalibrating a read without qualities would invent them: every byte
    // lies above every range and would take the read-group quality.
    if (length > 0 && qualities[0] == NO_QUALITIES) return 0;
    if (length < 0) length = 0;

    ReadKeyBuffers& keys = readKeys;
    keys.reserve(length);
    const bool secondOfPair = paired && second;
    const int32_t maxCycleValue = arguments.maximum_cycle_value;
    // Four runs of maxCycleValue slots, by strand and mate: a reverse second read with a maximum
    // of 500 starts at 3 * 500 = 1500.
    const int32_t* slots = cycleSlots.data() + size_t(int(reverse) + 2 * int(secondOfPair)) * size_t(maxCycleValue);
    // Writes the indel keys to the buffer and returns the substitution keys. The key for an
    // invalid cycle is the last column, as in buildLookup.
    const int32_t* mismatchCycles =
        computeCycleKeys(bases, length, platform, secondOfPair, reverse, minCycle, maxCycle, keys.indelCycles.data(),
                         cycleColumns - 1, maxCycleValue, slots);
    const int32_t* indelCycles = keys.indelCycles.data();

    int32_t leading = 0, middle = 0;
    // Has to come before the first applyLookup, which overwrites the qualities. The indel contexts
    // below use these same ends, found from the original values.
    findLowQualityEnds(qualities, length, arguments.lowQualityEnd, leading, middle);

    const size_t first = size_t(rgIndex) * RECAL_EVENT_COUNT;
    const std::vector<uint8_t>& mismatches = lookup[first + EVENT_SUBSTITUTION];
    if (!mismatches.empty()) {
        const int32_t size = arguments.mismatches_context_size;
        const int32_t E = contextColumns(size);
        const int32_t* contexts = computeContextKeys(length, size, E - 1, bases, leading, middle, reverse,
                                                     keys.mismatchContexts.data());
        applyLookup(mismatches, qualityRange[first + EVENT_SUBSTITUTION], E, cycleColumns,
                    arguments.preserveQualityBelow, contexts, mismatchCycles, length, qualities);
    }
    const std::vector<uint8_t>& insertions = lookup[first + EVENT_INSERTION];
    const std::vector<uint8_t>& deletions = lookup[first + EVENT_DELETION];
    if (!insertions.empty() || !deletions.empty()) {
        // Insertions and deletions share context size and cycles, so one set of keys serves both.
        const int32_t size = arguments.indels_context_size;
        const int32_t E = contextColumns(size);
        const int32_t* contexts = computeContextKeys(length, size, E - 1, bases, leading, middle, reverse,
                                                     keys.indelContexts.data());
        if (!insertions.empty())
            applyLookup(insertions, qualityRange[first + EVENT_INSERTION], E, cycleColumns,
                        arguments.preserveQualityBelow, contexts, indelCycles, length,
                        reinterpret_cast<uint8_t*>(insertionQualities));
        if (!deletions.empty())
            applyLookup(deletions, qualityRange[first + EVENT_DELETION], E, cycleColumns,
                        arguments.preserveQualityBelow, contexts, indelCycles, length,
                        reinterpret_cast<uint8_t*>(deletionQualities));
    }
    return 1;
}
