// The insert-size metric: which reads stand for a pair, the orientation of
// a pair, the median absolute deviation, the reporting threshold, the widths,
// the trim and the two tables.
#include "algo/metrics/quality/InsertSizeMetric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {
using Orientation = InsertSizeMetric::Orientation;

// A second-of-pair read at pos with a 10-base alignment.
RecordSpec second_read(uint16_t flags, int32_t isize, int32_t pos = 1000, int32_t mpos = 1200) {
    RecordSpec s;
    s.flag = uint16_t(0x1 | 0x80 | flags);
    s.pos = pos;
    s.mpos = mpos;
    s.mtid = 0;
    s.isize = isize;
    return s;
}

void handle(InsertSizeMetric& metric, const RecordSpec& spec, int times = 1) {
    BamRecord record = make_record(spec);
    BAMRead read(&record, nullptr, false);
    for (int i = 0; i < times; ++i) metric.handleRead(read, std::string(1, '\0'), 0);
}

// FR pairs of the given sizes and counts.
InsertSizeMetric finalized(const std::vector<std::pair<int32_t, int>>& sizes) {
    InsertSizeMetric metric;
    for (const auto& [size, count] : sizes) handle(metric, second_read(0x20, size), count);
    metric.finalize();
    return metric;
}

std::vector<std::vector<std::string>> tables_of(const InsertSizeMetric& metric) {
    std::vector<std::vector<std::string>> lines;
    metric.getLines(lines);
    return lines;
}
}  // namespace

// Each pair once, through its second read; the orientation by the 5' ends
// compared as unsigned 32-bit positions.
TEST(InsertSizeMetric, PairSelectionAndOrientation) {
    const int NONE = -1;
    const struct {
        const char* name;
        RecordSpec read;
        int orientation;
    } cases[] = {
        {"forward read, mate reverse downstream", second_read(0x20, 300), InsertSizeMetric::FR},
        {"forward read, mate reverse upstream", second_read(0x20, -300), InsertSizeMetric::RF},
        {"forward read whose start + template wraps below 0", second_read(0x20, -300, 100), InsertSizeMetric::FR},
        {"reverse read, mate starts before its end", second_read(0x10, -300, 1000, 1009), InsertSizeMetric::FR},
        {"reverse read, mate starts at its end", second_read(0x10, 300, 1000, 1010), InsertSizeMetric::RF},
        {"both forward", second_read(0, 300), InsertSizeMetric::TANDEM},
        {"both reverse", second_read(0x10 | 0x20, -300), InsertSizeMetric::TANDEM},
        {"QC-failed pair counts", second_read(0x20 | 0x200, 300), InsertSizeMetric::FR},
        {"first of pair", second_read(0x20 | 0x40, 300), NONE},
        {"duplicate", second_read(0x20 | 0x400, 300), NONE},
        {"secondary", second_read(0x20 | 0x100, 300), NONE},
        {"supplementary", second_read(0x20 | 0x800, 300), NONE},
        {"unmapped", second_read(0x20 | 0x4, 300), NONE},
        {"mate unmapped", second_read(0x20 | 0x8, 300), NONE},
        {"template length 0 (mate on another contig)", second_read(0x20, 0), NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertSizeMetric metric;
        handle(metric, c.read);
        for (int o = 0; o < InsertSizeMetric::ORIENTATIONS; ++o) {
            const auto& histogram = metric.histogram(Orientation(o));
            EXPECT_EQ(histogram.size(), o == c.orientation ? 1u : 0u) << o;
            if (o == c.orientation) {
                EXPECT_EQ(histogram.begin()->first, 300);
            }
        }
    }
    InsertSizeMetric unpaired;
    RecordSpec alone = second_read(0x20, 300);
    alone.flag = 0x80 | 0x20;
    handle(unpaired, alone);
    unpaired.finalize();
    EXPECT_EQ(unpaired.getReadCount(), 0);
}

TEST(InsertSizeMetric, MedianAbsoluteDeviation) {
    const struct {
        std::vector<std::pair<int32_t, int>> sizes;
        double median, mad;
    } cases[] = {
        {{{100, 2}, {200, 2}}, 150, 50},
        {{{100, 1}, {102, 2}, {103, 1}}, 102, 0.5},
        {{{101, 1}, {102, 1}}, 101.5, 0},  // deviations 0.5 and 0.5, cut to 0
        {{{101, 1}}, 101, 0},
    };
    for (const auto& c : cases) {
        const InsertSizeMetric::Block block = finalized(c.sizes).block(InsertSizeMetric::FR);
        EXPECT_EQ(block.MEDIAN_INSERT_SIZE, c.median);
        EXPECT_EQ(block.MEDIAN_ABSOLUTE_DEVIATION, c.mad) << c.median;
    }
}

// An orientation is reported when it holds more pairs than the integer part
// of 5 % of all pairs.
TEST(InsertSizeMetric, FivePercentThreshold) {
    const struct {
        int fr, rf;
        std::string histogramTitle;
        size_t summaryRows;
    } cases[] = {
        {95, 5, "insert_size\tAll_Reads.fr_count", 1},
        {94, 6, "insert_size\tAll_Reads.fr_count\tAll_Reads.rf_count", 2},
        {19, 1, "insert_size\tAll_Reads.fr_count", 1},  // 1 is not above 1
        {39, 3, "insert_size\tAll_Reads.fr_count\tAll_Reads.rf_count", 2},  // 2.1 counts as 2
    };
    for (const auto& c : cases) {
        InsertSizeMetric metric;
        handle(metric, second_read(0x20, 300), c.fr);
        handle(metric, second_read(0x20, -100), c.rf);
        metric.finalize();
        std::vector<std::string> titles;
        metric.getTitles(titles);
        EXPECT_EQ(titles.at(1), c.histogramTitle) << c.rf;
        EXPECT_EQ(tables_of(metric).at(0).size(), c.summaryRows) << c.rf;
        EXPECT_EQ(metric.getReadCount(), c.fr + c.rf);
    }
}

// The window widens one size to each side per step until it holds 99 %.
TEST(InsertSizeMetric, Widths) {
    const auto block = finalized({{98, 1}, {100, 2}, {103, 1}}).block(InsertSizeMetric::FR);
    const int64_t expected[10] = {1, 1, 1, 1, 1, 5, 5, 7, 7, 7};
    for (int w = 0; w < 10; ++w) EXPECT_EQ(block.widths[w], expected[w]) << w;
    // Two sizes 2e9 apart: the window reaches both at once, in one step.
    const auto far = finalized({{100, 1}, {2000000000, 1}}).block(InsertSizeMetric::FR);
    for (int w = 0; w < 10; ++w) EXPECT_EQ(far.widths[w], 2 * 999999950 + 1) << w;
}

// Sizes beyond median + 10 x MAD leave the histogram table, the mean and the
// deviation, but stay in the pair count, the maximum and the widths.
TEST(InsertSizeMetric, FarSizesTrimmedButCounted) {
    InsertSizeMetric metric = finalized({{100, 9}, {5000, 1}});
    const auto& block = metric.block(InsertSizeMetric::FR);
    EXPECT_EQ(block.READ_PAIRS, 10);
    EXPECT_EQ(block.MAX_INSERT_SIZE, 5000);
    EXPECT_EQ(block.MEAN_INSERT_SIZE, 100);
    EXPECT_EQ(block.STANDARD_DEVIATION, 0);
    EXPECT_EQ(block.widths[8], 1);
    EXPECT_EQ(block.widths[9], 2 * 4900 + 1);
    EXPECT_EQ(tables_of(metric).at(1), std::vector<std::string>{"100\t9"});
}

// The rows as printed, and the two tables of a single pair and of none.
TEST(InsertSizeMetric, Tables) {
    InsertSizeMetric metric;
    handle(metric, second_read(0x20, 100), 2);
    handle(metric, second_read(0x20, 104), 2);
    handle(metric, second_read(0, 105), 2);
    metric.finalize();
    std::vector<std::string> titles;
    metric.getTitles(titles);
    EXPECT_EQ(titles.at(0).back(), 'T') << "no tab after the last name";
    EXPECT_EQ(tables_of(metric),
              (std::vector<std::vector<std::string>>{
                  {"102.000000\t2.000000\t100\t104\t102.000000\t2.309401\t4\tFR\t5\t5\t5\t5\t5\t5\t5\t5\t5\t5",
                   "105.000000\t0.000000\t105\t105\t105.000000\t0.000000\t2\tTANDEM\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1"},
                  {"100\t2\t0", "104\t2\t0", "105\t0\t2"}}));

    InsertSizeMetric single = finalized({{250, 1}});
    const auto tables = tables_of(single);
    EXPECT_EQ(tables.at(0).at(0).substr(0, 38), "250.000000\t0.000000\t250\t250\t250.000000");
    EXPECT_TRUE(std::isnan(single.block(InsertSizeMetric::FR).STANDARD_DEVIATION)) << "0 / 0";
    EXPECT_EQ(tables.at(1), std::vector<std::string>{"250\t1"});

    InsertSizeMetric none = finalized({});
    titles.clear();
    none.getTitles(titles);
    EXPECT_EQ(titles.at(1), "insert_size");
    EXPECT_EQ(tables_of(none), (std::vector<std::vector<std::string>>{{}, {}}));
}

TEST(InsertSizeMetric, MergeAddsHistograms) {
    InsertSizeMetric a, b;
    handle(a, second_read(0x20, 100), 2);
    handle(b, second_read(0x20, 100), 1);
    handle(b, second_read(0, 100), 1);
    a.merge(b);
    EXPECT_EQ(a.histogram(InsertSizeMetric::FR).at(100), 3);
    EXPECT_EQ(a.histogram(InsertSizeMetric::TANDEM).at(100), 1);
    a.reset();
    a.finalize();
    EXPECT_EQ(a.getReadCount(), 0);
}
