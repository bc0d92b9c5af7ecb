// The table file and the part file of the counting set, written and read.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalCounts.h"
#include "algo/deduzoz/RecalStaticTables.h"
#include "algo/deduzoz/RecalTables.h"
#include "base/ByteOrder.h"
#include "base/Log10Tables.h"
#include "support/TestSupport.h"

namespace {

// Reads in binary mode, so part files compare byte for byte. A file that can't be opened gives an
// empty string, not an error.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the caller opens the file.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A final newline ends the last line and adds no empty one: "a\n" gives one line, "a\n\n" gives
// "a" and an empty line. The check for the empty line after each table depends on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Empty fields between two tabs are kept, but nothing is added after a trailing tab, and an empty
// line gives no fields at all.
std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Adds to the cell instead of setting it. Errors are passed as plain numbers and stored in the
// fixed-point form that RecalEntry sums as integers.
void addCell(RecalEntry& cell, uint64_t observations, double errors) {
    cell.observations += observations;
    cell.errors += errorsFixedPoint(errors);
}

class RecalFiles : public ::testing::Test {
protected:
    // Both tables are filled before each test; fromTables reads the base index from the static
    // ones.
    void SetUp() override {
        init_log10_tables();
        init_recal_static_tables();
    }

    // Three read groups: rgA with counts in every table, rgB without cells,
    // rgC with one quality. rgA's deletions were all of qualities above 93,
    // counted in the read-group cell alone.
    static std::unique_ptr<RecalCounts> handFilled() {
        auto counts = std::make_unique<RecalCounts>(0);
        for (const char* name : {"rgA", "rgB", "rgC"}) counts->addReadGroup(name);
        // Indexes follow the order of the names above, so 0 is rgA and 2 is rgC. Index 1, rgB,
        // never gets an array.
        RecalEntry* a = counts->ensureReadGroupCells(0);
        const RecalEventCells m = counts->eventCells(a, EVENT_SUBSTITUTION);
        addCell(*m.readGroup, 1000, 20);
        // The two quality cells add up to the read-group cell: 600 + 400 = 1000 observations and
        // 10 + 10 = 20 errors. The context and cycle cells below split the same way.
        addCell(m.quality[30], 600, 10);
        addCell(m.quality[20], 400, 10);
        addCell(m.contextCell(30, 6), 600, 10);  // "GC": the first base in the lowest bits
        addCell(m.contextCell(20, 0), 400, 10);
        // A cycle's column is its distance from minCycle. With the default bounds cycle 3 lands in
        // column 503 and cycle -2 in column 498.
        addCell(m.cycleCell(30, 3 - counts->minCycle), 600, 10);
        addCell(m.cycleCell(20, -2 - counts->minCycle), 400, 10);
        const RecalEventCells i = counts->eventCells(a, EVENT_INSERTION);
        addCell(*i.readGroup, 1000, 1.25);
        // Indel qualities are stored 33 higher than the table file shows them, so index 78 is
        // written as 45.
        addCell(i.quality[45 + 33], 1000, 1.25);
        addCell(i.contextCell(45 + 33, 27), 1000, 1.25);  // "TGC"
        addCell(i.cycleCell(45 + 33, 1 - counts->minCycle), 1000, 1.25);
        addCell(*counts->eventCells(a, EVENT_DELETION).readGroup, 50, 0);
        const RecalEventCells c = counts->eventCells(counts->ensureReadGroupCells(2), EVENT_SUBSTITUTION);
        addCell(*c.readGroup, 10, 0.5);
        // This group has no context or cycle counts, so it gives a read-group row and a quality
        // row but none in the last table.
        addCell(c.quality[10], 10, 0.5);
        return counts;
    }

    // A counting set made of a loaded table's rows.
    static std::unique_ptr<RecalCounts> fromTables(const RecalTables& tables, const std::vector<std::string>& names) {
        // The loaded arguments must be applied before any cells are made, because the array's size
        // and the column offsets are worked out from them.
        auto counts = std::make_unique<RecalCounts>(0);
        counts->arguments = tables.arguments;
        counts->applyArguments();
        // Names are added in the caller's order before any row is copied, so a group without rows,
        // such as rgB, still keeps its index.
        for (const std::string& name : names) counts->addReadGroup(name);
        // addReadGroup acts as a lookup here, since a known name returns its index. The array is
        // made at the first row that needs it, which leaves a group without rows without cells.
        auto block = [&](const std::string& name, int event) {
            return counts->eventCells(counts->ensureReadGroupCells(counts->addReadGroup(name)), event);
        };
        // Only the counts are carried over. The reported and empirical qualities of the target
        // cell keep their reset values, so a later write can't simply repeat what the file said.
        auto copy = [](RecalEntry& to, const RecalEntry& from) {
            to.observations = from.observations;
            to.errors = from.errors;
        };
        // The maps are keyed by name, then event, then quality index. The indel index already
        // includes the added 33, so it goes into the cell array unchanged.
        for (const auto& [name, events] : tables.readGroupTable)
            for (const auto& [event, entry] : events) copy(*block(name, event).readGroup, entry);
        for (const auto& [name, events] : tables.qualityTable)
            for (const auto& [event, qualities] : events)
                for (const auto& [k, entry] : qualities) copy(block(name, event).quality[k], entry);
        for (const auto& [name, events] : tables.contextTable)
            for (const auto& [event, qualities] : events)
                for (const auto& [k, contexts] : qualities)
                    for (const auto& [context, entry] : contexts) {
                        // Rebuilds the cell index from the text, two bits a base with the first
                        // base lowest. "GC" gives 2 | 1 << 2 = 6, the index handFilled uses.
                        int32_t key = 0;
                        for (size_t b = 0; b < context.size(); ++b)
                            key |= int32_t(recal_static_tables().baseIndex[uint8_t(context[b])]) << (2 * b);
                        copy(block(name, event).contextCell(k, key), entry);
                    }
        for (const auto& [name, events] : tables.cycleTable)
            for (const auto& [event, qualities] : events)
                for (const auto& [k, cycles] : qualities)
                    for (const auto& [cycle, entry] : cycles)
                        copy(block(name, event).cycleCell(k, std::stoi(cycle) - counts->minCycle), entry);
        return counts;
    }

    // Writes a fresh hand-filled set and returns its path. Tests that need a damaged table read
    // this file and change one piece of the text.
    std::string writtenTable() {
        const std::string path = dir.file("table.txt");
        handFilled()->writeTable(path, false);
        return path;
    }

    // Each test gets its own directory, so fixed file names don't clash between tests.
    TempDir dir;
};

// A reader of the format as its description has it, independent of ours.
struct ParsedTable {
    std::string name;
    int columns = 0;
    std::vector<std::vector<std::string>> rows;
};

// Walks the five tables in their fixed order. Each is a line with its column and row counts, a
// line with its name, a line of column titles, the rows and one empty line. Lines are fetched with
// at(), so a table that is too short throws instead of reading past the end.
std::vector<ParsedTable> parseStrictly(const std::string& text) {
    const std::vector<std::string> all = lines(text);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(all.at(0), "#:KORVINTA_QCAL_TABLE.V1:5");
    // The third group catches the optional semicolon. The writer puts it after the Arguments
    // table's row count and nowhere else, which the loop checks.
    const std::regex tableLine("#:KORVINTA_QCAL_TABLE:([0-9]+):([0-9]+)(;?)");
    const char* const names[] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
    std::vector<ParsedTable> tables;
    size_t at = 1;
    for (const char* name : names) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(all.at(at), match, tableLine)) << all.at(at);
        ParsedTable table;
        table.name = name;
        table.columns = std::stoi(match[1]);
        const size_t rows = std::stoul(match[2]);
        EXPECT_EQ(match[3] == ";", table.name == "Arguments") << all.at(at);
        EXPECT_EQ(all.at(at + 1).rfind(std::string("#:KORVINTA_QCAL_TABLE:") + name + ":", 0), 0u);
        // The title line must have as many fields as the count line promises, and so must each row
        // below.
        EXPECT_EQ(tabFields(all.at(at + 2)).size(), size_t(table.columns)) << all.at(at + 2);
        at += 3;
        for (size_t r = 0; r < rows; ++r) {
            // The position moves on with the read, which is why the message below looks back one
            // line.
            table.rows.push_back(tabFields(all.at(at++)));
            EXPECT_EQ(table.rows.back().size(), size_t(table.columns)) << all.at(at - 1);
        }
        EXPECT_EQ(all.at(at++), "") << "after " << name;
        tables.push_back(table);
    }
    // Nothing may follow the empty line after the fifth table.
    EXPECT_EQ(at, all.size());
    return tables;
}

// Counts the digits after the point: "20.00" has length 5 with the point at 2, so 5 - 2 - 1 = 2. A
// number without a point gives 0.
int decimals(const std::string& number) {
    const size_t point = number.find('.');
    return point == std::string::npos ? 0 : int(number.size() - point - 1);
}

}  // namespace

TEST_F(RecalFiles, WrittenTableHasTheFormat) {
    const std::string text = readText(writtenTable());
    const std::vector<ParsedTable> tables = parseStrictly(text);
    ASSERT_EQ(tables.size(), 5u);
    EXPECT_EQ(tables[0].columns, 2);
    std::vector<std::string> arguments;
    // Joined as name=value so that one comparison checks the names, the values and their order.
    for (const auto& row : tables[0].rows) arguments.push_back(row[0] + "=" + row[1]);
    EXPECT_EQ(arguments, (std::vector<std::string>{
                             "binary_tag_name=null", "covariate=ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate",
                             "default_platform=null", "deletions_default_quality=45", "force_platform=null",
                             "indels_context_size=3", "insertions_default_quality=45", "low_quality_tail=2",
                             "maximum_cycle_value=500", "mismatches_context_size=2", "mismatches_default_quality=-1",
                             "no_standard_covs=false", "quantizing_levels=16", "recalibration_report=null",
                             "run_without_dbsnp=false", "solid_nocall_strategy=THROW_EXCEPTION",
                             "solid_recal_mode=SET_Q_ZERO"}));
    ASSERT_EQ(tables[1].rows.size(), 94u);
    uint64_t histogram = 0;
    for (size_t q = 0; q < 94; ++q) {
        EXPECT_EQ(tables[1].rows[q][0], std::to_string(q));
        histogram += std::stoull(tables[1].rows[q][1]);
    }
    // The total is 2010. The 50 deletions of rgA are missing from it because they sit in the
    // read-group cell alone.
    EXPECT_EQ(histogram, 600u + 400 + 1000 + 10);  // every quality cell, all events

    // rgA's deletions have no quality cell to estimate from: no row.
    std::vector<std::string> readGroupRows;
    for (const auto& row : tables[2].rows) {
        // Group and event are joined without a space, so "rgAM" is group rgA with event M. The two
        // estimated columns are checked for their decimals only, not for their values.
        readGroupRows.push_back(row[0] + row[1] + " " + row[4] + " " + row[5]);
        EXPECT_EQ(decimals(row[2]), 4);
        EXPECT_EQ(decimals(row[3]), 4);
        EXPECT_EQ(decimals(row[5]), 2);
    }
    EXPECT_EQ(readGroupRows, (std::vector<std::string>{"rgAM 1000 20.00", "rgAI 1000 1.25", "rgCM 10 0.50"}));
    std::vector<std::string> qualityRows;
    for (const auto& row : tables[3].rows) {
        qualityRows.push_back(row[0] + " " + row[1] + row[2] + " " + row[4]);
        EXPECT_EQ(decimals(row[3]), 2);
        EXPECT_EQ(decimals(row[5]), 2);
    }
    // Within a group, rows go by event and then by rising quality. Insertion index 78 shows up as
    // 45 again.
    EXPECT_EQ(qualityRows, (std::vector<std::string>{"rgA 20M 400", "rgA 30M 600", "rgA 45I 1000", "rgC 10M 10"}));
    std::vector<std::string> covariateRows;
    for (const auto& row : tables[4].rows) {
        covariateRows.push_back(row[0] + " " + row[1] + " " + row[2] + " " + row[3] + " " + row[4]);
        EXPECT_EQ(decimals(row[5]), 2);
        EXPECT_EQ(decimals(row[7]), 2);
    }
    // All context rows come before all cycle rows. Inside each kind the order is by event, then
    // quality, as in the quality table.
    EXPECT_EQ(covariateRows, (std::vector<std::string>{"rgA 20 AA Context M", "rgA 30 GC Context M",
                                                       "rgA 45 TGC Context I", "rgA 20 -2 Cycle M",
                                                       "rgA 30 3 Cycle M", "rgA 45 1 Cycle I"}));
    EXPECT_EQ(text.find("nan"), std::string::npos);
}

TEST_F(RecalFiles, WrittenTableLoadsAndWritesTheSameRows) {
    const std::string path = writtenTable();
    testing::internal::CaptureStderr();
    const RecalTables tables(path, true);
    // A table of our own writing must load without a single warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A set loaded from a table file knows its groups by name only, so the index lookup answers
    // -1.
    EXPECT_EQ(tables.getReadGroupIndex("rgA"), -1);
    EXPECT_EQ(tables.readGroupTable.at("rgA").at(EVENT_SUBSTITUTION).observations, 1000u);
    EXPECT_EQ(tables.readGroupTable.at("rgA").at(EVENT_SUBSTITUTION).errors, errorsFixedPoint(20));
    EXPECT_EQ(tables.readGroupTable.at("rgA").count(EVENT_DELETION), 0u);
    // The map key is the shifted index 78, while the cell keeps the quality as the file has it,
    // 45.
    EXPECT_EQ(tables.qualityTable.at("rgA").at(EVENT_INSERTION).at(78).reportedQuality, 45);
    EXPECT_EQ(tables.contextTable.at("rgA").at(EVENT_INSERTION).at(78).at("TGC").observations, 1000u);
    EXPECT_EQ(tables.cycleTable.at("rgA").at(EVENT_SUBSTITUTION).at(20).at("-2").errors, errorsFixedPoint(10));
    EXPECT_EQ(tables.contextTable.at("rgA").at(EVENT_SUBSTITUTION).at(30).at("GC").empiricalQuality, -1);
    // The bounds are those of the cycles found in the rows, -2 and 3, not the 500 given in the
    // arguments.
    EXPECT_EQ(tables.minCycle, -2);
    EXPECT_EQ(tables.maxCycle, 3);
    // Each event holds its lowest and highest quality index with a row. Substitutions span 20 to
    // 30, insertions have 78 alone, and deletions have no rows, which leaves the reversed pair 255
    // and 0 to mean an empty range.
    const RecalTables::QualityRanges& ranges = tables.qualityRangeByName.at("rgA");
    EXPECT_EQ(ranges[0], std::make_pair(uint8_t(20), uint8_t(30)));
    EXPECT_EQ(ranges[1], std::make_pair(uint8_t(78), uint8_t(78)));
    EXPECT_EQ(ranges[2], std::make_pair(uint8_t(255), uint8_t(0)));
    EXPECT_EQ(tables.arguments.mismatches_default_quality, -1);
    EXPECT_EQ(tables.arguments.covariate.size(), 4u);
    ASSERT_EQ(tables.quantization.size, 94);
    uint64_t histogram = 0;
    for (uint64_t count : tables.quantization.counts) histogram += count;
    EXPECT_EQ(histogram, 2010u);

    // The counts of the loaded rows give the same file again.
    const std::string again = dir.file("again.txt");
    // All three names are passed, though rgB has no rows, so that the groups get the same indexes
    // as in handFilled. Equal text means that the estimated columns came out the same from the
    // reloaded counts.
    fromTables(tables, {"rgA", "rgB", "rgC"})->writeTable(again, false);
    EXPECT_EQ(readText(again), readText(path));
}

TEST_F(RecalFiles, EmptySetWritesEmptyTables) {
    RecalCounts counts(2);
    const std::string path = dir.file("empty.txt");
    counts.writeTable(path, false);
    const std::vector<ParsedTable> tables = parseStrictly(readText(path));
    ASSERT_EQ(tables.size(), 5u);
    EXPECT_EQ(tables[1].rows.size(), 94u);
    // The histogram keeps its 94 rows even when nothing was counted; the other count tables shrink
    // to no rows.
    for (const auto& row : tables[1].rows) EXPECT_EQ(row[1], "0");
    EXPECT_TRUE(tables[2].rows.empty() && tables[3].rows.empty() && tables[4].rows.empty());
    counts.writeTable("", false);  // an empty path writes nothing
}

TEST_F(RecalFiles, MaxErrorReport) {
    const struct {
        bool filled;
        // The largest error count in the hand-filled set is the 20 in rgA's substitution cell. It
        // needs 5 bits, as 16 <= 20 < 32.
        const char* expected;
    } cases[] = {{true, "maxError = 20, 5 bits\n"}, {false, "maxError = 0, 0 bits\n"}};
    for (const auto& c : cases) {
        // The unfilled set has one read group but no cells, so the report must cope with a null
        // array.
        std::unique_ptr<RecalCounts> counts = c.filled ? handFilled() : std::make_unique<RecalCounts>(1);
        setenv("DeduZoz_print_max_error", "", 1);
        testing::internal::CaptureStderr();
        counts->writeTable(dir.file("report.txt"), false);
        const std::string report = testing::internal::GetCapturedStderr();
        // Removed at once, so the report doesn't reach the standard error that other tests
        // compare.
        unsetenv("DeduZoz_print_max_error");
        EXPECT_EQ(report, c.expected);
    }
}

// Rows with values out of range are dropped with a message while the load goes on. Score 61 is too
// large because it belongs to an insertion: 61 + 33 = 94, one past the last index 93. Cycle 501 is
// one past the maximum of 500.
TEST_F(RecalFiles, TableRowsThatAreSkipped) {
    const std::string good = readText(writtenTable());
    const struct {
        const char* from;
        const char* to;
        const char* warning;
    } cases[] = {
        {"rgC\t10\tM\t", "rgC\t-1\tM\t", "Warning: skip this negative score -1 in this line: rgC\t-1\tM\t"},
        {"rgA\t45\tI\t", "rgA\t61\tI\t", "Warning: skip this large score 61 in this line: rgA\t61\tI\t"},
        {"rgA\t30\t3\tCycle", "rgA\t30\t501\tCycle", "Warning: skip this large cycle 501 in this line: rgA\t30\t501"},
        {"\n93\t", "\n94\t", "Error: the quantization level 94 exceeds the maximum 94 in this line: 94\t"},
        // Blanks around a row and doubled tabs do not matter.
        {"rgC\t10\tM\t", "  rgC\t\t10\tM\t", ""},
    };
    for (const auto& c : cases) {
        std::string text = good;
        // Finds the first match only, so each pattern must be long enough to hit the intended row.
        // The assertion keeps a case from passing with nothing replaced.
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, strlen(c.from), c.to);
        const std::string path = dir.file("skip.txt");
        writeText(path, text);
        testing::internal::CaptureStderr();
        std::unique_ptr<RecalTables> tables;
        EXPECT_NO_THROW(tables = std::make_unique<RecalTables>(path, true)) << c.to;
        const std::string messages = testing::internal::GetCapturedStderr();
        // A match at position 0 means that the message starts with the expected text. An empty
        // expectation matches anything, hence the stricter check below.
        EXPECT_EQ(messages.rfind(c.warning, 0), 0u) << messages;
        if (*c.warning == '\0') {
            EXPECT_EQ(messages, "");
            // The row with extra blanks and tabs must be read in full, not just dropped without a
            // word: event 0, quality 10, 10 observations.
            EXPECT_EQ(tables->qualityTable.at("rgC").at(0).at(10).observations, 10u);
        }
    }
}

// Each case changes one piece of a good table and expects the load to fail. The reason goes to
// standard error, while the exception's type tells the caller that the file is unusable.
TEST_F(RecalFiles, BadTablesFailToLoad) {
    const std::string good = readText(writtenTable());
    const struct {
        const char* from;
        const char* to;
        // Compared as a prefix. The case with an empty text accepts any message and checks the
        // exception alone.
        const char* message;  // the first line on standard error
    } cases[] = {
        {"\tGC\tContext", "\tGN\tContext", "Error: wrong format for quality table"},
        {"\tGC\tContext", "\tG\tContext", "Error: length of context G does not meet the requirement"},
        {"\t10\t0.50\n", "\t10\tnan\n", "Error: wrong format for quality table"},
        {"\t10\t0.50\n", "\t-10\t0.50\n", "Error: wrong format for quality table"},
        {"\t20.00\n", "\t-2.00\n", "Error: wrong format for quality table"},
        {"rgC\t10\tM\t", "rgC\tinf\tM\t", "Error: wrong format for quality table"},
        {":3:94\n", ":3:95\n", "Error: wrong format for quality table"},
        {":3:94\n", ":3:-1\n", "Error: wrong format for quality table"},
        {"indels_context_size\t3", "indels_context_size\t7", "Error: wrong format for quality table"},
        {"mismatches_context_size\t2", "mismatches_context_size\t0", "Error: wrong format for quality table"},
        {"maximum_cycle_value\t500", "maximum_cycle_value\t10001", "Error: wrong format for quality table"},
        {"maximum_cycle_value\t500", "maximum_cycle_value\t0", "Error: wrong format for quality table"},
        {"quantizing_levels\t16", "quantizing_levels\t95", "Error: wrong format for quality table"},
        {"quantizing_levels\t16", "quantizing_levels\t0", "Error: wrong format for quality table"},
        // Qualities kept in a byte: 301 would pass for 45.
        {"deletions_default_quality\t45", "deletions_default_quality\t301",
         "Error: invalid table file: deletions_default_quality 301"},
        {"insertions_default_quality\t45", "insertions_default_quality\t94",
         "Error: invalid table file: insertions_default_quality 94"},
        {"mismatches_default_quality\t-1", "mismatches_default_quality\t-2",
         "Error: invalid table file: mismatches_default_quality -2"},
        {"low_quality_tail\t2", "low_quality_tail\t-1", "Error: invalid table file: low_quality_tail -1"},
        {"no_standard_covs\tfalse", "no_standard_covs\tno", ""},
        {"rgC\t10\tM\t", "rgC\t10\tX\t", "Error: invalid operation X"},
        {"rgC\t10\tM\t", "rgC\t10\t", "Error: there should be 6 tokens in this line: rgC\t10\t"},
        {":RecalTable1:", ":RecalTable9:", "Error: expecting 3-th table RecalTable1 but got RecalTable9"},
        {"#:KORVINTA_QCAL_TABLE:6:4\n", "#:KORVINTA_QCAL_TABLE:7:4\n",
         "Error: there should be 6 columns but got 7 in this table: RecalTable1"},
        // One row more than there are: the empty line after the table is taken as a row.
        {"#:KORVINTA_QCAL_TABLE:8:6\n", "#:KORVINTA_QCAL_TABLE:8:7\n", "Error: there should be 8 tokens in this line: \n"},
        {".V1:5\n", ".V1:6\n", "Error: failed to read table file"},
        {".V1:5\n", "\n", "Error: wrong format for quality table"},
    };
    const std::string path = dir.file("bad.txt");
    for (const auto& c : cases) {
        // Each case starts again from the good text, so changes don't pile up.
        std::string text = good;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, strlen(c.from), c.to);
        writeText(path, text);
        testing::internal::CaptureStderr();
        // The table is built as a temporary, so the constructor itself has to throw. A loader that
        // only set a flag would not pass.
        EXPECT_THROW(RecalTables(path, true), std::invalid_argument) << c.to;
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages.rfind(c.message, 0), 0u) << c.to << " gave " << messages;
    }
    // A quantized score past the qualities, which the lookup would index with.
    {
        std::string text = good;
        const size_t row = text.find("\n93\t");
        ASSERT_NE(row, std::string::npos);
        // The search from row + 1 steps over the newline. It finds the tab after 93, then the tab
        // after the count, and the character behind that starts the third field, the quantized
        // score.
        const size_t score = text.find('\t', text.find('\t', row + 1) + 1) + 1;
        // The old score ends at the newline, so its length is measured and not assumed.
        text.replace(score, text.find('\n', score) - score, "349");
        writeText(path, text);
        testing::internal::CaptureStderr();
        EXPECT_THROW(RecalTables(path, true), std::invalid_argument);
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: invalid table file: QuantizedScore 349\n", 0), 0u);
    }
    // Rows missing at the end of the file.
    writeText(path, good.substr(0, good.find("rgA\t45\t1\tCycle")));
    // The cut falls just before the last row, so the header still promises 6 rows while 5 remain.
    testing::internal::CaptureStderr();
    EXPECT_THROW(RecalTables(path, true), std::invalid_argument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: table file terminates prematurely: " + path + "\n");
    // The last table without its empty line.
    writeText(path, good.substr(0, good.size() - 1));
    testing::internal::CaptureStderr();
    EXPECT_THROW(RecalTables(path, true), std::invalid_argument);
    // All rows are present here, so the message differs from the one for missing rows. The empty
    // line that closes the last table is a required part of the format.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: failed to read table file " + path + "\n");
    try {
        RecalTables(dir.file("missing.txt"), true);
        FAIL();
    } catch (const std::invalid_argument& e) {
        // For a file that doesn't exist the path is in the exception's own text, not just on
        // standard error.
        EXPECT_EQ(std::string(e.what()), "Error: DeduZoz failed to load table file " + dir.file("missing.txt"));
    }
}

TEST_F(RecalFiles, TablesWithoutTablesAndShortHeaderLines) {
    const std::string path = dir.file("none.txt");
    // A header that promises no tables is a complete file, whatever its title says.
    writeText(path, "#:anything:0\n");
    EXPECT_NO_THROW(RecalTables(path, true));
    // "17;" and "17" both count 17 rows.
    std::string text = readText(writtenTable());
    // Replaces six characters by five, which drops only the semicolon.
    text.replace(text.find(":2:17;"), 6, ":2:17");
    writeText(path, text);
    EXPECT_NO_THROW(RecalTables(path, true));
}

namespace {

// A small set for part files: one-base contexts and cycles up to 3.
std::unique_ptr<RecalCounts> smallCounts(int32_t readGroups) {
    // The sizes stay small enough to damage single bytes by hand. A one-base context takes 4 + 1 =
    // 5 columns and cycles from -3 to 3 take 7 + 1 = 8, so a block has 1 + 94 + 94 * 5 + 94 * 8 =
    // 1317 cells and a read group 3951.
    auto counts = std::make_unique<RecalCounts>(0);
    counts->arguments.mismatches_context_size = 1;
    counts->arguments.indels_context_size = 1;
    counts->arguments.maximum_cycle_value = 3;
    counts->arguments.default_platform = "ILLUMINA";
    counts->arguments.covariate = {"a", "bc"};
    // Must follow the changes to the arguments and come before any cells are made, since it
    // derives the dimensions from them.
    counts->applyArguments();
    for (int32_t i = 0; i < readGroups; ++i) counts->addReadGroup("rg" + std::to_string(i));
    return counts;
}

// Counts as counting leaves them: each batch of bases adds its
// observations and errors to a quality cell, one context and one cycle cell
// of that quality, and the read-group cell of its event.
void fillSome(RecalCounts& counts, int32_t readGroup, uint64_t seed) {
    RecalEntry* cells = counts.ensureReadGroupCells(readGroup);
    for (int event = 0; event < RECAL_EVENT_COUNT; ++event) {
        const RecalEventCells block = counts.eventCells(cells, event);
        for (uint64_t k = 0; k < 20; ++k) {
            // 13 and 94 share no factor, so the 20 steps reach 20 different qualities. With seed 3
            // the first are 21, 34 and 47, and step 6 wraps round to 5.
            const int32_t q = int32_t((seed * 7 + k * 13) % uint64_t(counts.qualityCount));
            const uint64_t observations = seed + k, errors = (seed * 977 + k) << 10;
            // Twenty steps in a row pass through all the columns of the small set, 5 for contexts
            // and 8 for cycles, including the last column of each.
            const int32_t context = int32_t((seed + k) % uint64_t(block.contextWidth));
            const int32_t cycle = int32_t((seed * 3 + k) % uint64_t(block.cycleWidth));
            // The same amounts go to all four cells. That keeps the sums that loadPart checks: a
            // quality cell equals the sum of its context cells and of its cycle cells.
            for (RecalEntry* cell :
                 {&block.quality[q], &block.contextCell(q, context), &block.cycleCell(q, cycle), block.readGroup}) {
                cell->observations += observations;
                cell->errors += errors;
            }
        }
    }
}

// Returns the message of a failed load, or an empty string when the part was accepted. Other
// exception types are not caught and fail the test.
std::string loadError(RecalCounts& counts, const std::string& path) {
    try {
        counts.loadPart(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(RecalFiles, PartFileRoundTrip) {
    std::unique_ptr<RecalCounts> counts = smallCounts(3);
    fillSome(*counts, 0, 5);
    fillSome(*counts, 2, 11);  // read group 1 has no cells
    const std::string path = dir.file("one.part");
    counts->writeTable(path, true);

    // Starts with the default sizes and takes over the arguments and dimensions of the part it
    // loads.
    RecalCounts loaded(0);
    // Loading and adding are two steps. loadPart returns one array per read group and leaves the
    // counts alone; addPart then adds the arrays.
    std::vector<std::unique_ptr<RecalEntry[]>> arrays = loaded.loadPart(path);
    ASSERT_EQ(arrays.size(), 3u);
    EXPECT_EQ(arrays[1], nullptr);
    // Compares the raw bytes, so the qualities of each cell must survive as well as the counts.
    for (int32_t rg : {0, 2})
        EXPECT_EQ(memcmp(arrays[size_t(rg)].get(), counts->readGroupCells(rg),
                         size_t(counts->cellsPerReadGroup) * sizeof(RecalEntry)),
                  0);
    EXPECT_EQ(loaded.arguments.default_platform, "ILLUMINA");
    EXPECT_EQ(loaded.arguments.covariate, counts->arguments.covariate);
    EXPECT_EQ(loaded.cellsPerReadGroup, counts->cellsPerReadGroup);
    EXPECT_EQ(loaded.readGroupNames, (std::vector<std::string>{"rg0", "", "rg2"}));
    // From here the set holds the part's counts, and writing it again must give the same bytes.
    loaded.addPart(arrays);
    loaded.readGroupNames[1] = "rg1";  // a group without cells stores no name
    const std::string again = dir.file("again.part");
    loaded.writeTable(again, true);
    EXPECT_EQ(readText(again), readText(path));

    // A second part adds up by read-group index.
    std::vector<std::unique_ptr<RecalEntry[]>> second = loaded.loadPart(path);
    loaded.addPart(second);
    // Cell 7 is quality 6 of the substitutions. With seed 11 it is filled at step 9, as (77 + 117)
    // % 94 = 6, and holds 11 + 9 = 20 observations. Adding the part twice must give 40.
    EXPECT_EQ(loaded.readGroupCells(2)[7].observations, 2 * counts->readGroupCells(2)[7].observations);
    EXPECT_EQ(loaded.readGroupCells(2)[7].errors, 2 * counts->readGroupCells(2)[7].errors);
    // Counts are summed, but the reported quality must stay the same and not double.
    EXPECT_EQ(loaded.readGroupCells(2)[7].reportedQuality, counts->readGroupCells(2)[7].reportedQuality);

    // No read groups: the head alone, which loads as nothing.
    const std::string empty = dir.file("empty.part");
    smallCounts(0)->writeTable(empty, true);
    RecalCounts fresh(0);
    EXPECT_TRUE(fresh.loadPart(empty).empty());
}

TEST_F(RecalFiles, CutPartFiles) {
    std::unique_ptr<RecalCounts> counts = smallCounts(2);
    // Only group 1 is filled, so the file has a group without cells followed by one with cells,
    // and the cuts reach both kinds.
    fillSome(*counts, 1, 3);
    const std::string path = dir.file("whole.part");
    counts->writeTable(path, true);
    const std::string bytes = readText(path);
    const std::string cut = dir.file("cut.part");
    std::vector<size_t> offsets;
    for (size_t at = 0; at < 140; ++at) offsets.push_back(at);  // the head, both blocks' starts and the name
    for (size_t at : {size_t(1000), bytes.size() / 2, bytes.size() - 1}) offsets.push_back(at);
    for (size_t at : offsets) {
        // Keeps the first bytes only. Even a file of length 0 must be reported as cut and not
        // taken for an empty part.
        writeText(cut, bytes.substr(0, at));
        RecalCounts loading(0);
        EXPECT_EQ(loadError(loading, cut), "File " + cut + " terminated unexpectedly") << "cut at " << at;
        // A part that fails changes nothing.
        EXPECT_EQ(loading.readGroupCount(), 0);
        // The file says 3 here. Still seeing the default 500 shows that arguments from a broken
        // part are not kept, even when the cut comes after the head.
        EXPECT_EQ(loading.arguments.maximum_cycle_value, 500);
    }
    RecalCounts loading(0);
    EXPECT_EQ(loadError(loading, dir.file("nowhere.part")), "Error: failed to open part file " + dir.file("nowhere.part"));
}

TEST_F(RecalFiles, BadPartFiles) {
    std::unique_ptr<RecalCounts> counts = smallCounts(1);
    // Texts and covariates of varying length would move the fields behind them. Emptying both
    // gives each head field the fixed offset that the cases use.
    counts->arguments.covariate.clear();
    counts->arguments.default_platform.clear();
    fillSome(*counts, 0, 3);
    const std::string path = dir.file("good.part");
    counts->writeTable(path, true);
    const std::string good = readText(path);
    // Offsets of the head with empty texts and no covariates.
    const struct {
        // Counted from the start of the file. The read-group count sits at 95, so the first
        // group's cell count follows at 99.
        size_t offset;
        int32_t value;
        // Four bytes are written as a little-endian integer, one byte is set directly.
        int width;
        const char* why;
    } cases[] = {
        {4, -5, 4, "negative string length"},
        {8, -1, 4, "negative covariate count"},
        {95, -1, 4, "negative read-group count"},
        {99, 17, 4, "read group 0 has 17 cells"},
        {79, 1, 4, "dimensions that do not follow its arguments"},
        {31, 9, 4, "mismatches_context_size 9"},
        {27, 20000, 4, "maximum_cycle_value 20000"},
        {36, 2, 1, "no_standard_covs is neither 0 nor 1"},
        // Found by the fuzz driver: the quantization's interesting-quality
        // floor, added to, overflowed.
        {75, INT32_MAX, 4, "minInterestingQuality 2147483647"},
        {75, -1, 4, "minInterestingQuality -1"},
        {16, 100, 1, "deletions_default_quality 100"},
        {35, -2, 1, "mismatches_default_quality -2"},
        {54, -1, 4, "quantizeOnApply -1"},
        {58, 200, 1, "lowQualityEnd 200"},
    };
    const std::string bad = dir.file("bad.part");
    for (const auto& c : cases) {
        std::string bytes = good;
        if (c.width == 4)
            store_le<int32_t>(bytes.data() + c.offset, c.value);
        else
            bytes[c.offset] = char(c.value);
        writeText(bad, bytes);
        RecalCounts loading(0);
        const std::string message = loadError(loading, bad);
        // The reason follows the file name, and only its start is compared, so the message may go
        // on with more detail.
        EXPECT_EQ(message.rfind("Error: invalid part file " + bad + ": " + c.why, 0), 0u) << message;
    }
    // One cell changed: the counts no longer add up as counting leaves
    // them. Cells of read group 0 start at byte 110; a cell is its two
    // qualities, then observations and errors.
    const RecalEntry* cells = counts->readGroupCells(0);
    // eventCells wants a writable pointer, hence the cast; the cells are only read here.
    const RecalEventCells block = counts->eventCells(const_cast<RecalEntry*>(cells), EVENT_SUBSTITUTION);
    // Subtracting cells, not block.quality, counts from the start of the array with the read-group
    // cell first. With seed 3 the lowest filled quality is 2, at step 13, so the result is 3 and
    // the messages name it as 3 - 1 = 2.
    const size_t filledQuality = size_t(std::find_if(block.quality, block.quality + counts->qualityCount,
                                                     [](const RecalEntry& cell) { return cell.observations > 0; }) -
                                        cells);
    const size_t emptyCell = size_t(counts->cellsPerReadGroup - 1);
    // The last cell belongs to quality 93, which seed 3 would reach only at step 20: (21 + 260) %
    // 94 = 93. The loop in fillSome ends at 19, so the cell is empty and a single error in it is
    // already too many.
    ASSERT_EQ(cells[emptyCell].observations, 0u);
    const std::string group = "read group rg0, event M: ";
    const struct {
        // The cell is counted within read group 0 and the field is a byte offset inside the cell:
        // 0 for the reported quality, 16 for observations and 24 for errors.
        size_t cell, field;
        uint64_t value;
        std::string why;
    } cellCases[] = {
        {filledQuality, 16, cells[filledQuality].observations + (uint64_t(1) << 30),
         group + "the context cells of quality index " + std::to_string(filledQuality - 1) + " do not add up"},
        {filledQuality, 24, cells[filledQuality].errors + 1,
         group + "the context cells of quality index " + std::to_string(filledQuality - 1) + " do not add up"},
        {0, 16, cells[0].observations - 1, group + "the read-group cell does not fit the counts of its quality cells"},
        {0, 24, cells[0].errors + cells[0].observations + 1, group + "the read-group cell does not fit"},
        {emptyCell, 24, 1, "read group rg0: cell " + std::to_string(emptyCell) + " has more errors than observations"},
        {5, 0, 0x3ff0000000000000, "read group rg0: cell 5 holds qualities a count has not"},
    };
    for (const auto& c : cellCases) {
        std::string bytes = good;
        // The start at 110 is the count at 95, the cell count at 99, the name's length at 103 and
        // the three letters of "rg0" from 107. Observations of cell 3 are then at 110 + 96 + 16 =
        // 222.
        store_le<uint64_t>(bytes.data() + 110 + 32 * c.cell + c.field, c.value);
        writeText(bad, bytes);
        RecalCounts loading(0);
        const std::string message = loadError(loading, bad);
        EXPECT_EQ(message.rfind("Error: invalid part file " + bad + ": " + c.why, 0), 0u) << c.why << "\n" << message;
    }

    // A count past the file's end is a cut, whatever its size.
    std::string bytes = good;
    // The value is positive and so passes the check for negative counts, but the file has data for
    // one group only.
    store_le<int32_t>(bytes.data() + 95, 1 << 30);
    writeText(bad, bytes);
    RecalCounts loading(0);
    EXPECT_EQ(loadError(loading, bad), "File " + bad + " terminated unexpectedly");

    // Parts of one merge must agree with the earlier ones.
    RecalCounts merged(0);
    std::vector<std::unique_ptr<RecalEntry[]>> arrays = merged.loadPart(path);
    // The first part added sets the arguments, names and number of groups that the later parts are
    // compared with.
    merged.addPart(arrays);
    std::unique_ptr<RecalCounts> other = smallCounts(1);
    other->arguments.covariate.clear();
    other->arguments.default_platform.clear();
    // This argument doesn't change the dimensions, so the two sets would fit cell by cell. Only
    // the comparison of the arguments can tell them apart, and the cleared fields make it the sole
    // difference.
    other->arguments.low_quality_tail = 3;
    other->writeTable(bad, true);
    EXPECT_EQ(loadError(merged, bad), "Error: part file " + bad + " was counted with other arguments than the earlier parts");
    std::unique_ptr<RecalCounts> renamed = smallCounts(0);
    renamed->arguments.covariate.clear();
    renamed->arguments.default_platform.clear();
    renamed->addReadGroup("elsewhere");
    // The group needs cells here, because a group without them stores no name and there would be
    // nothing to compare.
    fillSome(*renamed, 0, 1);
    renamed->writeTable(bad, true);
    EXPECT_EQ(loadError(merged, bad),
              "Error: part file " + bad + " has read group elsewhere at index 0 where the earlier parts have rg0");
    // Neither group has cells, so the number of groups alone has to cause the refusal.
    std::unique_ptr<RecalCounts> more = smallCounts(2);
    more->arguments.covariate.clear();
    more->arguments.default_platform.clear();
    more->writeTable(bad, true);
    EXPECT_EQ(loadError(merged, bad), "Error: part file " + bad + " has 2 read groups where the earlier parts have 1");

    // Counts that would wrap when added up are refused, not wrapped.
    std::unique_ptr<RecalCounts> huge = smallCounts(1);
    // Takes over the cleared texts of the first set. The sizes are the same in both, so the cells
    // need no new layout.
    huge->arguments = counts->arguments;
    RecalEntry* hugeCells = huge->ensureReadGroupCells(0);
    // Cell 0 is the read-group cell and cell 1 is quality 0. Each gets 2^63 observations, which
    // still fits in 64 bits once but not twice.
    for (RecalEntry* cell : {&hugeCells[0], &hugeCells[1]}) cell->observations = UINT64_MAX / 2 + 1;
    // The step of width - 1 visits just the first and the last column. Each gets 2^62, and
    // together they make the 2^63 of the quality cell, so the part passes the checks on loading.
    // The cycles below are split the same way.
    for (int32_t key = 0; key < block.contextWidth; key += block.contextWidth - 1)
        huge->eventCells(hugeCells, EVENT_SUBSTITUTION).contextCell(0, key).observations = UINT64_MAX / 4 + 1;
    for (int32_t key = 0; key < block.cycleWidth; key += block.cycleWidth - 1)
        huge->eventCells(hugeCells, EVENT_SUBSTITUTION).cycleCell(0, key).observations = UINT64_MAX / 4 + 1;
    huge->writeTable(bad, true);
    RecalCounts twice(0);
    std::vector<std::unique_ptr<RecalEntry[]>> first = twice.loadPart(bad);
    twice.addPart(first);
    // The second load succeeds, as the part is valid by itself. The trouble comes with the sum:
    // 2^63 + 2^63 = 2^64, which would wrap to 0.
    std::vector<std::unique_ptr<RecalEntry[]>> second = twice.loadPart(bad);
    try {
        twice.addPart(second);
        ADD_FAILURE() << "counts past 2^64 were added";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Error: the counts of read group rg0 exceed 2^64 when added up");
    }
}

// A file that cannot grow beyond its first bytes fails on a later write.
TEST_F(RecalFiles, FailedWriteRemovesTheFile) {
    // The same set is written in both formats, since each has to clean up after a failed write.
    std::unique_ptr<RecalCounts> counts = handFilled();
    for (const bool part : {false, true}) {
        const std::string path = dir.file(part ? "full.part" : "full.txt");
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Only the soft limit is lowered, which lets the process raise it again afterwards.
        // Opening the file still works, and writing past 1000 bytes fails.
        limited.rlim_cur = 1000;
        // The default action of SIGXFSZ ends the process. With the signal ignored the write
        // returns an error, which writeTable can report.
        void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        std::string message;
        try {
            counts->writeTable(path, part);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        // Limit and signal handler are restored before any check, so the test's own output is not
        // held to 1000 bytes. The exception was caught above, so this line is reached after a
        // failed write too.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
        EXPECT_EQ(message.rfind("Error: failed to write table file " + path + ", ", 0), 0u) << message;
        // No partial file may stay behind, as a later step could take it for a result.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(RecalFiles, WriteFailureLeavesNoFile) {
    for (const bool part : {false, true}) {
        // The directory is never made, so the failure comes when the file is opened and not while
        // it is written.
        const std::string path = dir.file("missing/table.out");
        try {
            handFilled()->writeTable(path, part);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Error: failed to open table file " + path);
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The fixtures of the fuzz driver, written by a script of their own from
// the formats' description: we read them as they are meant.
TEST_F(RecalFiles, IndependentlyWrittenFixtures) {
    testing::internal::CaptureStderr();
    const RecalTables tables(test_data("recal_table.txt"), true);
    // The fixture must load without warnings, which means that no row was skipped.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tables.contextTable.at("rgA").at(EVENT_INSERTION).at(78).at("TGC").observations, 1000u);
    EXPECT_EQ(tables.cycleTable.at("rgA").at(EVENT_SUBSTITUTION).at(20).at("-2").errors, errorsFixedPoint(10));

    RecalCounts counts(0);
    std::vector<std::unique_ptr<RecalEntry[]>> arrays = counts.loadPart(test_data("recal_part.bin"));
    ASSERT_EQ(arrays.size(), 2u);
    ASSERT_NE(arrays[0], nullptr);
    EXPECT_EQ(arrays[1], nullptr);
    EXPECT_EQ(counts.readGroupNames[0], "rgA");
    EXPECT_EQ(counts.arguments.covariate, (std::vector<std::string>{"ReadGroupCovariate", "CycleCovariate"}));
    // The cells can be looked up before addPart, because loadPart has already set the dimensions
    // that eventCells uses.
    const RecalEventCells insertion = counts.eventCells(arrays[0].get(), EVENT_INSERTION);
    EXPECT_EQ(insertion.contextCell(78, 2).observations, 400u);
    EXPECT_EQ(insertion.cycleCell(78, 1 - counts.minCycle).errors, errorsFixedPoint(2));
    counts.addPart(arrays);
    const std::string again = dir.file("again.part");
    counts.writeTable(again, true);
    // The strongest check: our writer must reproduce a file it didn't make, byte for byte.
    EXPECT_EQ(readText(again), readText(test_data("recal_part.bin")));
}

namespace {

// One counting run over the shared sample through the binary, kept for the
// checks below; "" when the shared data is absent or the run failed.
class RecalFilesSlow : public RecalFiles {
protected:
    static void SetUpTestSuite() {
        // The directory has to exist before the run on the next line, which writes its output
        // there.
        suiteDir_ = new TempDir;
        // Runs once for the whole suite, since counting the sample is slow. The text stays in
        // memory, and the file stays in the directory for tests that load it.
        table_ = new std::string(countShared("one.table", {"-t", "8"}));
    }
    static void TearDownTestSuite() {
        delete table_;
        delete suiteDir_;
    }

    // Options of the driver must come before --algo, and those of the algorithm after its name.
    // Merging passes no driver options at all.
    static ProcessResult runDeduZoz(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
        std::vector<std::string> args = driver;
        args.push_back("--algo");
        args.push_back("DeduZoz");
        args.insert(args.end(), group.begin(), group.end());
        return run_process(KORVINTA_BINARY, args);
    }

    // The run's output at suiteDir_/name; sharded runs write a part file.
    static std::string countShared(const std::string& name, const std::vector<std::string>& extra) {
        const std::string bam = shared_data("sample.bam");
        const std::string reference = shared_data("ref.fa");
        const std::string sites = shared_data("known_sites.vcf.gz");
        // With any of the three inputs absent nothing is run and the result is empty, the same
        // value as after a failed run.
        if (bam.empty() || reference.empty() || sites.empty()) return "";
        std::vector<std::string> driver{"-r", reference, "-i", bam};
        driver.insert(driver.end(), extra.begin(), extra.end());
        const std::string out = suiteDir_->file(name);
        const ProcessResult r = runDeduZoz(driver, {"-k", sites, out});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? readText(out) : "";
    }

    // The base class comes first because its tables are needed by the tests. Without the sample
    // the tests are skipped; with it, an empty table fails them here, before they go on to parse
    // nothing.
    void SetUp() override {
        RecalFiles::SetUp();
        if (shared_data("sample.bam").empty()) GTEST_SKIP();
        ASSERT_FALSE(table_->empty());
    }

    // Shared by all tests of the suite and freed in TearDownTestSuite. Tests must not overwrite
    // one.table in this directory, as others load it.
    static TempDir* suiteDir_;
    static std::string* table_;
};
TempDir* RecalFilesSlow::suiteDir_ = nullptr;
std::string* RecalFilesSlow::table_ = nullptr;

}  // namespace

TEST_F(RecalFilesSlow, SampleTableHasTheFormatAndReadsBackTheSame) {
    const std::vector<ParsedTable> tables = parseStrictly(*table_);
    ASSERT_EQ(tables.size(), 5u);
    EXPECT_EQ(tables[0].rows.size(), 17u);
    ASSERT_EQ(tables[1].rows.size(), 94u);
    for (const auto& row : tables[2].rows)
        for (size_t column : {2, 3}) EXPECT_EQ(decimals(row[column]), 4) << row[0];
    for (const auto& row : tables[2].rows) EXPECT_EQ(decimals(row[5]), 2);
    for (const auto& row : tables[3].rows)
        for (size_t column : {3, 5}) EXPECT_EQ(decimals(row[column]), 2);
    for (const auto& row : tables[4].rows)
        for (size_t column : {5, 7}) EXPECT_EQ(decimals(row[column]), 2);

    const std::string path = suiteDir_->file("one.table");
    testing::internal::CaptureStderr();
    const RecalTables loaded(path, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> names;
    // The names are taken in the order of the loaded table. fromTables gives out indexes in that
    // order, which decides the order of the rows it writes.
    for (const auto& entry : loaded.readGroupTable) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"sample1.L1", "sample1.L2"}));
    const std::string again = dir.file("again.table");
    fromTables(loaded, names)->writeTable(again, false);
    // The loaded errors have just the two decimals that the file shows, and the table written from
    // them must still match in full.
    EXPECT_EQ(readText(again), *table_);
}

// Every counted base lands in its read group's cell, in one quality cell and
// in one cycle cell; a base without a full context is left out of the
// context table. The observations are those of a plain count of the
// sample's usable bases (soft clips, adaptor overhang, known sites,
// qualities below 6 and N left out).
TEST_F(RecalFilesSlow, SampleCountsAddUp) {
    const RecalTables tables(suiteDir_->file("one.table"), true);
    // For each read group, the number of usable bases and then the number of mismatches.
    const std::map<std::string, std::pair<double, double>> counted = {{"sample1.L1", {12420137, 46725}},
                                                                      {"sample1.L2", {12372265, 46607}}};
    for (const auto& [name, events] : tables.readGroupTable) {
        for (const auto& [event, entry] : events) {
            uint64_t qualities = 0, contexts = 0, cycles = 0;
            for (const auto& [q, cell] : tables.qualityTable.at(name).at(event)) qualities += cell.observations;
            for (const auto& [q, row] : tables.contextTable.at(name).at(event))
                for (const auto& [text, cell] : row) contexts += cell.observations;
            for (const auto& [q, row] : tables.cycleTable.at(name).at(event))
                for (const auto& [text, cell] : row) cycles += cell.observations;
            // Qualities must match the read-group cell exactly for all three events; only the
            // contexts are allowed to fall short.
            EXPECT_EQ(qualities, entry.observations) << name << " " << event;
            EXPECT_LE(contexts, entry.observations) << name << " " << event;
            // At most 2% of the observations may lack a full context. The lower bound catches a
            // loss that the check above would let through.
            EXPECT_GT(contexts, entry.observations * 0.98) << name << " " << event;
            // The exact match of the cycles is asked of substitutions only.
            if (event == EVENT_SUBSTITUTION) {
                EXPECT_EQ(cycles, entry.observations) << name;
            }
        }
        const RecalEntry& m = tables.readGroupTable.at(name).at(EVENT_SUBSTITUTION);
        const double errors = errorsAsDouble(m.errors);
        printf("%s: %llu observations, %.2f errors\n", name.c_str(), static_cast<unsigned long long>(m.observations),
               errors);
        const auto& [observations, mismatches] = counted.at(name);
        // Allows one part in a thousand, about 12420 of the 12420137 observations of sample1.L1.
        EXPECT_NEAR(double(m.observations), observations, observations * 0.001) << name;
        // The plain count charges each mismatch to its own base. The
        // alignment model spreads a mismatch over the uncertain stretch
        // around it, and the share that lands beside a known site's skipped
        // base is counted: about 11% more here.
        EXPECT_GT(errors, mismatches * 0.98) << name;
        // For sample1.L1 the two bounds are about 45790 and 53734 around 46725 plain mismatches.
        EXPECT_LT(errors, mismatches * 1.15) << name;
    }
}

TEST_F(RecalFilesSlow, ThreadsAndPiecesDoNotChangeTheSampleTable) {
    // The reference table was made with 8 threads and default pieces. These runs change the number
    // of threads or the shard parameters, and the text must not differ by a byte.
    const std::vector<std::vector<std::string>> runs = {{"-t", "1"},
                                                        {"-t", "8", "--shard_param", "1000000/1000"},
                                                        {"-t", "8", "--shard_param", "50000/1000"},
                                                        {"-t", "8", "--shard_param", "10000/1000"}};
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(countShared("run" + std::to_string(i) + ".table", runs[i]), *table_) << runs[i].back();
}

// The part files of three shards, merged in any order, make the one run's
// table; a part read and written again keeps its bytes.
TEST_F(RecalFilesSlow, SampleShardsMergeToTheOneRunTable) {
    // The two chr20 ranges meet at 350000 and 350001 without overlapping. An overlap would count
    // its bases twice in the merged table, and a gap would lose them.
    const std::vector<std::string> shards = {"chr17", "chr20:1-350000", "chr20:350001-700000"};
    std::vector<std::string> parts;
    for (size_t i = 0; i < shards.size(); ++i) {
        parts.push_back(suiteDir_->file("shard" + std::to_string(i) + ".part"));
        // Counting a shard returns the part's bytes, which are used here only to see that the run
        // succeeded. The merge reads the files themselves.
        ASSERT_FALSE(countShared("shard" + std::to_string(i) + ".part", {"-t", "8", "--shard", shards[i]}).empty());
    }
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    for (const auto& order : orders) {
        const std::string out = dir.file("merged.table");
        // The output path comes right after --merge, and the paths behind it are the parts to
        // read.
        std::vector<std::string> group{"--merge", out};
        for (size_t i : order) group.push_back(parts[i]);
        const ProcessResult r = runDeduZoz({}, group);
        ASSERT_EQ(r.status, 0) << r.err;
        // The order in the message tells which of the three merges went wrong.
        EXPECT_EQ(readText(out), *table_) << order[0] << order[1] << order[2];
    }

    for (const std::string& part : parts) {
        RecalCounts counts(0);
        std::vector<std::unique_ptr<RecalEntry[]>> arrays = counts.loadPart(part);
        // A fresh set is used for each part, so the written file holds that part's counts alone.
        counts.addPart(arrays);
        const std::string again = dir.file("again.part");
        counts.writeTable(again, true);
        EXPECT_EQ(readText(again), readText(part)) << part;
    }
}
