#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "algo/vcall/AnnotationContext.h"
#include "base/Log10Tables.h"
#include "readdata/genome/Allele.h"

namespace {
class AlleleCount : public ::testing::Test {
protected:
    void SetUp() override { init_log10_tables(); }
};

// The message of the std::logic_error that f throws, or "" when none.
template <class F>
std::string logic_error_text(F f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "";
}

GenotypeLikelihoods sample(std::vector<double> likelihoods, int ploidy = 2) {
    GenotypeLikelihoods gl;
    gl.ploidy = ploidy;
    gl.likelihoods = std::move(likelihoods);
    return gl;
}

// The VCF order of the genotypes of a ploidy as the emission step walks it:
// all copies on REF; then one copy moves from REF to allele 1 while REF has
// any; else the first allele k >= 1 with copies keeps one, moved to k + 1,
// and gives the rest back to REF; the walk ends when k is the last allele.
std::vector<std::vector<int32_t>> vcf_order(int ploidy, int alleles) {
    std::vector<int32_t> counts(size_t(alleles), 0);
    counts[0] = ploidy;
    std::vector<std::vector<int32_t>> order{counts};
    for (;;) {
        if (counts[0] > 0) {
            --counts[0];
            ++counts[1];
        } else {
            int k = 1;
            while (counts[size_t(k)] == 0) ++k;
            if (k == alleles - 1) break;
            counts[0] = counts[size_t(k)] - 1;
            counts[size_t(k)] = 0;
            ++counts[size_t(k + 1)];
        }
        order.push_back(counts);
    }
    return order;
}

TEST_F(AlleleCount, GenotypeIndexOfTheVcfOrder) {
    for (int ploidy = 1; ploidy <= 6; ++ploidy) {
        for (int alleles = 2; alleles <= 5; ++alleles) {
            const auto order = vcf_order(ploidy, alleles);
            // C(ploidy + alleles - 1, ploidy) genotypes (6 for diploid
            // tri-allelic): the walk is whole.
            double expectedCount = 1;
            for (int i = 1; i <= ploidy; ++i) expectedCount = expectedCount * (alleles - 1 + i) / i;
            ASSERT_EQ(double(order.size()), expectedCount) << ploidy << " " << alleles;
            for (size_t i = 0; i < order.size(); ++i) {
                GenotypeIndex g;
                for (size_t a = 0; a < order[i].size(); ++a) g.set(a, order[i][a]);
                EXPECT_EQ(g.index, -1);
                g.recalc();
                EXPECT_EQ(g.index, int32_t(i)) << "ploidy " << ploidy << ", " << alleles << " alleles";
                EXPECT_EQ(g.ploidy, ploidy);
            }
        }
    }
}

TEST_F(AlleleCount, GenotypeIndexDiploidFormulaAndEdges) {
    // Diploid j <= k: k(k+1)/2 + j; 3/7 is 7 x 8 / 2 + 3 = 31.
    GenotypeIndex g;
    g.counts = {0, 0, 0, 1, 0, 0, 0, 1};
    g.recalc();
    EXPECT_EQ(g.index, 31);
    EXPECT_EQ(g.ploidy, 2);
    // An all-zero vector sets the ploidy only.
    GenotypeIndex none;
    none.counts = {0, 0};
    none.index = 5;
    none.recalc();
    EXPECT_EQ(none.ploidy, 0);
    EXPECT_EQ(none.index, 5);
    EXPECT_EQ(logic_error_text([] { GenotypeIndex().set(0, -1); }), "c >= 0");
    // 100000 copies of allele 2: sum over m of C(m + 1, m) = m + 1, about
    // 5e9, past the 32-bit index.
    EXPECT_EQ(logic_error_text([] {
                  GenotypeIndex big;
                  big.counts = {0, 0, 100000};
                  big.recalc();
              }),
              "index >= 0");
}

TEST_F(AlleleCount, Priors) {
    // theta / i for i = 1, 2 and log10(1 - 0.0015).
    const auto snp = make_log10_priors(2, true);
    ASSERT_EQ(snp.size(), 3u);
    EXPECT_DOUBLE_EQ(snp[0], std::log10(1 - 0.0015));
    EXPECT_DOUBLE_EQ(snp[1], std::log10(0.001));
    EXPECT_DOUBLE_EQ(snp[2], std::log10(0.0005));
    const auto indel = make_log10_priors(2, false);
    EXPECT_DOUBLE_EQ(indel[0], std::log10(1 - 0.0001875));
    EXPECT_DOUBLE_EQ(indel[1], std::log10(0.000125));
    EXPECT_DOUBLE_EQ(indel[2], std::log10(0.0000625));
    EXPECT_EQ(make_log10_priors(0, true), std::vector<double>{0});
    // Made once per chromosome count.
    PriorCache cache;
    const std::vector<double>* first = &log10_priors(cache, 2, true);
    EXPECT_EQ(&log10_priors(cache, 2, true), first);
    EXPECT_EQ(*first, snp);
}

TEST_F(AlleleCount, InvalidSumOfPriors) {
    // theta 0.5: 0.5 + 0.25 + 1/6 = 11/12 for n = 3 passes; n = 4 adds
    // 0.125: 25/24 > 1, and the line names 0.5 / (25/24) = 0.48. (The
    // callers' theta of 0.001 would need a harmonic number above 1000, that
    // is n near e^1000: no 32-bit count reaches it.)
    EXPECT_NEAR(heterozygosity_log10_priors(3, 0.5)[0], std::log10(1.0 / 12), 1e-12);
    testing::internal::CaptureStderr();
    std::string what;
    try {
        heterozygosity_log10_priors(4, 0.5);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The heterozygosity value is set too high, please reduce it to below 0.48\n");
    EXPECT_EQ(what, "Invalid sum of priors");
}

// One site through genotype_site with SNP priors, thresholds 30 and 30.
struct SiteCase {
    const char* name;
    std::vector<GenotypeLikelihoods> samples;
    int alts;
    int emitMode;
    int returned;
    double qual;
    std::vector<int> keptAlts;   // 1: length kept, 0: dropped
    std::vector<int32_t> mle;
    std::vector<double> absentPhred;  // -10 x ALT posteriors, when checked
};

// Priors for n = 2: log10 0.9985 = -0.000652, -3, log10 0.0005 = -3.30103;
// every count above 0 together: log10 0.0015 = -2.82391. For one diploid
// sample (AA, AB, BB) the recursion gives like[k] = (AA, AB, BB) exactly:
// L(1,1) = lg 2 + lg 1 + lg 1 + AB - lg 2 - lg 1, L(2,1) = lg 2 + BB - lg 2.
// QUAL is -10 x the normalised posterior of AC = 0 (an ALT passes) or of
// AC > 0 (none does), posterior AC>0 = log10(sum of 10^like[k>0]) + -2.82391.
const std::vector<SiteCase> SITE_CASES = {
    // like (0,-5,-10); MAP 0 (-0.00065 against -8 and -13.3): the ALT's
    // posterior is 0, it fails and goes. Posterior AC>0 = log10(1e-5 +
    // 1e-10) - 2.82391 = -7.82391 against -0.00065: QUAL 78.23.
    {"ReferenceVariantMode", {sample({0, -5, -10})}, 1, EMIT_VARIANT, 0, 78.23, {0}, {0}, {}},
    {"ReferenceConfidentMode", {sample({0, -5, -10})}, 1, EMIT_CONFIDENT, -1, 78.23, {0}, {0}, {}},
    {"ReferenceAllMode", {sample({0, -5, -10})}, 1, EMIT_ALL, -1, 78.23, {0}, {0}, {}},
    // gVCF only counts: the ALT keeps its length, and the site is not a record.
    {"ReferenceGvcfMode", {sample({0, -5, -10})}, 1, EMIT_GVCF, 0, 78.23, {1}, {0}, {}},
    // like (-10,0,-10): MLE = MAP = 1. Posterior AC=0 -10.00065 against
    // -2.82391: -7.17674 normalised, QUAL 71.77.
    {"Het", {sample({-10, 0, -10})}, 1, EMIT_VARIANT, 1, 71.77, {1}, {1}, {}},
    // like (-20,-10,0): posterior AC=0 -20.00065 against -2.82391: 171.77.
    {"HomAlt", {sample({-20, -10, 0})}, 1, EMIT_VARIANT, 1, 171.77, {1}, {2}, {}},
    // like (-3,0,-8): MAP 1 (-3 beats -3.00065), the ALT passes;
    // 10^-3.00065 = 0.0009985 and 10^-2.82391 = 0.0015 sum to 0.0024985:
    // -3.00065 + 2.60232 = -0.39833, QUAL 3.98, below both thresholds.
    {"LowQualVariantMode", {sample({-3, 0, -8})}, 1, EMIT_VARIANT, 0, 3.98, {1}, {1}, {}},
    {"LowQualConfidentMode", {sample({-3, 0, -8})}, 1, EMIT_CONFIDENT, 0, 3.98, {1}, {1}, {}},
    {"LowQualAllMode", {sample({-3, 0, -8})}, 1, EMIT_ALL, 1, 3.98, {1}, {1}, {}},
    // Priors for n = 4: theta/i sums to 0.0020833; prior AC=0 log10 0.9979167.
    // like[0] = -10 - 0 = -10; like[1] = L(1,2) = lg 6 + L(1,1) + 0 (the ab
    // term -14.2 adds nothing) - lg 4 - lg 3 = log10 0.5 = -0.301;
    // like[2] = log10((2e-10 + 8e-5) / 12) = log10((1e-10 + 4e-5) / 6) =
    // -5.176; like[3] = log10(6e-10 + 6e-15) - lg 12 = -10.301, more than 6
    // below -0.301: the recursion stops after k = 3. MAP 1. Posterior AC=0
    // -10.0009 against log10(0.5 + 6.7e-6) + log10 0.0020833 = -2.98226:
    // QUAL 70.19.
    {"TwoSamples", {sample({-10, 0, -10}), sample({0, -5, -10})}, 1, EMIT_VARIANT, 1, 70.19, {1}, {1}, {}},
    // Genotypes 0/0 0/1 1/1 0/2 1/2 2/2. By copies of ALT 1: c = 0 holds
    // 0/0 0/2 2/2 (-10), c = 1 holds 0/1 1/2 (0), c = 2 holds 1/1 (-20),
    // quantised (-10, 0, -20); ALT 2 gives the same: the ranking posteriors
    // tie and ALT 1 ranks first. m = log10 0.0015. Rank 1: prior (log10
    // 0.9985, log10 0.0015) + like (-10, 0): absent phred 71.77. Rank 2:
    // prior (log10(1 - 2.25e-6), log10 2.25e-6 = -5.64782): -10 against
    // -5.64782, absent phred 43.52. Both kept. Non-REF copies: 0/0 (-20),
    // 0/1 0/2 (log10 2e-10 = -9.699 -> -9.7), the rest (0): QUAL 171.77.
    {"TriAllelicTie", {sample({-20, -10, -20, -10, 0, -20})}, 2, EMIT_VARIANT, 2, 171.77, {1, 1}, {1, 1},
     {71.77, 43.52}},
    // Mixed ploidy, the general model. Haploid (0,-10), diploid
    // (-10,0,-10); P1 = 1, P2 = 3. like[0] = 0 + -10. like[1]: L(1,1) =
    // -10; L(1,2) = log10(10^(L(1,1) - 10 + lg C(1,0) + lg C(2,2)) +
    // 10^(L(0,1) + 0 + lg C(1,1) + lg C(2,1))) - lg C(3,2) = log10(1e-20 + 2)
    // - lg 3 = log10(2/3). like[2] = log10(10^(-10 + lg 2) + 10^(0 - 10)) -
    // lg 3 = -10, 6 below: stop. Priors for n = 3: theta/i sums to
    // 0.0018333. Posterior AC=0 = -10 + log10 0.9981667 = -10.0008
    // against log10(2/3 + 1e-10) + log10 0.0018333 = -2.91288: QUAL 70.88.
    {"MixedPloidy", {sample({0, -10}, 1), sample({-10, 0, -10})}, 1, EMIT_VARIANT, 1, 70.88, {1}, {1}, {}},
    // Called samples that cannot tell the counts apart leave the models
    // without chromosomes: the posteriors are the priors. A haploid (0, 0)
    // with n = 1: -10 log10 0.001 = 30; (-0.05, 0, -0.04) with n = 2: -10
    // log10 0.0015 = 28.24. A haploid tie of REF and ALT 1 beside an
    // unlikely ALT 2: every non-REF copy together is (0, log10(1 + 1e-5)),
    // quantised (0, 0): the same 30; ALT 1 is flat and ALT 2 absent.
    {"HaploidEvenSplit", {sample({0, 0}, 1)}, 1, EMIT_ALL, -1, 30.00, {0}, {0}, {}},
    {"NoInformativeSample", {sample({-0.05, 0, -0.04}), sample({})}, 1, EMIT_ALL, -1, 28.24, {0}, {0}, {}},
    {"HaploidTieBesideAnUnlikelyAlt", {sample({0, 0, -5}, 1)}, 2, EMIT_ALL, -1, 30.00, {0, 0}, {}, {}},
    // No sample called: no chromosomes, no call, QUAL left as it was (-1).
    {"NoCalledSample", {sample({}), sample({}, 1)}, 1, EMIT_ALL, 0, -1, {1}, {}, {}},
};

class GenotypeSite : public AlleleCount, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(GenotypeSite, ReturnQualAndKeptAlts) {
    const SiteCase& c = GetParam();
    static const char bases[] = "CGT";
    std::vector<Allele> alts;
    for (int a = 0; a < c.alts; ++a) alts.push_back(Allele{bases + a, 1, 0});
    PriorCache snp, indel;
    AlleleCountResult result;
    double qual = -1;
    EXPECT_EQ(genotype_site(alts, c.samples, qual, c.emitMode, true, 30, 30, snp, indel, result), c.returned);
    EXPECT_NEAR(qual, c.qual, 0.01);
    for (int a = 0; a < c.alts; ++a) EXPECT_EQ(alts[size_t(a)].length, c.keptAlts[size_t(a)]) << "ALT " << a + 1;
    if (!c.mle.empty()) {
        EXPECT_EQ(result.mleCounts, c.mle);
    }
    for (size_t a = 0; a < c.absentPhred.size(); ++a)
        EXPECT_NEAR(-10 * result.altPosteriors[a], c.absentPhred[a], 0.01) << "ALT " << a + 1;
    EXPECT_TRUE(indel.empty());  // SNP sites use the SNP priors
}

INSTANTIATE_TEST_SUITE_P(AlleleCount, GenotypeSite, ::testing::ValuesIn(SITE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlleleCount, StopRuleAndSamplesWithoutInformation) {
    const auto priors = make_log10_priors(4, true);
    AlleleCountResult r;
    // like[1] = -10 is more than 6 below like[0] = 0: the recursion stops
    // there and never sees like[2] = 0. Likelihood AC>0 is -10, normalised
    // against 0.
    BiAllelicDiploidACModel::compute(1, {sample({0, -10, 0})}, priors, r);
    EXPECT_EQ(r.mleCounts, std::vector<int32_t>{0});
    EXPECT_NEAR(r.likelihoodSomeAlt, -10, 1e-9);
    // (-0.05, 0, -0.04) sums to -0.09: left out, like the empty sample. Only
    // k = 0 is computed: likelihood AC>0 is -1000000, unchanged by the
    // normalising; the MLE and MAP counts are 0.
    BiAllelicDiploidACModel::compute(1, {sample({-0.05, 0, -0.04}), sample({})}, priors, r);
    EXPECT_EQ(r.likelihoodNoAlt, 0);
    EXPECT_EQ(r.likelihoodSomeAlt, -1000000);
    EXPECT_EQ(r.mleCounts, std::vector<int32_t>{0});
    EXPECT_EQ(r.altPosteriors, std::vector<double>{0});
    // A MAP count above 0 marks the ALT present with -1000000.
    BiAllelicDiploidACModel::compute(1, {sample({-10, 0, -10})}, priors, r);
    EXPECT_EQ(r.altPosteriors, std::vector<double>{-1000000});
}

void expect_same_result(const AlleleCountResult& a, const AlleleCountResult& b, double tolerance) {
    EXPECT_NEAR(a.likelihoodNoAlt, b.likelihoodNoAlt, tolerance);
    EXPECT_NEAR(a.likelihoodSomeAlt, b.likelihoodSomeAlt, tolerance);
    EXPECT_NEAR(a.priorNoAlt, b.priorNoAlt, tolerance);
    EXPECT_NEAR(a.priorSomeAlt, b.priorSomeAlt, tolerance);
    EXPECT_NEAR(a.posteriorNoAlt, b.posteriorNoAlt, tolerance);
    EXPECT_NEAR(a.posteriorSomeAlt, b.posteriorSomeAlt, tolerance);
    EXPECT_EQ(a.mleCounts, b.mleCounts);
    EXPECT_EQ(a.altPosteriors, b.altPosteriors);
}

// Random diploid likelihoods, the best genotype at 0.
std::vector<GenotypeLikelihoods> random_samples(std::mt19937& rng, int count, int genotypes, int ploidy) {
    std::uniform_real_distribution<double> value(-30, 0);
    std::vector<GenotypeLikelihoods> samples;
    for (int s = 0; s < count; ++s) {
        std::vector<double> gl;
        for (int g = 0; g < genotypes; ++g) gl.push_back(value(rng));
        gl[size_t(rng() % unsigned(genotypes))] = 0;
        samples.push_back(sample(gl, ploidy));
    }
    return samples;
}

TEST_F(AlleleCount, GeneralModelAgreesWithTheDiploidOneOnDiploidSamples) {
    // The diploid recursion sums through the table approximation, the
    // general one exactly: they agree to 1e-3.
    std::mt19937 rng(20261214);
    for (int trial = 0; trial < 200; ++trial) {
        const auto samples = random_samples(rng, 1 + trial % 20, 3, 2);
        const auto priors = make_log10_priors(int(samples.size()) * 2, trial % 2 == 0);
        AlleleCountResult diploid, general;
        BiAllelicDiploidACModel::compute(1, samples, priors, diploid);
        BiAllelicACModel::compute(1, samples, priors, general);
        SCOPED_TRACE(trial);
        expect_same_result(diploid, general, 1e-3);
    }
}

TEST_F(AlleleCount, OneAltMultiAllelicIsBiAllelic) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        const auto samples = random_samples(rng, 1 + trial, 3, 2);
        const auto priors = make_log10_priors(int(samples.size()) * 2, true);
        AlleleCountResult bi, multi;
        BiAllelicDiploidACModel::compute(1, samples, priors, bi);
        MultiAllelicDiploidACModel::compute(1, samples, priors, multi);
        expect_same_result(bi, multi, 0);
        const auto triploid = random_samples(rng, 1 + trial, 4, 3);
        const auto priors3 = make_log10_priors(int(triploid.size()) * 3, false);
        BiAllelicACModel::compute(1, triploid, priors3, bi);
        MultiAllelicACModel::compute(1, triploid, priors3, multi);
        expect_same_result(bi, multi, 0);
    }
}

TEST_F(AlleleCount, MultiAllelicGeneralModelOnDiploidSamplesAgreesWithTheDiploidOne) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 50; ++trial) {
        const auto samples = random_samples(rng, 1 + trial % 10, 10, 2);  // 4 alleles
        const auto priors = make_log10_priors(int(samples.size()) * 2, true);
        AlleleCountResult diploid, general;
        MultiAllelicDiploidACModel::compute(3, samples, priors, diploid);
        MultiAllelicACModel::compute(3, samples, priors, general);
        SCOPED_TRACE(trial);
        EXPECT_NEAR(diploid.posteriorNoAlt, general.posteriorNoAlt, 1e-3);
        EXPECT_NEAR(diploid.posteriorSomeAlt, general.posteriorSomeAlt, 1e-3);
        EXPECT_EQ(diploid.mleCounts, general.mleCounts);
        ASSERT_EQ(general.altPosteriors.size(), 3u);
        for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(diploid.altPosteriors[a], general.altPosteriors[a], 1e-3);
    }
}

TEST_F(AlleleCount, Preconditions) {
    const auto priors = make_log10_priors(2, true);
    AlleleCountResult r;
    const std::vector<GenotypeLikelihoods> one{sample({-10, 0, -10})};
    EXPECT_EQ(logic_error_text([&] { BiAllelicDiploidACModel::compute(2, one, priors, r); }), "alts == 1");
    EXPECT_EQ(logic_error_text([&] { BiAllelicACModel::compute(0, one, priors, r); }), "alts == 1");
    // Two diploid samples are four chromosomes: five priors needed, three given.
    const std::vector<GenotypeLikelihoods> two{sample({-10, 0, -10}), sample({0, -5, -10})};
    EXPECT_EQ(logic_error_text([&] { BiAllelicDiploidACModel::compute(1, two, priors, r); }),
              "log10Priors.size() >= numChr+1");
    EXPECT_EQ(logic_error_text([&] { BiAllelicACModel::compute(1, two, priors, r); }),
              "log10Priors.size() >= numChr+1");
    // A diploid vector of two entries.
    EXPECT_EQ(logic_error_text([&] { BiAllelicACModel::compute(1, {sample({-10, 0})}, priors, r); }),
              "gl.size() == ploidy+1");
}
}  // namespace

TEST_F(AlleleCount, GenotypeIndexResetsToAllReference) {
    GenotypeIndex g;
    g.set(0, 1);
    g.set(2, 3);
    g.recalc();
    g.reset(2);
    EXPECT_EQ(g.counts, (std::vector<int32_t>{2, 0, 0}));
    EXPECT_EQ(g.ploidy, 2);
    EXPECT_EQ(g.index, 0);
    g.reset(0);
    EXPECT_EQ(g.index, -1);
    EXPECT_EQ(g.ploidy, 0);
    GenotypeIndex fresh;
    fresh.reset(3);
    EXPECT_EQ(fresh.counts, (std::vector<int32_t>{3}));
    EXPECT_EQ(fresh.index, 0);
}
