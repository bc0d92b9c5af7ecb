/*
 * Fills the lookup tables that turn a base and its quality into log10 likelihoods, and sums a
 * pileup's tumor LOD from them. The constructor derives the error probabilities first, since the
 * null model is computed from them; lodTerm then subtracts the stored null term from the log10 of
 * the mixture at fraction f.
 */
#include "algo/onco/tnsnv/QualityTables.h"

#include <cmath>

QualityTables::QualityTables(int minBaseQual) {
    for (int c = 0; c < 256; ++c) baseIndex[c] = NO_BASE;
    baseIndex[uint8_t('A')] = 0;
    baseIndex[uint8_t('C')] = 1;
    baseIndex[uint8_t('G')] = 2;
    baseIndex[uint8_t('T')] = 3;
    for (int q = 0; q < QUALITIES; ++q) {
        const double e = pow(10.0, -q / 10.0);
        qualErrorProb[q] = e;
        qualLog10OtherBase[q] = log10(2 * e / 3);
        passMinBaseQual[q] = q >= minBaseQual;
        isQ20[q] = q > 19;
    }
    for (int r = 0; r < 4; ++r)
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                for (int q = 0; q < QUALITIES; ++q) {
                    const double e = qualErrorProb[q];
                    double value = qualLog10OtherBase[q];
                    if (b == r)
                        value = log10(1 - e);
                    else if (b == a)
                        value = log10(e / 3);
                    // At quality 0, e is 1, so b == r stores log10(0), minus infinity; lodTerm
                    // returns before it would read that entry.
                    nullModelLog10[r][a][b][q] = value;
                }
}

double QualityTables::lodTerm(int r, int a, int b, int q, double f) const {
    if (q == 0) return 0;
    const double e = qualErrorProb[q];
    double p;
    if (b == r)
        p = f * e / 3 + (1 - f) * (1 - e);
    else if (b == a)
        p = f * (1 - e) + (1 - f) * e / 3;
    else
        return 0;  // 2e/3 under both models
    // At quality 20 and f = 0.5 an alternate base has p = 0.4967 against 0.0033 under the null
    // model, a term of about +2.17.
    return log10(p) - nullModelLog10[r][a][b][q];
}

double calcTumorLod(const QualityTables& tables, const std::vector<PileupElement>& pileup, uint32_t mask, int r,
                    int a, double f) {
    double lod = 0;
    for (const PileupElement& element : pileup)
        if ((element.flags & mask) == mask) lod += tables.lodTerm(r, a, element.base, element.quality, f);
    return lod;
}
