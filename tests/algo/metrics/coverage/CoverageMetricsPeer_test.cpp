// CoverageMetrics against samtools depth, mosdepth and bedtools coverage on
// the shared sample (a 32x sample on two read groups). Our per-position
// depth differs from samtools' only where the adapter rule cuts a read of a
// short fragment; those positions are computed here from the reads
// themselves and taken off samtools' depths before comparing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CoverageRun.h"
#include "support/TestSupport.h"

namespace {
// Empty fields in the middle are kept, but a separator at the very end adds none. Output ending in
// a newline therefore splits into exactly its lines, which the row counts below rely on. An empty
// line gives an empty vector.
std::vector<std::string> split(const std::string& line, char separator = '\t') {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) out.push_back(field);
    return out;
}

// A failing command marks the test as failed but doesn't stop it; whatever was printed is still
// returned.
std::string run_peer(const std::string& command) {
    const ProcessResult result = run_process("/bin/sh", {"-c", command});
    EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
    return result.out;
}

// "contig:pos" (1-based) -> bases the adapter rule takes from samtools'
// count: the reads of short fragments (template length non-zero and at most
// 100, pair on opposite strands, both mapped) lose their bases before the
// mate's start (reverse reads) or from start + |tlen| + 1 on (forward reads).
std::map<std::string, int> adapter_cuts(const std::string& sam, bool deletions) {
    std::map<std::string, int> cuts;
    std::istringstream in(sam);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = split(line);
        // The SAM fields used are 1 flag, 2 contig, 3 position, 5 CIGAR, 7 mate position and 8
        // template length. The text must come without header lines, as samtools view prints it by
        // default.
        const int flag = std::stoi(f[1]);
        const long tlen = std::stol(f[8]);
        // Mask 0x704 covers unmapped, secondary, failed and duplicate reads, which samtools depth
        // leaves out anyway, so there is nothing to take off. The length test is signed: a
        // negative length passes at any size, but a reverse read whose mate starts before it then
        // loses no bases below.
        if ((flag & 0x704) || !(flag & 0x1) || (flag & 0xc) || tlen == 0 || tlen > 100) continue;
        const bool reverse = flag & 0x10;
        // Bit 0x10 is this read's strand and 0x20 its mate's; equal bits mean the same strand.
        if (reverse == bool(flag & 0x20)) continue;
        // SAM positions count from 1; the arithmetic here counts from 0 with open ends.
        const long pos = std::stol(f[3]) - 1, mate = std::stol(f[7]) - 1;
        long length = 0;
        std::istringstream cigar(f[5]);
        // Each turn reads a number and then its letter. Only operations that use up reference add
        // length: 10S50M2D40M spans 92. A CIGAR of * fails at the first number and leaves 0.
        for (long n; cigar >> n;) {
            const char op = char(cigar.get());
            if (op == 'M' || op == 'D' || op == 'N' || op == '=' || op == 'X') length += n;
        }
        const long end = pos + length;
        long keepFrom = pos, keepTo = end;
        // For a reverse read over 100 to 150 with its mate at 110, bases 100 to 109 are cut. A
        // mate at 149 or later cuts nothing, as 149 + 1 is not below 150.
        if (reverse && mate + 1 < end) keepFrom = mate;
        // For a forward read over 100 to 150 with its mate at 100 and length 30, keepTo is 131, so
        // 131 to 149 are cut.
        if (!reverse && pos <= mate + tlen) keepTo = std::min(end, pos + std::labs(tlen) + 1);
        long ref = pos;
        std::istringstream walk(f[5]);
        // The second walk needs the keep range, which depends on the full length from the first.
        // Deleted bases count only on request, as with samtools depth -J, and skipped reference
        // (N) moves the position without being counted. Both mates can cut the same position, so
        // the map holds counts.
        for (long n; walk >> n;) {
            const char op = char(walk.get());
            const bool aligned = op == 'M' || op == '=' || op == 'X';
            if (aligned || (op == 'D' && deletions))
                for (long p = ref; p < ref + n; ++p)
                    if (p < keepFrom || p >= keepTo) ++cuts[f[2] + ":" + std::to_string(p + 1)];
            if (aligned || op == 'D' || op == 'N') ref += n;
        }
    }
    return cuts;
}

// Compares column (1 = Total_Depth) of our per-locus table with the depth
// of `samtools depth -a` lines less the cuts; positions we skip (reference
// N) are skipped. Returns the number of differing positions, listing a few.
int compare_with_depth(const std::string& ours, size_t column, const std::string& peer,
                       const std::map<std::string, int>& cuts, std::string& report) {
    std::istringstream mine(ours), theirs(peer);
    std::string row, line;
    // Our table opens with a header row; the peer's lines have none.
    std::getline(mine, row);
    int differences = 0;
    while (std::getline(mine, row)) {
        const std::vector<std::string> f = split(row);
        std::string locus;
        std::vector<std::string> p;
        // Both sides must list positions in the same order, since the peer is only read forward.
        // If it runs out before our locus turns up, that counts as one more difference and ends
        // the comparison.
        do {
            if (!std::getline(theirs, line)) return differences + 1;
            p = split(line);
            locus = p[0] + ":" + p[1];
        } while (locus != f[0]);
        const auto cut = cuts.find(locus);
        // A position without an entry has no cut.
        const long expected = std::stol(p[2]) - (cut == cuts.end() ? 0 : cut->second);
        // The counter rises only on a mismatch, and all mismatches count although just the first
        // five are reported.
        if (std::stol(f[column]) != expected && ++differences <= 5)
            report += locus + " ours " + f[column] + " peer " + p[2] + "\n";
    }
    return differences;
}
}  // namespace

TEST(CoverageMetricsPeer, FixtureAgainstSamtoolsDepth) {
    TempDir dir;
    const std::string bam = test_data("coverage_cases.bam");
    const std::string sam = run_peer("samtools view " + bam);
    for (const bool del : {false, true}) {
        // samtools counts bases without qualities (255): so must we here.
        std::vector<std::string> group = {"--max_base_qual", "255", dir.file("out.txt")};
        // Inserted at the front so that the output path stays the last argument.
        if (del) group.insert(group.begin(), "--include_del");
        ASSERT_EQ(run_coverage({"-r", test_data("coverage_ref.fa"), "-i", bam}, group).status, 0);
        const std::map<std::string, int> cuts = adapter_cuts(sam, del);
        // Pinning the cuts keeps a change in adapter_cuts from quietly shifting the expected
        // depths. They are the same with and without deletions.
        EXPECT_EQ(cuts, (std::map<std::string, int>{{"chrB:39", 1}, {"chrB:40", 1}}));
        std::string report;
        EXPECT_EQ(compare_with_depth(read_file(dir.file("out.txt")), 1,
                                     run_peer("samtools depth -a " + std::string(del ? "-J " : "") + bam), cuts, report),
                  0)
            << report;
    }
}

TEST(CoverageMetricsSlow, PerLocusAgainstSamtoolsDepth) {
    const std::string bam = shared_data("sample.bam");
    // Without the shared sample the test ends here and passes with nothing compared.
    if (bam.empty()) return;
    const std::string ref = shared_data("ref.fa");
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string sam = run_peer("samtools view " + bam);
    const struct {
        std::vector<std::string> options;
        std::string samtools;
        bool deletions;
    } cases[] = {
        {{}, "-a", false},
        {{"--include_del"}, "-a -J", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> group = c.options;
        group.push_back(out);
        ASSERT_EQ(run_coverage({"-r", ref, "-i", bam, "-t", "4"}, group).status, 0);
        const std::map<std::string, int> cuts = adapter_cuts(sam, c.deletions);
        // Makes sure the sample really exercises the adapter rule; with no cuts this would be a
        // plain depth comparison.
        EXPECT_GT(cuts.size(), 400u);
        std::string report;
        EXPECT_EQ(compare_with_depth(read_file(out), 1, run_peer("samtools depth " + c.samtools + " " + bam), cuts, report),
                  0)
            << report;
    }
}

// Overlapping mates counted once, from the first mate. samtools depth -s
// and mosdepth differ at a few positions of the sample: where one mate of
// an overlapping pair has a deletion, samtools counts neither mate's base
// there; mosdepth and we count the other mate's. There we must agree with
// mosdepth; everywhere else with samtools.
TEST(CoverageMetricsSlow, OverlappingMatesAgainstSamtoolsAndMosdepth) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    TempDir dir;
    const std::string out = dir.file("out.txt");
    ASSERT_EQ(run_coverage({"-r", shared_data("ref.fa"), "-i", bam, "-t", "4"}, {"--count_type", "1", out}).status, 0);
    run_peer("mosdepth -t 4 " + dir.file("md") + " " + bam);
    const std::map<std::string, int> cuts = adapter_cuts(run_peer("samtools view " + bam), false);
    std::map<std::string, long> mosdepth;
    for (const std::string& line : split(run_peer("zcat " + dir.file("md") + ".per-base.bed.gz"), '\n')) {
        const std::vector<std::string> f = split(line);
        // mosdepth writes runs of equal depth, from 0 with an open end: a run from 10 to 12 at
        // depth 7 fills positions 11 and 12.
        for (long p = std::stol(f[1]); p < std::stol(f[2]); ++p) mosdepth[f[0] + ":" + std::to_string(p + 1)] = std::stol(f[3]);
    }
    std::istringstream ours(read_file(out)), samtools(run_peer("samtools depth -a -s " + bam));
    std::string row, line;
    std::getline(ours, row);
    int with_samtools = 0, with_mosdepth = 0, neither = 0;
    // The two outputs are read in step, one line each, so unlike compare_with_depth this allows no
    // skipped positions. The loop ends with the shorter one; the minimum count at the end catches
    // an early stop.
    while (std::getline(ours, row) && std::getline(samtools, line)) {
        const std::vector<std::string> f = split(row), p = split(line);
        const std::string locus = p[0] + ":" + p[1];
        ASSERT_EQ(f[0], locus);
        const auto cut = cuts.find(locus);
        // The cuts are added back to our depth here, so that one number can be held against both
        // peers.
        const long depth = std::stol(f[1]) + (cut == cuts.end() ? 0 : cut->second);
        // samtools is tried first, so with_mosdepth counts only positions where samtools disagrees
        // with us.
        if (depth == std::stol(p[2]))
            ++with_samtools;
        else if (depth == mosdepth[locus])
            ++with_mosdepth;
        else if (++neither <= 5)
            ADD_FAILURE() << locus << " ours " << depth << " samtools " << p[2] << " mosdepth " << mosdepth[locus];
    }
    EXPECT_EQ(neither, 0);
    // An exact count for this sample: a change in how overlapping mates with deletions are counted
    // would move it.
    EXPECT_EQ(with_mosdepth, 126);
    EXPECT_GT(with_samtools, 780000);
}

TEST(CoverageMetricsSlow, ReadGroupColumnsAgainstSamtoolsDepth) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    TempDir dir;
    const std::string out = dir.file("out.txt");
    ASSERT_EQ(run_coverage({"-r", shared_data("ref.fa"), "-i", bam, "-t", "4"}, {"--partition", "readgroup", out}).status,
              0);
    const std::string ours = read_file(out);
    // The order must be that of the table's columns, since the index picks the column below.
    const std::vector<std::string> groups = {"sample1.L1", "sample1.L2"};
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::string part = dir.file(groups[g] + ".bam");
        run_peer("samtools view -b -r " + groups[g] + " -o " + part + " " + bam);
        std::string report;
        // The read groups' depths start at column 3. The cuts come from the group's own reads,
        // because those of the other group are not in this column.
        EXPECT_EQ(compare_with_depth(ours, 3 + g, run_peer("samtools depth -a " + part),
                                     adapter_cuts(run_peer("samtools view " + part), false), report),
                  0)
            << groups[g] << "\n" << report;
    }
}

// With count_type 1 on the targets: "above 15" counts depths above 15,
// mosdepth's 16X; means, the summary and the cumulative proportions too.
TEST(CoverageMetricsSlow, TargetsAgainstMosdepth) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    const std::string targets = shared_data("targets.bed");
    TempDir dir;
    const std::string out = dir.file("out.txt");
    ASSERT_EQ(run_coverage({"-r", shared_data("ref.fa"), "-i", bam, "-t", "4", "--interval", targets},
                           {"--count_type", "1", "--cov_thresh", "15", "--cov_thresh", "20", "--omit_base_output", out})
                  .status,
              0);
    const std::string prefix = dir.file("md");
    run_peer("mosdepth -t 4 --by " + targets + " --thresholds 16,21 " + prefix + " " + bam);
    const std::vector<std::string> thresholds = split(run_peer("zcat " + prefix + ".thresholds.bed.gz"), '\n');
    const std::vector<std::string> regions = split(run_peer("zcat " + prefix + ".regions.bed.gz"), '\n');
    const std::vector<std::string> rows = split(read_file(out + ".sample_interval_summary"), '\n');
    // One header and 20 targets. The thresholds file has a header too but the regions file has
    // none, hence regions[i - 1] in the loop.
    ASSERT_EQ(rows.size(), 21u);
    ASSERT_EQ(thresholds.size(), 21u);
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> ours = split(rows[i]), counts = split(thresholds[i]), means = split(regions[i - 1]);
        const double loci = std::stod(counts[2]) - std::stod(counts[1]);
        // BED starts count from 0, our intervals from 1: 100 to 200 becomes 101-200.
        EXPECT_EQ(ours[0], counts[0] + ":" + std::to_string(std::stol(counts[1]) + 1) + "-" + counts[2]);
        // Our column is a percentage and mosdepth's a number of bases. The tolerance is 0.05
        // percent of the target, the most that rounding to one decimal can shift it: 0.1 bases for
        // 200 loci.
        EXPECT_NEAR(std::stod(ours[8]) * loci / 100, std::stod(counts[4]), 0.05 * loci / 100 + 1e-9) << rows[i];
        EXPECT_NEAR(std::stod(ours[9]) * loci / 100, std::stod(counts[5]), 0.05 * loci / 100 + 1e-9) << rows[i];
        // Compared as text, so the number of decimals must agree as well.
        EXPECT_EQ(ours[2], means[4]) << rows[i];
    }
    // The summary's mean beside mosdepth's total over the regions.
    std::string total_region;
    // Finding the prefix at position 0 means the line starts with it.
    for (const std::string& line : split(read_file(prefix + ".mosdepth.summary.txt"), '\n'))
        if (line.rfind("total_region\t", 0) == 0) total_region = line;
    const std::vector<std::string> mosdepth_total = split(total_region);
    const std::vector<std::string> summary = split(split(read_file(out + ".sample_summary"), '\n').at(1));
    // Total bases first, then the mean over all targets.
    EXPECT_EQ(summary[1], mosdepth_total[2]);
    EXPECT_EQ(summary[2], mosdepth_total[3]);
    // gte_d proportions against mosdepth's "total" distribution lines.
    std::map<int, std::string> dist;
    for (const std::string& line : split(read_file(prefix + ".mosdepth.region.dist.txt"), '\n')) {
        const std::vector<std::string> f = split(line);
        if (f.size() == 3 && f[0] == "total") dist[std::stoi(f[1])] = f[2];
    }
    const std::vector<std::string> proportions =
        split(split(read_file(out + ".sample_cumulative_coverage_proportions"), '\n').at(1));
    // With an empty map the loop below would pass without comparing anything.
    ASSERT_GT(dist.size(), 40u);
    // Column 0 holds the row's name, so the proportion for depth 0 is in column 1 and for depth 15
    // in column 16.
    for (const auto& [depth, proportion] : dist) EXPECT_EQ(proportions.at(size_t(depth) + 1), proportion) << depth;
}

TEST(CoverageMetricsSlow, TargetsAgainstBedtools) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    const std::string targets = shared_data("targets.bed");
    TempDir dir;
    const std::string out = dir.file("out.txt");
    ASSERT_EQ(run_coverage({"-r", shared_data("ref.fa"), "-i", bam, "-t", "4", "--interval", targets},
                           {"--include_del", out})
                  .status,
              0);
    const std::string filtered = dir.file("f.bam");
    // Drops the reads that adapter_cuts skips by the same mask, so that bedtools doesn't count
    // them. Deletions are included on our side because bedtools counts a read over its whole span
    // here.
    run_peer("samtools view -b -F 0x704 -o " + filtered + " " + bam);
    // bedtools numbers the bases of each target from 1: back to contig positions.
    std::string depth;
    for (const std::string& line : split(run_peer("bedtools coverage -a " + targets + " -b " + filtered + " -d"), '\n')) {
        const std::vector<std::string> f = split(line);
        // Start from 0 plus offset from 1 gives the position from 1: 100 and 1 make 101. Fields 4
        // and 5 are the offset and depth that -d appends, so the targets must have four columns.
        // The result has the three columns of samtools depth, ready for compare_with_depth.
        depth += f[0] + "\t" + std::to_string(std::stol(f[1]) + std::stol(f[4])) + "\t" + f[5] + "\n";
    }
    std::string report;
    EXPECT_EQ(compare_with_depth(read_file(out), 1, depth, adapter_cuts(run_peer("samtools view " + bam), true), report),
              0)
        << report;
}

TEST(CoverageMetricsSlow, SameFilesForThreadsAndPieces) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    // The single-threaded run comes first and is the one the others are held against.
    const std::vector<std::vector<std::string>> runs = {{"-t", "1"},
                                                        {"-t", "8"},
                                                        {"-t", "8", "--shard_param", "1000000/1000"},
                                                        {"-t", "8", "--shard_param", "50000/1000"},
                                                        {"-t", "8", "--shard_param", "10000/1000"}};
    for (const bool intervals : {false, true}) {
        // Kept per interval setting, since the targets change the output itself.
        std::map<std::string, std::string> first;
        for (const auto& run : runs) {
            // A fresh folder for each run, so the listing below holds this run's files only.
            TempDir dir;
            std::vector<std::string> driver = {"-r", shared_data("ref.fa"), "-i", bam};
            driver.insert(driver.end(), run.begin(), run.end());
            if (intervals) driver.insert(driver.end(), {"--interval", shared_data("targets.bed")});
            ASSERT_EQ(run_coverage(driver, {"--count_type", "1", dir.file("out.txt")}).status, 0);
            std::map<std::string, std::string> files;
            for (const std::string& name : folder_entries(dir.path())) files[name] = read_file(dir.file(name));
            // The whole folder is compared by name and content; the count also catches a file
            // missing from all runs alike.
            EXPECT_EQ(files.size(), 7u);
            if (first.empty())
                first = files;
            else
                EXPECT_TRUE(files == first) << testing::PrintToString(run) << (intervals ? " with intervals" : "");
        }
    }
}
