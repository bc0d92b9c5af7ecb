// Soft-clip extension: the merge of clips that begin longer ones, the
// alignment's pass test, the alleles read off leading and trailing
// alignments, and the invariant of the events.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/FeatureTestSupport.h"
#include "algo/assembler/SoftclipExtension.h"

namespace {
std::string reversed(std::string text) { return std::string(text.rbegin(), text.rend()); }

// "L|T<site>:<clip>[reads]{pos:allele ...}" per extension, by site.
std::string describeExtensions(const std::vector<SoftclipExtensionSite>& sites, Locus start) {
    std::string text;
    auto list = [&](char kind, Locus pos, const std::vector<SoftclipExtension>& extensions) {
        for (const SoftclipExtension& e : extensions) {
            if (!text.empty()) text += ' ';
            text += kind + std::to_string(pos) + ":" + e.clip + "[";
            for (const Read* r : e.reads) text += r->name;
            text += "]{";
            // An empty allele is a deleted reference base and is shown as "-"; an extension
            // without events still appears, with empty braces.
            for (size_t i = 0; i < e.events.size(); ++i)
                text += (i ? " " : "") + std::to_string(e.events[i].pos) + ":" +
                        (e.events[i].allele.empty() ? "-" : e.events[i].allele);
            text += "}";
        }
    };
    // Index i stands for locus start + i, and leading extensions come before trailing ones at a
    // site. Sites without extensions add nothing, so comparing the whole string also shows that no
    // other site produced one.
    for (size_t i = 0; i < sites.size(); ++i) {
        list('L', start + Locus(i), sites[i].leading);
        list('T', start + Locus(i), sites[i].trailing);
    }
    return text;
}

// A region without reads, whose soft-clip table the cases fill by hand
// with clips of stand-in reads.
struct ClipRegion : FeatureRegion {
    // The order matters: collect() runs while the region has no reads, so the four reads added
    // afterwards stay out of the features and the soft-clip table. They only lend their names and
    // addresses, r0 to r3.
    ClipRegion() : FeatureRegion(REFERENCE) {
        collect();
        for (int i = 0; i < 4; ++i) add("ACGTACGTAC", 100, "10M");
    }
    const Read* read(int i) const { return &reads[size_t(i)]->read; }
    // The clip is stored as given, so for a leading clip the caller must pass it already reversed.
    // Repeated calls with the same site and clip append to the same list of reads.
    void leading(Locus pos, const std::string& clip, std::vector<int> readIndexes) {
        for (int i : readIndexes) softclips[pos - start].leading[clip].push_back(read(i));
    }
    void trailing(Locus pos, const std::string& clip, std::vector<int> readIndexes) {
        for (int i : readIndexes) softclips[pos - start].trailing[clip].push_back(read(i));
    }
    // Changes the region's features and fills its extensions, which the cases inspect afterwards.
    // Here ref is the region's member, which hides the ref() helper that the case table uses.
    std::string extend(int32_t thresh = -10) {
        extendSoftclips(start, end, ref.data(), softclips, features, extensions, thresh);
        return describeExtensions(extensions, start);
    }
    std::vector<SoftclipExtensionSite> extensions;
};

// One clip put on one site, with the text expected between the braces of its description.
struct ExtensionCase {
    const char* name;
    bool leading;
    // The first base after a leading clip, or the first base of a trailing one: a leading clip at
    // 110 that copies ref(105, 110) yields events 105 to 109, a trailing one at 115 starts at 115.
    Locus site;
    std::string clip;  // in reference order
    // Not a plain floor for the score: the cases below expect -25 to pass at -10 but to fail at 0.
    int32_t thresh;
    // Empty when the alignment is expected to be turned down.
    std::string events;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of its bytes.
void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << c.name; }

// The ends of ref(from, to) are region loci with the second one left out, so ref(115, 120) is
// CATGC. An insertion is written after the base before it, as in 118:GAAA, and a deletion gives
// one event per lost base.
const ExtensionCase extensionCases[] = {
    {"TrailingReferenceGivesTheReferenceBases", false, 115, ref(115, 120), -10,
     "115:C 116:A 117:T 118:G 119:C"},
    {"LeadingReferenceGivesTheReferenceBases", true, 110, ref(105, 110), -10, "105:G 106:C 107:A 108:A 109:G"},
    {"TrailingMismatch", false, 115, "CTTGCCTA", -10, "115:C 116:T 117:T 118:G 119:C 120:C 121:T 122:A"},
    {"TrailingDeletion", false, 115, ref(115, 118) + ref(120, 128), -10,
     "115:C 116:A 117:T 118:- 119:- 120:C 121:T 122:A 123:G 124:G 125:A 126:T 127:C"},
    {"TrailingInsertionJoinsTheBaseBefore", false, 115, ref(115, 119) + "AAA" + ref(119, 127), -10,
     "115:C 116:A 117:T 118:GAAA 119:C 120:C 121:T 122:A 123:G 124:G 125:A 126:T"},
    {"LeadingDeletionReadBackwards", true, 120, ref(108, 114) + ref(116, 120), -10,
     "108:A 109:G 110:C 111:T 112:T 113:G 114:- 115:- 116:A 117:T 118:G 119:C"},
    {"TrailingStartingWithAnInsertionTakesTheBaseBefore", false, 115, "TTT" + ref(115, 127), -10,
     "114:GTTT 115:C 116:A 117:T 118:G 119:C 120:C 121:T 122:A 123:G 124:G 125:A 126:T"},
    {"AtTheRegionStartTheInsertionStandsAlone", false, 100, "TTT" + ref(100, 112), -10,
     "100:TTT 100:A 101:C 102:G 103:T 104:T 105:G 106:C 107:A 108:A 109:G 110:C 111:T"},
    {"BelowTheThresholdGivesNoEvents", false, 115, "GGGGGGGG", -10, ""},
    // Two mismatches in five bases score 3 x 25 - 2 x 50 = -25.
    {"ANegativeScorePassesANegativeThreshold", false, 115, "CTTGA", -10, "115:C 116:T 117:T 118:G 119:A"},
    {"ANegativeScoreFailsThresholdZero", false, 115, "CTTGA", 0, ""},
    {"ThresholdZeroTakesScoreZero", false, 115, "CTT", 0, "115:C 116:T 117:T"},
};

class SoftclipExtensionCases : public testing::TestWithParam<ExtensionCase> {};

}  // namespace

// Runs one clip carried by two reads through the extension, then rebuilds the features from the
// reported events and compares them with those the extension left behind.
TEST_P(SoftclipExtensionCases, AddTheAlignedAllelesWithTheirReads) {
    const ExtensionCase& c = GetParam();
    ClipRegion region;
    // Leading clips are keyed from the site outwards, so GCAAG before 110 is stored as GAACG,
    // while its events are still listed in ascending order.
    const std::string stored = c.leading ? reversed(c.clip) : c.clip;
    if (c.leading)
        region.leading(c.site, stored, {0, 1});
    else
        region.trailing(c.site, stored, {0, 1});
    const std::string expected = std::string(c.leading ? "L" : "T") + std::to_string(c.site) + ":" + stored +
                                 "[r0r1]{" + c.events + "}";
    EXPECT_EQ(region.extend(c.thresh), expected);
    // Each event adds its allele with both reads, and one to the depth.
    const SoftclipExtensionSite& site = region.extensions[c.site - 100];
    const SoftclipExtension& extension = c.leading ? site.leading.front() : site.trailing.front();
    // The copy keeps the positions but drops the counts, which already include the extension.
    // Replaying the events on it must give the same features, so an allele added without an event
    // would show up here.
    std::vector<Feature> expectedFeatures = region.features;
    for (Feature& f : expectedFeatures) {
        f.alleles.clear();
        f.depth = 0;
    }
    for (const SoftclipEvent& e : extension.events) expectedFeatures[e.pos - 100].addAllele(e.allele, 2);
    EXPECT_EQ(describeFeatures(region.features), describeFeatures(expectedFeatures));
    // The depth grows by one per event, not per read. With the insertion at the region start,
    // 100:TTT and 100:A are two events on one position, and the total is 13 for 13 events.
    int32_t depth = 0;
    for (const Feature& f : region.features) depth += f.depth;
    EXPECT_EQ(depth, int32_t(extension.events.size()));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clips, SoftclipExtensionCases, testing::ValuesIn(extensionCases),
                         [](const testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

// The threshold of -1000 is far below the default, as this test is about which clips join and not
// about which alignments pass.
TEST(SoftclipExtension, AShorterClipJoinsTheFirstLongerOneItBegins) {
    ClipRegion region;
    region.trailing(110, "ACGTT", {0});
    region.trailing(110, "ACG", {1, 2});
    region.trailing(110, "AGG", {3});
    // Equal lengths never merge, even when only the last base differs.
    region.trailing(120, "CTAG", {0});
    region.trailing(120, "CTAC", {1});
    const std::string shown = region.extend(-1000);
    // Cut at the first brace to check only the clip and its reads: ACG begins ACGTT, so r1 and r2
    // follow r0.
    EXPECT_EQ(shown.substr(0, shown.find('{')), "T110:ACGTT[r0r1r2]");
    // AGG shares only its first base with ACGTT and keeps its own entry; the closing bracket right
    // after r3 shows that no other read joined it.
    EXPECT_NE(shown.find("} T110:AGG[r3]{"), std::string::npos) << shown;
    EXPECT_NE(shown.find("} T120:CTAC[r1]{"), std::string::npos) << shown;
    EXPECT_NE(shown.find("} T120:CTAG[r0]{"), std::string::npos) << shown;
    const auto& first = region.extensions[10].trailing.front();
    EXPECT_TRUE(first.carries(region.read(2)));
    EXPECT_FALSE(first.carries(region.read(3)));
    // ACGTT's alleles count its three reads.
    ASSERT_FALSE(first.events.empty());
    // The loci start at 100, so subtracting it gives the index. The allele counts r0 and the two
    // reads taken over from ACG, 1 + 2 = 3.
    const Feature& at = region.features[first.events.front().pos - 100];
    EXPECT_EQ(at.alleles[size_t(at.alleleIndex(first.events.front().allele))].count, 3);
}

TEST(SoftclipExtension, AnEmptyRegionLeavesNoSites) {
    ClipRegion region;
    region.trailing(110, "ACGTT", {0});
    // Filled beforehand so that the check proves the old sites are removed, not merely that none
    // are added.
    region.extensions.resize(4);
    extendSoftclips(100, 100, region.ref.data(), region.softclips, region.features, region.extensions, -10);
    EXPECT_TRUE(region.extensions.empty());
}

TEST(SoftclipExtension, OperatorsOtherThanAlignedInsertedAndDeletedAreRefused) {
    ClipRegion region;
    SoftclipExtension extension("ACG", {region.read(0)});
    Cigar cigar;
    // 1M2S spans exactly the three bases of the clip, leaving the S operator as the only reason
    // for an error.
    cigar.push_back({1, CigarOperator::M});
    cigar.push_back({2, CigarOperator::S});
    try {
        addTrailingClipEvents(cigar, 100, 110, region.ref.data(), region.features, extension);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The comparison is exact, so the blank at the end of the message counts.
        EXPECT_STREQ(e.what(), "invalid cigar op ");
    }
    EXPECT_THROW(addLeadingClipEvents(cigar, 100, 110, region.ref.data(), region.features, extension),
                 std::runtime_error);
}

TEST(SoftclipExtension, ClipsFromReadsAreExtendedEndToEnd) {
    // Two reads end in the same clip past a two-base deletion after 117,
    // a third in a shorter clip that begins it; a read of nine bases in
    // all takes no part.
    FeatureRegion region(REFERENCE);
    // CAT and CTAGGA, nine bases that skip 118 and 119.
    const std::string clip = ref(115, 118) + ref(120, 126);
    region.add(ref(105, 115) + clip, 105, "10M9S");
    region.add(ref(105, 115) + clip, 105, "10M9S");
    // Its clip CATC begins the long one at the same site, 110 + 5 = 115, so r2 would be listed if
    // the read were not left out for its length.
    region.add(ref(110, 115) + clip.substr(0, 4), 110, "5M4S");
    // Also clipped at 104 + 11 = 115 with CATC, but 15 bases long, so r3 joins r0 and r1.
    region.add(ref(104, 115) + clip.substr(0, 4), 104, "11M4S");
    region.collect();
    std::vector<SoftclipExtensionSite> extensions;
    extendSoftclips(region.start, region.end, region.ref.data(), region.softclips, region.features, extensions,
                    -10);
    EXPECT_EQ(describeExtensions(extensions, 100),
              "T115:CATCTAGGA[r0r1r3]{115:C 116:A 117:T 118:- 119:- 120:C 121:T 122:A 123:G 124:G 125:A}");
    // The nine-base read takes no part.
    EXPECT_EQ(describeFeatures(region.features).substr(0, 8), "104:T(1)");
    // Index 18 is locus 118, the first deleted base. The aligned parts end at 114, so its counts
    // come from the extension alone, and r3 supports the deletion through the longer clip it
    // joined.
    EXPECT_EQ(region.features[18].alleles.front().text, "");
    EXPECT_EQ(region.features[18].alleles.front().count, 3);
}
