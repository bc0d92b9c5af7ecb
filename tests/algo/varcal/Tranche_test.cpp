// Tranches: the truth-sensitivity levels over scored points, the Ti/Tv
// ratios of SNPs on the known and the novel side, the tranches file as
// written (ascending, version 5) and as read back (descending), and the
// lines a reader refuses.
#include "algo/varcal/Tranche.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "algo/varcal/VariantDatum.h"
#include "support/TestSupport.h"

namespace {
const char* const HEADER =
    "# Variant quality score tranches file\n"
    "# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n";

std::vector<VariantDatum*> pointersTo(std::vector<VariantDatum>& points) {
    std::vector<VariantDatum*> pointers;
    for (VariantDatum& point : points) pointers.push_back(&point);
    return pointers;
}

// Ten points scored -3 .. 6, given in a shuffled order, truth at -2, 1, 3
// and 5; SNPs, none known.
std::vector<VariantDatum> tenPoints() {
    std::vector<VariantDatum> points;
    for (int lod : {4, -3, 1, 6, -1, 0, 5, -2, 3, 2}) {
        VariantDatum& point = points.emplace_back();
        point.lod = lod;
        point.truth = lod == -2 || lod == 1 || lod == 3 || lod == 5;
        point.snp = true;
        point.ti = lod % 2 == 0;
    }
    return points;
}

TEST(Tranche, LevelsFindTheFirstScoreHoldingTheirShareOfTruth) {
    std::vector<VariantDatum> points = tenPoints();
    struct Case {
        double level, minLod;
        int32_t inside, truthCalls;
    } cases[] = {
        {100, -3, 10, 4}, {99.9, -1, 8, 3}, {99, -1, 8, 3}, {90, -1, 8, 3}, {75, -1, 8, 3}, {50, 2, 5, 2},
    };
    std::vector<double> levels;
    for (const Case& c : cases) levels.push_back(c.level);
    const std::vector<Tranche> tranches = computeTranches(pointersTo(points), levels, MODEL_SNP);
    ASSERT_EQ(tranches.size(), 6u);
    // Ascending by level, whatever order the levels came in.
    for (size_t i = 0; i < 6; ++i) {
        const Case& c = cases[5 - i];
        const Tranche& t = tranches[i];
        EXPECT_EQ(t.targetTruthSensitivity, c.level);
        EXPECT_EQ(t.minVQSLod, c.minLod) << c.level;
        EXPECT_EQ(t.numKnown + t.numNovel, c.inside) << c.level;
        EXPECT_EQ(t.callsAtTruthSites, c.truthCalls) << c.level;
        EXPECT_EQ(t.accessibleTruthSites, 4) << c.level;
        EXPECT_EQ(t.filterName, "anonymous");
    }
    // Level 50: scores 2 .. 6, transitions at 2, 4, 6.
    EXPECT_DOUBLE_EQ(tranches[0].novelTiTv, 3.0 / 2.0);
}

TEST(Tranche, TiTvCountsOnlySnpsOnBothSides) {
    // Every point in the tranche (one truth site, level 100).
    struct Kind {
        bool known, snp, ti;
        int count;
    } kinds[] = {
        {true, true, true, 4}, {true, true, false, 2}, {true, false, false, 5},   // known: 4 Ti, 2 Tv, 5 indels
        {false, true, true, 3}, {false, true, false, 1}, {false, false, false, 6},  // novel: 3 Ti, 1 Tv, 6 indels
        {false, false, true, 2},  // an MNP flagged ti counts to neither ratio
    };
    std::vector<VariantDatum> points;
    for (const Kind& k : kinds)
        for (int i = 0; i < k.count; ++i) {
            VariantDatum& point = points.emplace_back();
            point.known = k.known;
            point.snp = k.snp;
            point.ti = k.ti;
            point.lod = double(points.size());
        }
    points[0].truth = true;
    const std::vector<Tranche> tranches = computeTranches(pointersTo(points), {100}, MODEL_BOTH);
    ASSERT_EQ(tranches.size(), 1u);
    EXPECT_EQ(tranches[0].numKnown, 11);
    EXPECT_EQ(tranches[0].numNovel, 12);
    EXPECT_DOUBLE_EQ(tranches[0].knownTiTv, 2.0);
    EXPECT_DOUBLE_EQ(tranches[0].novelTiTv, 3.0);
}

TEST(Tranche, LevelsThatFindNoTrancheAndLevelsThatAreRefused) {
    std::vector<VariantDatum> points = tenPoints();
    // A negative level is below every running value's reach: dropped.
    EXPECT_EQ(computeTranches(pointersTo(points), {-5}, MODEL_SNP).size(), 0u);
    try {
        computeTranches(pointersTo(points), {150}, MODEL_SNP);
        ADD_FAILURE() << "level 150 accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Target false discovery rate(FDS) is unreasonable 150.000000");
    }
    // No truth site: no level is ever reached.
    for (VariantDatum& point : points) point.truth = false;
    EXPECT_EQ(computeTranches(pointersTo(points), {100, 90}, MODEL_SNP).size(), 0u);
    EXPECT_EQ(computeTranches({}, {100}, MODEL_SNP).size(), 0u);
}

TEST(Tranche, FileIsWrittenAscendingAndReadBackDescending) {
    TempDir dir;
    std::vector<VariantDatum> points = tenPoints();
    points[0].known = true;  // score 4, a transition
    const std::string path = dir.file("out.tranches");
    writeTranches(computeTranches(pointersTo(points), {100.0, 99.9, 99.0, 90.0}, MODEL_SNP), path);
    EXPECT_EQ(read_file(path), std::string(HEADER) +
                                   "90.00,1,7,0.0000,0.7500,-1.0000,VQSRTrancheSNP0.00to90.00,SNP,4,3,0.7500\n"
                                   "99.00,1,7,0.0000,0.7500,-1.0000,VQSRTrancheSNP90.00to99.00,SNP,4,3,0.7500\n"
                                   "99.90,1,7,0.0000,0.7500,-1.0000,VQSRTrancheSNP99.00to99.90,SNP,4,3,0.7500\n"
                                   "100.00,1,9,0.0000,0.8000,-3.0000,VQSRTrancheSNP99.90to100.00,SNP,4,4,1.0000\n");
    const std::vector<Tranche> back = readTranches(path);
    ASSERT_EQ(back.size(), 4u);
    const double levels[] = {100.0, 99.9, 99.0, 90.0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back[i].targetTruthSensitivity, levels[i]);
        EXPECT_EQ(back[i].model, MODEL_SNP);
    }
    EXPECT_EQ(back[0].filterName, "VQSRTrancheSNP99.90to100.00");
    EXPECT_EQ(back[0].minVQSLod, -3.0);
    EXPECT_EQ(back[0].numNovel, 9);
    EXPECT_EQ(back[3].filterName, "VQSRTrancheSNP0.00to90.00");
    EXPECT_EQ(back[3].callsAtTruthSites, 3);
    EXPECT_DOUBLE_EQ(back[3].novelTiTv, 0.75);

    // No tranche: the header alone.
    writeTranches({}, path);
    EXPECT_EQ(read_file(path), HEADER);
    EXPECT_EQ(readTranches(path).size(), 0u);
}

// Thresholds fall as levels rise, often in ties: levels a few truth sites
// apart reach one score, and two levels within 0.005 print as one. Every
// file VarCal writes is read back, in an order where the thresholds rise.
TEST(Tranche, FilesOfTiedLevelsAndThresholdsAreReadBack) {
    TempDir dir;
    std::vector<VariantDatum> points = tenPoints();
    const std::string path = dir.file("ties.tranches");
    // 99.001 and 99.004 both print 99.00; 99.9, 99 and 75 give one score.
    writeTranches(computeTranches(pointersTo(points), {50, 75, 99.004, 99.001, 99.9, 100, 100}, MODEL_SNP), path);
    const std::vector<Tranche> back = readTranches(path);
    ASSERT_EQ(back.size(), 7u);
    for (size_t i = 1; i < back.size(); ++i) {
        EXPECT_GE(back[i - 1].targetTruthSensitivity, back[i].targetTruthSensitivity) << i;
        EXPECT_LE(back[i - 1].minVQSLod, back[i].minVQSLod) << i;
    }
    // By hand: two lines of one level, the lower threshold given first; a
    // threshold written -0.0000 ties with 0.0000.
    write_file(path, std::string(HEADER) +
                         "99.00,1,1,0,0,-0.0000,Hi,SNP,4,3,0.75\n"
                         "90.00,1,1,0,0,0.0000,Mid,SNP,4,3,0.75\n"
                         "99.00,1,1,0,0,-2.0000,Lo,SNP,4,3,0.75\n");
    std::vector<std::string> names;
    for (const Tranche& t : readTranches(path)) names.push_back(t.filterName);
    EXPECT_EQ(names, (std::vector<std::string>{"Lo", "Hi", "Mid"}));
}

TEST(Tranche, ModelNamesFromTheirCodes) {
    const char* names[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP", ""};
    for (int32_t code = 0; code <= 5; ++code) EXPECT_STREQ(varCalModelName(code), names[code]) << code;
    EXPECT_STREQ(varCalModelName(-1), "");
    // The writer names the kinds a tranche can filter: MNP (4) is none.
    TempDir dir;
    const std::string path = dir.file("t");
    const char* written[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "NON_VARIANT"};
    for (int32_t code = 0; code <= 4; ++code) {
        writeTranches({Tranche("anonymous", 90, 1, 0, 0, 0, 0, code, 0, 0)}, path);
        const std::string model = written[code];
        EXPECT_EQ(read_file(path), std::string(HEADER) + "90.00,0,0,0.0000,0.0000,1.0000,VQSRTranche" + model +
                                       "0.00to90.00," + model + ",0,0,0.0000\n")
            << code;
    }
}

TEST(Tranche, ReaderRefusesWhatIsNoTranche) {
    TempDir dir;
    const std::string path = dir.file("in.tranches");
    const std::string good = "99.00,1,7,2.0000,1.3333,-1.0000,VQSRTrancheSNP90.00to99.00,SNP,4,3,0.7500";
    struct Case {
        std::string lines;
        std::string message;  // empty: accepted
    } cases[] = {
        {good + "\n" + "90.00,1,7,2,1.3,-1,Low,indel,4,3,0.75\n", ""},  // a model in lower case
        {good + "\r\n", ""},                                            // the last column read as a number
        {good + ",extra\n", ""},                                        // columns past the eleventh
        {good + "\n\n" + good + "\n", "Unsupported tranche file " + path + ", line 5"},  // a blank line
        {"99.00,1,7,2.0000,1.3333,-1.0000,VQSRTrancheSNP90.00to99.00,SNP,4,3\n", "Unsupported tranche file " + path + ", line 4"},
        {"99.00,1x,7,2,1,-1,F,SNP,4,3,0.75\n", "Unsupported tranche file " + path + ", line 4"},
        {"99.00,99999999999,7,2,1,-1,F,SNP,4,3,0.75\n", "Unsupported tranche file " + path + ", line 4"},
        {"99.00,1,7,2,1,-1,,SNP,4,3,0.75\n", "Unsupported tranche file " + path + ", line 4"},
        {"99.00,1,7,2,1,-1,F,NON_VARIANT,4,3,0.75\n", "Unsupported model=NON_VARIANT in tranche file " + path + ", line 4"},
        {"99.00,1,7,2,1,-1,F,MNP,4,3,0.75\n", "Unsupported model=MNP in tranche file " + path + ", line 4"},
        {"100.01,1,7,2,1,-1,F,SNP,4,3,0.75\n",
         "Tranche file " + path + ", line 4: Target false discovery rate(FDS) is unreasonable 100.010000"},
        {"nan,1,7,2,1,-1,F,SNP,4,3,0.75\n",
         "Tranche file " + path + ", line 4: Target false discovery rate(FDS) is unreasonable nan"},
    };
    for (const Case& c : cases) {
        write_file(path, std::string(HEADER) + c.lines);
        try {
            const std::vector<Tranche> tranches = readTranches(path);
            EXPECT_EQ(c.message, "") << c.lines;
            EXPECT_EQ(tranches.back().targetTruthSensitivity, tranches.size() == 2 ? 90.0 : 99.0) << c.lines;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message) << c.lines;
        }
    }
    // Asked for one model, a tranche of another is refused by its line.
    write_file(path, std::string(HEADER) + good + "\n90.00,1,7,2,1.3,-1,Low,INDEL,4,3,0.75\n");
    EXPECT_EQ(readTranches(path).size(), 2u);
    try {
        readTranches(path, MODEL_SNP);
        ADD_FAILURE() << "an INDEL tranche read as SNP";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Tranche file " + path + ", line 5: a tranche of the INDEL model, not of SNP");
    }
    try {
        readTranches(dir.file("absent"));
        ADD_FAILURE() << "a missing file read";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open file " + dir.file("absent") + ", No such file or directory");
    }
}
}  // namespace
