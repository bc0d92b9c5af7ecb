/*
 * Computes in log10 how likely a read base is under each diploid genotype, adding to L so that
 * repeated updates combine many bases. The plain model fixes the allele weights per reference base
 * when constructed, and its update mixes them with the chance of reading b from each true base.
 * The cached model runs that update once per (r, b, q) in fill and afterwards only adds the stored
 * rows.
 */
#include "algo/onco/tnsnv/DiploidModels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The smaller and the larger base of each genotype, by index.
struct GenotypeAlleles {
    int first[GENOTYPE_COUNT];
    int second[GENOTYPE_COUNT];
    GenotypeAlleles() {
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j <= k; ++j) {
                first[genotypeIndex(j, k)] = j;
                second[genotypeIndex(j, k)] = k;
            }
    }
};
const GenotypeAlleles kAlleles;
}  // namespace

VarAlleleDiploidModel::VarAlleleDiploidModel(double alleleFraction, double preErrorRate)
    : preErrorRate(preErrorRate) {
    const double half = log10(0.5);
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < GENOTYPE_COUNT; ++g) {
            const int g1 = kAlleles.first[g], g2 = kAlleles.second[g];
            double w1 = half, w2 = half;
            // With reference A, genotype AC and fraction 0.2, A weighs log10(0.8) and C
            // log10(0.2). Genotype CG lacks the reference, so both alleles keep log10(0.5).
            if (g1 != g2 && r == g1) {
                w1 = log10(1 - alleleFraction);
                w2 = log10(alleleFraction);
            } else if (g1 != g2 && r == g2) {
                w1 = log10(alleleFraction);
                w2 = log10(1 - alleleFraction);
            }
            firstWeight[r][g] = w1;
            secondWeight[r][g] = w2;
        }
}

void VarAlleleDiploidModel::update(unsigned r, unsigned b, unsigned q, double L[GENOTYPE_COUNT]) const {
    // P(b | true base t), through the base m that went into the sequencer.
    double log10Observed[4];
    for (unsigned t = 0; t < 4; ++t) {
        double p = 0;
        if (q == 0) {
            // The formula below would give a match probability 0 at q = 0. With p = 1 for every t,
            // the weights sum to 1 and L stays unchanged, apart from rounding.
            p = 1;  // no information: every m is read as b
        } else {
            for (unsigned m = 0; m < 4; ++m) {
                // With q = 30 and preErrorRate 0, p comes to 0.999 for t = b and 0.001 / 3 for any
                // other t.
                const double toM = m == t ? 1 - preErrorRate : preErrorRate / 3;
                const double readAsB =
                    b == m ? 1 - pow(10.0, -double(q) / 10) : pow(10.0, -double(q) / 10 - log10(3.0));
                p += toM * readAsB;
            }
        }
        log10Observed[t] = log10(p);
    }
    for (int g = 0; g < GENOTYPE_COUNT; ++g)
        L[g] += log10(pow(10.0, firstWeight[r][g] + log10Observed[kAlleles.first[g]]) +
                      pow(10.0, secondWeight[r][g] + log10Observed[kAlleles.second[g]]));
}

// The table starts zeroed, so until fill has run an update adds nothing.
VarAlleleDiploidModelWithCache::VarAlleleDiploidModelWithCache() : table(std::make_unique<Table>()) {}

void VarAlleleDiploidModelWithCache::fill(double x, double preErrorRate) {
    const VarAlleleDiploidModel model(x, preErrorRate);
    auto& entries = table->entries;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned b = 0; b < 4; ++b)
            for (unsigned q = 0; q < unsigned(QualityTables::QUALITIES); ++q) {
                double* entry = entries[r][b][q];
                // update adds to what it finds, so each entry must start at 0, also when fill runs
                // again with another x.
                std::fill_n(entry, GENOTYPE_COUNT, 0.0);
                model.update(r, b, q, entry);
            }
}

void VarAlleleDiploidModelWithCache::update(unsigned r, unsigned b, unsigned q, double L[GENOTYPE_COUNT]) const {
    const double* entry = table->entries[r][b][q];
    for (int g = 0; g < GENOTYPE_COUNT; ++g) L[g] += entry[g];
}

double logSumLog10(double a, double b) {
    const double high = std::max(a, b), low = std::min(a, b);
    // Two minus infinities would make low - high not-a-number below.
    if (high == -std::numeric_limits<double>::infinity()) return high;
    // Taking out the larger term keeps the exponent at or below 0, so pow cannot overflow. For a =
    // b = -1 this gives -1 + log10(2) = -0.699, the log of 0.2.
    return high + log10(1 + pow(10.0, low - high));
}
