// GCBias: its messages, the window and read-start rules on a fixture made to
// sit on their edges, the metric's finalize, output independent of threads
// and pieces, and Picard's CollectGcBiasMetrics as the oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/gcbias/GCBiasMetric.h"
#include "readdata/reads/BAMRead.h"
#include "support/TestSupport.h"

namespace {
const std::string reference = test_data("gc_ref.fa");
const std::string reads = test_data("gc_reads.bam");

ProcessResult run_korvinta(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("GCBias");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// Windows of edge (see make-gcbias-fixtures.sh): positions 1-50 and 155-299
// of class 100, two each of 96 to 99, none at 0 or from 300 on. Read starts:
// class 100 the read at 0 and the pair; class 96 the forward read starting
// at 54 (one mismatch) and the reverse read ending at 154; the reads on the
// other side of the N rule, the reverse read ending at 50 and the reads of
// tiny count as aligned only (the one-base read at tiny's end starts past
// the class vector and has no class at all); the reads ending at edge's end
// go to class 0, which has no windows but counts in the mean.
const char* const fixture_table =
    "GC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\tERROR_BAR_WIDTH\t\n"
    "96\t2\t2\t20\t25.375000\t17.942835\t\n"
    "97\t2\t0\t0\t0.000000\t0.000000\t\n"
    "98\t2\t0\t0\t0.000000\t0.000000\t\n"
    "99\t2\t0\t0\t0.000000\t0.000000\t\n"
    "100\t195\t3\t0\t0.390385\t0.225389\t\n"
    "\n";
const char* const fixture_summary =
    "WINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\t\n"
    "100\t13\t12\t0.000000\t61.514778\t\n"
    "\n";

// Picard's rows of one metrics file: GC to WINDOWS .. ERROR_BAR_WIDTH.
std::map<int, std::vector<std::string>> picard_rows(const std::string& text) {
    std::map<int, std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("All Reads\t", 0) != 0) continue;
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        rows[std::stoi(f.at(2))] = {f.at(3), f.at(4), f.at(5), f.at(6), f.at(7)};
    }
    return rows;
}

// Our rows the same way, and a summary's value row, split.
std::map<int, std::vector<std::string>> our_rows(const std::string& text) {
    std::map<int, std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        rows[std::stoi(f.at(0))] = {f.begin() + 1, f.end()};
    }
    return rows;
}

std::vector<std::string> line_fields(const std::string& text, const std::string& first) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(first, 0) != 0) continue;
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        return f;
    }
    return {};
}

// Picard with a stand-in for R: the chart is the one step that needs it,
// and it runs after both metrics files are written.
ProcessResult run_picard(const TempDir& dir, const std::string& ref, const std::string& bam) {
    const std::string bin = dir.file("bin");
    std::filesystem::create_directories(bin);
    write_file(bin + "/Rscript", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin + "/Rscript", std::filesystem::perms::owner_all);
    const char* path = getenv("PATH");
    return run_process(find_program("env"),
                       {"PATH=" + bin + ":" + (path ? path : ""), find_program("PicardCommandLine"), "CollectGcBiasMetrics",
                        "R=" + ref, "I=" + bam, "O=" + dir.file("p_gc.txt"), "S=" + dir.file("p_gcs.txt"),
                        "CHART=" + dir.file("p_gc.pdf"), "SCAN_WINDOW_SIZE=100", "MINIMUM_GENOME_FRACTION=0"});
}

// Every row of ours equals Picard's row of the same GC to the digits Picard
// prints (the first three columns only, without ratios); Picard's other rows
// have no windows.
void expect_rows_agree(const std::string& ours, const std::string& picard, bool ratios = true) {
    auto mine = our_rows(ours);
    auto theirs = picard_rows(picard);
    ASSERT_FALSE(mine.empty());
    for (const auto& [gc, row] : theirs) {
        if (!mine.count(gc)) {
            EXPECT_EQ(row.at(0), "0") << "GC " << gc;
            continue;
        }
        const auto& values = mine[gc];
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(values.at(i), row.at(i)) << "GC " << gc << " column " << i;
        for (size_t i = 3; i < (ratios ? 5 : 3); ++i) EXPECT_NEAR(std::stod(values.at(i)), std::stod(row.at(i)), 5e-7) << "GC " << gc;
    }
}
}  // namespace

TEST(GCBiasRun, Messages) {
    TempDir dir;
    const std::string out = dir.file("out.txt"), summary = dir.file("summary.txt");
    const std::vector<std::string> both = {"-r", reference, "-i", reads};
    const struct {
        std::vector<std::string> driver;
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {both, {out}, "GCBias: missing option --summary\n"},
        {both, {"--summary", "", out}, "GCBias: missing option --summary\n"},
        {both, {"--nope", "x", "--summary", summary, out}, "GCBias: unknown option --nope\n"},
        {both, {out, "--summary"}, "GCBias: unknown option --summary without a value\n"},
        {both, {"--summary", summary}, "GCBias: missing output file\n"},
        {both, {"--summary", summary, out, out}, "GCBias: extra argument after output\n"},
        {{"-i", reads}, {"--summary", summary, out}, "GCBias: missing reference\n"},
        {{"-r", reference}, {"--summary", summary, out}, "GCBias: missing bam input\n"},
        {both, {"--summary", dir.file("none/s.txt"), out},
         "Cannot write " + dir.file("none/s.txt") + " for GCBias --summary: folder " + dir.file("none") +
             ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run_korvinta(c.driver, c.group);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
        EXPECT_FALSE(std::filesystem::exists(summary)) << c.message;
    }
}

// The whole fixture, whatever the threads and pieces: windows counted once,
// by the piece holding them, and the sliding exact across steps.
TEST(GCBiasRun, WindowAndReadStartRules) {
    TempDir dir;
    const std::string out = dir.file("out.txt"), summary = dir.file("summary.txt");
    for (const std::vector<std::string>& variant : std::vector<std::vector<std::string>>{
             {}, {"-t", "3", "--shard_param", "100/10"}, {"-t", "3", "--shard_param", "150/7"}}) {
        SCOPED_TRACE(testing::PrintToString(variant));
        std::vector<std::string> driver = {"-r", reference, "-i", reads};
        driver.insert(driver.end(), variant.begin(), variant.end());
        ProcessResult r = run_korvinta(driver, {"--summary", summary, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), fixture_table);
        EXPECT_EQ(read_file(summary), fixture_summary);
    }
    // Only the tiny contig, shorter than a window: no window and no row.
    ProcessResult r = run_korvinta({"-r", reference, "-i", reads, "--interval", "tiny"}, {"--summary", summary, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "GC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\tERROR_BAR_WIDTH\t\n\n");
    EXPECT_EQ(line_fields(read_file(summary), "100\t"), (std::vector<std::string>{"100", "2", "2", "0.000000", "0.000000"}));
}

TEST(GCBiasMetric, FinalizeAndDropouts) {
    GCBiasMetricMetricBuilder builder(100);
    auto made = builder.create();
    auto& metric = dynamic_cast<GCBiasMetric&>(*made);
    // Windows split evenly between 40 and 60, every read start in 60.
    metric.windows[40] = metric.windows[60] = 10;
    metric.readStarts[60] = 4;
    metric.bases[60] = 400;
    metric.errors[60] = 1;  // 1 in 400: Q26.02, rounded to 26
    metric.finalize();
    metric.finalize();  // the second changes nothing
    std::vector<std::vector<std::string>> lines;
    metric.getLines(lines);
    EXPECT_EQ(lines.at(0), (std::vector<std::string>{"40\t10\t0\t0\t0.000000\t0.000000\t", "60\t10\t4\t26\t2.000000\t1.000000\t"}));
    EXPECT_EQ(metric.getSummaryLines(), std::vector<std::string>{"100\t0\t0\t50.000000\t0.000000\t"});

    // Class 50 lacking read starts adds to both sides.
    auto middle = builder.create();
    auto& both = dynamic_cast<GCBiasMetric&>(*middle);
    both.windows[50] = both.windows[60] = 10;
    both.readStarts[60] = 4;
    both.finalize();
    EXPECT_DOUBLE_EQ(both.AT_DROPOUT, 50);
    EXPECT_DOUBLE_EQ(both.GC_DROPOUT, 50);

    // Reads reach the metric through the GC engine only.
    BAMRead read;
    try {
        metric.handleRead(read, "", 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not support handleRead in GCBiasMetric");
    }
}

// Our rows against Picard's "All Reads" rows on the fixture: the class 0
// reads show there as READ_STARTS of a row without windows. Picard also puts
// the one-base read at tiny's end there (4 against our 3), which moves the
// mean of its ratio columns and its GC dropout; the windows, the read starts
// of the other classes, the qualities and the summary counts agree.
TEST(GCBiasPeer, FixtureAgreesWithPicard) {
    TempDir dir;
    ProcessResult ours = run_korvinta({"-r", reference, "-i", reads}, {"--summary", dir.file("s.txt"), dir.file("o.txt")});
    ASSERT_EQ(ours.status, 0) << ours.err;
    ProcessResult peer = run_picard(dir, reference, reads);
    ASSERT_EQ(peer.status, 0) << peer.err;
    const std::string picard = read_file(dir.file("p_gc.txt"));
    expect_rows_agree(read_file(dir.file("o.txt")), picard, false);
    EXPECT_EQ(picard_rows(picard)[0], (std::vector<std::string>{"0", "4", "0", "0", "0"}));
    auto summary = line_fields(read_file(dir.file("p_gcs.txt")), "All Reads");
    EXPECT_EQ(std::vector<std::string>(summary.begin() + 2, summary.begin() + 6),
              (std::vector<std::string>{"100", "13", "12", "0"}));
}

TEST(GCBiasSlow, AgreesWithPicardAndIgnoresThreadsAndPieces) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    const std::string ref = shared_data("ref.fa");
    TempDir dir;
    std::string table, summary;
    for (const std::vector<std::string>& variant :
         std::vector<std::vector<std::string>>{{"-t", "1"}, {"-t", "8"}, {"-t", "8", "--shard_param", "50000/1000"},
                                              {"-t", "8", "--shard_param", "10000/100"}}) {
        std::vector<std::string> driver = {"-r", ref, "-i", bam};
        driver.insert(driver.end(), variant.begin(), variant.end());
        ProcessResult r = run_korvinta(driver, {"--summary", dir.file("s.txt"), dir.file("o.txt")});
        ASSERT_EQ(r.status, 0) << r.err;
        if (table.empty()) {
            table = read_file(dir.file("o.txt"));
            summary = read_file(dir.file("s.txt"));
        } else {
            EXPECT_TRUE(read_file(dir.file("o.txt")) == table) << testing::PrintToString(variant);
            EXPECT_TRUE(read_file(dir.file("s.txt")) == summary) << testing::PrintToString(variant);
        }
    }
    // Picard 2.27.5: 100, 84249, 167770, 0.433741 and 0.346677.
    EXPECT_EQ(line_fields(summary, "100\t"),
              (std::vector<std::string>{"100", "84249", "167770", "0.433741", "0.346677"}));
    ProcessResult peer = run_picard(dir, ref, bam);
    ASSERT_EQ(peer.status, 0) << peer.err;
    expect_rows_agree(table, read_file(dir.file("p_gc.txt")));
}
