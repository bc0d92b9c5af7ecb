// Scoring with a fitted GaussianMixtureModel: the plain densities, the
// per-chunk generators, the marginalisation over missing annotations, the
// contrastive score of the bad model and the culprit search.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "algo/varcal/GaussianMixtureModel.h"
#include "algo/varcal/VariantDatum.h"
#include "base/ProfileStat.h"
#include "base/thread_coop.h"

namespace {
constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr double SQRT_TWO_PI = 2.5066282746310002;
// The terms of one mixture live on the stack up to this many components.
constexpr size_t STACK_TERMS = 64;

// log10 of the sum over k of 10^term(k), scaled by the largest term so
// that no power overflows or underflows on its own.
template <class Term>
double log10SumOfPowers(size_t count, Term term) {
    if (count == 0) return -INFINITE;  // no component: density 0
    varcal::ScratchValues<STACK_TERMS> scratch(count);
    double* t = scratch.data();
    for (size_t k = 0; k < count; ++k) t[k] = term(k);
    double largest = t[0];
    for (size_t k = 1; k < count; ++k)
        if (t[k] > largest) largest = t[k];
    return std::log10(varcal::powersOverLargest(t, count)) + largest;
}

// The average of 10^value over draws, kept in log space: a sum of the
// linear values underflows to 0 (a score of -infinity) for a point far
// from every component, where each draw's density is below 1e-308.
class Log10Mean {
public:
    void add(double value) {
        ++count_;
        if (std::isnan(value)) {
            nan_ = true;
        } else if (value == largest_) {
            scaled_ += 1.0;  // also -inf after -inf, and inf after inf
        } else if (value > largest_) {
            scaled_ = scaled_ * std::pow(10.0, largest_ - value) + 1.0;
            largest_ = value;
        } else {
            scaled_ += std::pow(10.0, value - largest_);
        }
    }
    // NaN without a draw, as 0 / 0.
    double log10Mean() const {
        if (nan_ || count_ == 0) return NO_VALUE;
        if (largest_ == -INFINITE || largest_ == INFINITE) return largest_;
        return std::log10(scaled_ / double(count_)) + largest_;
    }

private:
    double largest_ = -INFINITE;
    double scaled_ = 0.0;  // sum of 10^(value - largest_)
    int64_t count_ = 0;
    bool nan_ = false;
};

bool anyMissing(const Datum& d) { return std::find(d.missing.begin(), d.missing.end(), true) != d.missing.end(); }
}  // namespace

void GaussianMixtureModel::precomputeForEvaluation() {
    for (size_t k = 0; k < gaussians.size(); ++k) {
        if (dropped[k]) continue;  // its covariance has no points behind it
        try {
            gaussians[k]->precomputeForEvaluation();
        } catch (const SingularCovariance& e) {
            throw SingularCovariance("Gaussian mixture model: component " + std::to_string(k) + ": " + e.what() +
                                     "; the points cannot be scored");
        }
    }
    readyForEvaluation = true;
}

void GaussianMixtureModel::evaluateData(const std::vector<Datum*>& data, bool contrastive) {
    static ProfileStat* const stat = get_profile_stat("VBEM::evaluateData");
    ScopedTimer timer(stat);
    if (!readyForEvaluation) precomputeForEvaluation();
    fprintf(stderr, "evaluating %lu variants\n", static_cast<unsigned long>(data.size()));
    int threads = params.nthr;
    if (threads < 1 && pool) threads = pool->thread_count() - 1;
    const int chunks = chunkCount(data.size(), params.partsize);
    std::vector<JavaUtil::Random> generators(size_t(std::max(chunks, 0)));
    const bool seeded = params.consistent != 0 || threads > 1;
    if (seeded) {
        // One generator per chunk, seeded from two draws of the shared
        // one: the scores then depend on the data and the generator's
        // state, not on which thread takes which chunk.
        random->nextBits(32);
        const int32_t v = random->nextInt();
        const uint32_t h = 0x9e3779b9u + (uint32_t(v) << 6) + uint32_t(v >> 2);
        for (int c = 0; c < chunks; ++c)
            generators[size_t(c)].seedWith(int64_t(int32_t(uint32_t(v) ^ (h + uint32_t(c)))));
    }
    const bool own = pool ? seeded : params.consistent != 0;
    // Chunks that share the run's generator run on this thread in chunk
    // order, so that each of its draws is taken once and in one order.
    runChunks(own ? pool : nullptr, params.partsize, data.size(), [&](int c, size_t begin, size_t end) {
        evaluateData_compute(data, begin, end, contrastive, own ? generators[size_t(c)] : *random);
    });
}

void GaussianMixtureModel::evaluateData_compute(const std::vector<Datum*>& data, size_t begin, size_t end,
                                                bool contrastive, JavaUtil::Random& rng) {
    if (begin >= end || !isValid()) return;
    for (size_t i = begin; i < end; ++i) {
        Datum& point = *data[i];
        const double v = evaluateDatum(point, rng);
        if (std::isnan(v)) {
            valid.store(false, std::memory_order_relaxed);
            return;
        }
        if (!contrastive)
            point.lod = v;
        else if (std::fabs(point.lod) > DBL_MAX)  // the good model gave an infinite score
            point.lod = params.min_accept_lod * (rng.nextDouble() + 1.0);
        else
            point.lod = (point.prior - v) + point.lod;
        if (!isValid()) return;  // another chunk met a NaN
    }
}

double GaussianMixtureModel::mixtureLog10(const Datum& d) const {
    return log10SumOfPowers(gaussians.size(),
                            [&](size_t k) {
                                return dropped[k] ? -INFINITE : mixtureWeightLog10[k] + gaussians[k]->evaluateLog10(d);
                            });
}

double GaussianMixtureModel::evaluateDatum(Datum& d, JavaUtil::Random& rng) const {
    return anyMissing(d) ? evaluateMarginalized(d, rng) : mixtureLog10(d);
}

double GaussianMixtureModel::evaluateMarginalized(Datum& d, JavaUtil::Random& rng) const {
    const int draws = params.iter_for_marginal;
    const size_t n = d.missing.size();
    Log10Mean mean;
    if (params.iter_for_marginal_mode == 0) {
        // One missing annotation at a time; the others keep their values.
        for (size_t j = 0; j < n; ++j) {
            if (!d.missing[j]) continue;
            for (int r = 0; r < draws; ++r) {
                d.annotations[j] = rng.nextGaussian();
                mean.add(mixtureLog10(d));
            }
        }
    } else {
        const int64_t missingCount = std::count(d.missing.begin(), d.missing.end(), true);
        for (int64_t r = 0; r < int64_t(draws) * missingCount; ++r) {
            for (size_t j = 0; j < n; ++j)
                if (d.missing[j]) d.annotations[j] = rng.nextGaussian();
            mean.add(mixtureLog10(d));
        }
    }
    return mean.log10Mean();
}

double GaussianMixtureModel::evaluateOneAnnotation(const Datum& d, int a) const {
    if (d.isMissing(size_t(a))) return NO_VALUE;
    const double x = d.annotations[size_t(a)];
    return log10SumOfPowers(gaussians.size(), [&](size_t k) {
        if (dropped[k]) return -INFINITE;
        // The variance stands where the standard deviation belongs; kept,
        // as the culprits depend on it.
        const double s = gaussians[k]->sigma(size_t(a), size_t(a));
        const double z = (x - gaussians[k]->mu[size_t(a)]) / s;
        return (-(z * z) * varcal::HALF_LOG10_E - std::log10(SQRT_TWO_PI * s)) + mixtureWeightLog10[k];
    });
}

void findCulprit(const std::vector<Datum*>& data, GaussianMixtureModel* good, GaussianMixtureModel* bad) {
    static ProfileStat* const stat = get_profile_stat("findCulprit");
    ScopedTimer timer(stat);
    GaussianMixtureModel::runChunks(good->pool, good->params.partsize, data.size(), [&](int, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            Datum& point = *data[i];
            int best = -1;
            double bestValue = DBL_MAX;
            for (size_t a = 0; a < point.annotations.size(); ++a) {
                const double g = good->evaluateOneAnnotation(point, int(a));
                const double b = bad->evaluateOneAnnotation(point, int(a));
                if (!std::isnan(g) && !std::isnan(b) && bestValue > g - b) {
                    best = int(a);
                    bestValue = g - b;
                }
            }
            point.culprit = best;
        }
    });
}
