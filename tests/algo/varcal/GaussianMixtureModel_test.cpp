// VarCal's mixture model in this process: a fit that recovers known
// clusters, the same model and scores with and without threads, chunking,
// the stopping rule, k-means' redraw of an empty cluster, the dump's order,
// scoring with missing annotations and with the bad model, a singular
// covariance, failures inside chunks, the culprit; and, in the slow suite,
// the final maximum-likelihood step against numpy with sklearn's fit
// printed beside ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/varcal/GaussianMixtureModel.h"
#include "algo/varcal/VariantDatum.h"
#include "base/thread_coop.h"
#include "support/TestSupport.h"

namespace {
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();

// Points owned together with the pointer list the model takes.
struct Points {
    std::vector<Datum> owned;
    std::vector<Datum*> list;

    void add(const std::vector<double>& values) { owned.emplace_back().annotations = values; }
    const std::vector<Datum*>& pointers() {
        list.clear();
        for (Datum& d : owned) list.push_back(&d);
        return list;
    }
};

// Three clusters in 4 dimensions with weights 0.5, 0.3 and 0.2.
const double CLUSTER_MEANS[3][4] = {{-2.5, 0.0, 1.0, -1.0}, {2.0, 2.0, -1.5, 0.5}, {0.0, -3.0, 2.0, 2.0}};
const double CLUSTER_SD[3] = {0.5, 0.4, 0.6};
const double CLUSTER_WEIGHTS[3] = {0.5, 0.3, 0.2};

Points threeClusters(size_t total) {
    Points points;
    std::mt19937_64 engine(99);
    std::normal_distribution<double> normal;
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < size_t(CLUSTER_WEIGHTS[c] * double(total)); ++i) {
            std::vector<double> x(4);
            for (int j = 0; j < 4; ++j) x[size_t(j)] = CLUSTER_MEANS[c][j] + CLUSTER_SD[c] * normal(engine);
            points.add(x);
        }
    // Interleaved, so that every chunk holds every cluster.
    std::shuffle(points.owned.begin(), points.owned.end(), engine);
    return points;
}

std::string printedModel(const GaussianMixtureModel& model) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    model.print(out);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// work() as the main function of one of `threads` pool threads, the others
// serving the pool's queue meanwhile, as in a run.
void onPool(int threads, const std::function<void(thread_coop&)>& work) {
    thread_coop pool;
    std::exception_ptr failure;
    std::vector<std::function<void()>> mains;
    mains.emplace_back([&] {
        try {
            work(pool);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    for (int t = 1; t < threads; ++t) mains.emplace_back([] {});
    pool.spawn_all(std::move(mains));
    pool.join_all();
    if (failure) std::rethrow_exception(failure);
}

// The generator of a run with the default seed: seeded, then warmed up.
JavaUtil::Random runGenerator() {
    JavaUtil::Random random(47382911);
    random.skip(JavaUtil::Random::WARM_UP_STEPS);
    return random;
}

struct Fitted {
    std::unique_ptr<JavaUtil::Random> random;  // the model's generator
    std::unique_ptr<GaussianMixtureModel> model;
    std::string fitLog;   // standard error of the fit and the scoring
    std::string printed;  // the final model
    std::vector<double> lods;
};

// Fits K components to points and scores them, on a pool of `threads`
// threads (0: none), with the generator of a run.
Fitted fitAndScore(Points& points, int K, VarCalParams params, int threads) {
    Fitted fitted;
    fitted.random = std::make_unique<JavaUtil::Random>(runGenerator());
    fitted.model = std::make_unique<GaussianMixtureModel>(K, int(points.owned[0].annotations.size()), &params,
                                                          fitted.random.get());
    GaussianMixtureModel& model = *fitted.model;
    auto work = [&](thread_coop* pool) {
        model.pool = pool;
        model.fit(points.pointers());
        model.evaluateData(points.pointers(), false);
        model.pool = nullptr;
    };
    testing::internal::CaptureStderr();
    if (threads == 0)
        work(nullptr);
    else
        onPool(threads, [&](thread_coop& pool) { work(&pool); });
    fitted.fitLog = testing::internal::GetCapturedStderr();
    fitted.printed = printedModel(model);
    for (const Datum& d : points.owned) fitted.lods.push_back(d.lod);
    return fitted;
}

TEST(GaussianMixtureModel, RecoversThreeClusters) {
    Points points = threeClusters(50000);
    VarCalParams params;
    // K-means from random means can settle with two means in one cluster
    // and one between two (the seed 47382911 without the warm-up does):
    // the run's generator does not.
    const Fitted fitted = fitAndScore(points, 3, params, 0);
    const GaussianMixtureModel& model = *fitted.model;
    const std::string& log = fitted.fitLog;
    EXPECT_EQ(log.rfind("Model after random init\nGaussianMixtureModel: \nGaussians[", 0), 0u) << log;
    EXPECT_NE(log.find("\niter 0: mixture weight delta "), std::string::npos);
    EXPECT_NE(log.find("\nModel after EM\nGaussianMixtureModel: \n"), std::string::npos);
    EXPECT_NE(log.find("\nevaluating 50000 variants\n"), std::string::npos);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("cluster " + std::to_string(c));
        int nearest = 0;
        double best = INFINITE;
        for (int k = 0; k < 3; ++k) {
            const double d = model.gaussians[size_t(k)]->squaredDistance(CLUSTER_MEANS[c]);
            if (d < best) {
                best = d;
                nearest = k;
            }
        }
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(model.gaussians[size_t(nearest)]->mu[size_t(j)], CLUSTER_MEANS[c][j], 0.05);
        EXPECT_NEAR(std::pow(10.0, model.mixtureWeightLog10[size_t(nearest)]), CLUSTER_WEIGHTS[c], 0.01);
        EXPECT_NEAR(model.gaussians[size_t(nearest)]->sigma(0, 0), CLUSTER_SD[c] * CLUSTER_SD[c], 0.02);
    }
}

TEST(GaussianMixtureModel, SameModelAndScoresWithAnyThreads) {
    // Eleven chunks, on the calling thread alone and on pools of 2 and 8
    // threads: the same model dumps and scores, to the bit.
    VarCalParams params;
    params.partsize = 1400;
    Points points = threeClusters(15000);
    const Fitted alone = fitAndScore(points, 3, params, 0);
    for (int threads : {2, 8}) {
        Points other = threeClusters(15000);
        const Fitted pooled = fitAndScore(other, 3, params, threads);
        EXPECT_EQ(pooled.fitLog, alone.fitLog) << threads;
        EXPECT_EQ(pooled.printed, alone.printed) << threads;
        EXPECT_TRUE(pooled.lods == alone.lods) << threads;
    }
}

TEST(GaussianMixtureModel, ChunksOfPartsizePoints) {
    struct Case {
        size_t points;
        int partsize, chunks;
    } cases[] = {{0, 131072, 1}, {1, 131072, 1}, {131072, 131072, 1}, {131073, 131072, 2}, {10, 3, 4}};
    for (const Case& c : cases) EXPECT_EQ(GaussianMixtureModel::chunkCount(c.points, c.partsize), c.chunks) << c.points;

    // 131,073 points: a second chunk of one point, whose sums are merged
    // after the first chunk's whether or not threads run them.
    VarCalParams params;
    params.kmeans_iter = 2;
    params.max_iter = 2;
    std::string printed;
    for (int threads : {0, 3}) {
        Points points;
        std::mt19937_64 engine(5);
        std::normal_distribution<double> normal;
        for (int i = 0; i < 131073; ++i) points.add({normal(engine) + (i % 2 ? 2 : -2), normal(engine)});
        const Fitted fitted = fitAndScore(points, 2, params, threads);
        if (printed.empty()) printed = fitted.printed;
        EXPECT_EQ(fitted.printed, printed) << threads;
    }
    JavaUtil::Random random(1);
    GaussianMixtureModel model(2, 1, &params, &random);
    Points points;
    for (int i = 0; i < 131073; ++i) points.add({i == 131072 ? 3.0 : -1.0 + 1e-5 * i});
    testing::internal::CaptureStderr();
    model.fit(points.pointers());
    testing::internal::GetCapturedStderr();
    for (const auto& gaussian : model.gaussians) {
        ASSERT_EQ(gaussian->chunkProbSum.size(), 2u);
        EXPECT_LE(gaussian->chunkProbSum[1], 1.0);
    }
    EXPECT_NEAR(model.gaussians[0]->chunkProbSum[1] + model.gaussians[1]->chunkProbSum[1], 1.0, 1e-12);
}

TEST(GaussianMixtureModel, OneComponentStopsAfterMinIter) {
    Points points = threeClusters(600);
    VarCalParams params;
    params.min_iter = 3;
    params.max_iter = 10;
    const Fitted fitted = fitAndScore(points, 1, params, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(fitted.fitLog.find("\niter " + std::to_string(i) + ": mixture weight delta 0.00000\n"),
                  std::string::npos)
            << fitted.fitLog;
    EXPECT_EQ(fitted.fitLog.find("\niter 3:"), std::string::npos);
    EXPECT_NE(fitted.printed.find("    mixtureWeightLog10 = 0.000000\n"), std::string::npos);
}

TEST(GaussianMixtureModel, EmptyKmeansClusterIsRedrawn) {
    // Every point at one place: the component nearer to it takes them all,
    // the other one gets a new random mean, drawn after the random means of
    // both and before the random covariances.
    Points points;
    for (int i = 0; i < 10; ++i) points.add({0.25, -0.5});
    VarCalParams params;
    JavaUtil::Random random(3), replay(3);
    GaussianMixtureModel model(2, 2, &params, &random);
    model.initRandomModel(points.pointers(), 1);
    double first[2][2];
    for (auto& mean : first)
        for (double& v : mean) v = replay.nextDouble() * 8.0 - 4.0;
    auto distance = [](const double* m) { return (m[0] - 0.25) * (m[0] - 0.25) + (m[1] + 0.5) * (m[1] + 0.5); };
    const size_t taker = distance(first[1]) < distance(first[0]) ? 1 : 0;
    const size_t empty = 1 - taker;
    EXPECT_EQ(model.gaussians[taker]->mu[0], 0.25);
    EXPECT_EQ(model.gaussians[taker]->mu[1], -0.5);
    const double redrawn0 = replay.nextDouble() * 8.0 - 4.0, redrawn1 = replay.nextDouble() * 8.0 - 4.0;
    EXPECT_EQ(model.gaussians[empty]->mu[0], redrawn0);
    EXPECT_EQ(model.gaussians[empty]->mu[1], redrawn1);
    EXPECT_EQ(model.gaussians[empty]->probSum, 0.5);
}

TEST(GaussianMixtureModel, PrintListsHeavierComponentsFirst) {
    VarCalParams params;
    JavaUtil::Random random(1);
    GaussianMixtureModel model(3, 1, &params, &random);
    model.mixtureWeightLog10 = {-0.5, -0.3, -0.5};
    std::string order;
    const std::string text = printedModel(model);
    for (size_t at = 0; (at = text.find("Gaussians[", at)) != std::string::npos; at += 10) order += text[at + 10];
    EXPECT_EQ(order, "120");  // equal weights: the higher index first
    EXPECT_EQ(text.rfind("GaussianMixtureModel: \nGaussians[1]:\n    mixtureWeightLog10 = -0.300000\n    hp_a = ", 0),
              0u);
}

// Two components in 2 dimensions, set by hand and ready for scoring.
struct HandModel {
    VarCalParams params;
    JavaUtil::Random random{17};
    GaussianMixtureModel model{2, 2, &params, &random};

    explicit HandModel(const VarCalParams& given = VarCalParams()) : params(given) {
        model.params = params;
        const double means[2][2] = {{0, 0}, {2, -1}};
        for (size_t k = 0; k < 2; ++k) {
            auto& g = *model.gaussians[k];
            g.mu[0] = means[k][0];
            g.mu[1] = means[k][1];
            g.sigma(0, 0) = 1 + double(k);
            g.sigma(1, 1) = 0.5;
            g.sigma(0, 1) = g.sigma(1, 0) = 0.2;
        }
        model.mixtureWeightLog10 = {std::log10(0.7), std::log10(0.3)};
        model.precomputeForEvaluation();
    }

    // log10 of the mixture density at x: the two weighted densities added,
    // scaled by the larger one so that far points do not underflow.
    double density(const std::vector<double>& x) const {
        double t[2];
        for (size_t k = 0; k < 2; ++k) t[k] = model.mixtureWeightLog10[k] + model.gaussians[k]->evaluateLog10(x.data());
        const double m = std::max(t[0], t[1]);
        return std::log10(std::pow(10.0, t[0] - m) + std::pow(10.0, t[1] - m)) + m;
    }
};

TEST(GaussianMixtureModel, MissingAnnotationsAveragedOverDraws) {
    struct Case {
        int mode;
        std::vector<bool> missing;
        int draws;
    } cases[] = {{0, {true, false}, 20}, {1, {true, false}, 20}, {0, {true, true}, 40}, {1, {true, true}, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.draws) + " draws");
        VarCalParams params;
        params.iter_for_marginal_mode = c.mode;
        HandModel hand(params);
        Datum d;
        d.annotations = {0.5, -0.25};
        d.missing = c.missing;
        JavaUtil::Random rng(8), replay(8);
        const double score = hand.model.evaluateDatum(d, rng);
        // Replayed: the values of each draw and the mean of the densities.
        std::vector<double> x = {0.5, -0.25};
        double sum = 0;
        for (int r = 0; r < c.draws; ++r) {
            if (c.mode == 0)
                x[size_t(r / 20)] = replay.nextGaussian();
            else
                for (size_t j = 0; j < 2; ++j)
                    if (c.missing[j]) x[j] = replay.nextGaussian();
            sum += std::pow(10.0, hand.density(x));
        }
        EXPECT_EQ(rng.state(), replay.state());
        EXPECT_EQ(d.annotations, x);  // the last drawn values stay
        EXPECT_NEAR(score, std::log10(sum / c.draws), 1e-12);
    }

    // A point far from both components: every draw's density is below the
    // smallest double, and the mean of them is still a finite log10.
    HandModel hand;
    Datum far;
    far.annotations = {0.0, 60.0};
    far.missing = {true, false};
    JavaUtil::Random rng(8), replay(8);
    const double score = hand.model.evaluateDatum(far, rng);
    double largest = -INFINITE;
    std::vector<double> logs;
    for (int r = 0; r < 20; ++r) {
        logs.push_back(hand.density({replay.nextGaussian(), 60.0}));
        largest = std::max(largest, logs.back());
    }
    double scaled = 0;
    for (double v : logs) scaled += std::pow(10.0, v - largest);
    ASSERT_LT(largest, -1000);
    EXPECT_NEAR(score, largest + std::log10(scaled / 20), 1e-9 * std::fabs(largest));

    // No missing mark: nothing drawn; an unmarked NaN value scores NaN.
    Datum plain;
    plain.annotations = {0.5, NOT_A_NUMBER};
    JavaUtil::Random untouched(8);
    EXPECT_TRUE(std::isnan(hand.model.evaluateDatum(plain, untouched)));
    plain.annotations = {0.5, 0.5};
    plain.missing = {false, false};
    EXPECT_EQ(hand.model.evaluateDatum(plain, untouched), hand.model.evaluateDatum(plain, untouched));
    EXPECT_EQ(untouched.state(), JavaUtil::Random(8).state());
}

// The generator of chunk c of a scoring, from the shared one's state before it.
JavaUtil::Random chunkGenerator(JavaUtil::Random shared, int c) {
    shared.nextBits(32);
    const int32_t v = shared.nextInt();
    const uint32_t h = 0x9e3779b9u + (uint32_t(v) << 6) + uint32_t(v >> 2);
    JavaUtil::Random chunk;
    chunk.seedWith(int64_t(int32_t(uint32_t(v) ^ (h + uint32_t(c)))));
    return chunk;
}

TEST(GaussianMixtureModel, ContrastiveScoresWithChunkGenerators) {
    VarCalParams params;
    params.partsize = 2;
    HandModel hand(params);
    std::vector<Datum> owned(5);
    const double goodLods[5] = {-INFINITE, 5.0, INFINITE, -INFINITE, 1.5};
    for (size_t i = 0; i < owned.size(); ++i) {
        owned[i].annotations = {0.1 * double(i), -0.2};
        owned[i].missing = {false, false};
        owned[i].prior = 2.0;
        owned[i].lod = goodLods[i];
    }
    std::vector<Datum*> list;
    for (Datum& d : owned) list.push_back(&d);
    const JavaUtil::Random before = hand.random;
    testing::internal::CaptureStderr();
    hand.model.evaluateData(list, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "evaluating 5 variants\n");
    // Chunks {0, 1}, {2, 3}, {4}: an infinite good score takes a draw of its
    // chunk's generator; the others are prior - bad + good.
    JavaUtil::Random chunk0 = chunkGenerator(before, 0), chunk1 = chunkGenerator(before, 1);
    EXPECT_EQ(owned[0].lod, -2000.0 * (chunk0.nextDouble() + 1.0));
    EXPECT_EQ(owned[2].lod, -2000.0 * (chunk1.nextDouble() + 1.0));
    EXPECT_EQ(owned[3].lod, -2000.0 * (chunk1.nextDouble() + 1.0));
    for (size_t i : {0, 2, 3}) {
        EXPECT_GT(owned[i].lod, -4000.0);
        EXPECT_LE(owned[i].lod, -2000.0);
    }
    for (size_t i : {1, 4}) {
        const double bad = hand.density(owned[i].annotations);
        EXPECT_NEAR(owned[i].lod, (2.0 - bad) + goodLods[i], 1e-12);
    }
    // The shared generator gave the two draws of the seeding and no more.
    JavaUtil::Random seeded = before;
    seeded.nextBits(32);
    seeded.nextBits(32);
    EXPECT_EQ(hand.random.state(), seeded.state());

    // Not consistent and no threads: no seeding, the shared generator draws.
    params.consistent = 0;
    HandModel shared(params);
    for (size_t i = 0; i < owned.size(); ++i) owned[i].lod = goodLods[i];
    JavaUtil::Random replay = shared.random;
    testing::internal::CaptureStderr();
    shared.model.evaluateData(list, true);
    testing::internal::GetCapturedStderr();
    for (size_t i : {0, 2, 3}) EXPECT_EQ(owned[i].lod, -2000.0 * (replay.nextDouble() + 1.0));
    EXPECT_EQ(shared.random.state(), replay.state());
}

TEST(GaussianMixtureModel, ScoringStopsAtANaNScore) {
    HandModel hand;
    std::vector<Datum> owned(3);
    for (Datum& d : owned) d.annotations = {0.0, 0.0};
    owned[1].annotations[1] = NOT_A_NUMBER;  // no missing marks: the value itself
    owned[2].lod = 7.0;
    std::vector<Datum*> list;
    for (Datum& d : owned) list.push_back(&d);
    testing::internal::CaptureStderr();
    hand.model.evaluateData(list, false);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(hand.model.isValid());
    EXPECT_EQ(owned[0].lod, hand.density({0.0, 0.0}));
    EXPECT_EQ(owned[2].lod, 7.0);  // after the failing point: untouched
}

// A component that the last E-step gave no responsibility: the final step
// drops it (weight 0, never scored), and the others score every point as a
// mixture of themselves alone.
TEST(GaussianMixtureModel, ComponentWithoutResponsibilityIsDropped) {
    Points points;
    std::mt19937_64 engine(3);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 300; ++i) points.add({normal(engine), 2.0 + normal(engine)});
    VarCalParams params;
    JavaUtil::Random random = runGenerator();
    GaussianMixtureModel model(3, 2, &params, &random);
    const std::vector<Datum*>& list = points.pointers();
    for (size_t k = 0; k < 3; ++k) model.responsibilities[k].assign(list.size(), 0.0);
    for (size_t i = 0; i < list.size(); ++i) model.responsibilities[i % 2 == 0 ? 0 : 2][i] = 1.0;
    testing::internal::CaptureStderr();
    model.evaluateModelParam(list);
    model.evaluateData(list, false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(model.dropped, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(model.mixtureWeightLog10[1], -INFINITY);
    EXPECT_NEAR(model.mixtureWeightLog10[0], std::log10(0.5), 1e-12);
    ASSERT_TRUE(model.isValid());
    for (const Datum* d : list) {
        ASSERT_TRUE(std::isfinite(d->lod));
        double sum = 0;
        for (size_t k : {size_t(0), size_t(2)})
            sum += 0.5 * std::pow(10.0, model.gaussians[k]->evaluateLog10(d->annotations.data()));
        EXPECT_NEAR(d->lod, std::log10(sum), 1e-9);
    }
    for (int a = 0; a < 2; ++a) EXPECT_TRUE(std::isfinite(model.evaluateOneAnnotation(*list[0], a)));
}

TEST(GaussianMixtureModel, SingularCovarianceIsScoredWithARidge) {
    // Annotation 1 is 0.5 in every point: the points' own scatter has a
    // zero row, and the final step keeps the prior's (identity / 200) in
    // the covariance, which stays invertible.
    Points points;
    std::mt19937_64 engine(2);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 400; ++i) points.add({normal(engine), 0.5});
    VarCalParams params;
    JavaUtil::Random random = runGenerator();
    GaussianMixtureModel model(1, 2, &params, &random);
    testing::internal::CaptureStderr();
    model.fit(points.pointers());
    model.evaluateData(points.pointers(), false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("singular covariance"), std::string::npos) << err;
    EXPECT_TRUE(model.isValid());
    const auto& g = *model.gaussians[0];
    EXPECT_DOUBLE_EQ(g.sigma(1, 1), 0.005 / 400);
    EXPECT_EQ(g.sigma(0, 1), 0.0);
    for (const Datum& d : points.owned) {
        ASSERT_TRUE(std::isfinite(d.lod));
        // Annotation 1 sits on the mean: the density is annotation 0's
        // times the peak of the prior's variance.
        const double z = (d.annotations[0] - g.mu[0]);
        const double expected = (-0.5 * z * z / g.sigma(0, 0) - std::log(2 * M_PI) -
                                 0.5 * std::log(g.sigma(0, 0) * g.sigma(1, 1))) / std::log(10.0);
        EXPECT_NEAR(d.lod, expected, 1e-6);
    }

    // A covariance that stays singular with the ridge (diag(2, 0, -e), e
    // the ridge itself) ends the scoring with the component named.
    double e = 1e-6;
    for (int i = 0; i < 20; ++i) e = 1e-6 * ((2.0 + e) / 3.0);
    GaussianMixtureModel lost(2, 3, &params, &random);
    for (auto& gaussian : lost.gaussians)
        for (size_t i = 0; i < 3; ++i) gaussian->sigma(i, i) = 1.0;
    lost.gaussians[1]->sigma(1, 1) = 0;
    lost.gaussians[1]->sigma(0, 0) = 2;
    lost.gaussians[1]->sigma(2, 2) = -e;
    testing::internal::CaptureStderr();
    try {
        lost.precomputeForEvaluation();
        ADD_FAILURE() << "no exception";
    } catch (const SingularCovariance& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("Gaussian mixture model: component 1: the covariance is singular (LAPACK info 3)", 0), 0u)
            << text;
        EXPECT_NE(text.find("; the points cannot be scored"), std::string::npos) << text;
    }
    testing::internal::GetCapturedStderr();
}

TEST(GaussianMixtureModel, AFailedChunkIsRethrownAfterEveryChunkEnded) {
    for (int threads : {0, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<int> ended{0};
        std::string message;
        auto work = [&](thread_coop* pool) {
            try {
                GaussianMixtureModel::runChunks(pool, 10, 60, [&](int c, size_t, size_t) {
                    if (c == 1 || c == 3) {
                        ++ended;
                        throw std::runtime_error("chunk " + std::to_string(c));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(threads ? 20 : 0));
                    ++ended;
                });
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        };
        if (threads == 0)
            work(nullptr);
        else
            onPool(threads, [&](thread_coop& pool) { work(&pool); });
        EXPECT_EQ(message, "chunk 1");
        // Without a pool the first failure ends the step at once.
        EXPECT_EQ(ended.load(), threads ? 6 : 2);
    }
}

TEST(GaussianMixtureModel, CulpritIsTheAnnotationThatFavoursTheBadModel) {
    HandModel good;
    HandModel bad;
    bad.model.gaussians[0]->sigma(1, 1) = 3.0;
    bad.model.gaussians[1]->sigma(1, 1) = 3.0;
    bad.model.gaussians[0]->mu[0] = 0.5;
    std::vector<Datum> owned(3);
    owned[0].annotations = {0.0, 2.5};
    owned[0].missing = {false, false};
    owned[1].annotations = {0.0, 2.5};
    owned[1].missing = {true, true};  // nothing to blame
    owned[2].annotations = {0.0, 2.5};
    owned[2].missing = {false, true};
    std::vector<Datum*> list;
    for (Datum& d : owned) list.push_back(&d);
    findCulprit(list, &good.model, &bad.model);
    // One-annotation densities, with the variance standing where the
    // standard deviation belongs.
    auto oneAnnotation = [](const HandModel& h, double x, size_t a) {
        double sum = 0;
        for (size_t k = 0; k < 2; ++k) {
            const double s = h.model.gaussians[k]->sigma(a, a);
            const double z = (x - h.model.gaussians[k]->mu[a]) / s;
            sum += std::pow(10.0, h.model.mixtureWeightLog10[k]) * std::exp(-0.5 * z * z) / (std::sqrt(2 * M_PI) * s);
        }
        return std::log10(sum);
    };
    for (size_t a = 0; a < 2; ++a)
        EXPECT_NEAR(good.model.evaluateOneAnnotation(owned[0], int(a)), oneAnnotation(good, 2.5 * double(a), a), 1e-12);
    const double by0 = oneAnnotation(good, 0.0, 0) - oneAnnotation(bad, 0.0, 0);
    const double by1 = oneAnnotation(good, 2.5, 1) - oneAnnotation(bad, 2.5, 1);
    EXPECT_EQ(owned[0].culprit, by1 < by0 ? 1 : 0);
    EXPECT_EQ(owned[1].culprit, -1);
    EXPECT_EQ(owned[2].culprit, 0);
    EXPECT_TRUE(std::isnan(good.model.evaluateOneAnnotation(owned[2], 1)));
    // Against itself every annotation scores 0: a tie, which the lowest
    // annotation takes.
    std::vector<Datum*> tied{&owned[0]};
    findCulprit(tied, &good.model, &good.model);
    EXPECT_EQ(owned[0].culprit, 0);
}
}  // namespace

namespace {
// numpy's weighted mean and covariance under our last responsibilities are
// the final step's means and covariances; sklearn's variational fit of the
// same points is printed beside ours.
TEST(GaussianMixtureOracleSlow, FinalStepIsTheWeightedMeanAndCovariance) {
    Points points = threeClusters(50000);
    VarCalParams params;
    JavaUtil::Random random = runGenerator();
    GaussianMixtureModel model(3, 4, &params, &random);
    testing::internal::CaptureStderr();
    model.fit(points.pointers());
    testing::internal::GetCapturedStderr();
    TempDir dir;
    std::string table;
    char number[40];
    for (size_t i = 0; i < points.owned.size(); ++i) {
        for (double v : points.owned[i].annotations) {
            snprintf(number, sizeof number, "%.17g ", v);
            table += number;
        }
        for (size_t k = 0; k < 3; ++k) {
            snprintf(number, sizeof number, "%.17g ", model.responsibilities[k][i]);
            table += number;
        }
        table += '\n';
    }
    write_file(dir.file("points.txt"), table);
    // The system's python, where Debian's numpy and sklearn are installed;
    // a python3 found first on PATH may have neither.
    const ProcessResult r = run_process("/usr/bin/python3",
                                        {std::string(KORVINTA_SOURCE_DIR) + "/tests/algo/varcal/varcal_gmm_oracle.py",
                                         dir.file("points.txt"), "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    int means = 0, covariances = 0;
    std::string sklearn;
    for (const std::string& line : split_text(r.out, '\n')) {
        std::istringstream in(line);
        std::string kind;
        size_t k = 0;
        in >> kind >> k;
        std::vector<double> values;
        for (double v; in >> v;) values.push_back(v);
        if (kind == "mean") {
            ++means;
            ASSERT_EQ(values.size(), 4u);
            for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(model.gaussians[k]->mu[j], values[j], 1e-10) << k << " " << j;
        } else if (kind == "cov") {
            ++covariances;
            ASSERT_EQ(values.size(), 16u);
            for (size_t j = 0; j < 16; ++j)
                EXPECT_NEAR(model.gaussians[k]->sigma.data()[j], values[j], 1e-10) << k << " " << j;
        } else if (!line.empty()) {
            sklearn += line + "\n";
        }
    }
    EXPECT_EQ(means, 3);
    EXPECT_EQ(covariances, 3);
    // Not asserted: a baseline for the reader of the log.
    std::string ours;
    for (size_t k = 0; k < 3; ++k) {
        snprintf(number, sizeof number, "ours %zu %.4f", k, std::pow(10.0, model.mixtureWeightLog10[k]));
        ours += number;
        for (size_t j = 0; j < 4; ++j) {
            snprintf(number, sizeof number, " %.4f", model.gaussians[k]->mu[j]);
            ours += number;
        }
        ours += "\n";
    }
    printf("%s%s", ours.c_str(), sklearn.c_str());
}
}  // namespace
