// VarCal's data points through the real traversal (VarCalDump of the test
// driver writes them out): which records become points, the labels the
// resources give them, their priors, the same points however the run is
// threaded or cut into pieces, no read read for them, and a damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "algo/varcal/VariantDatum.h"
#include "support/OutputText.h"

using namespace varcal_test;

namespace {
std::string info(int qd) { return "QD=" + std::to_string(qd) + ";MQ=" + std::to_string(40 + qd); }

std::string call(uint32_t pos, const char* ref, const char* alt, int qd, const char* filter = "PASS") {
    return "chr1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t" + info(qd);
}

std::string site(uint32_t pos, const char* ref, const char* alt, const char* filter = "PASS", const char* contig = "chr1") {
    return std::string(contig) + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\t" + filter + "\t.";
}

// The hand-made call set of the labelling table, with its resources.
struct LabelCase : testing::Test {
    TempDir dir;
    std::string calls, truth, known, bad, consensus, aggregate;

    void SetUp() override {
        calls = writeVcf(dir, "calls",
                         {call(101, "A", "G", 3), call(201, "A", "C", 5), call(301, "A", "G", 7), call(401, "A", "AT", 9),
                          call(501, "A", "G,T", 11), call(601, "A", "*", 13), call(650, "A", "<DEL>", 13),
                          call(701, "A", "G", 15, "SB"), call(801, "A", "G", 17, "LowQual"), call(901, "A", "G", 19),
                          call(990, "A", "G", 21), call(1001, "A", "G", 23), call(1001, "A", "T", 25),
                          call(1101, "A", "G", 27), call(1301, "C", "T", 29), call(1401, "AC", "GT", 31),
                          call(1501, "A", "G", 33, "pass;LowQual"), call(1601, "A", "G", 35), call(1701, "A", "G", 37)});
        truth = writeVcf(dir, "truth",
                         {site(101, "A", "G"), site(201, "A", "C", "LowQual"), site(301, "A", "AT"), site(401, "A", "AT"),
                          site(501, "A", "G"), site(990, "A", "G"), site(1001, "A", "C"), site(1201, "A", "G"),
                          site(1301, "C", "T"), site(1401, "A", "G"), site(1501, "T", "C")});
        known = writeVcf(dir, "known", {site(901, "A", "."), site(1001, "A", "G", "."), site(1301, "C", "T", "pass"),
                                        site(1601, "A", "G")});
        bad = writeVcf(dir, "bad", {site(201, "A", "T"), site(301, "A", "AT", "SB")});
        // Long MNPs (SNP records): one at a call that reaches over the step
        // border at 1000, one that starts before a call and spans it.
        const std::string thirty(30, 'A'), other(30, 'C');
        consensus = writeVcf(dir, "consensus", {site(990, thirty.c_str(), other.c_str()),
                                                site(1095, thirty.c_str(), other.c_str()), site(1701, "AC", "GT")});
        aggregate = writeVcf(dir, "aggregate", {call(1201, "A", "G", 39)});
    }

    DumpRun run(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> group{"-v", calls,
                                       "--resource", truth, "--resource_param", "truth,training=true,truth=true,prior=15",
                                       "--resource", known, "--resource_param", "dbsnp,known=true,prior=12",
                                       "--resource", bad, "--resource_param", "bad,bad=true",
                                       "--resource", consensus, "--resource_param", "cons,consensus=true,prior=5",
                                       "--aggregate_data", aggregate, "--ignore_input_filters", "x,.,LowQual",
                                       "--annotation", "QD", "--annotation", "MQ", "--tranches_file", dir.file("out.tranches")};
        group.insert(group.end(), extra.begin(), extra.end());
        return runDump({"-r", reference(), "-t", "2"}, group, dir.file("out.recal.vcf.gz"));
    }
};

TEST_F(LabelCase, RecordsBecomePointsWithTheResourcesLabels) {
    const DumpRun r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\ndata size = 16\n"), std::string::npos) << r.err;
    const double q2 = phredToLog10Odds(2), q5 = phredToLog10Odds(5), q12 = phredToLog10Odds(12), q15 = phredToLog10Odds(15);
    struct Expected {
        uint32_t pos;
        int snp, ti, training, truth, known, bad, cc, aggre;
        double prior;
    } expected[] = {
        {101, 1, 1, 1, 1, 0, 0, 0, 0, q15},
        {201, 1, 0, 0, 0, 0, 1, 0, 0, q2},   // truth filtered: nothing; bad whatever its ALT
        {301, 1, 1, 0, 0, 0, 1, 0, 0, q2},   // an indel site: only bad, even filtered
        // 401 A>AT is an indel, 601 "*" and 650 "<DEL>" have no real ALT,
        // 701 is filtered SB.
        {501, 0, 0, 1, 1, 0, 0, 0, 0, q15},  // two SNP alleles: no snp mark
        {801, 1, 1, 0, 0, 0, 0, 0, 0, q2},   // LowQual is ignored
        {901, 1, 1, 0, 0, 0, 0, 0, 0, q2},   // a known site without ALT labels nothing
        {990, 1, 1, 1, 1, 0, 0, 1, 0, q15},  // the consensus counts once, across the step border
        {1001, 1, 1, 1, 1, 1, 0, 0, 0, q15},  // by position only: both records
        {1001, 1, 0, 1, 1, 1, 0, 0, 0, q15},
        {1101, 1, 1, 0, 0, 0, 0, 0, 0, q2},  // an MNP spanning it starts elsewhere
        {1301, 1, 1, 1, 1, 1, 0, 0, 0, q15},  // the larger prior
        {1401, 0, 0, 1, 1, 0, 0, 0, 0, q15},  // an MNP record is a SNP record
        {1501, 1, 1, 1, 1, 0, 0, 0, 0, q15},
        {1601, 1, 1, 0, 0, 1, 0, 0, 0, q12},
        {1701, 1, 1, 0, 0, 0, 0, 1, 0, q5},
        {1201, 1, 1, 1, 1, 0, 0, 0, 1, q15},  // from the aggregate file: after the step's input records
    };
    const std::vector<Point> points = pointsOf(r.points);
    ASSERT_EQ(points.size(), std::size(expected)) << r.points;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        const Expected& e = expected[i];
        EXPECT_EQ(p.pos, e.pos);
        EXPECT_EQ(p.contig, "chr1");
        const std::string where = "at " + std::to_string(e.pos);
        EXPECT_EQ(p.flag("snp"), e.snp) << where;
        EXPECT_EQ(p.flag("ti"), e.ti) << where;
        EXPECT_EQ(p.flag("training"), e.training) << where;
        EXPECT_EQ(p.flag("truth"), e.truth) << where;
        EXPECT_EQ(p.flag("known"), e.known) << where;
        EXPECT_EQ(p.flag("bad"), e.bad) << where;
        EXPECT_EQ(p.flag("cc"), e.cc) << where;
        EXPECT_EQ(p.flag("aggre"), e.aggre) << where;
        EXPECT_NEAR(p.number("prior"), e.prior, 5e-7) << where;
    }
}
}  // namespace

namespace {
// The synthetic call set with resources of every kind, and the group of a
// run over it.
struct SyntheticCase : testing::Test {
    TempDir dir;
    std::vector<std::string> callLines;
    std::string calls;
    std::vector<std::string> group;

    void SetUp() override {
        const SyntheticInputs in(dir);
        callLines = in.callLines;
        calls = in.calls;
        group = {"-v", calls,
                 "--resource", in.truth, "--resource_param", "truth,known=false,training=true,truth=true,prior=15",
                 "--resource", in.known, "--resource_param", "dbsnp,known=true,prior=2,consensus=true",
                 "--resource", in.bad, "--resource_param", "bad,bad=true",
                 "--aggregate_data", in.aggregate, "--var_type", "BOTH", "--std_thresh", "2.5",
                 "--annotation", "QD", "--annotation", "MQ", "--annotation", "FS", "--annotation", "SOR",
                 "--annotation", "MQRankSum", "--annotation", "ReadPosRankSum",
                 "--tranches_file", dir.file("out.tranches")};
    }

    DumpRun run(const std::vector<std::string>& driver, const std::string& name) {
        std::vector<std::string> options{"-r", reference()};
        options.insert(options.end(), driver.begin(), driver.end());
        return runDump(options, group, dir.file(name));
    }
};

TEST_F(SyntheticCase, SamePointsWhateverTheThreadsAndPieces) {
    const DumpRun base = run({"-t", "1"}, "t1.recal.vcf.gz");
    ASSERT_EQ(base.status, 0) << base.err;
    const std::vector<Point> points = pointsOf(base.points);
    ASSERT_GT(points.size(), 1500u);
    int training = 0, known = 0, bad = 0, aggre = 0, outlier = 0, cc = 0;
    for (const Point& p : points) {
        training += p.flag("training");
        known += p.flag("known");
        bad += p.flag("bad");
        aggre += p.flag("aggre");
        outlier += p.flag("outlier");
        cc += p.flag("cc");
        EXPECT_EQ(p.values.size(), 6u);
    }
    EXPECT_GT(training, 800);
    EXPECT_GT(known, 500);
    EXPECT_EQ(cc, known);
    EXPECT_GT(bad, 10);
    EXPECT_GT(aggre, 50);
    EXPECT_GT(outlier, 0);
    // Pieces of whole steps: an aggregate file's points follow the input's
    // in each step, so only the steps' borders may not move.
    for (const auto& driver : std::vector<std::vector<std::string>>{
             {"-t", "8"}, {"-t", "3", "--shard_param", "3000/1000"}, {"-t", "8", "--shard_param", "5000/1000"}}) {
        const DumpRun other = run(driver, "other.recal.vcf.gz");
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_TRUE(same_text(other.points, base.points)) << driver.back();
        EXPECT_TRUE(same_text(other.stats, base.stats)) << driver.back();
    }
    // Without one, the points are in genome order whatever the steps.
    group.erase(std::find(group.begin(), group.end(), "--aggregate_data"), std::find(group.begin(), group.end(), "--var_type"));
    const DumpRun plain = run({"-t", "1"}, "plain.recal.vcf.gz");
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const auto& driver : std::vector<std::vector<std::string>>{{"-t", "8", "--shard_param", "1500/300"},
                                                                    {"-t", "8", "--shard_param", "7919/1000"}}) {
        const DumpRun other = run(driver, "other.recal.vcf.gz");
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_TRUE(same_text(other.points, plain.points)) << driver.back();
        EXPECT_TRUE(same_text(other.stats, plain.stats)) << driver.back();
    }
}

TEST_F(SyntheticCase, ReportLinesOnStandardError) {
    const DumpRun r = run({"-t", "2"}, "out.recal.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t count = pointsOf(r.points).size();
    EXPECT_NE(r.err.find("\ndata size = " + std::to_string(count) + "\n"), std::string::npos) << r.err;
    // One line per annotation in the given order, then the new order with
    // the sigmas.
    const std::vector<std::string> stats = split_text(r.stats, '\n');
    ASSERT_GE(stats.size(), 6u);
    std::string reorder = "reorder annotations by order of ";
    for (size_t i = 0; i < 6; ++i) {
        const std::vector<std::string> f = split_text(stats[i], '\t');
        char text[160];
        snprintf(text, sizeof text, "%s(%f) ", f[0].c_str(), std::stod(f[2]));
        reorder += text;
    }
    EXPECT_NE(r.err.find("\n" + reorder + "\n"), std::string::npos) << r.err;
    const char* names[] = {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"};
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(r.err.find("\nan[" + std::to_string(i) + "] " + names[i] + ": mean = "), std::string::npos) << names[i];
    EXPECT_NE(r.err.find("vqsr::normalizeData: 1 calls"), std::string::npos) << r.err;
}

// The per-piece lines of --debug count the reads each piece read.
std::vector<std::string> pieceReadCounts(const std::string& err) {
    std::vector<std::string> counts;
    for (const std::string& line : split_text(err, '\n')) {
        const size_t at = line.find(" reads, mem = ");
        if (at == std::string::npos || line.find(" finished in ") == std::string::npos) continue;
        counts.push_back(line.substr(line.rfind(' ', at - 1) + 1, at - line.rfind(' ', at - 1) - 1));
    }
    return counts;
}

TEST_F(SyntheticCase, ReadsAreNotReadForIt) {
    const DumpRun without = run({"-t", "2"}, "plain.recal.vcf.gz");
    ASSERT_EQ(without.status, 0) << without.err;
    const DumpRun with = run({"-t", "2", "-i", test_data("genotyper_cases.bam"), "--debug", "1", "--shard_param", "2000/1000"},
                             "reads.recal.vcf.gz");
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_TRUE(same_text(with.points, without.points));
    const std::vector<std::string> counts = pieceReadCounts(with.err);
    EXPECT_GT(counts.size(), 10u) << with.err;
    for (const std::string& count : counts) EXPECT_EQ(count, "0") << with.err;
    // Beside an algorithm that reads them, the reads are read as before.
    std::vector<std::string> args{"-r", reference(), "-i", test_data("genotyper_cases.bam"), "-t", "2", "--debug", "1",
                                  "--shard_param", "2000/1000", "--algo", "VarCalDump"};
    args.insert(args.end(), group.begin(), group.end());
    args.insert(args.end(), {dir.file("both.recal.vcf.gz"), "--algo", "CountReads", dir.file("count.txt")});
    const ProcessResult both = run_process(KORVINTA_TEST_DRIVER, args);
    ASSERT_EQ(both.status, 0) << both.err;
    long total = 0;
    for (const std::string& count : pieceReadCounts(both.err)) total += std::stol(count);
    EXPECT_GE(total, 394) << both.err;
}
}  // namespace

namespace {
TEST_F(SyntheticCase, DamagedBlockOfTheCallsEndsTheRun) {
    // The third BGZF block of the calls, its deflate data hit in the middle.
    std::string bytes = read_file(calls);
    std::vector<size_t> blocks;
    for (size_t at = 0; at + 18 <= bytes.size();) {
        blocks.push_back(at);
        at += size_t(uint8_t(bytes[at + 16]) | uint8_t(bytes[at + 17]) << 8) + 1;
    }
    ASSERT_GE(blocks.size(), 4u);
    const size_t middle = (blocks[2] + blocks[3]) / 2;
    for (size_t i = middle; i < middle + 8; ++i) bytes[i] = char(bytes[i] ^ 0x5a);
    write_file(calls, bytes);
    const std::vector<std::string> before = folder_entries(dir.path());
    const DumpRun r = run({"-t", "4"}, "out.recal.vcf.gz");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(calls), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("data size"), std::string::npos) << r.err;
    EXPECT_EQ(folder_entries(dir.path()), before);
}
}  // namespace
