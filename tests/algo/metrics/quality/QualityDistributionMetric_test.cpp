// The quality distribution read by read: which reads and bases count, and
// reads without qualities or with values past the table.
#include "algo/metrics/quality/QualityDistributionMetric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {
// Checks the number of bases per quality value by running small hand-built reads through the
// metric and comparing its text rows whole, trailing tab included. rows_after does this with a
// fresh metric per call, so cases share no counts. The merge test drives two metrics by hand
// because it needs both alive at once. Expected rows follow from the quality letters, whose code
// less 33 is the quality: 'I' is 73 - 33 = 40.
RecordSpec read_spec(uint16_t flag, std::string seq, std::string qual) {
    RecordSpec s;
    s.flag = flag;
    s.cigar = std::to_string(seq.size()) + "M";
    s.seq = std::move(seq);
    s.qual = std::move(qual);
    return s;
}

std::vector<std::string> rows_after(const QualityDistributionMetricBuilder& config, const std::vector<RecordSpec>& specs) {
    QualityDistributionMetric metric(&config);
    // Copied, not referenced, because the bases are rewritten below.
    for (RecordSpec s : specs) {
        // BAM's base code has no 'n' or '.': such letters reach the metric
        // through the view's decoded bases, as another reader would give them.
        std::string letters = s.seq;
        for (char& base : s.seq) base = base == 'n' || base == '.' ? 'A' : base;
        BamRecord record = make_record(s);
        BAMRead read(&record, nullptr, false);
        // read.seq then points into letters, which must outlive handleRead. For "ANCnA." the
        // record holds "ANCAAA" but the metric sees the original letters, so A, C and A remain:
        // three bases of quality 2.
        if (letters != s.seq) read.seq = letters.data();
        metric.handleRead(read, std::string(1, '\0'), 0);
    }
    std::vector<std::vector<std::string>> lines;
    metric.getLines(lines);
    return lines.at(0);
}

const QualityDistributionMetricBuilder qualities_builder(false), original_builder(true);
}  // namespace

TEST(QualityDistributionMetric, Cases) {
    const struct {
        const char* name;
        std::vector<RecordSpec> reads;
        // Values past the table come from letters outside the printable range: \xe9 is 233 - 33 =
        // 200, \xa1 is 128, and \x1f is 31 - 33, which wraps to 254 in a byte. \xa0 gives 127, the
        // highest value with a row.
        std::vector<std::string> rows;
    } cases[] = {
        {"counts per quality, ascending, none for absent values", {read_spec(0, "ACGTA", "I+I5I")}, {"10\t1\t", "20\t1\t", "40\t3\t"}},
        {"no-calls N, n and . are left out", {read_spec(0, "ANCnA.", "######")}, {"2\t3\t"}},
        {"QC-failed read changes nothing", {read_spec(0x200, "AC", "II")}, {}},
        {"secondary and supplementary reads change nothing", {read_spec(0x100, "AC", "II"), read_spec(0x800, "AC", "II")}, {}},
        {"unmapped read counts", {read_spec(0x4, "AC", "II")}, {"40\t2\t"}},
        {"a read without qualities adds nothing", {read_spec(0, "ACG", "*")}, {}},
        {"values above 127 have no row", {read_spec(0, "ACG", std::string("\xe9\x1f\xa1"))}, {}},
        {"127 is the last row", {read_spec(0, "A", std::string("\xa0"))}, {"127\t1\t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_after(qualities_builder, c.reads), c.rows);
    }
}

TEST(QualityDistributionMetric, MergeAndReset) {
    QualityDistributionMetric a(&qualities_builder), b(&qualities_builder);
    // Both metrics get the same read, so after the merge each quality's count is 1 + 1 = 2.
    for (auto* metric : {&a, &b}) {
        BamRecord record = make_record(read_spec(0, "AC", "I5"));
        BAMRead read(&record, nullptr, false);
        metric->handleRead(read, std::string(1, '\0'), 0);
    }
    a.merge(b);
    std::vector<std::vector<std::string>> lines;
    a.getLines(lines);
    EXPECT_EQ(lines.at(0), (std::vector<std::string>{"20\t2\t", "40\t2\t"}));
    EXPECT_EQ(a.getReadCount(), 2);
    a.reset();
    // Without this, at(0) could still be the table from before the reset.
    lines.clear();
    a.getLines(lines);
    EXPECT_TRUE(lines.at(0).empty());
    EXPECT_EQ(a.getReadCount(), 0);
}

// The original-quality metric takes no read: an empty title and no rows.
TEST(QualityDistributionMetric, OriginalQualitiesWriteAnEmptyTable) {
    // With qualities_builder the same read would give the row "40\t2\t", so the empty result comes
    // from the builder.
    EXPECT_TRUE(rows_after(original_builder, {read_spec(0, "AC", "II")}).empty());
    QualityDistributionMetric metric(&original_builder);
    std::vector<std::string> titles;
    metric.getTitles(titles);
    EXPECT_EQ(titles, std::vector<std::string>{""});
    QualityDistributionMetric plain(&qualities_builder);
    titles.clear();
    plain.getTitles(titles);
    EXPECT_EQ(titles, std::vector<std::string>{"QUALITY\tCOUNT_OF_Q\t"});
}
