// The joint genotyper on the shared data: the gVCFs of sample1, normal1 and
// tumor1 made by our duplicate marking and haplotype caller, joined into one
// VCF that the peers read, whose calls per sample stand against the truth
// as well as each sample's own calls do, and whose text does not depend on
// threads or pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "support/BuildTreeCache.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

using namespace caller_test;

namespace {
struct Person {
    const char* bam;
    const char* name;
    const char* truth;
    // SNP and indel F1 of bcftools mpileup | call -mv on the three samples
    // jointly, on samtools markdup BAMs: a fixed floor beside the live one
    // on our deduplicated BAMs.
    double peerSnp, peerIndel;
};
const Person people[] = {
    {"sample.bam", "sample1", "truth.vcf.gz", 0.9991, 0.9565},
    {"normal.bam", "normal1", "normal_germline.vcf.gz", 0.9985, 0.9763},
    {"tumor.bam", "tumor1", "normal_germline.vcf.gz", 0.9985, 0.9763},
};

struct Score {
    double f1 = 0;
    double gtMatch = 0;
};

// Per type ("SNP", "INDEL") from compare_vcf.py's table.
std::map<std::string, Score> scores_of(const std::string& table) {
    std::map<std::string, Score> scores;
    for (const std::string& row : split(table, '\n')) {
        const std::vector<std::string> cells = split(row, '|');
        if (cells.size() < 12 || cells[2].find("type") != std::string::npos || cells[2].find("-") != std::string::npos)
            continue;
        scores[cells[2].substr(1, cells[2].size() - 2)] =
            Score{std::strtod(cells[10].c_str(), nullptr), std::strtod(cells[11].c_str(), nullptr)};
    }
    return scores;
}

class RIDOroridSharedSlow : public testing::Test {
protected:
    // The marked BAMs and gVCFs (shared with the other tests that call the
    // marked samples) and the joint file, made once per build for the tests
    // of this suite, each of which runs in a process of its own; each
    // person's marked BAM is linked into dir_ under the person's name.
    static void SetUpTestSuite() {
        reference_ = new std::string(shared_data("ref.fa"));
        dir_ = new TempDir;
        if (reference_->empty()) return;
        std::vector<std::string> inputs = {KORVINTA_BINARY, *reference_}, bams;
        for (const Person& person : people) inputs.push_back(bams.emplace_back(shared_data(person.bam)));
        auto gvcfs = std::make_unique<std::vector<std::string>>();
        for (size_t i = 0; i < bams.size(); ++i) {
            const std::string dedup = marked_duplicates(*reference_, bams[i]).bam;
            if (HasFatalFailure()) return;
            gvcfs->push_back(shared_gvcf(*reference_, dedup));
            if (HasFatalFailure()) return;
            const std::string link = dir_->file(std::string(people[i].name) + ".bam");
            for (const char* index : {"", ".bai"})
                if (std::filesystem::exists(dedup + index)) std::filesystem::create_symlink(dedup + index, link + index);
        }
        const std::string made = build_tree_cache("ridororid-shared", inputs, [&](const std::string& folder) {
            run_joint({"-t", "8"}, folder + "/joint.vcf.gz", *gvcfs);
        });
        if (HasFatalFailure()) return;
        gvcfs_ = gvcfs.release();
        joint_ = new std::string(made + "/joint.vcf.gz");
        joint_text_ = new std::string(output_text(*joint_));
    }
    static void TearDownTestSuite() {
        delete joint_text_;
        delete joint_;
        delete gvcfs_;
        delete dir_;
        delete reference_;
        joint_text_ = joint_ = reference_ = nullptr;
        gvcfs_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (reference_->empty())
            GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
        ASSERT_NE(joint_text_, nullptr) << "the runs on the shared data failed";
    }

    static std::string run_joint(const std::vector<std::string>& driver, const std::string& output,
                                 const std::vector<std::string>& inputs) {
        std::vector<std::string> args{"-r", *reference_, "--progress", "0"};
        args.insert(args.end(), driver.begin(), driver.end());
        args.insert(args.end(), {"--algo", "RIDOrorid"});
        for (const std::string& input : inputs) args.insert(args.end(), {"-v", input});
        args.push_back(output);
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        return output_text(output);
    }

    // One sample's calls (or a truth set) normalised, inside highconf.bed
    // and outside the mask when one is given.
    static std::string normalised(const std::string& input, const std::string& sample, const std::string& name,
                                  const std::string& mask = "") {
        std::string source = input;
        if (!sample.empty()) {
            source = dir_->file(name + ".sample.vcf.gz");
            peer_ok("bcftools", {"view", "-s", sample, "-c1", "-Oz", "-o", source, input});
        }
        const std::string out = dir_->file(name + ".norm.vcf");
        normalise_calls(*reference_, shared_data("highconf.bed"), source, out);
        if (mask.empty()) return out;
        const std::string masked = dir_->file(name + ".masked.vcf");
        peer_ok("bcftools", {"view", "-T", "^" + mask, "-Ov", "-o", masked, out});
        return masked;
    }

    static std::map<std::string, Score> score(const std::string& truth, const std::string& calls,
                                              const std::string& label) {
        const std::string table = peer_ok("python3", {shared_data("compare_vcf.py"), "--label", label, truth, calls});
        printf("%s", table.c_str());
        return scores_of(table);
    }

    static std::string* reference_;
    static TempDir* dir_;
    static std::vector<std::string>* gvcfs_;
    static std::string* joint_;
    static std::string* joint_text_;
};
std::string* RIDOroridSharedSlow::reference_ = nullptr;
TempDir* RIDOroridSharedSlow::dir_ = nullptr;
std::vector<std::string>* RIDOroridSharedSlow::gvcfs_ = nullptr;
std::string* RIDOroridSharedSlow::joint_ = nullptr;
std::string* RIDOroridSharedSlow::joint_text_ = nullptr;
}  // namespace

TEST_F(RIDOroridSharedSlow, PeersReadTheJointFile) {
    const std::string header = joint_text_->substr(0, joint_text_->find("\n", joint_text_->find("#CHROM")));
    EXPECT_NE(header.find("\tFORMAT\tsample1\tnormal1\ttumor1"), std::string::npos);
    for (const char* gone : {"##GVCFBlock", "ID=NON_REF,", "ID=END,", "ID=MIN_DP,", "ID=SB,", "ID=RAW_MQ,"})
        EXPECT_EQ(header.find(gone), std::string::npos) << gone;
    expect_peers_agree(*dir_, *joint_);
    peer_ok("bcftools", {"norm", "--check-ref", "e", "-f", *reference_, "-Ou", "-o", dir_->file("norm.bcf"), *joint_});
}

// Each sample of the joint file against its truth, beside its own calls
// in VCF mode and bcftools' joint calls on the same BAMs; tumor1 outside 5
// bases around the somatic variants.
TEST_F(RIDOroridSharedSlow, CallsPerSampleAgainstTheTruth) {
    const std::string mask = dir_->file("somatic_mask.bed");
    std::string bed;
    for (const std::string& line :
         split(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\n", shared_data("somatic_truth.vcf.gz")}), '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < 2) continue;
        const long pos = std::strtol(f[1].c_str(), nullptr, 10);
        bed += f[0] + "\t" + std::to_string(pos > 6 ? pos - 6 : 0) + "\t" + std::to_string(pos + 5) + "\n";
    }
    write_file(mask, bed);
    // bcftools' joint calls on the same deduplicated BAMs, through a file
    // between mpileup and call.
    std::vector<std::string> pileup{"mpileup", "-f", *reference_, "-a", "AD,DP", "-Ou", "-o", dir_->file("peer.bcf")};
    for (const Person& person : people) pileup.push_back(dir_->file(std::string(person.name) + ".bam"));
    peer_ok("bcftools", pileup);
    const std::string peerJoint = dir_->file("peer.vcf.gz");
    peer_ok("bcftools", {"call", "-mv", "-Oz", "-o", peerJoint, dir_->file("peer.bcf")});
    for (const Person& person : people) {
        const std::string name = person.name;
        const std::string masking = name == "tumor1" ? mask : "";
        const std::string truth = normalised(shared_data(person.truth), "", name + ".truth", masking);
        const std::map<std::string, Score> joint = score(truth, normalised(*joint_, name, name + ".joint", masking),
                                                         name + " joint");
        const std::string single = dir_->file(name + ".single.vcf.gz");
        const ProcessResult r = run_process(KORVINTA_BINARY, {"-r", *reference_, "-i", dir_->file(name + ".bam"), "-t",
                                                              "8", "--progress", "0", "--algo", "Rozazazedu", single});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<std::string, Score> own = score(truth, normalised(single, "", name + ".single", masking),
                                                       name + " single");
        for (const char* kind : {"SNP", "INDEL"}) {
            EXPECT_GE(joint.at(kind).f1, own.at(kind).f1 - 0.001) << name << " " << kind;
            EXPECT_GE(joint.at(kind).gtMatch, 0.99) << name << " " << kind;
        }
        const std::map<std::string, Score> peerCalls =
            score(truth, normalised(peerJoint, name, name + ".bcftools", masking), name + " bcftools joint");
        printf("%s F1 SNP / indel: joint %.4f / %.4f, bcftools joint %.4f / %.4f (on samtools markdup BAMs %.4f / "
               "%.4f)\n",
               name.c_str(), joint.at("SNP").f1, joint.at("INDEL").f1, peerCalls.at("SNP").f1,
               peerCalls.at("INDEL").f1, person.peerSnp, person.peerIndel);
        for (const char* kind : {"SNP", "INDEL"})
            EXPECT_GE(joint.at(kind).f1, peerCalls.at(kind).f1) << name << " " << kind << " against bcftools";
        EXPECT_GE(joint.at("SNP").f1, person.peerSnp) << name;
        EXPECT_GE(joint.at("INDEL").f1, person.peerIndel) << name;
        if (name != "sample1") continue;
        // One gVCF alone calls as the caller's VCF mode does.
        const std::string alone = dir_->file("alone.vcf.gz");
        run_joint({"-t", "8"}, alone, {gvcfs_->front()});
        const std::map<std::string, Score> one = score(truth, normalised(alone, "", "alone"), "sample1 alone");
        for (const char* kind : {"SNP", "INDEL"})
            EXPECT_NEAR(one.at(kind).f1, own.at(kind).f1, 0.001) << kind;
    }
    // The somatic sites: tumor1 carries the ALT where normal1 does not.
    const std::string somatic = peer_ok(
        "bcftools", {"query", "-f", "%CHROM\t%POS\t%REF\t%ALT\t[%GT ]\n", "-i", "GT[2]=\"alt\" && GT[1]!=\"alt\"",
                     "-T", shared_data("somatic_truth.vcf.gz"), *joint_});
    printf("somatic sites joint-called in tumor1 only:\n%s", somatic.c_str());
}

// Nothing is kept across pieces: the same bytes for any thread count and
// piece layout.
TEST_F(RIDOroridSharedSlow, SameTextForEveryThreadCountAndPieces) {
    for (const std::vector<std::string>& driver : std::vector<std::vector<std::string>>{
             {"-t", "1"}, {"-t", "8", "--shard_param", "100000/1000"}, {"-t", "8", "--shard_param", "7919/1000"}}) {
        const std::string text = run_joint(driver, dir_->file("other.vcf.gz"), *gvcfs_);
        EXPECT_TRUE(same_text(text, *joint_text_)) << driver.back();
    }
}

// 17 renamed copies of each gVCF: 51 columns, and every copy called as its
// original is in the three-sample file, site by site.
TEST_F(RIDOroridSharedSlow, ManyInputsCallEveryCopyAsItsOriginal) {
    std::vector<std::string> copies;
    for (int k = 0; k < 17; ++k) {
        for (size_t i = 0; i < gvcfs_->size(); ++i) {
            const std::string name = std::string(people[i].name) + "_" + std::to_string(k);
            write_file(dir_->file(name + ".txt"), name + "\n");
            const std::string copy = dir_->file(name + ".g.vcf.gz");
            peer_ok("bcftools", {"reheader", "-s", dir_->file(name + ".txt"), "-o", copy, (*gvcfs_)[i]});
            peer_ok("tabix", {"-p", "vcf", copy});
            copies.push_back(copy);
        }
    }
    const std::string text = run_joint({"-t", "8"}, dir_->file("many.vcf.gz"), copies);
    std::map<std::string, std::vector<std::string>> originals;  // CHROM:POS REF ALT -> GTs
    for (const std::string& line : split(*joint_text_, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cols = split(line, '\t');
        std::vector<std::string>& gts = originals[cols[0] + ":" + cols[1] + " " + cols[3] + " " + cols[4]];
        for (size_t s = 9; s < cols.size(); ++s) gts.push_back(split(cols[s], ':')[0]);
    }
    size_t sites = 0, compared = 0, differing = 0;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) continue;
        const std::vector<std::string> cols = split(line, '\t');
        if (line[0] == '#') {
            if (line[1] != '#') {
                EXPECT_EQ(cols.size(), 9u + 51u);
            }
            continue;
        }
        ASSERT_EQ(cols.size(), 9u + 51u) << line.substr(0, 60);
        ++sites;
        auto found = originals.find(cols[0] + ":" + cols[1] + " " + cols[3] + " " + cols[4]);
        if (found == originals.end()) continue;
        for (size_t s = 0; s < 51; ++s) {
            ++compared;
            if (split(cols[9 + s], ':')[0] != found->second[s % 3]) ++differing;
        }
    }
    printf("51 inputs: %zu sites, %zu genotypes compared, %zu differ\n", sites, compared, differing);
    EXPECT_GT(compared, 51u * 1000u);
    EXPECT_EQ(differing, 0u);
}

// Every gVCF covers every position, so a sample is no-called only where its
// gVCF gives no information: a block whose likelihoods are all equal.
TEST_F(RIDOroridSharedSlow, NoCallOnlyWhereTheGvcfTellsNothing) {
    size_t noCalls = 0;
    for (const std::string& line : split(*joint_text_, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cols = split(line, '\t');
        for (size_t s = 0; s + 9 < cols.size() && s < gvcfs_->size(); ++s) {
            if (split(cols[9 + s], ':')[0] != "./.") continue;
            ++noCalls;
            const std::string covering = peer_ok(
                "bcftools", {"query", "-r", cols[0] + ":" + cols[1], "-f", "%POS\t[%PL]\n", (*gvcfs_)[s]});
            const std::vector<std::string> records = split(covering, '\n');
            ASSERT_FALSE(records.empty()) << people[s].name << " has no record at " << cols[0] << ":" << cols[1];
            for (const std::string& record : records) {
                const std::vector<std::string> f = split(record, '\t');
                ASSERT_EQ(f.size(), 2u) << record;
                for (const std::string& pl : split(f[1], ','))
                    EXPECT_EQ(pl, "0") << people[s].name << " at " << cols[0] << ":" << cols[1] << ": " << record;
            }
        }
    }
    printf("no-calls: %zu\n", noCalls);
}
