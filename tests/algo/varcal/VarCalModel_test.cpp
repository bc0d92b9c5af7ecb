// VarCal's models through the test driver (VarCalScores) and the real
// binary: the models and scores the same for any thread count and chunk
// placement, the progress lines, a point scoring the bad threshold exactly
// kept out of the bad set and not below it in the plot file, a real run
// writing its outputs, and a run whose bad model cannot be fitted failing
// with status 1 and nothing left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "support/OutputText.h"

using namespace varcal_test;

namespace {
struct ModelCase : testing::Test {
    TempDir dir;
    std::vector<std::string> group;

    void SetUp() override {
        const SyntheticInputs in(dir);
        group = modelGroup(in);
        group.insert(group.end(), {"--tranches_file", dir.file("out.tranches")});
    }

    ProcessResult run(const std::string& algo, const std::vector<std::string>& driver,
                      const std::vector<std::string>& extra, const std::string& output) {
        std::vector<std::string> args{"-r", reference()};
        args.insert(args.end(), driver.begin(), driver.end());
        args.insert(args.end(), {"--algo", algo});
        args.insert(args.end(), group.begin(), group.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(output);
        return run_process(algo == "VarCal" ? KORVINTA_BINARY : KORVINTA_TEST_DRIVER, args);
    }
};

// The lines of standard error that the models write, in order: the
// progress lines and dumps, without the timings.
std::string modelLines(const std::string& err) {
    std::string lines;
    bool inModel = false;
    for (const std::string& line : split_text(err, '\n')) {
        if (line.rfind("positive training data size ", 0) == 0) inModel = true;
        if (line.rfind("sw version", 0) == 0) inModel = false;
        if (inModel) lines += line + "\n";
    }
    return lines;
}

TEST_F(ModelCase, ModelsAndScoresTheSameForAnyThreadCount) {
    // Chunks of 300 points: a dozen chunks per step, merged in chunk order.
    const ProcessResult base = run("VarCalScores", {"-t", "1"}, {"--partsize", "300"}, dir.file("t1.recal.vcf.gz"));
    ASSERT_EQ(base.status, 0) << base.err;
    const std::string scores = read_file(dir.file("t1.recal.vcf.gz.scores"));
    const std::string lines = modelLines(base.err);
    EXPECT_NE(lines.find("\nnegative training data size "), std::string::npos) << base.err;
    size_t dumps = 0;
    for (size_t at = 0; (at = lines.find("Model after EM\nGaussianMixtureModel: \n", at)) != std::string::npos; ++at)
        ++dumps;
    EXPECT_EQ(dumps, 2u) << lines;
    EXPECT_NE(lines.find("\niter 1: mixture weight delta "), std::string::npos);
    EXPECT_NE(lines.find("\nevaluating "), std::string::npos);
    int bad = 0, culprits = 0, points = 0;
    for (const std::string& line : split_text(scores, '\n')) {
        if (line.empty()) continue;
        const std::vector<std::string> f = split_text(line, '\t');
        ++points;
        EXPECT_TRUE(std::isfinite(std::stod(f[0]))) << line;
        culprits += f[1] != "-1";
        bad += f[2] == "1";
    }
    EXPECT_GT(points, 1500);
    EXPECT_GT(bad, 10);
    EXPECT_GT(culprits, points / 2);
    for (const char* threads : {"4", "8"}) {
        const ProcessResult other = run("VarCalScores", {"-t", threads}, {"--partsize", "300"},
                                        dir.file("other.recal.vcf.gz"));
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_TRUE(same_text(modelLines(other.err), lines)) << threads;
        EXPECT_TRUE(same_text(read_file(dir.file("other.recal.vcf.gz.scores")), scores)) << threads;
    }
}

// The bad training set is the points scoring below --bad_lod_thresh: one
// scoring it exactly stays out. An aggregate point is never scored by the
// bad model, so its lod in the scores is its good-model score to the last
// bit, and the good model does not depend on the threshold.
TEST_F(ModelCase, PointScoringExactlyTheThresholdIsNotBad) {
    // The points in data order, as the scores list them.
    const std::vector<Point> points = pointsOf(runDump({"-r", reference(), "-t", "2"}, group, dir.file("dump")).points);
    const auto scoresOf = [&](const std::string& thresh, std::vector<std::string> options = {}) {
        const std::string out = dir.file("thresh.recal.vcf.gz");
        options.insert(options.end(), {"--bad_lod_thresh", thresh});
        const ProcessResult r = run("VarCalScores", {"-t", "2"}, options, out);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::vector<std::string>> lines;
        for (const std::string& line : split_text(read_file(out + ".scores"), '\n'))
            if (!line.empty()) lines.push_back(split_text(line, '\t'));
        return lines;
    };
    // The highest-scoring aggregate point below the default threshold.
    const std::vector<std::vector<std::string>> base = scoresOf("-2");
    ASSERT_EQ(base.size(), points.size());
    size_t chosen = base.size();
    for (size_t i = 0; i < base.size(); ++i)
        if (points[i].flag("aggre") && !points[i].flag("outlier") && std::stod(base[i][0]) < -2 &&
            (chosen == base.size() || std::stod(base[i][0]) > std::stod(base[chosen][0])))
            chosen = i;
    ASSERT_LT(chosen, base.size());
    const double score = std::stod(base[chosen][0]);
    char text[2][32];
    snprintf(text[0], sizeof text[0], "%.17g", score);
    snprintf(text[1], sizeof text[1], "%.17g", std::nextafter(score, 0.0));
    const struct {
        const char* thresh;
        const char* bad;
    } cases[] = {{text[0], "0"}, {text[1], "1"}};
    for (const auto& c : cases) {
        const std::vector<std::vector<std::string>> got = scoresOf(c.thresh);
        ASSERT_EQ(got.size(), base.size()) << c.thresh;
        EXPECT_EQ(got[chosen][0], base[chosen][0]) << c.thresh;
        EXPECT_EQ(got[chosen][2], c.bad) << "threshold " << c.thresh;
    }
    // The plot file's outcome column by the same rule. Every training point
    // is sampled here; with the threshold on an aggregate one's score, the
    // file is the one written with the threshold a step lower, which leaves
    // the bad set as it is.
    size_t training = base.size();
    for (size_t i = 0; i < base.size(); ++i)
        if (points[i].flag("aggre") && points[i].flag("training") && !points[i].flag("outlier") &&
            (training == base.size() || std::stod(base[i][0]) < std::stod(base[training][0])))
            training = i;
    ASSERT_LT(training, base.size());
    const double trainingScore = std::stod(base[training][0]);
    std::vector<std::vector<std::vector<std::string>>> scores;
    std::vector<std::string> plots;
    for (const double thresh : {trainingScore, std::nextafter(trainingScore, -INFINITY)}) {
        snprintf(text[0], sizeof text[0], "%.17g", thresh);
        scores.push_back(scoresOf(text[0], {"--plot_file", dir.file("plot.txt"), "--plot_sample_size", "100000",
                                            "--plot_simu_steps", "1"}));
        plots.push_back(read_file(dir.file("plot.txt")));
    }
    EXPECT_EQ(scores[0], scores[1]);
    EXPECT_NE(plots[0].find("outcome"), std::string::npos);
    EXPECT_TRUE(same_text(plots[0], plots[1]));
}

TEST_F(ModelCase, RealRunFitsBothModelsAndWritesItsOutputs) {
    const std::vector<std::string> before = folder_entries(dir.path());
    const ProcessResult r = run("VarCal", {"-t", "2"}, {}, dir.file("out.recal.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nvqsr::trainGoodModel: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nvqsr::trainBadModel: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nfindCulprit: "), std::string::npos) << r.err;
    std::vector<std::string> written = before;
    written.insert(written.end(), {"out.recal.vcf.gz", "out.recal.vcf.gz.tbi", "out.tranches"});
    std::sort(written.begin(), written.end());
    EXPECT_EQ(folder_entries(dir.path()), written);

    // No point scores below the threshold: the bad model would have no
    // data, and the run fails without leaving anything.
    for (const char* name : {"out.recal.vcf.gz", "out.recal.vcf.gz.tbi", "out.tranches"})
        std::filesystem::remove(dir.file(name));
    const ProcessResult failed = run("VarCal", {"-t", "2"}, {"--bad_lod_thresh", "-1e300"}, dir.file("out.recal.vcf.gz"));
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("\nnegative training data size 0\nVarCal failed: no bad training points "),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(folder_entries(dir.path()), before);
}
}  // namespace
