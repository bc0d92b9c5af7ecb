// ReadWriter through the real binary on real reads, checked with samtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "readdata/bam/BAMHandle.h"
#include "readdata/index/BamIndex.h"
#include "support/TestSupport.h"
#include "ReadWriterRuns.h"

namespace {
const std::string samtools_path = find_program("samtools");
using read_writer_runs::examples;
using read_writer_runs::reference;
using read_writer_runs::run_korvinta;
using read_writer_runs::sample;

std::string sam_records(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"view"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = run_process(samtools_path, all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The output is complete, indexed as samtools would index it, and leaves no
// part behind.
void check_output(const TempDir& dir, const std::string& out) {
    EXPECT_EQ(run_process(samtools_path, {"quickcheck", out}).status, 0);
    const std::string copy = dir.file("copy.bam");
    std::filesystem::copy_file(out, copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(run_process(samtools_path, {"index", copy}).status, 0);
    EXPECT_EQ(run_process(samtools_path, {"idxstats", out}).out,
              run_process(samtools_path, {"idxstats", copy}).out);
    for (const char* region : {"chr17", "chr17:1-1000", "chr17:16384-16385", "chr17:40000-52000",
                               "chr17:81000-81188", "chr20", "*"})
        EXPECT_EQ(run_process(samtools_path, {"view", "-c", out, region}).out,
                  run_process(samtools_path, {"view", "-c", copy, region}).out)
            << region;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("out.bam_"), std::string::npos)
            << entry.path();
}
// What of an output must not depend on threads or pieces: the header has
// blocks of its own, so the records' blocks are the same bytes whatever the
// header's @PG line says, and the index is the same once its offsets are
// taken from where the records begin.
struct RecordsAndIndex {
    std::string blocks;
    BamIndexTables tables;
    uint64_t n_no_coor = 0;
};

RecordsAndIndex records_and_index(const std::string& path) {
    RecordsAndIndex result;
    BAMHandle bam(path.c_str());
    bam.open("r");
    bam.get_header();
    const uint64_t start = bam.tell();
    EXPECT_EQ(start & 0xffff, 0u) << "the records share a block with the header";
    result.blocks = read_file(path).substr(size_t(start >> 16));
    BamIndex index(path, 0, "0");
    index.load(path.c_str());
    result.n_no_coor = index.n_no_coor;
    result.tables = index.tables;
    for (auto& bins : result.tables.bins)
        for (auto& [bin, chunks] : bins)
            for (size_t i = 0; i < chunks.size(); ++i) {
                if (bin == BAM_PSEUDO_BIN && i == 1) continue;  // mapped and unmapped counts
                chunks[i].beg -= start;
                chunks[i].end -= start;
            }
    for (auto& linear : result.tables.linear)
        for (uint64_t& entry : linear)
            if (entry) entry -= start;
    return result;
}
}  // namespace

// Every read once whatever the pieces; and for the same pieces the same
// bytes and index whatever the threads and capacities, also with a few large
// pieces at 8 threads, where the pieces compress on the pool. (Other piece
// lengths cut the blocks elsewhere: each part ends its own last block.)
TEST(ReadWriterSlow, WritesEveryReadOnceWhateverThePieces) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const std::string expected = sam_records({sample});
    const std::vector<std::vector<std::vector<std::string>>> groups = {
        {{"-t", "1"}, {"-t", "8"}, {"-t", "3", "--scheduler_capacity", "1"}},
        {{"-t", "8", "--shard_param", "10000/700"}, {"-t", "2", "--shard_param", "10000/700", "--scheduler_capacity", "1"}},
        {{"-t", "3", "--shard_param", "16384/16384"}},
        {{"-t", "2", "--shard_param", "999/1000", "--scheduler_capacity", "1"}},
    };
    register_bam_format();
    for (const auto& group : groups) {
        std::unique_ptr<RecordsAndIndex> first;
        for (const auto& variant : group) {
            SCOPED_TRACE(testing::PrintToString(variant));
            std::vector<std::string> driver = {"-r", reference, "-i", sample};
            driver.insert(driver.end(), variant.begin(), variant.end());
            ProcessResult r = run_korvinta(driver, {"--bam_compression", "1", out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(sam_records({out}) == expected);
            check_output(dir, out);
            auto written = std::make_unique<RecordsAndIndex>(records_and_index(out));
            if (!first) {
                first = std::move(written);
                continue;
            }
            EXPECT_TRUE(written->blocks == first->blocks) << "the records' blocks differ";
            EXPECT_TRUE(written->tables.bins == first->tables.bins) << "the index bins differ";
            EXPECT_TRUE(written->tables.linear == first->tables.linear) << "the linear index differs";
            EXPECT_EQ(written->n_no_coor, first->n_no_coor);
        }
    }
}

TEST(ReadWriterSlow, PicardFindsNothingTheInputDidNotHave) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    ProcessResult r = run_korvinta({"-r", reference, "-i", sample, "-t", "4", "--shard_param",
                                    "20000"},
                                   {out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The errors of a summary, e.g. the mates of chimeric pairs that the
    // example's cut left out; the index is validated exhaustively.
    auto errors = [](const std::string& bam) {
        ProcessResult v = run_process(find_program("PicardCommandLine"),
                                      {"ValidateSamFile", "I=" + bam, "MODE=SUMMARY"});
        const size_t table = v.out.find("Error Type\tCount\n");
        return table == std::string::npos ? v.out : v.out.substr(table);
    };
    const std::string expected = errors(sample);
    EXPECT_NE(expected.find("ERROR:MATE_NOT_FOUND"), std::string::npos) << expected;
    EXPECT_EQ(errors(out), expected);
}

TEST(ReadWriterPeer, HeaderAndTwoInputsMerged) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const std::string a = test_data("cache_sample.bam"), b = test_data("cache_tumor.bam");
    ProcessResult r = run_korvinta({"-r", reference, "-i", a, "-i", b, "-t", "4",
                                    "--shard_param", "5000/1000"},
                                   {out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same records as a merge of the two (ties may come in another order).
    const std::string merged = dir.file("merged.bam");
    ASSERT_EQ(run_process(samtools_path, {"merge", "-o", merged, a, b}).status, 0);
    EXPECT_EQ(sorted_lines(sam_records({out})), sorted_lines(sam_records({merged})));
    EXPECT_EQ(run_process(samtools_path, {"view", "-c", out}).out, "1097\n");
    check_output(dir, out);

    const std::string header = run_process(samtools_path, {"view", "-H", "--no-PG", out}).out;
    EXPECT_EQ(header.rfind("@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr17\tLN:81188\t", 0), 0u) << header;
    for (const char* rg : {"@RG\tID:sample1.L1\t", "@RG\tID:sample1.L2\t", "@RG\tID:tumor1.L1\t",
                           "@RG\tID:tumor1.L2\t"})
        EXPECT_NE(header.find(rg), std::string::npos) << rg;
    // One program line, ours, with the whole command line; the inputs' are dropped.
    EXPECT_NE(header.find("@PG\tID:korvinta-ReadWriter\tVN:korvinta-genomics-201603.02\tCL:" +
                          std::string(KORVINTA_BINARY) + " -r " + reference + " -i " + a +
                          " -i " + b + " -t 4 --shard_param 5000/1000 --algo ReadWriter " +
                          out + "\n"),
              std::string::npos)
        << header;
    EXPECT_EQ(header.find("ID:bwa"), std::string::npos);
}

TEST(ReadWriterPeer, IntervalsWriteTheReadsOverlappingThemOnce) {
    TempDir dir;
    const std::string out = dir.file("out.bam"), bed = dir.file("targets.bed");
    // Two targets close enough on chr17 for reads to span both.
    write_file(bed, "chr17\t20000\t20100\nchr17\t20250\t20400\nchr17\t60000\t61000\n");
    ProcessResult r = run_korvinta({"-r", reference, "-i", sample, "--interval", bed, "-t", "4",
                                    "--shard_param", "300/100"},
                                   {out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = sam_records({"-M", "-L", bed, sample});
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(sam_records({out}), expected);
    EXPECT_EQ(run_process(samtools_path, {"quickcheck", out}).status, 0);

    // Without an interval naming them, and with --skip_no_coor, unplaced
    // reads are not written.
    r = run_korvinta({"-r", reference, "-i", sample, "--skip_no_coor"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_process(samtools_path, {"view", "-c", out, "*"}).out, "0\n");
    EXPECT_EQ(run_process(samtools_path, {"view", "-c", out}).out,
              run_process(samtools_path, {"view", "-c", sample, "chr17"}).out);
}

TEST(ReadWriter, OptionsAndFailures) {
    TempDir dir, blocked;
    const std::string out = dir.file("out.bam");
    std::filesystem::create_directory(blocked.file("out.bam.bai"));
    const struct {
        std::vector<std::string> algo;
        std::string error;
    } cases[] = {
        {{}, "ReadWriter: missing output file\n"},
        {{""}, "ReadWriter: empty output file name\n"},
        // The first group's output, created by its setup, goes with the run.
        {{out, "--algo", "ReadWriter", ""}, "ReadWriter: empty output file name\n"},
        {{out, out}, "ReadWriter: extra argument after output\n"},
        {{"--bogus", out}, "ReadWriter: unknown option --bogus\n"},
        {{"--output_format", "bma", out}, "ReadWriter: unknown output format bma\n"},
        {{"--cram_options", "bogus=1", dir.file("out.cram")}, "Unknown cram option key bogus\n"},
        {{"--output_format", "CRAM", "--cram_options", "bogus=1", out}, "cram option parsing error\n"},
        {{dir.file("no/such/dir/out.bam")}, "Cannot write " + dir.file("no/such/dir/out.bam") +
                                                " for ReadWriter output: folder " + dir.file("no/such/dir") +
                                                ": No such file or directory\n"},
        // Known before the output is opened, not after all the work.
        {{blocked.file("out.bam")},
         "Cannot write " + blocked.file("out.bam.bai") + " for ReadWriter output: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ProcessResult r = run_korvinta({"-r", reference, "-i", sample}, c.algo, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // Refused before any work: no output, no part file in the working folder.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(folder_entries(blocked.path()), std::vector<std::string>{"out.bam.bai"});
    ProcessResult r = run_korvinta({"-r", reference, "-i", sample}, {"--output_format", "BaM", out});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_korvinta({"-r", reference}, {out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ReadWriter: missing bam input\n"), std::string::npos) << r.err;
}

// No file the output makes (the output, its index, its part files) may be a
// file the run reads: such a run is refused before anything is opened for
// writing, and every input keeps its bytes.
TEST(ReadWriter, NeverWritesOverItsInputs) {
    TempDir dir;
    const std::string bam = read_file(test_data("cache_sample.bam"));
    const std::string bai = read_file(test_data("cache_sample.bam.bai"));
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"x.bam", bam}, {"x.bam.bai", bai},       // the index named after the data file
        {"y.bam", bam}, {"y.bai", bai},           // the index named without ".bam"
        {"o.bam_1", bam}, {"o.bam_1.bai", bai},   // named as a part of o.bam
        {"ref.fa", read_file(reference)}, {"ref.fa.fai", read_file(reference + ".fai")},
        {"t.bed", "chr17\t100\t200\n"},
    };
    for (const auto& [name, bytes] : inputs) write_file(dir.file(name), bytes);
    const std::string ref = dir.file("ref.fa"), x = dir.file("x.bam");
    const struct {
        std::vector<std::string> driver;
        std::string output;
        std::string error;
    } cases[] = {
        {{"-i", x}, x, "Cannot write " + x + ": it is the input file " + x},
        {{"-i", x}, dir.file("./x.bam"), "Cannot write " + dir.file("./x.bam") + ": it is the input file " + x},
        {{"-i", x}, x + ".bai", "Cannot write " + x + ".bai: it is the input file " + x + ".bai"},
        {{"-i", dir.file("y.bam")}, dir.file("y"),
         "Cannot write " + dir.file("y.bai") + ": it is the input file " + dir.file("y.bai")},
        {{"-i", dir.file("o.bam_1")}, dir.file("o.bam"),
         "Cannot write the part files " + dir.file("o.bam") + "_N: the input file " + dir.file("o.bam_1") +
             " is one of them"},
        {{"-i", x}, ref, "Cannot write " + ref + ": it is the input file " + ref},
        {{"-i", x}, ref + ".fai", "Cannot write " + ref + ".fai: it is the input file " + ref + ".fai"},
        {{"-i", x, "--interval", dir.file("t.bed")}, dir.file("t.bed"),
         "Cannot write " + dir.file("t.bed") + ": it is the input file " + dir.file("t.bed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> driver = {"-r", ref};
        driver.insert(driver.end(), c.driver.begin(), c.driver.end());
        ProcessResult r = run_korvinta(driver, {c.output});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
        for (const auto& [name, bytes] : inputs) EXPECT_TRUE(read_file(dir.file(name)) == bytes) << name;
        EXPECT_EQ(folder_entries(dir.path()).size(), inputs.size());
    }
}

TEST(ReadWriter, TruncatedInputIsRefusedBeforeAnyOutput) {
    TempDir dir;
    const std::string input = dir.file("cut.bam");
    const std::string whole = read_file(sample);
    write_file(input, whole.substr(0, whole.size() - 28));
    std::filesystem::copy_file(sample + ".bai", input + ".bai");
    const std::string out = dir.file("out.bam");
    ProcessResult r = run_korvinta({"-r", reference, "-i", input}, {out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(input + " is truncated: no end-of-file block\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ReadWriterPeer, ARunThatDiesLeavesAnOutputReadersRefuse) {
    for (const char* name : {"out.bam", "out.cram"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string out = dir.file(name);
        ProcessResult r = run_process(
            KORVINTA_TEST_DRIVER, {"-r", reference, "-i", sample, "-t", "2", "--shard_param", "5000",
                                   "--algo", "ReadWriter", out, "--algo", "TestTraversal",
                                   "--sleep_us", "2000", "--throw_at", "9", dir.file("x.txt")});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find("engine failed on piece 9"), std::string::npos) << r.err;
        EXPECT_NE(run_process(samtools_path, {"quickcheck", out}).status, 0);
        EXPECT_FALSE(std::filesystem::exists(out + ".bai"));
        EXPECT_FALSE(std::filesystem::exists(out + ".crai"));
    }
}
