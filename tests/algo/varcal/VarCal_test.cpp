// VarCal's data points through the real traversal (VarCalDump of the test
// driver writes them out): which records become points, the labels the
// resources give them, their priors, the same points however the run is
// threaded or cut into pieces, no read read for them, and a damaged input.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "algo/varcal/VariantDatum.h"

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
