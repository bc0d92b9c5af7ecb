// CoverageMetrics through the real binary on the small fixture of
// make-coverage-fixtures.sh: option messages, partition names, the counting
// rules position by position, the per-type tables, and output that does not
// depend on threads or pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CoverageRun.h"
#include "support/AlgoGroups.h"
#include "support/TestSupport.h"

namespace {
// The tests below share four fixtures: a reference with contigs chrA and chrB, a BAM file whose
// reads belong to samples S1 and S2, three target intervals and a gene table. The expected numbers
// are worked out from these files, so a change to one fixture can move the values of several
// tests.
const std::string reference = test_data("coverage_ref.fa");
const std::string cases_bam = test_data("coverage_cases.bam");
const std::string targets = test_data("coverage_targets.bed");
const std::string genes = test_data("coverage_genes.txt");

// Splits on tabs with getline, so an empty field between two tabs is kept while an empty one after
// the last tab is dropped: "a\t\tb" gives three fields, "a\t" gives one.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
    return out;
}

// Locus -> its row's fields after the locus.
std::map<std::string, std::vector<std::string>> locus_rows(const std::string& text) {
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    // The header line is read and thrown away, otherwise "Locus" would become a key of the map.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f = fields(line);
        // Needs a line with at least the locus in it. A locus printed twice would keep its last
        // row only.
        rows[f[0]] = std::vector<std::string>(f.begin() + 1, f.end());
    }
    return rows;
}

// Without a newline find returns npos and substr then returns the whole text, so an empty file
// gives an empty line and a header comparison fails plainly.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The cases of a table as groups of one run (support/AlgoGroups.h).
ProcessResult run_groups(const std::vector<std::string>& driver, const std::vector<std::vector<std::string>>& groups) {
    // One process computes all groups, so its single status stands for every case. Each group has
    // to name its own output file, or the cases would write over each other.
    return run_coverage(driver, joined_groups("CoverageMetrics", groups));
}
}  // namespace

// Each case gets a process of its own, because a refused run ends with its first message. The
// driver part holds the inputs and the group part the algorithm's options, which lets a case leave
// out one or the other.
TEST(CoverageMetricsRun, Messages) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    // Supplies the two required inputs, so that a case using it can fail only through its group.
    const std::vector<std::string> both = {"-r", reference, "-i", cases_bam};
    // The log scale cases turn on one sum: high minus low must reach the number of bins. The
    // defaults, 1 to 500 with 499 bins, fit exactly. A low of 12 leaves 488 depths, a high of 12
    // leaves 11, and 50 with 60 bins leaves 49, and each message names the option that was given
    // and marks the others as defaults.
    const struct {
        std::vector<std::string> driver;
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {both, {"--nope", out}, "CoverageMetrics: unknown option --nope\n"},
        {both, {out, "--cov_thresh"}, "CoverageMetrics: unknown option --cov_thresh without a value\n"},
        {both, {"--partition", "sample,,library", out}, "CoverageMetrics: unknown partition sample,,library\n"},
        {both, {"--partition", "Sample", out}, "CoverageMetrics: unknown partition Sample\n"},
        {both, {"--partition=readgroup,sample", out},
         "CoverageMetrics: unsupported partition readgroup,sample, readdgroup cannot combine with the others\n"},
        {both, {"--histogram_scale", "Log", out}, "CoverageMetrics: unknown histogram_scale Log\n"},
        {both, {"--histogram_bin_count", "0", out}, "CoverageMetrics: invalid histogram_bin_count 0: it must be 1 or more\n"},
        {both, {"--histogram_low", "9", "--histogram_high", "9", out},
         "CoverageMetrics: invalid histogram_high 9: it must be above histogram_low 9\n"},
        {both, {"--histogram_low=-1", "--histogram_scale", "linear", out},
         "CoverageMetrics: invalid histogram_low -1: it must be 0 or more\n"},
        {both, {"--histogram_low", "2147483647", out},
         "CoverageMetrics: invalid histogram_low 2147483647: it must be below histogram_high 500 (the default)\n"},
        {both, {"--histogram_high", "0", "--histogram_scale", "linear", out},
         "CoverageMetrics: invalid histogram_high 0: it must be above histogram_low 1 (the default)\n"},
        {both, {"--histogram_low", "0", "--histogram_high", "1", "--histogram_scale", "log", out},
         "CoverageMetrics: invalid histogram_high 1: it must be above 1 with the log scale, which counts from 1\n"},
        {both, {"--histogram_low", "12", out},
         "CoverageMetrics: invalid histogram_low 12: the log scale (the default) needs a depth for each bin, and "
         "histogram_low 12 up to histogram_high 500 (the default) holds 488 depths for histogram_bin_count 499 "
         "(the default) bins\n"},
        {both, {"--histogram_high", "12", out},
         "CoverageMetrics: invalid histogram_high 12: the log scale (the default) needs a depth for each bin, and "
         "histogram_low 1 (the default) up to histogram_high 12 holds 11 depths for histogram_bin_count 499 "
         "(the default) bins\n"},
        {both, {"--histogram_high", "50", "--histogram_bin_count", "60", out},
         "CoverageMetrics: invalid histogram_bin_count 60: the log scale (the default) needs a depth for each bin, "
         "and histogram_low 1 (the default) up to histogram_high 50 holds 49 depths for histogram_bin_count 60 bins\n"},
        {both, {"--gene_list", dir.file("none.txt"), out},
         "Failed to open RefSeq file " + dir.file("none.txt") + ", No such file or directory\n"
         "CoverageMetrics: failed to load " + dir.file("none.txt") + "\n"},
        // A directory reads as no list at all, not as an empty one.
        {both, {"--gene_list", dir.path(), out},
         "Failed to read RefSeq file " + dir.path() + ", Is a directory\n"
         "CoverageMetrics: failed to load " + dir.path() + "\n"},
        {both, {}, "CoverageMetrics: missing output file\n"},
        {both, {out, out}, "CoverageMetrics: extra argument after output\n"},
        {{"-i", cases_bam}, {out}, "CoverageMetrics: missing reference\n"},
        {{}, {out}, "CoverageMetrics: missing reference and bam input\n"},
        {{"-r", reference}, {out}, "CoverageMetrics: missing bam input\n"},
        {both, {dir.file("no/such/out.txt")},
         "Cannot write " + dir.file("no/such/out.txt") + " for CoverageMetrics output: folder " + dir.file("no/such") +
             ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run_coverage(c.driver, c.group);
        // Status 1 is a refusal of the arguments or of a file they name, as opposed to the 255
        // that FullDisk expects from a failed write.
        EXPECT_EQ(result.status, 1) << c.message;
        // The algorithm's words alone: getopt says nothing of its own.
        EXPECT_EQ(result.err, c.message);
    }
}

TEST(CoverageMetricsRun, PartitionHeaders) {
    TempDir dir;
    // No option means the sample partition. All averages come first, in partition order, and then
    // the depth columns of each partition. An empty last item, as in "sample,", is accepted,
    // center,platform is named platform_center whatever order it was typed in, a repeated
    // readgroup is counted once, and a missing tag shows as null.
    const struct {
        std::vector<std::string> partitions;
        std::string header;
    } cases[] = {
        {{}, "Locus\tTotal_Depth\tsample_Average_Depth\tS1_Depth\tS2_Depth"},
        {{"--partition", "library"}, "Locus\tTotal_Depth\tlibrary_Average_Depth\tS1_lb_null_Depth\tS1_lb_A_Depth\tS2_lb_C_Depth"},
        {{"--partition", "sample,", "--partition", "center,platform"},
         "Locus\tTotal_Depth\tsample_Average_Depth\tplatform_center_Average_Depth\tS1_Depth\tS2_Depth"
         "\tS1_pl_null_cn_null_Depth\tS2_pl_null_cn_X_Depth"},
        {{"--partition", "readgroup", "--partition", "readgroup"},
         "Locus\tTotal_Depth\treadgroup_Average_Depth\tS1_rg_a1_Depth\tS1_rg_a2_Depth\tS1_rg_b_Depth\tS2_rg_c_Depth"},
    };
    std::vector<std::vector<std::string>> groups;
    for (const auto& c : cases) {
        groups.push_back(c.partitions);
        // The group is already in the vector here, so the numbering starts at out1.txt. The path
        // goes last in its group, which is how the loop below finds it again with back().
        groups.back().push_back(dir.file("out" + std::to_string(groups.size()) + ".txt"));
    }
    // Has to stop the test on failure, since the loop reads files that a failed run may not have
    // written.
    ASSERT_EQ(run_groups({"-r", reference, "-i", cases_bam}, groups).status, 0);
    for (size_t i = 0; i < groups.size(); ++i)
        EXPECT_EQ(first_line(read_file(groups[i].back())), cases[i].header);
}

// Total_Depth of chosen positions under each rule: N positions, the three
// deletion modes, overlapping mates by count type, absent qualities, and
// the adapter cut of a short fragment.
TEST(CoverageMetricsRun, CountingRules) {
    TempDir dir;
    // Tells a position without a row from one with a depth of 0. chrA:55 is an N of the reference
    // and has no row by default, while the deleted chrA:151 has a row that reads 0.
    const std::string none = "no row";
    // Most option sets are judged against the first, which has none. chrA:115 tells the count
    // types apart: 2 by default, 1 with type 1 and 0 with type 2, where chrA:25 gives 1 under
    // both. chrB:15 is covered by a read without qualities, which BAM stores as 255, so it counts
    // only once max_base_qual is raised to 255. Adding ignore_del_sites to include_del takes
    // chrA:151 from 1 back to 0.
    const struct {
        std::vector<std::string> options;
        std::map<std::string, std::string> depths;
    } cases[] = {
        {{}, {{"chrA:20", "1"}, {"chrA:25", "2"}, {"chrA:115", "2"}, {"chrA:151", "0"}, {"chrA:55", none},
              {"chrA:50", "1"}, {"chrB:15", "0"}, {"chrB:39", "0"}, {"chrB:41", "2"}}},
        {{"--count_type", "1"}, {{"chrA:25", "1"}, {"chrA:115", "1"}, {"chrA:112", "1"}, {"chrB:41", "1"}}},
        {{"--count_type", "2"}, {{"chrA:25", "1"}, {"chrA:115", "0"}, {"chrA:112", "1"}, {"chrA:121", "1"}}},
        {{"--include_del"}, {{"chrA:151", "1"}, {"chrA:152", "1"}, {"chrA:153", "1"}}},
        {{"--include_del", "--ignore_del_sites"}, {{"chrA:151", "0"}}},
        {{"--include_ref_N"}, {{"chrA:55", "1"}, {"chrA:51", "1"}}},
        {{"--max_base_qual", "255"}, {{"chrB:15", "1"}}},
        {{"--min_base_qual", "41"}, {{"chrA:25", "0"}}},
        {{"--min_map_qual", "61"}, {{"chrA:25", "0"}}},
    };
    std::vector<std::vector<std::string>> groups;
    for (const auto& c : cases) {
        groups.push_back(c.options);
        groups.back().push_back(dir.file("out" + std::to_string(groups.size()) + ".txt"));
    }
    ASSERT_EQ(run_groups({"-r", reference, "-i", cases_bam}, groups).status, 0);
    for (size_t i = 0; i < groups.size(); ++i) {
        const auto& c = cases[i];
        const auto rows = locus_rows(read_file(groups[i].back()));
        for (const auto& [locus, depth] : c.depths) {
            // Looks the locus up with find because a missing row is a valid outcome here, and the
            // const map has no operator[].
            const auto found = rows.find(locus);
            // Field 0 after the locus is Total_Depth, the one column this test compares.
            EXPECT_EQ(found == rows.end() ? none : found->second.at(0), depth)
                << locus << " with " << testing::PrintToString(c.options);
        }
    }
}

TEST(CoverageMetricsRun, BaseCountColumns) {
    TempDir dir;
    const std::string out = dir.file("out.txt"), withDeletions = dir.file("del.txt");
    ASSERT_EQ(run_groups({"-r", reference, "-i", cases_bam},
                         {{"--print_base_counts", out}, {"--print_base_counts", "--include_del", withDeletions}})
                  .status,
              0);
    // Not const, because operator[] is used on it below: a missing locus then gives an empty
    // vector, which fails the comparison instead of ending the test.
    auto rows = locus_rows(read_file(out));
    EXPECT_EQ(first_line(read_file(out)),
              "Locus\tTotal_Depth\tsample_Average_Depth\tS1_Depth\tS1_base_counts\tS2_Depth\tS2_base_counts");
    // chrA:151 is a deleted base of read group b: D only, and not shown
    // without include_del.
    EXPECT_EQ(rows["chrA:151"], (std::vector<std::string>{"0", "0.00", "0", "A:0 C:0 G:0 T:0 N:0 ", "0",
                                                          "A:0 C:0 G:0 T:0 N:0 "}));
    rows = locus_rows(read_file(withDeletions));
    // The deleted base now counts as depth 1, all of it in S1. The average divides by the two
    // samples, 1 / 2 = 0.50. The space after N:0 belongs to the format, and D follows it only with
    // include_del.
    EXPECT_EQ(rows["chrA:151"], (std::vector<std::string>{"1", "0.50", "1", "A:0 C:0 G:0 T:0 N:0 D:1", "0",
                                                          "A:0 C:0 G:0 T:0 N:0 D:0"}));
    // The fields after the locus are total, average, S1 depth and S1 counts, so index 3 is the
    // base counts of S1.
    EXPECT_EQ(rows["chrA:21"].at(3), "A:2 C:0 G:0 T:0 N:0 D:0");
}

// The targets span 40 + 30 + 80 = 150 positions. S1 has depth 0 on 70 of them, 1 on 42 and 2 on
// 38, and S2 has nothing. All tables checked here are views of these three counts, so when one
// value changes the others should be worked out again from them.
TEST(CoverageMetricsRun, TablesOnIntervalsWithGenes) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    ASSERT_EQ(run_coverage({"-r", reference, "-i", cases_bam, "--interval", targets},
                           {"--gene_list", genes, "--cov_thresh", "1", "--cov_thresh", "0", out})
                  .status,
              0);
    const std::vector<std::string> names = folder_entries(dir.path());
    // Pins the complete set of files: the depth table and seven tables for the one partition, with
    // no temporary file left behind.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "out.txt", "out.txt.sample_cumulative_coverage_counts",
                         "out.txt.sample_cumulative_coverage_proportions", "out.txt.sample_gene_summary",
                         "out.txt.sample_interval_statistics", "out.txt.sample_interval_summary",
                         "out.txt.sample_statistics", "out.txt.sample_summary"}));
    // The total is 42 * 1 + 38 * 2 = 118 and the mean 118 / 150 = 0.79. "Above" is strict: 38 /
    // 150 = 25.3 percent lie above 1 and 80 / 150 = 53.3 above 0, in the order the thresholds were
    // given. A granular quartile is the upper edge of its bin: the third falls at 112.5, just past
    // the 112 positions of depth 0 and 1, so it reads 3 for depth 2.
    EXPECT_EQ(read_file(out + ".sample_summary"),
              "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3\t%_bases_above_1\t%_bases_above_0\n"
              "S1\t118\t0.79\t1\t2\t3\t25.3\t53.3\n"
              "S2\t0\t0.00\t1\t1\t1\t0.0\t0.0\n"
              "Total\t118\t0.79\tN/A\tN/A\tN/A\n");
    // The rows add up to the summary: 40 + 40 + 38 = 118. A quartile that falls exactly on a bin's
    // end stays in that bin: chrB:11-90 has 60 of its 80 positions at depth 0, so even its third
    // quartile is 1.
    EXPECT_EQ(read_file(out + ".sample_interval_summary"),
              "Target\ttotal_coverage\taverage_coverage\tS1_total_cvg\tS1_mean_cvg\tS1_granular_Q1\tS1_granular_median"
              "\tS1_granular_Q3\tS1_%_above_1\tS1_%_above_0\tS2_total_cvg\tS2_mean_cvg\tS2_granular_Q1"
              "\tS2_granular_median\tS2_granular_Q3\tS2_%_above_1\tS2_%_above_0\n"
              "chrA:1-40\t40\t1.00\t40\t1.00\t1\t2\t2\t25.0\t75.0\t0\t0.00\t1\t1\t1\t0.0\t0.0\n"
              "chrA:101-130\t40\t1.33\t40\t1.33\t2\t2\t3\t33.3\t100.0\t0\t0.00\t1\t1\t1\t0.0\t0.0\n"
              "chrB:11-90\t38\t0.48\t38\t0.48\t1\t1\t1\t22.5\t25.0\t0\t0.00\t1\t1\t1\t0.0\t0.0\n");
    // t3 falls in an intron: credited to UNKNOWN; the gene means divide by
    // the observations, one per position.
    EXPECT_EQ(read_file(out + ".sample_gene_summary"),
              "Gene\ttotal_coverage\taverage_coverage\tS1_total_cvg\tS1_mean_cvg\tS1_granular_Q1\tS1_granular_median"
              "\tS1_granular_Q3\tS1_%_above_1\tS1_%_above_0\tS2_total_cvg\tS2_mean_cvg\tS2_granular_Q1"
              "\tS2_granular_median\tS2_granular_Q3\tS2_%_above_1\tS2_%_above_0\n"
              "UNKNOWN\t38\t0.48\t38\t0.48\t1\t1\t1\t22.5\t25.0\t0\t0.00\t1\t1\t1\t0.0\t0.0\n"
              "GENE1\t40\t1.00\t40\t1.00\t1\t2\t2\t25.0\t75.0\t0\t0.00\t1\t1\t1\t0.0\t0.0\n"
              "GENE2\t40\t1.33\t40\t1.33\t2\t2\t3\t33.3\t100.0\t0\t0.00\t1\t1\t1\t0.0\t0.0\n");
    const std::string statistics = read_file(out + ".sample_interval_statistics");
    // rfind with position 0 tests for a prefix without searching the rest. The rows run over
    // hundreds of bins, so only their telling parts are compared.
    EXPECT_EQ(statistics.rfind("\t\tdepth>=0\tdepth>=1\tdepth>=2\t", 0), 0u);
    // All three targets reach depth 0 and two reach depth 1 in S1, the one left out being
    // chrB:11-90 with its mean of 0.48. S2 reaches depth 1 nowhere, so the row for two samples
    // drops to 0 at once.
    EXPECT_NE(statistics.find("\nAt_least_1_samples\t3\t2\t0\t"), std::string::npos) << statistics;
    EXPECT_NE(statistics.find("\nAt_least_2_samples\t3\t0\t0\t"), std::string::npos) << statistics;
    const std::string histogram = read_file(out + ".sample_statistics");
    EXPECT_EQ(histogram.rfind("Sources_of_reads\tfrom_0_to_1)\tfrom_1_to_2)\t", 0), 0u);
    // The pattern runs from the end of the header into the next row, which proves both that the
    // open bin is the last column and that S1 comes first. 70 + 42 + 38 gives the 150 positions.
    EXPECT_NE(histogram.find("\tfrom_499_to_500)\tfrom_500_to_inf\nS1\t70\t42\t38\t0\t"), std::string::npos);
    const std::string counts = read_file(out + ".sample_cumulative_coverage_counts");
    EXPECT_EQ(counts.rfind("\t\tgte_0\tgte_1\tgte_2\t", 0), 0u);
    // Each column sums the histogram from its depth upwards: 150, then 42 + 38 = 80, then 38. The
    // proportions below are these divided by 150.
    EXPECT_NE(counts.find("\nS1\t150\t80\t38\t0\t"), std::string::npos);
    EXPECT_NE(read_file(out + ".sample_cumulative_coverage_proportions").find("\nS1\t1.00\t0.53\t0.25\t0.00\t"),
              std::string::npos);
}

// A highest bound as far up as a depth goes costs its bins only, and where
// the fixture's depths lie its bins are the default ones: every table but
// the bin headers is the same.
TEST(CoverageMetricsRun, HighestBoundAtTheLargestDepth) {
    // 2147483647 is the largest value of a signed 32-bit integer, so a bound computed one past it
    // would overflow.
    TempDir dir;
    const std::string plain = dir.file("plain.txt"), high = dir.file("high.txt");
    const std::vector<std::string> driver = {"-r", reference, "-i", cases_bam, "--interval", targets};
    ASSERT_EQ(run_groups(driver, {{"--gene_list", genes, plain}, {"--gene_list", genes, "--histogram_high", "2147483647", high}})
                  .status,
              0);
    // The empty suffix stands for the depth table itself.
    for (const char* table : {"", ".sample_summary", ".sample_interval_summary", ".sample_gene_summary"})
        EXPECT_EQ(read_file(high + table), read_file(plain + table)) << table;
    const std::string statistics = read_file(high + ".sample_statistics");
    EXPECT_EQ(statistics.rfind("Sources_of_reads\tfrom_0_to_1)\tfrom_1_to_2)\t", 0), 0u);
    // Only the header's end differs from the default run. S1 still starts with 70, 42 and 38, as
    // in TablesOnIntervalsWithGenes.
    EXPECT_NE(statistics.find("_to_2147483647)\tfrom_2147483647_to_inf\nS1\t70\t42\t38\t0\t"), std::string::npos);
    EXPECT_NE(read_file(high + ".sample_cumulative_coverage_counts").find("\tgte_2147483647\nS1\t150\t80\t38\t0\t"),
              std::string::npos);
}

TEST(CoverageMetricsRun, NothingCounted) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    // Every base is N: no position is counted anywhere.
    write_file(dir.file("n.fa"), ">chrA\n" + std::string(200, 'N') + "\n>chrB\n" + std::string(100, 'N') + "\n");
    // The index is written by hand and must match the FASTA byte for byte. The columns are name,
    // length, offset of the first base, bases per line and bytes per line. chrA starts after the 6
    // bytes of its header, and chrB at 6 + 201 + 6 = 213.
    write_file(dir.file("n.fa.fai"), "chrA\t200\t6\t200\t201\nchrB\t100\t213\t100\t101\n");
    ASSERT_EQ(run_coverage({"-r", dir.file("n.fa"), "-i", cases_bam}, {"--gene_list", genes, "--omit_base_output", out})
                  .status,
              0);
    // The two n.fa files are the test's own. The run adds an empty out.txt and the gene summary,
    // and no other table.
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"n.fa", "n.fa.fai", "out.txt", "out.txt.sample_gene_summary"}));
    EXPECT_EQ(read_file(out), "");
    // With no cov_thresh given the only threshold column is the default, 15.
    EXPECT_EQ(first_line(read_file(out + ".sample_gene_summary")),
              "Gene\ttotal_coverage\taverage_coverage\tS1_total_cvg\tS1_mean_cvg\tS1_granular_Q1\tS1_granular_median"
              "\tS1_granular_Q3\tS1_%_above_15\tS2_total_cvg\tS2_mean_cvg\tS2_granular_Q1\tS2_granular_median"
              "\tS2_granular_Q3\tS2_%_above_15");
    // The first newline is also the last character, so the table is a header without any gene
    // rows.
    EXPECT_EQ(read_file(out + ".sample_gene_summary").find('\n') + 1, read_file(out + ".sample_gene_summary").size());
}

TEST(CoverageMetricsRun, SameFilesForThreadsAndPieces) {
    // The first entry, a single thread, is the one the others are compared with. They change the
    // threads alone, or the threads and the pieces together.
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "4", "--shard_param", "50/10"}, {"-t", "3", "--shard_param", "7/5"}};
    for (const bool intervals : {false, true}) {
        // Starts afresh for each setting of intervals, since the targets change the content of the
        // files.
        std::map<std::string, std::string> first;
        for (const auto& run : runs) {
            // A new folder for each run keeps one run's files from being taken for the next one's.
            TempDir dir;
            std::vector<std::string> driver = {"-r", reference, "-i", cases_bam};
            driver.insert(driver.end(), run.begin(), run.end());
            if (intervals) driver.insert(driver.end(), {"--interval", targets});
            ASSERT_EQ(run_coverage(driver, {"--gene_list", genes, "--count_type", "2", "--partition", "readgroup",
                                            "--partition", "library", dir.file("out.txt")})
                          .status,
                      0);
            std::map<std::string, std::string> files;
            for (const std::string& name : folder_entries(dir.path())) files[name] = read_file(dir.file(name));
            // One depth table and seven tables for each of the two partitions, 1 + 2 * 7 = 15.
            // Without this count two runs that both lost a table would still compare equal.
            EXPECT_EQ(files.size(), 15u);
            if (first.empty())
                first = files;
            else
                EXPECT_EQ(files, first) << testing::PrintToString(run) << (intervals ? " with intervals" : "");
        }
    }
}

// A full disk under any of the files fails the run on the Merger (status
// 255) with the file's name, never a short table and status 0.
TEST(CoverageMetricsRun, FullDisk) {
    // Kept apart from the output folder and alive for the whole test, because each round links to
    // the same device.
    TempDir devices;
    const std::string device = full_device(devices, "full");
    // Making a device node needs rights that a container or a plain user may lack, so the test is
    // skipped there and not failed.
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    for (const char* full : {"out.txt", "out.txt.sample_summary", "out.txt.sample_interval_summary",
                             "out.txt.sample_cumulative_coverage_proportions", "out.txt.sample_gene_summary"}) {
        TempDir dir;
        // The link has to exist before the run. Opening the output then leads to the full device,
        // while the other files go to the real folder, so exactly one file fails in each round.
        ASSERT_EQ(symlink(device.c_str(), dir.file(full).c_str()), 0);
        const ProcessResult result =
            run_coverage({"-r", reference, "-i", cases_bam}, {"--gene_list", genes, dir.file("out.txt")});
        EXPECT_EQ(result.status, 255) << full;
        // Searches within the messages, since only the line naming the full file matters here.
        EXPECT_NE(result.err.find("Failed to write to " + dir.file(full) + ": No space left on device\n"),
                  std::string::npos)
            << result.err;
    }
}
