// Traversal runs through the test build of the driver: pieces, steps, merge
// order, throttling, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace {
// The reference sequences concatenated, upper-cased, as samtools sees them.
std::string reference_bases(const std::string& fasta) {
    ProcessResult r = run_process(find_program("samtools"), {"faidx", fasta, "chr17", "chr20"});
    std::string bases;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        if (r.out[pos] != '>') bases.append(r.out, pos, end - pos);
        pos = end + 1;
    }
    for (char& c : bases) c = char(toupper(c));
    return bases;
}

ProcessResult drive_traversal(std::vector<std::string> args) {
    return run_process(KORVINTA_TEST_DRIVER, args);
}

// A small FASTA of two contigs, 250 and 90 bases.
std::string write_small_reference(const TempDir& dir) {
    const std::string path = dir.file("small.fa");
    std::string fasta = ">one\n";
    for (int i = 0; i < 250; ++i) fasta += "ACGT"[i % 4];
    fasta += "\n>two\n";
    for (int i = 0; i < 90; ++i) fasta += "ttgca"[i % 5];
    fasta += "\n";
    write_file(path, fasta);
    write_file(path + ".fai", "one\t250\t5\t250\t251\ntwo\t90\t261\t90\t91\n");
    return path;
}
}  // namespace

TEST(Traversal, PiecesStepsAndUnplacedNumbering) {
    TempDir dir;
    const std::string ref = write_small_reference(dir), out = dir.file("out.txt");
    ProcessResult r = drive_traversal({"-r", ref, "-t", "1", "--shard_param", "100/40", "--algo",
                             "TestTraversal", "--keep_no_coor", "--widen", "5", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The unplaced piece is handed out first (number 0) and merged last.
    EXPECT_EQ(read_file(out),
              "1 one:0-100 contig_length 250 [0,40) [40,80) [80,100)\n"
              "2 one:100-200 contig_length 250 [100,140) [140,180) [180,200)\n"
              "3 one:200-250 contig_length 250 [200,240) [240,250)\n"
              "4 two:0-90 contig_length 90 [0,40) [40,80) [80,90)\n"
              "0 NO_COOR:0-0 contig_length 0\n"
              "finish\n");
    EXPECT_NE(r.err.find("\ncontig: 3 intervals 340 bases\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nexecute: 1 calls "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nadvance: 11 calls "), std::string::npos) << r.err;

    // Without an algorithm that keeps them, unplaced reads get no piece.
    r = drive_traversal({"-r", ref, "--shard_param", "100/40", "--progress", "0", "--algo",
               "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out).find("NO_COOR"), std::string::npos);
    EXPECT_EQ(r.err.find("progress "), std::string::npos) << r.err;
}

TEST(TraversalPeer, MergedOutputIndependentOfThreadsPiecesAndCapacities) {
    TempDir dir;
    const std::string ref = test_data("ref_slice.fa");
    const std::string expected = reference_bases(ref);
    ASSERT_EQ(expected.size(), 30000u);
    const std::vector<std::vector<std::string>> variants = {
        {"-t", "1"},
        {"-t", "8"},
        {"-t", "8", "--shard_param", "1000/7"},
        {"-t", "3", "--shard_param", "4096/4096"},
        {"-t", "8", "--shard_param", "777/100", "--scheduler_capacity", "1"},
        {"-t", "8", "--shard_param", "500/50", "--scheduler_memory_capacity", "1K"},
        {"-t", "4", "--shard_param", "300/1000", "--scheduler_capacity", "0",
         "--scheduler_memory_capacity", "0"},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(testing::PrintToString(variant));
        const std::string out = dir.file("bases.txt");
        std::vector<std::string> args = {"-r", ref};
        args.insert(args.end(), variant.begin(), variant.end());
        for (std::string a : {"--algo", "TestTraversal", "--bases_only", "--sleep_us", "3000"})
            args.push_back(a);
        args.push_back(out);
        ProcessResult r = drive_traversal(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(out) == expected);
    }
}

TEST(Traversal, IntervalsAndShards) {
    TempDir dir;
    const std::string ref = write_small_reference(dir), out = dir.file("out.txt");
    // Targets are merged and clipped to the contig; the unknown contigs of a
    // target file are reported and ignored; a target past the contig's end
    // is empty.
    const std::string elsewhere = dir.file("elsewhere.bed");
    write_file(elsewhere, "nope\t0\t5\n");
    ProcessResult r = drive_traversal({"-r", ref, "--interval", "two:11-20,one:5-30,one:20-40", "--interval",
                                       elsewhere, "--interval", "two:81-85,two:95-99", "--algo", "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out),
              "0 one:4-40 contig_length 250 [4,40)\n"
              "1 two:10-20 contig_length 90 [10,20)\n"
              "2 two:80-85 contig_length 90 [80,85)\n"
              "3 two:90-90 contig_length 90\n"
              "finish\n");
    EXPECT_NE(r.err.find("Unknown contig nope, ignored\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\ncontig: 4 intervals 51 bases\n"), std::string::npos) << r.err;

    // Shard regions cut the contigs; two regions of one contig form one unit.
    r = drive_traversal({"-r", ref, "--shard", "one:1-100,one:201-300", "--shard", "two:50-", "--algo",
               "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out),
              "0 one:0-100 contig_length 250 [0,100)\n"
              "1 one:200-250 contig_length 250 [200,250)\n"
              "2 two:49-90 contig_length 90 [49,90)\n"
              "finish\n");
    // A shard region of a contig the run lacks, or past its contig's end,
    // would walk nothing, and the run would complete with empty outputs, as
    // if the region held nothing: refused before anything is opened.
    for (const auto& [shard, message] : std::vector<std::pair<std::string, std::string>>{
             {"elsewhere:1-10", "Unknown contig elsewhere in --shard elsewhere:1-10\n"},
             {"one:1-10,two:91-", "--shard two:91- lies past the end of two (90 bases)\n"},
             {"two:200-300", "--shard two:200-300 lies past the end of two (90 bases)\n"}}) {
        std::filesystem::remove(out);
        r = drive_traversal({"-r", ref, "--shard", shard, "--algo", "TestTraversal", out});
        EXPECT_EQ(r.status, 1) << shard;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << shard;
    }
    // One reaching past the end is cut there.
    r = drive_traversal({"-r", ref, "--shard", "two:81-200", "--algo", "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "0 two:80-90 contig_length 90 [80,90)\nfinish\n");

    r = drive_traversal({"-r", ref, "--interval", elsewhere, "--algo", "TestTraversal", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unknown contig nope, ignored\nEmpty input intervals\n"),
              std::string::npos)
        << r.err;
}

// A region typed on the command line names a contig of the reference: a
// locus as genome browsers print it ("one:1,000-2,000") is three items, of
// which "000-2" and "000" name no contig, and the run would walk one base.
// Refused before anything is opened, naming the item.
TEST(Traversal, CommandLineRegionsOfUnknownContigsEndTheRun) {
    TempDir dir;
    const std::string ref = write_small_reference(dir), out = dir.file("out.txt");
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--interval", "one:1,000-2,000"},
         "Unknown contig 000-2 in --interval 000-2, an item of one:1,000-2,000: commas separate regions\n"},
        {{"--interval", "one:5-30", "--interval", "two:1-10,nope:1-5,one"},
         "Unknown contig nope in --interval nope:1-5, an item of two:1-10,nope:1-5,one: commas separate regions\n"},
        {{"--interval", "nope"}, "Unknown contig nope in --interval nope\n"},
        {{"--shard", "one:1,000-2,000"},
         "Unknown contig 000-2 in --shard 000-2, an item of one:1,000-2,000: commas separate regions\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-r", ref};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const char* word : {"--algo", "TestTraversal"}) args.push_back(word);
        args.push_back(out);
        const ProcessResult r = drive_traversal(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(out));
    }

    // The unplaced reads are a region of their own.
    const ProcessResult r = drive_traversal(
        {"-r", ref, "--interval", "NO_COOR,two:1-5", "--algo", "TestTraversal", "--keep_no_coor", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "1 two:0-5 contig_length 90 [0,5)\n0 NO_COOR:0-0 contig_length 0\nfinish\n");
}

// --shard_param takes each number whole, from 1 to 2^32 - 1; a number left
// out keeps its value (the piece length 1000000, the step 1000).
TEST(Traversal, ShardParamNumbers) {
    TempDir dir;
    const std::string ref = write_small_reference(dir), out = dir.file("out.txt");
    const struct {
        const char* value;
        std::string pieces;
    } cases[] = {
        {"4294967295/4294967295", "0 one:0-250 contig_length 250 [0,250)\n1 two:0-90 contig_length 90 [0,90)\n"},
        {"/100", "0 one:0-250 contig_length 250 [0,100) [100,200) [200,250)\n1 two:0-90 contig_length 90 [0,90)\n"},
        {"100/", "0 one:0-100 contig_length 250 [0,100)\n1 one:100-200 contig_length 250 [100,200)\n"
                 "2 one:200-250 contig_length 250 [200,250)\n3 two:0-90 contig_length 90 [0,90)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const ProcessResult r = drive_traversal({"-r", ref, "--shard_param", c.value, "--algo", "TestTraversal", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), c.pieces + "finish\n");
    }
}

// A BED file as bedtools reads it: the genome browser's "browser" and
// "track" lines, comments and empty lines (between the intervals and at the
// end) hold no interval. The traversal walks the intervals bedtools merges
// the file into, and counts their bases.
TEST(TraversalPeer, BedFileReadAsBedtoolsReadsIt) {
    TempDir dir;
    const std::string ref = write_small_reference(dir), out = dir.file("out.txt"), bed = dir.file("t.bed");
    write_file(bed,
               "browser position one:1-100\nbrowser hide all\ntrack name=targets description=\"two words\"\n"
               "# targets\none\t4\t30\none\t20\t40\n\ntrack name=more\none\t100\t120\ntwo\t10\t20\n"
               "two\t20\t35\nBROWSER dense\n\n");
    const ProcessResult peer = run_process(find_program("bedtools"), {"merge", "-i", bed});
    ASSERT_EQ(peer.status, 0) << peer.err;
    ASSERT_EQ(peer.out, "one\t4\t40\none\t100\t120\ntwo\t10\t35\n");

    const ProcessResult r = drive_traversal({"-r", ref, "--interval", bed, "--algo", "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // "N contig:begin-end ..." per piece, as bedtools' columns.
    std::string walked;
    int64_t bases = 0;
    for (const std::string& line : split_text(read_file(out), '\n')) {
        const size_t blank = line.find(' '), colon = line.find(':'), dash = line.find('-', colon);
        if (colon == std::string::npos) continue;
        const std::string begin = line.substr(colon + 1, dash - colon - 1);
        const std::string end = line.substr(dash + 1, line.find(' ', dash) - dash - 1);
        walked += line.substr(blank + 1, colon - blank - 1) + "\t" + begin + "\t" + end + "\n";
        bases += std::stoll(end) - std::stoll(begin);
    }
    EXPECT_EQ(walked, peer.out);
    EXPECT_NE(r.err.find("\ncontig: 3 intervals " + std::to_string(bases) + " bases\n"), std::string::npos) << r.err;
}

// An --interval that holds no interval (an empty BED file, comments only,
// region strings that are only commas) restricts nothing: the whole genome
// is traversed, with one warning line per such value, since an empty target
// file usually means a mistake.
TEST(Traversal, IntervalValueWithoutIntervalsWarnsAndTraversesTheWholeGenome) {
    TempDir dir;
    const std::string ref = write_small_reference(dir), out = dir.file("out.txt");
    const std::string empty = dir.file("empty.bed"), comments = dir.file("comments.bed");
    write_file(empty, "");
    write_file(comments, "# no target today\n");
    const std::string whole =
        "0 one:0-250 contig_length 250 [0,250)\n1 two:0-90 contig_length 90 [0,90)\nfinish\n";
    for (const std::string& value : {empty, comments, std::string(",,")}) {
        const ProcessResult r = drive_traversal({"-r", ref, "--interval", value, "--algo", "TestTraversal", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), whole) << value;
        EXPECT_EQ(r.err.rfind("Warning: --interval " + value + " holds no interval: the whole genome is traversed\n", 0),
                  0u)
            << r.err;
    }

    // Beside a value that holds intervals, an empty one only adds nothing.
    const ProcessResult r =
        drive_traversal({"-r", ref, "--interval", empty, "--interval", "two:11-20", "--algo", "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "0 two:10-20 contig_length 90 [10,20)\nfinish\n");
    EXPECT_EQ(r.err.rfind("Warning: --interval " + empty + " holds no interval\n", 0), 0u) << r.err;
}

TEST(Traversal, FailuresAndDebugLines) {
    TempDir dir;
    const std::string ref = write_small_reference(dir), out = dir.file("out.txt");
    ProcessResult r = drive_traversal({"-r", ref, "-t", "4", "--shard_param", "10/10", "--algo",
                             "TestTraversal", "--throw_at", "7", out});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("engine failed on piece 7\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("sw version"), std::string::npos) << "no summary after a failure";

    r = drive_traversal({"-r", ref, "--debug", "1", "--progress", "0", "--algo", "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("0: one:0-250 finished in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" s, 0 reads, mem = "), std::string::npos) << r.err;
    r = drive_traversal({"-r", ref, "--debug", "11", "--progress", "0", "--algo", "TestTraversal", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(" reads, mem = "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1: two:0-90 finished in "), std::string::npos) << r.err;

    r = drive_traversal({"-r", dir.file("missing.fa"), "--algo", "TestTraversal", out});
    EXPECT_EQ(r.status, 1);
}

// Threads that cannot all be started (here: their stacks do not fit under a
// limit of the address space) end the run before any piece, with a message,
// the threads already started joined, and nothing left in the folder: the
// output the algorithm's setup created is removed.
TEST(TraversalUnsanitized, ThreadsThatCannotStartEndTheRunBeforeAnyWork) {
    TempDir dir;
    const std::string limited = "ulimit -v 1000000 && exec \"$0\" \"$@\"";
    if (run_process("/bin/sh", {"-c", limited, KORVINTA_BINARY, "--version"}).status != 0)
        GTEST_SKIP() << "the binary does not run under a limit of its address space (a sanitizer build?)";
    const std::string reference = std::string(KORVINTA_SOURCE_DIR) + "/examples/ref.fa";
    ProcessResult r = run_process("/bin/sh", {"-c", limited, KORVINTA_BINARY, "-r", reference, "-i",
                                              test_data("cache_sample.bam"), "-t", "1000", "--algo",
                                              "ReadWriter", "out.bam"},
                                  dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Cannot start 1000 threads: Resource temporarily unavailable\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("sw version"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Memory that runs out, wherever it does (here: under limits of the address
// space from too small to start the threads to enough for the run), ends
// the run with a message saying what was being built, status 1 before the
// threads run or 255 in a thread, and nothing left in the folder; or the
// run completes. It never aborts.
TEST(TraversalUnsanitized, RunningOutOfMemoryEndsTheRunWithAMessage) {
    TempDir dir;
    const std::string limited = "ulimit -s 256 && ulimit -v \"$LIMIT\" && exec \"$0\" \"$@\"";
    if (run_process("/bin/sh", {"-c", "LIMIT=1000000 && " + limited, KORVINTA_BINARY, "--version"}).status != 0)
        GTEST_SKIP() << "the binary does not run under a limit of its address space (a sanitizer build?)";
    const std::string reference = std::string(KORVINTA_SOURCE_DIR) + "/examples/ref.fa";
    bool named = false;
    for (const int megabytes : {24, 96}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const std::string out = dir.file("out.bam");
        const ProcessResult r = run_process(
            "/bin/sh", {"-c", "LIMIT=" + std::to_string(megabytes * 1024) + " && " + limited, KORVINTA_BINARY, "-r",
                        reference, "-i", test_data("cache_sample.bam"), "-t", "16", "--algo", "ReadWriter", out},
            dir.path());
        ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << r.status << "\n" << r.err;
        if (r.status == 0) {
            EXPECT_TRUE(std::filesystem::exists(out));
            std::filesystem::remove(out);
            std::filesystem::remove(out + ".bai");
        } else {
            EXPECT_EQ(r.err.find("std::bad_alloc"), std::string::npos) << r.err;
            named = named || r.err.find("Out of memory while ") != std::string::npos;
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << folder_entries(dir.path()).front();
    }
    EXPECT_TRUE(named) << "no limit ran out of memory";
}

