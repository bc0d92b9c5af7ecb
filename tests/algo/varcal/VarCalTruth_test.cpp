// VarCal on SNP calls of our own caller over the shared sample, with
// known_sites.vcf.gz as the known, training and truth resource: every line
// of the tranches file recomputed from the recal file and the calls by
// bcftools (query, isec, stats); and VQSLOD judged against truth.vcf.gz,
// which VarCal never sees, by the area under its ROC curve beside those of
// QUAL and QD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "algo/varcal/Tranche.h"
#include "driver/CallerPeerChecks.h"

using namespace varcal_test;
using caller_test::peer_ok;

namespace varcal_truth_test {
const char* const ANNOTATIONS[] = {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"};
const char* const LEVELS[] = {"100", "99.9", "99.5", "99", "95", "90"};
const char* const KNOWN_PARAM = "known,known=true,training=true,truth=true,prior=12";

struct Site {
    std::string key;  // CHROM<TAB>POS
    double vqslod = 0;
    std::string text;  // VQSLOD as written
};

class VarCalTruthSlow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        reference_ = new std::string(shared_data("ref.fa"));
        known_ = new std::string(shared_data("known_sites.vcf.gz"));
        truth_ = new std::string(shared_data("truth.vcf.gz"));
        highconf_ = new std::string(shared_data("highconf.bed"));
        sample_ = new std::string(shared_data("sample.bam"));
        dir_ = new TempDir;
    }
    static void TearDownTestSuite() {
        for (std::string* s : {reference_, known_, truth_, highconf_, sample_}) delete s;
        delete dir_;
        reference_ = known_ = truth_ = highconf_ = sample_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (reference_->empty() || known_->empty() || truth_->empty() || highconf_->empty() || sample_->empty())
            GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
    }

    // The SNP records of Rozazazedu's calls on reads, at QUAL 2 and above.
    static std::string snpCalls(const std::string& reads, const std::string& name) {
        const std::string raw = dir_->file(name + ".raw.vcf.gz"), calls = dir_->file(name + ".vcf.gz");
        const ProcessResult r = run_process(KORVINTA_BINARY, {"-r", *reference_, "-i", reads, "-t", "8", "--progress",
                                                              "0", "--algo", "Rozazazedu", "--call_conf", "2",
                                                              "--emit_conf", "2", raw});
        EXPECT_EQ(r.status, 0) << r.err;
        peer_ok("bcftools", {"view", "-V", "indels,mnps,other", "-Oz", "-o", calls, raw});
        peer_ok("bcftools", {"index", "-t", calls});
        return calls;
    }

    static ProcessResult varcal(const std::string& calls, const std::string& name, const char* gaussians) {
        std::vector<std::string> args{"-r", *reference_, "-t", "8", "--algo", "VarCal", "-v", calls, "--resource",
                                      *known_, "--resource_param", KNOWN_PARAM,
                                      // Eight components give NaN scores on these few
                                      // calls; below -5 too few points lie for a bad
                                      // model of 6 annotations.
                                      "--max_gaussians", gaussians, "--bad_lod_thresh", "-3", "--tranches_file",
                                      dir_->file(name + ".tranches")};
        for (const char* annotation : ANNOTATIONS) args.insert(args.end(), {"--annotation", annotation});
        for (const char* level : LEVELS) args.insert(args.end(), {"--tranche", level});
        args.push_back(dir_->file(name + ".recal.vcf.gz"));
        return run_process(KORVINTA_BINARY, args);
    }

    static std::vector<Site> sites(const std::string& recal) {
        std::vector<Site> list;
        for (const std::string& line :
             split_text(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t%INFO/VQSLOD\n", recal}), '\n')) {
            const std::vector<std::string> f = split_text(line, '\t');
            if (f.size() != 3) continue;
            list.push_back({f[0] + "\t" + f[1], std::stod(f[2]), f[2]});
        }
        return list;
    }

    static std::set<std::string> keys(const std::string& text) {
        std::set<std::string> set;
        for (const std::string& line : split_text(text, '\n'))
            if (!line.empty()) set.insert(line);
        return set;
    }

    static std::string* reference_;
    static std::string* known_;
    static std::string* truth_;
    static std::string* highconf_;
    static std::string* sample_;
    static TempDir* dir_;
};
std::string* VarCalTruthSlow::reference_ = nullptr;
std::string* VarCalTruthSlow::known_ = nullptr;
std::string* VarCalTruthSlow::truth_ = nullptr;
std::string* VarCalTruthSlow::highconf_ = nullptr;
std::string* VarCalTruthSlow::sample_ = nullptr;
TempDir* VarCalTruthSlow::dir_ = nullptr;

// Ti and Tv of the biallelic SNPs of a VCF, by bcftools stats.
std::pair<long, long> tiTv(const std::string& vcf) {
    for (const std::string& line : split_text(peer_ok("bcftools", {"stats", vcf}), '\n')) {
        const std::vector<std::string> f = split_text(line, '\t');
        if (f.size() >= 5 && f[0] == "TSTV") return {std::stol(f[2]), std::stol(f[3])};
    }
    ADD_FAILURE() << "no TSTV line for " << vcf;
    return {0, 0};
}

double ratio(std::pair<long, long> counts) { return counts.second > 0 ? double(counts.first) / counts.second : 0.0; }

TEST_F(VarCalTruthSlow, EveryTrancheRecomputedByBcftools) {
    const std::string marked = dir_->file("dedup.bam");
    caller_test::mark_duplicates(*reference_, *sample_, dir_->file("score.txt"), marked);
    ASSERT_FALSE(HasFailure());
    const std::string calls = snpCalls(marked, "marked");
    const ProcessResult r = varcal(calls, "marked", "4");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Tranche> ours = readTranches(dir_->file("marked.tranches"));
    ASSERT_EQ(ours.size(), std::size(LEVELS));

    std::vector<Site> scored = sites(dir_->file("marked.recal.vcf.gz"));
    // The truth sites among the calls: a SNP of the resource at the call's
    // position, whatever its alleles.
    const std::string atTruth = dir_->file("at_truth.vcf.gz");
    peer_ok("bcftools", {"isec", "-c", "snps", "-n=2", "-w1", "-Oz", "-o", atTruth, calls, *known_});
    const std::set<std::string> truth = keys(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\n", atTruth}));
    std::sort(scored.begin(), scored.end(), [](const Site& a, const Site& b) { return a.vqslod < b.vqslod; });
    std::vector<long> truthFrom(scored.size() + 1, 0);  // truth sites at or after i
    for (size_t i = scored.size(); i-- > 0;) truthFrom[i] = truthFrom[i + 1] + long(truth.count(scored[i].key));
    const long truthCount = truthFrom[0];
    EXPECT_GT(truthCount, 1000);

    // The calls apart at and off the truth sites (the one resource is the
    // known one too).
    const std::string known = dir_->file("known_calls.vcf.gz"), novel = dir_->file("novel_calls.vcf.gz");
    peer_ok("bcftools", {"isec", "-c", "snps", "-n=2", "-w1", "-Oz", "-o", known, calls, *known_});
    peer_ok("bcftools", {"isec", "-C", "-c", "snps", "-w1", "-Oz", "-o", novel, calls, *known_});

    for (const Tranche& t : ours) {
        const std::string where = "tranche " + std::to_string(t.targetTruthSensitivity);
        // The first score at or after which at most the level's share of
        // the truth sites lies.
        const double threshold = 1.0 - t.targetTruthSensitivity / 100.0;
        size_t first = 0;
        while (first < scored.size() && !(1.0 - double(truthFrom[first]) / double(truthCount) >= threshold)) ++first;
        ASSERT_LT(first, scored.size()) << where;
        const double minLod = scored[first].vqslod;
        EXPECT_NEAR(t.minVQSLod, minLod, 1e-4 * std::max(1.0, std::fabs(minLod))) << where;
        long inside = 0, truthInside = 0;
        // The sites of the tranche, chosen in double precision: bcftools
        // compares a Float field in single precision.
        std::string targets;
        for (const Site& site : scored)
            if (site.vqslod >= minLod) {
                ++inside;
                truthInside += long(truth.count(site.key));
                targets += site.key + "\n";
            }
        const std::string targetsFile = dir_->file("tranche_sites.tsv");
        write_file(targetsFile, targets);
        EXPECT_EQ(t.accessibleTruthSites, truthCount) << where;
        EXPECT_EQ(t.callsAtTruthSites, truthInside) << where;
        EXPECT_EQ(t.numKnown, truthInside) << where;
        EXPECT_EQ(t.numKnown + t.numNovel, inside) << where;
        char min[64];
        snprintf(min, sizeof min, "%.4f", t.minVQSLod);
        for (const auto& [vcf, written] : {std::make_pair(known, t.knownTiTv), std::make_pair(novel, t.novelTiTv)}) {
            const std::string subset = dir_->file("subset.vcf");
            peer_ok("bcftools", {"view", "-m2", "-M2", "-v", "snps", "-T", targetsFile, "-Ov", "-o", subset, vcf});
            EXPECT_NEAR(written, ratio(tiTv(subset)), 1e-4) << where << " " << vcf;
        }
        printf("%s: minVQSLod %s, %ld calls, %ld of %ld truth sites; Ti/Tv known %.4f novel %.4f\n", where.c_str(),
               min, inside, truthInside, truthCount, t.knownTiTv, t.novelTiTv);
    }
}

// Area under the ROC curve of a score: the chance that a true call scores
// above a false one, ties counting half.
double areaUnderCurve(const std::vector<std::pair<double, bool>>& scores) {
    double above = 0;
    long positives = 0, negatives = 0;
    for (const auto& [score, label] : scores) (label ? positives : negatives)++;
    for (const auto& [a, la] : scores)
        if (la)
            for (const auto& [b, lb] : scores)
                if (!lb) above += a > b ? 1.0 : a == b ? 0.5 : 0.0;
    return positives && negatives ? above / double(positives) / double(negatives) : NAN;
}

// Judged against the truth. Four or more components of the good model meet
// a NaN score on these calls: three do not.
TEST_F(VarCalTruthSlow, VqslodSeparatesTrueFromFalseCalls) {
    // Duplicates left unmarked copy sequencing errors into false calls: the
    // duplicate-marked sample gives no false SNP call at all.
    const std::string calls = snpCalls(*sample_, "unmarked");
    const ProcessResult r = varcal(calls, "unmarked", "3");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string truthNorm = dir_->file("truth.norm.vcf"), callsNorm = dir_->file("calls.norm.vcf");
    caller_test::normalise_calls(*reference_, *highconf_, *truth_, truthNorm);
    caller_test::normalise_calls(*reference_, *highconf_, calls, callsNorm);
    const std::string alleles = "%CHROM\t%POS\t%REF\t%ALT\n";
    const std::set<std::string> truth = keys(peer_ok("bcftools", {"query", "-f", alleles, truthNorm}));
    // A call is true when one of its alleles is; judged only in the
    // confident regions.
    std::map<std::string, bool> label;
    for (const std::string& line : keys(peer_ok("bcftools", {"query", "-f", alleles, callsNorm}))) {
        const std::vector<std::string> f = split_text(line, '\t');
        bool& known = label[f[0] + "\t" + f[1]];
        known = known || truth.count(line) > 0;
    }
    std::map<std::string, double> vqslod;
    for (const Site& site : sites(dir_->file("unmarked.recal.vcf.gz"))) vqslod[site.key] = site.vqslod;
    std::vector<std::pair<double, bool>> byVqslod, byQual, byQd;
    for (const std::string& line :
         split_text(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t%QUAL\t%INFO/QD\n", calls}), '\n')) {
        const std::vector<std::string> f = split_text(line, '\t');
        if (f.size() != 4) continue;
        const auto found = label.find(f[0] + "\t" + f[1]);
        if (found == label.end()) continue;
        ASSERT_TRUE(vqslod.count(found->first)) << found->first;
        byVqslod.emplace_back(vqslod[found->first], found->second);
        byQual.emplace_back(std::stod(f[2]), found->second);
        byQd.emplace_back(f[3] == "." ? -INFINITY : std::stod(f[3]), found->second);
    }
    const double auc = areaUnderCurve(byVqslod), qual = areaUnderCurve(byQual), qd = areaUnderCurve(byQd);
    long falseCalls = 0;
    for (const auto& [score, truthful] : byVqslod) falseCalls += !truthful;
    printf("%zu calls, %ld false: AUC of VQSLOD %.4f, QUAL %.4f, QD %.4f\n", byVqslod.size(), falseCalls, auc, qual,
           qd);
    EXPECT_GT(falseCalls, 10);
    EXPECT_GE(auc, 0.95);
}
}  // namespace varcal_truth_test
