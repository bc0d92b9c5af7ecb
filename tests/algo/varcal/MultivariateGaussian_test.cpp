// VarCal's Gaussian components: densities, log-determinants, determinants
// and inverses against numpy and scipy (tests/data/make_varcal_gaussians.py),
// the variational term with Boost's digamma against scipy's, the random
// initialisation's draws, the text dump, and singular covariances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "algo/varcal/MultivariateGaussian.h"
#include "algo/varcal/VariantDatum.h"
#include "support/TestSupport.h"

#include <boost/math/special_functions/digamma.hpp>

namespace {
// Reads a table of reference values once and holds the Gaussian classes to it, with hand-worked
// cases for what the table does not cover. The parsed table is a function-local static that the
// first two tests share and cannot change. Those tests build a Gaussian of a component's
// dimension, copy in its mean and covariance, run a precompute step and only then compare the
// cached inverse, determinants and densities. The remaining tests set small matrices by hand or
// replay a second random generator with the same seed.
struct OracleComponent {
    int n = 0;
    double condition = 0;
    std::vector<double> mu, sigma, inverse;
    double logDet = 0, log10Det = 0, det = 0;
    std::vector<std::pair<double, std::vector<double>>> points;  // (log10 density, x)
};

struct Oracle {
    std::vector<OracleComponent> components;
    std::vector<std::pair<double, double>> digamma;  // (x, psi(x))

    // Looks the argument up by exact equality, which works because the arguments asked for are
    // whole or half numbers and so exact in binary. An absent argument records a failure and
    // yields 0, so the calling test goes on but cannot pass.
    double psi(double x) const {
        for (const auto& [at, value] : digamma)
            if (at == x) return value;
        ADD_FAILURE() << "no digamma of " << x << " in the table";
        return 0;
    }
};

const Oracle& oracle() {
    static const Oracle table = [] {
        Oracle o;
        std::istringstream in(read_file(test_data("varcal_gaussians.txt")));
        // Each line is a kind word followed by numbers. A component line opens a new entry and the
        // lines after it fill the last one, so it has to come before its mu, sigma and other
        // lines: back() on an empty vector is undefined.
        for (std::string text; std::getline(in, text);) {
            std::istringstream line(text);
            std::string kind;
            line >> kind;
            std::vector<double> values;
            for (double v; line >> v;) values.push_back(v);
            if (kind == "component") {
                o.components.emplace_back();
                o.components.back().n = int(values.at(0));
                o.components.back().condition = values.at(1);
            } else if (kind == "mu") {
                o.components.back().mu = values;
            } else if (kind == "sigma") {
                o.components.back().sigma = values;
            } else if (kind == "inverse") {
                o.components.back().inverse = values;
            } else if (kind == "logdet") {
                o.components.back().logDet = values.at(0);
                o.components.back().log10Det = values.at(1);
            } else if (kind == "det") {
                o.components.back().det = values.at(0);
            } else if (kind == "point") {
                // The first number is the expected log10 density, the rest are the point's
                // coordinates.
                o.components.back().points.emplace_back(values.at(0), std::vector<double>(values.begin() + 1, values.end()));
            } else if (kind == "digamma") {
                o.digamma.emplace_back(values.at(0), values.at(1));
            }
        }
        return o;
    }();
    return table;
}

// The Gaussian must already have dimension c.n. The table's covariance is row by row: with n = 3,
// entry (1, 2) is element 1 * 3 + 2 = 5.
void setComponent(MultivariateGaussian& g, const OracleComponent& c) {
    for (int i = 0; i < c.n; ++i) {
        g.mu[size_t(i)] = c.mu[size_t(i)];
        for (int j = 0; j < c.n; ++j) g.sigma(size_t(i), size_t(j)) = c.sigma[size_t(i * c.n + j)];
    }
}

std::string printed(const MultivariateGaussian& g, const char* prefix) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    g.print(out, prefix);
    // The stream sets buffer and size for good only when it is flushed or closed, so the text is
    // copied after this call. The buffer is malloc'ed and belongs to the caller, hence the free.
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// |ours - expected| within relative * |expected|.
#define EXPECT_RELATIVE(ours, expected, relative) \
    EXPECT_NEAR(ours, expected, (relative) * std::fabs(expected)) << #ours

TEST(MultivariateGaussian, DensityDeterminantAndInverseAgainstNumpy) {
    ASSERT_EQ(oracle().components.size(), 21u);
    for (const OracleComponent& c : oracle().components) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", condition " + std::to_string(c.condition));
        MultivariateGaussian g(c.n);
        setComponent(g, c);
        testing::internal::CaptureStderr();
        g.precomputeForEvaluation();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no fallback, no ridge
        // The inverse loses digits with the condition number, as numpy's.
        const double inverseTolerance = 1e-14 * c.condition;
        // Errors are measured against the largest entry of the inverse, since a small entry can
        // lose far more of its own digits. With condition 3 and a largest entry of 2, each may be
        // off by 6e-14.
        double largest = 0;
        for (double v : c.inverse) largest = std::max(largest, std::fabs(v));
        for (size_t i = 0; i < c.inverse.size(); ++i)
            EXPECT_NEAR(g.sigmaInverse.data()[i], c.inverse[i], inverseTolerance * largest) << i;
        EXPECT_RELATIVE(varcal::determinant(g.sigma), c.det, 1e-12);
        // A log-determinant's error grows with the condition number too.
        EXPECT_NEAR(g.logDeterminant(true), c.logDet, 1e-12 * std::fabs(c.logDet) + 1e-16 * c.condition);
        EXPECT_NEAR(g.logDeterminant(false), c.log10Det, 1e-12 * std::fabs(c.log10Det) + 1e-16 * c.condition);
        for (const auto& [expected, x] : c.points) EXPECT_RELATIVE(g.evaluateLog10(x.data()), expected, 1e-10);
    }
}

TEST(MultivariateGaussian, VariationalTermWithDigammaAgainstScipy) {
    for (const auto& [x, psi] : oracle().digamma) EXPECT_RELATIVE(boost::math::digamma(x), psi, 1e-14);
    // hp_a 21, hp_b 7, hp_lambda 1000.5 in a mixture whose lambdas sum to 350000.
    for (const OracleComponent& c : oracle().components) {
        // Only the well-conditioned components are used, so the fixed tolerances below need no
        // term for the condition number.
        if (c.condition != 3.0) continue;
        SCOPED_TRACE("n " + std::to_string(c.n));
        BayesianMultivariateGaussian g(c.n, 21.0, 7.0, 1000.5);
        setComponent(g, c);
        g.precomputeForVB(350000.0);
        double expectedLogPrecision = 0;
        // One digamma per dimension, at (hp_a - j) / 2: for n = 2 these are 10.5 and 10.
        for (int j = 0; j < c.n; ++j) expectedLogPrecision += oracle().psi((21.0 - j) * 0.5);
        const double n = c.n;
        // The digamma difference is the expected log mixture weight, the bracket the expected
        // log-determinant of the precision, and n / 14 is n / (2 * hp_b). The sum is in natural
        // logs, so it is divided by ln 10 at the end.
        const double expected = ((oracle().psi(1000.5) - oracle().psi(350000.0)) +
                                 0.5 * (n * std::log(2.0) + (expectedLogPrecision - c.logDet)) - n / 14.0) /
                                std::log(10.0);
        EXPECT_RELATIVE(g.cachedDenomLog10, expected, 1e-12);
        // After precomputeForVB the stored inverse is already multiplied by hp_a. The absolute
        // 1e-13 leaves room for entries that are zero or nearly so.
        for (size_t i = 0; i < c.inverse.size(); ++i)
            EXPECT_NEAR(g.sigmaInverse.data()[i], 21.0 * c.inverse[i], 1e-12 * 21.0 * std::fabs(c.inverse[i]) + 1e-13);
    }
}

TEST(MultivariateGaussian, RandomStartDrawsInOrder) {
    // Both generators start from one seed, so the replay must draw in the same order as the code:
    // all of mu first, then sigma.
    JavaUtil::Random random(5), replay(5);
    MultivariateGaussian g(3);
    g.initRandomMu(random);
    g.initRandomSigma(random);
    double lower[3][3] = {};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.mu[size_t(i)], replay.nextDouble() * 8.0 - 4.0);
    // Column by column, each entry a double then a sign.
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            // The double is drawn in its own statement because C++ does not fix the order in which
            // a product's operands are evaluated, and the sign has to be drawn second. A draw of
            // 0.4 gives a magnitude of 1.05.
            const double u = replay.nextDouble();
            lower[j][i] = (u * 1.25 + 0.55) * (replay.nextBoolean() ? -1.0 : 1.0);
        }
    // Equal states show that no draw was added or skipped: three doubles for mu, then six doubles
    // and six booleans for the triangle.
    EXPECT_EQ(random.state(), replay.state());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The covariance is the lower triangle times its transpose. Entries above the diagonal
            // stay 0 and add nothing, so the full sum over k can still be compared exactly.
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += lower[i][k] * lower[j][k];
            EXPECT_EQ(g.sigma(size_t(i), size_t(j)), sum);
        }
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(g.mu[size_t(i)], -4.0);
        EXPECT_LT(g.mu[size_t(i)], 4.0);
    }
}

TEST(MultivariateGaussian, PrintWithNoAndTwoDimensions) {
    BayesianMultivariateGaussian none(0, 20, 1, 0.001);
    none.precomputeForEvaluation();
    Datum empty;
    // With no dimensions there is no quadratic term, so the density is the cached term alone; the
    // empty matrix has determinant 1.
    EXPECT_EQ(none.evaluateLog10(empty), none.cachedDenomLog10);
    EXPECT_EQ(varcal::determinant(none.sigma), 1.0);
    EXPECT_EQ(printed(none, "  "),
              "  hp_a = 20.000000, hp_b = 1.000000, hp_lambda = 0.001000, probSum = 0.000000, "
              "cachedDenomLog10 = 0.000000, det = 1.000000\n  mu = [ ]\n");

    BayesianMultivariateGaussian two(2, 20, 1, 0.001);
    two.mu[0] = 1.5;
    two.mu[1] = -0.25;
    two.sigma(0, 0) = 2;
    two.sigma(0, 1) = two.sigma(1, 0) = 0.5;
    two.sigma(1, 1) = 1;
    two.probSum = 12.5;
    two.precomputeForEvaluation();
    char term[32];
    // The cached term is taken from the object itself, so this checks the layout of the dump and
    // not the value. The determinant is worked by hand: 2 * 1 - 0.5 * 0.5 = 1.75.
    snprintf(term, sizeof term, "%f", two.cachedDenomLog10);
    EXPECT_EQ(printed(two, "    "), "    hp_a = 20.000000, hp_b = 1.000000, hp_lambda = 0.001000, probSum = 12.500000, "
                                    "cachedDenomLog10 = " + std::string(term) + ", det = 1.750000\n"
                                    "    mu = [ 1.500000\t-0.250000 ]\n"
                                    "    sigma = 2.000000\t0.500000\n"
                                    "            0.500000\t1.000000\n");
}

TEST(MultivariateGaussian, SingularCovariances) {
    // A zero row: Cholesky fails and the LU determinant 0 is floored.
    MultivariateGaussian g(2);
    g.sigma(0, 0) = 2;
    testing::internal::CaptureStderr();
    // Both bases give the log of the same floor: -307.65 * 2.302585 is about -708.40. These calls
    // come before the precompute step, which changes sigma itself.
    EXPECT_EQ(g.logDeterminant(false), -307.6526555685888);
    EXPECT_EQ(g.logDeterminant(true), -708.3964185322641);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cholesky failed, fall back to LUDecomposition\nCholesky failed, fall back to LUDecomposition\n");
    // LAPACK reports the zero pivot: the covariance gets a ridge of 1e-6
    // times its mean variance, and the density is that of the ridged
    // covariance, not of a garbage inverse.
    testing::internal::CaptureStderr();
    g.precomputeForEvaluation();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Gaussian component: singular covariance (LAPACK info 2), 1e-06 added to its diagonal\n");
    // The mean variance is (2 + 0) / 2 = 1, so the ridge is 1e-6 on both diagonal entries.
    EXPECT_EQ(g.sigma(0, 0), 2 + 1e-6);
    EXPECT_EQ(g.sigma(1, 1), 1e-6);
    // The second coordinate is chosen so that its squared distance over the ridged variance, 1e-6
    // / 1e-6, is 1.
    const double x[2] = {0.5, 0.001};
    const double expected =
        (-0.5 * (0.25 / (2 + 1e-6) + 1e-6 / 1e-6) - std::log(2 * M_PI) - 0.5 * std::log((2 + 1e-6) * 1e-6)) /
        std::log(10.0);
    EXPECT_NEAR(g.evaluateLog10(x), expected, 1e-9);

    // A singular covariance that the ridge leaves singular: the component
    // fails with a message instead of scoring with garbage. diag(2, 0, -e),
    // where e is exactly the ridge of that matrix (1e-6 times its mean
    // absolute diagonal).
    double e = 1e-6;
    // The ridge depends on e and e on the ridge, so it is found by iteration. Each step shrinks
    // the error about three million times, and e settles near 6.66667e-07; the assertion then
    // demands an exact fixed point, because -e plus the ridge must cancel to exactly 0.
    for (int i = 0; i < 20; ++i) e = 1e-6 * ((2.0 + e) / 3.0);
    ASSERT_EQ(e, 1e-6 * ((2.0 + e) / 3.0));
    MultivariateGaussian lost(3);
    // The middle diagonal entry stays 0, which makes the first inversion fail and brings in the
    // ridge; the third pivot then becomes 0.
    lost.sigma(0, 0) = 2;
    lost.sigma(2, 2) = -e;
    testing::internal::CaptureStderr();
    try {
        lost.precomputeForEvaluation();
        ADD_FAILURE() << "no exception";
    } catch (const SingularCovariance& error) {
        char text[128];
        snprintf(text, sizeof text, "the covariance is singular (LAPACK info 3) even with %g added to its diagonal", e);
        EXPECT_EQ(std::string(error.what()), text);
    }
    // Ends the capture begun before the try block; the text is dropped, as only the exception's
    // message matters here.
    testing::internal::GetCapturedStderr();
}
}  // namespace

#undef EXPECT_RELATIVE
