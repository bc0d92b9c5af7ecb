/*
 * Finds, for a read depth, the smallest count of reads at which a test's LOD reaches its
 * threshold, and sums the binomial probabilities of that count and those above it. The count just
 * below is added in part, by where the threshold lies between the two LODs. Each build stores the
 * parameters and tables the depths 0 to N - 1, and power works out deeper ones from the same
 * parameters. The strand calculator tables only count and fraction, because its allele fraction
 * arrives with each call.
 */
#include "algo/onco/tnsnv/PowerCalculators.h"

#include <algorithm>
#include <cmath>

#include "base/Log10Tables.h"

namespace {
double binomial(int n, int k, double log10p) { return pow(10.0, log10_binomial_probability(n, k, log10p)); }

// LOD of i alternate reads among n: the fraction i/n against the fraction
// min(c, i/n).
double altCountLod(int n, int i, double e, double c) {
    const double g = double(i) / n;
    // When i/n is at most c, both hypotheses use the same fraction and the LOD is 0.
    const double h = std::min(c, g);
    const double alt = (n - i) * log10(e * g + (1 - e) * (1 - g)) + i * log10((1 - e) * g + (1 - g) * e);
    const double null = (n - i) * log10(e * h + (1 - e) * (1 - h)) + i * log10((1 - h) * e + h * (1 - e));
    return alt - null;
}

// P(at least k of n reads show an allele of probability p), plus the part
// frac of P(k - 1 reads) for k >= 1; 0 for k = -1.
double detectionPower(int n, int32_t k, double frac, double p) {
    if (k < 0) return 0;
    const double log10p = log10(p);
    double power = 0;
    for (int j = k; j <= n; ++j) power += binomial(n, j, log10p);
    if (k > 0) power += binomial(n, k - 1, log10p) * frac;
    return power;
}
}  // namespace

void findMinAltCount(int n, int32_t& minCount, double& frac, double e, double c, double T) {
    // Set before any return, so that a depth at which no count reaches T leaves -1, which
    // detectionPower turns into power 0.
    minCount = -1;
    frac = 0;
    if (n <= 0) return;
    double previous = 0;
    for (int i = 0; i <= n; ++i) {
        const double lod = altCountLod(n, i, e, c);
        if (lod >= T) {
            // If the LOD is 5 at i - 1 and 7 at i, T = 6.5 gives frac = 1 - 1.5 / 2 = 0.25.
            minCount = i;
            // With i = 0 there is no count below to interpolate from.
            if (i > 0) frac = 1 - (T - previous) / (lod - previous);
            return;
        }
        previous = lod;
    }
}

void TumorPowerCalculator::build(int N, double errorRate, double nullFraction, double threshold,
                                 double alleleFraction) {
    // The members must be set before the loop, as compute reads its parameters from them.
    e = errorRate;
    c = nullFraction;
    T = threshold;
    af = alleleFraction;
    table.resize(size_t(std::max(N, 0)));
    for (int n = 0; n < N; ++n) table[size_t(n)] = compute(n);
}

double TumorPowerCalculator::compute(int depth) const {
    int32_t k;
    double frac;
    findMinAltCount(depth, k, frac, e, c, T);
    // A read shows the allele if it carries it and is read right, or lacks it and is misread: e =
    // 0.001 and af = 0.3 give 0.2997 + 0.0007 = 0.3004.
    return detectionPower(depth, k, frac, (1 - e) * af + (1 - af) * e);
}

double TumorPowerCalculator::power(int depth) const {
    if (depth < 0) return 0;
    return size_t(depth) < table.size() ? table[size_t(depth)] : compute(depth);
}

void StrandArtifactPowerCalculator::build(int N, double errorRate, double nullFraction, double threshold) {
    e = errorRate;
    c = nullFraction;
    T = threshold;
    minCount.resize(size_t(std::max(N, 0)));
    frac.resize(minCount.size());
    for (int n = 0; n < N; ++n) findMinAltCount(n, minCount[size_t(n)], frac[size_t(n)], e, c, T);
}

double StrandArtifactPowerCalculator::power(int depth, double x) const {
    if (depth < 0) return 0;
    int32_t k;
    double f;
    if (size_t(depth) < minCount.size()) {
        k = minCount[size_t(depth)];
        f = frac[size_t(depth)];
    } else {
        findMinAltCount(depth, k, f, e, c, T);
    }
    return detectionPower(depth, k, f, (1 - e) * x + (1 - x) * e);
}

double computeNormalPower(int n, double e, double T) {
    if (n < 0) return 0;
    // LOD of k reference reads among n: homozygous reference against
    // heterozygous.
    auto lod = [&](int k) { return k * log10(1 - e) + (n - k) * log10(e) - n * log10(0.5); };
    // For e below 0.5 each further reference read raises the LOD, so all counts from the first
    // that reaches T onwards pass.
    int k = 0;
    while (k <= n && lod(k) < T) ++k;
    // With e = 0.001 and T = 2.2, seven reference reads out of seven reach only 2.10, so the power
    // is 0; eight out of eight reach 2.40.
    if (k > n) return 0;
    const double log10e = log10(e);
    double power = 0;
    // j reference reads among n mean n - j errors, hence the binomial in the error rate.
    for (int j = k; j <= n; ++j) power += binomial(n, n - j, log10e);
    if (k != 0) {
        const double below = lod(k - 1);
        power += binomial(n, n + 1 - k, log10e) * (1 - (T - below) / (lod(k) - below));
    }
    return power;
}

void NormalPowerCalculator::build(int N, double errorRate, double threshold) {
    e = errorRate;
    T = threshold;
    table.resize(size_t(std::max(N, 0)));
    for (int n = 0; n < N; ++n) table[size_t(n)] = computeNormalPower(n, e, T);
}

double NormalPowerCalculator::power(int depth) const {
    if (depth < 0) return 0;
    return size_t(depth) < table.size() ? table[size_t(depth)] : computeNormalPower(depth, e, T);
}
