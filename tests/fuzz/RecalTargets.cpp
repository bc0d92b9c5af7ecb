/*
 * Loads damaged recalibration tables and part files and checks that whatever was taken keeps
 * within its limits. The table target loads a file with its maps to walk the rows, then loads it
 * again for applying and rewrites made-up reads with it. The part target adds the loaded cells to
 * a count set, writes them out and compares the bytes with the input. Both set up the log10 and
 * static tables before loading anything. A separate walker lists the length and count fields of a
 * part file.
 */
#include "fuzz/RecalTargets.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalCounts.h"
#include "algo/deduzoz/RecalStaticTables.h"
#include "algo/deduzoz/RecalTables.h"
#include "base/ByteOrder.h"
#include "base/Log10Tables.h"

namespace {

// The text names the breach, not the rule, because it becomes the finding's message.
void check(bool holds, const char* promise) {
    if (!holds) throw FuzzContractBroken{promise};
}

void checkEntry(const RecalEntry& entry) {
    check(std::isfinite(entry.reportedQuality), "a loaded row has a quality that is not finite");
    check(entry.empiricalQuality == -1, "a loaded row has an empirical quality");
}

// Serves the context and the cycle table alike. With contexts false the values are not looked at;
// run_recal_table_target bounds the cycles through minCycle and maxCycle instead.
void checkCovariates(const RecalTables& tables, const RecalTables::CovariateTable& table, bool contexts) {
    for (const auto& [name, events] : table)
        for (const auto& [event, qualities] : events) {
            check(event >= 0 && event < RECAL_EVENT_COUNT, "a covariate row has no event");
            // The length depends on the event: with sizes 2 and 3, "AC" fits a substitution row,
            // while rows of the other events need three letters.
            const int32_t size = event == EVENT_SUBSTITUTION ? tables.arguments.mismatches_context_size
                                                             : tables.arguments.indels_context_size;
            for (const auto& [index, values] : qualities) {
                check(index <= tables.arguments.maxQuality, "a covariate row's quality has no cell");
                for (const auto& [value, entry] : values) {
                    checkEntry(entry);
                    if (contexts)
                        check(int32_t(value.size()) == size && value.find_first_not_of("ACGT") == std::string::npos,
                              "a context was taken that has no key");
                }
            }
        }
}

// A table that loads for applying rewrites a read of each of its read
// groups, in both directions, on a discrete and a flow platform, to final
// qualities only: base qualities from 1 to 93 (or kept below 6), insertion
// and deletion letters from 34 to 126.
void checkApplying(const std::string& path, FuzzContext& context) {
    // Loads the same file again with false. A refusal here ends the check without a finding, even
    // though the first load took the file.
    std::unique_ptr<RecalTables> tables;
    if (!context.attempt([&] { tables = std::make_unique<RecalTables>(path, false); })) return;
    check(tables->readGroupTable.empty() && tables->qualityTable.empty() && tables->contextTable.empty() &&
              tables->cycleTable.empty(),
          "a table loaded for applying kept its maps");
    const std::string bases = "ACGTNACGTTTGCAACGTAGCTAGGCTAACGT";
    const int32_t length = int32_t(bases.size());
    // lookup holds RECAL_EVENT_COUNT entries for each read group, so the division gives the number
    // of groups.
    const int32_t groups = int32_t(tables->lookup.size() / RECAL_EVENT_COUNT);
    for (int32_t group = 0; group < groups; ++group)
        for (const int32_t platform : {0, 5})
            for (const bool reverse : {false, true}) {
                std::vector<uint8_t> qualities(bases.size());
                std::string insertions(bases.size(), 'N'), deletions(bases.size(), '5');
                // Gives 0, 7, 14 up to 91, then 98 wraps to 1. The 32 bases so get three values
                // below 6 (0, 1 and 2), which must stay, and others up to 92.
                for (int32_t i = 0; i < length; ++i) qualities[size_t(i)] = uint8_t((i * 7) % 97);
                // recalibrateRead rewrites the array in place, so the old values are needed for
                // the comparison.
                const std::vector<uint8_t> before = qualities;
                // A discrete read longer than the table's maximum cycle is refused.
                if (!context.attempt([&] {
                        tables->recalibrateRead(group, length, bases.data(), platform, reverse, true, reverse,
                                                qualities.data(), insertions.data(), deletions.data());
                    }))
                    continue;
                for (int32_t i = 0; i < length; ++i) {
                    const uint8_t q = qualities[size_t(i)];
                    // The conditional binds last: a quality that was below 6 must be unchanged,
                    // and any other must end in 1..93. A 2 stays 2, while a 7 may become any value
                    // in that range.
                    check(before[size_t(i)] < 6 ? q == before[size_t(i)] : q >= 1 && q <= 93,
                          "an applied base quality outside the final range");
                    // 34 and 126 are 1 and 93 plus 33, so the letters keep the same limits as the
                    // base qualities.
                    for (const char letter : {insertions[size_t(i)], deletions[size_t(i)]})
                        check(letter >= 34 && letter <= 126,
                              "an applied insertion or deletion quality outside the final range");
                }
            }
}

// Stream buffer iterators hand over each byte, blanks included, which the byte comparison needs.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void run_recal_table_target(ByteView input, FuzzContext& context) {
    init_log10_tables();
    init_recal_static_tables();
    const std::string path = context.write("table.txt", input);
    std::unique_ptr<RecalTables> tables;
    if (!context.attempt([&] { tables = std::make_unique<RecalTables>(path, true); })) return;
    const RecalArguments& arguments = tables->arguments;
    // The arguments come first because the row checks below use them as limits.
    check(arguments.mismatches_context_size >= 1 && arguments.mismatches_context_size <= 6 &&
              arguments.indels_context_size >= 1 && arguments.indels_context_size <= 6 &&
              arguments.maximum_cycle_value >= 1 && arguments.maximum_cycle_value <= 10000 &&
              arguments.quantizing_levels >= 1 && arguments.quantizing_levels <= 94,
          "an argument outside its range was taken");
    const QuantizationMap& map = tables->quantization;
    // Size 0 is allowed; both arrays must have exactly the stated number of elements.
    check(map.size >= 0 && map.size <= 94 && map.quantized.size() == size_t(map.size) &&
              map.counts.size() == size_t(map.size),
          "a quantization map of the wrong size");
    for (const auto& [name, events] : tables->readGroupTable)
        for (const auto& [event, entry] : events) checkEntry(entry);
    for (const auto& [name, events] : tables->qualityTable)
        for (const auto& [event, qualities] : events)
            for (const auto& [index, entry] : qualities) {
                check(index <= arguments.maxQuality, "a quality row's index has no cell");
                checkEntry(entry);
            }
    checkCovariates(*tables, tables->contextTable, true);
    checkCovariates(*tables, tables->cycleTable, false);
    // An inverted pair counts as no range and is passed over. With a maximum of 500 the range must
    // lie within -500..500.
    if (tables->minCycle <= tables->maxCycle)
        check(tables->minCycle >= -arguments.maximum_cycle_value && tables->maxCycle <= arguments.maximum_cycle_value,
              "a cycle beyond the maximum widened the range");
    checkApplying(path, context);
}

void run_recal_part_target(ByteView input, FuzzContext& context) {
    init_log10_tables();
    init_recal_static_tables();
    const std::string path = context.write("input.part", input);
    RecalCounts counts(0);
    std::vector<std::unique_ptr<RecalEntry[]>> arrays;
    if (!context.attempt([&] { arrays = counts.loadPart(path); })) return;
    // Checked before addPart, which takes the arrays into the same set.
    check(arrays.size() <= size_t(counts.readGroupCount()), "more cell arrays than read groups");
    counts.addPart(arrays);
    // Creates an empty file just to get a path; writeTable then fills it, as a part with true and
    // as a text table with false.
    const std::string again = context.write("again.part", {});
    counts.writeTable(again, true);
    const std::string written = readFile(again);
    // The size test comes first because std::equal takes its length from written and would
    // otherwise run past the input. Bytes after the part are allowed: 80 bytes written may match
    // the start of a 100-byte input. The cast is needed where char is signed.
    check(written.size() <= input.size() && std::equal(written.begin(), written.end(), input.begin(),
                                                        [](char a, uint8_t b) { return uint8_t(a) == b; }),
          "the loaded part does not write back as the bytes it was read from");
    counts.writeTable(context.write("again.txt", {}), false);
}

// Follows the part layout in file order, so the sequence of calls must match what the writer puts
// out. at never passes the end of the data, which keeps data.size() - at from wrapping.
std::vector<Field> recal_part_fields(ByteView data) {
    std::vector<Field> fields;
    size_t at = 0;
    // Records a field and returns its value, little-endian for width 4 and a single byte
    // otherwise. When too few bytes remain it jumps to the end and returns -1, so later calls add
    // no fields.
    auto number = [&](unsigned width) -> int64_t {
        if (data.size() - at < width) {
            at = data.size();
            return -1;
        }
        fields.push_back({at, width});
        const int64_t value = width == 4 ? load_le<int32_t>(data.data() + at) : data[at];
        at += width;
        return value;
    };
    // A negative length skips nothing, and one that is too long stops at the end: 1000 with 10
    // bytes left moves 10.
    auto text = [&] {
        const int64_t length = number(4);
        if (length > 0) at += std::min<size_t>(size_t(length), data.size() - at);
    };
    number(4);
    text();
    const int64_t covariates = number(4);
    // A damaged count can be huge, but each pass uses at least the four length bytes or reaches
    // the end, so the data bounds the loop.
    for (int64_t i = 0; i < covariates && at < data.size(); ++i) text();
    text();
    number(1);
    text();
    for (unsigned width : {4u, 1u, 1u, 4u, 4u, 1u, 1u, 4u}) number(width);
    at = std::min(data.size(), at + 8);  // the prior
    for (unsigned width : {1u, 4u, 4u, 1u}) number(width);
    for (int i = 0; i < 10; ++i) number(4);
    const int64_t readGroups = number(4);
    for (int64_t i = 0; i < readGroups && at < data.size(); ++i) {
        const int64_t cells = number(4);
        // A read group without cells has no name after its count.
        if (cells <= 0) continue;
        text();
        // A cell takes 32 bytes, so three cells skip 96.
        at += std::min<size_t>(size_t(cells) * 32, data.size() - at);
    }
    return fields;
}
