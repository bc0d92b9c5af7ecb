// The alignment summary metric read by read, its adapter k-mers, its median
// and its split into read categories.
#include "algo/metrics/AlignmentSummaryMetric.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/CountMedian.h"
#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {
// The second sequence has 66 bases: 34, then eight N, then 24. AdapterKmers derives its expected
// counts from that layout, and the PCT_ADAPTER cases copy their reads from the start of the first
// sequence, so an edit here has to be carried into both.
const std::vector<std::string> default_adapters = {
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
};

// One read of a case: its fields, and its tags as (tag, value) pairs.
struct ReadCase {
    // A "*" sequence in the spec stands for a read without bases, which the cases keep apart from
    // a read made without a sequence argument: the latter is expected to count 10 aligned bases
    // under 10M, none of them a mismatch.
    RecordSpec spec;
    std::vector<std::pair<const char*, int64_t>> tags;
};

RecordSpec spec(uint16_t flag, const char* cigar = "10M", const char* seq = "", uint8_t mapq = 60) {
    RecordSpec s;
    s.flag = flag;
    s.cigar = cigar;
    s.seq = seq;
    s.mapq = mapq;
    return s;
}

// Flags 0x1 and 0x40 make a paired first-of-pair read, and 0x8 stays clear, so the mate counts as
// mapped. With the default mtid of 0 only isize decides whether the pair is chimeric; mtid 1 puts
// the mate on another contig.
RecordSpec paired(int32_t isize, int32_t mtid = 0, uint8_t mapq = 60) {
    RecordSpec s = spec(0x1 | 0x40, "10M", "", mapq);
    s.mtid = mtid;
    s.mpos = 300;
    s.isize = isize;
    return s;
}

// Qualities are text with an offset of 33: '4' is 52 - 33 = 19 and '5' is 53 - 33 = 20.
// "4444455555" therefore holds five bases below Q20 and five that reach it.
RecordSpec with_qual(RecordSpec s, const char* qual) {
    s.qual = qual;
    return s;
}

// Title names to the values of the metric's one row.
std::map<std::string, std::string> columns(const ReadMetrics& metric) {
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> lines;
    metric.getTitles(titles);
    metric.getLines(lines);
    std::map<std::string, std::string> out;
    // The titles of a table are one tab-joined string, and so is a row. at() throws when the
    // metric reports no table or no row, so a broken metric fails the test instead of reading out
    // of bounds.
    std::istringstream names(titles.at(0)), values(lines.at(0).at(0));
    // Names and values advance in step until either runs out. Both strings end in a tab, which
    // adds no empty last entry because getline fails once nothing is left to extract.
    for (std::string name, value; std::getline(names, name, '\t') && std::getline(values, value, '\t');) out[name] = value;
    return out;
}

// Handles the reads (reference: 1000 'A' from position 0, or ref) into one
// fresh metric and finalizes it.
std::unique_ptr<ReadMetrics> handled(const std::vector<ReadCase>& reads, const std::string& ref = std::string(1000, 'A'),
                                     const std::vector<std::string>& adapters = default_adapters) {
    // Held by pointer, so growth of the vector moves the pointers and leaves the builders at their
    // addresses.
    static std::vector<std::unique_ptr<AlignmentSummaryMetricBuilder>> builders;  // outlive the metrics
    builders.push_back(std::make_unique<AlignmentSummaryMetricBuilder>(buildAdapterKmers(adapters), 100000));
    std::unique_ptr<ReadMetrics> metric = builders.back()->create();
    for (const ReadCase& c : reads) {
        BamRecord record = make_record(c.spec);
        for (const auto& [tag, value] : c.tags) add_int_tag(record, tag, 'i', value);
        // The view points at the record of this iteration, so both have to stay alive until
        // handleRead returns.
        BAMRead read(&record, nullptr, false);
        // The reference string starts at position 0, so an index into ref is also a position on
        // the contig.
        metric->handleRead(read, ref, 0);
    }
    // Finalizing comes after the last read and before getLines: rates and medians depend on the
    // complete counts.
    metric->finalize();
    return metric;
}
}  // namespace

TEST(AlignmentSummaryMetric, EdgeCases) {
    const std::string T10 = "TAAAAAAAAA", N10 = "NAAAAAAAAA";
    // Each read carries one mismatch, at opposite ends of the stored sequence. Counted by cycle
    // both fall on cycle 100, hence one bad cycle; counted by index they would fall on two
    // different ones. The mismatch rate is 2 / 200 = 0.01.
    std::string reverse_mismatch(100, 'A'), forward_mismatch(100, 'A');
    reverse_mismatch[0] = 'C';     // index 0 of a reverse read: cycle 100
    forward_mismatch[99] = 'C';    // index 99 of a forward read: cycle 100
    // Some expected values are chosen to tell two readings apart. The MQ 19 pair leaves numerator
    // and denominator, giving 1 / 1 and not 1 / 2. The read without bases stays out of the median:
    // mismatches 1 and 3 give 2, while an added 0 would give 1. In 10M2I10M3D10M the two indels
    // count as events, not bases, over 30 aligned bases: 2 / 30 = 0.066667. Of the two adapter
    // reads, the first differs from the k-mer in one base and the second in two, so one of two
    // matches.
    const struct {
        const char* name;
        std::vector<ReadCase> reads;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"secondary changes nothing", {{spec(0x100, "10M", T10.c_str()), {}}}, {{"TOTAL_READS", "0"}, {"PF_ALIGNED_BASES", "0"}, {"BAD_CYCLES", "0"}}},
        {"supplementary changes nothing", {{spec(0x800), {}}}, {{"TOTAL_READS", "0"}, {"MEAN_READ_LENGTH", "0.000000"}}},
        {"QC-failed mapped read: total, length and no-call cycles only",
         {{spec(0x200, "10M", N10.c_str()), {}}},
         {{"TOTAL_READS", "1"}, {"PF_READS", "0"}, {"MEAN_READ_LENGTH", "10.000000"}, {"BAD_CYCLES", "1"},
          {"PF_READS_ALIGNED", "0"}, {"PF_ALIGNED_BASES", "0"}, {"PCT_PF_READS", "0.000000"}}},
        {"template of 100000 is no chimera", {{paired(-100000), {}}}, {{"PCT_CHIMERAS", "0.000000"}, {"READS_ALIGNED_IN_PAIRS", "1"}}},
        {"template of 100001 is a chimera", {{paired(100001), {}}, {paired(10), {}}}, {{"PCT_CHIMERAS", "0.500000"}}},
        {"mate on another contig is a chimera", {{paired(0, 1), {}}}, {{"PCT_CHIMERAS", "1.000000"}}},
        {"no MQ tag: a candidate whatever the mapping quality", {{paired(100001, 0, 0), {}}}, {{"PCT_CHIMERAS", "1.000000"}}},
        {"MQ 19 takes the pair out of the candidates", {{paired(100001), {{"MQ", 19}}}, {paired(100001), {{"MQ", 20}}}},
         {{"PCT_CHIMERAS", "1.000000"}}},
        {"mate unmapped: not in pairs", {{spec(0x1 | 0x8), {}}}, {{"READS_ALIGNED_IN_PAIRS", "0"}, {"PCT_CHIMERAS", "0.000000"}}},
        {"MAPQ 19 is not high quality", {{spec(0, "10M", "", 19), {}}},
         {{"PF_HQ_ALIGNED_READS", "0"}, {"PF_HQ_ALIGNED_BASES", "0"}, {"PF_ALIGNED_BASES", "10"}}},
        {"MAPQ 20 is high quality", {{spec(0, "10M", "", 20), {}}}, {{"PF_HQ_ALIGNED_READS", "1"}, {"PF_HQ_ALIGNED_BASES", "10"}}},
        {"Q20 counts, Q19 does not", {{with_qual(spec(0), "4444455555"), {}}}, {{"PF_HQ_ALIGNED_Q20_BASES", "5"}}},
        {"reverse read index 0 is cycle 100",
         {{spec(0x10, "100M", reverse_mismatch.c_str()), {}}, {spec(0, "100M", forward_mismatch.c_str()), {}}},
         {{"BAD_CYCLES", "1"}, {"PF_MISMATCH_RATE", "0.010000"}, {"PF_HQ_ERROR_RATE", "0.010000"}, {"STRAND_BALANCE", "0.500000"}}},
        {"mismatches and their median",
         {{spec(0, "10M", "CCAAAAAAAA"), {}}, {spec(0), {}}, {spec(0), {}}, {spec(0), {}}},
         {{"PF_HQ_MEDIAN_MISMATCHES", "0.000000"}, {"PF_MISMATCH_RATE", "0.050000"}}},
        {"mapped read without bases: none compared", {{spec(0, "10M", "*"), {}}, {spec(0, "10M", "AAAAA"), {}}},
         {{"TOTAL_READS", "2"}, {"PF_READS_ALIGNED", "2"}, {"PF_ALIGNED_BASES", "5"}, {"MEAN_READ_LENGTH", "2.500000"}}},
        {"a read without bases has no mismatches and no indels",
         {{spec(0, "10M2I10M", "*"), {}}, {spec(0, "10M", "CAAAAAAAAA"), {}}, {spec(0, "10M", "CCCAAAAAAA"), {}}},
         {{"PF_INDEL_RATE", "0.000000"}, {"PF_HQ_ALIGNED_READS", "3"}, {"PF_HQ_MEDIAN_MISMATCHES", "2.000000"}}},
        {"indel events per aligned base", {{spec(0, "10M2I10M3D10M"), {}}},
         {{"PF_INDEL_RATE", "0.066667"}, {"PF_ALIGNED_BASES", "30"}}},
        {"XN 1 is a noise read", {{spec(0), {{"XN", 1}}}, {spec(0), {{"XN", 2}}}}, {{"PF_NOISE_READS", "1"}}},
        {"unmapped read with one mismatch to an adapter k-mer",
         {{spec(0x4, "*", "AATGATACGGCGACCTCCGAG"), {}}, {spec(0x4, "*", "AATGATACGGCGACGTCCGAG"), {}}},
         {{"PCT_ADAPTER", "0.500000"}, {"PF_READS_ALIGNED", "0"}, {"PCT_PF_READS_ALIGNED", "0.000000"}}},
        {"adapter k-mer only at the read's start", {{spec(0x4, "*", "CAATGATACGGCGACCACCGAG"), {}}}, {{"PCT_ADAPTER", "0.000000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh metric for each case, so no counts carry over from the case before.
        const auto got = columns(*handled(c.reads));
        // Just the listed columns are compared. A misspelt title makes at() throw, so it cannot
        // pass unnoticed.
        for (const auto& [name, value] : c.expected) EXPECT_EQ(got.at(name), value) << name;
    }
}

// Bases the reference lacks are NUL and count as mismatches.
TEST(AlignmentSummaryMetric, MissingReferenceBasesAreMismatches) {
    std::string ref(1000, 'A');
    // Five characters are replaced by five NULs, so the length and the later positions stay the
    // same. The read covers 100 to 109 and meets NULs at 105 to 109: 5 / 10 = 0.5.
    ref.replace(105, 5, 5, '\0');
    RecordSpec s = spec(0);  // 10 bases at 100
    const auto got = columns(*handled({{s, {}}}, ref));
    EXPECT_EQ(got.at("PF_MISMATCH_RATE"), "0.500000");
}

TEST(AlignmentSummaryMetric, AdapterKmers) {
    // The last possible start is left out: a sequence of n bases has n - 16 starts, so 17 bases
    // give one k-mer and 16 give none.
    const std::string a17 = "ACGTACGTACGTACGTA";
    const struct {
        const char* name;
        std::vector<std::string> adapters;
        std::vector<std::string> expected;
    } cases[] = {
        {"16 bases give none", {"ACGTACGTACGTACGT"}, {}},
        {"17 bases give the first 16", {a17}, {"ACGTACGTACGTACGT"}},
        {"short and empty sequences give none", {"", "ACGT", ""}, {}},
        {"duplicates once", {a17, a17}, {"ACGTACGTACGTACGT"}},
    };
    for (const auto& c : cases) EXPECT_EQ(buildAdapterKmers(c.adapters), c.expected) << c.name;

    // Adapter 4 of the defaults: 50 starts, of which 29 hold at most one of
    // its eight N, two of them exactly one.
    const std::vector<std::string> kmers = buildAdapterKmers({default_adapters[1]});
    // The N lie at indexes 34 to 41. Starts 0 to 18 end before them and 42 to 49 begin after them,
    // 19 + 8 = 27 k-mers. Start 19 reaches the first N alone and start 41 holds the last N alone,
    // which makes 29.
    EXPECT_EQ(kmers.size(), 29u);
    std::vector<std::string> with_n;
    for (const std::string& k : kmers)
        if (k.find('N') != std::string::npos) with_n.push_back(k);
    EXPECT_EQ(with_n, (std::vector<std::string>{"CTGAACTCCAGTCACN", "NATCTCGTATGCCGTC"}));
    // An N of a k-mer matches only an N.
    EXPECT_TRUE(isAdapterRead("CTGAACTCCAGTCACN", 16, {"CTGAACTCCAGTCACN"}));
    // The A against the k-mer's N is the one mismatch allowed.
    EXPECT_TRUE(isAdapterRead("CTGAACTCCAGTCACA", 16, {"CTGAACTCCAGTCACN"}));
    // G against C and A against N make two mismatches, one too many.
    EXPECT_FALSE(isAdapterRead("CTGAACTCCAGTCAGA", 16, {"CTGAACTCCAGTCACN"}));
    // A read shorter than the 16 bases of a k-mer cannot match, even when all its bases agree.
    EXPECT_FALSE(isAdapterRead("CTGAACTCCAGTCAC", 15, {"CTGAACTCCAGTCACN"}));
}

TEST(AlignmentSummaryMetric, MedianOfCounts) {
    // Keys are values and mapped numbers say how often they occur: {1: 2, 4: 1} is 1, 1, 4 with
    // median 1. An even total averages the middle two, so 1 and 3 give 2. A key with count 0 adds
    // nothing, and an empty map gives 0.
    const struct {
        std::map<int64_t, int64_t> counts;
        double median;
    } cases[] = {
        {{}, 0}, {{{7, 1}}, 7}, {{{0, 3}, {2, 1}}, 0}, {{{1, 1}, {3, 1}}, 2}, {{{1, 2}, {4, 1}}, 1}, {{{0, 0}, {5, 1}}, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(median_of_counts(c.counts), c.median) << testing::PrintToString(c.counts);
}

TEST(MultiCategroyAlignmentSummaryMetric, RowsByCategory) {
    MultiCategroyAlignmentSummaryMetricBuilder builder(AlignmentSummaryMetricBuilder({}, 100000));
    const std::string ref(1000, 'A');
    auto rows_of = [&](const std::vector<uint16_t>& flags) {
        std::unique_ptr<ReadMetrics> metric = builder.create();
        for (uint16_t flag : flags) {
            BamRecord record = make_record(spec(flag));
            BAMRead read(&record, nullptr, false);
            metric->handleRead(read, ref, 0);
        }
        metric->finalize();
        std::vector<std::vector<std::string>> lines;
        metric->getLines(lines);
        std::string rows;
        // Cuts the row at its second tab, which leaves the category and TOTAL_READS.
        for (const std::string& row : lines.at(0)) rows += row.substr(0, row.find('\t', row.find('\t') + 1)) + ";";
        return rows;
    };
    EXPECT_EQ(rows_of({}), "UNPAIRED\t0;");
    // 0x41 is first of pair and 0x81 second. PAIR adds both up, 1 + 2 = 3, and no UNPAIRED row
    // appears because no unpaired read came in.
    EXPECT_EQ(rows_of({0x41, 0x81, 0x81}), "FIRST_OF_PAIR\t1;SECOND_OF_PAIR\t2;PAIR\t3;");
    // The secondary read (0x100) is counted in no row, while SECOND_OF_PAIR is written even at
    // zero once a first-of-pair read is present.
    EXPECT_EQ(rows_of({0x41, 0x0, 0x100}), "FIRST_OF_PAIR\t1;SECOND_OF_PAIR\t0;PAIR\t1;UNPAIRED\t1;");
    // Paired without first or second: second of pair.
    EXPECT_EQ(rows_of({0x41, 0x1}), "FIRST_OF_PAIR\t1;SECOND_OF_PAIR\t1;PAIR\t2;");
    // Second-of-pair reads alone: the one UNPAIRED row, of zeros.
    EXPECT_EQ(rows_of({0x81}), "UNPAIRED\t0;");

    std::unique_ptr<ReadMetrics> empty = builder.create();
    empty->finalize();
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> lines;
    empty->getTitles(titles);
    empty->getLines(lines);
    EXPECT_EQ(titles, std::vector<std::string>{
        "CATEGORY\tTOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
        "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\tPF_HQ_MEDIAN_MISMATCHES\t"
        "PF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\t"
        "PCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER\t"});
    // With no reads the denominators are zero, and the rates must still print as 0.000000, not as
    // nan.
    EXPECT_EQ(lines, std::vector<std::vector<std::string>>{{
        "UNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0\t"
        "0.000000\t0\t0.000000\t0.000000\t0.000000\t"}});
}

// Piece metrics add up to what one metric over all the reads gives, and
// reset empties a metric for reuse.
TEST(MultiCategroyAlignmentSummaryMetric, MergeAndReset) {
    MultiCategroyAlignmentSummaryMetricBuilder builder(AlignmentSummaryMetricBuilder({}, 100000));
    const std::string ref(1000, 'A');
    // The reads differ in what they feed: a no-call and a mismatch, a reverse second-of-pair read
    // with a deletion, a template beyond the 100000 limit, an unmapped read and one of low mapping
    // quality. A counter dropped by merge or reset then has a chance to show.
    const std::vector<RecordSpec> reads = {spec(0x41, "10M", "NAAAAAAAAC"), spec(0x91, "5M1D5M", "ACAAAAAAAA"),
                                           paired(200000), spec(0x4, "*", "NNNNNNNNNN"), spec(0x0, "10M", "", 10)};
    // Handles the half-open range from, to, so adjoining ranges share no read.
    auto handle = [&](ReadMetrics& metric, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            BamRecord record = make_record(reads[i]);
            BAMRead read(&record, nullptr, false);
            metric.handleRead(read, ref, 0);
        }
    };
    // Finalizes the metric as well, so call it after all handling and merging.
    auto text = [](ReadMetrics& metric) {
        metric.finalize();
        std::vector<std::vector<std::string>> lines;
        metric.getLines(lines);
        std::string all;
        for (const std::string& row : lines.at(0)) all += row + "\n";
        return all;
    };
    std::unique_ptr<ReadMetrics> whole = builder.create(), first = builder.create(), second = builder.create();
    handle(*whole, 0, reads.size());
    handle(*first, 0, 2);
    handle(*second, 2, reads.size());
    // The first piece holds no unpaired read and the second holds two, so merge also has to bring
    // in a category its target has not seen. Both pieces are still unfinalized: their counts can
    // be added, their rates and medians could not.
    first->merge(*second);
    const std::string expected = text(*whole);
    EXPECT_EQ(text(*first), expected);

    std::unique_ptr<ReadMetrics> reused = builder.create();
    handle(*reused, 0, 3);
    // Without a full reset, the first three reads would count twice and FIRST_OF_PAIR would show 4
    // reads instead of 2.
    reused->reset();
    handle(*reused, 0, reads.size());
    EXPECT_EQ(text(*reused), expected);
    // The plain builder creates a metric of another type than the one split by category, so the
    // cast inside merge has to throw.
    EXPECT_THROW(whole->merge(*AlignmentSummaryMetricBuilder({}, 1).create()), std::bad_cast);
}
