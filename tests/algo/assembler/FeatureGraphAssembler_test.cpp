// The feature-graph assembler: colouring of scaffolds, haplotypes of
// choices, their order, and whole regions from hand-made reads with the
// debug output.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/FeatureTestSupport.h"
#include "readdata/reads/ReadClip.h"

namespace {

// Writes each colour as its choice, a colon and its score, with a space between colours, so a
// whole result compares as one string. The score is cut to an integer, so a fraction would not
// show. An empty list gives the empty string, which is what MaximumZeroKeepsNone expects.
std::string describeColours(const std::vector<ScoredFeatureSet>& colours) {
    std::string text;
    for (const ScoredFeatureSet& c : colours) {
        if (!text.empty()) text += ' ';
        text += testing::PrintToString(c.choice) + ":" + std::to_string(int(c.score));
    }
    return text;
}

// The entries pass through a ScaffoldMap, so the list comes out in the map's order of choices and
// not in the order a case writes them. A choice given twice would keep the later count, because
// the assignment replaces and does not add.
std::vector<Scaffold> scaffoldsOf(std::vector<std::pair<FeatureChoice, int32_t>> entries) {
    ScaffoldMap map;
    for (auto& [choice, count] : entries) map[choice] = count;
    return scaffoldList(map);
}

// A case needs at least one scaffold and choices of equal length, because the test takes the
// number of features from the first scaffold. Each entry of a choice is the index of an allele,
// and -1 leaves that feature undecided.
struct ColourCase {
    const char* name;
    std::vector<std::pair<FeatureChoice, int32_t>> scaffolds;
    // A negative value sets no limit, 0 keeps no colour, and 1 keeps just the first.
    int32_t maxHaplotype;
    std::string colours;
};
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

// A scaffold joins a colour when the two agree wherever both are decided, and its support is added
// to the score. In the second case {0,0,-1} with 3 and {1,0,-1} with 2 differ at the first feature
// and open two colours; {-1,0,1} with 1 fits both and goes to the stronger, giving {0,0,1} with 3
// + 1 = 4. The greater of two choices is the later one by featureChoiceLess, where a decided entry
// precedes an undecided one, so {1,-1,0} is greater than {1,0,1}.
const ColourCase colourCases[] = {
    {"DisjointScaffoldsShareAColour", {{{0, 0, -1, -1}, 3}, {{-1, -1, 1, 1}, 2}}, 128, "{ 0, 0, 1, 1 }:5"},
    {"DisagreeingScaffoldsMakeTwoColoursAndAThirdJoinsTheStronger",
     {{{0, 0, -1}, 3}, {{1, 0, -1}, 2}, {{-1, 0, 1}, 1}},
     128,
     "{ 0, 0, 1 }:4 { 1, 0, -1 }:2"},
    // Equal support: the greater choice opens the first colour, which also
    // wins the tie for the third.
    {"OnATieTheEarlierColourWins", {{{0, 0, -1}, 2}, {{1, 0, -1}, 2}, {{-1, 0, 1}, 1}}, 128,
     "{ 1, 0, 1 }:3 { 0, 0, -1 }:2"},
    {"FiveNineNineKeepsTheGreaterNine", {{{1, 0, 1}, 9}, {{1, -1, 0}, 9}, {{0, -1, -1}, 5}}, 1, "{ 1, -1, 0 }:9"},
    {"ANegativeMaximumKeepsAll",
     {{{1, 0, 1}, 9}, {{1, -1, 0}, 9}, {{0, -1, -1}, 5}},
     -1,
     "{ 1, -1, 0 }:9 { 1, 0, 1 }:9 { 0, -1, -1 }:5"},
    {"MaximumZeroKeepsNone", {{{1, 0, 1}, 9}, {{1, -1, 0}, 9}, {{0, -1, -1}, 5}}, 0, ""},
    // Taken by greater support, the strongest opens a colour the middle one
    // joins, which then shuts out the weakest.
    {"GreaterSupportGoesFirstInAGroup", {{{0, 0, -1}, 1}, {{0, -1, 1}, 2}, {{0, 1, -1}, 3}}, 128,
     "{ 0, 1, 1 }:5 { 0, 0, -1 }:1"},
};

class FeatureColouring : public testing::TestWithParam<ColourCase> {};

}  // namespace

TEST_P(FeatureColouring, MergesCompatibleScaffoldsGreedily) {
    const ColourCase& c = GetParam();
    const std::vector<Scaffold> scaffolds = scaffoldsOf(c.scaffolds);
    EXPECT_EQ(describeColours(colourFeatures(scaffolds, scaffolds.front().choice.size(), c.maxHaplotype)), c.colours);
}

// The suffix of each test's name is the name of its case, so names must be unique and made of
// letters and digits, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Scaffolds, FeatureColouring, testing::ValuesIn(colourCases),
                         [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// The span is half-open: first is the index of the first decided feature and last is one past the
// final decided one. {-1,0,-1,1,-1} decides features 1 and 3 and so spans 1 to 4. The scaffold
// that decides feature 0 comes out in front although it is written second.
TEST(FeatureGraphAssembler, ScaffoldsKnowTheirSpan) {
    const std::vector<Scaffold> list = scaffoldsOf({{{-1, 0, -1, 1, -1}, 2}, {{0, -1, -1, -1, -1}, 1}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, 0);
    EXPECT_EQ(list[0].last, 1);
    EXPECT_EQ(list[1].first, 1);
    EXPECT_EQ(list[1].last, 4);
    EXPECT_EQ(list[1].support, 2);
}

namespace {

// REFERENCE begins at position 100, so pos must lie from 100 to 129 for the lookup of the
// reference base. Each allele gets a support of 2, and its place in the list is the index that a
// choice refers to.
Feature featureAt(Locus pos, std::vector<std::string> alleles) {
    Feature f;
    f.pos = pos;
    f.refBase = REFERENCE[pos - 100];
    for (const std::string& a : alleles) f.addAllele(a, 2);
    return f;
}

// The entries of choice run parallel to features, while singles are applied whatever the choice
// says. An expected isRef of true goes with bases equal to REFERENCE, even where an allele was
// chosen explicitly.
struct HaplotypeCase {
    const char* name;
    std::vector<Feature> features;
    FeatureChoice choice;
    std::vector<Feature> singles;
    std::string bases;
    std::string cigar;
    bool isRef;
};
void PrintTo(const HaplotypeCase& c, std::ostream* out) { *out << c.name; }

// An allele's text replaces the reference base at its position: the empty text deletes it, and AAG
// at 105 puts AA in front of the G, hence 5M2I25M with 5 + 25 = 30 reference bases. The CIGAR need
// not show a gap at the feature's own position. Bases 119 and 120 are both C, so the deletion at
// 120 is reported one base earlier, as 19M1D10M. In the last case 200 added bases leave the CIGAR
// empty, yet the haplotype is still spelled in full.
const HaplotypeCase haplotypeCases[] = {
    {"AnotherBase", {featureAt(105, {"G", "T"})}, {1}, {}, ref(100, 105) + "T" + ref(106, 130), "30M", false},
    {"TheReferenceBase", {featureAt(105, {"G", "T"})}, {0}, {}, REFERENCE, "30M", true},
    {"ADeletion", {featureAt(105, {"G", ""})}, {1}, {}, ref(100, 105) + ref(106, 130), "5M1D24M", false},
    {"AnInsertionBeforeTheBase", {featureAt(105, {"G", "AAG"})}, {1}, {}, ref(100, 105) + "AAG" + ref(106, 130),
     "5M2I25M", false},
    {"AnUndecidedFeatureKeepsTheReference",
     {featureAt(105, {"G", "T"}), featureAt(112, {"T", "A"})},
     {-1, 1},
     {},
     ref(100, 112) + "A" + ref(113, 130),
     "30M",
     false},
    {"SingleFeaturesApplyToTheEmptyChoice", {}, {}, {featureAt(103, {"A"}), featureAt(120, {""})},
     ref(100, 103) + "A" + ref(104, 120) + ref(121, 130), "19M1D10M", false},
    {"WithoutSingleFeaturesTheEmptyChoiceIsTheReference", {}, {}, {}, REFERENCE, "30M", true},
    {"SingleFeaturesBetweenFeatures",
     {featureAt(105, {"G", "T"}), featureAt(112, {"T", "A"})},
     {0, 0},
     {featureAt(108, {"C"})},
     ref(100, 108) + "C" + ref(109, 130),
     "30M",
     false},
    {"ARefusedAlignmentLeavesNoCigar", {}, {}, {featureAt(129, {"A" + std::string(200, 'C')})},
     REFERENCE + std::string(200, 'C'), "", false},
};

class FeatureHaplotypes : public testing::TestWithParam<HaplotypeCase> {};

}  // namespace

TEST_P(FeatureHaplotypes, SpellTheChosenAlleles) {
    const HaplotypeCase& c = GetParam();
    std::unique_ptr<Haplotype> h = buildHaplotype(c.features, c.choice, c.singles, 100, 130, REFERENCE.data());
    EXPECT_EQ(std::string(h->bases, h->length), c.bases);
    EXPECT_EQ(h->cigar.toString(), c.cigar);
    EXPECT_EQ(h->isRef, c.isRef);
    // A newly built haplotype has score 0; the other scores in the whole runs further down equal
    // those of the colours.
    EXPECT_EQ(h->score, 0);
}

INSTANTIATE_TEST_SUITE_P(Choices, FeatureHaplotypes, testing::ValuesIn(haplotypeCases),
                         [](const testing::TestParamInfo<HaplotypeCase>& info) { return info.param.name; });

// The feature and the single feature both claim 105, and one position cannot take two texts. A
// normal return reaches FAIL, and an exception of another type is not caught here, so either one
// fails the test.
TEST(FeatureGraphAssembler, ASingleFeatureAtAFeaturesPositionIsRefused) {
    try {
        buildHaplotype({featureAt(105, {"G", "T"})}, {1}, {featureAt(105, {"T"})}, 100, 130, REFERENCE.data());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "p_scaffold == p_singleFeature");
    }
}

// The reference comes first, then the higher score, then the shorter haplotype, then the lesser
// bases. Pairs appear in both directions because a sort needs an order that never calls both sides
// less.
TEST(FeatureGraphAssembler, HaplotypesOrderByReferenceScoreLengthAndBases) {
    auto make = [](const std::string& bases, bool isRef, double score) {
        auto h = std::make_unique<Haplotype>(bases.data(), bases.size(), isRef);
        h->score = score;
        return h;
    };
    struct Case {
        std::unique_ptr<Haplotype> a, b;
        bool less;
    };
    // A score of 3000 is 3,000,000,000 millionths, above the 2,147,483,647 that a signed 32-bit
    // integer holds; wrapped to a negative number it would fall behind the score 2. In the pairs
    // with tiny scores ACG comes before ACGT whichever of them has the larger score, since only
    // the length still counts.
    Case cases[] = {
        {make("ACGT", true, 0), make("ACG", false, 9), true},
        {make("ACG", false, 9), make("ACGT", true, 0), false},
        // 3000 in millionths passes 2^31.
        {make("ACGT", false, 3000), make("ACG", false, 2), true},
        {make("ACG", false, 2), make("ACGT", false, 3000), false},
        // Scores equal in millionths fall to the length, then the bases.
        {make("ACGT", false, 0.0000015), make("ACG", false, 0.0000019), false},
        {make("ACG", false, 0.0000015), make("ACGT", false, 0.0000019), true},
        {make("ACG", false, 1), make("ACT", false, 1), true},
        {make("ACT", false, 1), make("ACG", false, 1), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(featureHaplotypeLess(cases[i].a.get(), cases[i].b.get()), cases[i].less) << i;
}

namespace {

// One run of the assembler over a region's reads.
struct AssemblyRun {
    // The constructor does the whole run, so a finished object already holds the results and the
    // debug text. Without clips given, the region makes its own; the tests with mates pass the
    // caller's clips instead.
    AssemblyRun(FeatureRegion& region, const FeatureGraphParams& params, int32_t debugFlags,
                const std::vector<ReadClip>* clips = nullptr) {
        refBases = region.ref;
        refHaplotype = std::make_unique<Haplotype>(refBases.data(), refBases.size(), true);
        refHaplotype->genomeLoc = GenomeLoc{0, int32_t(region.start), int32_t(region.end), "chr1"};
        // One M element over all bases is what makes the reference print as 30M for the usual
        // region. For an empty region its length is 0.
        refHaplotype->cigar.push_back({int32_t(refBases.size()), CigarOperator::M});
        const std::vector<ReadClip> all = clips ? *clips : region.clips();
        // Capturing starts before the assembler exists, so its constructor's output would be
        // caught too. GoogleTest allows one capture of stderr at a time, so this one has to end
        // before another run begins.
        testing::internal::CaptureStderr();
        FeatureGraphAssembler assembler(&params, debugFlags);
        try {
            assembler.runFeatureAssembly(*refHaplotype, all, results);
        } catch (...) {
            // Ends the capture before the exception goes on. Otherwise stderr would stay
            // redirected, and the next run would start a second capture, which GoogleTest answers
            // by aborting.
            debug = testing::internal::GetCapturedStderr();
            throw;
        }
        debug = testing::internal::GetCapturedStderr();
    }
    // "ref" for the reference, else the changed positions as pos:base, and
    // the score and CIGAR, per haplotype of the results in order.
    std::vector<std::string> haplotypes() const {
        std::vector<std::string> out;
        for (const Haplotype* h : results.haplotypes) {
            // A haplotype other than the reference is written with its whole sequence, not only
            // with the bases that differ. The score is cut to an integer, as in describeColours.
            std::string text = h->isRef ? "ref" : std::string(h->bases, h->length);
            text += "|" + std::to_string(int(h->score)) + "|" + h->cigar.toString();
            out.push_back(text);
        }
        return out;
    }
    // Members are destroyed in reverse order, so results, which holds plain pointers to
    // haplotypes, goes before the reference haplotype and its bases. Keep the declarations in this
    // order.
    std::string refBases;
    std::unique_ptr<Haplotype> refHaplotype;
    AssemblyResultSet results;
    std::string debug;
};

}  // namespace

TEST(FeatureGraphAssembler, WithoutEligibleReadsOrBasesOnlyTheReferenceIsAdded) {
    FeatureRegion region(REFERENCE);
    // Both reads carry T at 105 (offset 3 from 102), but the 19 passed last keeps them from
    // counting, so no feature arises.
    region.add(withBase(ref(102, 116), 3, 'T'), 102, "14M", 19);
    region.add(withBase(ref(102, 116), 3, 'T'), 102, "14M", 19);
    AssemblyRun run(region, FeatureGraphParams{}, 0);
    EXPECT_EQ(run.haplotypes(), (std::vector<std::string>{"ref|0|30M"}));
    EXPECT_EQ(run.results.refHaplotype, run.results.haplotypes.front());
    EXPECT_EQ(run.debug, "");

    // Start and end coincide here, while a read and debug bit four are still supplied. The
    // reference haplotype must come back all the same, with length 0.
    FeatureRegion empty("", 100);
    empty.add(ref(102, 116), 102, "14M");
    AssemblyRun none(empty, FeatureGraphParams{}, 4);
    ASSERT_EQ(none.results.haplotypes.size(), 1u);
    EXPECT_EQ(none.results.haplotypes.front()->length, 0u);
}

// With one feature the haplotypes keep score 0 instead of taking the support of 3. Scores and
// lengths then tie, so the bases decide the order and A comes before T.
TEST(FeatureGraphAssembler, OneFeatureGivesOneHaplotypePerAllele) {
    // G and T at 105 beside the reference G: the G haplotype is the
    // reference and comes only once. With A and T neither is.
    for (auto [first, second, expected] :
         {std::tuple<char, char, std::vector<std::string>>{
              'G', 'T', {"ref|0|30M", ref(100, 105) + "T" + ref(106, 130) + "|0|30M"}},
          {'A', 'T',
           {"ref|0|30M", ref(100, 105) + "A" + ref(106, 130) + "|0|30M",
            ref(100, 105) + "T" + ref(106, 130) + "|0|30M"}}}) {
        // Each pass needs its own region, or the reads of the first pair of alleles would add to
        // the support of the second.
        FeatureRegion region(REFERENCE);
        for (int i = 0; i < 3; ++i) region.add(withBase(ref(102, 116), 3, first), 102, "14M");
        for (int i = 0; i < 3; ++i) region.add(withBase(ref(102, 116), 3, second), 102, "14M");
        AssemblyRun run(region, FeatureGraphParams{}, 0);
        EXPECT_EQ(run.haplotypes(), expected);
    }
}

namespace {

// SNPs at 105 (G to T) and 125 (A to C), never in one read: five reads of
// the reference and three of T at 105, two of each at 125.
void addDistantSnpReads(FeatureRegion& region) {
    // The two groups cover 100 to 113 and 116 to 129, so no scaffold can decide both features.
    // Linking the alleles is left to the colouring.
    for (int i = 0; i < 5; ++i) region.add(ref(100, 114), 100, "14M");
    for (int i = 0; i < 3; ++i) region.add(withBase(ref(100, 114), 5, 'T'), 100, "14M");
    for (int i = 0; i < 2; ++i) region.add(ref(116, 130), 116, "14M");
    for (int i = 0; i < 2; ++i) region.add(withBase(ref(116, 130), 9, 'C'), 116, "14M");
}

const std::string T105 = ref(100, 105) + "T" + ref(106, 130);
const std::string C125 = ref(100, 125) + "C" + ref(126, 130);
const std::string BOTH = ref(100, 105) + "T" + ref(106, 125) + "C" + ref(126, 130);

}  // namespace

// The scaffolds are G at 105 with 5, T at 105 with 3, and A and C at 125 with 2 each. G and T open
// two colours. C, the greater choice, joins G for 5 + 2 = 7; A disagrees with that colour at 125
// and joins T for 3 + 2 = 5.
TEST(FeatureGraphAssembler, ColoursBecomeHaplotypesByScore) {
    FeatureRegion region(REFERENCE);
    addDistantSnpReads(region);
    // The reads at 125 join the two colours of 105: the greater choice at
    // 125 goes first, to the stronger reference colour, the other to T's.
    AssemblyRun run(region, FeatureGraphParams{}, 0);
    EXPECT_EQ(run.haplotypes(), (std::vector<std::string>{"ref|0|30M", C125 + "|7|30M", T105 + "|5|30M"}));
    // Colours left undecided at 125 take its last allele, C.
    FeatureGraphParams params;
    // A minimum of 3 drops both scaffolds at 125 and leaves the colours G with 5 and T with 3.
    // Filling in C differs from buildHaplotype, which keeps the reference base where a choice is
    // still -1.
    params.fg_min_scaffold_support = 3;
    AssemblyRun cut(region, params, 0);
    EXPECT_EQ(cut.haplotypes(), (std::vector<std::string>{"ref|0|30M", C125 + "|5|30M", BOTH + "|3|30M"}));
    // The limit counts colours and not the reference, so 1 still gives two haplotypes and 0 leaves
    // the reference alone.
    params.fg_max_haplotype = 1;
    AssemblyRun one(region, params, 0);
    EXPECT_EQ(one.haplotypes(), (std::vector<std::string>{"ref|0|30M", C125 + "|5|30M"}));
    params.fg_max_haplotype = 0;
    AssemblyRun none(region, params, 0);
    EXPECT_EQ(none.haplotypes(), (std::vector<std::string>{"ref|0|30M"}));
}

TEST(FeatureGraphAssembler, DebugBitFourDumpsEveryStep) {
    FeatureRegion region(REFERENCE);
    addDistantSnpReads(region);
    FeatureGraphParams params;
    params.fg_min_scaffold_support = 3;
    AssemblyRun run(region, params, 4);
    const std::string& d = run.debug;
    // The coverage by colour shows A(0) and C(0) at 125 because the minimum of 3 removed the
    // scaffolds there, although the features themselves were found with 2 each. The score of 5 is
    // printed in thousandths, as 5000*.001. The total of 3 haplotypes is the reference and one for
    // each of the 2 colours.
    const std::vector<std::string> inOrder = {
        "Features at chr1:105(G,10) G(5) T(3) \n",
        "Features at chr1:125(A,6) A(2) C(2) \n",
        "0:105_G+(5)\n0:105_T+(3)\n",
        "Features covered by color:\nFeatures at chr1:105(G,10) G(5) T(3) \nFeatures at chr1:125(A,6) A(0) C(0) \n",
        "haplotype: bases=" + C125 + ",len=30,GenomeLoc=",
        "score=5000*.001,cigar=30M \n",
        "FeatureGraphAssembler INFO :2 features, 2 scaffolds, 2 colors\n",
        "total haplotype: 3 \n",
        "select 3 haplotypes\nhaplotype 0 : bases=" + REFERENCE,
        "haplotype 2 : bases=" + BOTH,
    };
    // Each search starts behind the previous match, so the pieces must appear in this order and
    // without overlap, while other text may stand between them.
    size_t at = 0;
    for (const std::string& piece : inOrder) {
        const size_t found = d.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << d;
        at = found + piece.size();
    }
}

TEST(FeatureGraphAssembler, AnyOtherDebugFlagShowsTheColourCoverageOnly) {
    FeatureRegion region(REFERENCE);
    addDistantSnpReads(region);
    // The default minimum keeps the scaffolds at 125, so the coverage shows A(2) and C(2) here and
    // not the zeros of the test above.
    AssemblyRun run(region, FeatureGraphParams{}, 1);
    EXPECT_EQ(run.debug,
              "Features covered by color:\n"
              "Features at chr1:105(G,10) G(5) T(3) \n"
              "Features at chr1:125(A,6) A(2) C(2) \n");
}

// No read shows the reference at 105 or 120, so T and the deletion are single features. They end
// up in one haplotype although no read covers both positions, and its score is 0 because no colour
// supports it.
TEST(FeatureGraphAssembler, SingleFeaturesWithoutFeaturesGiveOneHaplotype) {
    FeatureRegion region(REFERENCE);
    for (int i = 0; i < 3; ++i) region.add(withBase(ref(100, 114), 5, 'T'), 100, "14M");
    for (int i = 0; i < 3; ++i) region.add(ref(116, 120) + ref(121, 130), 116, "4M1D9M");
    AssemblyRun run(region, FeatureGraphParams{}, 0);
    const std::string both = ref(100, 105) + "T" + ref(106, 120) + ref(121, 130);
    EXPECT_EQ(run.haplotypes(), (std::vector<std::string>{"ref|0|30M", both + "|0|19M1D10M"}));
}

TEST(FeatureGraphAssembler, SoftClipsExtendIntoHaplotypes) {
    // Reads whose clips carry a two-base deletion after 117 beside reads of
    // the reference.
    FeatureRegion region(REFERENCE);
    // The clip is 3 + 8 = 11 bases, matching 11S. It resumes at 120 after 117, so placing it needs
    // a gap over 118 and 119.
    const std::string clip = ref(115, 118) + ref(120, 128);
    for (int i = 0; i < 3; ++i) region.add(ref(105, 115) + clip, 105, "10M11S");
    for (int i = 0; i < 3; ++i) region.add(ref(110, 124), 110, "14M");
    AssemblyRun run(region, FeatureGraphParams{}, 0);
    const std::string deleted = ref(100, 118) + ref(120, 130);
    EXPECT_EQ(run.haplotypes(), (std::vector<std::string>{"ref|0|30M", deleted + "|3|18M2D10M"}));
    // Only the clips carry the deletion. With extension off, the aligned parts all match the
    // reference and no feature remains.
    FeatureGraphParams off;
    off.fg_extend_softclip = false;
    AssemblyRun plain(region, off, 0);
    EXPECT_EQ(plain.haplotypes(), (std::vector<std::string>{"ref|0|30M"}));
}

TEST(FeatureGraphAssembler, DebugBitFourShowsTheExtensionsAndSingleFeatures) {
    FeatureRegion region(REFERENCE);
    const std::string clip = ref(115, 118) + ref(120, 128);
    // Every read has A for C at 110.
    for (int i = 0; i < 3; ++i) region.add(withBase(ref(105, 115), 5, 'A') + clip, 105, "10M11S");
    for (int i = 0; i < 3; ++i) region.add(withBase(ref(110, 124), 0, 'A'), 110, "14M");
    AssemblyRun run(region, FeatureGraphParams{}, 4);
    const std::string& d = run.debug;
    const std::string extension =
        "trailing softclip at chr1:115 CATCTAGGATC generates 115:C 116:A 117:T 118: 119: 120:C 121:T 122:A 123:G "
        "124:G 125:A 126:T 127:C \n";
    // Three equal clips give one extension line. Its 11 bases spread over the 13 positions 115 to
    // 127, and the empty texts at 118 and 119 are the deleted bases. The second search starts 20
    // characters on, past the words it looks for in the line already found.
    const size_t shown = d.find(extension);
    ASSERT_NE(shown, std::string::npos) << d;
    EXPECT_EQ(d.find("softclip at", shown + 20), std::string::npos) << "one extension only";
    EXPECT_NE(d.find("\nFeatures at chr1:118(G,6) G(3) -(3) \nFeatures at chr1:119(C,6) C(3) -(3) \n"
                     "Single Features at chr1:110(C,7) A(6) \n"),
              std::string::npos)
        << d;
    // Without extension no clip is shown.
    FeatureGraphParams off;
    off.fg_extend_softclip = false;
    EXPECT_EQ(AssemblyRun(region, off, 4).debug.find("softclip"), std::string::npos);
}

namespace {

// Reads that stretch the rules: N bases, quality 0, clips at the region's
// ends, insertions at its edges, clips of 9 bases, skipped reference.
void addAwkwardReads(FeatureRegion& region) {
    region.add("NNNNNACGTTN", 100, "11M");
    TestRead& zero = region.add(ref(100, 112), 100, "12M");
    for (uint8_t& q : zero.quals) q = 0;
    region.add("GGG" + ref(101, 113), 101, "3S12M");          // leading clip at the second position
    region.add(ref(117, 129) + "TTTT", 117, "12M4S");         // trailing clip at the last position
    // One aligned base stands between two clips: the leading one reaches back into the region and
    // the trailing one runs past its end.
    region.add("AC" + ref(129, 130) + "GGGGGGGGGGGG", 129, "2S1M12S");
    region.add("TT" + ref(100, 110), 100, "2I10M");           // insertion at the region start
    region.add(ref(120, 130) + "AA", 120, "10M2I");           // insertion at the region end
    region.add("ACGTNNNNN" + ref(110, 111), 110, "9S1M");     // a clip of 9 bases and one aligned
    region.add(ref(100, 105) + ref(115, 120), 100, "5M10N5M");
    region.add("N" + ref(101, 111) + "NNN", 100, "1X10M3S");
    // Three reads agree on N at 109, which is enough support for a feature if N were taken as an
    // allele.
    for (int i = 0; i < 3; ++i) region.add(withBase(ref(104, 118), 5, 'N'), 104, "14M");
}

}  // namespace

TEST(FeatureGraphAssembler, AwkwardReadsAndLimitsNeverBreakTheAssembly) {
    // Later entries are copies of earlier ones, so the order of these assignments matters: entry 2
    // must be complete before 3, 4 and 6 copy it. Entry 0 keeps the defaults, and entry 5 changes
    // only the soft-clip threshold.
    std::vector<FeatureGraphParams> settings(7);
    settings[1].fg_min_base_qual = -1;
    settings[1].fg_min_snp_support = -5;
    settings[1].fg_min_indel_support = -5;
    settings[1].fg_min_snp_ratio = -1;
    settings[1].fg_min_indel_ratio = -1;
    settings[1].fg_min_depth = -1;
    settings[1].fg_min_scaffold_support = -1;
    settings[2] = settings[1];
    settings[2].fg_extend_softclip_thresh = -1000;
    settings[3] = settings[2];
    settings[3].fg_max_haplotype = -1;
    settings[4] = settings[2];
    settings[4].fg_max_haplotype = 0;
    settings[5].fg_extend_softclip_thresh = 1000;
    settings[6] = settings[2];
    settings[6].fg_extend_softclip = false;
    for (size_t i = 0; i < settings.size(); ++i) {
        FeatureRegion region(REFERENCE);
        addAwkwardReads(region);
        for (int flags : {0, 4}) {
            std::unique_ptr<AssemblyRun> run;
            ASSERT_NO_THROW(run = std::make_unique<AssemblyRun>(region, settings[i], flags)) << i;
            ASSERT_FALSE(run->results.haplotypes.empty());
            EXPECT_TRUE(run->results.haplotypes.front()->isRef) << i;
            // An empty CIGAR is allowed, as for a refused alignment. Any other must consume
            // exactly the region's 30 reference bases, whatever it inserts or deletes.
            for (const Haplotype* h : run->results.haplotypes)
                EXPECT_TRUE(h->cigar.empty() || h->cigar.getReferenceLength() == 30) << i << " " << h->toString();
        }
    }
}

TEST(FeatureGraphAssembler, TheSameReadsGiveTheSameHaplotypesEveryRun) {
    FeatureRegion region(REFERENCE);
    addAwkwardReads(region);
    addDistantSnpReads(region);
    FeatureGraphParams params;
    params.fg_min_base_qual = -1;
    const std::vector<std::string> first = AssemblyRun(region, params, 0).haplotypes();
    // Requires more than the reference and one other haplotype, so that the comparison below also
    // tests their order.
    EXPECT_GT(first.size(), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AssemblyRun(region, params, 0).haplotypes(), first);
}

namespace {

// A read of a pair in opposite orientations, named for its pair.
TestRead& addMate(FeatureRegion& region, const std::string& pair, const std::string& bases, Locus pos,
                  const std::string& cigar, bool reverse, Locus matePos, int32_t templateLength) {
    TestRead& t = region.add(bases, pos, cigar);
    t.name = pair;
    t.bind();
    // By the SAM flag bits, 0x1 marks a paired read, 0x10 a reverse read and 0x20 a reverse mate.
    // So 0x11 is the reverse read of a pair and 0x21 the forward one whose mate is reverse.
    t.read.flag = reverse ? 0x11 : 0x21;
    t.read.mpos = matePos;
    t.read.isize = templateLength;
    return t;
}

// The region's clips as the germline caller makes them.
std::vector<ReadClip> callerClips(FeatureRegion& region) {
    std::vector<Read*> reads;
    for (auto& r : region.reads) reads.push_back(&r->read);
    std::vector<ReadClip> clips;
    clipReads(region.start, region.end, 10, reads, clips);
    return clips;
}

}  // namespace

TEST(FeatureGraphAssembler, TakesTheCallersClipsWithMatesAndSoftClips) {
    // T for G at 105 in both mates of two pairs, in one mate of a third,
    // whose disagreeing bases count for neither; three single reads of G.
    FeatureRegion region(REFERENCE);
    // Offsets 5 from 100 and 1 from 104 both mean position 105, so the mates overlap at the SNP.
    // Each pair spans 100 to 118, hence template lengths of 18 and -18.
    const std::string first = withBase(ref(100, 114), 5, 'T'), second = withBase(ref(104, 118), 1, 'T');
    for (const char* pair : {"p1", "p3"}) {
        addMate(region, pair, first, 100, "14M", false, 104, 18);
        addMate(region, pair, second, 104, "14M", true, 100, -18);
    }
    addMate(region, "p2", first, 100, "14M", false, 104, 18);
    addMate(region, "p2", ref(104, 118), 104, "14M", true, 100, -18);
    for (int i = 0; i < 3; ++i) region.add(ref(102, 116), 102, "14M");
    std::vector<ReadClip> clips = callerClips(region);
    // Three pairs and three single reads give nine clips, so clipReads has dropped no read and
    // split none.
    ASSERT_EQ(clips.size(), 9u);
    AssemblyRun run(region, FeatureGraphParams{}, 4, &clips);
    // Each mate of p1 and p3 counts, which gives T(4). The two mates of p2 disagree at 105 and add
    // nothing, so G(3) comes from the single reads alone.
    EXPECT_NE(run.debug.find("Features at chr1:105(G,9) T(4) G(3) \n"), std::string::npos) << run.debug;
    EXPECT_EQ(run.haplotypes(), (std::vector<std::string>{"ref|0|30M", T105 + "|0|30M"}));

    // Forward reads of pairs of 120 bases whose clips carry a two-base
    // deletion after 117: the caller's clips count the soft clips as aligned.
    FeatureRegion clipped(REFERENCE);
    const std::string clip = ref(115, 118) + ref(120, 128);
    // Only the forward reads are added; their mates at 200 lie outside the region. The expected
    // haplotype is the one SoftClipsExtendIntoHaplotypes gets from the region's own clips.
    for (const char* pair : {"c1", "c2", "c3"})
        addMate(clipped, pair, ref(105, 115) + clip, 105, "10M11S", false, 200, 120);
    for (int i = 0; i < 3; ++i) clipped.add(ref(110, 124), 110, "14M");
    clips = callerClips(clipped);
    AssemblyRun extended(clipped, FeatureGraphParams{}, 0, &clips);
    EXPECT_EQ(extended.haplotypes(),
              (std::vector<std::string>{"ref|0|30M", ref(100, 118) + ref(120, 130) + "|3|18M2D10M"}));
}
