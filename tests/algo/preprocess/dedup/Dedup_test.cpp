// The marking run through the real binary on the small fixture dedup.bam
// (tests/data/make-dedup-bam.sh): its options and messages, the metrics
// table and report of the fixture's libraries, and the merge of partial
// files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/DedupRuns.h"
#include "support/TestSupport.h"

namespace {
const std::string reference = examples_folder() + "/ref.fa";
const std::string fixture = test_data("dedup.bam");

const std::string table_head =
    "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\t"
    "READ_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n";
// libA: t2, v1 and two "o" pairs duplicate (one optical), s1 on a kept end,
// f2 on both contigs; libB holds the unmapped pair; the unnamed library one
// pair.
const std::string fixture_table = table_head +
                                  "libA\t1\t9\t0\t1\t5\t1\t0.578947\t5\n"
                                  "libB\t0\t1\t2\t0\t0\t0\t0.000000\t0\n"
                                  "\t0\t1\t0\t0\t0\t0\t0.000000\t0\n";
}  // namespace

// Refusals in the order they are tested.
TEST(Dedup, ConstructionErrors) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const std::string table = dir.file("s.tab"), vcf = dir.file("s.vcf");
    write_file(table, "");
    write_file(vcf, "##fileformat=VCFv4.2\n");
    const std::vector<std::string> run = {"-r", reference, "-i", fixture};
    struct Case {
        std::vector<std::string> driver, algo;
        std::string message;
    };
    const Case cases[] = {
        {run, {"--fun", "other", out}, "Dedup: unknown function other"},
        {run, {"--score_info_format", "bed", out}, "Dedup: unknown score info format. 'table' or 'vcf' only"},
        {run, {}, "Dedup: missing output file"},
        {run, {out, dir.file("second")}, "Dedup: extra argument after output"},
        {run, {"--merge", out, dir.file("p")}, "Dedup: --merge must not have input reference or bam files"},
        {{"-r", reference}, {out}, "Dedup: missing bam input"},
        {run, {out}, "Dedup: missing score_info file"},
        {run, {"--score_info", table, "--score_info", vcf, out},
         "Dedup: score info files " + table + " and " + vcf + " are in different format"},
        // A file that is not there is no table of another format.
        {run, {"--score_info", vcf, "--score_info", dir.file("none"), out},
         "Dedup: Cannot open score info file " + dir.file("none") + ", No such file or directory"},
        {run, {"--score_info", dir.file("none"), "--score_info", vcf, out},
         "Dedup: Cannot open score info file " + dir.file("none") + ", No such file or directory"},
        {{}, {"--merge", out}, "Dedup: no partial files for merge"},
        {{}, {"--merge", out, dir.file("none")},
         "Dedup: cannot open file " + dir.file("none") + ", No such file or directory"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_dedup(c.driver, c.algo);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << c.message << "\n" << r.err;
    }    // A format given is not detected: the VCF goes to the table loader,
    // which refuses it by name.
    const ProcessResult given =
        run_dedup(run, {"--score_info_format", "table", "--score_info", table, "--score_info", vcf, out});
    EXPECT_EQ(given.status, 1);
    EXPECT_NE(given.err.find("Dedup: score info file " + vcf + " is in incorrect format or corrupted"),
              std::string::npos)
        << given.err;
}

// getopt says what it did not understand; the run goes on. Without metrics
// no optical duplicate is counted, and the report still lists every
// library.
TEST(Dedup, UnknownOptionsArePassedOver) {
    TempDir dir;
    const ProcessResult r =
        score_and_mark(reference, fixture, dir.file("s.vcf"), {"--nope=1", dir.file("out.bam"), "--readahead"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("unrecognized option '--nope=1'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("option '--readahead' requires an argument"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("library libA:\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("library :\noptical_dup 0\npaired 2\nreads 2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("optical dup clusters 0, maxdup 0, total optical dup pairs 0\n"), std::string::npos);
}

// The table of the fixture, the same from both score formats; the report
// with its optical histogram.
TEST(Dedup, MetricsOfTheFixture) {
    TempDir dir;
    for (const char* score : {"s.vcf.gz", "s.tab"}) {
        const std::string metrics = dir.file(std::string(score) + ".txt");
        const ProcessResult r = score_and_mark(reference, fixture, dir.file(score),
                                               {"--metrics", metrics, "--optical_dup_histogram", dir.file("o.bam")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(metrics), fixture_table) << score;
        EXPECT_NE(r.err.find("optical dup clusters 1, maxdup 1, total optical dup pairs 1\n"
                             "optical duplicates histogram:\n1.000000 1\n"),
                  std::string::npos)
            << r.err;
    }
}

// A metrics file that cannot be made is refused before any read is marked,
// not after the whole pass: nothing is written. (The reads are kept when
// the metrics fail only as they are written: OutputSafetyPeer.FullFileSystem.)
TEST(Dedup, UncreatableMetricsFile) {
    TempDir dir;
    const std::string metrics = dir.file("none/m.txt");
    const ProcessResult r = score_and_mark(reference, fixture, dir.file("s.vcf"), {"--metrics", metrics, dir.file("o.bam")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write " + metrics + " for Dedup --metrics: folder " + dir.file("none") +
                         ": No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.bam")));
}

// Sharded runs write partial counters; a merge run adds them into the
// table of one run. A damaged partial file is refused by name.
TEST(Dedup, ShardedRunsMerge) {
    TempDir dir;
    const std::string score = dir.file("s.vcf");
    ASSERT_EQ(run_score_info({"-r", reference, "-i", fixture}, {score}).status, 0);
    std::vector<std::string> parts;
    for (const char* shard : {"chr17", "chr20,NO_COOR:"}) {
        parts.push_back(dir.file("part" + std::to_string(parts.size())));
        const ProcessResult r = run_dedup({"-r", reference, "-i", fixture, "--shard", shard},
                                          {"--score_info", score, "--metrics", parts.back(), parts.back() + ".bam"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(parts.back()).rfind("#LIBRARY libA\n#LIBRARY libB\n#LIBRARY \n", 0), 0u);
    }
    const std::string merged = dir.file("merged.txt");
    std::vector<std::string> args = {"--merge", merged};
    args.insert(args.end(), parts.begin(), parts.end());
    const ProcessResult r = run_dedup({}, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(merged), fixture_table);

    write_file(parts[1], "#LIBRARY libA\n3 paired 2\n");
    const ProcessResult damaged = run_dedup({}, args);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("Dedup: cannot read file " + parts[1] + "\n"), std::string::npos) << damaged.err;
}

// Score info made from other reads: no lookup finds its mate although the
// file holds records right beside them. The run fails as a failed run
// does, naming the file, whatever the threads; nothing of it is left.
// Lookups that all miss with no record near (the bundled normal.bam is a
// cut: its far mates were never scored) and runs that look nothing up
// (the interval holds only near pairs) stay sound.
TEST(Dedup, ScoreInfoOfOtherReadsEndsTheRun) {
    TempDir dir;
    const std::string normal = examples_folder() + "/normal.bam", other = test_data("score_info.bam");
    // The score-info file of each input in each format, by input and format.
    std::map<std::string, std::string> scores;
    for (const std::string& bam : {fixture, other, normal}) {
        for (const char* format : {"vcf", "table"}) {
            const std::string path = dir.file(std::to_string(scores.size()) + "." + format);
            ASSERT_EQ(run_score_info({"-r", reference, "-i", bam}, {"--score_info_format", format, path}).status, 0);
            scores[bam + " " + format] = path;
        }
    }
    struct Case {
        std::string bam, scored;  // the input, and the input the score info was made from
        const char* format;
        std::vector<std::string> driver;
        bool refused;
    };
    const std::vector<Case> cases = {
        {fixture, fixture, "vcf", {"-t", "1"}, false},
        {fixture, other, "vcf", {"-t", "1"}, true},
        {fixture, other, "table", {"-t", "8"}, true},
        {other, fixture, "vcf", {"-t", "8"}, true},
        {other, fixture, "table", {"-t", "1"}, true},
        {fixture, other, "vcf", {"--interval", "chr17:1-2500"}, false},
        {normal, normal, "vcf", {}, false},
        {normal, normal, "table", {}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string score = scores.at(c.scored + " " + c.format);
        const std::string what = "case " + std::to_string(i) + ": " + c.bam + " with " + score;
        std::vector<std::string> driver = {"-r", reference, "-i", c.bam};
        driver.insert(driver.end(), c.driver.begin(), c.driver.end());
        const std::string out = dir.file(std::to_string(i) + ".bam"), metrics = dir.file(std::to_string(i) + ".txt");
        const ProcessResult r = run_dedup(driver, {"--score_info", score, "--metrics", metrics, out});
        if (!c.refused) {
            EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
            EXPECT_TRUE(std::filesystem::exists(out)) << what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_NE(r.err.find("Dedup: score info file " + score + " holds none of the mates of the input's reads ("),
                  std::string::npos)
            << what << "\n" << r.err;
        EXPECT_NE(r.err.find(" looked up): it was made from other reads; make it with ZuvirAdadodevu from the "
                             "input of this run\n"),
                  std::string::npos)
            << r.err;
        for (const std::string& left : {out, out + ".bai", metrics})
            EXPECT_FALSE(std::filesystem::exists(left)) << what << ": " << left;
    }
    // Windows cut from a pair, far mates never scored: every lookup misses,
    // and records lie beside the reads, but none where the input's reads start.
    const std::string cut_reference = test_data("lowfrac_ref.fa"), cut = test_data("lowfrac_normal.bam");
    for (const char* format : {"vcf", "table"}) {
        const std::string score = dir.file(std::string("cut.") + format);
        ASSERT_EQ(run_score_info({"-r", cut_reference, "-i", cut}, {"--score_info_format", format, score}).status, 0);
        const ProcessResult r =
            run_dedup({"-r", cut_reference, "-i", cut}, {"--score_info", score, dir.file(std::string("cut.") + format + ".bam")});
        EXPECT_EQ(r.status, 0) << format << "\n" << r.err;
    }
}

// A damaged "vcf" score line stops the run with its message and status 255.
TEST(Dedup, DamagedVcfScoreLine) {
    TempDir dir;
    const std::string score = dir.file("s.vcf");
    ASSERT_EQ(run_score_info({"-r", reference, "-i", fixture}, {score}).status, 0);
    const std::string good = read_file(score);
    const size_t at = good.find("65681;f2\n");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* replacement;  // as long as the original: the index keeps fitting
        const char* message;
    };
    const Case cases[] = {
        {"6568;;f2\n", "Dedup: score_info format changed. Please rerun algo ZuvirAdadodevu.\n"},
        {"65681,f2\n", "Dedup: score info fie is in incorrect format or corrupted\n"},
    };
    for (const Case& c : cases) {
        std::string damaged = good;
        damaged.replace(at, strlen(c.replacement), c.replacement);
        write_file(score, damaged);
        const ProcessResult r = run_dedup({"-r", reference, "-i", fixture}, {"--score_info", score, dir.file("o.bam")});
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}
