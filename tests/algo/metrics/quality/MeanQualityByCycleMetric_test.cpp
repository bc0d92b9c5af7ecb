// The mean quality by cycle read by read: which reads count, the cycle of a
// reverse or second-of-pair base, the rows of uneven reads, and reads
// without qualities.
#include "algo/metrics/quality/MeanQualityByCycleMetric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {
// Checks the mean base quality per cycle by feeding hand-built BAM records to the metric and
// reading back the rows it writes. Tests describe reads as specs, which handle turns into records
// and passes on one at a time; rows_of then parses the tab-separated table into numbers. Parsing
// lets means be compared as doubles and cycles without bases be recognised as NaN. A metric
// gathers state over its reads, so rows are taken only after the reads they should cover.
RecordSpec read_spec(uint16_t flag, int length, std::string qual = "") {
    RecordSpec s;
    s.flag = flag;
    s.cigar = std::to_string(length) + "M";
    s.qual = std::move(qual);
    return s;
}

// The CIGAR keeps the length given to read_spec, so bases needs that many letters: "NA" goes with
// length 2.
RecordSpec with_bases(RecordSpec s, const char* bases) {
    s.seq = bases;
    return s;
}

void handle(ReadMetrics& metric, const std::vector<RecordSpec>& specs) {
    for (const RecordSpec& s : specs) {
        // The read is built on the record's address, so the record is declared first and destroyed
        // last.
        BamRecord record = make_record(s);
        BAMRead read(&record, nullptr, false);
        metric.handleRead(read, std::string(1, '\0'), 0);
    }
}

// The rows as "cycle mean" pairs, the mean as a number (NaN stays NaN).
std::vector<std::pair<int, double>> rows_of(const ReadMetrics& metric) {
    std::vector<std::vector<std::string>> lines;
    metric.getLines(lines);
    std::vector<std::pair<int, double>> rows;
    // at(0) throws if getLines delivers no table, so a metric without rows must still deliver an
    // empty one.
    for (const std::string& line : lines.at(0)) {
        EXPECT_EQ(line.back(), '\t') << line;
        const size_t tab = line.find('\t');
        // strtod stops at the trailing tab and also accepts "nan", so "1\t15\t" becomes {1, 15}
        // and a 0 / 0 mean stays NaN.
        rows.emplace_back(std::stoi(line.substr(0, tab)), std::strtod(line.c_str() + tab + 1, nullptr));
    }
    return rows;
}

// Metrics are given pointers to these builders; static storage keeps them alive longer than the
// metrics of the tests.
const MeanQualityByCycleMetricBuilder qualities(false), original(true);
}  // namespace

TEST(MeanQualityByCycleMetric, Cases) {
    // Each letter stands for its code less 33: '+' is 43 - 33 = 10, '5' is 20, '?' is 30 and 'I'
    // is 40.
    const std::string q10_20_30_40 = "+5?I";
    const struct {
        const char* name;
        std::vector<RecordSpec> reads;
        std::vector<std::pair<int, double>> rows;
        // Checked apart from the rows, since a read can count without adding a cycle: the "*" case
        // expects two reads but one row.
        int64_t readCount;
    } cases[] = {
        {"reverse read counts from its end", {read_spec(0x10, 4, q10_20_30_40)}, {{1, 40}, {2, 30}, {3, 20}, {4, 10}}, 1},
        {"forward read in read order", {read_spec(0, 4, q10_20_30_40)}, {{1, 10}, {2, 20}, {3, 30}, {4, 40}}, 1},
        {"means over reads", {read_spec(0, 2, "++"), read_spec(0x4, 2, "5?")}, {{1, 15}, {2, 20}}, 2},
        {"second of pair continues after the longest read",
         {read_spec(0x1 | 0x40, 2, "++"), read_spec(0x1 | 0x80 | 0x10, 2, "5?")}, {{1, 10}, {2, 10}, {3, 30}, {4, 20}}, 2},
        {"0x80 without 0x1 is no second of pair", {read_spec(0x80, 2, "++")}, {{1, 10}, {2, 10}}, 1},
        {"secondary, supplementary and QC-failed reads are skipped",
         {read_spec(0x100, 2, "II"), read_spec(0x800, 2, "II"), read_spec(0x200, 2, "II"), read_spec(0, 1, "+")}, {{1, 10}}, 1},
        {"a read without qualities adds no cycle", {read_spec(0, 3, "*"), read_spec(0, 1, "+")}, {{1, 10}}, 2},
        {"a quality above 127 that is not 0xFF counts", {read_spec(0, 2, std::string("\xe9+"))}, {{1, 200}, {2, 10}}, 1},
        {"an unplaced read without bases", {read_spec(0x4, 0)}, {}, 1},
        {"a no-call base counts", {with_bases(read_spec(0, 2, "#+"), "NA")}, {{1, 2}, {2, 10}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeanQualityByCycleMetric metric(&qualities);
        handle(metric, c.reads);
        // Exact equality works because these means are whole numbers; a NaN would not even equal
        // itself, so cycles without bases have tests of their own.
        EXPECT_EQ(rows_of(metric), c.rows);
        EXPECT_EQ(metric.getReadCount(), c.readCount);
    }
}

// First-of-pair reads of 50 and second-of-pair reads of 75 bases: cycles 51
// to 75 of the first reads have no base (0 / 0), then 75 second-read cycles.
TEST(MeanQualityByCycleMetric, UnevenMatesGiveNotANumber) {
    MeanQualityByCycleMetric metric(&qualities);
    handle(metric, {read_spec(0x1 | 0x40, 50), read_spec(0x1 | 0x80, 75)});
    const auto rows = rows_of(metric);
    ASSERT_EQ(rows.size(), 150u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, int(i + 1));
        // Index i is cycle i + 1, so 50 to 74 are cycles 51 to 75.
        if (i >= 50 && i < 75)
            EXPECT_TRUE(std::isnan(rows[i].second)) << i;
        else
            EXPECT_EQ(rows[i].second, 30) << i;
    }
}

// Pieces of different lengths merge into one, longest first or last.
TEST(MeanQualityByCycleMetric, MergeGrows) {
    MeanQualityByCycleMetric longer(&qualities), shorter(&qualities), total(&qualities);
    handle(longer, {read_spec(0x1 | 0x80, 3, "+++")});
    handle(shorter, {read_spec(0, 1, "5")});
    // The one-base piece goes in first, so the second merge has to widen total from one cycle to
    // three per mate. The second-of-pair bases then stand in rows 4 to 6, after the three cycles
    // kept for other reads.
    total.merge(shorter);
    total.merge(longer);
    const auto rows = rows_of(total);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (std::pair<int, double>{1, 20}));
    // Only the second-of-pair read reaches three bases, which leaves rows 2 and 3 with nothing to
    // average.
    EXPECT_TRUE(std::isnan(rows[1].second) && std::isnan(rows[2].second));
    EXPECT_EQ(rows[3], (std::pair<int, double>{4, 10}));
    EXPECT_EQ(rows[5], (std::pair<int, double>{6, 10}));
    EXPECT_EQ(total.getReadCount(), 2);
    total.reset();
    EXPECT_TRUE(rows_of(total).empty());
    EXPECT_EQ(total.getReadCount(), 0);
}

// The original-quality metric counts reads but has no per-base data: an
// empty title and no rows.
TEST(MeanQualityByCycleMetric, OriginalQualitiesWriteAnEmptyTable) {
    MeanQualityByCycleMetric metric(&original);
    // Flag 0x200 marks a QC failure, so just the first of the two reads is counted.
    handle(metric, {read_spec(0, 4), read_spec(0x200, 4)});
    EXPECT_EQ(metric.getReadCount(), 1);
    std::vector<std::string> titles;
    metric.getTitles(titles);
    EXPECT_EQ(titles, std::vector<std::string>{""});
    EXPECT_TRUE(rows_of(metric).empty());
    MeanQualityByCycleMetric plain(&qualities);
    titles.clear();
    plain.getTitles(titles);
    EXPECT_EQ(titles, std::vector<std::string>{"CYCLE\tMEAN_QUALITY\t"});
}
