// Recalibration judged by its result: the shared sample's qualities are
// skewed by cycle and by repeated bases (tests/support/miscalibrate.py), a
// table is counted on the skewed copy, applied while the copy is read, and
// scripts/measure_calibration.py says how well the qualities now predict
// the errors. The first test pins the measuring tools themselves to the
// figures of the untouched and the skewed sample, so a failure of the
// second is the recalibration's, not the ruler's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/BuildTreeCache.h"
#include "support/TestSupport.h"

namespace {
const std::string miscalibrate_script = KORVINTA_SOURCE_DIR "/tests/support/miscalibrate.py";
const std::string measure_script = KORVINTA_SOURCE_DIR "/scripts/measure_calibration.py";

// What measure_calibration.py printed, by name ("log_loss", "q42_mean 1-20
// new", ...): the first number after the name.
using Figures = std::map<std::string, double>;

double figure(const Figures& figures, const std::string& name) {
    const auto found = figures.find(name);
    if (found != figures.end()) return found->second;
    ADD_FAILURE() << "measure_calibration.py printed no " << name;
    return std::nan("");
}

class RecalApplyCalibrationSlow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        reference_ = new std::string(shared_data("ref.fa"));
        sample_ = new std::string(shared_data("sample.bam"));
        known_ = new std::string(shared_data("known_sites.vcf.gz"));
        truth_ = new std::string(shared_data("truth.vcf.gz"));
        dir_ = new TempDir;
        if (!complete()) return;
        // The skewed copy and the ruler's reading of it, made once per build
        // for both tests, each of which runs in a process of its own.
        const std::string made = build_tree_cache(
            "skewed-sample", {*sample_, *reference_, *known_, *truth_, miscalibrate_script, measure_script},
            [&](const std::string& folder) {
                const std::string skewed = folder + "/skewed.bam";
                const ProcessResult r = run_process(
                    "/bin/sh", {"-c",
                                "samtools view -h \"$1\" | python3 \"$2\" | samtools view -b -o \"$3\" - && "
                                "samtools index \"$3\"",
                                "sh", *sample_, miscalibrate_script, skewed});
                ASSERT_EQ(r.status, 0) << r.err;
                write_file(folder + "/figures.txt", measured(skewed, true));
            });
        if (HasFatalFailure()) return;
        skewed_ = new std::string(made + "/skewed.bam");
        skewed_figures_ = new std::string(read_file(made + "/figures.txt"));
    }
    static void TearDownTestSuite() {
        for (std::string** path : {&reference_, &sample_, &known_, &truth_, &skewed_, &skewed_figures_}) {
            delete *path;
            *path = nullptr;
        }
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!complete()) GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
        ASSERT_NE(skewed_, nullptr) << "the skewed copy of the sample was not made";
    }

    static bool complete() {
        return !reference_->empty() && !sample_->empty() && !known_->empty() && !truth_->empty();
    }

    // What measure_calibration.py prints of bam; with the qualities of the
    // untouched sample joined when original.
    static std::string measured(const std::string& bam, bool original) {
        std::vector<std::string> args{measure_script, "-r", *reference_, "-k", *known_, "-k", *truth_, bam};
        if (original) args.insert(args.end() - 1, {"--original", *sample_});
        // The system's python, where Debian's numpy is installed; a python3
        // found first on PATH may lack it.
        const ProcessResult r = run_process("/usr/bin/python3", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The figures of bam, printed for the log.
    static Figures measure(const std::string& label, const std::string& bam, bool original) {
        return figures_of(label, measured(bam, original));
    }

    static Figures figures_of(const std::string& label, const std::string& printed) {
        std::printf("%s:\n%s", label.c_str(), printed.c_str());
        Figures figures;
        std::istringstream in(printed);
        for (std::string line; std::getline(in, line);) {
            // The name is every word before the first number.
            std::istringstream words(line);
            std::string name;
            for (std::string word; words >> word;) {
                char* end = nullptr;
                const double value = std::strtod(word.c_str(), &end);
                if (end != word.c_str() && *end == '\0') {
                    figures[name] = value;
                    break;
                }
                name += (name.empty() ? "" : " ") + word;
            }
        }
        return figures;
    }

    static ProcessResult run_korvinta(const std::vector<std::string>& args) {
        return run_process(KORVINTA_BINARY, args);
    }

    static std::string* reference_;
    static std::string* sample_;
    static std::string* known_;
    static std::string* truth_;
    static std::string* skewed_;  // the sample with its qualities skewed, indexed
    static std::string* skewed_figures_;  // what measured(*skewed_, true) printed
    static TempDir* dir_;
};

std::string* RecalApplyCalibrationSlow::reference_ = nullptr;
std::string* RecalApplyCalibrationSlow::sample_ = nullptr;
std::string* RecalApplyCalibrationSlow::known_ = nullptr;
std::string* RecalApplyCalibrationSlow::truth_ = nullptr;
std::string* RecalApplyCalibrationSlow::skewed_ = nullptr;
std::string* RecalApplyCalibrationSlow::skewed_figures_ = nullptr;
TempDir* RecalApplyCalibrationSlow::dir_ = nullptr;

const char* const q42_groups[] = {"1-20 new", "1-20 same", "21-100 new", "21-100 same", "101+ new", "101+ same"};

// The ruler: the untouched sample is close to calibrated; the skew moves
// every quality-42 base by exactly the amounts it was built with.
TEST_F(RecalApplyCalibrationSlow, ToolsSeeTheSkew) {
    const Figures sample = measure("sample.bam", *sample_, false);
    EXPECT_NEAR(figure(sample, "calibration_error"), 0.015, 0.001);
    EXPECT_NEAR(figure(sample, "log_loss"), 0.01339, 0.00001);

    const Figures skewed = figures_of("skewed copy", *skewed_figures_);
    EXPECT_EQ(figure(skewed, "bases"), figure(sample, "bases"));
    EXPECT_EQ(figure(skewed, "errors"), figure(sample, "errors"));
    EXPECT_NEAR(figure(skewed, "calibration_error"), 0.45, 0.005);
    EXPECT_NEAR(figure(skewed, "log_loss"), 0.01488, 0.00001);
    const double expected[] = {39, 45, 42, 48, 47, 53};
    for (size_t g = 0; g < 6; ++g) EXPECT_EQ(figure(skewed, std::string("q42_mean ") + q42_groups[g]), expected[g]) << g;
    EXPECT_EQ(figure(skewed, "q42_spread"), 14.0);
    EXPECT_EQ(figure(skewed, "unjoined_reads"), 0);
}

// A table counted on the skewed copy and applied while reading it undoes
// the skew: the cycle and neighbour effects are gone and the log loss falls
// below the untouched file's. The error-count calibration stays above what
// charging every mismatch to its own base gives (0.12 here): the alignment
// model spreads the mismatches of skipped bases (known sites, qualities
// below 6) over their uncertain neighbours, which are counted, so the
// high-quality rows carry more errors than their bases make (0.25 here).
TEST_F(RecalApplyCalibrationSlow, AppliedTableUndoesTheSkew) {
    const std::string table = dir_->file("recal.table");
    const std::string recalibrated = dir_->file("recalibrated.bam");
    const ProcessResult counted =
        run_korvinta({"-r", *reference_, "-i", *skewed_, "-t", "8", "--algo", "DeduZoz", "-k", *known_, table});
    ASSERT_EQ(counted.status, 0) << counted.err;
    const ProcessResult applied = run_korvinta(
        {"-r", *reference_, "-i", *skewed_, "-q", table, "-t", "8", "--algo", "ReadWriter", recalibrated});
    ASSERT_EQ(applied.status, 0) << applied.err;

    figures_of("skewed copy", *skewed_figures_);
    const Figures figures = measure("recalibrated copy", recalibrated, true);
    EXPECT_EQ(figure(figures, "unjoined_reads"), 0);
    EXPECT_LE(figure(figures, "calibration_error"), 0.26);
    EXPECT_LE(figure(figures, "log_loss"), 0.0136);
    EXPECT_LE(figure(figures, "q42_spread"), 5.0);

    // Counted again on the recalibrated reads, the table's reported
    // qualities lie nearer its empirical ones: the plot of the two tables
    // shows it per quality row.
    const std::string after = dir_->file("after.table");
    const ProcessResult recounted =
        run_korvinta({"-r", *reference_, "-i", recalibrated, "-t", "8", "--algo", "DeduZoz", "-k", *known_, after});
    ASSERT_EQ(recounted.status, 0) << recounted.err;
    const std::string plot = dir_->file("plot.csv");
    const ProcessResult plotted =
        run_korvinta({"--algo", "DeduZoz", "--plot", "--before", table, "--after", after, plot});
    ASSERT_EQ(plotted.status, 0) << plotted.err;
    std::map<std::string, std::pair<double, double>> distance;  // label: observations, sum of obs x |accuracy|
    std::istringstream rows(read_file(plot));
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
                    "AverageReportedQuality,Accuracy,Recalibration");
    while (std::getline(rows, line)) {
        const std::vector<std::string> fields = split_text(line, ',');
        ASSERT_EQ(fields.size(), 10u) << line;
        if (fields[2] != "QualityScore" || fields[3] != "Base Substitution") continue;
        const double observations = std::stod(fields[4]);
        distance[fields[9]].first += observations;
        distance[fields[9]].second += observations * std::fabs(std::stod(fields[8]));
    }
    ASSERT_EQ(distance.size(), 2u);
    const double before = distance["Before"].second / distance["Before"].first;
    const double after_ = distance["After"].second / distance["After"].first;
    std::printf("mean |empirical - reported| per base: before %.2f, after %.2f\n", before, after_);
    EXPECT_LT(after_, before / 2);
}
}  // namespace
