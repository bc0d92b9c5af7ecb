// The evaluation of our haplotype caller's calls on the shared sample, after
// our duplicate marking, against the known sites (as dbSNP, known) and the
// truth: counts, Ti/Tv and indel lengths as bcftools stats finds them,
// overlaps as bcftools isec and an allele-level script find them, and one
// report however the run is threaded or cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "driver/CallerPeerChecks.h"
#include "support/TestSupport.h"

using namespace eval_test;

namespace {
const std::string OVERLAP_SCRIPT = std::string(KORVINTA_SOURCE_DIR) + "/tests/algo/varcal/eval/eval_overlap.py";

// "SN" and "TSTV" values of bcftools stats by their label ("number of SNPs:",
// "ts", "tv", "ts/tv"), and the IDD site counts by length.
struct Stats {
    std::map<std::string, std::string> values;
    std::map<int, long> indelLengths;
};

Stats bcftools_stats(const std::string& path) {
    Stats stats;
    for (const std::string& line : caller_test::split(caller_test::peer_ok("bcftools", {"stats", path}), '\n')) {
        const std::vector<std::string> f = caller_test::split(line, '\t');
        if (f.size() > 3 && f[0] == "SN") stats.values[f[2]] = f[3];
        if (f.size() > 4 && f[0] == "TSTV") {
            stats.values["ts"] = f[2];
            stats.values["tv"] = f[3];
            stats.values["ts/tv"] = f[4];
        }
        if (f.size() > 3 && f[0] == "IDD") stats.indelLengths[std::stoi(f[2])] = std::stol(f[3]);
    }
    return stats;
}

long number(const std::string& text) { return std::stol(text); }

std::string fixed2(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    return text;
}

class VariantEvaluatorSlow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        reference_ = new std::string(shared_data("ref.fa"));
        known_ = new std::string(shared_data("known_sites.vcf.gz"));
        truth_ = new std::string(shared_data("truth.vcf.gz"));
        const std::string sample = shared_data("sample.bam");
        dir_ = new TempDir;
        if (reference_->empty() || known_->empty() || truth_->empty() || sample.empty()) return;
        const std::string marked = dir_->file("dedup.bam");
        caller_test::mark_duplicates(*reference_, sample, dir_->file("score.txt"), marked);
        if (HasFatalFailure()) return;
        calls_ = new std::string(dir_->file("calls.vcf.gz"));
        const ProcessResult r = run_process(
            KORVINTA_BINARY, {"-r", *reference_, "-i", marked, "-t", "2", "--progress", "0", "--algo", "Rozazazedu", *calls_});
        ASSERT_EQ(r.status, 0) << r.err;
        report_ = new std::string(evaluate({"-t", "2"}));
    }
    static void TearDownTestSuite() {
        for (std::string** text : {&reference_, &known_, &truth_, &calls_, &report_}) {
            delete *text;
            *text = nullptr;
        }
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (reference_->empty() || known_->empty() || truth_->empty())
            GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
        ASSERT_NE(report_, nullptr) << "the calls or their evaluation failed";
        tables_ = read_report(*report_);
    }

    // The report of the calls against both tracks, dbSNP known.
    static std::string evaluate(const std::vector<std::string>& driver) {
        const std::string out = dir_->file("report.txt");
        std::vector<std::string> args = {"-r", *reference_};
        args.insert(args.end(), driver.begin(), driver.end());
        const ProcessResult r = run_evaluator(
            args, {"--eval", *calls_, "-d", *known_, "-k", "dbsnp", "--name", "truth", "--comp", *truth_, out});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(out);
    }

    std::string value(const std::string& table, const std::string& comp, const std::string& novelty,
                      const std::string& column) const {
        return tables_.at(table).value(comp, "eval", novelty, column);
    }

    void expectCountsMeetBcftoolsStats();
    void expectIndelLengthsMeetBcftoolsIdd();
    void expectOverlapsMeetIsecAndTheAlleleScript();
    void expectTiTvOfKnownAndNovelCallsMeetsBcftools();
    void expectSameReportAtAnyThreadCountOrPieceSize();

    static std::string* reference_;
    static std::string* known_;
    static std::string* truth_;
    static std::string* calls_;
    static std::string* report_;
    static TempDir* dir_;
    std::map<std::string, Table> tables_;
};

std::string* VariantEvaluatorSlow::reference_ = nullptr;
std::string* VariantEvaluatorSlow::known_ = nullptr;
std::string* VariantEvaluatorSlow::truth_ = nullptr;
std::string* VariantEvaluatorSlow::calls_ = nullptr;
std::string* VariantEvaluatorSlow::report_ = nullptr;
TempDir* VariantEvaluatorSlow::dir_ = nullptr;
}  // namespace

// bcftools counts a record with SNP and indel alleles as both and every ALT
// allele of a multi-allelic SNP in its Ti/Tv; we count the first as mixed
// and Ti/Tv of biallelic SNPs, with those of the multi-allelic SNPs apart.
// The calls hold no mixed record, so the counts meet exactly.
void VariantEvaluatorSlow::expectCountsMeetBcftoolsStats() {
    const Stats stats = bcftools_stats(*calls_);
    const auto count = [&](const std::string& table, const std::string& column) {
        return number(value(table, "dbsnp", "all", column));
    };
    ASSERT_EQ(count("CountVariants", "nMixed"), 0);
    ASSERT_EQ(count("VariantSummary", "nSVs"), 0);
    EXPECT_EQ(count("CountVariants", "nSNPs"), number(stats.values.at("number of SNPs:")));
    EXPECT_EQ(count("VariantSummary", "nSNPs"), number(stats.values.at("number of SNPs:")));
    EXPECT_EQ(count("CountVariants", "nMNPs"), number(stats.values.at("number of MNPs:")));
    const long indels = count("CountVariants", "nInsertions") + count("CountVariants", "nDeletions") +
                        count("CountVariants", "nComplex");
    EXPECT_EQ(indels, number(stats.values.at("number of indels:")));
    EXPECT_EQ(count("VariantSummary", "nIndels"), number(stats.values.at("number of indels:")));
    EXPECT_EQ(count("MultiallelicSummary", "nMultiSNPs") + count("MultiallelicSummary", "nMultiIndels"),
              number(stats.values.at("number of multiallelic sites:")));
    EXPECT_EQ(count("MultiallelicSummary", "nMultiSNPs"), number(stats.values.at("number of multiallelic SNP sites:")));
    EXPECT_EQ(count("CountVariants", "nCalledLoci"), number(stats.values.at("number of records:")));
    // Every ALT allele of a SNP record: ours split into biallelic and
    // multi-allelic records.
    EXPECT_EQ(count("TiTvVariantEvaluator", "nTi") + count("MultiallelicSummary", "nTi"), number(stats.values.at("ts")));
    EXPECT_EQ(count("TiTvVariantEvaluator", "nTv") + count("MultiallelicSummary", "nTv"), number(stats.values.at("tv")));
    // The biallelic SNPs alone.
    const std::string biallelic = dir_->file("biallelic_snps.vcf");
    caller_test::peer_ok("bcftools", {"view", "-m2", "-M2", "-v", "snps", "-Ov", "-o", biallelic, *calls_});
    const Stats snps = bcftools_stats(biallelic);
    EXPECT_EQ(value("TiTvVariantEvaluator", "dbsnp", "all", "nTi"), snps.values.at("ts"));
    EXPECT_EQ(value("TiTvVariantEvaluator", "dbsnp", "all", "nTv"), snps.values.at("tv"));
    EXPECT_EQ(value("TiTvVariantEvaluator", "dbsnp", "all", "tiTvRatio"), snps.values.at("ts/tv"));
    EXPECT_EQ(value("VariantSummary", "dbsnp", "all", "TiTvRatio"), snps.values.at("ts/tv"));
}

// The histogram holds the simple biallelic indels (no complex one here) of
// length 1 to 10; bcftools' IDD counts them by the same length.
void VariantEvaluatorSlow::expectIndelLengthsMeetBcftoolsIdd() {
    ASSERT_EQ(value("CountVariants", "dbsnp", "all", "nComplex"), "0");
    const std::string indels = dir_->file("biallelic_indels.vcf");
    caller_test::peer_ok("bcftools", {"view", "-m2", "-M2", "-v", "indels", "-Ov", "-o", indels, *calls_});
    const Stats stats = bcftools_stats(indels);
    long total = 0;
    for (const auto& [length, sites] : stats.indelLengths)
        if (length >= -10 && length <= 10) total += sites;
    ASSERT_GT(total, 50);
    const Table& histogram = tables_.at("IndelLengthHistogram");
    size_t rows = 0;
    for (const auto& row : histogram.rows) {
        if (row[1] != "dbsnp" || row[4] != "all") continue;
        ++rows;
        const int length = std::stoi(row[5]);
        const auto found = stats.indelLengths.find(length);
        const long sites = found == stats.indelLengths.end() ? 0 : found->second;
        EXPECT_EQ(row[6], fixed2(double(sites) / double(total))) << "length " << length;
    }
    EXPECT_EQ(rows, 20u);
}

// Per comparison track: the allele-level script counts what we count, and
// bcftools isec agrees with it on the definitions they share: records at the
// same position (-c all) and with identical alleles (-c none).
void VariantEvaluatorSlow::expectOverlapsMeetIsecAndTheAlleleScript() {
    for (const auto& [comp, path] : std::vector<std::pair<std::string, std::string>>{{"dbsnp", *known_},
                                                                                    {"truth", *truth_}}) {
        SCOPED_TRACE(comp);
        const ProcessResult script = run_process(find_program("python3"), {OVERLAP_SCRIPT, *calls_, path});
        ASSERT_EQ(script.status, 0) << script.err;
        std::map<std::string, long> counts;
        for (const std::string& item : caller_test::split(script.out.substr(1, script.out.find('}') - 1), ',')) {
            const size_t colon = item.find(':');
            const size_t quote = item.find('"');
            counts[item.substr(quote + 1, item.find('"', quote + 1) - quote - 1)] = std::stol(item.substr(colon + 1));
        }
        const auto isec = [&](const char* compatibility) {
            const std::string sites =
                caller_test::peer_ok("bcftools", {"isec", "-n=2", "-c", compatibility, *calls_, path});
            return long(caller_test::split(sites, '\n').size());
        };
        EXPECT_EQ(isec("none"), counts.at("identical"));
        EXPECT_EQ(isec("all"), counts.at("same_position"));
        EXPECT_EQ(number(value("CompOverlap", comp, "all", "nEvalVariants")), counts.at("eval_records"));
        EXPECT_EQ(number(value("CompOverlap", comp, "all", "nVariantsAtComp")), counts.at("at_comp"));
        EXPECT_EQ(number(value("CompOverlap", comp, "all", "nConcordant")), counts.at("concordant"));
        // No call sits at a known site of another type: paired by position
        // and by type are the same records.
        EXPECT_EQ(counts.at("paired"), counts.at("same_position"));
        if (comp == "dbsnp") {
            EXPECT_EQ(number(value("CompOverlap", comp, "known", "nEvalVariants")), counts.at("paired"));
            EXPECT_EQ(number(value("CompOverlap", comp, "novel", "nEvalVariants")),
                      counts.at("eval_records") - counts.at("paired"));
        }
    }
}

// The known and novel calls as bcftools isec splits them by position; Ti/Tv
// of their biallelic SNPs as bcftools stats finds it.
void VariantEvaluatorSlow::expectTiTvOfKnownAndNovelCallsMeetsBcftools() {
    const std::string split = dir_->file("isec");
    caller_test::peer_ok("bcftools", {"isec", "-c", "all", "-p", split, *calls_, *known_});
    for (const auto& [novelty, part] :
         std::vector<std::pair<std::string, std::string>>{{"known", "0002.vcf"}, {"novel", "0000.vcf"}}) {
        SCOPED_TRACE(novelty);
        const std::string snps = dir_->file(novelty + "_snps.vcf");
        caller_test::peer_ok("bcftools", {"view", "-m2", "-M2", "-v", "snps", "-Ov", "-o", snps, split + "/" + part});
        const Stats stats = bcftools_stats(snps);
        EXPECT_EQ(value("TiTvVariantEvaluator", "dbsnp", novelty, "nTi"), stats.values.at("ts"));
        EXPECT_EQ(value("TiTvVariantEvaluator", "dbsnp", novelty, "nTv"), stats.values.at("tv"));
        EXPECT_EQ(value("TiTvVariantEvaluator", "dbsnp", novelty, "tiTvRatio"), stats.values.at("ts/tv"));
    }
}

void VariantEvaluatorSlow::expectSameReportAtAnyThreadCountOrPieceSize() {
    EXPECT_EQ(evaluate({"-t", "1"}), *report_);
    EXPECT_EQ(evaluate({"-t", "8"}), *report_);
    EXPECT_EQ(evaluate({"-t", "2", "--shard_param", "100000/1000"}), *report_);
}

// One test: every process CTest starts for a test makes the calls again.
TEST_F(VariantEvaluatorSlow, CallsOfTheSharedSampleMeetThePeers) {
    {
        SCOPED_TRACE("CountsMeetBcftoolsStats");
        expectCountsMeetBcftoolsStats();
    }
    {
        SCOPED_TRACE("IndelLengthsMeetBcftoolsIdd");
        expectIndelLengthsMeetBcftoolsIdd();
    }
    {
        SCOPED_TRACE("OverlapsMeetIsecAndTheAlleleScript");
        expectOverlapsMeetIsecAndTheAlleleScript();
    }
    {
        SCOPED_TRACE("TiTvOfKnownAndNovelCallsMeetsBcftools");
        expectTiTvOfKnownAndNovelCallsMeetsBcftools();
    }
    {
        SCOPED_TRACE("SameReportAtAnyThreadCountOrPieceSize");
        expectSameReportAtAnyThreadCountOrPieceSize();
    }
}
