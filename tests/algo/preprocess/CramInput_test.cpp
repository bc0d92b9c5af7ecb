// CRAM inputs of a run, through the real binary, checked with samtools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "readdata/cram/CramIndex.h"
#include "support/TestSupport.h"

namespace {
// Runs the ReadWriter algorithm on CRAM input and compares the BAM it writes with what samtools
// decodes, or checks the exit status and error text of runs that must stop. run_with_environment
// puts the command line together, samtools_view turns files into comparable text, and copy_input
// decides which index lies beside the input. Outputs and altered inputs go to temporary folders,
// so the test data stays as it is. Where records are compared, the run's status is asserted first,
// since a failed run may leave no usable output.
const std::string slice_reference = test_data("ref_slice.fa");

// Driver options come first, then the algorithm's name, then its own options and the output path.
// Variables are set through env, which takes NAME=value words before the program, so they reach
// that child process and not the test itself.
ProcessResult run_with_environment(std::vector<std::string> driver, const std::vector<std::string>& algo,
                           const std::vector<std::string>& environment = {}) {
    driver.push_back("--algo");
    driver.push_back("ReadWriter");
    driver.insert(driver.end(), algo.begin(), algo.end());
    if (environment.empty()) return run_process(KORVINTA_BINARY, driver);
    std::vector<std::string> args = environment;
    args.push_back(KORVINTA_BINARY);
    args.insert(args.end(), driver.begin(), driver.end());
    return run_process("/usr/bin/env", args);
}

// Without -h samtools prints records and no header, so differing header lines do not disturb a
// comparison. The check is an EXPECT because gtest's ASSERT cannot be used in a function that
// returns a value; after a failure the output is still returned.
std::string samtools_view(std::vector<std::string> args) {
    args.insert(args.begin(), "view");
    ProcessResult r = run_process(find_program("samtools"), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The input, and with only a .crai, only our .bai, or both.
std::string copy_input(const TempDir& dir, const std::string& name, bool crai, bool bai) {
    const std::string copy = dir.file(name);
    std::filesystem::copy_file(test_data(name), copy);
    if (crai) std::filesystem::copy_file(test_data(name + ".crai"), copy + ".crai");
    // Made from the test data's .crai, so it works also when that index is not copied. Both
    // suffixes are added to the full name, as in cram30.cram.bai.
    if (bai) crai_to_bai(test_data(name + ".crai"), copy + ".bai", 2);
    return copy;
}
}  // namespace

// Every read that samtools decodes, in the same order and with the same
// fields, whatever the threads, pieces, index and CRAM version.
TEST(CramInputPeer, ReadWriterWritesTheReadsSamtoolsDecodes) {
    struct Case {
        std::string input;
        std::vector<std::string> driver;
        // At least one is true in each case, as a CRAM with neither index ends the run;
        // SummaryAndFailures covers that.
        bool crai, bai;
        std::vector<std::string> environment;
    };
    const std::vector<Case> cases = {
        {"cram30.cram", {"-t", "1"}, true, false, {}},
        {"cram30.cram", {"-t", "8"}, true, false, {}},
        {"cram30.cram", {"-t", "8", "--shard_param", "700/100"}, true, false, {}},
        {"cram21.cram", {"-t", "3", "--shard_param", "1500/1000"}, true, false, {}},
        {"cram30.cram", {"-t", "4", "--shard_param", "700/100"}, false, true, {}},
        {"cram21.cram", {"-t", "2"}, true, true, {"cram_index_crai_first=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " " + ::testing::PrintToString(c.driver) + (c.crai ? " crai" : "") +
                     (c.bai ? " bai" : ""));
        // A new folder per case: copy_file refuses to overwrite the last case's copy, and an index
        // left from it would change which one the run finds.
        TempDir dir;
        const std::string input = copy_input(dir, c.input, c.crai, c.bai);
        const std::string out = dir.file("out.bam");
        std::vector<std::string> driver = {"-r", slice_reference, "-i", input};
        driver.insert(driver.end(), c.driver.begin(), c.driver.end());
        ProcessResult r = run_with_environment(driver, {out}, c.environment);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(samtools_view({out}), samtools_view({"-T", slice_reference, test_data(c.input)}));
    }
}

TEST(CramInputPeer, IntervalsGiveTheReadsOfTheRegions) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    ProcessResult r = run_with_environment({"-r", slice_reference, "-i", test_data("cram30.cram"), "-t", "4",
                                            "--interval", "chr17:900-2000,chr17:4000-4100,chr20:2500-5000"},
                                           {out});
    ASSERT_EQ(r.status, 0) << r.err;
    // With -M samtools reads the union of the regions, so a read that touches two of them is
    // printed once.
    EXPECT_EQ(samtools_view({out}), samtools_view({"-T", slice_reference, "-M", test_data("cram30.cram"),
                                                   "chr17:900-2000", "chr17:4000-4100", "chr20:2500-5000"}));
}

// The read options reach the codec: without MD/NM made on decoding, as
// samtools with the same option; a reference whose bases differ from those
// the file was written with stops the run unless told to ignore it.
TEST(CramInputPeer, ReadOptions) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    ProcessResult r = run_with_environment(
        {"-r", slice_reference, "-i", test_data("cram30.cram"), "--cram_read_options", "decode_md=0"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samtools_view({out}), samtools_view({"-T", slice_reference, "--input-fmt-option", "decode_md=0",
                                                   test_data("cram30.cram")}));

    std::string bases = read_file(slice_reference);
    const size_t changed = bases.find('\n') + 200;  // inside chr17's first reads
    // An A becomes C and anything else becomes A, so the byte is sure to change. The length stays
    // the same, which keeps the copied .fai valid.
    bases[changed] = bases[changed] == 'A' ? 'C' : 'A';
    const std::string other = dir.file("other.fa");
    write_file(other, bases);
    std::filesystem::copy_file(slice_reference + ".fai", other + ".fai");
    r = run_with_environment({"-r", other, "-i", test_data("cram30.cram")}, {out});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("cram30.cram: corrupted or truncated"), std::string::npos) << r.err;
    r = run_with_environment({"-r", other, "-i", test_data("cram30.cram"), "--cram_read_options", "ignore_md5=1"},
                             {out});
    EXPECT_EQ(r.status, 0) << r.err;
    // The count is compared and not the records: CRAM stores bases as differences from the
    // reference, so reads over the changed base can decode differently.
    EXPECT_EQ(samtools_view({"-c", out}), "2451\n");
}

TEST(CramInputSlow, SharedSampleMatchesSamtools) {
    const std::string cram = shared_data("sample.cram");
    // Without the shared sample the test returns here and counts as passed.
    if (cram.empty()) return;
    const std::string ref = shared_data("ref.fa");
    TempDir dir;
    const std::string out = dir.file("out.bam");
    ProcessResult r = run_with_environment({"-r", ref, "-i", cram, "-t", "8"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samtools_view({out}), samtools_view({"-T", ref, cram}));
}

// What a run on CRAM input says, and how bad input ends it.
TEST(CramInput, SummaryAndFailures) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const std::string input = test_data("cram30.cram");

    ProcessResult r = run_with_environment({"-r", slice_reference, "-i", input, "--debug", "1"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("\nreads: "), std::string::npos) << "a CRAM index counts no reads";
    // The piece still reports that it finished; the next check wants that line without a read
    // count.
    EXPECT_NE(r.err.find(": chr17:0-15000 finished in "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" reads, mem"), std::string::npos) << r.err;

    struct Failure {
        std::vector<std::string> driver;
        // In the table below 255 is expected for the damaged slice alone, and 1 for the rest.
        int status;
        std::string message;
    };
    const std::string whole = read_file(input);
    // The end-of-file container cut off: 38 bytes in version 3.0, 30 in 2.1.
    const std::string truncated = dir.file("truncated.cram");
    // The reads are all still there and only the end marker is gone, yet the run has to fail.
    write_file(truncated, whole.substr(0, whole.size() - 38));
    // Each broken copy gets its index, or the run would stop at the missing index and not at the
    // fault under test.
    std::filesystem::copy_file(input + ".crai", truncated + ".crai");
    const std::string whole21 = read_file(test_data("cram21.cram"));
    const std::string truncated21 = dir.file("truncated21.cram");
    write_file(truncated21, whole21.substr(0, whole21.size() - 30));
    std::filesystem::copy_file(test_data("cram21.cram.crai"), truncated21 + ".crai");
    const std::string damaged = dir.file("damaged.cram");  // bytes of the first slice overwritten
    std::string bytes = whole;
    // Overwrites in place, so the file's length, its end and the offsets in the index still hold.
    // The first byte written is 2000 * 7 modulo 256, which is 176.
    for (size_t i = 2000; i < 2400; ++i) bytes[i] = char(i * 7);
    write_file(damaged, bytes);
    std::filesystem::copy_file(input + ".crai", damaged + ".crai");
    const std::string unindexed = dir.file("unindexed.cram");
    // Copied without an index on purpose; the expected message names both files looked for.
    std::filesystem::copy_file(input, unindexed);
    const std::vector<Failure> failures = {
        {{"-i", input}, 1, "cram input needs reference"},
        {{"-r", slice_reference, "-i", input, "--cram_read_options", "decode_md,bogus=1"}, 1,
         "Unknown cram option key bogus\nsupported cram options as key/value pairs, separated by \",\":\n"},
        {{"-r", slice_reference, "-i", unindexed}, 1,
         "Failed to find the index of " + unindexed + ": looked for " + unindexed + ".crai and " + unindexed + ".bai"},
        {{"-r", slice_reference, "-i", truncated}, 1, "truncated.cram: corrupted or truncated"},
        {{"-r", slice_reference, "-i", truncated21}, 1, "truncated21.cram: corrupted or truncated"},
        {{"-r", slice_reference, "-i", damaged}, 255, "damaged.cram: corrupted or truncated"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(::testing::PrintToString(f.driver));
        r = run_with_environment(f.driver, {out});
        EXPECT_EQ(r.status, f.status) << r.err;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
}

// A file whose records go back is not sorted, whatever its header says: the
// run stops rather than end a region early and lose reads.
TEST(CramInputPeer, UnsortedInputStopsTheRun) {
    TempDir dir;
    // The header is kept with -h because samtools needs its contig lines to turn the text back
    // into CRAM.
    std::string sam = samtools_view({"-h", "-T", slice_reference, test_data("cram30.cram")});
    // Move the 300th read behind the 700th.
    std::vector<std::string> lines;
    // Each line keeps its newline, so joining them later restores the text. The text must end in a
    // newline: otherwise next would be npos and at would wrap round to 0.
    for (size_t at = 0, next; at < sam.size(); at = next + 1) {
        next = sam.find('\n', at);
        lines.push_back(sam.substr(at, next - at + 1));
    }
    size_t first = 0;
    while (lines[first][0] == '@') ++first;
    // Copied before the erase, which would destroy it. The erase moves the 700th read from first +
    // 698 + 1 down to first + 698, so inserting at first + 699 puts the moved read right behind
    // it.
    const std::string moved = lines[first + 299];
    lines.erase(lines.begin() + std::ptrdiff_t(first + 299));
    lines.insert(lines.begin() + std::ptrdiff_t(first + 699), moved);
    std::string text;
    for (const std::string& line : lines) text += line;
    write_file(dir.file("unsorted.sam"), text);
    const std::string input = dir.file("unsorted.cram");
    ASSERT_EQ(run_process(find_program("samtools"),
                          {"view", "-C", "-T", slice_reference, "-o", input, dir.file("unsorted.sam")})
                  .status,
              0);
    // Has to succeed, since without an index the run would end earlier with status 1 and another
    // message.
    ASSERT_EQ(run_process(find_program("samtools"), {"index", input}).status, 0);
    ProcessResult r = run_with_environment({"-r", slice_reference, "-i", input}, {dir.file("out.bam")});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("unsorted.cram is not sorted: read "), std::string::npos) << r.err;
}

// A long run of small containers read on from one seek: the decoding ahead
// keeps going to the end of the contig, whatever the threads.
TEST(CramInputPeer, ManySmallContainers) {
    TempDir dir;
    const std::string input = dir.file("small.cram");
    const std::string samtools = find_program("samtools");
    // With 8 reads to a slice, the 2451 reads need at least 307 slices.
    ASSERT_EQ(run_process(samtools, {"view", "-C", "-T", slice_reference, "--output-fmt-option", "seqs_per_slice=8",
                                     "-o", input, test_data("cram30.cram")})
                  .status,
              0);
    ASSERT_EQ(run_process(samtools, {"index", input}).status, 0);
    for (const char* threads : {"1", "8"}) {
        // One output per thread count, so the second comparison cannot read what the first run
        // wrote.
        const std::string out = dir.file(std::string("out") + threads + ".bam");
        ProcessResult r = run_with_environment({"-r", slice_reference, "-i", input, "-t", threads}, {out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The expected text comes from the re-encoded file and not from cram30.cram, so changes
        // made by the re-encoding do not count as differences.
        EXPECT_EQ(samtools_view({out}), samtools_view({"-T", slice_reference, input})) << threads << " threads";
    }
}
