// Applying a loaded table to reads: the lookup arrays built at load time, the
// rewrite of a read's base, insertion and deletion qualities, and runs of the
// binary with -q tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalStaticTables.h"
#include "algo/deduzoz/RecalTables.h"
#include "base/Log10Tables.h"
#include "support/RecalTableText.h"
#include "support/TestSupport.h"
#include "DeduZozExamples.h"

namespace {

// A million observations per cell: each cell's data decide its quality,
// within the prior's reach. Read group g1: M at 30, D at 40, no I row;
// quality 20 -> 20, 25 -> 22; context AC of quality 20 -> 18 (delta -2);
// cycle 3 of quality 20 -> 23 (delta +3); deletion quality 45 -> 37 (the prior pulls), its
// context ACG -> 31. Read group g2: an M row alone, at 30.
TableRows standardRows() {
    TableRows t;
    t.readGroups = {"g1\tM\t30.0000\t30.0000\t1000000\t1000.00", "g1\tD\t40.0000\t45.0000\t1000000\t100.00",
                    "g2\tM\t30.0000\t30.0000\t1000000\t1000.00"};
    t.qualities = {"g1\t20\tM\t20.00\t1000000\t10000.00", "g1\t25\tM\t22.00\t1000000\t6310.00",
                   "g1\t45\tD\t35.00\t1000000\t316.00"};
    t.covariates = {"g1\t20\tAC\tContext\tM\t18.00\t1000000\t15849.00",
                    "g1\t45\tACG\tContext\tD\t30.00\t1000000\t1000.00",
                    "g1\t20\t3\tCycle\tM\t23.00\t1000000\t5012.00"};
    return t;
}

class RecalApply : public ::testing::Test {
protected:
    void SetUp() override {
        init_log10_tables();
        init_recal_static_tables();
    }

    std::unique_ptr<RecalTables> load(const TableRows& rows, bool tableOnly = false) {
        const std::string path = dir.file("table" + std::to_string(++loaded) + ".txt");
        write_file(path, tableText(rows));
        return std::make_unique<RecalTables>(path, tableOnly);
    }

    TempDir dir;
    int loaded = 0;
};

struct ReadOut {
    int result = 0;
    std::vector<uint8_t> qualities;
    std::string insertions, deletions;
};

ReadOut apply(const RecalTables& tables, const std::string& group, const std::string& bases,
              std::vector<uint8_t> qualities, int32_t platform = 0, bool reverse = false, bool paired = false,
              bool second = false) {
    ReadOut out;
    out.insertions.assign(bases.size(), 'N');
    out.deletions.assign(bases.size(), 'N');
    out.result = tables.recalibrateRead(tables.getReadGroupIndex(group), int32_t(bases.size()), bases.data(),
                                        platform, reverse, paired, second, qualities.data(), out.insertions.data(),
                                        out.deletions.data());
    out.qualities = qualities;
    return out;
}

const std::string BASES = "AACGTACGTA";
const std::vector<uint8_t> QUALITIES = {5, 6, 20, 20, 25, 40, 20, 20, 2, 20};

}  // namespace

// What each base of one read receives: 5 stays, 6 changes; a quality above
// the read group's range takes the read-group quality; the quality, context
// and cycle levels add up; the read group without an I row keeps BI; the
// deletion qualities are recalibrated in +33 space. A Quantized table that
// maps everything to 20 changes nothing, and which slot array serves the read
// follows its flags (cycle 3 is offset 2 forward, offset 7 reverse; no
// second-of-pair cycle is positive).
TEST_F(RecalApply, EachBaseOfARead) {
    TableRows quantized = standardRows();
    quantized.quantizedTo = 20;
    struct Case {
        const char* what;
        TableRows rows;
        bool reverse, paired, second;
        std::vector<uint8_t> qualities;
        std::string deletions;
    };
    const Case cases[] = {
        {"forward", standardRows(), false, false, false, {5, 30, 21, 20, 22, 30, 18, 20, 2, 20}, "FFF@FFF@FF"},
        {"all-20 quantization", quantized, false, false, false, {5, 30, 21, 20, 22, 30, 18, 20, 2, 20},
         "FFF@FFF@FF"},
        {"second of a pair", standardRows(), false, true, true, {5, 30, 18, 20, 22, 30, 18, 20, 2, 20},
         "FFF@FFF@FF"},
        {"second flag of an unpaired read", standardRows(), false, false, true,
         {5, 30, 21, 20, 22, 30, 18, 20, 2, 20}, "FFF@FFF@FF"},
        // Reverse: contexts read from the other end, complemented.
        {"reverse", standardRows(), true, false, false, {5, 30, 20, 18, 22, 30, 20, 21, 2, 20}, "FF@FFF@FFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tables = load(c.rows);
        const ReadOut out = apply(*tables, "g1", BASES, QUALITIES, 0, c.reverse, c.paired, c.second);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.qualities, c.qualities);
        EXPECT_EQ(out.insertions, std::string(BASES.size(), 'N'));
        EXPECT_EQ(out.deletions, c.deletions);
    }
}

// Qualities of 2 and less leave no base for a context: the deletion context
// ACG has no effect, while the quality row still applies.
TEST_F(RecalApply, LowQualityReadHasNoContexts) {
    const auto tables = load(standardRows());
    const ReadOut out = apply(*tables, "g1", BASES, std::vector<uint8_t>(BASES.size(), 2));
    EXPECT_EQ(out.qualities, std::vector<uint8_t>(BASES.size(), 2));
    EXPECT_EQ(out.deletions, std::string(BASES.size(), 'F'));
}

// The lookup arrays and what loading for applying leaves behind, against a
// table-only load of the same file.
TEST_F(RecalApply, LookupArraysReplaceTheMaps) {
    const auto applied = load(standardRows());
    EXPECT_EQ(applied->getReadGroupIndex("g1"), 0);
    EXPECT_EQ(applied->getReadGroupIndex("g2"), 1);
    EXPECT_EQ(applied->getReadGroupIndex("g3"), -1);
    ASSERT_EQ(applied->lookup.size(), 6u);
    // One cycle row: two cycle columns. M: 17 contexts, qualities 20..25.
    EXPECT_EQ(applied->cycleColumns, 2);
    EXPECT_EQ(applied->lookup[0].size(), 2u * 7 * 17 + 1);
    EXPECT_TRUE(applied->lookup[1].empty());
    EXPECT_EQ(applied->lookup[2].size(), 2u * 2 * 65 + 1);
    EXPECT_EQ(applied->qualityRange[2], std::make_pair(uint8_t(78), uint8_t(78)));
    EXPECT_EQ(applied->lookup[3].size(), 1u);  // g2 has no quality rows
    EXPECT_EQ(applied->lookup[3][0], 30);
    EXPECT_TRUE(applied->readGroupTable.empty());
    EXPECT_TRUE(applied->qualityTable.empty());
    EXPECT_TRUE(applied->contextTable.empty());
    EXPECT_TRUE(applied->cycleTable.empty());
    EXPECT_TRUE(applied->qualityRangeByName.empty());
    EXPECT_EQ(applied->quantization.quantized[40], 40);

    const auto tableOnly = load(standardRows(), true);
    EXPECT_EQ(tableOnly->getReadGroupIndex("g1"), -1);
    EXPECT_TRUE(tableOnly->lookup.empty());
    EXPECT_EQ(tableOnly->readGroupTable.size(), 2u);
    EXPECT_EQ(tableOnly->contextTable.at("g1").at(EVENT_SUBSTITUTION).at(20).count("AC"), 1u);

    // Every quality of g2 from 6 up takes its read-group quality.
    const ReadOut out = apply(*applied, "g2", "ACGT", {5, 6, 30, 60});
    EXPECT_EQ(out.qualities, (std::vector<uint8_t>{5, 30, 30, 30}));
    EXPECT_EQ(out.deletions, "NNNN");
}

// Reads that are left alone: no read group or platform, and a read stored
// without qualities, whose 255 bytes lie above every range and would all
// take the read-group quality.
TEST_F(RecalApply, ReadsLeftUnchanged) {
    const auto tables = load(standardRows());
    struct Case {
        const char* what;
        std::string group;
        int32_t platform;
        std::vector<uint8_t> qualities;
    };
    const Case cases[] = {
        {"unknown read group", "g9", 0, QUALITIES},
        {"unknown platform", "g1", -1, QUALITIES},
        {"no qualities", "g1", 0, std::vector<uint8_t>(BASES.size(), 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadOut out = apply(*tables, c.group, BASES, c.qualities, c.platform);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.qualities, c.qualities);
        EXPECT_EQ(out.deletions, std::string(BASES.size(), 'N'));
    }
}

// Platforms: SOLID is code 1 and recalibrates as a discrete platform; a
// discrete read longer than maximum_cycle_value fails with the cycle
// message; a flow read has no length limit, and its keys live in buffers of
// the thread that grow once, not on the stack.
TEST_F(RecalApply, Platforms) {
    const auto tables = load(standardRows());
    EXPECT_EQ(tables->getPlatformIndex("SOLiD 5500"), 1);
    EXPECT_EQ(apply(*tables, "g1", BASES, QUALITIES, 1).qualities,
              (std::vector<uint8_t>{5, 30, 21, 20, 22, 30, 18, 20, 2, 20}));

    try {
        apply(*tables, "g1", std::string(501, 'A'), std::vector<uint8_t>(501, 20));
        ADD_FAILURE() << "no cycle error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Error: cycle 501 exceeding the maximum allowed: 500");
    }

    const size_t length = 4000000;
    std::string bases;
    for (size_t i = 0; i < length; ++i) bases += BASES[i % BASES.size()];
    const ReadOut out = apply(*tables, "g1", bases, std::vector<uint8_t>(length, 25), 5);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.qualities, std::vector<uint8_t>(length, 22));
}

// Without any cycle row the arrays keep an out-of-range cycle column: a base
// whose context has no row (TA, key 3) must not read the row of the next
// context (AC, key 4).
TEST_F(RecalApply, NoCycleRows) {
    TableRows rows = standardRows();
    rows.covariates.pop_back();
    const auto tables = load(rows);
    EXPECT_EQ(tables->cycleColumns, 2);
    const ReadOut out = apply(*tables, "g1", "TAAC", {20, 20, 20, 20});
    EXPECT_EQ(out.qualities, (std::vector<uint8_t>{20, 20, 20, 18}));
}

// A few rows that would need arrays beyond any memory (contexts of 6 bases,
// cycles -10000 to 10000, qualities 0 to 93: 7.8 GB) refuse the table for
// applying; loading it table-only still works.
TEST_F(RecalApply, TableTooLargeToApply) {
    TableRows rows;
    rows.arguments = {"mismatches_context_size\t6", "maximum_cycle_value\t10000"};
    rows.readGroups = {"g1\tM\t30.0000\t30.0000\t10\t1.00"};
    rows.covariates = {"g1\t0\t-10000\tCycle\tM\t30.00\t10\t1.00", "g1\t93\t10000\tCycle\tM\t30.00\t10\t1.00"};
    testing::internal::CaptureStderr();
    EXPECT_THROW(load(rows), std::invalid_argument);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: the quality table needs 7785078430 bytes of lookup arrays"), std::string::npos) << err;
    EXPECT_NO_THROW(load(rows, true));
}

// ---------------------------------------------------------------- runs

namespace {

using deduzoz_examples::examples;
using deduzoz_examples::reference;
using deduzoz_examples::sample;

ProcessResult korvinta(const std::vector<std::string>& args) { return run_process(KORVINTA_BINARY, args); }

// The record lines of a BAM as samtools prints them, each split at tabs.
std::vector<std::vector<std::string>> samRecords(const std::string& bam) {
    const ProcessResult view = run_process(find_program("samtools"), {"view", bam});
    EXPECT_EQ(view.status, 0) << view.err;
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : split_text(view.out, '\n'))
        if (!line.empty()) records.push_back(split_text(line, '\t'));
    return records;
}

// The table without the rows of one read group, the row counts mended.
std::string withoutReadGroup(const std::string& table, const std::string& group) {
    const std::string mark = "#:KORVINTA_QCAL_TABLE:";
    std::vector<std::string> lines = split_text(table, '\n');
    std::vector<std::string> kept;
    size_t header = 0;
    long rows = 0;
    auto closeSection = [&] {
        if (header == 0) return;
        const std::vector<std::string> fields = split_text(kept[header], ':');
        kept[header] = mark + fields[2] + ":" + std::to_string(rows) + ";";
    };
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = split_text(line, ':');
        if (line.rfind(mark, 0) == 0 && fields.size() == 4 && !fields[2].empty() && isdigit(fields[2][0])) {
            closeSection();
            header = kept.size();
            rows = std::stol(fields[3]);
        } else if (line.rfind(group + "\t", 0) == 0) {
            --rows;
            continue;
        }
        kept.push_back(line);
    }
    closeSection();
    std::string text;
    for (size_t i = 0; i < kept.size(); ++i) text += kept[i] + (i + 1 < kept.size() ? "\n" : "");
    return text;
}

// Whether a field of the record's tags begins with text.
bool hasTag(const std::vector<std::string>& record, const std::string& text) {
    for (size_t i = 11; i < record.size(); ++i)
        if (record[i].rfind(text, 0) == 0) return true;
    return false;
}

// The whole BAM as samtools prints it, the thread count of the command line
// in the header neutralised.
std::string samText(const std::string& bam, const std::string& threads) {
    const ProcessResult view = run_process(find_program("samtools"), {"view", "-h", "--no-PG", bam});
    EXPECT_EQ(view.status, 0) << view.err;
    std::string text = view.out;
    const size_t at = text.find(" -t " + threads + " ");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, threads.size() + 5, " -t N ");
    return text;
}

}  // namespace

// A table counted from the example, applied without its second read group:
// the same output at 1 and 8 threads; every record keeps its name, flag,
// position, CIGAR, mate and bases; the first group's reads get new
// qualities (those below 6 kept) and BI and BD after their own tags, the
// second group's reads stay as they were. Counting again over the
// recalibrated reads gives a table that loads for applying.
TEST(RecalApplyRunSlow, CountedTableAppliedByReadWriter) {
    TempDir dir;
    const std::string counted = dir.file("counted.table");
    ProcessResult r = korvinta({"-r", reference, "-i", sample, "--algo", "DeduZoz", "-k",
                                test_data("realign_known.vcf.gz"), counted});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = dir.file("l1.table");
    write_file(table, withoutReadGroup(read_file(counted), "sample1.L2"));
    {
        const RecalTables loaded(table, true);
        EXPECT_EQ(loaded.readGroupTable.size(), 1u);
        EXPECT_EQ(loaded.readGroupTable.count("sample1.L1"), 1u);
    }

    // One output path, so that the header's command lines differ only in
    // the thread count.
    std::string text;
    const std::string out = dir.file("recal.bam");
    std::vector<std::vector<std::string>> after;
    for (const char* threads : {"8", "1"}) {
        r = korvinta({"-r", reference, "-i", sample, "-q", table, "-t", threads, "--algo", "ReadWriter", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        if (text.empty())
            text = samText(out, threads);
        else
            EXPECT_TRUE(samText(out, threads) == text) << "output differs between thread counts";
    }
    after = samRecords(out);

    const auto before = samRecords(sample);
    ASSERT_EQ(before.size(), after.size());
    size_t changed = 0, kept = 0, lowKept = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const auto& in = before[i];
        const auto& out = after[i];
        ASSERT_GE(out.size(), 11u);
        for (size_t f = 0; f < 10; ++f) ASSERT_EQ(in[f], out[f]) << in[0] << " field " << f;
        if (std::find(in.begin() + 11, in.end(), "RG:Z:sample1.L2") != in.end()) {
            EXPECT_EQ(in, out);
            ++kept;
            continue;
        }
        const std::string& seq = in[9];
        ASSERT_EQ(out.size(), in.size() + 2) << in[0];
        for (size_t f = 11; f < in.size(); ++f) EXPECT_EQ(in[f], out[f]) << in[0];
        EXPECT_EQ(out[in.size()].substr(0, 5), "BI:Z:");
        EXPECT_EQ(out[in.size() + 1].substr(0, 5), "BD:Z:");
        EXPECT_EQ(out[in.size()].size(), 5 + seq.size());
        EXPECT_EQ(out[in.size() + 1].size(), 5 + seq.size());
        const std::string& qin = in[10];
        const std::string& qout = out[10];
        ASSERT_EQ(qin.size(), qout.size());
        for (size_t j = 0; j < qin.size(); ++j) {
            if (qin[j] - 33 < 6) {
                EXPECT_EQ(qout[j], qin[j]) << in[0];
                ++lowKept;
            } else {
                EXPECT_GE(qout[j] - 33, 1) << in[0];
            }
        }
        if (qin != qout) ++changed;
    }
    EXPECT_GT(changed, 1000u);
    EXPECT_GT(kept, 1000u);
    EXPECT_GT(lowKept, 0u);

    // Counting over recalibrated reads, all groups now tabled.
    const std::string after_table = dir.file("after.table");
    r = korvinta({"-r", reference, "-i", sample, "-q", counted, "-t", "4", "--algo", "DeduZoz", "-k",
                  test_data("realign_known.vcf.gz"), after_table});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(after_table), read_file(counted));
    EXPECT_NO_THROW(RecalTables(after_table, false));
}

namespace {

const char* const SMALL_HEAD =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100000\n"
    "@RG\tID:g1\tSM:s\tPL:ILLUMINA\n@RG\tID:g7\tSM:s\tPL:ILLUMINA\n@RG\tID:g3\tSM:s\tPL:FOO\n"
    "@RG\tID:f\tSM:s\tPL:LS454\n";

std::string samRecord(const std::string& name, long pos, const std::string& seq, const std::string& qual,
                      const std::string& group) {
    return name + "\t0\tc1\t" + std::to_string(pos) + "\t60\t" + std::to_string(seq.size()) + "M\t*\t0\t0\t" + seq +
           "\t" + qual + "\tRG:Z:" + group + "\n";
}

std::string makeBam(const TempDir& dir, const std::string& name, const std::string& sam) {
    const std::string text = dir.file(name + ".sam"), bam = dir.file(name + ".bam");
    write_file(text, sam);
    const std::string samtools = find_program("samtools");
    EXPECT_EQ(run_process(samtools, {"view", "-b", "-o", bam, text}).status, 0);
    EXPECT_EQ(run_process(samtools, {"index", bam}).status, 0);
    return bam;
}

std::string phred(const std::vector<uint8_t>& qualities) {
    std::string text;
    for (uint8_t q : qualities) text += char(q + 33);
    return text;
}

}  // namespace

// A hand-made table over a small input: the values of every base, a read
// without qualities left as stored, a read group the table lacks and one of
// an unknown platform unchanged, the warning printed once however many
// threads attach the tables, and a long read of a flow platform.
TEST(RecalApplyRunPeer, HandMadeTableOverSmallInput) {
    TempDir dir;
    TableRows rows = standardRows();
    rows.readGroups.push_back("g3\tM\t30.0000\t30.0000\t1000000\t1000.00");
    rows.readGroups.push_back("f\tM\t30.0000\t30.0000\t1000000\t1000.00");
    const std::string table = dir.file("hand.table");
    write_file(table, tableText(rows));
    const std::string longSeq = std::string(300, 'A') + std::string(300, 'C');
    const std::string bam = makeBam(dir, "small",
                                    std::string(SMALL_HEAD) + samRecord("r1", 100, BASES, phred(QUALITIES), "g1") +
                                        samRecord("r2", 200, BASES, "*", "g1") +
                                        samRecord("r3", 300, BASES, phred(QUALITIES), "g7") +
                                        samRecord("r4", 400, BASES, phred(QUALITIES), "g3") +
                                        samRecord("r5", 500, longSeq, std::string(600, '5'), "f"));
    const std::string out = dir.file("out.bam");
    const ProcessResult r = korvinta({"-i", bam, "-q", table, "-t", "4", "--algo", "ReadWriter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning =
        "Warning: read group g3 has an unknown platform FOO, quality correction will not be applied\n";
    const size_t first = r.err.find(warning);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;

    const auto records = samRecords(out);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0][10], phred({5, 30, 21, 20, 22, 30, 18, 20, 2, 20}));
    EXPECT_TRUE(hasTag(records[0], "BI:Z:NNNNNNNNNN"));
    EXPECT_TRUE(hasTag(records[0], "BD:Z:FFF@FFF@FF"));
    EXPECT_EQ(records[1][10], "*");
    for (size_t i : {2, 3}) {
        EXPECT_EQ(records[i][10], phred(QUALITIES));
        EXPECT_FALSE(hasTag(records[i], "BI:")) << i;
        EXPECT_FALSE(hasTag(records[i], "BD:")) << i;
    }
    EXPECT_EQ(records[4][10], std::string(600, '?'));  // quality 20 -> 30
}

// Tables that cannot be used end the run with status 1 before any output
// exists; a discrete read longer than the cycle limit ends it with 255; a
// table that fits no read group only warns; a table is an input, so no
// output may replace it.
TEST(RecalApplyRunPeer, RefusedAndUnusableTables) {
    TempDir dir;
    const std::string good = dir.file("good.table");
    write_file(good, tableText(standardRows()));
    const std::string text = read_file(good);
    const std::string truncated = dir.file("truncated.table"), malformed = dir.file("malformed.table");
    const std::string missing = dir.file("missing.table"), other = dir.file("other.table");
    write_file(truncated, text.substr(0, text.size() / 2));
    write_file(malformed, "not a table\n");
    TableRows otherRows;
    otherRows.readGroups = {"nobody\tM\t30.0000\t30.0000\t1000000\t1000.00"};
    write_file(other, tableText(otherRows));
    const std::string bam = makeBam(dir, "small", std::string(SMALL_HEAD) +
                                                      samRecord("r1", 100, BASES, phred(QUALITIES), "g1") +
                                                      samRecord("r2", 200, std::string(600, 'A'),
                                                                std::string(600, '5'), "g1"));
    const std::string shortBam =
        makeBam(dir, "short", std::string(SMALL_HEAD) + samRecord("r1", 100, BASES, phred(QUALITIES), "g1"));
    const std::string out = dir.file("out.bam");
    const std::string failed = "Error: DeduZoz failed to load table file ";
    struct Case {
        std::vector<std::string> tables;
        std::string input, output;
        int status;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {{missing}, shortBam, out, 1, {"Error: failed to open table file " + missing, failed + missing}},
        {{good, truncated}, shortBam, out, 1, {failed + truncated}},
        {{malformed}, shortBam, out, 1, {"Error: wrong format for quality table", failed + malformed}},
        {{good, good}, shortBam, out, 1,
         {"Error: read group g1 is in more than one DeduZoz tables", "Conflicting DeduZoz tables"}},
        {{good}, bam, out, 255, {"Error: cycle 600 exceeding the maximum allowed: 500"}},
        {{good}, shortBam, good, 1, {"Cannot write " + good + ": it is the input file " + good}},
        {{other}, shortBam, out, 0, {"Warning: none of the DeduZoz tables is applicable to the input BAM files"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages.front());
        std::vector<std::string> args{"-i", c.input, "-t", "2"};
        for (const std::string& table : c.tables) {
            args.push_back("-q");
            args.push_back(table);
        }
        args.insert(args.end(), {"--algo", "ReadWriter", c.output});
        const ProcessResult r = korvinta(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& message : c.messages)
            EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(out));
        } else {
            const auto records = samRecords(out);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0][10], phred(QUALITIES));
            EXPECT_FALSE(hasTag(records[0], "BI:"));
        }
        std::filesystem::remove(out);
    }
    EXPECT_EQ(read_file(good), text);
}
