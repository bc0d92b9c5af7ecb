/*
 * Evaluates a Gaussian density in log10 and does one component's share of a mixture's M-step.
 * Evaluation reads the mean, the row pointers into the precision and the cached term, so a
 * precompute operation must run after each change to mu or sigma. The M-step passes its state
 * along in members: resetAccumulators clears them, combineMeans leaves the data mean and the two
 * blending weights, and finishMaximization uses these to finish mu and sigma. precomputeForVB then
 * turns the updated hyper-parameters into a density again, while precomputeForEvaluation takes
 * sigma as a finished covariance.
 */
#include "algo/varcal/MultivariateGaussian.h"

#include <boost/math/special_functions/digamma.hpp>
#include <cfloat>
#include <cmath>
#include <string>

#include "algo/varcal/VariantDatum.h"

using varcal::Matrix;
using varcal::Vector;

namespace {
constexpr double LOG10_TWO_PI = 0.798179868358115;
constexpr double LN_2 = 0.6931471805599453;
constexpr double LN_10 = 2.302585092994046;
// The ridge a singular covariance gets, relative to its mean variance:
// small enough to leave a well-spread dimension as it is, large enough that
// LU finds no exact zero pivot.
constexpr double RIDGE = 1e-6;
// The difference vector of an evaluation lives on the stack up to this many
// annotations; a model of more is unusual and pays for a heap buffer.
constexpr size_t STACK_DIMENSIONS = 32;

// "%5.6f" of every element of a row, separated by tabs.
void printValues(FILE* out, const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i) fprintf(out, i == 0 ? "%5.6f" : "\t%5.6f", values[i]);
}
}  // namespace

// The row pointers start as null, so no evaluation may run before one of the precompute operations
// has set them.
MultivariateGaussian::MultivariateGaussian(int n)
    : mu(varcal::zeroVector(size_t(n))),
      sigma(varcal::zeroMatrix(size_t(n))),
      sigmaInverse(varcal::zeroMatrix(size_t(n))),
      sigmaInverseRows(size_t(n), nullptr),
      dimension(n) {}

void MultivariateGaussian::initRandomMu(JavaUtil::Random& rng) {
    for (int i = 0; i < dimension; ++i) mu[size_t(i)] = rng.nextDouble() * 8.0 - 4.0;
}

void MultivariateGaussian::initRandomSigma(JavaUtil::Random& rng) {
    const size_t n = size_t(dimension);
    Matrix lower = varcal::zeroMatrix(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i; j < n; ++j) {
            // The number and its sign are drawn in this order, column by column from the diagonal
            // down; another order would give another sigma for the same seed. A draw of 0.5 gives
            // 1.175 or -1.175. As no diagonal entry can be 0, the product below is positive
            // definite.
            const double u = rng.nextDouble();
            const bool negative = rng.nextBoolean();
            lower(j, i) = (u * 1.25 + 0.55) * (negative ? -1.0 : 1.0);
        }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (size_t k = 0; k < n; ++k) sum += lower(i, k) * lower(j, k);
            sigma(i, j) = sum;
        }
}

double MultivariateGaussian::squaredDistance(const double* x) const {
    const double* mean = mu.data().data();
    double sum = 0.0;
    for (size_t i = 0; i < size_t(dimension); ++i) {
        const double d = mean[i] - x[i];
        sum += d * d;
    }
    return sum;
}

// Computes q = e^T P e for the difference e and the cached precision P. The exponent -q/2 is
// natural, so it is scaled by log10(e): q = 2 adds about -0.434 to the cached term.
double MultivariateGaussian::evaluateLog10(const double* x) const {
    const size_t n = size_t(dimension);
    varcal::ScratchValues<STACK_DIMENSIONS> scratch(n);
    double* e = scratch.data();
    const double* mean = mu.data().data();
    for (size_t j = 0; j < n; ++j) e[j] = x[j] - mean[j];
    double q = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double* row = sigmaInverseRows[i];
        double t = 0.0;
        for (size_t j = 0; j < n; ++j) t += row[j] * e[j];
        q += t * e[i];
    }
    return q * -varcal::HALF_LOG10_E + cachedDenomLog10;
}

double MultivariateGaussian::evaluateLog10(const Datum& d) const { return evaluateLog10(d.annotations.data()); }

void MultivariateGaussian::invertSigma() {
    int info = varcal::invertMatrix(sigma, sigmaInverse);
    if (info == 0) return;
    // LAPACK found an exact zero pivot: the "inverse" it leaves is garbage,
    // which the log-determinant floor would hide behind a finite density.
    const size_t n = size_t(dimension);
    // The mean size of the diagonal makes the ridge follow the data's scale: variances 4 and 0
    // give a scale of 2 and a ridge of 2e-6.
    double scale = 0.0;
    for (size_t i = 0; i < n; ++i) scale += std::fabs(sigma(i, i));
    scale /= double(n);
    // The negated test also catches NaN. An all-zero diagonal falls back to 1, since a ridge of 0
    // would leave the matrix singular.
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
    const double ridge = RIDGE * scale;
    fprintf(stderr, "Gaussian component: singular covariance (LAPACK info %d), %g added to its diagonal\n", info,
            ridge);
    for (size_t i = 0; i < n; ++i) sigma(i, i) += ridge;
    info = varcal::invertMatrix(sigma, sigmaInverse);
    if (info != 0) {
        char text[128];
        snprintf(text, sizeof text, "the covariance is singular (LAPACK info %d) even with %g added to its diagonal",
                 info, ridge);
        throw SingularCovariance(text);
    }
}

// The matrix is stored row by row without gaps, so row i starts i * n values in. The pointers
// refer to that storage and must be taken again whenever it may have been replaced.
void MultivariateGaussian::pointRows() {
    const size_t n = size_t(dimension);
    sigmaInverseRows.resize(n);
    for (size_t i = 0; i < n; ++i) sigmaInverseRows[i] = sigmaInverse.data().data() + i * n;
}

double MultivariateGaussian::logDeterminant(bool natural) const {
    std::vector<double> diagonal;
    if (varcal::choleskyDiagonal(sigma, diagonal)) {
        // The determinant is the squared product of the factor's diagonal, hence twice the sum of
        // logs: 2 and 3 give log 36. Summing logs keeps a product of many small or large entries
        // from leaving the range of a double.
        double sum = 0.0;
        for (double d : diagonal) sum += natural ? std::log(d) : std::log10(d);
        return 2.0 * sum;
    }
    fputs("Cholesky failed, fall back to LUDecomposition\n", stderr);
    double d = varcal::determinant(sigma);
    if (d <= 0.0) d = DBL_MIN;
    return natural ? std::log(d) : std::log10(d);
}

void MultivariateGaussian::precomputeForEvaluation() {
    // This comes first because it may add a ridge to sigma; the determinant taken below must
    // belong to the same matrix as the inverse.
    invertSigma();
    pointRows();
    const double logDet = logDeterminant(false);
    cachedDenomLog10 = 0.5 * double(-dimension) * LOG10_TWO_PI - 0.5 * logDet;
}

void MultivariateGaussian::print(FILE* out, const char* prefix) const {
    fprintf(out, "%shp_a = %f, hp_b = %f, hp_lambda = %f, probSum = %f, cachedDenomLog10 = %f, det = %f\n", prefix,
            hp_a, hp_b, hp_lambda, probSum, cachedDenomLog10, varcal::determinant(sigma));
    const size_t n = size_t(dimension);
    fprintf(out, "%smu = [", prefix);
    if (n > 0) fputc(' ', out);
    printValues(out, mu.data().data(), n);
    fputs(" ]\n", out);
    for (size_t i = 0; i < n; ++i) {
        fprintf(out, i == 0 ? "%ssigma = " : "        %s", prefix);
        printValues(out, sigma.data().data() + i * n, n);
        fputc('\n', out);
    }
}

// The hyper-parameters are members of the base class, so they are set in the body and not in the
// initialiser list.
BayesianMultivariateGaussian::BayesianMultivariateGaussian(int n, double priorCounts, double shrinkage,
                                                           double dirichlet)
    : MultivariateGaussian(n),
      shrinkageScatter(varcal::zeroMatrix(size_t(n))),
      scatterSum(varcal::zeroMatrix(size_t(n))) {
    hp_a = priorCounts;
    hp_b = shrinkage;
    hp_lambda = dirichlet;
}

void BayesianMultivariateGaussian::resetAccumulators(int numChunks, bool finalStep) {
    // The variational step starts from a tiny count, so that a component
    // without responsibility still has a finite mean.
    probSum = finalStep ? 0.0 : 1e-10;
    const size_t n = size_t(dimension);
    // From here until finishMaximization mu and sigma serve as accumulators, so the component
    // cannot be evaluated in between, even though its cached precision is still there.
    mu = varcal::zeroVector(n);
    sigma = varcal::zeroMatrix(n);
    shrinkageScatter = varcal::zeroMatrix(n);
    scatterSum = varcal::zeroMatrix(n);
    chunkProbSum.assign(size_t(numChunks), 0.0);
    chunkMuSum.assign(size_t(numChunks), varcal::zeroVector(n));
    chunkScatter.assign(size_t(numChunks), varcal::zeroMatrix(n));
}

// Adds the chunks in index order, so the rounding does not depend on which chunk was finished
// first. On return mu is the weighted mean of the data alone, not yet drawn towards mu0.
void BayesianMultivariateGaussian::combineMeans(int numChunks, const Vector& mu0, double shrinkage) {
    const size_t n = size_t(dimension);
    for (size_t c = 0; c < size_t(numChunks); ++c) {
        probSum += chunkProbSum[c];
        for (size_t j = 0; j < n; ++j) mu[j] += chunkMuSum[c][j];
    }
    for (size_t j = 0; j < n; ++j) mu[j] /= probSum;
    // The share of the data against the prior: a shrinkage of 1 and a probSum of 3 give 0.75 and
    // 0.25.
    dataWeight = probSum / (shrinkage + probSum);
    priorWeight = 1.0 - dataWeight;
    // The scatter between data mean and prior mean needs the unblended mu, so it is formed here,
    // before finishMaximization overwrites it.
    const double f = dataWeight * shrinkage;
    for (size_t j = 0; j < n; ++j)
        for (size_t k = 0; k < n; ++k) shrinkageScatter(j, k) = (f * (mu[j] - mu0[j])) * (mu[k] - mu0[k]);
}

void BayesianMultivariateGaussian::finishMaximization(int numChunks, const Vector& mu0, const Matrix& sigma0,
                                                      bool finalStep, double shrinkage, double dirichlet,
                                                      double priorCounts) {
    const size_t n = size_t(dimension);
    for (size_t c = 0; c < size_t(numChunks); ++c) scatterSum += chunkScatter[c];
    // The chunks hold upper triangles only, whereas shrinkageScatter is full; mirroring after the
    // other additions would overwrite their lower halves.
    varcal::mirrorUpperTriangle(scatterSum);
    sigma += scatterSum;
    sigma += sigma0;
    sigma += shrinkageScatter;
    for (size_t i = 0; i < n; ++i) mu[i] = priorWeight * mu0[i] + dataWeight * mu[i];
    // Only the final step divides, making sigma a covariance. A variational step leaves it as a
    // summed scatter, which precomputeForVB balances by multiplying the inverse by hp_a.
    if (finalStep) {
        sigma /= probSum;
        return;
    }
    // Each count is the prior's value plus this step's responsibility, not an addition to the
    // former count, so repeated steps do not pile up.
    hp_a = priorCounts + probSum;
    hp_b = shrinkage + probSum;
    hp_lambda = probSum + dirichlet;
}

void BayesianMultivariateGaussian::precomputeForVB(double sumLambda) {
    invertSigma();
    sigmaInverse *= hp_a;
    pointRows();
    const double n = double(dimension);
    double expectedLogPrecision = 0.0;
    // The arguments stay above 0 only while hp_a exceeds dimension - 1.
    for (int j = 0; j < dimension; ++j) expectedLogPrecision += boost::math::digamma((hp_a - double(j)) * 0.5);
    // sigma itself was not scaled by hp_a, so this is the determinant of the plain scatter; the
    // digamma sum above accounts for hp_a.
    const double logDet = logDeterminant(true);
    const double expectedLogWeight = boost::math::digamma(hp_lambda) - boost::math::digamma(sumLambda);
    // All terms are natural logs until the division by LN_10, which brings them to the log10 scale
    // of evaluateLog10. The last one lowers the density of a component with an uncertain mean: n =
    // 2 and hp_b = 10 give -0.1.
    cachedDenomLog10 =
        (expectedLogWeight + 0.5 * (n * LN_2 + (expectedLogPrecision - logDet)) + (-n) / (2.0 * hp_b)) / LN_10;
}
