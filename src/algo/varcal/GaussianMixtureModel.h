#pragma once
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "algo/varcal/JavaRandom.h"
#include "algo/varcal/LinearAlgebra.h"
#include "algo/varcal/MultivariateGaussian.h"
#include "algo/varcal/VarCalParams.h"

struct Datum;
class thread_coop;

// The statistical model of the variant recalibration: a mixture of K
// Gaussian components over the points' normalised annotation vectors,
// fitted by variational Bayes (random start refined by k-means, then E and
// M steps until the mixture weights settle, then one maximum-likelihood
// step), and then used to score points.
//
// Every step that walks the data cuts it into chunks of params.partsize
// points, runs them as tasks on the run's pool and merges per-chunk sums in
// chunk order afterwards, so that the model and the scores do not depend on
// the number of threads. A failure inside any chunk is rethrown once every
// chunk of the step has ended, before anything is merged.
class GaussianMixtureModel {
public:
    using ChunkTask = std::function<void(int chunk, size_t begin, size_t end)>;

    // K components of dimension n; params is copied; random, the run's
    // generator, is shared with the run and must outlive the model.
    GaussianMixtureModel(int K, int n, const VarCalParams* params, JavaUtil::Random* random);
    virtual ~GaussianMixtureModel();
    GaussianMixtureModel(const GaussianMixtureModel&) = delete;
    GaussianMixtureModel& operator=(const GaussianMixtureModel&) = delete;

    // The whole training run, with its progress and the model dumps on
    // standard error. Throws when a component's covariance cannot be
    // inverted even with a ridge.
    void fit(const std::vector<Datum*>& data);
    // Random means, kmeansIter rounds of k-means, random covariances.
    void initRandomModel(const std::vector<Datum*>& data, int kmeansIter);
    void kmeansAssign(const std::vector<Datum*>& data);
    void kmeansUpdate(const std::vector<Datum*>& data);
    void EStep(const std::vector<Datum*>& data);
    void MStep(const std::vector<Datum*>& data);
    // New weights from the components' responsibility sums; returns the sum
    // of their absolute changes.
    double updateMixtureWeights();
    // The final maximum-likelihood step under the last responsibilities,
    // the prior's scatter kept in each covariance; a component left without
    // responsibility is dropped.
    void evaluateModelParam(const std::vector<Datum*>& data);
    // Components by descending weight (equal weights: higher index first).
    void print(FILE* out) const;

    // Scoring (GaussianMixtureEvaluate.cpp).
    // Switches every component to its plain Gaussian density, for good.
    void precomputeForEvaluation();
    // Not contrastive: every point's lod := its log10 density under the
    // model. Contrastive: lod := prior + lod - density (the good model's
    // score turned into log odds); an infinite good score becomes a random
    // value in (2 min_accept_lod, min_accept_lod]. A NaN density clears
    // valid and stops the scoring.
    void evaluateData(const std::vector<Datum*>& data, bool contrastive);
    // log10 of the mixture density at d; marginalised over d's missing
    // annotations, whose values are redrawn from rng.
    double evaluateDatum(Datum& d, JavaUtil::Random& rng) const;
    double evaluateMarginalized(Datum& d, JavaUtil::Random& rng) const;
    // log10 of the mixture of the one-annotation densities of annotation a;
    // NaN when it is missing.
    double evaluateOneAnnotation(const Datum& d, int a) const;
    bool isValid() const { return valid.load(std::memory_order_relaxed); }

    // (count - 1) / partsize + 1 chunks: one empty chunk for no data.
    static int chunkCount(size_t count, int partsize);
    // task(c, begin, end) for every chunk c of [0, count): on the pool's
    // threads and the caller, or, without a pool, on the caller in chunk
    // order. Returns when every chunk has ended; then rethrows the first
    // failure in chunk order.
    static void runChunks(thread_coop* pool, int partsize, size_t count, const ChunkTask& task);

    int numGaussians;
    VarCalParams params;
    varcal::Vector priorMu;
    varcal::Matrix priorSigma;
    std::vector<std::unique_ptr<BayesianMultivariateGaussian>> gaussians;
    std::vector<double> mixtureWeightLog10;
    // [k][i]: responsibility of component k for point i in the last E-step.
    std::vector<std::vector<double>> responsibilities;
    // [k]: the final step found component k without responsibility: its
    // weight is 0 and it takes no part in any score.
    std::vector<bool> dropped;
    bool readyForEvaluation = false;
    JavaUtil::Random* random;
    thread_coop* pool = nullptr;  // none: every step runs on the caller

private:
    void runChunks(size_t count, const ChunkTask& task) const { runChunks(pool, params.partsize, count, task); }
    void kmeansAssign_compute(const std::vector<Datum*>& data, size_t begin, size_t end) const;
    void kmeansUpdate_compute(const std::vector<Datum*>& data, size_t begin, size_t end, double* sums,
                              uint64_t* counts) const;
    void EStep_compute(const std::vector<Datum*>& data, size_t begin, size_t end);
    void maximizeComponents(const std::vector<Datum*>& data, const varcal::Vector& mu0, const varcal::Matrix& sigma0,
                            double shrinkage, double dirichlet, double priorCounts, bool finalStep);
    void accumMu_compute(const std::vector<Datum*>& data, size_t begin, size_t end, int chunk) const;
    void accumSigma_compute(const std::vector<Datum*>& data, size_t begin, size_t end, int chunk) const;
    void evaluateData_compute(const std::vector<Datum*>& data, size_t begin, size_t end, bool contrastive,
                              JavaUtil::Random& rng);
    // log10 of the mixture density at d's current annotation values.
    double mixtureLog10(const Datum& d) const;

    // Cleared by a NaN score; chunk tasks of one scoring read and clear it.
    std::atomic<bool> valid{true};
};

// Every point's culprit: the annotation whose one-annotation densities
// speak most for the bad model against the good one (lowest good - bad;
// ties to the lower index; -1 when every annotation is missing).
void findCulprit(const std::vector<Datum*>& data, GaussianMixtureModel* good, GaussianMixtureModel* bad);
