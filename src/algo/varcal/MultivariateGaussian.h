#pragma once
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "algo/varcal/JavaRandom.h"
#include "algo/varcal/LinearAlgebra.h"

struct Datum;

namespace varcal {
inline constexpr double HALF_LOG10_E = 0.21714724095162588;  // 0.5 log10(e), the density's exponent in log10
}

// A covariance that stays singular after a ridge was added to its
// diagonal: the component has no density, and the model cannot be fitted.
class SingularCovariance : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One multivariate Gaussian over the normalised annotation vectors: a mean,
// a covariance, and the cached precision and log10 normalising term that
// make an evaluation n^2 multiply-adds.
class MultivariateGaussian {
public:
    explicit MultivariateGaussian(int n);
    virtual ~MultivariateGaussian() = default;
    MultivariateGaussian(const MultivariateGaussian&) = delete;
    MultivariateGaussian& operator=(const MultivariateGaussian&) = delete;

    // A mean uniform in [-4, 4) per annotation.
    void initRandomMu(JavaUtil::Random& rng);
    // sigma := M M^T for a random lower-triangular M whose entries have
    // magnitudes in [0.55, 1.8) and random signs.
    void initRandomSigma(JavaUtil::Random& rng);
    // Sum over i of (mu[i] - x[i])^2, in index order.
    double squaredDistance(const double* x) const;
    // log10 of the density at x, with the cached precision and term.
    double evaluateLog10(const double* x) const;
    double evaluateLog10(const Datum& d) const;
    // sigmaInverse := sigma^-1 by LU. A singular sigma (LAPACK reports a
    // zero pivot) gets a small ridge on its diagonal, kept in sigma so that
    // the density stays one Gaussian, and is inverted again; still
    // singular, it throws SingularCovariance.
    void invertSigma();
    // The plain Gaussian density: the precision is sigma^-1 and the term
    // -(n/2) log10(2 pi) - log10(det sigma) / 2.
    void precomputeForEvaluation();
    // Writes the hyper-parameters, the mean and the covariance as text,
    // each line starting with prefix.
    void print(FILE* out, const char* prefix) const;

    varcal::Vector mu;
    varcal::Matrix sigma;
    varcal::Matrix sigmaInverse;
    // Row i of sigmaInverse, refreshed by both precompute operations.
    std::vector<const double*> sigmaInverseRows;
    int dimension;
    double probSum = 0.0;  // total responsibility of the last M-step
    // Variational hyper-parameters: degrees of freedom of the precision,
    // weight of the mean, Dirichlet count of the mixture weight.
    double hp_a = 0.0;
    double hp_b = 0.0;
    double hp_lambda = 0.0;
    double cachedDenomLog10 = 0.0;

    // The natural or decimal log of the determinant of sigma: by Cholesky,
    // or, where that fails (a sigma that is not positive definite), by LU
    // with a determinant <= 0 taken as the smallest normal double.
    double logDeterminant(bool natural) const;

protected:
    // sigmaInverseRows := the rows of sigmaInverse.
    void pointRows();
};

// A component of the variational-Bayes mixture: the hyper-parameters'
// updates and the per-chunk sufficient statistics of one M-step, which the
// chunk tasks of the mixture fill and the merge sums in chunk order.
class BayesianMultivariateGaussian : public MultivariateGaussian {
public:
    BayesianMultivariateGaussian(int n, double priorCounts, double shrinkage, double dirichlet);

    // The M-step, in calling order; the mixture fills chunkProbSum and
    // chunkMuSum before combineMeans and chunkScatter before
    // finishMaximization.
    void resetAccumulators(int numChunks, bool finalStep);
    void combineMeans(int numChunks, const varcal::Vector& mu0, double shrinkage);
    void finishMaximization(int numChunks, const varcal::Vector& mu0, const varcal::Matrix& sigma0, bool finalStep,
                            double shrinkage, double dirichlet, double priorCounts);
    // The variational density of the E-step: precision hp_a sigma^-1 and a
    // term holding the expected log mixture weight; sumLambda is the sum of
    // hp_lambda over the mixture.
    void precomputeForVB(double sumLambda);

    varcal::Matrix shrinkageScatter;
    varcal::Matrix scatterSum;
    double dataWeight = 0.0;
    double priorWeight = 0.0;
    std::vector<double> chunkProbSum;
    std::vector<varcal::Vector> chunkMuSum;
    // Upper triangle only; below the diagonal stays 0.
    std::vector<varcal::Matrix> chunkScatter;
};
