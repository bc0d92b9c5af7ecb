#include "algo/vcall/AlleleCount.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/PhredScale.h"
#include "base/Log10Tables.h"
#include "readdata/genome/Allele.h"

namespace {
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
// The log10 of what cannot be (some ALT when only the count 0 was reached;
// the absence of an ALT the MAP count holds): far below any real value, yet
// finite, so the normalised pairs stay defined.
constexpr double LOG10_IMPOSSIBLE = -1000000;
// The recursion stops this many log10 units below the best count seen.
constexpr double STOP_BELOW_BEST = 6;
constexpr double SNP_HETEROZYGOSITY = 0.001;
constexpr double INDEL_HETEROZYGOSITY = 0.000125;

void require(bool holds, const char* condition) {
    if (!holds) throw std::logic_error(condition);
}

// Samples whose likelihoods sum to -0.1 or more (an empty vector included)
// cannot tell the counts apart.
bool informative(const std::vector<double>& likelihoods) {
    double sum = 0;
    for (double x : likelihoods) sum += x;
    return sum < -0.1;
}

double lg(int64_t n) { return n <= INT_MAX ? log10_int(int(n)) : std::log10(double(n)); }

// The recursions read log10(i), log10(i (i - 1)) and log10(i!) up to twice
// the chromosome count, past the shared tables at a few hundred samples,
// where each value would be a libm call per cell. A per-thread copy holds
// them: the same values as the shared functions give, made once.
struct LocalLog10 {
    std::vector<double> of, pairOf, factorial;

    void cover(int n) {
        for (int64_t i = int64_t(of.size()); i <= n; ++i) {
            of.push_back(lg(i));
            pairOf.push_back(lg(i * (i - 1)));
            factorial.push_back(log10_factorial(int(i)));
        }
    }
    // log10_binomial_coefficient, term for term.
    double binomial(int n, int k) const {
        return factorial[size_t(n)] - factorial[size_t(k)] - factorial[size_t(n - k)];
    }
};

LocalLog10& local_log10(int n) {
    thread_local LocalLog10 cache;
    cache.cover(n);
    return cache;
}

// C(n, k) exactly, or -1 once it passes INT_MAX: the partial products
// C(n - k + i, i) only grow, so the first one past the limit decides.
int64_t binomial_up_to_int_max(int64_t n, int64_t k) {
    k = std::min(k, n - k);
    int64_t c = 1;
    for (int64_t i = 1; i <= k; ++i) {
        c = c * (n - k + i) / i;
        if (c > INT_MAX) return -1;
    }
    return c;
}

// Per count k the likelihood of k ALT copies over all samples, and the
// counts with the largest likelihood and the largest posterior.
struct CountScan {
    std::vector<double>* like;
    const std::vector<double>* priors;
    double best = NEG_INF;
    double bestPosterior = NEG_INF;
    int mle = -1;
    int map = -1;

    // Records count k; false once the recursion may stop.
    bool add(int k, double likelihood) {
        like->push_back(likelihood);
        if (mle < 0 || likelihood > best) {
            best = likelihood;
            mle = k;
        }
        const double posterior = likelihood + (*priors)[size_t(k)];
        if (map < 0 || posterior > bestPosterior) {
            bestPosterior = posterior;
            map = k;
        }
        return !(likelihood < best - STOP_BELOW_BEST);
    }
};

void normalize_pair(double& noAlt, double& someAlt) {
    double pair[2] = {noAlt, someAlt};
    normalize_log10(pair, pair + 2, true, false);
    noAlt = pair[0];
    someAlt = pair[1];
}

void finish_bi_allelic(const CountScan& scan, const std::vector<double>& priors, int numChr,
                       AlleleCountResult& result) {
    const std::vector<double>& like = *scan.like;
    result.chromosomes = numChr;
    result.likelihoodNoAlt = like[0];
    result.likelihoodSomeAlt =
        like.size() > 1 ? log10_sum_range(like.data() + 1, like.data() + like.size()) : LOG10_IMPOSSIBLE;
    result.priorNoAlt = priors[0];
    result.priorSomeAlt = log10_sum_range(priors.data() + 1, priors.data() + priors.size());
    result.posteriorNoAlt = result.likelihoodNoAlt + result.priorNoAlt;
    result.posteriorSomeAlt = result.likelihoodSomeAlt + result.priorSomeAlt;
    normalize_pair(result.likelihoodNoAlt, result.likelihoodSomeAlt);
    normalize_pair(result.posteriorNoAlt, result.posteriorSomeAlt);
    result.altPosteriors.push_back(scan.map < 1 ? 0 : LOG10_IMPOSSIBLE);
    result.mleCounts.push_back(scan.mle);
}


// What the multi-allelic models build per sample: per target (0: every
// non-REF allele, a: ALT a) and per copy count c, log10 of the summed
// likelihoods of the genotypes with c copies of the target; the sample's
// bins start at its offset. Reused per thread.
struct CopyBins {
    std::vector<double> bins;
    std::vector<size_t> offset;  // per sample, or NOT_BUILT
    std::vector<int32_t> counts;

    static constexpr size_t NOT_BUILT = size_t(-1);

    void build(const std::vector<GenotypeLikelihoods>& likelihoods, int alts);
    void build_sample(const GenotypeLikelihoods& gl, int alts, double* out);
};

void CopyBins::build(const std::vector<GenotypeLikelihoods>& likelihoods, int alts) {
    offset.assign(likelihoods.size(), NOT_BUILT);
    size_t size = 0;
    for (size_t s = 0; s < likelihoods.size(); ++s) {
        if (!informative(likelihoods[s].likelihoods) || likelihoods[s].ploidy < 0) continue;
        offset[s] = size;
        size += size_t(alts + 1) * size_t(likelihoods[s].ploidy + 1);
    }
    bins.resize(size);
    for (size_t s = 0; s < likelihoods.size(); ++s)
        if (offset[s] != NOT_BUILT) build_sample(likelihoods[s], alts, bins.data() + offset[s]);
}

// Each bin is max + log10 of the sum of 10^(x - max): two walks over the
// genotypes, the first for the maxima.
void CopyBins::build_sample(const GenotypeLikelihoods& gl, int alts, double* out) {
    const int ploidy = gl.ploidy, alleles = alts + 1, width = ploidy + 1;
    const size_t total = size_t(alleles) * size_t(width);
    thread_local std::vector<double> sums;
    sums.assign(total, 0.0);
    std::fill(out, out + total, NEG_INF);
    for (int pass = 0; pass < 2; ++pass) {
        counts.assign(size_t(alleles), 0);
        counts[0] = ploidy;
        size_t i = 0;
        do {
            const double x = gl.likelihoods[i];
            for (int target = 0; target < alleles; ++target) {
                const int copies = target == 0 ? ploidy - counts[0] : counts[size_t(target)];
                const size_t bin = size_t(target) * size_t(width) + size_t(copies);
                if (pass == 0) {
                    if (x > out[bin]) out[bin] = x;
                } else if (out[bin] > NEG_INF) {
                    sums[bin] += std::pow(10.0, x - out[bin]);
                }
            }
        } while (++i < gl.likelihoods.size() && next_genotype(counts.data(), alleles));
    }
    for (size_t bin = 0; bin < total; ++bin)
        if (out[bin] > NEG_INF) out[bin] += std::log10(sums[bin]);
}

// The bi-allelic likelihoods of one target for every sample, quantised like
// PLs; a sample without information gets what the model skips.
void fill_target(const CopyBins& bins, const std::vector<GenotypeLikelihoods>& likelihoods, int target,
                 bool diploidModel, std::vector<GenotypeLikelihoods>& out) {
    out.resize(likelihoods.size());
    for (size_t s = 0; s < likelihoods.size(); ++s) {
        const GenotypeLikelihoods& gl = likelihoods[s];
        std::vector<double>& v = out[s].likelihoods;
        out[s].ploidy = gl.ploidy;
        if (bins.offset[s] == CopyBins::NOT_BUILT) {
            if (diploidModel || gl.likelihoods.empty() || gl.ploidy < 0)
                v.clear();
            else
                v.assign(size_t(gl.ploidy) + 1, 0.0);
            continue;
        }
        const size_t width = size_t(gl.ploidy) + 1;
        const double* from = bins.bins.data() + bins.offset[s] + size_t(target) * width;
        v.assign(from, from + width);
        const double max = *std::max_element(v.begin(), v.end());
        for (double& x : v) x = quantised_log10(x, max);
    }
}

// The multi-allelic models: one bi-allelic run per ALT for its MLE count,
// its likelihood pair and its rank, then one over all non-REF copies for
// the site's six numbers.
template <class BiAllelicModel, bool DIPLOID>
void compute_multi_allelic(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                           const std::vector<double>& log10Priors, AlleleCountResult& result) {
    if (alts < 2) {
        BiAllelicModel::compute(alts, likelihoods, log10Priors, result);
        return;
    }
    result.mleCounts.clear();
    result.altPosteriors.clear();
    thread_local CopyBins bins;
    thread_local std::vector<GenotypeLikelihoods> target;
    thread_local AlleleCountResult scratch;
    thread_local std::vector<double> likeNoAlt, likeSomeAlt;
    thread_local std::vector<int> order;
    bins.build(likelihoods, alts);
    likeNoAlt.resize(size_t(alts));
    likeSomeAlt.resize(size_t(alts));
    for (int a = 1; a <= alts; ++a) {
        fill_target(bins, likelihoods, a, DIPLOID, target);
        BiAllelicModel::compute(1, target, log10Priors, scratch);
        result.mleCounts.push_back(scratch.mleCounts[0]);
        result.altPosteriors.push_back(-scratch.posteriorSomeAlt);
        likeNoAlt[size_t(a - 1)] = scratch.likelihoodNoAlt;
        likeSomeAlt[size_t(a - 1)] = scratch.likelihoodSomeAlt;
    }
    const double m = log10_sum_range(log10Priors.data() + 1, log10Priors.data() + log10Priors.size());
    // Most confidently present first; equal values keep ALT order (an
    // insertion sort is stable and allocates nothing).
    order.resize(size_t(alts));
    for (int a = 0; a < alts; ++a) {
        int i = a;
        for (; i > 0 && result.altPosteriors[size_t(order[size_t(i - 1)])] > result.altPosteriors[size_t(a)]; --i)
            order[size_t(i)] = order[size_t(i - 1)];
        order[size_t(i)] = a;
    }
    for (int r = 1; r <= alts; ++r) {
        const size_t a = size_t(order[size_t(r - 1)]);
        const double rm = r * m;
        double priorNoAlt = std::log10(1 - std::pow(10.0, rm)), priorSomeAlt = rm;
        normalize_pair(priorNoAlt, priorSomeAlt);
        double posteriorNoAlt = priorNoAlt + likeNoAlt[a], posteriorSomeAlt = priorSomeAlt + likeSomeAlt[a];
        normalize_pair(posteriorNoAlt, posteriorSomeAlt);
        result.altPosteriors[a] = posteriorNoAlt;
    }
    fill_target(bins, likelihoods, 0, DIPLOID, target);
    BiAllelicModel::compute(1, target, log10Priors, scratch);
    result.likelihoodNoAlt = scratch.likelihoodNoAlt;
    result.likelihoodSomeAlt = scratch.likelihoodSomeAlt;
    result.priorNoAlt = scratch.priorNoAlt;
    result.priorSomeAlt = scratch.priorSomeAlt;
    result.posteriorNoAlt = scratch.posteriorNoAlt;
    result.posteriorSomeAlt = scratch.posteriorSomeAlt;
    result.chromosomes = scratch.chromosomes;
}

// Called samples whose likelihoods cannot tell the counts apart (a haploid
// sample whose reads split evenly between REF and ALT) leave the models
// without chromosomes, where some ALT cannot be: the site's QUAL would then
// be a confidence of ten million in the reference, on no evidence. Data that
// favour neither side leave the priors as they stand.
void leave_priors(AlleleCountResult& result) {
    result.likelihoodNoAlt = result.likelihoodSomeAlt = std::log10(0.5);
    result.posteriorNoAlt = result.likelihoodNoAlt + result.priorNoAlt;
    result.posteriorSomeAlt = result.likelihoodSomeAlt + result.priorSomeAlt;
    normalize_pair(result.posteriorNoAlt, result.posteriorSomeAlt);
}
}  // namespace

void GenotypeIndex::set(size_t allele, int count) {
    require(count >= 0, "c >= 0");
    if (allele >= counts.size()) counts.resize(allele + 1, 0);
    counts[allele] = count;
    index = -1;
}

void GenotypeIndex::reset(int32_t newPloidy) {
    std::fill(counts.begin(), counts.end(), 0);
    if (counts.empty()) counts.push_back(0);
    counts[0] = newPloidy;
    ploidy = newPloidy;
    index = newPloidy == 0 ? -1 : 0;
}

// index = sum over the sorted alleles a_1 <= ... <= a_P of C(a_m + m - 1, m).
// REF copies add C(m - 1, m) = 0; along the copies of one allele each term
// follows from the last as C(n, k) = C(n - 1, k - 1) x n / k.
void GenotypeIndex::recalc() {
    int64_t sum = 0;
    for (int32_t c : counts) sum += c;
    ploidy = int32_t(sum);
    if (sum == 0) return;
    int64_t total = 0;
    int64_t m = counts[0];
    for (size_t a = 1; a < counts.size(); ++a) {
        const int64_t copies = counts[a];
        if (copies == 0) continue;
        int64_t term = binomial_up_to_int_max(int64_t(a) + m, m + 1);
        for (int64_t i = 0;; ++i) {
            require(term >= 0 && term <= INT_MAX - total, "index >= 0");
            total += term;
            if (i + 1 == copies) break;
            const int64_t k = m + 2 + i, n = int64_t(a) + k - 1;
            term = term * n / k;
        }
        m += copies;
    }
    index = int32_t(total);
}

void BiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                                      const std::vector<double>& log10Priors, AlleleCountResult& result) {
    require(alts == 1, "alts == 1");
    result.mleCounts.clear();
    result.altPosteriors.clear();
    thread_local std::vector<const double*> samples;
    samples.clear();
    for (const GenotypeLikelihoods& gl : likelihoods)
        if (informative(gl.likelihoods)) samples.push_back(gl.likelihoods.data());
    const int n = int(samples.size()), numChr = 2 * n;
    require(log10Priors.size() >= size_t(numChr) + 1, "log10Priors.size() >= numChr+1");

    // L(k, j): the likelihood of k ALT copies among the first j samples;
    // rows k, k-1 and k-2 are kept.
    thread_local std::vector<double> rows, like;
    rows.resize(3 * size_t(n + 1));
    like.clear();
    const size_t width = size_t(n + 1);
    auto row = [&](int k) { return rows.data() + size_t(k % 3) * width; };
    CountScan scan{&like, &log10Priors};

    double* zero = row(0);
    zero[0] = 0;
    for (int j = 1; j <= n; ++j) zero[j] = zero[j - 1] + samples[size_t(j - 1)][0];
    bool more = scan.add(0, zero[n]);
    const LocalLog10& log10s = local_log10(numChr);
    const double* lgOf = log10s.of.data();
    const double* lgPairOf = log10s.pairOf.data();
    for (int k = 1; more && k <= numChr; ++k) {
        double* cur = row(k);
        const double* less1 = row(k - 1);
        const double* less2 = k >= 2 ? row(k - 2) : nullptr;
        // The leading terms of ab and bb, added in the same order as in full.
        const double abFactor = lgOf[2] + lgOf[k];
        const double bbFactor = k >= 2 ? lgOf[k] + lgOf[k - 1] : 0;
        cur[0] = NEG_INF;
        for (int j = 1; j <= n; ++j) {
            const double* g = samples[size_t(j - 1)];
            const int twoJ = 2 * j;
            const double aa = k < twoJ - 1 ? lgPairOf[twoJ - k] + cur[j - 1] + g[0] : NEG_INF;
            const double ab = k < twoJ ? abFactor + lgOf[twoJ - k] + less1[j - 1] + g[1] : NEG_INF;
            double sum;
            if (k >= 2) {
                const double bb = bbFactor + less2[j - 1] + g[2];
                sum = log10_sum_log10(aa, ab, bb);
            } else {
                sum = log10_sum_log10(aa, ab);
            }
            cur[j] = sum - lgOf[twoJ] - lgOf[twoJ - 1];
        }
        more = scan.add(k, cur[n]);
    }
    finish_bi_allelic(scan, log10Priors, numChr, result);
}

void BiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                               const std::vector<double>& log10Priors, AlleleCountResult& result) {
    require(alts == 1, "alts == 1");
    result.mleCounts.clear();
    result.altPosteriors.clear();
    thread_local std::vector<const GenotypeLikelihoods*> samples;
    samples.clear();
    int numChr = 0, maxPloidy = 0;
    for (const GenotypeLikelihoods& gl : likelihoods) {
        if (!informative(gl.likelihoods)) continue;
        require(gl.likelihoods.size() == size_t(gl.ploidy) + 1, "gl.size() == ploidy+1");
        samples.push_back(&gl);
        numChr += gl.ploidy;
        maxPloidy = std::max(maxPloidy, gl.ploidy);
    }
    const int n = int(samples.size());
    require(log10Priors.size() >= size_t(numChr) + 1, "log10Priors.size() >= numChr+1");

    // L(k, j) as in the diploid model, over rows k .. k - (largest ploidy).
    thread_local std::vector<double> rows, like, terms;
    const size_t width = size_t(n + 1), ring = size_t(maxPloidy + 1);
    rows.resize(ring * width);
    terms.resize(ring);
    like.clear();
    auto row = [&](int k) { return rows.data() + size_t(k) % ring * width; };
    CountScan scan{&like, &log10Priors};

    double* zero = row(0);
    zero[0] = 0;
    for (int j = 1; j <= n; ++j) zero[j] = zero[j - 1] + samples[size_t(j - 1)]->likelihoods[0];
    bool more = scan.add(0, zero[n]);
    const LocalLog10& log10s = local_log10(numChr);
    for (int k = 1; more && k <= numChr; ++k) {
        double* cur = row(k);
        cur[0] = NEG_INF;
        int before = 0;  // P_(j-1)
        for (int j = 1; j <= n; ++j) {
            const GenotypeLikelihoods& gl = *samples[size_t(j - 1)];
            const int p = gl.ploidy, upTo = before + p;
            const int from = std::max(0, k - before), to = std::min(p, k);
            if (from > to) {
                cur[j] = NEG_INF;
            } else {
                for (int a = from; a <= to; ++a)
                    terms[size_t(a - from)] = row(k - a)[j - 1] + gl.likelihoods[size_t(a)] +
                                              log10s.binomial(k, a) + log10s.binomial(upTo - k, p - a);
                cur[j] = log10_sum_range(terms.data(), terms.data() + (to - from + 1)) -
                         log10s.binomial(upTo, p);
            }
            before = upTo;
        }
        more = scan.add(k, cur[n]);
    }
    finish_bi_allelic(scan, log10Priors, numChr, result);
}

void MultiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                                         const std::vector<double>& log10Priors, AlleleCountResult& result) {
    compute_multi_allelic<BiAllelicDiploidACModel, true>(alts, likelihoods, log10Priors, result);
}

void MultiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                                  const std::vector<double>& log10Priors, AlleleCountResult& result) {
    compute_multi_allelic<BiAllelicACModel, false>(alts, likelihoods, log10Priors, result);
}

std::vector<double> heterozygosity_log10_priors(int n, double theta) {
    std::vector<double> priors(size_t(n) + 1);
    double sum = 0;
    for (int i = 1; i <= n; ++i) {
        priors[size_t(i)] = std::log10(theta / i);
        sum += theta / i;
    }
    if (sum > 1) {
        std::fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n", theta / sum);
        throw std::runtime_error("Invalid sum of priors");
    }
    priors[0] = std::log10(1 - sum);
    return priors;
}

std::vector<double> make_log10_priors(int n, bool isSnp) {
    return heterozygosity_log10_priors(n, isSnp ? SNP_HETEROZYGOSITY : INDEL_HETEROZYGOSITY);
}

const std::vector<double>& log10_priors(PriorCache& cache, int n, bool isSnp) {
    std::vector<double>& priors = cache[n];
    if (priors.empty()) priors = make_log10_priors(n, isSnp);
    return priors;
}

int genotype_site(std::vector<Allele>& alts, const std::vector<GenotypeLikelihoods>& likelihoods, double& qual,
                  int emitMode, bool isSnp, double callConf, double emitConf, PriorCache& snpPriors,
                  PriorCache& indelPriors, AlleleCountResult& result) {
    int n = 0;
    bool diploid = true;
    for (const GenotypeLikelihoods& gl : likelihoods) {
        if (gl.likelihoods.empty()) continue;
        n += gl.ploidy;
        diploid = diploid && gl.ploidy == 2;
    }
    if (n == 0) return 0;
    const std::vector<double>& priors = log10_priors(isSnp ? snpPriors : indelPriors, n, isSnp);
    const int numAlts = int(alts.size());
    if (diploid)
        MultiAllelicDiploidACModel::compute(numAlts, likelihoods, priors, result);
    else
        MultiAllelicACModel::compute(numAlts, likelihoods, priors, result);

    if (result.chromosomes == 0) leave_priors(result);

    int kept = 0;
    for (int a = 0; a < numAlts; ++a) {
        if (emitConf < -10 * result.altPosteriors[size_t(a)])
            ++kept;
        else if (emitMode != EMIT_GVCF)
            alts[size_t(a)].length = 0;
    }
    // With no ALT present the site's confidence is that of the reference.
    qual = kept >= 1 ? -10 * result.posteriorNoAlt : -10 * result.posteriorSomeAlt;
    if (emitMode == EMIT_ALL || qual >= callConf || qual >= emitConf) {
        if (kept >= 1) return kept;
        return emitMode == EMIT_CONFIDENT || emitMode == EMIT_ALL ? -1 : 0;
    }
    return 0;
}

bool next_genotype(int32_t* counts, int alleles) {
    if (alleles < 2) return false;
    if (counts[0] > 0) {
        --counts[0];
        ++counts[1];
        return true;
    }
    int k = 1;
    while (k < alleles && counts[k] == 0) ++k;
    if (k >= alleles - 1) return false;
    counts[0] = counts[k] - 1;
    counts[k] = 0;
    ++counts[k + 1];
    return true;
}
