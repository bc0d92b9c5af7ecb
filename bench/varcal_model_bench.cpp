// The recalibration model on synthetic points, as a run's finish uses it:
// a good model of COMPONENTS components fitted to POINTS normalised
// 6-dimensional points and scoring them all, a bad model of 2 components
// fitted to the lowest-scoring 5% and scoring all contrastively, and the
// culprit of every point; on a pool of THREADS threads (the calling one
// and THREADS - 1 more), as the run's Merger and Walkers share the work.
//
//   varcal_model_bench THREADS [POINTS [COMPONENTS]]
//
// The points come from 8 Gaussian clusters with unequal weights (fixed
// seed); 5% of them miss one annotation, marked missing and drawn as
// normalisation draws it. Writes the model dumps and progress lines, then
// the per-stage timers ("points": making them; "models": all the rest) and
// a checksum of the scores, to standard error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "BenchPool.h"
#include "algo/varcal/GaussianMixtureModel.h"
#include "algo/varcal/JavaRandom.h"
#include "algo/varcal/VariantDatum.h"
#include "base/ProfileStat.h"
#include "base/thread_coop.h"

namespace {
constexpr int DIMENSIONS = 6;
constexpr int CLUSTERS = 8;

std::vector<Datum> syntheticPoints(size_t count, JavaUtil::Random& random) {
    std::mt19937_64 engine(20240611);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(-2.5, 2.5);
    double means[CLUSTERS][DIMENSIONS], scales[CLUSTERS][DIMENSIONS], weights[CLUSTERS];
    double total = 0;
    for (int c = 0; c < CLUSTERS; ++c) {
        for (int j = 0; j < DIMENSIONS; ++j) {
            means[c][j] = uniform(engine);
            scales[c][j] = 0.2 + 0.4 * (uniform(engine) + 2.5) / 5.0;
        }
        weights[c] = 1.0 + c;
        total += weights[c];
    }
    std::discrete_distribution<int> cluster(weights, weights + CLUSTERS);
    std::vector<Datum> points(count);
    for (Datum& d : points) {
        const int c = cluster(engine);
        d.annotations.resize(DIMENSIONS);
        d.missing.assign(DIMENSIONS, false);
        for (int j = 0; j < DIMENSIONS; ++j) d.annotations[size_t(j)] = means[c][j] + scales[c][j] * normal(engine);
        if (engine() % 20 == 0) {
            const size_t j = size_t(engine() % DIMENSIONS);
            d.missing[j] = true;
            d.annotations[j] = 0.1 * random.nextGaussian();
        }
        d.prior = 1.0;
    }
    return points;
}

int runModels(thread_coop* pool, size_t count, int components) {
    JavaUtil::Random random(47382911);
    random.skip(JavaUtil::Random::WARM_UP_STEPS);
    ScopedTimer making(get_profile_stat("points"));
    std::vector<Datum> points = syntheticPoints(count, random);
    std::vector<Datum*> all;
    for (Datum& d : points) all.push_back(&d);
    making.stop();
    ScopedTimer timer(get_profile_stat("models"));
    VarCalParams params;
    GaussianMixtureModel good(components, DIMENSIONS, &params, &random);
    good.pool = pool;
    good.fit(all);
    good.evaluateData(all, false);
    std::vector<Datum*> sorted = all;
    std::sort(sorted.begin(), sorted.end(), [](const Datum* a, const Datum* b) { return a->lod < b->lod; });
    std::vector<Datum*> negative(sorted.begin(), sorted.begin() + std::ptrdiff_t(count / 20));
    std::sort(negative.begin(), negative.end());  // back in data order
    GaussianMixtureModel bad(2, DIMENSIONS, &params, &random);
    bad.pool = pool;
    bad.fit(negative);
    bad.evaluateData(all, true);
    findCulprit(all, &good, &bad);
    double checksum = 0;
    for (const Datum& d : points) checksum += d.lod + d.culprit;
    fprintf(stderr, "valid %d %d, checksum %.17g\n", good.isValid(), bad.isValid(), checksum);
    return good.isValid() && bad.isValid() ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: varcal_model_bench THREADS [POINTS [COMPONENTS]]\n", stderr);
        return 2;
    }
    const int threads = std::max(1, atoi(argv[1]));
    const size_t count = argc > 2 ? size_t(atol(argv[2])) : 1000000;
    const int components = argc > 3 ? atoi(argv[3]) : 8;
    init_profile_stats();
    thread_coop pool;
    const int status = runOnPool(pool, threads, [&] { return runModels(&pool, count, components); });
    std::ostringstream timers;
    print_profile_stats(timers, false);
    fputs(timers.str().c_str(), stderr);
    return status;
}
