// Local assembly and trimming through the real traversal (TestAssembly):
// the same text however the run is cut, the sample's SNPs among the events,
// no assembly in mode 5, and the debug output: dot texts on standard error
// and dot files only when asked, each parsed by graphviz. On the shared
// sample: recall against the truth, with a report of the haplotypes, the
// events outside the truth and the step that lost each missed allele, and
// the alleles whose 25-mers the reads carry (counted by jellyfish) found.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BuildTreeCache.h"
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

// Read threading (0), feature graph (2) and both (3).
TEST(TestAssembly, SameTextHoweverTheRunIsCut) {
    TempDir dir;
    for (const std::string mode : {"0", "2", "3"}) {
        const std::vector<std::string> algo{"--assemble_mode", mode};
        const std::string expected = assembleOk(dir.file("one.tsv"), {"-t", "1"}, algo);
        EXPECT_EQ(linesStarting(expected, "REGION").size(), 12u);
        EXPECT_FALSE(linesStarting(expected, "HAP").empty()) << mode;
        const std::vector<std::vector<std::string>> cuts{
            {"-t", "8"},
            {"-t", "1", "--shard_param", "1000000/1000"},
            {"-t", "8", "--shard_param", "100000/1000"},
            {"-t", "8", "--shard_param", "7919/1000"},
            {"-t", "3", "--shard_param", "300/7"},
            // One thread runs every piece on one cache: a region reaching
            // back into the piece before needs the reads that piece freed.
            {"-t", "1", "--shard_param", "300/7"},
        };
        for (size_t i = 0; i < cuts.size(); ++i)
            EXPECT_EQ(assembleOk(dir.file("cut" + std::to_string(i) + ".tsv"), cuts[i], algo), expected)
                << "mode " << mode << " cut " << i;
    }
}

// bcftools mpileup | call -mv over the fixture calls these SNPs inside the
// regions; each assembler finds each of them, and the trimmer keeps them.
TEST(TestAssembly, FindsTheSamplesSnpsAndTrimmingKeepsThem) {
    TempDir dir;
    for (const std::string mode : {"0", "2", "3"}) {
        SCOPED_TRACE("mode " + mode);
        const std::string text = assembleOk(dir.file("out.tsv"), {"-t", "2"}, {"--assemble_mode", mode});
        std::set<std::string> events, trimmedEvents;
        for (const std::string& line : linesStarting(text, "EVENT")) events.insert(line.substr(6));
        for (const std::string& line : linesStarting(text, "TEVENT")) trimmedEvents.insert(line.substr(7));
        for (const char* snp : {"chr17\t962\t.\tC\tA", "chr17\t2309\t.\tA\tG", "chr17\t3601\t.\tT\tC",
                                "chr17\t3797\t.\tT\tC"}) {
            const std::string record = std::string(snp) + "\t.\t.\t.";
            EXPECT_EQ(events.count(record), 1u) << snp;
            EXPECT_EQ(trimmedEvents.count(record), 1u) << snp;
        }
        // Regions without reads, at a contig's start and end, give the
        // reference alone over the region widened within the contig.
        const std::vector<std::string> regions = linesStarting(text, "REGION");
        for (const char* alone : {"REGION\tchr17:1-150\tchr17:1-250\t1", "REGION\tchr20:14901-15000\tchr20:14801-15000\t1",
                                  "REGION\tchr17:7901-8000\tchr17:7801-8100\t1"})
            EXPECT_NE(std::find(regions.begin(), regions.end(), alone), regions.end()) << alone;
    }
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
    // One run of Graphviz's parser over every text: it refuses the lot at the
    // first that does not parse. nop reads each graph with the parser dot
    // uses and lays out none (dot -Tcanon took half a minute on these).
    std::vector<std::string> args;
    for (size_t i = 0; i < dots.size(); ++i) {
        args.push_back(dir.file("g" + std::to_string(i) + ".dot"));
        write_file(args.back(), dots[i]);
    }
    const ProcessResult parsed = run_process(find_program("nop"), args);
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

// An allele as compare_vcf.py matches it.
struct Allele {
    std::string contig;
    long pos = 0;  // 1-based, as in VCF
    std::string ref, alt;
    auto operator<=>(const Allele&) const = default;
    std::string text() const { return contig + ":" + std::to_string(pos) + " " + ref + ">" + alt; }
};

// A stretch of a contig, 0-based and half-open as in BED.
struct Span {
    std::string contig;
    long begin = 0, end = 0;
    std::string label() const { return contig + ":" + std::to_string(begin + 1) + "-" + std::to_string(end); }
    bool holds(const Allele& a) const { return a.contig == contig && a.pos > begin && a.pos <= end; }
};

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// The records of a VCF as alleles, each with its ID; compare_vcf.py's
// stand-ins for no allele are left out.
std::vector<std::pair<Allele, std::string>> vcfAlleles(const std::string& path) {
    std::vector<std::pair<Allele, std::string>> alleles;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = tabFields(line);
        if (f.size() < 5 || f[4] == "*" || f[4] == "." || f[4] == "<*>" || f[4] == "<NON_REF>") continue;
        alleles.push_back({{f[0], std::stol(f[1]), f[3], f[4]}, f[2]});
    }
    return alleles;
}

std::vector<Allele> truthAlleles(const std::string& normalisedTruth) {
    std::vector<Allele> alleles;
    for (const auto& [allele, id] : vcfAlleles(normalisedTruth)) alleles.push_back(allele);
    return alleles;
}

std::vector<Span> bedSpans(const std::string& path) {
    std::vector<Span> spans;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() >= 3) spans.push_back({f[0], std::stol(f[1]), std::stol(f[2])});
    }
    return spans;
}

void writeBed(const std::string& path, const std::vector<Span>& spans) {
    std::string text;
    for (const Span& s : spans) text += s.contig + "\t" + std::to_string(s.begin) + "\t" + std::to_string(s.end) + "\n";
    write_file(path, text);
}

// The shared reference's contigs and their lengths, in its order.
std::vector<std::pair<std::string, long>> referenceContigs() {
    std::vector<std::pair<std::string, long>> contigs;
    std::istringstream lines(read_file(shared_data("ref.fa") + ".fai"));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() >= 2) contigs.push_back({f[0], std::stol(f[1])});
    }
    return contigs;
}

// A sites-only VCF of (allele, ID) records, in the reference's order.
std::string sitesVcf(std::vector<std::pair<Allele, std::string>> records) {
    const std::vector<std::pair<std::string, long>> contigs = referenceContigs();
    std::map<std::string, size_t> rank;
    std::string vcf = "##fileformat=VCFv4.2\n";
    for (const auto& [name, length] : contigs) {
        rank.emplace(name, rank.size());
        vcf += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
    }
    vcf += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) {
        return std::pair(rank.at(a.first.contig), a.first.pos) < std::pair(rank.at(b.first.contig), b.first.pos);
    });
    for (const auto& [a, id] : records)
        vcf += a.contig + "\t" + std::to_string(a.pos) + "\t" + id + "\t" + a.ref + "\t" + a.alt + "\t.\t.\t.\n";
    return vcf;
}

// The events of the lines with this tag, normalised as the truth is, by the
// region (index into regions) whose REGION line they follow, and all
// together. The region rides through bcftools norm in the ID column.
struct RegionEvents {
    std::vector<std::set<Allele>> perRegion;
    std::set<Allele> all;
};

RegionEvents normalisedEvents(const TempDir& dir, const std::string& text, const std::string& tag,
                              const std::vector<Span>& regions, const std::string& name) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < regions.size(); ++i) index[regions[i].label()] = i;
    std::vector<std::pair<Allele, std::string>> records;
    std::string region;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() >= 2 && f[0] == "REGION") region = std::to_string(index.at(f[1]));
        if (f.size() >= 6 && f[0] == tag) records.push_back({{f[1], std::stol(f[2]), f[4], f[5]}, region});
    }
    write_file(dir.file(name + ".raw.vcf"), sitesVcf(records));
    RegionEvents events;
    events.perRegion.resize(regions.size());
    for (const auto& [allele, id] : vcfAlleles(normalised(dir, dir.file(name + ".raw.vcf"), name))) {
        events.perRegion.at(std::stoul(id)).insert(allele);
        events.all.insert(allele);
    }
    return events;
}

ProcessResult assembleRegions(const std::string& bed, const std::vector<std::string>& options,
                              const std::string& output) {
    std::vector<std::string> args{"-r", shared_data("ref.fa"), "-i", shared_data("sample.bam"), "-t", "8",
                                  "--progress", "0", "--algo", "TestAssembly", "--regions", bed};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(output);
    return run_process(KORVINTA_TEST_DRIVER, args);
}

// The text of TestAssembly over the truth regions with its defaults
// (assemble_mode 0, min_dangling 4), which three tests read: made once per
// build, not once per test process.
std::string truthRegionsAssembly() {
    const std::string bed = test_data("assembly_truth_regions.bed");
    const std::string folder = build_tree_cache(
        "testassembly-truth-regions", {KORVINTA_TEST_DRIVER, shared_data("ref.fa"), shared_data("sample.bam"), bed},
        [&](const std::string& made) {
            const ProcessResult run = assembleRegions(bed, {}, made + "/out.tsv");
            ASSERT_EQ(run.status, 0) << run.err;
        });
    return testing::Test::HasFatalFailure() ? "" : read_file(folder + "/out.tsv");
}

// The kmer check: an allele is assemblable when every 25-mer covering it on
// its haplotype occurs at least twice in the reads of its region, widened
// as TestAssembly widens it. The reads are those TestAssembly reads, before
// its clipping. The haplotype carries that allele alone, so an allele with
// another truth allele of its haplotype within 24 bases fails the check
// even when the reads carry both.
constexpr int KMER = 25;
constexpr long WIDENING = 100;
constexpr long ASSEMBLABLE = 2;

// A truth allele inside a region, with the region's widened span.
struct KmerItem {
    size_t widened = 0;  // index into the widened spans
    Allele allele;
    std::string stretch;  // the haplotype's bases holding just the allele's 25-mers
    long least = -1;      // the least count of those 25-mers
};

std::string reverseComplement(std::string bases) {
    std::reverse(bases.begin(), bases.end());
    for (char& c : bases) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
    return bases;
}

// Jellyfish's canonical form of a 25-mer (-C): the lesser of both strands.
std::string canonicalKmer(const std::string& kmer) { return std::min(kmer, reverseComplement(kmer)); }

// The stretch of a haplotype whose 25-mers are exactly those overlapping
// the allele's changed bases; a deletion changes none, and its 25-mers are
// those spanning the junction. offset: where the allele starts in the
// haplotype. "" when they do not fit in the haplotype.
std::string alleleKmerStretch(const std::string& haplotype, long offset, const Allele& a) {
    size_t prefix = 0, suffix = 0;
    while (prefix < a.ref.size() && prefix < a.alt.size() && a.ref[prefix] == a.alt[prefix]) ++prefix;
    while (prefix + suffix < a.ref.size() && prefix + suffix < a.alt.size() &&
           a.ref[a.ref.size() - 1 - suffix] == a.alt[a.alt.size() - 1 - suffix])
        ++suffix;
    // The 25-mers start from KMER - 1 before the first changed base (or the
    // junction) up to the last changed base (or the base before the
    // junction).
    const long first = offset + long(prefix) - (KMER - 1);
    const long last = offset + long(a.alt.size() - suffix) - 1;
    if (first < 0 || last + KMER > long(haplotype.size()) || last < first) return "";
    return haplotype.substr(size_t(first), size_t(last + KMER - first));
}

std::map<std::string, std::string> fastaRecords(const std::string& path) {
    std::map<std::string, std::string> records;
    std::string* sequence = nullptr;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '>')
            sequence = &records[line.substr(1, line.find_first_of(" \t") - 1)];
        else if (sequence)
            *sequence += line;
    }
    return records;
}

// Runs the program once per argument list, a few at a time.
std::vector<ProcessResult> runEach(const std::string& program, const std::vector<std::vector<std::string>>& runs) {
    std::vector<ProcessResult> results(runs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < runs.size();) results[i] = run_process(program, runs[i]);
        });
    for (std::thread& thread : pool) thread.join();
    return results;
}

// Each item's allele applied alone to the reference of its widened region,
// by bcftools consensus. Items whose widened spans are apart share one
// consensus run, so that a run applies to each span only its item's allele.
void haplotypeStretches(const TempDir& dir, const std::vector<Span>& widened, std::vector<KmerItem>& items) {
    const std::string bcftools = find_program("bcftools"), spansFasta = dir.file("kmer.widened.fa");
    std::vector<std::string> faidx{"faidx", shared_data("ref.fa"), "-o", spansFasta};
    for (const Span& s : widened) faidx.push_back(s.label());
    const ProcessResult fetched = run_process(find_program("samtools"), faidx);
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    const std::map<std::string, std::string> references = fastaRecords(spansFasta);
    // Items come in genome order: each joins the first run whose last span
    // ends before its own starts.
    std::vector<std::vector<size_t>> runs;
    for (size_t i = 0; i < items.size(); ++i) {
        const Span& span = widened[items[i].widened];
        auto apart = [&](const std::vector<size_t>& run) {
            const Span& last = widened[items[run.back()].widened];
            return last.contig != span.contig || last.end <= span.begin;
        };
        const auto run = std::find_if(runs.begin(), runs.end(), apart);
        if (run == runs.end()) runs.push_back({i});
        else run->push_back(i);
    }
    // Every run's steps in turn: bgzip its VCF, index it, apply it.
    std::vector<std::vector<std::string>> steps[3];
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::string name = dir.file("kmer.run" + std::to_string(r));
        std::string fasta;
        std::vector<std::pair<Allele, std::string>> records;
        for (size_t i : runs[r]) {
            const std::string label = widened[items[i].widened].label();
            fasta += ">" + label + "\n" + references.at(label) + "\n";
            records.push_back({items[i].allele, "."});
        }
        write_file(name + ".fa", fasta);
        write_file(name + ".vcf", sitesVcf(records));
        steps[0].push_back({"view", "--no-version", "-Oz", "-o", name + ".vcf.gz", name + ".vcf"});
        steps[1].push_back({"index", name + ".vcf.gz"});
        steps[2].push_back({"consensus", "-f", name + ".fa", "-o", name + ".hap.fa", name + ".vcf.gz"});
    }
    for (const auto& step : steps)
        for (const ProcessResult& result : runEach(bcftools, step)) ASSERT_EQ(result.status, 0) << result.err;
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::string name = dir.file("kmer.run" + std::to_string(r));
        const std::map<std::string, std::string> haplotypes = fastaRecords(name + ".hap.fa");
        for (size_t i : runs[r]) {
            KmerItem& item = items[i];
            const Span& span = widened[item.widened];
            const std::string& haplotype = haplotypes.at(span.label());
            const long offset = item.allele.pos - 1 - span.begin;
            EXPECT_EQ(haplotype.compare(size_t(offset), item.allele.alt.size(), item.allele.alt), 0)
                << item.allele.text() << " not applied in " << span.label();
            item.stretch = alleleKmerStretch(haplotype, offset, item.allele);
            EXPECT_NE(item.stretch, "") << item.allele.text() << " too near the edge of " << span.label();
        }
    }
}

long referenceLength(const std::string& cigar) {
    long length = 0, count = 0;
    for (char c : cigar) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            count = count * 10 + (c - '0');
            continue;
        }
        if (c == 'M' || c == 'D' || c == 'N' || c == '=' || c == 'X') length += count;
        count = 0;
    }
    return std::max(length, 1L);
}

// The reads of each widened span as FASTA text. One samtools run takes the
// records TestAssembly reads (-F 0x704 -q 20) over all spans at once; each
// goes to every span its alignment overlaps, as a region query of samtools
// would give it. Supplementary records stay, as in TestAssembly (samtools
// fasta would drop them).
std::vector<std::string> spanReads(const TempDir& dir, const std::vector<Span>& widened) {
    const std::string bed = dir.file("kmer.widened.bed"), sam = dir.file("kmer.reads.sam");
    writeBed(bed, widened);
    const ProcessResult view = run_process(
        find_program("samtools"),
        {"view", "-F", "0x704", "-q", "20", "-M", "-L", bed, "-o", sam, shared_data("sample.bam")});
    EXPECT_EQ(view.status, 0) << view.err;
    std::map<std::string, std::vector<size_t>> byContig;  // in order of start
    long longest = 0;
    for (size_t i = 0; i < widened.size(); ++i) {
        byContig[widened[i].contig].push_back(i);
        longest = std::max(longest, widened[i].end - widened[i].begin);
    }
    std::vector<std::string> fastas(widened.size());
    std::ifstream in(sam);
    long reads = 0;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() < 10 || f[0][0] == '@' || f[9] == "*") continue;
        const auto found = byContig.find(f[2]);
        if (found == byContig.end()) continue;
        const long start = std::stol(f[3]) - 1, end = start + referenceLength(f[5]);
        const std::vector<size_t>& spans = found->second;
        auto at = std::lower_bound(spans.begin(), spans.end(), start - longest,
                                   [&](size_t i, long pos) { return widened[i].begin < pos; });
        const std::string record = ">r" + std::to_string(reads++) + "\n" + f[9] + "\n";
        for (; at != spans.end() && widened[*at].begin < end; ++at)
            if (widened[*at].end > start) fastas[*at] += record;
    }
    return fastas;
}

// Counts each item's 25-mers in the reads of its widened span: one
// jellyfish run per span counts just those 25-mers (--if) on both strands
// (-C) and writes them as text (--text), which spares a query run per span.
void countItemKmers(const TempDir& dir, const std::vector<Span>& widened, std::vector<KmerItem>& items) {
    const std::vector<std::string> reads = spanReads(dir, widened);
    std::vector<std::vector<size_t>> itemsOf(widened.size());
    for (size_t i = 0; i < items.size(); ++i) itemsOf[items[i].widened].push_back(i);
    std::vector<std::vector<std::string>> runs(widened.size());
    for (size_t s = 0; s < widened.size(); ++s) {
        const std::string name = dir.file("kmer.span" + std::to_string(s));
        std::string kmers;
        size_t total = 0;
        for (size_t i : itemsOf[s]) {
            kmers += ">a" + std::to_string(i) + "\n" + items[i].stretch + "\n";
            total += items[i].stretch.size();
        }
        write_file(name + ".reads.fa", reads[s]);
        write_file(name + ".kmers.fa", kmers);
        runs[s] = {"count", "-m", std::to_string(KMER), "-s", std::to_string(std::max<size_t>(1024, 2 * total)),
                   "-C", "--text", "--if", name + ".kmers.fa", "-o", name + ".counts", name + ".reads.fa"};
    }
    const std::vector<ProcessResult> results = runEach(find_program("jellyfish"), runs);
    for (size_t s = 0; s < widened.size(); ++s) {
        ASSERT_EQ(results[s].status, 0) << widened[s].label() << ": " << results[s].err;
        // The text output: a header whose length its first 9 digits give,
        // then a "kmer count" line per 25-mer.
        const std::string text = read_file(dir.file("kmer.span" + std::to_string(s) + ".counts"));
        ASSERT_GE(text.size(), 9u);
        std::istringstream body(text.substr(std::min(text.size(), 9 + std::stoul(text.substr(0, 9)))));
        std::map<std::string, long> counts;
        std::string kmer;
        for (long count; body >> kmer >> count;) counts[canonicalKmer(kmer)] = count;
        for (size_t i : itemsOf[s]) {
            const std::string& stretch = items[i].stretch;
            for (size_t k = 0; k + KMER <= stretch.size(); ++k) {
                const auto found = counts.find(canonicalKmer(stretch.substr(k, KMER)));
                const long count = found == counts.end() ? 0 : found->second;
                items[i].least = items[i].least < 0 ? count : std::min(items[i].least, count);
            }
        }
    }
}

// Per truth allele inside the regions: the least count of its 25-mers in
// the reads of its region, the best over the regions that hold it.
std::map<Allele, long> kmerSupport(const TempDir& dir, const std::vector<Span>& regions,
                                   const std::vector<Allele>& truth) {
    std::map<std::string, long> lengths;
    for (const auto& [name, length] : referenceContigs()) lengths[name] = length;
    std::vector<Span> widened;
    std::vector<KmerItem> items;
    for (const Span& region : regions) {
        const size_t before = items.size();
        for (const Allele& allele : truth)
            if (region.holds(allele)) items.push_back({widened.size(), allele, "", -1});
        if (items.size() > before)
            widened.push_back({region.contig, std::max(0L, region.begin - WIDENING),
                               std::min(region.end + WIDENING, lengths.at(region.contig))});
    }
    std::map<Allele, long> support;
    if (items.empty()) return support;
    haplotypeStretches(dir, widened, items);
    countItemKmers(dir, widened, items);
    for (const KmerItem& item : items) {
        const auto [at, fresh] = support.emplace(item.allele, item.least);
        if (!fresh) at->second = std::max(at->second, item.least);
    }
    return support;
}

bool jellyfishInstalled() { return find_program("jellyfish") != "jellyfish"; }

// The haplotypes found per region, by its label.
std::map<std::string, long> haplotypeCounts(const std::string& text) {
    std::map<std::string, long> haplotypes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() >= 4 && f[0] == "REGION") haplotypes[f[1]] = std::stol(f[3]);
    }
    return haplotypes;
}

long haplotypesOf(const std::map<std::string, long>& haplotypes, const Span& region) {
    const auto found = haplotypes.find(region.label());
    return found == haplotypes.end() ? 0 : found->second;
}

// Per region the haplotypes found and the events outside the truth, summed
// over the regions around truth variants and over the controls apart; then
// the regions with the most such events.
void printRegionTallies(const std::vector<Span>& regions, const std::vector<Allele>& truth,
                        const std::map<std::string, long>& haplotypes, const RegionEvents& events) {
    const std::set<Allele> truthSet(truth.begin(), truth.end());
    struct Tally {
        long regions = 0, haplotypes = 0, most = 0, nonTruth = 0;
        std::set<Allele> distinct;
    } tallies[2];  // around truth variants, controls
    std::vector<std::pair<long, size_t>> busiest;  // non-truth events, region
    for (size_t i = 0; i < regions.size(); ++i) {
        const bool control =
            std::none_of(truth.begin(), truth.end(), [&](const Allele& a) { return regions[i].holds(a); });
        Tally& tally = tallies[control ? 1 : 0];
        const long found = haplotypesOf(haplotypes, regions[i]);
        ++tally.regions;
        tally.haplotypes += found;
        tally.most = std::max(tally.most, found);
        long nonTruth = 0;
        for (const Allele& event : events.perRegion[i]) {
            if (truthSet.count(event)) continue;
            ++nonTruth;
            tally.distinct.insert(event);
        }
        tally.nonTruth += nonTruth;
        busiest.push_back({nonTruth, i});
    }
    for (int control : {0, 1}) {
        const Tally& t = tallies[control];
        std::cout << "  " << t.regions << (control ? " control regions" : " regions around truth variants")
                  << ": haplotypes per region mean " << (t.regions ? double(t.haplotypes) / t.regions : 0.0)
                  << ", max " << t.most << "; non-truth events " << t.nonTruth << " (" << t.distinct.size()
                  << " distinct)\n";
    }
    std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::cout << "  most non-truth events:";
    for (size_t n = 0; n < std::min<size_t>(5, busiest.size()); ++n) {
        const Span& region = regions[busiest[n].second];
        std::cout << (n ? ", " : " ") << region.label() << " " << busiest[n].first << " ("
                  << haplotypesOf(haplotypes, region) << " haplotypes)";
    }
    std::cout << "\n";
}

// Each truth allele the trimmed haplotypes lack, with the step that lost
// it, judged by evidence in this order: found before trimming ("trimming");
// a 25-mer covering it seen less than twice in the reads ("reads"); found
// with no shortest dangling branch ("dangling ends"); found by a rerun of
// the regions with misses without pruning ("pruning"); else the best-path
// search or the haplotype acceptance ("graph/paths").
void printMisses(const TempDir& dir, const std::vector<Span>& regions, const std::vector<Allele>& truth,
                 const std::map<std::string, long>& haplotypes, const std::set<Allele>& found,
                 const std::set<Allele>& kept, const std::set<Allele>& foundWithoutDanglingLimit) {
    std::vector<Allele> missed;
    std::copy_if(truth.begin(), truth.end(), std::back_inserter(missed),
                 [&](const Allele& a) { return !kept.count(a); });
    std::cout << "  truth alleles missed after trimming: " << missed.size() << "\n";
    if (missed.empty()) return;
    std::vector<Span> missRegions;
    std::copy_if(regions.begin(), regions.end(), std::back_inserter(missRegions), [&](const Span& r) {
        return std::any_of(missed.begin(), missed.end(), [&](const Allele& a) { return r.holds(a); });
    });
    const std::string bed = dir.file("misses.bed"), out = dir.file("misses.unpruned.tsv");
    writeBed(bed, missRegions);
    const ProcessResult rerun = assembleRegions(bed, {"--prune_factor", "0"}, out);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    const std::set<Allele> unpruned =
        rerun.status == 0 ? normalisedEvents(dir, read_file(out), "EVENT", missRegions, "unpruned").all
                          : std::set<Allele>{};
    const bool counted = jellyfishInstalled();
    if (!counted) std::cout << "  (jellyfish is not installed: no kmer check of the reads)\n";
    const std::map<Allele, long> support = counted ? kmerSupport(dir, missRegions, missed) : std::map<Allele, long>{};
    for (const Allele& a : missed) {
        const auto least = support.find(a);
        const auto region =
            std::find_if(missRegions.begin(), missRegions.end(), [&](const Span& r) { return r.holds(a); });
        std::string step = "graph/paths";
        if (found.count(a))
            step = "trimming";
        else if (least != support.end() && least->second < ASSEMBLABLE)
            step = "reads";
        else if (foundWithoutDanglingLimit.count(a))
            step = "dangling ends";
        else if (unpruned.count(a))
            step = "pruning";
        else if (region != missRegions.end() && haplotypesOf(haplotypes, *region) == 1)
            step += " (the region's only haplotype is the reference)";
        std::cout << "  missed " << a.text() << " (" << (a.ref.size() == 1 && a.alt.size() == 1 ? "SNP" : "indel")
                  << " in " << (region == missRegions.end() ? "no region" : region->label())
                  << ", least 25-mer count " << (least == support.end() ? "?" : std::to_string(least->second))
                  << "): " << step << "\n";
    }
}

// The recall test's report over the default run and the one with no
// shortest dangling branch: tallies per region, then the misses.
void printAssemblyReport(const TempDir& dir, const std::string& normalisedTruth, const std::string& text,
                         const std::string& textWithoutDanglingLimit) {
    const std::vector<Span> regions = bedSpans(test_data("assembly_truth_regions.bed"));
    const std::vector<Allele> truth = truthAlleles(normalisedTruth);
    const std::map<std::string, long> haplotypes = haplotypeCounts(text);
    const RegionEvents events = normalisedEvents(dir, text, "EVENT", regions, "report.events");
    std::cout << "assembly report, min_dangling 4:\n";
    printRegionTallies(regions, truth, haplotypes, events);
    printMisses(dir, regions, truth, haplotypes, events.all,
                normalisedEvents(dir, text, "TEVENT", regions, "report.kept").all,
                normalisedEvents(dir, textWithoutDanglingLimit, "EVENT", regions, "report.dangling").all);
}
}  // namespace

// Regions around every truth variant of the shared sample, and controls
// without one (tests/data/make-assembly-regions.sh): the assembled events
// recall the truth, with and without short dangling branches, and trimming
// loses none of the found alleles. bcftools' recall over the same regions is
// printed beside, then a report that asserts nothing.
TEST(TestAssemblySlow, RecallAgainstTruth) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    TempDir dir;
    const std::string truth = normalised(dir, shared_data("truth.vcf.gz"), "truth");
    std::map<std::string, std::string> texts;
    for (const char* minDangling : {"4", "0"}) {
        std::string text;
        if (std::string(minDangling) == "4") {
            text = truthRegionsAssembly();
            ASSERT_FALSE(HasFatalFailure());
        } else {
            const std::string out = dir.file(std::string("out") + minDangling + ".tsv");
            const ProcessResult run =
                assembleRegions(test_data("assembly_truth_regions.bed"), {"--min_dangling", minDangling}, out);
            ASSERT_EQ(run.status, 0) << run.err;
            text = read_file(out);
        }
        texts[minDangling] = text;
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
    printAssemblyReport(dir, truth, texts.at("4"), texts.at("0"));
}

// Every truth allele whose 25-mers all occur at least twice in the reads of
// its region widened as TestAssembly widens it (counted by jellyfish) can
// be assembled; nearly all such alleles are among the assembled events.
TEST(TestAssemblySlow, FindsTheAllelesTheReadsCarry) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    if (!jellyfishInstalled()) GTEST_SKIP() << "jellyfish is not installed";
    TempDir dir;
    const std::vector<Span> regions = bedSpans(test_data("assembly_truth_regions.bed"));
    const std::vector<Allele> truth = truthAlleles(normalised(dir, shared_data("truth.vcf.gz"), "truth"));
    const std::string text = truthRegionsAssembly();
    ASSERT_FALSE(HasFatalFailure());
    const std::set<Allele> found = normalisedEvents(dir, text, "EVENT", regions, "events").all;
    const std::map<Allele, long> support = kmerSupport(dir, regions, truth);
    long assemblable = 0, assembled = 0, assembledAnyway = 0;
    std::string misses;
    for (const auto& [allele, least] : support) {
        if (least < ASSEMBLABLE) {
            assembledAnyway += long(found.count(allele));
            continue;
        }
        ++assemblable;
        if (found.count(allele))
            ++assembled;
        else
            misses += "  assemblable but missed: " + allele.text() + " (least 25-mer count " + std::to_string(least) +
                      ")\n";
    }
    ASSERT_GT(assemblable, 0);
    std::cout << "kmer check: " << truth.size() << " truth alleles, " << support.size() << " inside the regions, "
              << assemblable << " assemblable (every 25-mer seen at least twice), " << assembled
              << " of them assembled (" << double(assembled) / assemblable << "); of the "
              << long(support.size()) - assemblable << " others " << assembledAnyway << " assembled all the same\n"
              << misses;
    EXPECT_GE(double(assembled) / assemblable, 0.995);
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

namespace {
// Whether the "Features at CHR:P(...) ..." lines of a debug dump (P 0-based)
// show the allele: a one-base change as its base at its position, an indel
// as any allele other than one base within the bases it touches.
bool featuresShow(const std::string& dump, const Allele& a) {
    const bool snp = a.ref.size() == 1 && a.alt.size() == 1;
    const long first = a.pos - 1, last = a.pos - 1 + long(std::max(a.ref.size(), a.alt.size()));
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const std::string tag = "Features at " + a.contig + ":";
        if (line.rfind(tag, 0) != 0) continue;
        const long p = std::stol(line.substr(tag.size()));
        if (p < first || p > last) continue;
        std::istringstream alleles(line.substr(line.find(") ") + 2));
        for (std::string allele; alleles >> allele;) {
            const std::string text = allele.substr(0, allele.find('('));
            if (snp ? (p == first && text == a.alt) : (text == "-" || text.size() > 1)) return true;
        }
    }
    return false;
}
}  // namespace

// The feature-graph assembler (mode 2) alone, and both assemblers into one
// set (mode 3), over the truth regions: mode 2 recalls the truth, mode 3 at
// least as well as the better of the two alone, and trimming loses nothing.
// Each allele mode 2 misses is listed with its reason, from a debug run of
// its region: not selected as a feature, coloured away, or (a haplotype of
// the region kept no alignment) a refused CIGAR.
TEST(TestAssemblySlow, FeatureGraphRecallAgainstTruth) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    TempDir dir;
    const std::string truth = normalised(dir, shared_data("truth.vcf.gz"), "truth");
    const std::string bed = test_data("assembly_truth_regions.bed");
    std::map<std::string, std::pair<double, double>> found;
    std::map<std::string, std::string> texts;
    for (const char* mode : {"0", "2", "3"}) {
        if (std::string(mode) == "0") {
            texts[mode] = truthRegionsAssembly();
            ASSERT_FALSE(HasFatalFailure());
        } else {
            const std::string out = dir.file(std::string("mode") + mode + ".tsv");
            const ProcessResult run = assembleRegions(bed, {"--assemble_mode", mode}, out);
            ASSERT_EQ(run.status, 0) << run.err;
            texts[mode] = read_file(out);
        }
        write_file(dir.file("events.vcf"), eventsVcf(texts[mode], "EVENT"));
        write_file(dir.file("trimmed.vcf"), eventsVcf(texts[mode], "TEVENT"));
        found[mode] = recall(truth, normalised(dir, dir.file("events.vcf"), "events"));
        EXPECT_EQ(recall(truth, normalised(dir, dir.file("trimmed.vcf"), "trimmed")), found[mode]) << "mode " << mode;
        std::cout << "assemble_mode " << mode << ": SNP recall " << found[mode].first << ", indel recall "
                  << found[mode].second << "\n";
    }
    EXPECT_GE(found["2"].first, 0.995);
    EXPECT_GE(found["2"].second, 0.95);
    EXPECT_GE(found["3"].first, std::max(found["0"].first, found["2"].first));
    EXPECT_GE(found["3"].second, std::max(found["0"].second, found["2"].second));

    const std::vector<Span> regions = bedSpans(bed);
    const RegionEvents events = normalisedEvents(dir, texts["2"], "EVENT", regions, "fg");
    const std::map<std::string, long> haplotypes = haplotypeCounts(texts["2"]);
    for (const Allele& a : truthAlleles(truth)) {
        if (events.all.count(a)) continue;
        const auto region = std::find_if(regions.begin(), regions.end(), [&](const Span& s) { return s.holds(a); });
        if (region == regions.end()) continue;
        const std::string one = dir.file("miss.bed");
        writeBed(one, {*region});
        const std::string locus = a.contig + ":" + std::to_string(a.pos) + "-" + std::to_string(a.pos);
        const ProcessResult debug = assembleRegions(
            one, {"--assemble_mode", "2", "--debug_region", locus, "--debug_level", "4"}, dir.file("miss.tsv"));
        ASSERT_EQ(debug.status, 0) << debug.err;
        bool refused = false;
        for (const std::string& line : linesStarting(read_file(dir.file("miss.tsv")), "HAP"))
            refused = refused || tabFields(line).at(3).empty();
        const char* reason = !featuresShow(debug.err, a) ? "not selected" : refused ? "refused CIGAR" : "coloured away";
        std::cout << "  feature graph missed " << a.text() << " in " << region->label() << " ("
                  << haplotypesOf(haplotypes, *region) << " haplotypes): " << reason << "\n";
    }
}

namespace {
// The reference spans (1-based, inclusive) of a record's soft clips, leading
// and trailing, from its position and CIGAR.
std::vector<std::pair<long, long>> softClipSpans(long pos, const std::string& cigar) {
    std::vector<std::pair<char, long>> ops;
    for (size_t at = 0; at < cigar.size();) {
        size_t used = 0;
        const long length = std::stol(cigar.substr(at), &used);
        if (cigar[at + used] != 'H') ops.push_back({cigar[at + used], length});
        at += used + 1;
    }
    std::vector<std::pair<long, long>> spans;
    if (ops.empty()) return spans;
    if (ops.front().first == 'S') spans.push_back({pos - ops.front().second, pos - 1});
    if (ops.size() > 1 && ops.back().first == 'S') {
        const long end = pos + referenceLength(cigar) - 1;
        spans.push_back({end + 1, end + ops.back().second});
    }
    return spans;
}

// The events the extension adds over the shared sample's truth regions, none
// of them a truth allele, each traced to its reads.
const std::map<std::string, std::string>& explainedAdditions() {
    static const std::map<std::string, std::string> table = [] {
        const char* homopolymer =
            "reads carrying the 11-base A insertion at chr17:52081 are aligned without it and clipped from "
            "chr17:52100; anchored there, the clip aligns best with a deletion and mismatches";
        const char* adapter =
            "an adapter read-through pair (TLEN 134, two copies): a base error of read 1 that the data's generator "
            "copied into both mates, and the adapter's first base, kept as the clip ends one base past the template";
        const char* split =
            "the leading clip of a split read (supplementary alignment at chr20:491766) in two copies, passing "
            "with a 29-base insertion";
        const char* complex =
            "a SNP and three deletions on one haplotype at chr20:497990-498016: the clips there align best with "
            "one deletion and mismatches, and two weak haplotypes mix those alleles with the reads' own";
        const char* shifted =
            "the 9-base deletion at chr20:338707 clipped by one read two bases further right: of its deleted "
            "positions the two with that read alone fall below the indel support";
        std::map<std::string, std::string> t;
        for (const char* a : {"chr17:52099 AG>A", "chr17:52102 G>A", "chr17:52104 G>A", "chr17:52108 G>A"})
            t[a] = homopolymer;
        for (const char* a : {"chr20:388108 G>A", "chr20:388113 T>A"}) t[a] = adapter;
        for (const char* a : {"chr20:408626 C>A", "chr20:408628 TGC>T", "chr20:408635 G>T",
                              "chr20:408636 T>TCCATTCCACCACCAAACCCATCCCTCCAC"})
            t[a] = split;
        for (const char* a : {"chr20:497993 T>TGG", "chr20:497996 AAG>A", "chr20:497998 GATTC>G",
                              "chr20:498003 A>G", "chr20:498009 GAAATTC>G", "chr20:498011 AATTC>A",
                              "chr20:498016 A>AGG", "chr20:498016 A>G"})
            t[a] = complex;
        t["chr20:338708 CCCAGAAA>C"] = shifted;
        return t;
    }();
    return table;
}

// The soft-clipped reads of the shared sample as samtools view -F 0xF04
// -q 20 gives them: their number, the adapter read-through reads among them
// (0 < |TLEN| < 150), and the truth alleles under the clips of at least two
// of the others.
struct SoftClips {
    long reads = 0, readThrough = 0;
    std::vector<Allele> truthUnder;
};

SoftClips softClips(const TempDir& dir, const std::vector<Allele>& truth) {
    SoftClips clips;
    const std::string sam = dir.file("clipped.sam");
    const ProcessResult view = run_process(find_program("samtools"), {"view", "-F", "0xF04", "-q", "20", "-e",
                                                                      "cigar =~ \"S\"", "-o", sam,
                                                                      shared_data("sample.bam")});
    EXPECT_EQ(view.status, 0) << view.err;
    std::map<std::string, std::vector<std::pair<long, long>>> spans;  // of the other reads, by contig
    std::istringstream records(read_file(sam));
    for (std::string line; std::getline(records, line);) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() < 9 || f[5].find('S') == std::string::npos) continue;
        ++clips.reads;
        const long tlen = std::labs(std::stol(f[8]));
        if (tlen > 0 && tlen < 150) {
            ++clips.readThrough;
            continue;
        }
        for (const auto& span : softClipSpans(std::stol(f[3]), f[5])) spans[f[2]].push_back(span);
    }
    for (const Allele& a : truth) {
        const auto& onContig = spans[a.contig];
        const long reads = std::count_if(onContig.begin(), onContig.end(),
                                         [&](const auto& s) { return s.first <= a.pos && a.pos <= s.second; });
        if (reads >= 2) clips.truthUnder.push_back(a);
    }
    return clips;
}
}  // namespace

// Soft clips of the shared sample (samtools view -F 0xF04 -q 20): most come
// from adapter read-through pairs (0 < |TLEN| < 150), whose clips are
// adapter; the truth alleles under the clips of at least two other reads
// are found by the feature-graph assembler with the soft-clip extension,
// never fewer than without it. Each event the extension adds is printed;
// one outside the truth must be among those traced to their reads.
TEST(TestAssemblySlow, SoftclipExtensionFindsTheAllelesUnderClips) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    TempDir dir;
    const std::vector<Allele> truth = truthAlleles(normalised(dir, shared_data("truth.vcf.gz"), "truth"));
    const std::set<Allele> truthSet(truth.begin(), truth.end());
    const SoftClips clips = softClips(dir, truth);
    const std::vector<Allele>& underClips = clips.truthUnder;
    const long snps = std::count_if(underClips.begin(), underClips.end(),
                                    [](const Allele& a) { return a.ref.size() == 1 && a.alt.size() == 1; });
    std::cout << "soft-clipped reads " << clips.reads << ", of which adapter read-through (0 < |TLEN| < 150) "
              << clips.readThrough << "; truth alleles under the clips of two or more other reads "
              << underClips.size() << " (" << snps << " SNPs, " << long(underClips.size()) - snps << " indels)\n";
    EXPECT_EQ(clips.reads, 2428);
    EXPECT_EQ(clips.readThrough, 1737);
    EXPECT_EQ(underClips.size(), 37u);
    EXPECT_EQ(snps, 22);

    const std::string bed = test_data("assembly_truth_regions.bed");
    const std::vector<Span> regions = bedSpans(bed);
    RegionEvents events[2];  // extension off, on
    for (int extend : {0, 1}) {
        const std::string out = dir.file("extend" + std::to_string(extend) + ".tsv");
        const ProcessResult run =
            assembleRegions(bed, {"--assemble_mode", "2", "--fg_extend_softclip", std::to_string(extend)}, out);
        ASSERT_EQ(run.status, 0) << run.err;
        events[extend] = normalisedEvents(dir, read_file(out), "EVENT", regions, "extend" + std::to_string(extend));
    }
    long found[2] = {0, 0};
    for (const Allele& a : underClips)
        for (int extend : {0, 1}) found[extend] += long(events[extend].all.count(a));
    std::cout << "found under clips: " << found[1] << " with the extension, " << found[0] << " without\n";
    EXPECT_GE(found[1], long(underClips.size()) - 2);
    EXPECT_GE(found[1], found[0]);
    for (const Allele& a : underClips)
        if (!events[1].all.count(a)) std::cout << "  missed under clips: " << a.text() << "\n";

    // Per region, what the extension adds.
    std::set<Allele> addedTruth;
    std::set<std::string> seen;
    for (size_t i = 0; i < regions.size(); ++i) {
        for (const Allele& a : events[1].perRegion[i]) {
            if (events[0].perRegion[i].count(a)) continue;
            if (truthSet.count(a)) {
                if (addedTruth.insert(a).second) std::cout << "  added truth allele: " << a.text() << "\n";
                continue;
            }
            const auto why = explainedAdditions().find(a.text());
            if (why == explainedAdditions().end()) {
                ADD_FAILURE() << "the extension adds " << a.text() << " in " << regions[i].label()
                              << ", outside the truth and not traced";
                continue;
            }
            std::cout << "  added outside the truth in " << regions[i].label() << ": " << a.text() << " ("
                      << why->second << ")\n";
            seen.insert(a.text());
        }
    }
    std::cout << "distinct events the extension adds to a region: " << addedTruth.size() << " truth alleles, "
              << seen.size() << " others\n";
    for (const auto& [allele, why] : explainedAdditions())
        if (!seen.count(allele)) std::cout << "  traced addition no longer made: " << allele << "\n";
}

namespace {
// Allele counts at one position: one-base alleles by their base, a deletion
// as "", an insertion before the position as "+" and its inserted bases.
using AlleleCounts = std::map<std::string, long>;

// The "Features at" and "Single Features at" lines of a feature-graph dump
// before its colour coverage, by position (0-based), each insertion allele
// split into its insertion and its base.
std::map<long, AlleleCounts> dumpedFeatures(const std::string& text) {
    std::map<long, AlleleCounts> features;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Features covered by color:", 0) == 0) break;
        const size_t at = line.rfind("Single ", 0) == 0 ? 7 : 0;
        if (line.compare(at, 12, "Features at ") != 0) continue;
        const size_t open = line.find('(', at);
        const long pos = std::stol(line.substr(line.rfind(':', open) + 1));
        AlleleCounts& counts = features[pos];
        std::istringstream alleles(line.substr(line.find(") ", open) + 2));
        for (std::string allele; alleles >> allele;) {
            const size_t paren = allele.rfind('(');
            const std::string text = allele.substr(0, paren);
            const long count = std::stol(allele.substr(paren + 1));
            if (text == "-") {
                counts[""] += count;
            } else {
                counts[text.substr(text.size() - 1)] += count;
                if (text.size() > 1) counts["+" + text.substr(0, text.size() - 1)] += count;
            }
        }
    }
    return features;
}

// samtools mpileup's counts by position (0-based), with each insertion moved
// to the position after the base that carries it, where the feature table
// holds it; the reference base by position.
void pileupCounts(const std::string& text, std::map<long, AlleleCounts>& counts, std::map<long, char>& refBases) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() < 5) continue;
        const long pos = std::stol(f[1]) - 1;
        const char ref = char(std::toupper(static_cast<unsigned char>(f[2][0])));
        refBases[pos] = ref;
        AlleleCounts& here = counts[pos];
        const std::string& s = f[4];
        for (size_t i = 0; i < s.size();) {
            const char c = s[i];
            if (c == '^') {
                i += 2;
            } else if (c == '$') {
                ++i;
            } else if (c == '+' || c == '-') {
                size_t used = 0;
                const size_t length = std::stoul(s.substr(i + 1), &used);
                std::string bases = s.substr(i + 1 + used, length);
                for (char& b : bases) b = char(std::toupper(static_cast<unsigned char>(b)));
                if (c == '+') ++counts[pos + 1]["+" + bases];
                i += 1 + used + length;
            } else {
                if (c == '.' || c == ',')
                    ++here[std::string(1, ref)];
                else if (c == '*' || c == '#')
                    ++here[""];
                else
                    ++here[std::string(1, char(std::toupper(static_cast<unsigned char>(c))))];
                ++i;
            }
        }
    }
}

std::string countsText(const AlleleCounts& counts) {
    std::string text;
    for (const auto& [allele, n] : counts)
        if (n) text += (allele.empty() ? "*" : allele) + ":" + std::to_string(n) + " ";
    return text;
}
}  // namespace

// samtools mpileup as the oracle of the feature table: with every base and
// every allele kept (no quality limit, a quality-0 base still observed,
// support 1, ratios 0, no extension), the debug dump of each of 20 regions
// spread over the truth regions (from each twentieth of the list the first
// holding a truth indel, else its first) prints every position of the
// region where the reads show another allele than the reference, with the
// pileup's counts of bases, deletions and insertions. The pileup takes the
// reads the assembler takes: mapping quality 20 or more, mates on another
// contig left out, no overlap detection (the assembler caps shared mate
// bases, but at quality 0 still observes them).
TEST(TestAssemblySlow, FeatureCountsAgreeWithSamtoolsPileup) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    TempDir dir;
    const std::string samtools = find_program("samtools"), bam = dir.file("same-contig.bam");
    ASSERT_EQ(run_process(samtools, {"view", "-b", "-e", "!(flag.paired && !flag.munmap && mrname != rname)", "-o",
                                     bam, shared_data("sample.bam")})
                  .status,
              0);
    ASSERT_EQ(run_process(samtools, {"index", bam}).status, 0);

    const std::vector<Span> all = bedSpans(test_data("assembly_truth_regions.bed"));
    const std::vector<Allele> truth = truthAlleles(normalised(dir, shared_data("truth.vcf.gz"), "truth"));
    std::vector<Span> regions;
    for (size_t s = 0; s < 20; ++s) {
        const auto begin = all.begin() + long(s * all.size() / 20), end = all.begin() + long((s + 1) * all.size() / 20);
        const auto withIndel = std::find_if(begin, end, [&](const Span& r) {
            return std::any_of(truth.begin(), truth.end(),
                               [&](const Allele& a) { return a.ref.size() != a.alt.size() && r.holds(a); });
        });
        regions.push_back(withIndel == end ? *begin : *withIndel);
    }
    std::vector<std::vector<std::string>> assemblies, pileups;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Span& r = regions[i];
        const std::string bed = dir.file("region" + std::to_string(i) + ".bed");
        writeBed(bed, {r});
        assemblies.push_back({"-r", ref, "-i", shared_data("sample.bam"), "-t", "1", "--progress", "0", "--algo",
                              "TestAssembly", "--regions", bed, "--assemble_mode", "2", "--min_base_qual", "0",
                              "--fg_min_base_qual", "-1", "--fg_min_snp_support", "1", "--fg_min_indel_support", "1",
                              "--fg_min_snp_ratio", "0", "--fg_min_indel_ratio", "0", "--fg_extend_softclip", "0",
                              "--debug_region", r.label(), "--debug_level", "4",
                              dir.file("region" + std::to_string(i) + ".tsv")});
        // One base more on each side: an insertion after the base before
        // the region belongs to its first position.
        pileups.push_back({"mpileup", "-A", "-B", "-x", "-Q", "0", "-q", "20", "--ff", "UNMAP,SECONDARY,QCFAIL,DUP",
                           "-f", ref, "-r",
                           r.contig + ":" + std::to_string(std::max(1L, r.begin)) + "-" + std::to_string(r.end + 1),
                           bam});
    }
    const std::vector<ProcessResult> dumps = runEach(KORVINTA_TEST_DRIVER, assemblies);
    const std::vector<ProcessResult> piled = runEach(samtools, pileups);
    long positions = 0, variable = 0, bases = 0, deletions = 0, insertions = 0, differing = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Span& r = regions[i];
        ASSERT_EQ(dumps[i].status, 0) << dumps[i].err;
        ASSERT_EQ(piled[i].status, 0) << piled[i].err;
        const std::map<long, AlleleCounts> features = dumpedFeatures(dumps[i].err);
        std::map<long, AlleleCounts> expected;
        std::map<long, char> refBases;
        pileupCounts(piled[i].out, expected, refBases);
        for (long pos = r.begin; pos < r.end; ++pos) {
            ++positions;
            AlleleCounts want = expected[pos];
            std::erase_if(want, [](const auto& entry) { return entry.second == 0; });
            const std::string refBase(1, refBases.count(pos) ? refBases.at(pos) : 'N');
            const bool other = std::any_of(want.begin(), want.end(),
                                           [&](const auto& entry) { return entry.first != refBase; });
            for (const auto& [allele, n] : want)
                (allele.empty() ? deletions : allele[0] == '+' ? insertions : bases) += n;
            const auto feature = features.find(pos);
            variable += long(other);
            if (feature == features.end() ? !other : feature->second == want) continue;
            ++differing;
            ADD_FAILURE() << r.contig << ":" << pos + 1 << " in " << r.label() << ": features "
                          << (feature == features.end() ? "none" : countsText(feature->second)) << "/ samtools "
                          << countsText(want);
        }
    }
    std::cout << "feature table against samtools mpileup over " << regions.size() << " regions: " << positions
              << " positions, " << variable << " with another allele than the reference; " << bases << " bases, "
              << deletions << " deletions, " << insertions << " insertions compared; " << differing
              << " positions differ\n";
    EXPECT_GT(insertions, 0);
    EXPECT_GT(deletions, 0);
}
