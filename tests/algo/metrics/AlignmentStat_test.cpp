// AlignmentStat through the real binary: its messages, the framework's
// hand-off of reads around intervals, pieces and unplaced reads on a small
// fixture, output independent of threads and pieces, and Picard's
// CollectAlignmentSummaryMetrics as the oracle on the shared sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
const std::string reference = test_data("ref_slice.fa");
const std::string edges = test_data("metric_edges.bam");

ProcessResult run_korvinta(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("AlignmentStat");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// The table of a metrics file: category, then column name, to the text.
using Table = std::map<std::string, std::map<std::string, std::string>>;

// Reads the first table whose title starts with "CATEGORY" (Picard's files
// have comment lines before it and a histogram after it).
Table read_table(const std::string& text, std::vector<std::string>* order = nullptr) {
    Table table;
    std::istringstream in(text);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (names.empty()) {
            if (line.rfind("CATEGORY\t", 0) != 0) continue;
            std::istringstream fields(line);
            for (std::string name; std::getline(fields, name, '\t');) names.push_back(name);
            continue;
        }
        if (line.empty()) break;
        std::istringstream fields(line);
        std::vector<std::string> values;
        for (std::string value; std::getline(fields, value, '\t');) values.push_back(value);
        if (order) order->push_back(values.at(0));
        for (size_t i = 1; i < values.size() && i < names.size(); ++i) table[values[0]][names[i]] = values[i];
    }
    return table;
}

// "CATEGORY TOTAL_READS;" per row, in file order.
std::string row_counts(const std::string& text) {
    std::vector<std::string> order;
    Table table = read_table(text, &order);
    std::string out;
    for (const std::string& category : order) out += category + " " + table[category]["TOTAL_READS"] + ";";
    return out;
}
}  // namespace

TEST(AlignmentStatRun, Messages) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::vector<std::string> both = {"-r", reference, "-i", edges};
    const std::string full = full_device(dir, "full.txt");
    const struct {
        std::vector<std::string> driver;
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {both, {"--nope", out}, "AlignmentStat: unknown option --nope\n"},
        {both, {out, "--adapter_seq"}, "AlignmentStat: unknown option --adapter_seq without a value\n"},
        {both, {}, "AlignmentStat: missing output file\n"},
        {both, {out, out}, "AlignmentStat: extra argument after output\n"},
        {{"-i", edges}, {out}, "AlignmentStat: missing reference\n"},
        {{}, {out}, "AlignmentStat: missing reference and bam input\n"},
        {{"-r", reference}, {out}, "AlignmentStat: missing bam input\n"},
        {both, {dir.file("none/out.txt")},
         "Cannot write " + dir.file("none/out.txt") + " for AlignmentStat output: folder " + dir.file("none") +
             ": No such file or directory\n"},
        {both, {full}, "Failed to write to " + full + ": No space left on device\nfile write error\n"},
        {{"-r", reference, "-i", edges, "--shard", "chr17"}, {out}, "Algo AlignmentStat does not support sharded traversal mode\n"},
        {both, {out, "--algo", "Nope"}, "Unknown algo Nope\n"},
    };
    for (const auto& c : cases) {
        if (c.group == std::vector<std::string>{""}) continue;  // no device nodes here
        ProcessResult r = run_korvinta(c.driver, c.group);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused run leaves no output behind.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

// Every read once: in the step holding its start, or in the first step of
// the interval it reaches into from the gap before; never one lying between
// intervals; once across a piece border; unplaced reads too.
TEST(AlignmentStatRun, ReadsAroundIntervalsPiecesAndContigEnds) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const struct {
        std::vector<std::string> driver;
        std::string rows;
        std::map<std::string, std::string> unpaired;  // a few more columns of the UNPAIRED row
    } cases[] = {
        {{}, "FIRST_OF_PAIR 1;SECOND_OF_PAIR 2;PAIR 3;UNPAIRED 8;", {{"PCT_PF_READS_ALIGNED", "0.750000"}}},
        {{"-t", "3", "--shard_param", "1000/100"}, "FIRST_OF_PAIR 1;SECOND_OF_PAIR 2;PAIR 3;UNPAIRED 8;", {}},
        {{"--interval", "chr17:1001-2000,chr17:3001-4000"}, "UNPAIRED 3;", {{"PF_ALIGNED_BASES", "200"}}},
        {{"--interval", "chr17:4001-6000", "--shard_param", "1000/100"}, "UNPAIRED 1;", {{"PF_ALIGNED_BASES", "100"}}},
        {{"--interval", "chr20:5001-5200"}, "UNPAIRED 0;", {}},
        // Bases past the contig's end are NUL: every one a mismatch.
        {{"--interval", "chr20:14901-15000"}, "UNPAIRED 1;", {{"PF_MISMATCH_RATE", "0.500000"}, {"BAD_CYCLES", "50"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.driver));
        std::vector<std::string> driver = {"-r", reference, "-i", edges};
        driver.insert(driver.end(), c.driver.begin(), c.driver.end());
        ProcessResult r = run_korvinta(driver, {out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = read_file(out);
        EXPECT_EQ(row_counts(text), c.rows);
        Table table = read_table(text);
        for (const auto& [name, value] : c.unpaired) EXPECT_EQ(table["UNPAIRED"][name], value) << name;
    }

    // No read: the title, one UNPAIRED row of zeros and the empty line.
    ProcessResult r = run_korvinta({"-r", reference, "-i", edges, "--interval", "chr20:10001-10100"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out),
              "CATEGORY\tTOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
              "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\tPF_HQ_MEDIAN_MISMATCHES\t"
              "PF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\t"
              "PCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER\t\n"
              "UNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0\t"
              "0.000000\t0\t0.000000\t0.000000\t0.000000\t\n\n");
}

// --adapter_seq: each occurrence replaces the list; empty means none. The
// unplaced read ACGTACGT... is an adapter read only under a list that holds
// its first 16 bases.
TEST(AlignmentStatRun, AdapterList) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string adapter = "ACGTACGTACGTACGTACGT";
    const struct {
        std::vector<std::string> options;
        std::string pct;
    } cases[] = {
        {{}, "0.000000"},
        {{"--adapter_seq", adapter}, "0.125000"},
        {{"--adapter_seq", adapter, "--adapter_seq", ""}, "0.000000"},
        {{"--adapter_seq", "TTTT,," + adapter}, "0.125000"},
        {{"--adapter_seq", adapter.substr(0, 16)}, "0.000000"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> group = c.options;
        group.push_back(out);
        ProcessResult r = run_korvinta({"-r", reference, "-i", edges}, group);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_table(read_file(out))["UNPAIRED"]["PCT_ADAPTER"], c.pct) << testing::PrintToString(c.options);
    }
}

// The same bytes whatever the threads and the pieces.
TEST(AlignmentStatSlow, SameOutputWhateverThreadsAndPieces) {
    const std::string sample = shared_data("sample.bam");
    if (sample.empty()) return;
    const std::string ref = shared_data("ref.fa");
    TempDir dir;
    const std::string out = dir.file("out.txt");
    std::string first;
    for (const std::vector<std::string>& variant :
         std::vector<std::vector<std::string>>{{"-t", "1"}, {"-t", "8"}, {"-t", "8", "--shard_param", "1000000/1000"},
                                              {"-t", "8", "--shard_param", "50000/1000"}, {"-t", "8", "--shard_param", "10000/1000"}}) {
        std::vector<std::string> driver = {"-r", ref, "-i", sample};
        driver.insert(driver.end(), variant.begin(), variant.end());
        ProcessResult r = run_korvinta(driver, {out});
        ASSERT_EQ(r.status, 0) << r.err;
        if (first.empty())
            first = read_file(out);
        else
            EXPECT_TRUE(read_file(out) == first) << testing::PrintToString(variant);
    }
}

namespace {
// Picard prints ratios with at most six decimals and no trailing zeros.
std::string as_picard_prints(const std::string& ours) {
    if (ours.find('.') == std::string::npos) return ours;
    std::string text = ours;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

using ChimeraCounts = std::map<std::string, std::pair<int64_t, int64_t>>;  // category: candidates, chimeras

// Candidates and chimeras per category (FIRST_OF_PAIR or SECOND_OF_PAIR,
// and PAIR) of samtools' text; judge(fields, flag) is -1 for a read that is
// no candidate, else 1 for a chimera and 0 for none.
template <class Judge>
ChimeraCounts count_chimeras(const std::string& sam, Judge judge) {
    ChimeraCounts counts;
    std::istringstream in(sam);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        const int flag = std::stoi(f.at(1));
        const int verdict = judge(f, flag);
        if (verdict < 0) continue;
        for (const char* category : {(flag & 0x40) ? "FIRST_OF_PAIR" : "SECOND_OF_PAIR", "PAIR"}) {
            ++counts[category].first;
            counts[category].second += verdict;
        }
    }
    return counts;
}

// Chimeras by this program's rule: PF primary reads mapped in pairs with
// mapped mates (all candidates when the reads carry no MQ tag), chimeric
// when the template is longer than 100000 or the mate lies on another contig.
ChimeraCounts chimeras_by_rule(const std::string& sam) {
    return count_chimeras(sam, [](const std::vector<std::string>& f, int flag) {
        if ((flag & 0x9) != 0x1) return -1;
        const int mapq = std::stoi(f.at(4));
        int mate_mapq = -1;
        for (size_t i = 11; i < f.size(); ++i)
            if (f[i].rfind("MQ:i:", 0) == 0) mate_mapq = std::stoi(f[i].substr(5));
        if (mate_mapq >= 0 && !(mapq > 19 && mate_mapq > 19)) return -1;
        return int(std::llabs(std::stoll(f.at(8))) > 100000 || f.at(6) != "=");
    });
}

int64_t reference_length(const std::string& cigar) {
    int64_t length = 0, number = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            continue;
        }
        if (c == 'M' || c == 'D' || c == 'N' || c == '=' || c == 'X') length += number;
        number = 0;
    }
    return length;
}

// Picard's chimeras, as its figures show them (PF primary mapped reads of
// pairs): every such read is a candidate, also one whose mate is unmapped;
// a read with a mapped mate is chimeric when the mate lies on another
// contig, the template is longer than 100000, the read carries an SA tag,
// or the pair is not FR (both on one strand, or the forward read's 5' end
// not before the reverse read's 5' end).
ChimeraCounts chimeras_as_picard_counts(const std::string& sam) {
    return count_chimeras(sam, [](const std::vector<std::string>& f, int flag) {
        if ((flag & 0x1) == 0) return -1;
        if (flag & 0x8) return 0;
        const int64_t pos = std::stoll(f.at(3)), mate_pos = std::stoll(f.at(7)), tlen = std::stoll(f.at(8));
        const bool reverse = flag & 0x10, mate_reverse = flag & 0x20;
        bool split = false;
        for (size_t i = 11; i < f.size(); ++i) split = split || f[i].rfind("SA:Z:", 0) == 0;
        if (f.at(6) != "=" || std::llabs(tlen) > 100000 || split || reverse == mate_reverse) return 1;
        const int64_t forward_five = reverse ? mate_pos : pos;
        const int64_t reverse_five = reverse ? pos + reference_length(f.at(5)) - 1 : pos + tlen;
        return int(!(forward_five < reverse_five));
    });
}
}  // namespace

// The 21 shared columns against Picard, category by category: counts equal,
// ratios equal to the digits Picard prints. PCT_CHIMERAS differs by
// definition, and both rules are recounted from samtools' records: ours
// (candidates: reads with mapped mates; chimeric: another contig or a
// template over 100000) and Picard's (candidates: every mapped read of a
// pair; also chimeric: split reads and pairs not FR).
TEST(AlignmentStatSlow, AgreesWithPicard) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    const std::string picard = find_program("PicardCommandLine");
    const std::string samtools = find_program("samtools");
    for (const char* name : {"sample.bam", "normal.bam"}) {
        SCOPED_TRACE(name);
        const std::string bam = shared_data(name);
        if (bam.empty()) return;
        TempDir dir;
        ProcessResult ours = run_korvinta({"-r", ref, "-i", bam}, {dir.file("ours.txt")});
        ASSERT_EQ(ours.status, 0) << ours.err;
        ProcessResult peer = run_process(picard, {"CollectAlignmentSummaryMetrics", "R=" + ref, "I=" + bam,
                                                  "O=" + dir.file("picard.txt"), "VALIDATION_STRINGENCY=SILENT"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        Table mine = read_table(read_file(dir.file("ours.txt")));
        Table theirs = read_table(read_file(dir.file("picard.txt")));
        ASSERT_EQ(mine.size(), theirs.size());
        ProcessResult records = run_process(samtools, {"view", "-F", "0xF0C", bam});
        ASSERT_EQ(records.status, 0) << records.err;
        auto rule = chimeras_by_rule(records.out);
        ProcessResult mapped = run_process(samtools, {"view", "-F", "0xB04", bam});
        ASSERT_EQ(mapped.status, 0) << mapped.err;
        auto picard_rule = chimeras_as_picard_counts(mapped.out);
        for (auto& [category, columns] : mine) {
            ASSERT_TRUE(theirs.count(category)) << category;
            EXPECT_EQ(columns.size(), 21u);
            for (auto& [column, value] : columns) {
                const std::string& peer_value = theirs[category][column];
                if (column == "PCT_CHIMERAS") {
                    const auto [candidates, chimeras] = rule[category];
                    char expected[32];
                    snprintf(expected, sizeof expected, "%lf", double(chimeras) / double(candidates));
                    EXPECT_EQ(value, expected) << category;
                    const auto [picard_candidates, picard_chimeras] = picard_rule[category];
                    snprintf(expected, sizeof expected, "%lf", double(picard_chimeras) / double(picard_candidates));
                    EXPECT_EQ(as_picard_prints(expected), peer_value) << category << " by Picard's rule";
                    continue;
                }
                EXPECT_EQ(as_picard_prints(value), peer_value) << category << " " << column;
            }
        }
        // The figures Picard 2.27.5 gave for the PAIR row of sample.bam.
        if (std::string(name) == "sample.bam") {
            EXPECT_EQ(mine["PAIR"]["TOTAL_READS"], "167966");
            EXPECT_EQ(mine["PAIR"]["PF_READS_ALIGNED"], "167503");
            EXPECT_EQ(mine["PAIR"]["PF_ALIGNED_BASES"], "25016818");
            EXPECT_EQ(mine["PAIR"]["PF_HQ_ALIGNED_READS"], "166437");
            EXPECT_EQ(mine["PAIR"]["READS_ALIGNED_IN_PAIRS"], "167206");
            EXPECT_EQ(mine["PAIR"]["STRAND_BALANCE"], "0.500015");
        }
    }
}

namespace {
// chr17 of ref_slice.fa as one string.
std::string chr17_bases() {
    std::istringstream in(read_file(reference));
    std::string bases;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line[0] == '>') {
            inside = line == ">chr17";
            continue;
        }
        if (inside) bases += line;
    }
    return bases;
}

std::string reverse_complement(const std::string& bases) {
    std::string out(bases.rbegin(), bases.rend());
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
    return out;
}
}  // namespace

// Where Picard and this program define a column differently, shown on reads
// made for it: Picard also counts as chimeras pairs of RF and tandem
// orientation and reads with an SA tag, and also takes an unmapped read as
// adapter when its reverse complement starts with an adapter k-mer. Both
// agree on long templates, adapters at the read's start, and on the median
// of high-quality mismatches, where reads below mapping quality 20 count as 0.
TEST(AlignmentStatSlow, DefinitionalDifferencesWithPicard) {
    const std::string samtools = find_program("samtools");
    const std::string picard = find_program("PicardCommandLine");
    const std::string chr17 = chr17_bases();
    const std::string adapter = "AATGATACGGCGACCACCGAGATCTACACT";
    auto mapped = [&](const std::string& name, int flag, int pos, int mapq, int mate, int tlen, const std::string& tags = "",
                      std::string seq = "") {
        if (seq.empty()) seq = chr17.substr(size_t(pos - 1), 50);
        return name + "\t" + std::to_string(flag) + "\tchr17\t" + std::to_string(pos) + "\t" + std::to_string(mapq) +
               "\t50M\t" + (mate ? "=" : "*") + "\t" + std::to_string(mate) + "\t" + std::to_string(tlen) + "\t" + seq +
               "\t" + std::string(50, 'I') + "\tRG:Z:c" + tags + "\n";
    };
    auto pair = [&](const std::string& name, int flag1, int flag2, int pos, int distance, const std::string& tags = "") {
        return mapped(name, flag1, pos, 60, pos + distance, distance + 50, tags) +
               mapped(name, flag2, pos + distance, 60, pos, -(distance + 50));
    };
    auto unmapped = [](const std::string& name, const std::string& seq) {
        return name + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), 'I') + "\tRG:Z:c\n";
    };
    auto with_mismatches = [&](int pos) {
        std::string seq = chr17.substr(size_t(pos - 1), 50);
        for (size_t i : {5, 9}) seq[i] = seq[i] == 'A' ? 'C' : 'A';
        return seq;
    };
    const std::string fr = pair("fr", 99, 147, 1000, 200);
    const struct {
        const char* name;
        std::string records;
        const char* category;
        const char* column;
        std::string ours, theirs;
    } cases[] = {
        {"RF orientation", fr + pair("rf", 83, 163, 2000, 300), "PAIR", "PCT_CHIMERAS", "0.000000", "0.5"},
        {"tandem orientation", fr + pair("tandem", 65, 129, 2000, 200), "PAIR", "PCT_CHIMERAS", "0.000000", "0.5"},
        {"SA tag", fr + pair("split", 99, 147, 2000, 200, "\tSA:Z:chr20,100,+,50M,60,0;"), "FIRST_OF_PAIR", "PCT_CHIMERAS",
         "0.000000", "0.5"},
        {"template over 100000",
         fr + mapped("long", 99, 2000, 60, 2200, 100001) + mapped("long", 147, 2200, 60, 2000, -100001), "PAIR", "PCT_CHIMERAS", "0.500000", "0.5"},
        {"adapter at the start", mapped("m", 0, 1000, 60, 0, 0) + unmapped("a", adapter), "UNPAIRED", "PCT_ADAPTER",
         "0.500000", "0.5"},
        {"adapter reverse-complemented", mapped("m", 0, 1000, 60, 0, 0) + unmapped("a", reverse_complement(adapter)),
         "UNPAIRED", "PCT_ADAPTER", "0.000000", "0.5"},
        {"median with reads below MAPQ 20",
         mapped("l1", 0, 1000, 10, 0, 0, "", with_mismatches(1000)) + mapped("l2", 0, 1100, 0, 0, 0, "", with_mismatches(1100)) +
             mapped("l3", 0, 1200, 19, 0, 0, "", with_mismatches(1200)) + mapped("h1", 0, 1300, 60, 0, 0, "", with_mismatches(1300)) +
             mapped("h2", 0, 1400, 60, 0, 0, "", with_mismatches(1400)),
         "UNPAIRED", "PF_HQ_MEDIAN_MISMATCHES", "0.000000", "0"},
    };
    TempDir dir;
    const std::string ref = dir.file("ref.fa");
    write_file(ref, read_file(reference));
    write_file(ref + ".fai", read_file(reference + ".fai"));
    ASSERT_EQ(run_process(samtools, {"dict", "-o", dir.file("ref.dict"), ref}).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("in.sam"), "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr17\tLN:15000\n@SQ\tSN:chr20\tLN:15000\n"
                                       "@RG\tID:c\tSM:c\n" + c.records);
        const std::string bam = dir.file("in.bam");
        ASSERT_EQ(run_process(samtools, {"sort", "-o", bam, dir.file("in.sam")}).status, 0);
        ASSERT_EQ(run_process(samtools, {"index", bam}).status, 0);
        ProcessResult ours = run_korvinta({"-r", ref, "-i", bam}, {dir.file("ours.txt")});
        ASSERT_EQ(ours.status, 0) << ours.err;
        ProcessResult peer = run_process(picard, {"CollectAlignmentSummaryMetrics", "R=" + ref, "I=" + bam,
                                                  "O=" + dir.file("picard.txt"), "VALIDATION_STRINGENCY=SILENT"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(read_table(read_file(dir.file("ours.txt")))[c.category][c.column], c.ours);
        EXPECT_EQ(read_table(read_file(dir.file("picard.txt")))[c.category][c.column], c.theirs);
    }
}
