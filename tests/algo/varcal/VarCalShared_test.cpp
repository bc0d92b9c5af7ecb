// VarCal's data points on a call set of our own caller over the shared
// sample (ZuvirAdadodevu and Dedup, then Rozazazedu), with truth.vcf.gz as
// the training and truth resource and known_sites.vcf.gz as the known one:
// the points, their labels and priors, and the annotations' means and
// sigmas against an independent script (varcal_points.py) that reads the
// VCFs through bcftools; and the same points however the run is threaded
// or cut into pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "driver/CallerPeerChecks.h"
#include "support/OutputText.h"

using namespace varcal_test;

namespace {
// The order matters inside script(): it builds both the bcftools columns and the name list from
// this array, so the n-th name belongs to the n-th annotation column.
const char* const ANNOTATIONS[] = {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"};
// The same parameter strings go to VarCal and to the script, so both sides derive labels and
// priors from one text, and a change here reaches both.
const char* const TRUTH_PARAM = "truth,known=false,training=true,truth=true,prior=15";
const char* const KNOWN_PARAM = "dbsnp,known=true,prior=2";
// Soft filters put on the calls, so that the selection by FILTER has
// something to select: StrandBias records are let through by name.
const char* const IGNORED = "StrandBias";

// The calls are made once for the suite and held through static pointers. A null calls_ means that
// the set-up stopped early, which SetUp turns into a failure when the reference, truth and known
// files are present.
class VarCalSharedSlow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The three paths are allocated before any return, because SetUp dereferences them even
        // when the rest of the set-up did not happen.
        reference_ = new std::string(shared_data("ref.fa"));
        truth_ = new std::string(shared_data("truth.vcf.gz"));
        known_ = new std::string(shared_data("known_sites.vcf.gz"));
        const std::string sample = shared_data("sample.bam");
        dir_ = new TempDir;
        if (reference_->empty() || truth_->empty() || known_->empty() || sample.empty()) return;
        const std::string marked = dir_->file("dedup.bam");
        caller_test::mark_duplicates(*reference_, sample, dir_->file("score.txt"), marked);
        // A fatal assertion inside a helper returns only from that helper, so the set-up has to
        // look for one itself before calling variants on the marked file.
        if (HasFatalFailure()) return;
        const std::string raw = dir_->file("raw.vcf.gz");
        const ProcessResult r = run_process(KORVINTA_BINARY, {"-r", *reference_, "-i", marked, "-t", "2", "--progress",
                                                              "0", "--algo", "Rozazazedu", raw});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string soft = dir_->file("soft.vcf.gz");
        // A record with QD below 5 stays in the file and gets LowQD in its FILTER column; -s marks
        // records where a plain -e would drop them.
        caller_test::peer_ok("bcftools", {"filter", "-s", "LowQD", "-e", "INFO/QD<5", "-Oz", "-o", dir_->file("qd.vcf.gz"), raw});
        // The + mode appends to an existing FILTER. A record with QD 3 and FS 25 ends as
        // LowQD;StrandBias; without the mode StrandBias would replace LowQD, and the record would
        // then be let through by name.
        caller_test::peer_ok("bcftools", {"filter", "-m+", "-s", "StrandBias", "-e", "INFO/FS>20", "-Oz", "-o", soft,
                                          dir_->file("qd.vcf.gz")});
        caller_test::peer_ok("bcftools", {"index", "-t", soft});
        // Set last, so a non-null pointer means that the caller's run passed its status check.
        calls_ = new std::string(soft);
    }
    static void TearDownTestSuite() {
        delete calls_;
        delete dir_;
        delete known_;
        delete truth_;
        delete reference_;
        calls_ = reference_ = truth_ = known_ = nullptr;
        dir_ = nullptr;
    }
    // Absent shared data skips the test, but data that is present and yields no calls fails it.
    // GTEST_SKIP returns, so the assertion below is reached only when the three files were found.
    void SetUp() override {
        if (reference_->empty() || truth_->empty() || known_->empty())
            GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
        ASSERT_NE(calls_, nullptr) << "the calls on the sample could not be made";
    }

    static DumpRun run(const std::vector<std::string>& driver, const std::string& varType, const std::string& name) {
        std::vector<std::string> options{"-r", *reference_};
        options.insert(options.end(), driver.begin(), driver.end());
        // Each --resource is followed at once by its own --resource_param. The tranches path is
        // the same for every run, so runs must follow one another and not overlap.
        std::vector<std::string> group{"-v", *calls_, "--resource", *truth_, "--resource_param", TRUTH_PARAM,
                                       "--resource", *known_, "--resource_param", KNOWN_PARAM, "--var_type", varType,
                                       "--ignore_input_filters", IGNORED, "--tranches_file", dir_->file("out.tranches")};
        for (const char* annotation : ANNOTATIONS) group.insert(group.end(), {"--annotation", annotation});
        return runDump(options, group, dir_->file(name));
    }

    // The script's account of the points for a variant type (1, 2, 3).
    static std::string script(const std::string& varType) {
        // Five fixed columns come first, then one INFO column per annotation; names becomes
        // QD,MQ,FS and so on in the same order.
        std::string format = "%CHROM\t%POS\t%REF\t%ALT\t%FILTER";
        std::string names;
        for (const char* annotation : ANNOTATIONS) {
            format += std::string("\t%INFO/") + annotation;
            names += std::string(names.empty() ? "" : ",") + annotation;
        }
        write_file(dir_->file("calls.txt"), caller_test::peer_ok("bcftools", {"query", "-f", format + "\n", *calls_}));
        const std::string sites = "%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n";
        write_file(dir_->file("truth.txt"), caller_test::peer_ok("bcftools", {"query", "-f", sites, *truth_}));
        write_file(dir_->file("known.txt"), caller_test::peer_ok("bcftools", {"query", "-f", sites, *known_}));
        const ProcessResult r = run_process(
            find_program("python3"),
            {std::string(KORVINTA_SOURCE_DIR) + "/tests/algo/varcal/varcal_points.py", *reference_ + ".fai",
             dir_->file("calls.txt"), names, varType, IGNORED, TRUTH_PARAM, dir_->file("truth.txt"), KNOWN_PARAM,
             dir_->file("known.txt")});
        // A fatal assertion cannot be used in a function that returns a string. After a failure
        // the caller still gets the output, and its check for the word "points" stops the test if
        // that is empty.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    static std::string* reference_;
    static std::string* truth_;
    static std::string* known_;
    static std::string* calls_;
    static TempDir* dir_;
};
std::string* VarCalSharedSlow::reference_ = nullptr;
std::string* VarCalSharedSlow::truth_ = nullptr;
std::string* VarCalSharedSlow::known_ = nullptr;
std::string* VarCalSharedSlow::calls_ = nullptr;
TempDir* VarCalSharedSlow::dir_ = nullptr;

// The tolerance scales with the larger magnitude: at 1e-9, 100 and 100.00000005 agree. Two zeros
// agree, zero against anything else does not, and a NaN never does.
bool near(double a, double b, double relative) { return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b)); }

// One test, so that the calls are made once: the sanitizer build takes
// half a minute for them.
TEST_F(VarCalSharedSlow, PointsMatchAnIndependentScriptWhateverTheThreadsAndPieces) {
    for (const char* varType : {"SNP", "BOTH"}) {
        const DumpRun ours = run({"-t", "2"}, varType, std::string(varType) + ".recal.vcf.gz");
        ASSERT_EQ(ours.status, 0) << ours.err;
        const std::vector<Point> points = pointsOf(ours.points);
        // The script's text is read as one stream of words: "points" and a count, then one entry
        // per point, then one entry per annotation with its name, mean and sigma.
        std::istringstream theirs(script(varType == std::string("SNP") ? "1" : "3"));
        std::string word;
        size_t count = 0;
        theirs >> word >> count;
        ASSERT_EQ(word, "points");
        EXPECT_EQ(points.size(), count) << varType;
        // The newlines on both sides pin the whole line, so a count of 123 cannot match inside
        // 1234.
        EXPECT_NE(ours.err.find("\ndata size = " + std::to_string(count) + "\n"), std::string::npos) << ours.err;
        int training = 0, known = 0, filtered = 0, ignored = 0;
        // The index is tested before the read. The other way round, the loop would swallow the
        // first word of the statistics after the last point, and every later field would shift.
        for (size_t i = 0; i < count && theirs >> word; ++i) {
            std::string contig;
            uint32_t pos = 0;
            int snp, ti, train, know, truth, bad;
            double prior;
            theirs >> contig >> pos >> snp >> ti >> train >> know >> truth >> bad >> prior;
            // With fewer points on our side, the script's remaining entries are still read, so
            // that the stream stands at the statistics afterwards. The size check above has
            // already recorded the mismatch.
            if (i >= points.size()) continue;
            const Point& p = points[i];
            const std::string where = std::string(varType) + " " + contig + ":" + std::to_string(pos);
            // Fatal, because once the two lists are out of step every later comparison would set
            // different records against each other.
            ASSERT_EQ(p.contig + ":" + std::to_string(p.pos), contig + ":" + std::to_string(pos)) << varType << " point " << i;
            EXPECT_EQ(p.flag("snp"), snp) << where;
            EXPECT_EQ(p.flag("ti"), ti) << where;
            EXPECT_EQ(p.flag("training"), train) << where;
            EXPECT_EQ(p.flag("known"), know) << where;
            EXPECT_EQ(p.flag("truth"), truth) << where;
            EXPECT_EQ(p.flag("bad"), bad) << where;
            EXPECT_NEAR(p.number("prior"), prior, 5e-7) << where;
            training += train;
            known += know;
        }
        // Means and sigmas by name: the annotations may have been reordered.
        std::map<std::string, std::pair<double, double>> stats;
        // Reads to the end of the stream. A repeated name would overwrite its entry and leave the
        // map short of the expected size.
        for (std::string name; theirs >> word >> name;) theirs >> stats[name].first >> stats[name].second;
        EXPECT_EQ(stats.size(), std::size(ANNOTATIONS));
        for (const std::string& line : split_text(ours.stats, '\n')) {
            const std::vector<std::string> f = split_text(line, '\t');
            if (f.size() != 3) continue;
            // Checked before the lookups below, since operator[] would insert a missing name with
            // zeros and compare against those.
            ASSERT_TRUE(stats.count(f[0])) << f[0];
            EXPECT_TRUE(near(std::stod(f[1]), stats[f[0]].first, 1e-9)) << f[0] << " mean " << f[1] << " vs " << stats[f[0]].first;
            EXPECT_TRUE(near(std::stod(f[2]), stats[f[0]].second, 1e-9)) << f[0] << " sigma " << f[2] << " vs " << stats[f[0]].second;
        }
        const std::string filters = caller_test::peer_ok("bcftools", {"query", "-f", "%FILTER\n", *calls_});
        for (const std::string& line : split_text(filters, '\n')) {
            // LowQD counts wherever it appears, StrandBias only when it stands alone:
            // LowQD;StrandBias adds to filtered and not to ignored.
            filtered += line.find("LowQD") != std::string::npos;
            ignored += line == "StrandBias";
        }
        printf("%s: %zu points, %d training, %d known; calls filtered: %d LowQD, %d StrandBias alone\n", varType, count,
               training, known, filtered, ignored);
        // These guard the comparison itself: without records of both kinds, agreement would say
        // nothing about the selection by FILTER.
        EXPECT_GT(filtered, 0);
        EXPECT_GT(ignored, 0);
        EXPECT_GT(training, 1000);
    }

    // The single-threaded run is the baseline. The runs below must reproduce its points and
    // statistics as text, with no numeric tolerance as in the comparison with the script.
    const DumpRun base = run({"-t", "1"}, "BOTH", "t1.recal.vcf.gz");
    ASSERT_EQ(base.status, 0) << base.err;
    EXPECT_GT(pointsOf(base.points).size(), 1000u);
    for (const auto& driver :
         std::vector<std::vector<std::string>>{{"-t", "8"}, {"-t", "8", "--shard_param", "100000/1000"}}) {
        const DumpRun other = run(driver, "BOTH", "other.recal.vcf.gz");
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_TRUE(same_text(other.points, base.points)) << driver.back();
        EXPECT_TRUE(same_text(other.stats, base.stats)) << driver.back();
    }
}
}  // namespace
