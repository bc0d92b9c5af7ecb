// What VarCal writes: the recal record and header, the resource label
// that trains the model and the one that sets the tranches, the plot file's
// sections, the recal and tranches files the same for any thread count and
// with or without a plot file, an empty call set, and every failure (bad
// input, a model that cannot be fitted, an output that cannot be written)
// ending the run with status 1 and none of its outputs left. The recal file
// is also read by bcftools and indexed by tabix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "algo/varcal/Tranche.h"
#include "algo/varcal/VarCal.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/OutputText.h"

using namespace varcal_test;

namespace {
TEST(VarCalRecalRecord, LineOfAPointAndItsHeaderDefinitions) {
    VariantDatum point;
    point.pos = 99;
    point.refLen = 3;
    point.bad = point.training = true;
    point.lod = -3.14159;
    point.culprit = 1;
    const std::vector<std::string> names{"QD", "FS"};
    std::string line;
    appendRecalRecord(line, "chr1", point, names);
    EXPECT_EQ(line, "chr1\t100\t.\tN\t<VQSR>\t.\t.\tEND=102;NEGATIVE_TRAIN_SITE;POSITIVE_TRAIN_SITE;VQSLOD=-3.1416;"
                    "culprit=FS\n");
    point.bad = point.training = false;
    point.culprit = -1;
    point.lod = 7;
    line.clear();
    appendRecalRecord(line, "chr2", point, names);
    EXPECT_EQ(line, "chr2\t100\t.\tN\t<VQSR>\t.\t.\tEND=102;VQSLOD=7.0000;culprit=NULL\n");

    VCFHeader header;
    addRecalInfoDefinitions(header);
    const std::vector<std::string>* culprit = header.findDefinition("INFO", "culprit");
    ASSERT_NE(culprit, nullptr);
    EXPECT_EQ((*culprit)[0], "Number=1");
    EXPECT_EQ((*culprit)[1], "Type=String");
    for (const char* id : {"END", "NEGATIVE_TRAIN_SITE", "POSITIVE_TRAIN_SITE", "VQSLOD"})
        EXPECT_NE(header.findDefinition("INFO", id), nullptr) << id;
}

struct RunCase : testing::Test {
    TempDir dir;
    std::vector<std::string> callLines;
    std::vector<std::string> group;

    void SetUp() override {
        const SyntheticInputs in(dir);
        callLines = in.callLines;
        group = modelGroup(in);
    }

    ProcessResult run(const std::vector<std::string>& driver, const std::vector<std::string>& extra,
                      const std::string& name) {
        std::vector<std::string> args{"-r", reference()};
        args.insert(args.end(), driver.begin(), driver.end());
        args.insert(args.end(), {"--algo", "VarCal"});
        args.insert(args.end(), group.begin(), group.end());
        args.insert(args.end(), {"--tranches_file", dir.file(name + ".tranches")});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir.file(name + ".recal.vcf.gz"));
        return run_process(KORVINTA_BINARY, args);
    }

    // The group on a few hundred calls, as a region of a sample gives (the
    // calls of fewCalls() in dir/few.vcf.gz), with truth sites at 70% of
    // them; its other resources are the whole set's.
    std::vector<std::string> fewGroup() {
        const std::vector<std::string> few = fewCalls();
        std::vector<std::string> options = group;
        options[1] = writeVcf(dir, "few", few);
        options[std::find(options.begin(), options.end(), "--resource") - options.begin() + 1] =
            writeVcf(dir, "fewtruth", resourceAt(few, 11, 70, false));
        return options;
    }
    static std::vector<std::string> fewCalls() { return syntheticCalls(7, 60); }

    // The decompressed records of a recal file.
    std::vector<std::string> records(const std::string& name) {
        std::vector<std::string> lines;
        for (const std::string& line : split_text(output_text(dir.file(name + ".recal.vcf.gz")), '\n'))
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        return lines;
    }
};

// Components with few points or none: a good model of the default 8
// components scores every point with a finite VQSLOD, the same at 1 and 8
// threads.
TEST_F(RunCase, FewPointsPerComponentStillScore) {
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--max_gaussians", "8"}}) {
        const ProcessResult one = run({"-t", "1"}, extra, "few1");
        ASSERT_EQ(one.status, 0) << one.err;
        const ProcessResult eight = run({"-t", "8"}, extra, "few8");
        ASSERT_EQ(eight.status, 0) << eight.err;
        EXPECT_EQ(records("few1"), records("few8")) << extra[0];
        const std::vector<std::string> lines = records("few1");
        EXPECT_GT(lines.size(), 1000u);
        for (const std::string& line : lines) {
            const size_t at = line.find("VQSLOD=");
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_TRUE(std::isfinite(std::stod(line.substr(at + 7)))) << line;
        }
    }
}

// A training set with fewer points than its model's components have
// parameters (a mean and a covariance each: 5 over 2 annotations, 27 over
// 6) ends the run naming the set, its size and what to change; a score of
// such a model reaches no output, as no output is left at all.
TEST_F(RunCase, TrainingSetTooSmallForItsModelEndsTheRun) {
    std::vector<std::string> fewGroup = RunCase::fewGroup();
    const std::vector<std::string> few = fewCalls();
    const std::string fewCallsFile = fewGroup[1];
    // Training sites at the first count calls that pass their filters.
    auto firstSites = [&](size_t count) {
        std::vector<std::string> passing;
        for (const std::string& line : few)
            if (passing.size() < count && split_text(line, '\t')[6] == "PASS") passing.push_back(line);
        return writeVcf(dir, "first" + std::to_string(count), resourceAt(passing, 1, 100, false));
    };
    // Two annotations of spread values, no outlier, every point bad but
    // for the few best.
    auto twoAnnotations = [&](const std::string& sites, const char* components) {
        return std::vector<std::string>{"-v", fewCallsFile, "--resource", sites, "--resource_param",
                                        "sites,training=true,truth=true,prior=15", "--var_type", "BOTH",
                                        "--annotation", "QD", "--annotation", "SOR", "--std_thresh", "inf",
                                        "--max_gaussians", components, "--max_neg_gaussians", "1",
                                        "--bad_lod_thresh", "0"};
    };
    fewGroup.insert(fewGroup.end(), {"--bad_lod_thresh", "-5", "--max_gaussians", "8"});  // the defaults
    std::vector<std::string> fiveBad = group;
    fiveBad.insert(fiveBad.end(), {"--bad_lod_thresh", "-6.5", "--max_neg_gaussians", "1"});
    const std::string good = "VarCal failed: the good training set (points at training sites) has ";
    struct Case {
        std::vector<std::string> group;
        std::string message;  // a line of standard error; none: the run goes on
    } cases[] = {
        {fewGroup, "VarCal failed: the bad training set (good-model score below --bad_lod_thresh -5) has 24 points, "
                   "fewer than the 54 parameters of its 2 components over 6 annotations (27 each); raise "
                   "--bad_lod_thresh toward 0"},
        {fiveBad, "VarCal failed: the bad training set (good-model score below --bad_lod_thresh -6.5) has 5 points, "
                  "fewer than the 27 parameters of its 1 component over 6 annotations (27 each); raise "
                  "--bad_lod_thresh toward 0"},
        {twoAnnotations(firstSites(4), "1"),
         good + "4 points, fewer than the 5 parameters of its 1 component over 2 annotations (5 each); give more "
                "calls at training sites or fewer annotations"},
        {twoAnnotations(firstSites(5), "1"), ""},
        {twoAnnotations(firstSites(14), "3"),
         good + "14 points, fewer than the 15 parameters of its 3 components over 2 annotations (5 each); lower "
                "--max_gaussians to 2, or give more calls at training sites or fewer annotations"},
        {twoAnnotations(firstSites(15), "3"), ""},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> before = folder_entries(dir.path());
        std::vector<std::string> args{"-r", reference(), "-t", "2", "--algo", "VarCal"};
        args.insert(args.end(), c.group.begin(), c.group.end());
        args.insert(args.end(), {"--tranches_file", dir.file("small.tranches"), dir.file("small.recal.vcf.gz")});
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("VarCal failed"), std::string::npos) << r.err;
            for (const char* name : {"small.recal.vcf.gz", "small.recal.vcf.gz.tbi", "small.tranches"})
                std::filesystem::remove(dir.file(name));
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(("\n" + r.err).find("\n" + c.message + "\n"), std::string::npos)
            << "expected: " << c.message << "\ngot:\n" << r.err;
        EXPECT_EQ(folder_entries(dir.path()), before) << c.message;
    }
}

// A call line with the INFO item of key given value, or made a flag
// (missing) without one.
std::string withInfoValue(const std::string& line, const std::string& key, const char* value) {
    const size_t at = line.find(";" + key + "=");
    EXPECT_NE(at, std::string::npos) << key << " in " << line;
    const size_t end = line.find(';', at + 1);
    return line.substr(0, at + 1) + key + (value ? std::string("=") + value : "") +
           (end == std::string::npos ? "" : line.substr(end));
}

// Values that read as no finite number are missing: the run scores every
// call, as it does with those items given as flags.
TEST_F(RunCase, NonFiniteValuesAreMissing) {
    const std::pair<const char*, const char*> changes[] = {
        {"QD", "inf"}, {"FS", "-inf"}, {"SOR", "1e400"}, {"MQ", "-Infinity"}, {"QD", "nan"}};
    std::vector<std::string> nonFinite = callLines, flags = callLines;
    for (size_t i = 0, c = 0; i < callLines.size(); i += 37, ++c) {
        const auto& [key, value] = changes[c % std::size(changes)];
        nonFinite[i] = withInfoValue(callLines[i], key, value);
        flags[i] = withInfoValue(callLines[i], key, nullptr);
    }
    group[1] = writeVcf(dir, "nonfinite", nonFinite);
    const ProcessResult given = run({"-t", "2"}, {}, "nonfinite");
    ASSERT_EQ(given.status, 0) << given.err;
    group[1] = writeVcf(dir, "flags", flags);
    const ProcessResult missing = run({"-t", "2"}, {}, "flags");
    ASSERT_EQ(missing.status, 0) << missing.err;
    EXPECT_GT(records("nonfinite").size(), 1500u);
    EXPECT_EQ(records("nonfinite"), records("flags"));
    EXPECT_EQ(read_file(dir.file("nonfinite.tranches")), read_file(dir.file("flags.tranches")));
}

// Two resources whose labels differ, at calls of their own: the good model
// learns from the training-only sites (their count on standard error, their
// records marked POSITIVE_TRAIN_SITE), and every tranche counts the
// truth-only sites, three times fewer.
TEST_F(RunCase, TrainingSitesFitTheModelTruthSitesSetTheTranches) {
    const std::vector<std::string> few = fewCalls();
    std::vector<std::string> trainingLines, truthLines;
    std::set<std::string> trainingPlaces, truthPlaces;
    for (size_t i = 0; i < few.size(); ++i) {
        if (i % 5 == 4) continue;
        const std::vector<std::string> f = split_text(few[i], '\t');
        const std::string site = f[0] + "\t" + f[1] + "\t.\t" + f[3] + "\t" + f[4].substr(0, f[4].find(',')) +
                                 "\t.\tPASS\t.";
        (i % 5 == 3 ? truthLines : trainingLines).push_back(site);
        (i % 5 == 3 ? truthPlaces : trainingPlaces).insert(f[0] + "\t" + f[1]);
    }
    group = {"-v", writeVcf(dir, "few", few),
             "--resource", writeVcf(dir, "trainonly", trainingLines), "--resource_param", "trainonly,training=true,prior=15",
             "--resource", writeVcf(dir, "truthonly", truthLines), "--resource_param", "truthonly,truth=true,prior=12",
             "--var_type", "BOTH", "--annotation", "QD", "--annotation", "SOR", "--std_thresh", "inf",
             "--max_gaussians", "2", "--max_neg_gaussians", "1", "--bad_lod_thresh", "0"};
    const ProcessResult r = run({"-t", "2"}, {}, "labels");
    ASSERT_EQ(r.status, 0) << r.err;

    size_t trained = 0, atTruth = 0;
    for (const std::string& line : records("labels")) {
        const std::vector<std::string> f = split_text(line, '\t');
        const std::string place = f[0] + "\t" + f[1];
        const bool marked = f[7].find("POSITIVE_TRAIN_SITE") != std::string::npos;
        EXPECT_EQ(marked, trainingPlaces.count(place) == 1) << line;
        trained += marked;
        atTruth += truthPlaces.count(place);
    }
    ASSERT_GT(atTruth, 20u);
    ASSERT_GT(trained, 2 * atTruth);
    // The count ends its line, or a warning of too few sites follows.
    const std::string sizeLine = "\npositive training data size " + std::to_string(trained);
    const size_t at = r.err.find(sizeLine);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(r.err[at + sizeLine.size()] == '\n' || r.err[at + sizeLine.size()] == ' ') << r.err;
    const std::vector<Tranche> tranches = readTranches(dir.file("labels.tranches"));
    ASSERT_EQ(tranches.size(), 4u);
    // Each level's threshold keeps the largest share of the truth sites
    // that does not exceed it.
    for (const Tranche& tranche : tranches) {
        EXPECT_EQ(tranche.accessibleTruthSites, int32_t(atTruth)) << tranche.filterName;
        EXPECT_EQ(tranche.callsAtTruthSites, int32_t(std::floor(tranche.targetTruthSensitivity * atTruth / 100 + 1e-9)))
            << tranche.filterName;
    }
}

// The plots on a coarse grid: the default one, 61 by 61 points a pair of
// annotations, costs most of a run under the sanitizers (the plot file's
// test below keeps it).
TEST_F(RunCase, OutputsTheSameWhateverTheThreadsAndThePlotFile) {
    const ProcessResult base = run({"-t", "1"}, {"--plot_file", dir.file("plot.txt"), "--plot_simu_steps", "12"},
                                   "base");
    ASSERT_EQ(base.status, 0) << base.err;
    for (const char* timer : {"vqsr::recalibrate", "vqsr::normalizeData", "vqsr::trainGoodModel",
                              "vqsr::trainBadModel", "vqsr::createTranches"})
        EXPECT_NE(base.err.find(std::string("\n") + timer + ": "), std::string::npos) << timer;
    const std::string recal = read_file(dir.file("base.recal.vcf.gz"));
    const std::string tranches = read_file(dir.file("base.tranches"));
    for (const auto& [driver, extra] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{"-t", "1"}, {}},
             {{"-t", "8"}, {"--plot_file", dir.file("plot8.txt"), "--plot_simu_steps", "12"}},
             // Small pieces: the aggregate points still follow all input points.
             {{"-t", "4", "--shard_param", "1000/100"}, {}}}) {
        const ProcessResult other = run(driver, extra, "other");
        ASSERT_EQ(other.status, 0) << other.err;
        const std::string what = driver[1] + (extra.empty() ? " without a plot file" : " with a plot file");
        EXPECT_TRUE(read_file(dir.file("other.recal.vcf.gz")) == recal) << what;
        EXPECT_TRUE(read_file(dir.file("other.recal.vcf.gz.tbi")) == read_file(dir.file("base.recal.vcf.gz.tbi")))
            << what;
        EXPECT_TRUE(same_text(read_file(dir.file("other.tranches")), tranches)) << what;
        if (!extra.empty()) {
            EXPECT_TRUE(same_text(read_file(dir.file("plot8.txt")), read_file(dir.file("plot.txt")))) << what;
        }
    }

    // One record per call of the input that is a data point: aggregate
    // points are never written.
    const std::vector<std::string> lines = records("base");
    std::set<std::string> callPlaces;
    for (const std::string& call : callLines) {
        const std::vector<std::string> f = split_text(call, '\t');
        callPlaces.insert(f[0] + "\t" + f[1]);
    }
    std::set<std::string> written;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = split_text(line, '\t');
        ASSERT_EQ(f.size(), 8u) << line;
        EXPECT_TRUE(callPlaces.count(f[0] + "\t" + f[1])) << line;
        EXPECT_TRUE(written.insert(f[0] + "\t" + f[1]).second) << "written twice: " << line;
        EXPECT_EQ(f[3] + f[4] + f[5] + f[6], "N<VQSR>..") << line;
        EXPECT_EQ(f[7].compare(0, 4, "END="), 0) << line;
        EXPECT_NE(f[7].find(";VQSLOD="), std::string::npos) << line;
    }
    EXPECT_GT(lines.size(), 1500u);
    const std::string header = output_text(dir.file("base.recal.vcf.gz")).substr(0, 4000);
    EXPECT_NE(header.find("##contig=<ID=chr2,length=18100,assembly=hg19>\n"), std::string::npos) << header;
    EXPECT_NE(header.find("##reference=file://" + reference() + "\n"), std::string::npos) << header;
    EXPECT_NE(header.find("\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"), std::string::npos) << header;

    // The default levels, each a tranche of the truth sites.
    const std::vector<Tranche> read = readTranches(dir.file("base.tranches"));
    ASSERT_EQ(read.size(), 4u) << tranches;
    EXPECT_EQ(read[0].filterName, "VQSRTrancheBOTH99.90to100.00");
    EXPECT_EQ(read[3].filterName, "VQSRTrancheBOTH0.00to90.00");
    EXPECT_EQ(size_t(read[0].numKnown + read[0].numNovel), lines.size());
}

TEST_F(RunCase, PlotFileHasADataAndAModelSectionPerPairOfAnnotations) {
    const ProcessResult r = run({"-t", "2"}, {"--plot_file", dir.file("plot.txt"), "--plot_sample_size", "50",
                                              "--max_mq", "70"},
                                "plot");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split_text(read_file(dir.file("plot.txt")), '\n');
    std::vector<std::string> sections;
    std::map<std::string, size_t> rows;
    std::string current;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i][0] == '#') {
            current = lines[i];
            sections.push_back(current);
            rows[current] = 0;
            // The MQ of the models is a logit with --max_mq.
            EXPECT_EQ(lines[i + 1].find("MQ,"), lines[i + 1].find("logit_MQ,") == std::string::npos
                                                   ? std::string::npos
                                                   : lines[i + 1].find("logit_MQ,") + 6)
                << lines[i + 1];
            ++i;
            continue;
        }
        ++rows[current];
        const std::vector<std::string> f = split_text(lines[i], ',');
        if (current.find("_vqsr_data_") != std::string::npos) {
            ASSERT_EQ(f.size(), 5u) << lines[i];
            EXPECT_TRUE(f[2] == "1" || f[2] == "-1") << lines[i];
        } else {
            ASSERT_EQ(f.size(), 3u) << lines[i];
            EXPECT_LE(std::abs(std::stod(f[2])), 4.0) << lines[i];
        }
    }
    ASSERT_EQ(sections.size(), 30u);
    EXPECT_EQ(sections[0], "#BOTH_vqsr_data_0_1");
    EXPECT_EQ(sections[1], "#BOTH_vqsr_simu_0_1");
    EXPECT_EQ(sections[29], "#BOTH_vqsr_simu_4_5");
    for (size_t s = 0; s < sections.size(); s += 2) {
        // At most 50 each of the unlabelled, positive and negative points;
        // only the labelled ones are drawn.
        EXPECT_GT(rows[sections[s]], 0u) << sections[s];
        EXPECT_LE(rows[sections[s]], 100u) << sections[s];
        EXPECT_EQ(rows[sections[s + 1]], 3721u) << sections[s + 1];
    }
}

TEST_F(RunCase, EmptyCallSetGivesHeadersOnly) {
    // No SNP in an indel-only call set.
    group[1] = writeVcf(dir, "indels", {"chr1\t101\t.\tA\tAGG\t50\tPASS\tQD=3;MQ=60"});
    group[std::find(group.begin(), group.end(), "--var_type") - group.begin() + 1] = "SNP";
    group.erase(std::find(group.begin(), group.end(), "--aggregate_data"),
                std::find(group.begin(), group.end(), "--aggregate_data") + 2);
    const ProcessResult r = run({"-t", "2"}, {}, "empty");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\ncould not find training data. Skip the recalibration.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(records("empty").empty());
    EXPECT_EQ(read_file(dir.file("empty.tranches")),
              "# Variant quality score tranches file\n# Version number 5\n"
              "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
              "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("empty.recal.vcf.gz.tbi")));
}

TEST_F(RunCase, FailuresEndTheRunWithNothingLeft) {
    const std::string elsewhere = writeVcf(dir, "elsewhere", {"chr3\t7\t.\tA\tG\t.\tPASS\t."});
    const std::string full = full_device(dir, "full");
    // The refusals of the data and the models come before any output is
    // written, at the same step on a few hundred calls as on the whole set.
    const std::vector<std::string> few = fewGroup();
    const std::vector<std::string> before = folder_entries(dir.path());
    const std::string recal = dir.file("f.recal.vcf.gz"), tranches = dir.file("f.tranches");
    struct Case {
        std::vector<std::string> extra;
        std::string message;  // a line of standard error
        bool needsDevice = false;
        bool onFewCalls = false;
    } cases[] = {
        {{"--annotation", "NotThere"},
         "There is no training data for annotation NotThere for var_type BOTH. Please remove NotThere from "
         "annotations", false, true},
        // The only training resource meets no call.
        {{"ONLY", elsewhere}, "There is no training data for annotation ", false, true},
        {{"--bad_lod_thresh", "-1e300"},
         "VarCal failed: no bad training points (good-model score below --bad_lod_thresh -1e+300); raise "
         "--bad_lod_thresh toward 0", false, true},
        {{"--std_thresh", "1e-9"},
         "VarCal failed: no training data: every point at a training site has an annotation beyond --std_thresh "
         "1e-09 standard deviations", false, true},
        // Each output unwritable: refused before the work when its folder is
        // not there; the last one written after the others were done.
        {{"--plot_file", dir.file("no/such/plot.txt")},
         "Cannot write " + dir.file("no/such/plot.txt") + " for VarCal --plot_file: folder " + dir.file("no/such") +
             ": No such file or directory"},
        {{"--tranches_file", dir.file("no/such.tranches")},
         "Cannot write " + dir.file("no/such.tranches") + " for VarCal --tranches_file: folder " + dir.file("no") +
             ": No such file or directory"},
        // A coarse grid: the model's grid, 61 by 61 points a pair by default,
        // is most of the run's cost under the sanitizers, and the write fails
        // on a plot of any size.
        {{"--plot_file", full, "--plot_simu_steps", "2"},
         "VarCal: cannot write file " + full + ", No space left on device", true},
        {{"--tranches_file", full}, "VarCal: cannot write file " + full + ", No space left on device", true},
        {{"--plot_file", dir.file("plot.txt"), "OUT=" + full}, "VarCal: failed to write to file " + full, true},
    };
    for (const Case& c : cases) {
        if (c.needsDevice && full.empty()) {
            printf("no device node can be made here: %s not tried\n", c.message.c_str());
            continue;
        }
        std::vector<std::string> args{"-r", reference(), "-t", "2", "--algo", "VarCal"};
        std::vector<std::string> options = c.onFewCalls ? few : group;
        if (c.extra[0] == "ONLY") {
            // The resources replaced by the one given.
            const auto first = std::find(options.begin(), options.end(), "--resource");
            options.erase(first, first + 8);
            options.insert(options.end(), {"--resource", c.extra[1], "--resource_param",
                                           "truth,training=true,truth=true,prior=15"});
        }
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--tranches_file", tranches});
        std::string output = recal;
        for (const std::string& option : c.extra)
            if (option.compare(0, 4, "OUT=") == 0)
                output = option.substr(4);
            else if (c.extra[0] != "ONLY")
                args.push_back(option);
        args.push_back(output);
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(("\n" + r.err).find("\n" + c.message), std::string::npos)
            << "expected: " << c.message << "\ngot:\n" << r.err;
        EXPECT_EQ(folder_entries(dir.path()), before) << c.message;
    }
}

struct RunCasePeer : RunCase {};

// In small pieces: every record once, in order.
TEST_F(RunCasePeer, RecalFileIsReadByThePeers) {
    const ProcessResult r = run({"-t", "4", "--shard_param", "7919/1000"}, {}, "peer");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string recal = dir.file("peer.recal.vcf.gz");
    const ProcessResult view = run_process(find_program("bcftools"),
                                           {"query", "-f", "%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\t%INFO/culprit\n",
                                            recal});
    ASSERT_EQ(view.status, 0) << view.err;
    const std::vector<std::string> lines = records("peer");
    EXPECT_EQ(split_text(view.out, '\n').size(), lines.size() + 1);
    // Our index answers a region query as tabix's own index of a copy does.
    const std::string copy = dir.file("copy.vcf.gz");
    write_file(copy, read_file(recal));
    ASSERT_EQ(run_process(find_program("tabix"), {"-p", "vcf", copy}).status, 0);
    for (const char* region : {"chr1", "chr2:5000-9000", "chr4"}) {
        const ProcessResult ours = run_process(find_program("tabix"), {recal, region});
        const ProcessResult theirs = run_process(find_program("tabix"), {copy, region});
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(ours.out, theirs.out) << region;
        EXPECT_FALSE(ours.out.empty()) << region;
    }
}
}  // namespace
