// The arithmetic core of TNsnv: the quality tables, the null model and the
// per-read LOD terms, the diploid models, against the formulas evaluated
// here directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "algo/onco/tnsnv/DiploidModels.h"
#include "algo/onco/tnsnv/QualityTables.h"

namespace {
double error_of(int q) { return std::pow(10.0, -q / 10.0); }

// P(observed b | true base t) with no pre-sequencing error.
double observed(int b, int t, int q) {
    if (q == 0) return 1;
    return b == t ? 1 - error_of(q) : error_of(q) / 3;
}

// What one base adds to genotype {g1, g2} at allele fraction x, straight
// from the model's definition.
double genotype_term(int r, int b, int q, int g1, int g2, double x) {
    double w1 = 0.5, w2 = 0.5;
    if (g1 != g2 && r == g1) {
        w1 = 1 - x;
        w2 = x;
    } else if (g1 != g2 && r == g2) {
        w1 = x;
        w2 = 1 - x;
    }
    return std::log10(w1 * observed(b, g1, q) + w2 * observed(b, g2, q));
}

bool near(double a, double b, double relative) {
    if (a == b) return true;
    return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b));
}
}  // namespace

TEST(TNsnvQualityTables, TablesMatchTheirDefinitions) {
    const QualityTables tables(5);
    EXPECT_EQ(tables.baseIndex[uint8_t('A')], 0);
    EXPECT_EQ(tables.baseIndex[uint8_t('C')], 1);
    EXPECT_EQ(tables.baseIndex[uint8_t('G')], 2);
    EXPECT_EQ(tables.baseIndex[uint8_t('T')], 3);
    for (const char other : {'N', 'a', 'c', '=', '\0', '*'}) EXPECT_EQ(tables.baseIndex[uint8_t(other)], 4) << other;
    for (int j = 0; j < 4; ++j)
        for (int k = j; k < 4; ++k) {
            const int g = genotypeIndex(j, k);
            EXPECT_EQ(genotypeIndex(k, j), g);
            EXPECT_EQ(GENOTYPE_BASES[g][0], "ACGT"[j]);
            EXPECT_EQ(GENOTYPE_BASES[g][1], "ACGT"[k]);
        }
    for (int q : {0, 4, 5, 19, 20, 60, 256}) {
        EXPECT_EQ(tables.passMinBaseQual[q], q >= 5 ? 1 : 0) << q;
        EXPECT_EQ(tables.isQ20[q], q > 19 ? 1 : 0) << q;
        EXPECT_TRUE(near(tables.qualErrorProb[q], error_of(q), 1e-15)) << q;
        EXPECT_TRUE(near(tables.qualLog10OtherBase[q], std::log10(2 * error_of(q) / 3), 1e-15)) << q;
    }
}

TEST(TNsnvQualityTables, NullModelOverEveryBaseAndQuality) {
    // Reference r tested first, then the alternate a, else the other-base
    // value; with r = a every base but r is an other base.
    const QualityTables tables(5);
    for (int r = 0; r < 4; ++r)
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                for (int q = 1; q < QualityTables::QUALITIES; q += 3) {
                    const double e = error_of(q);
                    const double expected =
                        b == r ? std::log10(1 - e) : b == a ? std::log10(e / 3) : std::log10(2 * e / 3);
                    ASSERT_TRUE(near(tables.nullModelLog10[r][a][b][q], expected, 1e-12))
                        << r << a << b << " q" << q;
                }
}

TEST(TNsnvQualityTables, LodTermsAndTumorLod) {
    const QualityTables tables(5);
    struct Case {
        int r, a, b, q;
        double f;
    };
    const Case cases[] = {{0, 1, 1, 30, 0.2}, {0, 1, 0, 30, 0.2}, {2, 3, 3, 5, 0.5},
                          {2, 3, 2, 40, 0.01}, {1, 1, 1, 20, 0.3}, {0, 1, 1, 256, 1.0}};
    for (const Case& c : cases) {
        const double e = error_of(c.q);
        const double p = c.b == c.r ? c.f * e / 3 + (1 - c.f) * (1 - e) : c.f * (1 - e) + (1 - c.f) * e / 3;
        const double null = c.b == c.r ? 1 - e : e / 3;
        EXPECT_TRUE(near(tables.lodTerm(c.r, c.a, c.b, c.q, c.f), std::log10(p / null), 1e-9))
            << c.r << c.a << c.b << " q" << c.q;
    }
    // Another base than r and a adds nothing; nor does a quality-0 base,
    // which the formula would make infinite (+inf at fraction 0.2, NaN at 0).
    EXPECT_EQ(tables.lodTerm(0, 1, 2, 30, 0.2), 0.0);
    EXPECT_EQ(tables.lodTerm(0, 1, 0, 0, 0.2), 0.0);
    EXPECT_EQ(tables.lodTerm(0, 1, 1, 0, 0.0), 0.0);

    // The sum over the elements that hold every bit of the mask.
    std::vector<PileupElement> pileup(4);
    pileup[0] = {0xB8, 0.001, nullptr, 1, 30};
    pileup[1] = {0xB8, 0.001, nullptr, 0, 30};
    pileup[2] = {0x38, 0.001, nullptr, 1, 30};  // no base bit: left out
    pileup[3] = {0xF8, 0.1, nullptr, 1, 10};
    const double expected = tables.lodTerm(0, 1, 1, 30, 0.25) + tables.lodTerm(0, 1, 0, 30, 0.25) +
                            tables.lodTerm(0, 1, 1, 10, 0.25);
    EXPECT_DOUBLE_EQ(calcTumorLod(tables, pileup, 0xB8, 0, 1, 0.25), expected);
    EXPECT_DOUBLE_EQ(calcTumorLod(tables, pileup, 0xF8, 0, 1, 0.25), tables.lodTerm(0, 1, 1, 10, 0.25));
    EXPECT_EQ(calcTumorLod(tables, {}, 0xB8, 0, 1, 0.25), 0.0);
}

TEST(TNsnvDiploidModels, PlainAndCachedModelsAgainstTheFormula) {
    // Fractions of the germline (0.5) and contaminant models, qualities over
    // the whole range, every reference, observed base and genotype; and a
    // pileup of several reads (depths 1, 5, 40) summed both ways.
    for (double x : {0.5, 0.02, 0.0, 1.0}) {
        const VarAlleleDiploidModel plain(x, 0);
        VarAlleleDiploidModelWithCache cached;
        cached.fill(x, 0);
        for (unsigned r = 0; r < 4; ++r)
            for (unsigned b = 0; b < 4; ++b)
                for (unsigned q : {0u, 1u, 2u, 13u, 30u, 60u, 93u, 256u}) {
                    double fromPlain[GENOTYPE_COUNT] = {}, fromCache[GENOTYPE_COUNT] = {};
                    plain.update(r, b, q, fromPlain);
                    cached.update(r, b, q, fromCache);
                    for (int j = 0; j < 4; ++j)
                        for (int k = j; k < 4; ++k) {
                            const int g = genotypeIndex(j, k);
                            const double expected = genotype_term(int(r), int(b), int(q), j, k, x);
                            ASSERT_TRUE(near(fromPlain[g], expected, 1e-12))
                                << "x " << x << " r" << r << " b" << b << " q" << q << " g" << g;
                            ASSERT_EQ(fromCache[g], fromPlain[g]);
                        }
                }
        for (int depth : {1, 5, 40}) {
            double summed[GENOTYPE_COUNT] = {}, expected[GENOTYPE_COUNT] = {};
            for (int read = 0; read < depth; ++read) {
                const unsigned b = read % 3 == 0 ? 2 : 0, q = 10 + unsigned(read % 30);
                cached.update(0, b, q, summed);
                for (int j = 0; j < 4; ++j)
                    for (int k = j; k < 4; ++k)
                        expected[genotypeIndex(j, k)] += genotype_term(0, int(b), int(q), j, k, x);
            }
            for (int g = 0; g < GENOTYPE_COUNT; ++g)
                EXPECT_TRUE(near(summed[g], expected[g], 1e-12)) << "x " << x << " depth " << depth << " g" << g;
        }
    }
}

TEST(TNsnvDiploidModels, QualityZeroAddsNothingAndHalfIsTheMean) {
    VarAlleleDiploidModelWithCache germline;
    germline.fill(0.5, 0);
    const VarAlleleDiploidModel contaminant(0.3, 0);
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned b = 0; b < 4; ++b) {
            double a[GENOTYPE_COUNT] = {}, c[GENOTYPE_COUNT] = {};
            germline.update(r, b, 0, a);
            contaminant.update(r, b, 0, c);
            for (int g = 0; g < GENOTYPE_COUNT; ++g) {
                EXPECT_NEAR(a[g], 0.0, 1e-15);
                EXPECT_NEAR(c[g], 0.0, 1e-15);
            }
        }
    // At 0.5 a heterozygous genotype is the mean of its two alleles.
    double L[GENOTYPE_COUNT] = {};
    germline.update(0, 1, 30, L);
    const double e = error_of(30);
    EXPECT_TRUE(near(L[genotypeIndex(0, 1)], std::log10((e / 3 + (1 - e)) / 2), 1e-12));
    EXPECT_TRUE(near(L[genotypeIndex(2, 3)], std::log10(e / 3), 1e-12));
}

TEST(TNsnvDiploidModels, LogSum) {
    EXPECT_DOUBLE_EQ(logSumLog10(-3.5, -3.5), -3.5 + std::log10(2.0));
    EXPECT_DOUBLE_EQ(logSumLog10(-1, -2), std::log10(0.1 + 0.01));
    EXPECT_DOUBLE_EQ(logSumLog10(-2, -1), std::log10(0.1 + 0.01));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(logSumLog10(-inf, -2), -2.0);
    EXPECT_EQ(logSumLog10(-inf, -inf), -inf);
}
