/*
 * Trains a mixture of Gaussians on annotation vectors; fit drives the whole run and the other
 * methods are its stages. k-means passes its result through each point's assignment pointer, while
 * the E-step passes its result to the M-step through the responsibilities table. Each data pass
 * follows one pattern: the caller prepares storage, chunk tasks write to places no other chunk
 * touches, and the caller merges once they have ended. Random numbers are drawn on the calling
 * thread alone, between passes, so thread timing cannot change their sequence. An E-step must come
 * before the maximisation that reads its responsibilities, and the weights are updated after the
 * maximisation that sets the sums they come from.
 */
#include "algo/varcal/GaussianMixtureModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <string>
#include <utility>

#include "algo/varcal/VariantDatum.h"
#include "base/ProfileStat.h"
#include "base/thread_coop.h"

using varcal::Matrix;
using varcal::Vector;

namespace {
// The prior covariance of every component's precision: identity / 200.
constexpr double PRIOR_SIGMA_DIVISOR = 200.0;
// Below this total responsibility a component has no points of its own.
constexpr double EMPTY_COMPONENT = 1e-10;

// Runs a component's precompute step, naming the component when its
// covariance cannot be inverted.
template <class Step>
void forComponent(int k, Step step) {
    try {
        step();
    } catch (const SingularCovariance& e) {
        // Rethrown as the same type, so a handler for SingularCovariance still catches it; other
        // exceptions pass through unchanged. The number counts from 0, as in the output of print.
        throw SingularCovariance("Gaussian mixture model: component " + std::to_string(k) + ": " + e.what() +
                                 "; the model cannot be fitted");
    }
}
}  // namespace

// The weights start equal: with K = 8 each is log10(0.125), about -0.903. Points keep raw pointers
// to components after k-means, so the components are held by unique_ptr, whose targets do not move
// when the vector grows.
GaussianMixtureModel::GaussianMixtureModel(int K, int n, const VarCalParams* params, JavaUtil::Random* random)
    : numGaussians(K),
      params(*params),
      priorMu(varcal::zeroVector(size_t(n))),
      priorSigma(varcal::zeroMatrix(size_t(n))),
      mixtureWeightLog10(size_t(K), std::log10(1.0 / double(K))),
      responsibilities(size_t(K)),
      dropped(size_t(K), false),
      random(random) {
    // Only the diagonal is set, to 0.005; the other entries keep the zero from zeroMatrix.
    for (size_t i = 0; i < size_t(n); ++i) priorSigma(i, i) = 1.0 / PRIOR_SIGMA_DIVISOR;
    for (int k = 0; k < K; ++k)
        gaussians.push_back(std::make_unique<BayesianMultivariateGaussian>(n, this->params.prior_counts,
                                                                           this->params.shrinkage,
                                                                           this->params.dirichlet));
}

GaussianMixtureModel::~GaussianMixtureModel() = default;

// Rounds up without making an extra chunk for an exact multiple: with partsize 1000, 2000 points
// give 1999 / 1000 + 1 = 2 chunks and 2500 give 3. The signed cast matters for a count of 0, where
// an unsigned subtraction would wrap to a huge number. partsize must not be 0.
int GaussianMixtureModel::chunkCount(size_t count, int partsize) {
    return int((int64_t(count) - 1) / partsize + 1);
}

void GaussianMixtureModel::runChunks(thread_coop* pool, int partsize, size_t count, const ChunkTask& task) {
    const int chunks = chunkCount(count, partsize);
    auto range = [&](int c) {
        // Both factors are widened before the multiplication, so a large data set cannot overflow
        // int. The end is cut to count: with partsize 1000 and 2500 points, chunk 2 covers [2000,
        // 2500).
        const size_t begin = size_t(c) * size_t(partsize);
        return std::make_pair(begin, std::min(begin + size_t(partsize), count));
    };
    if (!pool) {
        for (int c = 0; c < chunks; ++c) task(c, range(c).first, range(c).second);
        return;
    }
    std::vector<std::future<void>> futures;
    std::exception_ptr failure;
    try {
        futures.reserve(size_t(chunks));
        for (int c = 0; c < chunks; ++c) {
            const auto [begin, end] = range(c);
            // The task is captured by reference, so the caller's function object must live until
            // the last future is done; the wait below provides for that. The chunk number and
            // bounds are copied because they change with each turn of the loop.
            futures.push_back(pool->submit([&task, c, begin, end] { task(c, begin, end); }));
        }
    } catch (...) {
        // A submit can fail when earlier chunks are already queued or running. The exception is
        // held back here, since leaving at once would destroy objects those chunks still use.
        failure = std::current_exception();
    }
    // The tasks write into the model's per-chunk slots: every one of them
    // ends before a failure leaves or a merge reads the slots.
    pool->wait_rethrow(futures.begin(), futures.end(), failure);
}

void GaussianMixtureModel::fit(const std::vector<Datum*>& data) {
    initRandomModel(data, params.kmeans_iter);
    fputs("Model after random init\n", stderr);
    print(stderr);
    // The responsibilities must be fresh before the M-step, and the weights follow from the sums
    // it leaves. The E-step does not read the mixture weights, so within this loop their change
    // serves to detect convergence.
    for (int i = 0; i < params.max_iter; ++i) {
        EStep(data);
        MStep(data);
        const double delta = updateMixtureWeights();
        fprintf(stderr, "iter %d: mixture weight delta %.5f\n", i, delta);
        // i counts from 0, so with min_iter = 5 the earliest stop is after the round with i = 4,
        // the fifth. Reaching max_iter ends the loop without an error.
        if (i >= params.min_iter - 1 && delta < params.prob_tol) break;
    }
    // Works from the responsibilities of the last E-step, which were computed before the last
    // M-step changed the components.
    evaluateModelParam(data);
    fputs("Model after EM\n", stderr);
    print(stderr);
}

void GaussianMixtureModel::initRandomModel(const std::vector<Datum*>& data, int kmeansIter) {
    static ProfileStat* const stat = get_profile_stat("VBEM::initRandomModel");
    ScopedTimer timer(stat);
    // The order of draws is part of the result: all means first, then any redraws in k-means, then
    // the covariances. Moving one of these steps gives each later draw different numbers from the
    // shared generator.
    for (auto& gaussian : gaussians) gaussian->initRandomMu(*random);
    for (int i = 0; i < kmeansIter; ++i) {
        kmeansAssign(data);
        kmeansUpdate(data);
    }
    for (auto& gaussian : gaussians) {
        gaussian->probSum = 1.0 / double(numGaussians);
        gaussian->initRandomSigma(*random);
    }
}

void GaussianMixtureModel::kmeansAssign(const std::vector<Datum*>& data) {
    runChunks(data.size(), [&](int, size_t begin, size_t end) { kmeansAssign_compute(data, begin, end); });
}

// Chunks run at the same time but write only to their own points, and the means stay fixed during
// the pass, so no lock is needed.
void GaussianMixtureModel::kmeansAssign_compute(const std::vector<Datum*>& data, size_t begin, size_t end) const {
    for (size_t i = begin; i < end; ++i) {
        Datum& point = *data[i];
        MultivariateGaussian* best = nullptr;
        double bestDistance = DBL_MAX;
        for (const auto& gaussian : gaussians) {
            const double d = gaussian->squaredDistance(point.annotations.data());
            // The strict comparison gives a tie to the lower index. A NaN distance never wins, so
            // a point with only NaN distances keeps a null assignment.
            if (bestDistance > d) {
                best = gaussian.get();
                bestDistance = d;
            }
        }
        point.assignment = best;
    }
}

void GaussianMixtureModel::kmeansUpdate(const std::vector<Datum*>& data) {
    const size_t K = size_t(numGaussians), n = priorMu.size();
    const size_t chunks = size_t(chunkCount(data.size(), params.partsize));
    // Per chunk: K sums of n values, then K counts.
    std::vector<double> sums(chunks * K * n, 0.0);
    // Each chunk has its own block in both arrays. With K = 2 and n = 3, the sums of chunk 1 for
    // component 1 start at (1 * 2 + 1) * 3 = 9, and its count is at 1 * 2 + 1 = 3.
    std::vector<uint64_t> counts(chunks * K, 0);
    runChunks(data.size(), [&](int c, size_t begin, size_t end) {
        kmeansUpdate_compute(data, begin, end, &sums[size_t(c) * K * n], &counts[size_t(c) * K]);
    });
    std::vector<uint64_t> total(K, 0);
    // The old means can be cleared now because the assignments are already stored in the points;
    // the means then serve as the accumulators for the merge.
    for (auto& gaussian : gaussians) gaussian->mu = varcal::zeroVector(n);
    // Floating-point addition depends on its order, so the chunks are added by index and not as
    // they finish.
    for (size_t c = 0; c < chunks; ++c)
        for (size_t k = 0; k < K; ++k) {
            for (size_t j = 0; j < n; ++j) gaussians[k]->mu[j] += sums[(c * K + k) * n + j];
            total[k] += counts[c * K + k];
        }
    for (size_t k = 0; k < K; ++k) {
        // Dividing by a count of 0 would make the mean NaN, and a NaN distance never wins a point,
        // so the cluster would stay empty in later rounds. Redraws happen here on the caller, in
        // component order, to keep the random sequence fixed.
        if (total[k] != 0)
            gaussians[k]->mu /= double(total[k]);
        else
            gaussians[k]->initRandomMu(*random);  // an empty cluster starts again elsewhere
    }
}

void GaussianMixtureModel::kmeansUpdate_compute(const std::vector<Datum*>& data, size_t begin, size_t end,
                                                double* sums, uint64_t* counts) const {
    const size_t n = priorMu.size();
    for (size_t i = begin; i < end; ++i) {
        const Datum& point = *data[i];
        for (size_t k = 0; k < gaussians.size(); ++k) {
            // Membership is decided by the component's address. A null assignment matches none, so
            // such a point adds to no sum or count.
            if (point.assignment != gaussians[k].get()) continue;
            ++counts[k];
            for (size_t j = 0; j < n; ++j) sums[k * n + j] += point.annotations[j];
            break;  // a point has one component
        }
    }
}

void GaussianMixtureModel::EStep(const std::vector<Datum*>& data) {
    static ProfileStat* const stat = get_profile_stat("VBEM::EStep");
    ScopedTimer timer(stat);
    double sumLambda = 0.0;
    // The sum over all components has to be complete before the first precompute call, because
    // each component receives it.
    for (const auto& gaussian : gaussians) sumLambda += gaussian->hp_lambda;
    for (size_t k = 0; k < gaussians.size(); ++k) {
        forComponent(int(k), [&] { gaussians[k]->precomputeForVB(sumLambda); });
        // Sized here on the caller, since the tasks write into these vectors concurrently and a
        // resize among them would move the storage.
        responsibilities[k].resize(data.size());
    }
    runChunks(data.size(), [&](int, size_t begin, size_t end) { EStep_compute(data, begin, end); });
}

void GaussianMixtureModel::EStep_compute(const std::vector<Datum*>& data, size_t begin, size_t end) {
    // The language initialises a local static once even when several tasks arrive here together.
    static ProfileStat* const stat = get_profile_stat("EStep_compute");
    ScopedTimer timer(stat);
    const size_t K = gaussians.size();
    std::vector<double> weights(K);
    for (size_t i = begin; i < end; ++i) {
        const double* x = data[i]->annotations.data();
        for (size_t k = 0; k < K; ++k) weights[k] = gaussians[k]->evaluateLog10(x);
        // Scaling by the largest density keeps distant points usable. Logs of -1000 and -1001
        // become 1 and 0.1 with sum 1.1, giving responsibilities of about 0.909 and 0.091; raised
        // directly, both powers would be 0 and the division 0 / 0.
        const double sum = varcal::powersOverLargest(weights.data(), K);
        // The components' variational terms already hold their expected
        // log weights: no separate mixture weight here.
        for (size_t k = 0; k < K; ++k) responsibilities[k][i] = weights[k] / sum;
    }
}

void GaussianMixtureModel::MStep(const std::vector<Datum*>& data) {
    static ProfileStat* const stat = get_profile_stat("VBEM::MStep");
    ScopedTimer timer(stat);
    maximizeComponents(data, priorMu, priorSigma, params.shrinkage, params.dirichlet, params.prior_counts, false);
}

void GaussianMixtureModel::evaluateModelParam(const std::vector<Datum*>& data) {
    static ProfileStat* const stat = get_profile_stat("VBEM::evaluateModelParam");
    ScopedTimer timer(stat);
    // Without a fitting iteration (max_iter 0) no E-step has sized the
    // responsibilities: one E-step gives them from the initial model.
    bool sized = true;
    for (const auto& r : responsibilities) sized = sized && r.size() == data.size();
    if (!sized) EStep(data);
    // The prior's scatter stays in the covariances: a component whose
    // points lie on a plane (few points, or an annotation of one value)
    // would otherwise have a singular covariance and give scores that are
    // not numbers or run to absurd sizes.
    maximizeComponents(data, varcal::zeroVector(priorMu.size()), priorSigma, 0.0, 0.0, 0.0, true);
    // Must come before updateMixtureWeights, which reads these flags to give a dropped component a
    // weight of zero.
    for (size_t k = 0; k < gaussians.size(); ++k) dropped[k] = gaussians[k]->probSum < EMPTY_COMPONENT;
    updateMixtureWeights();
}

// Two passes over the data are needed because the scatter is measured from the means: the first
// pass gathers responsibility and value sums, combineMeans merges them, and only then can the
// second pass take deviations. Both the M-step and the final step come through here and differ
// only in the arguments.
void GaussianMixtureModel::maximizeComponents(const std::vector<Datum*>& data, const Vector& mu0,
                                              const Matrix& sigma0, double shrinkage, double dirichlet,
                                              double priorCounts, bool finalStep) {
    const int chunks = chunkCount(data.size(), params.partsize);
    for (auto& gaussian : gaussians) gaussian->resetAccumulators(chunks, finalStep);
    runChunks(data.size(), [&](int c, size_t begin, size_t end) { accumMu_compute(data, begin, end, c); });
    for (auto& gaussian : gaussians) gaussian->combineMeans(chunks, mu0, shrinkage);
    runChunks(data.size(), [&](int c, size_t begin, size_t end) { accumSigma_compute(data, begin, end, c); });
    for (auto& gaussian : gaussians)
        gaussian->finishMaximization(chunks, mu0, sigma0, finalStep, shrinkage, dirichlet, priorCounts);
}

void GaussianMixtureModel::accumMu_compute(const std::vector<Datum*>& data, size_t begin, size_t end,
                                           int chunk) const {
    static ProfileStat* const stat = get_profile_stat("accumMu_compute");
    ScopedTimer timer(stat);
    const size_t n = priorMu.size(), K = gaussians.size();
    std::vector<double> probSums(K, 0.0);
    std::vector<double*> muSums(K);
    // The pointers lead straight into this chunk's slots, so those must not be resized while the
    // tasks run.
    for (size_t k = 0; k < K; ++k) muSums[k] = gaussians[k]->chunkMuSum[size_t(chunk)].data().data();
    // Point by point, each point's values read once for every component.
    // A responsibility of 0 adds exactly nothing to the finite sums.
    for (size_t i = begin; i < end; ++i) {
        const double* x = data[i]->annotations.data();
        for (size_t k = 0; k < K; ++k) {
            const double r = responsibilities[k][i];
            if (r == 0.0) continue;
            probSums[k] += r;
            double* muSum = muSums[k];
            for (size_t j = 0; j < n; ++j) muSum[j] += x[j] * r;
        }
    }
    for (size_t k = 0; k < K; ++k) gaussians[k]->chunkProbSum[size_t(chunk)] += probSums[k];
}

void GaussianMixtureModel::accumSigma_compute(const std::vector<Datum*>& data, size_t begin, size_t end,
                                              int chunk) const {
    static ProfileStat* const stat = get_profile_stat("accumSigma_compute");
    ScopedTimer timer(stat);
    const size_t n = priorMu.size(), K = gaussians.size();
    std::vector<double> e(n);
    // resetAccumulators zeroed the chunk's slots: the sums start there.
    std::vector<double*> scatters(K);
    for (size_t k = 0; k < K; ++k) scatters[k] = gaussians[k]->chunkScatter[size_t(chunk)].data().data();
    for (size_t i = begin; i < end; ++i) {
        const double* x = data[i]->annotations.data();
        for (size_t k = 0; k < K; ++k) {
            const double r = responsibilities[k][i];
            if (r == 0.0) continue;
            const double* mean = gaussians[k]->mu.data().data();
            for (size_t j = 0; j < n; ++j) e[j] = x[j] - mean[j];
            for (size_t j = 0; j < n; ++j) {
                const double weighted = e[j] * r;
                double* row = scatters[k] + j * n;
                // Only the diagonal and the entries to its right are summed, as the scatter is
                // symmetric. For e = (1, 2) and r = 0.5 this adds 0.5 at (0,0), 1 at (0,1) and 2
                // at (1,1), and leaves (1,0) alone.
                for (size_t l = j; l < n; ++l) row[l] += weighted * e[l];
            }
        }
    }
}

double GaussianMixtureModel::updateMixtureWeights() {
    const size_t K = gaussians.size();
    double total = 0.0;
    for (const auto& gaussian : gaussians) total += gaussian->probSum;
    std::vector<double> weights(K);
    for (size_t k = 0; k < K; ++k)
        weights[k] = dropped[k] ? -std::numeric_limits<double>::infinity() : std::log10(gaussians[k]->probSum / total);
    // Normalised once more in log space.
    const double sum = varcal::powersOverLargest(weights.data(), K);
    double delta = 0.0;
    for (size_t k = 0; k < K; ++k) {
        weights[k] = std::log10(weights[k] / sum);
        // The change is measured in log10 units against the previous weight, so it has to be taken
        // before the overwrite. Going from equal weights to 0.75 and 0.25 gives 0.1761 + 0.3010 =
        // 0.4771.
        delta += std::fabs(mixtureWeightLog10[k] - weights[k]);
        mixtureWeightLog10[k] = weights[k];
    }
    return delta;
}

void GaussianMixtureModel::print(FILE* out) const {
    std::vector<std::pair<double, int>> order;
    for (int k = 0; k < numGaussians; ++k) order.emplace_back(mixtureWeightLog10[size_t(k)], k);
    // Ascending by weight, then index; a NaN weight (a failed component)
    // counts as the smallest, so that the comparison stays a strict order.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        const bool aNaN = std::isnan(a.first), bNaN = std::isnan(b.first);
        if (aNaN != bNaN) return aNaN;
        if (!aNaN && a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    fputs("GaussianMixtureModel: \n", out);
    // Walking the ascending order backwards puts the heaviest component first and NaN weights
    // last.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        fprintf(out, "Gaussians[%d]:\n", it->second);
        fprintf(out, "    mixtureWeightLog10 = %f\n", it->first);
        gaussians[size_t(it->second)]->print(out, "    ");
    }
}
