// The score-info pass through the real binary on the small fixture
// score_info.bam (tests/data/make-score-info-bam.sh): its options, the
// records it picks and the failures it reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/ScoreInfoFiles.h"
#include "support/TestSupport.h"

namespace {
const std::string score_reference = examples_folder() + "/ref.fa";
const std::string score_fixture = test_data("score_info.bam");
const std::vector<std::string> score_contigs = {"chr17", "chr20"};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string data_lines(const std::string& text) {
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines += line + "\n";
    return lines;
}
}  // namespace

// Refusals in the order they are tested; none leaves an output behind.
TEST(ZuvirAdadodevu, ConstructionErrors) {
    TempDir dir;
    const std::string out = dir.file("out.vcf");
    const std::string missing = dir.file("none/out.vcf");
    struct Case {
        std::vector<std::string> driver, algo;
        std::string message;
    };
    const std::vector<std::string> run = {"-r", score_reference, "-i", score_fixture};
    std::vector<std::string> with_interval = run;
    with_interval.insert(with_interval.end(), {"--interval", "chr17:1-1000"});
    const Case cases[] = {
        {with_interval, {"--fun", "other", out}, "ZuvirAdadodevu: interval not supported."},
        {run, {"--fun", "other", out}, "ZuvirAdadodevu: unknown function other"},
        {run, {"--fun", "other"}, "ZuvirAdadodevu: unknown function other"},
        {run, {}, "ZuvirAdadodevu: missing output file"},
        {{"-r", score_reference}, {}, "ZuvirAdadodevu: missing output file"},
        {run, {out, dir.file("second")}, "ZuvirAdadodevu: extra argument after output"},
        {{"-r", score_reference}, {out}, "ZuvirAdadodevu: missing bam input"},
        {run, {missing}, "Cannot write " + missing + " for ZuvirAdadodevu output: folder " + dir.file("none") +
                             ": No such file or directory"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_score_info(c.driver, c.algo);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << c.message;
    }
}

// getopt says what it did not understand; the run goes on.
TEST(ZuvirAdadodevu, UnknownOptionsArePassedOver) {
    TempDir dir;
    const std::string out = dir.file("out.vcf");
    const ProcessResult r = run_score_info({"-r", score_reference, "-i", score_fixture}, {"--nope=1", out, "--readahead"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("unrecognized option '--nope=1'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("option '--readahead' requires an argument"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nscore 4\n"), std::string::npos) << r.err;
}

// The records of the fixture's pairs, in both formats alike: pairs 599 bases
// apart have none, 600 apart two; the orphan whose mate has no contig none;
// p2's chr17 read without qualities scores 0; with the reduce rule the two
// chr17 reads of one 5' position keep each other although they start in
// different steps, in the "table" format too, unless the read-ahead is cut
// to one base. Counters are printed once, "nodup_skip_score" first.
TEST(ZuvirAdadodevu, RecordsOfTheFixtureInBothFormats) {
    const std::string p1 = "chr17\t901\t*\t*\t*\t*\t*\t5000;5100;4000;65697;p1\n";
    const std::string p2 = "chr17\t1011\t*\t*\t*\t*\t*\t5000;5100;4000;65697;p2\n";
    const std::string p2_mate = "chr20\t5001\t*\t*\t*\t*\t*\t1099;1100;0;65617;p2\n";
    const std::string p1_mate = "chr20\t5001\t*\t*\t*\t*\t*\t1099;1100;8000;65617;p1\n";
    const std::string far = "chr17\t3001\t*\t*\t*\t*\t*\t3699;3700;4000;147;far\n"
                            "chr17\t3601\t*\t*\t*\t*\t*\t3000;3100;4000;99;far\n";
    const std::string near = "chr17\t2001\t*\t*\t*\t*\t*\t2698;2699;4000;147;near\n"
                             "chr17\t2600\t*\t*\t*\t*\t*\t2000;2100;4000;99;near\n";
    struct Case {
        std::vector<std::string> options;
        std::string lines, counters;
    };
    const Case cases[] = {
        {{}, p1 + p2 + p2_mate + p1_mate, "nodup_skip_score 2\nscore 4\n"},
        {{"--score_info_reduce", "0"}, p1 + p2 + far + p2_mate + p1_mate, "score 6\n"},
        {{"--score_info_reduce", "0", "--pair_start_dist_thr", "599"}, p1 + p2 + near + far + p2_mate + p1_mate,
         "score 8\n"},
        {{"--readahead", "1", "--readbehind", "1"}, p1 + p2 + p2_mate, "nodup_skip_score 3\nscore 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        TempDir dir;
        std::vector<std::string> vcf = c.options, table = c.options;
        vcf.push_back(dir.file("out.vcf"));
        table.insert(table.end(), {"--score_info_format", "table", dir.file("out.tab")});
        for (const auto& algo : {vcf, table}) {
            const ProcessResult r = run_score_info({"-r", score_reference, "-i", score_fixture, "-t", "2"}, algo);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(c.counters), std::string::npos) << r.err;
            EXPECT_EQ(occurrences(r.err, "score "), occurrences(c.counters, "score ")) << r.err;
        }
        EXPECT_EQ(data_lines(read_file(dir.file("out.vcf"))), c.lines);
        EXPECT_EQ(sorted_texts(table_records(read_file(dir.file("out.tab")), score_contigs)),
                  sorted_texts(vcf_records(c.lines)));
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"out.tab", "out.vcf", "out.vcf.idx"}));
    }
}

// A piece file or the output that cannot take its bytes (here: past a file
// size limit) ends the run with status 255 and names the file.
TEST(ZuvirAdadodevu, WriteFailuresEndTheRun) {
    const std::string sample = examples_folder() + "/sample_chr17.bam";
    struct Case {
        const char* what;
        std::string shard_param;
        std::string failing;  // file name after the folder
    };
    const Case cases[] = {
        {"the piece file", "1000000/1000", "out.tab_0"},
        {"the output, fed by small pieces", "10000/1000", "out.tab"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string out = dir.file("out.tab");
        // 2 KiB: the chr17 sample's 81 records fill about 5 KiB, a 10000-base
        // piece well under one.
        const std::string command = "trap '' XFSZ; ulimit -f 2; exec \"$0\" -r \"$1\" -i \"$2\" --shard_param \"$3\" "
                                    "--algo ZuvirAdadodevu --score_info_reduce 0 --score_info_format table \"$4\"";
        const ProcessResult r =
            run_process("/bin/bash", {"-c", command, KORVINTA_BINARY, score_reference, sample, c.shard_param, out});
        EXPECT_EQ(r.status, 255) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("ZuvirAdadodevu: cannot write file " + dir.file(c.failing) + ", File too large\n"),
                  std::string::npos)
            << c.what << "\n" << r.err;
    }
}

// score_info_mate.bam (tests/data/make-score-info-mate-bam.sh): a read whose
// mate is flagged mapped on chr20 but has no position gets no record, as if
// its mate were unplaced; the pair beside it gets its two, in every format
// and both kinds of index. The marking run on each file marks nothing.
TEST(ZuvirAdadodevu, MateWithoutPositionGetsNoRecord) {
    const std::string bam = test_data("score_info_mate.bam");
    const std::string m2 = "chr17\t2001\t*\t*\t*\t*\t*\t2999;3099;4000;65665;m2\n"
                           "chr20\t3000\t*\t*\t*\t*\t*\t2000;2100;4000;65601;m2\n";
    for (const std::string name : {"score.vcf.gz", "score.vcf", "score.tab"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string out = dir.file(name);
        std::vector<std::string> algo = {"--score_info_reduce", "0", out};
        if (name == "score.tab") algo.insert(algo.begin(), {"--score_info_format", "table"});
        const ProcessResult r = run_score_info({"-r", score_reference, "-i", bam}, algo);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\nscore 2\n"), std::string::npos) << r.err;
        const std::string index = name == "score.vcf.gz" ? ".tbi" : name == "score.vcf" ? ".idx" : "";
        std::vector<std::string> expected = {name};
        if (!index.empty()) expected.push_back(name + index);
        EXPECT_EQ(folder_entries(dir.path()), expected);
        if (name == "score.vcf") {
            EXPECT_EQ(data_lines(read_file(out)), m2);
        } else if (name == "score.tab") {
            EXPECT_EQ(sorted_texts(table_records(read_file(out), score_contigs)), sorted_texts(vcf_records(m2)));
        }

        const ProcessResult marked = run_process(
            KORVINTA_BINARY, {"-r", score_reference, "-i", bam, "--algo", "Dedup", "--score_info", out, "--metrics",
                              dir.file("metrics.txt"), dir.file("marked.bam")});
        ASSERT_EQ(marked.status, 0) << marked.err;
        EXPECT_NE(read_file(dir.file("metrics.txt")).find("\nl1\t0\t1\t0\t0\t0\t0\t0.000000\t0\n"), std::string::npos)
            << read_file(dir.file("metrics.txt"));
    }
}

// A mate at 550,000,001 (tests/data/make-score-info-far-bams.sh) lies beyond
// the 2^29 positions a .tbi addresses: a ".gz" output refuses a header
// contig that long at set-up (status 1) and a line past it as the merger
// takes it in (status 255), naming the contig, the position and the index
// file, and leaves no output. A plain output, indexed by an .idx, holds it.
TEST(ZuvirAdadodevu, MatesBeyondWhatATbiAddresses) {
    const std::string limit = ", which holds positions up to 536870912 only\n";
    struct Case {
        const char* bam;
        const char* output;
        int status;
        std::string message;  // OUT stands for the output's path
    };
    const Case cases[] = {
        {"score_info_long.bam", "score.vcf.gz", 1,
         "VcfMerger: cannot index contig big of length 600000000 in OUT.tbi" + limit},
        {"score_info_far.bam", "score.vcf.gz", 255, "VcfMerger: cannot index big:550000001 in OUT.tbi" + limit},
        {"score_info_far.bam", "score.vcf", 0, "\nscore 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bam) + " " + c.output);
        TempDir dir;
        const std::string out = dir.file(c.output);
        const ProcessResult r = run_score_info({"-i", test_data(c.bam)}, {"--score_info_reduce", "0", out});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string message = c.message;
        if (message.find("OUT") != std::string::npos) message.replace(message.find("OUT"), 3, out);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        const std::vector<std::string> entries = folder_entries(dir.path());
        if (c.status == 0) {
            EXPECT_EQ(data_lines(read_file(out)), "big\t550000001\t*\t*\t*\t*\t*\t1000;1100;4000;65601;p1\n");
            EXPECT_EQ(entries, (std::vector<std::string>{c.output, std::string(c.output) + ".idx"}));
            continue;
        }
        EXPECT_EQ(entries, std::vector<std::string>{});
    }
}
