// The indel realigner through the real binary on real reads, checked with
// samtools and Picard.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
const std::string samtools = find_program("samtools");
const std::string reference = test_data("ref_slice.fa");
const std::string sample = test_data("caller_sample.bam");
const std::string known = test_data("caller_known.vcf.gz");
const std::string examples = std::string(KORVINTA_TEST_DATA) + "/../../examples";
// The bundled example's chr17 reads, with known sites of that contig: real
// reads that bwa left with mismatches at indels.
const std::string exampleReference = examples + "/ref.fa";
const std::string exampleSample = examples + "/sample_chr17.bam";
const std::string exampleKnown = test_data("realign_known.vcf.gz");

ProcessResult run_realigner(const std::vector<std::string>& driver, const std::vector<std::string>& group,
                            const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = env;
    args.push_back(KORVINTA_BINARY);
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("Realigner");
    args.insert(args.end(), group.begin(), group.end());
    // env clears "dbglevel" unless the test sets it: a developer's setting
    // must not change what the tests see.
    std::vector<std::string> command{"-u", "dbglevel"};
    command.insert(command.end(), args.begin(), args.end());
    return run_process("/usr/bin/env", command);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// The records of bam as SAM text, of the regions given or all.
std::string records(const std::string& bam, const std::vector<std::string>& regions = {}) {
    std::vector<std::string> args{"view", "--no-PG", bam};
    args.insert(args.end(), regions.begin(), regions.end());
    ProcessResult r = run_process(samtools, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// What realignment may not change of a read: its name, flag, bases and
// qualities. Sorted, as moved reads change places.
std::vector<std::string> identities(const std::string& sam) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(sam)) {
        const std::vector<std::string> f = fields_of(line);
        out.push_back(f[0] + "\t" + f[1] + "\t" + f[9] + "\t" + f[10]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RealignerOptions, RefusalsAndTheirMessages) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const std::string missing = dir.file("missing.bed");
    struct Case {
        std::vector<std::string> driver;
        std::vector<std::string> group;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-r", reference, "-i", sample}, {}, "Realigner: missing output file"},
        {{"-r", reference, "-i", sample}, {out, out}, "Realigner: extra argument after output"},
        {{"-r", reference, "-i", sample}, {"--bogus", "1", out}, "Realigner: unknown option"},
        {{"-i", sample}, {out}, "Realigner: missing reference\n"},
        {{}, {out}, "Realigner: missing reference and bam input"},
        {{"-r", reference}, {out}, "Realigner: missing bam input"},
        {{"-r", examples + "/ref.fa", "-i", examples + "/sample_chr17.bam"},
         {"-k", known, out},
         "Realigner: Contigs in vcf " + known + " are not compatible with reference"},
        {{"-r", reference, "-i", sample},
         {"--interval_list", missing, out},
         "Realigner: Failed to load interval list " + missing},
        {{"-r", reference, "-i", sample},
         {"--interval_list", test_data("hs_wrong.interval_list"), out},
         "Realigner: the contig lists in target list and reference file are not matched"},
        {{"-r", reference, "-i", sample, "--interval", "chr17:1-1000"}, {out}, "Realigner: interval is not supported"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_realigner(c.driver, c.group);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
    // With a debug level set, even 0, a driver interval is taken.
    const ProcessResult r =
        run_realigner({"-r", reference, "-i", sample, "--interval", "chr17:1-1000"}, {out}, {"dbglevel=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("emit "), std::string::npos);
}

// The whole run on the small fixture, which the sanitizer pass of CI runs
// (it leaves out the slow label): every read comes out once, the output
// is a sorted, indexed BAM that samtools reads.
TEST(RealignerRunPeer, SmallFixtureKeepsEveryRead) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const ProcessResult r = run_realigner({"-r", reference, "-i", sample, "-t", "2"}, {"-k", known, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_process(samtools, {"quickcheck", out}).status, 0);
    EXPECT_EQ(identities(records(out)), identities(records(sample)));
    EXPECT_EQ(run_process(samtools, {"view", "-c", out, "chr17"}).out,
              run_process(samtools, {"view", "-c", sample, "chr17"}).out);
}

// Every read comes out once with its bases, qualities and flag; some move
// to a new alignment; the file is sorted and indexed as samtools would have
// it, and its header names this run.
TEST(RealignerRunSlow, KeepsEveryReadAndMovesSome) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const ProcessResult r = run_realigner({"-r", exampleReference, "-i", exampleSample, "-t", "4"}, {"-k", exampleKnown, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_process(samtools, {"quickcheck", out}).status, 0);

    const std::string input = records(exampleSample), output = records(out);
    EXPECT_EQ(identities(output), identities(input));
    std::map<std::string, std::string> before;
    for (const std::string& line : lines_of(input)) {
        const std::vector<std::string> f = fields_of(line);
        before[f[0] + "/" + f[1]] = f[3] + " " + f[5];
    }
    int moved = 0;
    for (const std::string& line : lines_of(output)) {
        const std::vector<std::string> f = fields_of(line);
        if (before[f[0] + "/" + f[1]] != f[3] + " " + f[5]) ++moved;
        EXPECT_EQ(line.find("\tPG:Z:"), std::string::npos) << line;
    }
    EXPECT_GT(moved, 0);

    // Sorted: samtools sort leaves the positions as they are.
    const std::string sorted = dir.file("sorted.bam");
    ASSERT_EQ(run_process(samtools, {"sort", "--no-PG", "-o", sorted, out}).status, 0);
    std::vector<std::string> positions, sortedPositions;
    for (const std::string& line : lines_of(output)) positions.push_back(fields_of(line)[2] + ":" + fields_of(line)[3]);
    for (const std::string& line : lines_of(records(sorted)))
        sortedPositions.push_back(fields_of(line)[2] + ":" + fields_of(line)[3]);
    EXPECT_EQ(positions, sortedPositions);

    const std::string copy = dir.file("copy.bam");
    std::filesystem::copy_file(out, copy);
    ASSERT_EQ(run_process(samtools, {"index", copy}).status, 0);
    for (const char* region : {"chr17:1-1000", "chr17:27000-27500", "chr17:81000-81188", "*"})
        EXPECT_EQ(run_process(samtools, {"view", "-c", out, region}).out,
                  run_process(samtools, {"view", "-c", copy, region}).out)
            << region;
    const std::string header = run_process(samtools, {"view", "-H", out}).out;
    EXPECT_NE(header.find("@PG\tID:korvinta-Realigner\t"), std::string::npos) << header;
}

// Threads only share out the pieces: the records are the same.
TEST(RealignerRunSlow, SameRecordsForAnyThreads) {
    TempDir dir;
    std::string first;
    for (const char* threads : {"1", "8"}) {
        const std::string out = dir.file(std::string("out") + threads + ".bam");
        const ProcessResult r = run_realigner(
            {"-r", exampleReference, "-i", exampleSample, "-t", threads, "--shard_param", "2000"}, {"-k", exampleKnown, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = records(out);
        if (first.empty())
            first = text;
        else
            EXPECT_TRUE(text == first) << "records differ between 1 and 8 threads";
    }
}

// Mates agree after the moves: every mapped pair on one contig names its
// mate's new start and CIGAR, as Picard checks; with the reference, Picard
// also checks the NM of every moved read.
TEST(RealignerSlow, PicardFindsNothingTheInputDidNotHave) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const ProcessResult r = run_realigner({"-r", exampleReference, "-i", exampleSample}, {"-k", exampleKnown, out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto errors = [](const std::string& bam) {
        ProcessResult v = run_process(find_program("PicardCommandLine"),
                                      {"ValidateSamFile", "I=" + bam, "R=" + exampleReference, "MODE=SUMMARY"});
        const size_t table = v.out.find("Error Type\tCount\n");
        return table == std::string::npos ? v.out : v.out.substr(table);
    };
    EXPECT_EQ(errors(out), errors(exampleSample));
}

// Debug level 3: the records handed on and the cleaning of each target.
TEST(RealignerRunSlow, DebugLinesOnlyWhenAsked) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    ProcessResult r = run_realigner({"-r", exampleReference, "-i", exampleSample}, {"-k", exampleKnown, out}, {"dbglevel=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nemit "), std::string::npos);
    EXPECT_NE(r.err.find("clean reads for chr"), std::string::npos);
    EXPECT_NE(r.err.find("realign improve:"), std::string::npos);
    EXPECT_EQ(r.err.find("\nlocus:"), std::string::npos);
    // Every group: targets, events, evidence, the mate fixer and the steps.
    std::filesystem::remove(out);
    r = run_realigner({"-r", exampleReference, "-i", exampleSample, "--interval", "chr17:30000-40000"},
                      {"-k", exampleKnown, out}, {"dbglevel=124"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"\nchr17:", "\nlocus:chr17:", "\nEvent: start=", " set indel by event ",
                             " set del by read ", "\nwriteOut read:", "\nflush at shard end\n", "\ns = "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
    EXPECT_EQ(r.err.find("\nemit SIMX"), std::string::npos);  // the fixer's own "emit read:" lines stay
    EXPECT_EQ(r.err.find("clean reads for"), std::string::npos);
    std::filesystem::remove(out);
    r = run_realigner({"-r", exampleReference, "-i", exampleSample}, {"-k", exampleKnown, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("emit "), std::string::npos);
    EXPECT_EQ(r.err.find("clean reads for"), std::string::npos);
}

// Read groups of 454 or Ion Torrent platforms stay as aligned, the exact
// upper-case names only; with every group excluded nothing moves.
TEST(RealignerRunSlow, ExcludedPlatformsKeepTheirAlignments) {
    TempDir dir;
    const std::string header = run_process(samtools, {"view", "-H", exampleSample}).out;
    auto withPlatforms = [&](const std::string& first, const std::string& second) {
        std::string text = header;
        const std::string one = "ID:sample1.L1\tSM:sample1\tLB:sample1-lib1\tPL:ILLUMINA";
        const std::string two = "ID:sample1.L2\tSM:sample1\tLB:sample1-lib1\tPL:ILLUMINA";
        text.replace(text.find(one), one.size(), one.substr(0, one.size() - 8) + first);
        text.replace(text.find(two), two.size(), two.substr(0, two.size() - 8) + second);
        const std::string sam = dir.file("header.sam"), bam = dir.file(first + "_" + second + ".bam");
        write_file(sam, text);
        const ProcessResult reheader = run_process(samtools, {"reheader", "-P", sam, exampleSample});
        EXPECT_EQ(reheader.status, 0) << reheader.err;
        write_file(bam, reheader.out);
        EXPECT_EQ(run_process(samtools, {"index", bam}).status, 0);
        return bam;
    };
    // The moved reads of each read group.
    auto moved = [&](const std::string& bam) {
        const std::string out = dir.file("out.bam");
        std::filesystem::remove(out);
        const ProcessResult r = run_realigner({"-r", exampleReference, "-i", bam}, {"-k", exampleKnown, out});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> before;
        for (const std::string& line : lines_of(records(bam))) {
            const std::vector<std::string> f = fields_of(line);
            before[f[0] + "/" + f[1]] = f[3] + " " + f[5];
        }
        std::map<std::string, int> counts;
        for (const std::string& line : lines_of(records(out))) {
            const std::vector<std::string> f = fields_of(line);
            if (before[f[0] + "/" + f[1]] == f[3] + " " + f[5]) continue;
            const size_t rg = line.find("\tRG:Z:");
            ++counts[line.substr(rg + 6, line.find('\t', rg + 1) - rg - 6)];
        }
        return counts;
    };
    const std::map<std::string, int> all = moved(exampleSample);
    ASSERT_GT(all.count("sample1.L1") + all.count("sample1.L2"), 1u);
    std::map<std::string, int> some = moved(withPlatforms("ILLUMINA", "LS454"));
    EXPECT_EQ(some.count("sample1.L2"), 0u);
    EXPECT_GT(some["sample1.L1"], 0);
    EXPECT_FALSE(moved(withPlatforms("ls454", "Illumina")).empty());
    EXPECT_TRUE(moved(withPlatforms("454", "IONTORRENT")).empty());
}

// Sharded runs: each shard writes the reads that start in it, so two shards
// of the contig hold its reads once each.
TEST(RealignerRunSlow, ShardsSplitTheReads) {
    TempDir dir;
    std::string both;
    for (const char* shard : {"chr17:1-40000", "chr17:40001-81188"}) {
        const std::string out = dir.file(std::string("part") + shard[6] + ".bam");
        const ProcessResult r =
            run_realigner({"-r", exampleReference, "-i", exampleSample, "--shard", shard}, {"-k", exampleKnown, out});
        ASSERT_EQ(r.status, 0) << r.err;
        both += records(out);
    }
    EXPECT_EQ(identities(both), identities(records(exampleSample, {"chr17"})));
}

// A deep pile, as amplicon panels have, fills the mate fixer's buffer
// (150,000 records) just before a target moves a read right; the reads that
// come next start left of the moved read. Written whole, the buffer put the
// moved read ahead of them and the run stopped as unsorted. Made here: a
// random contig, 150,000 reads piled before the target, the target's reads
// (deletion evidence from far-paired reads that are not cleaned, a duplicate
// whose insertion gives the winning consensus, and a read placed 30 bases
// left of where that consensus puts it), then 1000 reads after it.
TEST(RealignerRunSlow, DeepPileFillingTheMateBufferStaysSorted) {
    TempDir dir;
    std::mt19937 rng(70);
    std::string ref(8000, 'A');
    for (char& base : ref) base = "ACGT"[rng() % 4];
    const std::string fasta = dir.file("pile.fa");
    write_file(fasta, ">c1\n" + ref + "\n");
    ASSERT_EQ(run_process(samtools, {"faidx", fasta}).status, 0);

    constexpr int P = 1000;  // 0-based start of the 2-base deletion
    // Its last base differs from the reference base before it, so the
    // insertion stays where it is when left-aligned.
    std::string insertion = "TTGACCAGTG";
    if (insertion.back() == ref[P + 29]) insertion.back() = insertion.back() == 'G' ? 'C' : 'G';
    const std::string qualities(50, '?');
    std::vector<std::pair<int, std::string>> pile;
    auto add = [&](const std::string& name, int flag, int pos, const std::string& cigar, const std::string& bases,
                   const std::string& mate = "*\t0\t0") {
        pile.emplace_back(pos, name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos + 1) + "\t60\t" +
                                      cigar + "\t" + mate + "\t" + bases + "\t" + qualities + "\tRG:Z:g");
    };
    for (int i = 0; i < 150000; ++i) {
        const int pos = P - 350 + i % 301;
        add("pile" + std::to_string(i), 0, pos, "50M", ref.substr(size_t(pos), 50));
    }
    for (int i = 0; i < 5; ++i)
        add("del" + std::to_string(i), 0x61, P - 25, "25M2D25M", ref.substr(P - 25, 25) + ref.substr(P + 2, 25),
            "=\t" + std::to_string(P + 5001) + "\t5050");
    add("moved", 0, P - 20, "50M", ref.substr(P + 10, 20) + insertion + ref.substr(P + 30, 20));
    add("dup", 0x400, P, "30M10I10M", ref.substr(P, 30) + insertion + ref.substr(P + 30, 10));
    for (int i = 0; i < 1000; ++i) {
        const int pos = P + 2 + i % 8;
        add("after" + std::to_string(i), 0, pos, "50M", ref.substr(size_t(pos), 50));
    }
    std::stable_sort(pile.begin(), pile.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:8000\n@RG\tID:g\tSM:s\tPL:ILLUMINA\n";
    for (const auto& record : pile) sam += record.second + "\n";
    const std::string text = dir.file("pile.sam"), bam = dir.file("pile.bam");
    write_file(text, sam);
    ASSERT_EQ(run_process(samtools, {"view", "--no-PG", "-b", "-o", bam, text}).status, 0);
    ASSERT_EQ(run_process(samtools, {"index", bam}).status, 0);

    const std::string out = dir.file("out.bam");
    const ProcessResult r = run_realigner({"-r", fasta, "-i", bam, "-t", "1"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    long last = 0;
    bool sorted = true;
    std::string moved;
    for (const std::string& line : lines_of(records(out))) {
        const std::vector<std::string> f = fields_of(line);
        const long pos = std::stol(f[3]);
        sorted = sorted && pos >= last;
        last = pos;
        ++count;
        if (f[0] == "moved") moved = f[3] + " " + f[5];
    }
    EXPECT_EQ(count, pile.size());
    EXPECT_TRUE(sorted);
    // The consensus of the duplicate moved the read 30 bases right.
    EXPECT_EQ(moved, std::to_string(P + 11) + " 20M10I20M");
}

// A Walker that takes the next piece of a contig finds its known-sites
// readers where the piece before left them: the margin the next piece
// reaches back into (3500 bases) must still be loaded, or the next piece
// makes other targets there than a Walker that starts fresh. Dense reads let
// the first piece's needed start run on; a known deletion in the margin
// moves a read placed 10 bases left of where the deletion puts it. Both
// pieces clean that target, and the records are those of a one-piece run.
TEST(RealignerRunSlow, NextPieceSeesTheKnownSitesItReachesBackTo) {
    TempDir dir;
    std::mt19937 rng(71);
    std::string ref(20000, 'A');
    for (char& base : ref) base = "ACGT"[rng() % 4];
    const std::string fasta = dir.file("ref.fa");
    write_file(fasta, ">c1\n" + ref + "\n");
    ASSERT_EQ(run_process(samtools, {"faidx", fasta}).status, 0);

    // The known deletion of 20 bases after the base at 7099 (0-based).
    constexpr int K = 7099;
    const std::string vcf = dir.file("known.vcf");
    write_file(vcf, "##fileformat=VCFv4.2\n##contig=<ID=c1,length=20000>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "c1\t" + std::to_string(K + 1) + "\t.\t" + ref.substr(K, 21) + "\t" + ref.substr(K, 1) + "\t.\t.\t.\n");
    ASSERT_EQ(run_process(find_program("bgzip"), {"-f", vcf}).status, 0);
    ASSERT_EQ(run_process(find_program("tabix"), {"-p", "vcf", vcf + ".gz"}).status, 0);

    const std::string qualities(50, '?');
    std::vector<std::pair<int, std::string>> lines;
    auto add = [&](const std::string& name, int pos, const std::string& bases) {
        lines.emplace_back(pos, name + "\t0\tc1\t" + std::to_string(pos + 1) + "\t60\t50M\t*\t0\t0\t" + bases + "\t" +
                                    qualities + "\tRG:Z:g");
    };
    for (int pos = 6000; pos < 10500; ++pos)
        for (int copy = 0; copy < 2; ++copy)
            add("f" + std::to_string(pos) + "_" + std::to_string(copy), pos, ref.substr(size_t(pos), 50));
    // From the deleted haplotype, starting at K - 29.
    add("moved", K - 39, ref.substr(K - 29, 30) + ref.substr(K + 21, 20));
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:20000\n@RG\tID:g\tSM:s\tPL:ILLUMINA\n";
    for (const auto& line : lines) sam += line.second + "\n";
    const std::string text = dir.file("reads.sam"), bam = dir.file("reads.bam");
    write_file(text, sam);
    ASSERT_EQ(run_process(samtools, {"view", "--no-PG", "-b", "-o", bam, text}).status, 0);
    ASSERT_EQ(run_process(samtools, {"index", bam}).status, 0);

    std::string whole;
    for (const char* pieces : {"100000", "10000"}) {
        SCOPED_TRACE(pieces);
        const std::string out = dir.file(std::string("out") + pieces + ".bam");
        const ProcessResult r = run_realigner({"-r", fasta, "-i", bam, "-t", "1", "--shard_param", pieces},
                                              {"-k", vcf + ".gz", out}, {"dbglevel=2"});
        ASSERT_EQ(r.status, 0) << r.err;
        size_t cleanings = 0;
        for (size_t at = 0; (at = r.err.find("clean reads for c1:" + std::to_string(K + 1), at)) != std::string::npos;
             ++at)
            ++cleanings;
        // Each piece whose reads reach the target cleans it.
        EXPECT_EQ(cleanings, pieces == std::string("10000") ? 2u : 1u);
        const std::string text = records(out);
        if (whole.empty()) {
            whole = text;
            EXPECT_NE(whole.find("moved\t0\tc1\t" + std::to_string(K - 28) + "\t70\t"), std::string::npos);
        } else {
            EXPECT_TRUE(text == whole) << "records differ from a run of one piece";
        }
    }
}

}  // namespace
