// Local assembly and trimming through the real traversal (TestAssembly):
// the same text however the run is cut, the sample's SNPs among the events,
// no assembly in mode 5, and the debug output: dot texts on standard error
// and dot files only when asked, each parsed by graphviz.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
ProcessResult assemble(const std::string& output, const std::vector<std::string>& options,
                       const std::vector<std::string>& algoOptions = {}, const std::string& workingDir = "") {
    std::vector<std::string> args{"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam"),
                                  "--progress", "0"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--algo", "TestAssembly", "--regions", test_data("assembly_regions.bed")});
    args.insert(args.end(), algoOptions.begin(), algoOptions.end());
    args.push_back(output);
    return run_process(KORVINTA_TEST_DRIVER, args, workingDir);
}

std::string assembleOk(const std::string& output, const std::vector<std::string>& options,
                       const std::vector<std::string>& algoOptions = {}) {
    const ProcessResult run = assemble(output, options, algoOptions);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    return read_file(output);
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(tag + "\t", 0) == 0) lines.push_back(line);
    return lines;
}

// The events of the lines with this tag as a sites-only VCF, one record per
// distinct event.
std::string eventsVcf(const std::string& text, const std::string& tag) {
    std::set<std::pair<std::pair<std::string, long>, std::string>> records;
    for (const std::string& line : linesStarting(text, tag)) {
        const std::string record = line.substr(tag.size() + 1);
        const size_t tab = record.find('\t');
        records.insert({{record.substr(0, tab), std::stol(record.substr(tab + 1))}, record});
    }
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=chr17,length=81188>\n##contig=<ID=chr20,length=700000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const auto& [key, record] : records) vcf += record + "\n";
    return vcf;
}

// Every "digraph" text of a stream of debug output.
std::vector<std::string> dotTexts(const std::string& text) {
    std::vector<std::string> dots;
    for (size_t at = text.find("digraph assemblyGraphs {\n"); at != std::string::npos;
         at = text.find("digraph assemblyGraphs {\n", at + 1)) {
        const size_t end = text.find("\n}\n", at);
        dots.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 3 - at));
    }
    return dots;
}
}  // namespace

TEST(TestAssembly, SameTextHoweverTheRunIsCut) {
    TempDir dir;
    const std::string expected = assembleOk(dir.file("one.tsv"), {"-t", "1"});
    EXPECT_EQ(linesStarting(expected, "REGION").size(), 12u);
    const std::vector<std::vector<std::string>> cuts{
        {"-t", "8"},
        {"-t", "1", "--shard_param", "1000000/1000"},
        {"-t", "8", "--shard_param", "100000/1000"},
        {"-t", "8", "--shard_param", "7919/1000"},
        {"-t", "3", "--shard_param", "300/7"},
    };
    for (size_t i = 0; i < cuts.size(); ++i)
        EXPECT_EQ(assembleOk(dir.file("cut" + std::to_string(i) + ".tsv"), cuts[i]), expected) << i;
}

// bcftools mpileup | call -mv over the fixture calls these SNPs inside the
// regions; the assembly finds each of them, and the trimmer keeps them.
TEST(TestAssembly, FindsTheSamplesSnpsAndTrimmingKeepsThem) {
    TempDir dir;
    const std::string text = assembleOk(dir.file("out.tsv"), {"-t", "2"});
    std::set<std::string> events, trimmedEvents;
    for (const std::string& line : linesStarting(text, "EVENT")) events.insert(line.substr(6));
    for (const std::string& line : linesStarting(text, "TEVENT")) trimmedEvents.insert(line.substr(7));
    for (const char* snp : {"chr17\t962\t.\tC\tA", "chr17\t2309\t.\tA\tG", "chr17\t3601\t.\tT\tC",
                            "chr17\t3797\t.\tT\tC"}) {
        const std::string record = std::string(snp) + "\t.\t.\t.";
        EXPECT_EQ(events.count(record), 1u) << snp;
        EXPECT_EQ(trimmedEvents.count(record), 1u) << snp;
    }
    // Regions without reads, at a contig's start and end, give the reference
    // alone over the region widened within the contig.
    const std::vector<std::string> regions = linesStarting(text, "REGION");
    EXPECT_NE(std::find(regions.begin(), regions.end(), "REGION\tchr17:1-150\tchr17:1-250\t1"), regions.end());
    EXPECT_NE(std::find(regions.begin(), regions.end(), "REGION\tchr20:14901-15000\tchr20:14801-15000\t1"),
              regions.end());
    EXPECT_NE(std::find(regions.begin(), regions.end(), "REGION\tchr17:7901-8000\tchr17:7801-8100\t1"),
              regions.end());
}

TEST(TestAssembly, ModeFiveAssemblesNothing) {
    TempDir dir;
    const std::string text = assembleOk(dir.file("out.tsv"), {"-t", "2"}, {"--assemble_mode", "5", "--gvcf"});
    EXPECT_EQ(linesStarting(text, "REGION").size(), 12u);
    EXPECT_TRUE(linesStarting(text, "HAP").empty());
    EXPECT_TRUE(linesStarting(text, "TRIMMED").empty());
}

TEST(TestAssembly, WithoutDebugNoDotTextAndNoFile) {
    TempDir dir, work;
    const ProcessResult run = assemble(dir.file("out.tsv"), {"-t", "2"}, {}, work.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("digraph"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

namespace {
// Debug output of one region at a level: the region lines, and every dot
// text parses; no file appears.
void checkDebugDotTexts(const char* level, size_t atLeast) {
    TempDir dir, work;
    const ProcessResult run = assemble(dir.file("out.tsv"), {"-t", "2"},
                                       {"--debug_region", "chr17:1250-1260", "--debug_level", level}, work.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
    EXPECT_NE(run.err.find("@chr17:1001-1300 chr17:901-1400\n"), std::string::npos);
    EXPECT_EQ(run.err.find("@chr17:901-1100"), std::string::npos);
    const std::vector<std::string> dots = dotTexts(run.err);
    ASSERT_GE(dots.size(), atLeast);
    // One dot run over every text: it refuses the lot at the first that does
    // not parse.
    std::vector<std::string> args{"-Tcanon", "-o", dir.file("parsed.dot")};
    for (size_t i = 0; i < dots.size(); ++i) {
        args.push_back(dir.file("g" + std::to_string(i) + ".dot"));
        write_file(args.back(), dots[i]);
    }
    const ProcessResult parsed = run_process(find_program("dot"), args);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.err, "");
}
}  // namespace

// Bit value 4: the assembler's and the trimmer's text.
TEST(TestAssemblyPeer, DebugDotTextsParse) { checkDebugDotTexts("4", 50); }

// 36 adds the kmer-graph builder's graph after every read.
TEST(TestAssemblySlow, DebugDotTextsWithTheBuildersParse) { checkDebugDotTexts("36", 150); }

TEST(TestAssemblyPeer, GraphFilesAppearInTheWorkingDirectoryAndParse) {
    TempDir dir, work;
    const std::string bed = dir.file("one.bed");
    write_file(bed, "chr17\t900\t1100\n");
    const ProcessResult run =
        run_process(KORVINTA_TEST_DRIVER,
                    {"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam"), "--progress", "0",
                     "--algo", "TestAssembly", "--regions", bed, "--graph_files", dir.file("out.tsv")},
                    work.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("digraph"), std::string::npos);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names.count("chr17:800-1200-sequenceGraph.10.0.0.raw_readthreading_graph.dot"), 1u);
    EXPECT_EQ(names.count("sequenceGraph.25.5.final.dot"), 1u);
    std::vector<std::string> args{"-Tcanon", "-o", dir.file("parsed.canon")};
    for (const std::string& name : names) args.push_back(work.file(name));
    const ProcessResult parsed = run_process(find_program("dot"), args);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.err, "");
}

namespace {
// A VCF normalised as the shared data's README does, inside highconf.bed.
std::string normalised(const TempDir& dir, const std::string& vcf, const std::string& name) {
    const std::string ref = shared_data("ref.fa");
    const std::string split = dir.file(name + ".split.vcf"), norm = dir.file(name + ".norm.vcf"),
                      out = dir.file(name + ".vcf");
    const std::string bcftools = find_program("bcftools");
    EXPECT_EQ(run_process(bcftools, {"norm", "--no-version", "-f", ref, "-a", "--atom-overlaps", ".", "-m-", "-o",
                                     split, vcf}).status, 0);
    EXPECT_EQ(run_process(bcftools, {"norm", "--no-version", "-f", ref, "-m-", "-o", norm, split}).status, 0);
    EXPECT_EQ(run_process(bcftools, {"view", "--no-version", "-T", shared_data("highconf.bed"), "-o", out, norm})
                  .status,
              0);
    return out;
}

// SNP and indel recall of calls against truth (compare_vcf.py --no-gt).
std::pair<double, double> recall(const std::string& truth, const std::string& calls) {
    const ProcessResult run =
        run_process(find_program("python3"), {shared_data("compare_vcf.py"), truth, calls, "--no-gt"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::pair<double, double> out{-1, -1};
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '|');) cells.push_back(cell);
        if (cells.size() < 10) continue;
        const double value = std::stod(cells[9]);
        if (cells[2].find("SNP") != std::string::npos) out.first = value;
        if (cells[2].find("INDEL") != std::string::npos) out.second = value;
    }
    return out;
}
}  // namespace

// Regions around every truth variant of the shared sample, and controls
// without one (tests/data/make-assembly-regions.sh): the assembled events
// recall the truth, with and without short dangling branches, and trimming
// loses none of the found alleles. bcftools' recall over the same regions is
// printed beside.
TEST(TestAssemblySlow, RecallAgainstTruth) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    TempDir dir;
    const std::string truth = normalised(dir, shared_data("truth.vcf.gz"), "truth");
    for (const char* minDangling : {"4", "0"}) {
        const std::string out = dir.file(std::string("out") + minDangling + ".tsv");
        const ProcessResult run = run_process(
            KORVINTA_TEST_DRIVER, {"-r", ref, "-i", shared_data("sample.bam"), "-t", "8", "--progress", "0",
                                   "--algo", "TestAssembly", "--regions", test_data("assembly_truth_regions.bed"),
                                   "--min_dangling", minDangling, out});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = read_file(out);
        write_file(dir.file("events.vcf"), eventsVcf(text, "EVENT"));
        write_file(dir.file("trimmed.vcf"), eventsVcf(text, "TEVENT"));
        const auto found = recall(truth, normalised(dir, dir.file("events.vcf"), "events"));
        const auto kept = recall(truth, normalised(dir, dir.file("trimmed.vcf"), "trimmed"));
        EXPECT_GE(found.first, 0.995) << "min_dangling " << minDangling;
        EXPECT_GE(found.second, 0.96) << "min_dangling " << minDangling;
        EXPECT_EQ(kept, found) << "min_dangling " << minDangling;
        std::cout << "assembly, min_dangling " << minDangling << ": SNP recall " << found.first
                  << ", indel recall " << found.second << "\n";
    }
    const std::string bcf = dir.file("pileup.bcf"), calls = dir.file("calls.vcf");
    const std::string bcftools = find_program("bcftools");
    ASSERT_EQ(run_process(bcftools, {"mpileup", "-f", ref, "-R", test_data("assembly_truth_regions.bed"), "-Ou",
                                     "-o", bcf, shared_data("sample.bam")})
                  .status,
              0);
    ASSERT_EQ(run_process(bcftools, {"call", "-mv", "-o", calls, bcf}).status, 0);
    const auto called = recall(truth, normalised(dir, calls, "calls"));
    std::cout << "bcftools mpileup | call -mv: SNP recall " << called.first << ", indel recall " << called.second
              << "\n";
}

namespace {
// Per region, the reference bases and each other haplotype's CIGAR by its
// bases.
struct RegionHaplotypes {
    std::string reference;
    std::map<std::string, std::string> cigarOfBases;
};
std::map<std::string, RegionHaplotypes> haplotypesByRegion(const std::string& text) {
    std::map<std::string, RegionHaplotypes> regions;
    std::string region;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        if (cells[0] == "REGION") region = cells[1];
        if (cells[0] != "HAP") continue;
        if (cells[1] == "1")
            regions[region].reference = cells[4];
        else
            regions[region].cigarOfBases[cells[4]] = cells[3];
    }
    return regions;
}

// The score of an alignment of the whole haplotype to the whole reference
// under the haplotype search's scores (match 200, mismatch -150, gap
// -260 - 11 per base after the first).
int64_t alignmentScore(const std::string& reference, const std::string& hap, const std::string& cigar) {
    int64_t score = 0;
    size_t r = 0, h = 0;
    for (size_t at = 0; at < cigar.size();) {
        size_t used = 0;
        const long length = std::stol(cigar.substr(at), &used);
        const char op = cigar[at + used];
        at += used + 1;
        if (op == 'M' || op == '=' || op == 'X') {
            for (long j = 0; j < length; ++j) score += reference[r + j] == hap[h + j] ? 200 : -150;
            r += length;
            h += length;
        } else {
            score += -260 - 11 * (length - 1);
            (op == 'D' ? r : h) += length;
        }
    }
    EXPECT_EQ(r, reference.size()) << cigar;
    EXPECT_EQ(h, hap.size()) << cigar;
    return score;
}
}  // namespace

// The haplotype search aligns the candidates of a graph one by one, or, when
// there are more than a threshold (16), as a sorted batch that shares rows
// of its alignments: over every truth region of the shared sample (about
// 200 of them with more than 16 candidates), both accept the same
// haplotypes, and their CIGARs are equal or score alike. Forcing the batch
// on every graph is compared too.
TEST(TestAssemblySlow, BatchedAndSinglePassesAcceptTheSame) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    TempDir dir;
    auto run = [&](const char* threshold) {
        const std::string out = dir.file(std::string("out") + threshold + ".tsv");
        const ProcessResult result = run_process(
            KORVINTA_TEST_DRIVER, {"-r", ref, "-i", shared_data("sample.bam"), "-t", "8", "--progress", "0",
                                   "--algo", "TestAssembly", "--regions", test_data("assembly_truth_regions.bed"),
                                   "--batched_cigar_threshold", threshold, out});
        EXPECT_EQ(result.status, 0) << result.err;
        return haplotypesByRegion(read_file(out));
    };
    const auto single = run("2147483647");
    size_t many = 0;
    for (const auto& [region, haplotypes] : single) many += haplotypes.cigarOfBases.size() > 16;
    EXPECT_GT(many, 100u);
    for (const char* threshold : {"16", "0"}) {
        const auto batched = run(threshold);
        ASSERT_EQ(batched.size(), single.size());
        size_t cigars = 0, differing = 0;
        for (const auto& [region, one] : single) {
            const RegionHaplotypes& other = batched.at(region);
            ASSERT_EQ(other.cigarOfBases.size(), one.cigarOfBases.size()) << region << " threshold " << threshold;
            for (const auto& [bases, cigar] : one.cigarOfBases) {
                const auto found = other.cigarOfBases.find(bases);
                ASSERT_NE(found, other.cigarOfBases.end()) << region << " threshold " << threshold;
                ++cigars;
                differing += found->second != cigar;
                EXPECT_EQ(alignmentScore(one.reference, bases, found->second),
                          alignmentScore(one.reference, bases, cigar))
                    << region << " threshold " << threshold << ": " << found->second << " / " << cigar;
            }
        }
        std::cout << "threshold " << threshold << ": " << cigars << " haplotypes in " << single.size()
                  << " regions (" << many << " with more than 16), " << differing
                  << " CIGARs differ with equal scores\n";
    }
}
