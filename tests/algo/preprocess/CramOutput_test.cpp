// ReadWriter writing CRAM, through the real binary, checked with samtools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "support/TestSupport.h"
#include "ReadWriterRuns.h"

namespace {
using read_writer_runs::examples;
using read_writer_runs::reference;
using read_writer_runs::run_korvinta;
using read_writer_runs::sample;

ProcessResult samtools(const std::vector<std::string>& args) { return run_process(find_program("samtools"), args); }

std::string view(std::vector<std::string> args) {
    args.insert(args.begin(), "view");
    ProcessResult r = samtools(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Distinct container offsets of a .crai: the containers of the file.
size_t container_count(const std::string& crai_text) {
    std::set<std::string> offsets;
    std::istringstream in(crai_text);
    for (std::string a, b, c, offset, e, f; in >> a >> b >> c >> offset >> e >> f;) offsets.insert(offset);
    return offsets.size();
}
}  // namespace

// The records of the input, whatever the threads, pieces, version and
// container size; a .crai as samtools indexes the file; regions through it
// as through samtools' one; no part left; the file read back by our own CRAM
// input gives the same records.
TEST(CramOutputSlow, RecordsAndIndexAsSamtoolsMakesThem) {
    struct Case {
        std::vector<std::string> driver, algo;
        std::string version;
    };
    const std::vector<Case> cases = {
        {{"-t", "1"}, {}, "2.1"},
        {{"-t", "8", "--shard_param", "7919/1000"}, {"--cram_options", "version=3.0"}, "3.0"},
        {{"-t", "4", "--shard_param", "20000/1000"}, {"--cram_options", "bases_per_container=50000"}, "2.1"},
        {{"-t", "3"}, {"--cram_options", "multi_ref_per_slice=1,reads_per_slice=300"}, "2.1"},
        {{"-t", "2"}, {"--output_format", "cram", "--cram_options", "version=3.0,use_lzma"}, "3.0"},
    };
    // What the codec gives back of the input's records (it makes MD and NM
    // again, after the other tags): samtools' own CRAM of the input.
    TempDir work;
    const std::string theirs = work.file("theirs.cram");
    ASSERT_EQ(samtools({"view", "-C", "-T", reference, "-o", theirs, sample}).status, 0);
    const std::string expected = view({"-T", reference, theirs});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.driver) + ::testing::PrintToString(c.algo));
        TempDir dir;
        const std::string out = dir.file(c.algo.size() > 0 && c.algo[0] == "--output_format" ? "out.bam" : "out.cram");
        std::vector<std::string> driver = {"-r", reference, "-i", sample};
        driver.insert(driver.end(), c.driver.begin(), c.driver.end());
        std::vector<std::string> algo = c.algo;
        algo.push_back(out);
        ProcessResult r = run_korvinta(driver, algo);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(samtools({"quickcheck", out}).status, 0);
        EXPECT_NE(run_process(find_program("htsfile"), {out}).out.find("CRAM version " + c.version), std::string::npos);
        EXPECT_TRUE(view({"-T", reference, out}) == expected) << "records differ from samtools' CRAM";

        const std::string copy = dir.file("copy.cram");
        std::filesystem::copy_file(out, copy);
        ASSERT_EQ(samtools({"index", copy}).status, 0);
        const std::string ours = run_process("/bin/sh", {"-c", "gzip -dc < \"$0\"", out + ".crai"}).out;
        EXPECT_EQ(ours, run_process("/bin/sh", {"-c", "gzip -dc < \"$0\"", copy + ".crai"}).out);
        for (const char* region : {"chr17:1000-1100", "chr17:40000-60000", "chr20"})
            EXPECT_EQ(view({"-T", reference, "-X", out, out + ".crai", region}), view({"-T", reference, copy, region}))
                << region;
        EXPECT_EQ(folder_entries(dir.path()),
                  (std::vector<std::string>{"copy.cram", "copy.cram.crai", std::filesystem::path(out).filename().string(),
                                            std::filesystem::path(out).filename().string() + ".bai",
                                            std::filesystem::path(out).filename().string() + ".crai"}));
        if (c.algo.size() > 1 && c.algo[1].find("bases_per_container=50000") != std::string::npos) {
            EXPECT_GE(container_count(ours), 30u) << "a container per 50000 bases";
        }

        const std::string back = dir.file("back.bam");
        r = run_korvinta({"-r", reference, "-i", out, "-t", "4"}, {back});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(view({back}) == expected) << "records read back differ";
    }
}

TEST(CramOutputSlow, SharedSampleAsSamtoolsEncodesIt) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    const std::string ref = shared_data("ref.fa");
    TempDir work;
    const std::string theirs = work.file("theirs.cram");
    ASSERT_EQ(samtools({"view", "-C", "-T", ref, "-o", theirs, bam}).status, 0);
    const std::string expected = view({"-T", ref, theirs});
    for (const char* version : {"2.1", "3.0"}) {
        TempDir dir;
        const std::string out = dir.file("out.cram");
        ProcessResult r = run_korvinta({"-r", ref, "-i", bam, "-t", "8", "--shard_param", "100000/1000"},
                                       {"--cram_options", std::string("version=") + version, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(view({"-T", ref, out}) == expected) << version;
    }
    // Two inputs, one of them CRAM, merged into one CRAM.
    const std::string cram = shared_data("sample.cram");
    const std::string normal = shared_data("normal.bam");
    TempDir dir;
    const std::string out = dir.file("two.cram");
    ProcessResult r = run_korvinta({"-r", ref, "-i", cram, "-i", normal, "-t", "8"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samtools({"quickcheck", out}).status, 0);
    const long both = std::stol(view({"-c", bam})) + std::stol(view({"-c", normal}));
    EXPECT_EQ(std::stol(view({"-c", "-T", ref, out})), both);
}

// Batches share codec writers in a fixed turn, so the containers are the
// same bytes whatever the threads, also where many small batches take
// turns and the unplaced reads at the end follow reads on a contig.
TEST(CramOutputPeer, SameContainersWhateverTheThreads) {
    TempDir dir;
    std::string first_bytes, first_index;
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.file(std::string("t") + threads + ".cram");
        ProcessResult r = run_korvinta({"-r", reference, "-i", sample, "-t", threads},
                                       {"--cram_options", "version=3.0,bases_per_container=20000", out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The header names the command line: compare from the first container on.
        const std::string index = run_process("/bin/sh", {"-c", "gzip -dc < \"$0\"", out + ".crai"}).out;
        ASSERT_GE(container_count(index), 100u);
        const size_t first = std::stoul(index.substr(index.find('\t', index.find('\t', index.find('\t') + 1) + 1) + 1));
        const std::string bytes = read_file(out).substr(first);
        std::string shifted;
        std::istringstream in(index);
        for (std::string a, b, c, offset, e, f; in >> a >> b >> c >> offset >> e >> f;)
            shifted += a + " " + b + " " + c + " " + std::to_string(std::stoul(offset) - first) + " " + e + " " + f + "\n";
        if (first_bytes.empty()) {
            first_bytes = bytes;
            first_index = shifted;
            const std::string theirs = dir.file("theirs.cram");
            ASSERT_EQ(samtools({"view", "-C", "-T", reference, "-o", theirs, sample}).status, 0);
            EXPECT_TRUE(view({"-T", reference, out}) == view({"-T", reference, theirs})) << "records differ";
            continue;
        }
        EXPECT_TRUE(bytes == first_bytes) << "containers differ from those of one thread";
        EXPECT_EQ(shifted, first_index);
    }
}

// A CRAM output that cannot be made ends the run with a message and leaves
// nothing that passes for a complete file.
TEST(CramOutputPeer, Failures) {
    TempDir dir;
    const std::string out = dir.file("out.cram");
    struct Failure {
        std::vector<std::string> driver, algo;
        std::string message;
    };
    const std::vector<Failure> failures = {
        {{"-i", sample}, {out}, "CramWriter: cram output requires reference"},
        {{"-r", reference, "-i", sample}, {"--cram_options", "version=1.0", out}, "cram set option error"},
        {{"-r", reference, "-i", sample}, {"--cram_options", "version=9.9", out}, "cram set option error"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.message);
        ProcessResult r = run_korvinta(f.driver, f.algo);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{});
    }
    // A disk that fills up.
    TempDir devices;
    const std::string device = full_device(devices, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    const std::string full = dir.file("full.cram");
    std::filesystem::create_symlink(device, full);
    ProcessResult r = run_korvinta({"-r", reference, "-i", sample, "-t", "2"}, {full});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("full.cram"), std::string::npos) << r.err;
}

// An input of many small contigs, most without reads: the codec's 2.1
// header is then one where it states a container length two bytes short of
// its block, and each piece holds one contig. The records, the .crai as
// samtools indexes the file and regions read through it as samtools reads
// them from its own CRAM, whether the codec may put several contigs in a
// slice or not.
TEST(CramOutputPeer, ManyContigsIndexAndRegionsAsSamtools) {
    const std::string fasta = test_data("many_contigs.fa");
    const std::string input = test_data("many_contigs.bam");
    TempDir dir;
    const std::string theirs = dir.file("theirs.cram");
    ASSERT_EQ(samtools({"view", "-C", "-T", fasta, "-o", theirs, input}).status, 0);
    ASSERT_EQ(samtools({"index", theirs}).status, 0);
    const std::string records = view({"-T", fasta, theirs});
    std::map<std::string, std::string> expected;
    for (const char* region : {"ctg1", "ctg2:100-300", "ctg31", "ctg45", "ctg60:550-600", "ctg120", "*"})
        expected[region] = view({"-T", fasta, theirs, region});
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"-t", "1"}, {}},
        {{"-t", "4", "--shard_param", "250/50"}, {"--cram_options", "multi_ref_per_slice=1,reads_per_slice=7"}},
        {{"-t", "3"}, {"--cram_options", "version=3.0,reads_per_slice=3"}},
    };
    for (const auto& [driver, algo] : runs) {
        SCOPED_TRACE(::testing::PrintToString(algo));
        TempDir run;
        const std::string out = run.file("out.cram");
        std::vector<std::string> args = {"-r", fasta, "-i", input};
        args.insert(args.end(), driver.begin(), driver.end());
        std::vector<std::string> algo_args = algo;
        algo_args.push_back(out);
        ProcessResult r = run_korvinta(args, algo_args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(samtools({"quickcheck", out}).status, 0);
        EXPECT_TRUE(view({"-T", fasta, out}) == records);
        const std::string copy = run.file("copy.cram");
        std::filesystem::copy_file(out, copy);
        ASSERT_EQ(samtools({"index", copy}).status, 0);
        const std::string ours = run_process("/bin/sh", {"-c", "gzip -dc < \"$0\"", out + ".crai"}).out;
        EXPECT_EQ(ours, run_process("/bin/sh", {"-c", "gzip -dc < \"$0\"", copy + ".crai"}).out);
        for (const auto& [region, reads] : expected)
            EXPECT_EQ(view({"-T", fasta, "-X", out, out + ".crai", region}), reads) << region;
    }
}
