// Feature selection and read scaffolds: which alleles survive, the order of
// choices, and the choice each read makes over the features, soft-clip
// events among them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/FeatureScaffolds.h"
#include "algo/assembler/FeatureTestSupport.h"

namespace {

// A position record with the given alleles, each read observed once.
Feature record(char refBase, std::vector<std::pair<std::string, int>> alleles) {
    Feature f;
    f.pos = 100;
    f.refBase = refBase;
    for (const auto& [text, count] : alleles)
        for (int i = 0; i < count; ++i) f.addObservation(text);
    return f;
}

struct SelectionCase {
    const char* name;
    Feature record;
    FeatureGraphParams params;
    std::string features, singles;  // described, with depth after "|"
};
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

// Takes a plain function pointer, so only lambdas without captures fit. Limits that the lambda
// leaves alone keep their defaults.
FeatureGraphParams with(void (*change)(FeatureGraphParams&)) {
    FeatureGraphParams params;
    change(params);
    return params;
}

// The depths follow after all the features, one for each. No feature gives the empty string, so ""
// in a case means that nothing was selected.
std::string describeWithDepth(const std::vector<Feature>& features) {
    std::string text = describeFeatures(features);
    for (const Feature& f : features) text += "|" + std::to_string(f.depth);
    return text;
}

const SelectionCase selectionCases[] = {
    {"EightAndTwoMakeAFeature", record('A', {{"A", 8}, {"C", 2}}), {}, "100:A(8),C(2)|12", ""},
    {"SupportThreeLeavesTheReferenceAlone", record('A', {{"A", 8}, {"C", 2}}),
     with([](FeatureGraphParams& p) { p.fg_min_snp_support = 3; }), "", ""},
    {"ADeletionAloneIsASingleFeature", record('A', {{"A", 1}, {"", 3}}), {}, "", "100:-(3)|5"},
    {"AnInsertionAloneIsASingleFeature", record('A', {{"TA", 2}, {"C", 1}}), {}, "", "100:TA(2)|4"},
    {"AnotherBaseAloneIsASingleFeature", record('A', {{"C", 5}}), {}, "", "100:C(5)|6"},
    {"TwoIndelsWithoutTheReference", record('A', {{"A", 1}, {"", 3}, {"GA", 4}}), {}, "100:-(3),GA(4)|10", ""},
    {"TheRatioIsTakenInDouble", record('A', {{"A", 198}, {"C", 2}}), {}, "100:A(198),C(2)|202", ""},
    {"BelowTheRatioIsDropped", record('A', {{"A", 248}, {"C", 2}}), {}, "", ""},
    {"IndelsHaveTheirOwnLimits", record('A', {{"A", 8}, {"", 2}}),
     with([](FeatureGraphParams& p) { p.fg_min_indel_support = 3; }), "", ""},
    {"TooShallowIsSkipped", record('A', {{"A", 8}, {"C", 2}}),
     with([](FeatureGraphParams& p) { p.fg_min_depth = 11; }), "", ""},
    {"NegativeLimitsTakeEveryAllele", record('A', {{"A", 1}, {"C", 1}}),
     with([](FeatureGraphParams& p) {
         p.fg_min_snp_support = -1;
         p.fg_min_snp_ratio = -1;
     }),
     "100:A(1),C(1)|4", ""},
};

class FeatureSelection : public testing::TestWithParam<SelectionCase> {};

}  // namespace

TEST_P(FeatureSelection, KeepsTheWellSupportedAlleles) {
    const SelectionCase& c = GetParam();
    std::vector<Feature> features, singles;
    selectFeatures({c.record}, features, singles, c.params);
    EXPECT_EQ(describeWithDepth(features), c.features);
    EXPECT_EQ(describeWithDepth(singles), c.singles);
}

INSTANTIATE_TEST_SUITE_P(Records, FeatureSelection, testing::ValuesIn(selectionCases),
                         [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// A plain comparison of the vectors would put -1 first; here a decided entry precedes an undecided
// one, and between decided entries the lower allele index wins. Equal choices are not less than
// each other, which ordered containers and sorts rely on.
TEST(FeatureScaffolds, ChoicesThatCoverAnEarlierFeatureComeFirst) {
    struct Case {
        FeatureChoice a, b;
        bool less;
    };
    const Case cases[] = {
        {{0, -1}, {-1, 0}, true}, {{-1, 0}, {0, -1}, false}, {{0, 1}, {0, -1}, true}, {{0, -1}, {0, 1}, false},
        {{0, 1}, {1, 0}, true},   {{1, 0}, {0, 1}, false},   {{0, 1}, {0, 1}, false}, {{-1, -1}, {-1, -1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(featureChoiceLess(c.a, c.b), c.less)
            << testing::PrintToString(c.a) << " < " << testing::PrintToString(c.b);
    }
}

// setChoice looks the text up among the alleles of the feature at the given index: A is the second
// allele of feature 0 and gives 1. An unknown text leaves the entry at -1. The scaffold text skips
// undecided features and writes the empty allele as a minus sign, so 2:1250_-+ is the deletion at
// 1250.
TEST(FeatureScaffolds, TextAndChoiceOfAllelesByText) {
    std::vector<Feature> features(3);
    features[0].pos = 1234;
    features[0].addAllele("C", 4);
    features[0].addAllele("A", 2);
    features[1].pos = 1240;
    features[1].addAllele("G", 2);
    features[2].pos = 1250;
    features[2].addAllele("", 2);
    features[2].addAllele("T", 2);
    FeatureChoice choice{-1, -1, -1};
    setChoice(features, choice, 0, "A");
    setChoice(features, choice, 2, "");
    setChoice(features, choice, 1, "T");  // not one of its alleles
    EXPECT_EQ(choice, (FeatureChoice{1, -1, 0}));
    EXPECT_EQ(scaffoldText(choice, features), "0:1234_A+2:1250_-+");
}

namespace {

// The region's features from its reads, then the scaffolds.
struct ScaffoldRun {
    explicit ScaffoldRun(FeatureRegion& region, bool extend = true, int32_t minScaffoldSupport = 0)
        : ScaffoldRun(region, region.clips(), extend, minScaffoldSupport) {}
    // The order of steps matters: extension adds its events to the collected features, so
    // selection must come after it, and a scaffold's choices are indexes into the selected
    // features. Without extension the list of extensions stays empty. The features and soft clips
    // are written into the region itself, so a second run over one region passes the same
    // containers again.
    ScaffoldRun(FeatureRegion& region, const std::vector<ReadClip>& clips, bool extend, int32_t minScaffoldSupport) {
        collectFeatures(region.start, region.end, clips, region.ref.data(), region.features, region.softclips, 15,
                        extend);
        if (extend)
            extendSoftclips(region.start, region.end, region.ref.data(), region.softclips, region.features,
                            extensions, -10);
        selectFeatures(region.features, features, singles, FeatureGraphParams{});
        buildScaffolds(region.start, region.end, clips, 15, features, extensions, scaffolds, minScaffoldSupport,
                       extend);
    }
    std::string describe() const {
        std::string text;
        for (const auto& [choice, count] : scaffolds)
            text += (text.empty() ? "" : " ") + scaffoldText(choice, features) + "(" + std::to_string(count) + ")";
        return text;
    }
    std::vector<SoftclipExtensionSite> extensions;
    std::vector<Feature> features, singles;
    ScaffoldMap scaffolds;
};

// SNPs at 105 (G to T) and 112 (T to A): two reads with both, two with
// neither, one with the second only, one covering no feature.
void addSnpReads(FeatureRegion& region) {
    // Offsets 3 and 10 from 102 are the SNP positions 105 and 112.
    const std::string plain = ref(102, 116);
    const std::string both = withBase(withBase(plain, 3, 'T'), 10, 'A');
    region.add(plain, 102, "14M");
    region.add(both, 102, "14M");
    region.add(plain, 102, "14M");
    region.add(both, 102, "14M");
    region.add(withBase(ref(108, 120), 4, 'A'), 108, "12M");
    region.add(ref(115, 128), 115, "13M");
}

}  // namespace

TEST(FeatureScaffolds, ReadsWithTheSameChoiceAreCounted) {
    // A count equal to the minimum is kept, so 2 drops just the single read at 112 and 3 drops
    // all. The read from 115 decides no feature and never appears as a scaffold.
    for (auto [minSupport, expected] :
         {std::pair<int32_t, std::string>{0, "0:105_G+1:112_T+(2) 0:105_T+1:112_A+(2) 1:112_A+(1)"},
          {2, "0:105_G+1:112_T+(2) 0:105_T+1:112_A+(2)"},
          {3, ""}}) {
        FeatureRegion region(REFERENCE);
        addSnpReads(region);
        ScaffoldRun run(region, true, minSupport);
        EXPECT_EQ(run.describe(), expected) << minSupport;
    }
}

TEST(FeatureScaffolds, ConsecutiveClipsOfOneReadMakeOneScaffold) {
    FeatureRegion region(REFERENCE);
    addSnpReads(region);
    region.add(withBase(ref(100, 124), 12, 'A'), 100, "24M");
    std::vector<ReadClip> clips = region.clips();
    // Both halves are copies of one clip and so belong to the same read. They meet at offset 11
    // and position 111, with ends exclusive, so no base is lost or counted twice. The first half
    // decides 105 and the second 112.
    ReadClip first = clips.back(), second = clips.back();
    first.end = 11;
    first.ref_end = 111;
    second.start = 11;
    second.ref_start = 111;
    clips.back() = first;
    clips.push_back(second);
    EXPECT_EQ(ScaffoldRun(region, clips, true, 0).describe(),
              "0:105_G+1:112_T+(2) 0:105_G+1:112_A+(1) 0:105_T+1:112_A+(2) 1:112_A+(1)");
    // Apart, the two clips are two reads.
    clips.insert(clips.end() - 1, FeatureRegion::clipOf(*region.reads[0]));
    EXPECT_EQ(ScaffoldRun(region, clips, true, 0).describe(),
              "0:105_G+1:112_T+(3) 0:105_G+(1) 0:105_T+1:112_A+(2) 1:112_A+(2)");
}

TEST(FeatureScaffolds, SoftclipEventsCoverFeaturesAndTrailingEventsOverwriteTheWalk) {
    // Two reads end in a clip that inserts TTT after 114, two others walk
    // through 114; the clipped reads walk to 114 themselves first.
    FeatureRegion region(REFERENCE);
    const std::string clipped = ref(105, 115) + "TTT" + ref(115, 127);
    region.add(clipped, 105, "10M15S");
    region.add(clipped, 105, "10M15S");
    region.add(ref(108, 123), 108, "15M");
    region.add(ref(108, 123), 108, "15M");
    ScaffoldRun run(region);
    // G(4) includes the two clipped reads, whose aligned part ends on the G at 114, and their
    // clips add GTTT(2). The four reads thus make six observations. In the scaffolds the clip's
    // event replaces their G, which leaves 2 and 2.
    EXPECT_EQ(describeFeatures(run.features), "114:G(4),GTTT(2)");
    EXPECT_EQ(run.describe(), "0:114_G+(2) 0:114_GTTT+(2)");
    // Without extension the clipped reads show the reference.
    ScaffoldRun plain(region, false, 0);
    EXPECT_EQ(describeFeatures(plain.features), "");
}

TEST(FeatureScaffolds, LeadingClipEventsCoverTheFeaturesBeforeTheAlignment) {
    // A two-base deletion at 114-115 seen by two reads' walks and by two
    // reads whose leading clips reach back over it.
    FeatureRegion region(REFERENCE);
    // Eight bases before the gap and twelve after it fit both 8M2D12M from 106 and 8S12M from 116.
    // Aligned bases of the clipped reads start behind both features, so only the clip's events can
    // give these reads a choice. That choice equals the one of the walking reads, hence the shared
    // count of 4.
    const std::string deleted = ref(106, 114) + ref(116, 128);
    region.add(deleted, 106, "8M2D12M");
    region.add(deleted, 106, "8M2D12M");
    region.add(ref(106, 114) + ref(116, 128), 116, "8S12M");
    region.add(ref(106, 114) + ref(116, 128), 116, "8S12M");
    region.add(ref(104, 118), 104, "14M");
    region.add(ref(104, 118), 104, "14M");
    ScaffoldRun run(region);
    EXPECT_EQ(describeFeatures(run.features), "114:-(4),G(2) 115:-(4),C(2)");
    EXPECT_EQ(run.describe(), "0:114_-+1:115_-+(4) 0:114_G+1:115_C+(2)");
}

TEST(FeatureScaffolds, AnEmptyRegionOrNoFeatureGivesNoScaffold) {
    FeatureRegion region(REFERENCE);
    region.add(ref(102, 116), 102, "14M");
    EXPECT_EQ(ScaffoldRun(region).describe(), "");
    ScaffoldMap scaffolds;
    const std::vector<ReadClip> clips = region.clips();
    // Start and end are equal and there are no features, though a clip is still passed; the map
    // has to stay empty.
    buildScaffolds(100, 100, clips, 15, {}, {}, scaffolds, 0, true);
    EXPECT_TRUE(scaffolds.empty());
}
