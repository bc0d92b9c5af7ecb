// What VarCal does to the annotation values before modelling, on points
// set by hand in a VarCal made in this process: the jitter and its order of
// draws, the MQ logit, the means and sigmas of the training points, the
// normalisation with its draws for missing values, outliers, the report
// lines and errors, and the new annotation order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "algo/varcal/VarCal.h"
#include "readdata/genome/FastaReference.h"

using namespace varcal_test;

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A VarCal of the given annotations and extra options, with no points.
struct Made {
    TempDir dir;
    FastaReference ref{reference().c_str()};
    ShardContext ctx;
    std::unique_ptr<VarCal> algo;

    explicit Made(const std::vector<std::string>& names, const std::vector<std::string>& extra = {}) {
        const std::string calls = writeVcf(dir, "calls", {"chr1\t5\t.\tA\tG\t.\t.\t."});
        std::vector<std::string> args{"VarCal", "-v", calls, "--resource", calls, "--resource_param", "t,training=true",
                                      "--tranches_file", dir.file("t")};
        for (const std::string& name : names) args.insert(args.end(), {"--annotation", name});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir.file("out.recal.vcf.gz"));
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ctx.ref = &ref;
        algo = std::make_unique<VarCal>(&ctx, int(args.size()), argv.data());
    }

    VariantDatum& add(const std::vector<double>& values, bool training) {
        VariantDatum& point = algo->data.emplace_back();
        point.annotations = values;
        point.training = training;
        point.contig = 0;
        return point;
    }
};

TEST(VarCalNormalize, MqLogitAndItsJitter) {
    Made made({"QD", "MQ"}, {"--max_mq", "60"});
    made.add({1, 60}, false);   // at the cap: ln(60.01 / 0.01), then jittered
    made.add({1, 30}, false);   // ln 1 = 0, far from the cap
    made.add({1, 70}, false);   // above: missing
    made.add({1, NaN}, false);  // missing stays so, draws nothing
    JavaUtil::Random expected = *made.algo->random;
    testing::internal::CaptureStderr();
    made.algo->prepareAnnotations();
    const std::string err = testing::internal::GetCapturedStderr();
    // ln((MQ + 0.01) / (max_mq + 0.01 - MQ)), in the program's arithmetic.
    auto logit = [](double mq) { return std::log((mq + 0.01) / (60.0 + 0.01 - mq)); };
    EXPECT_NEAR(logit(60), 8.69968, 5e-6);
    EXPECT_EQ(made.algo->data[0].annotations[1], logit(60) + 0.05 * expected.nextGaussian());
    EXPECT_EQ(made.algo->data[1].annotations[1], logit(30));
    EXPECT_TRUE(std::isnan(made.algo->data[2].annotations[1]));
    EXPECT_TRUE(std::isnan(made.algo->data[3].annotations[1]));
    EXPECT_EQ(made.algo->random->state(), expected.state());
    EXPECT_EQ(err, "maximum values of MQ in the vcf files is 70.000000, bigger than --max_mq 60.000000\n");

    // Without --max_mq, an MQ near 0 is jittered like the others; a
    // negative --max_mq leaves MQ alone.
    Made plain({"MQ"});
    plain.add({0.005}, false);
    plain.add({60}, false);
    JavaUtil::Random drawn = *plain.algo->random;
    plain.algo->prepareAnnotations();
    EXPECT_EQ(plain.algo->data[0].annotations[0], 0.005 + 0.05 * drawn.nextGaussian());
    EXPECT_EQ(plain.algo->data[1].annotations[0], 60.0);
    Made off({"MQ"}, {"--max_mq", "-1"});
    off.add({0.005}, false);
    off.algo->prepareAnnotations();
    EXPECT_EQ(off.algo->data[0].annotations[0], 0.005);
}

TEST(VarCalNormalize, JitterOfValuesNearZeroInItsOrder) {
    // Per point: HaplotypeScore, then FS and fs (any case), then SQR, then MQ.
    Made made({"FS", "HaplotypeScore", "fs", "SQR", "MQ", "QD"});
    made.add({0, 0, 0.0099, -0.005, 0.001, 0}, false);
    made.add({0.01, NaN, 0, 5, 60, 0}, false);
    JavaUtil::Random g = *made.algo->random;
    std::vector<std::vector<double>> expected = {{0, 0, 0.0099, -0.005, 0.001, 0}, {0.01, NaN, 0, 5, 60, 0}};
    for (int i : {1, 0, 2, 3}) expected[0][i] += 0.01 * g.nextGaussian();
    expected[0][4] += 0.05 * g.nextGaussian();
    expected[1][2] += 0.01 * g.nextGaussian();
    made.algo->prepareAnnotations();
    for (size_t p = 0; p < 2; ++p)
        for (size_t j = 0; j < 6; ++j) {
            const double got = made.algo->data[p].annotations[j];
            if (std::isnan(expected[p][j]))
                EXPECT_TRUE(std::isnan(got));
            else
                EXPECT_EQ(got, expected[p][j]) << p << " " << j;
        }
    EXPECT_EQ(made.algo->random->state(), g.state());
}

TEST(VarCalNormalize, TrainingMeansSigmasAndMissingDraws) {
    Made made({"A", "B"}, {"--std_thresh", "2"});
    made.add({1, 10}, true);
    made.add({3, NaN}, true);
    made.add({5, 20}, true);
    made.add({100, 15}, false);  // not training: no part in the means
    made.add({NaN, 0}, false);
    made.algo->markMissing();
    JavaUtil::Random g = *made.algo->random;
    testing::internal::CaptureStderr();
    made.algo->normalizeData(*made.algo->random);
    const std::string err = testing::internal::GetCapturedStderr();
    const double sigmaA = std::sqrt(8.0 / 3), sigmaB = 5;  // divided by the count
    // The missing values draw in annotation order, points in data order.
    const double missingA4 = 0.1 * g.nextGaussian();
    const double missingB1 = 0.1 * g.nextGaussian();
    VarCal& v = *made.algo;
    EXPECT_EQ(v.means, (std::vector<double>{3, 15}));
    EXPECT_EQ(v.sigmas, (std::vector<double>{sigmaA, sigmaB}));
    EXPECT_EQ(v.data[0].annotations, (std::vector<double>{-2 / sigmaA, -1}));
    EXPECT_EQ(v.data[1].annotations, (std::vector<double>{0, missingB1}));
    EXPECT_EQ(v.data[3].annotations, (std::vector<double>{97 / sigmaA, 0}));
    EXPECT_EQ(v.data[4].annotations, (std::vector<double>{missingA4, -3}));
    const bool outliers[] = {false, false, false, true, true};  // |x| > 2
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(v.data[i].outlier, outliers[i]) << i;
    char lines[256];
    snprintf(lines, sizeof lines, "an[0] A: mean = 3.000000 sigma = %f\nan[1] B: mean = 15.000000 sigma = 5.000000\n", sigmaA);
    EXPECT_EQ(err.substr(0, strlen(lines)), lines);

    // Back in annotation units, the missing values included.
    std::vector<VariantDatum*> points;
    for (VariantDatum& p : v.data) points.push_back(&p);
    v.denormalizeData(points);
    EXPECT_NEAR(v.data[3].annotations[0], 100, 1e-12);
    EXPECT_NEAR(v.data[1].annotations[1], missingB1 * sigmaB + 15, 1e-12);
}

TEST(VarCalNormalize, AnnotationsWithoutUsableTrainingValuesStopTheRun) {
    struct Case {
        std::vector<double> training;  // values of B at the training points
        std::string report;            // B's line
        std::string error;
    } cases[] = {
        {{NaN, NaN}, "an[1] B: mean = nan sigma = nan\n",
         "There is no training data for annotation B for var_type SNP. Please remove B from annotations\n"},
        {{4, 4}, "an[1] B: mean = 4.000000 sigma = 0.000000\n",
         "Training data is constant for annotation B for var_tpe SNP. Please remove B from annotations\n"},
    };
    for (const Case& c : cases) {
        Made made({"A", "B", "C"});
        made.add({1, c.training[0], 1}, true);
        made.add({2, c.training[1], 1}, true);
        made.algo->markMissing();
        testing::internal::CaptureStderr();
        try {
            made.algo->normalizeData(*made.algo->random);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // The lines of the annotations before it are out; none after it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "an[0] A: mean = 1.500000 sigma = 0.500000\n" + c.report);
    }
}

TEST(VarCalNormalize, AnnotationsReorderedByTheGapBetweenTrainingAndOthers) {
    // Every training mean 0 and sigma 1; the other point's value v gives
    // the key -|0 - v|: B (-3) first, A and C tie at -1 and keep their
    // order, D (no other value: NaN key) last.
    Made made({"A", "B", "C", "D"});
    made.add({-1, -1, -1, -1}, true);
    made.add({1, 1, 1, 1}, true);
    made.add({1, 3, -1, NaN}, false);
    made.algo->markMissing();
    testing::internal::CaptureStderr();
    made.algo->normalizeData(*made.algo->random);
    const std::string err = testing::internal::GetCapturedStderr();
    VarCal& v = *made.algo;
    EXPECT_EQ(v.annotationNames, (std::vector<std::string>{"B", "A", "C", "D"}));
    EXPECT_EQ(v.data[2].annotations[0], 3);
    EXPECT_EQ(v.data[2].annotations[1], 1);
    EXPECT_EQ(v.data[2].annotations[2], -1);
    EXPECT_EQ(v.data[2].missing, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(v.data[0].missing, (std::vector<bool>{false, false, false, false}));
    EXPECT_NE(err.find("\nreorder annotations by order of B(1.000000) A(1.000000) C(1.000000) D(1.000000) \n"),
              std::string::npos) << err;

    // No point outside the training set: every key NaN, the order kept.
    Made trained({"A", "B"});
    trained.add({1, 5}, true);
    trained.add({3, 1}, true);
    trained.algo->markMissing();
    testing::internal::CaptureStderr();
    trained.algo->normalizeData(*trained.algo->random);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(trained.algo->annotationNames, (std::vector<std::string>{"A", "B"}));
}

TEST(VarCalNormalize, DumpOfPoints) {
    Made made({"A", "B"});
    VariantDatum& p = made.add({1.5, -2}, true);
    p.pos = 99;
    p.qual = 50;
    p.snp = p.ti = p.known = true;
    p.cc = 2;
    p.lod = -1.234;
    std::vector<VariantDatum*> points{&p};
    made.algo->dumpData(points, made.dir.file("dump.txt"));
    EXPECT_EQ(read_file(made.dir.file("dump.txt")),
              "chr1\t100\tqual=50.000000\tprior=2.000000\tsnp=1\ttraining=1\tknown=1\tbad=0\tti=1\ttruth=0\tcc=2\t"
              "aggre=0\toutlier=0\tlod=-1.23\tx[2]=[1.500000, -2.000000]\n");
    made.algo->dumpData({}, made.dir.file("none.txt"));
    EXPECT_EQ(folder_entries(made.dir.path()).size(), 4u);  // the calls, dump.txt: no file for no point
    try {
        made.algo->dumpData(points, made.dir.file("absent/dump.txt"));
        ADD_FAILURE() << "a dump into a missing folder";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open file " + made.dir.file("absent/dump.txt") + ", No such file or directory");
    }
}
}  // namespace
