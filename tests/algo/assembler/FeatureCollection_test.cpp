// Feature collection: which reads and bases count, the allele walk, the
// qualities of overlapping mates and the soft-clip table.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/FeatureTestSupport.h"

namespace {

// The alleles of the positions in [from, to) only.
std::string describeRange(const std::vector<Feature>& features, Locus from, Locus to) {
    // Narrowing the list first lets the overlap test spell out only the five shared positions, not
    // the twenty that a single read covers.
    std::vector<Feature> part;
    for (const Feature& f : features)
        if (f.pos >= from && f.pos < to) part.push_back(f);
    return describeFeatures(part);
}

// One read placed on the region, whose positions run from 100 to 129, and the alleles the walk
// should leave there.
struct WalkCase {
    const char* name;
    std::string bases;
    Locus pos;
    std::string cigar;
    uint8_t mapq;
    std::vector<std::pair<int, uint8_t>> quals;  // read offset, quality; the rest 30
    // A base is observed only when its quality is strictly above this: with 15, quality 15 is
    // dropped and 16 counts. With -1 even quality 0 counts.
    int32_t minBaseQual;
    // Written as position:allele(count), with "-" for the empty allele of a deleted position.
    // Positions without an allele are left out, so an empty string means that nothing was
    // observed.
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its name
// and not as a dump of the struct's bytes.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

// An inserted run is held back and put in front of the next aligned base. In 2M1I7M, offsets 0 and
// 1 land on 100 and 101, and the inserted G joins the T at offset 3 to give GT at 102. Such a
// joined allele is kept even when its bases are of quality 3. A run with no base after it is
// recorded alone at the next position, 120 for a read at 112 with 8M2I, unless that position is
// already past the region, as 130 is for the read at 122.
const WalkCase walkCases[] = {
    {"InsertedBaseJoinsTheNextBase", "ACGTACGTAC", 100, "2M1I7M", 60, {}, 15,
     "100:A(1) 101:C(1) 102:GT(1) 103:A(1) 104:C(1) 105:G(1) 106:T(1) 107:A(1) 108:C(1)"},
    {"DeletedPositionsGiveEmptyAlleles", "ACGTACGTAC", 100, "2M2D8M", 60, {}, 15,
     "100:A(1) 101:C(1) 102:-(1) 103:-(1) 104:G(1) 105:T(1) 106:A(1) 107:C(1) 108:G(1) 109:T(1) 110:A(1) "
     "111:C(1)"},
    {"NineBasesAreTooFew", "ACGTACGTA", 100, "9M", 60, {}, 15, ""},
    {"TenBasesAreEnough", "ACGTACGTAC", 100, "10M", 60, {}, 15,
     "100:A(1) 101:C(1) 102:G(1) 103:T(1) 104:A(1) 105:C(1) 106:G(1) 107:T(1) 108:A(1) 109:C(1)"},
    {"MappingQuality19IsTooLow", "ACGTACGTAC", 100, "10M", 19, {}, 15, ""},
    {"MappingQuality20IsEnough", "ACGTACGTAC", 100, "10M", 20, {}, 15,
     "100:A(1) 101:C(1) 102:G(1) 103:T(1) 104:A(1) 105:C(1) 106:G(1) 107:T(1) 108:A(1) 109:C(1)"},
    {"AQualityAtTheLimitIsNotObserved", "ACGTACGTAC", 100, "10M", 60, {{1, 15}, {2, 16}}, 15,
     "100:A(1) 102:G(1) 103:T(1) 104:A(1) 105:C(1) 106:G(1) 107:T(1) 108:A(1) 109:C(1)"},
    {"InsertionTakesALowQualityBase", "ACGTACGTAC", 100, "2M1I7M", 60, {{2, 3}, {3, 3}, {4, 3}}, 15,
     "100:A(1) 101:C(1) 102:GT(1) 104:C(1) 105:G(1) 106:T(1) 107:A(1) 108:C(1)"},
    {"NegativeLimitObservesQualityZero", "ACGTACGTAC", 100, "10M", 60, {{0, 0}}, -1,
     "100:A(1) 101:C(1) 102:G(1) 103:T(1) 104:A(1) 105:C(1) 106:G(1) 107:T(1) 108:A(1) 109:C(1)"},
    {"OnlyTheRegionIsWalked", "ACGTACGTAC", 95, "10M", 60, {}, 15, "100:C(1) 101:G(1) 102:T(1) 103:A(1) 104:C(1)"},
    {"AnInsertionAtTheRegionEndEndsTheWalk", "ACGTACGTAC", 122, "8M2I", 60, {}, 15,
     "122:A(1) 123:C(1) 124:G(1) 125:T(1) 126:A(1) 127:C(1) 128:G(1) 129:T(1)"},
    {"AnInsertionEndingTheReadStandsAlone", "ACGTACGTAC", 112, "8M2I", 60, {}, 15,
     "112:A(1) 113:C(1) 114:G(1) 115:T(1) 116:A(1) 117:C(1) 118:G(1) 119:T(1) 120:AC(1)"},
    {"ADeletionStopsAtTheRegionEnd", "ACGTACGTAC", 120, "8M4D2M", 60, {}, 15,
     "120:A(1) 121:C(1) 122:G(1) 123:T(1) 124:A(1) 125:C(1) 126:G(1) 127:T(1) 128:-(1) 129:-(1)"},
};

class FeatureWalk : public testing::TestWithParam<WalkCase> {};

}  // namespace

// Runs a single read through the collection and checks the whole table, so an allele at an
// unexpected position fails the case too.
TEST_P(FeatureWalk, ObservesOneAllelePerPosition) {
    const WalkCase& c = GetParam();
    FeatureRegion region(REFERENCE);
    TestRead& read = region.add(c.bases, c.pos, c.cigar, c.mapq);
    // The listed qualities have to be in place before collect, which reads them.
    for (auto [offset, quality] : c.quals) read.quals[size_t(offset)] = quality;
    region.collect(c.minBaseQual);
    ASSERT_EQ(region.features.size(), REFERENCE.size());
    EXPECT_EQ(describeFeatures(region.features), c.expected);
    // Each entry carries its position and reference base whether or not a read was counted there;
    // the cases that expect no alleles check this as well.
    for (size_t i = 0; i < region.features.size(); ++i) {
        EXPECT_EQ(region.features[i].pos, 100 + i);
        EXPECT_EQ(region.features[i].refBase, REFERENCE[i]);
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reads, FeatureWalk, testing::ValuesIn(walkCases),
                         [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// Counts and depth grow separately: addAllele raises an allele's count by the number given but the
// depth by one. Here C reaches 1 + 3 = 4, while the five calls make a depth of 5. An allele's
// index follows the order of first appearance, and -1 means it was not seen.
TEST(FeatureCollection, ObservationsAndAllelesAddOneToTheDepth) {
    Feature f;
    f.addObservation("A");
    f.addObservation("C");
    f.addObservation("A");
    f.addAllele("", 5);
    f.addAllele("C", 3);
    EXPECT_EQ(describeFeatures({f}), "0:A(2),C(4),-(5)");
    EXPECT_EQ(f.depth, 5);
    EXPECT_EQ(f.alleleIndex(""), 2);
    EXPECT_EQ(f.alleleIndex("G"), -1);
}

// The second read starts at 130, one past the last position, and the third covers 90 to 99, ending
// just before the first, so both edges of the region are tried.
TEST(FeatureCollection, AReadWithTheMateFlagOrOutsideTheRegionIsSkipped) {
    FeatureRegion region(REFERENCE);
    region.add("ACGTACGTAC", 100, "10M").read.filter = READ_FILTER_MATE_OTHER_CONTIG;
    region.add("ACGTACGTAC", 130, "10M");
    region.add("ACGTACGTAC", 90, "10M");
    region.collect();
    EXPECT_EQ(describeFeatures(region.features), "");
}

TEST(FeatureCollection, AnEmptyRegionLeavesBothTablesEmpty) {
    FeatureRegion region("");
    region.add("ACGTACGTAC", 100, "10M");
    // Both tables are filled beforehand, so the test fails if collection returns early and leaves
    // old entries behind.
    region.features.resize(3);
    region.softclips.resize(3);
    region.collect();
    EXPECT_TRUE(region.features.empty());
    EXPECT_TRUE(region.softclips.empty());
}

// Where the mates agree, their quality of 30 is capped at 20, which passes a limit of 19 but not
// one of 20, as the comparison is strict. Where they differ, neither base passes a limit of 15,
// yet with -1 both are observed as separate alleles.
TEST(FeatureCollection, OverlappingMatesCapSharedBasesAtTwentyOrDropThem) {
    // The first read's last five bases lie under the second's first five:
    // they agree at 110, 111 and 114 and differ at 112 and 113.
    for (auto [minBaseQual, expected] :
         {std::pair<int32_t, std::string>{15, "110:G(2) 111:T(2) 114:G(2)"},
          {19, "110:G(2) 111:T(2) 114:G(2)"},
          {20, ""},
          {-1, "110:G(2) 111:T(2) 112:A(1),C(1) 113:C(1),A(1) 114:G(2)"}}) {
        FeatureRegion region(REFERENCE);
        region.add("ACGTACGTACGTACG", 100, "15M");
        region.add("GTCAGAAAAAAAAAA", 110, "15M");
        std::vector<ReadClip> clips = region.clips();
        // The mates point at each other inside the vector, so it must not grow or be copied from
        // here until collectFeatures has run.
        clips[0].mate = &clips[1];
        // The overlap starts at offset 10 of the first read, 110 - 100, and at the first base of
        // the second, whose offset is therefore not set.
        clips[0].overlap_offset = 10;
        clips[0].overlap_len = 5;
        clips[1].mate = &clips[0];
        clips[1].overlap_len = 5;
        collectFeatures(region.start, region.end, clips, region.ref.data(), region.features, region.softclips,
                        minBaseQual, true);
        EXPECT_EQ(describeRange(region.features, 110, 115), expected) << minBaseQual;
        // Offset 12 of the first read and offset 2 of the second both lie at 112, where the mates
        // differ. The reads' own qualities must stay as they were after the collection.
        EXPECT_EQ(region.reads[0]->quals[12], 30);
        EXPECT_EQ(region.reads[1]->quals[2], 30);
    }
}

namespace {

// "L<pos>:<text>[reads]" per leading clip, "T..." per trailing clip, by site.
std::string describeSoftclips(const FeatureRegion& region) {
    std::string text;
    auto list = [&](char kind, Locus pos, const ClipReadMap& map) {
        // The clips are listed in the map's own order, which lets the last test check that order
        // through the text.
        for (const auto& [clip, reads] : map) {
            if (!text.empty()) text += ' ';
            text += kind + std::to_string(pos) + ":" + clip + "[";
            for (const Read* r : reads) text += r->name;
            text += "]";
        }
    };
    for (size_t i = 0; i < region.softclips.size(); ++i) {
        list('L', region.start + Locus(i), region.softclips[i].leading);
        list('T', region.start + Locus(i), region.softclips[i].trailing);
    }
    return text;
}

// One read with soft clips and the entries expected in the clip table, taken with a quality limit
// of 15.
struct SoftclipCase {
    const char* name;
    std::string bases;
    Locus pos;
    std::string cigar;
    std::vector<std::pair<int, uint8_t>> quals;
    // Whether clips are recorded at all; with false the table stays without entries.
    bool extend;
    std::string expected;
};
void PrintTo(const SoftclipCase& c, std::ostream* out) { *out << c.name; }

// A leading clip is filed under the first aligned position and spelled away from the alignment, so
// TGA before 105 becomes AGT. A trailing clip is filed under the position after the last aligned
// one. A read at 80 with 18M5S has its clip GGTCA on 98 to 102; the two bases before the region
// are cut and TCA is filed under 100.
const SoftclipCase softclipCases[] = {
    {"LeadingClipReadsOutwards", "TGAACGTACGTAC", 105, "3S10M", {}, true, "L105:AGT[r0]"},
    {"LeadingClipWithABadBaseNextToTheAlignmentIsDropped", "TGAACGTACGTAC", 105, "3S10M", {{2, 15}}, true, ""},
    {"LeadingRunStopsAtABadBase", "TGAACGTACGTAC", 105, "3S10M", {{0, 15}}, true, "L105:AG[r0]"},
    {"LeadingClipStopsAtTheRegionStart", "TGAACGTACGTAC", 101, "3S10M", {}, true, "L101:A[r0]"},
    {"NoLeadingClipAtTheRegionStart", "TGAACGTACGTAC", 100, "3S10M", {}, true, ""},
    {"NoLeadingClipFromTheRegionEnd", "TGAACGTACGTAC", 130, "3S10M", {}, true, ""},
    {"TrailingClipInReferenceOrder", "ACGTACGTACCAT", 110, "10M3S", {}, true, "T120:CAT[r0]"},
    {"TrailingClipWithABadFirstBaseIsDropped", "ACGTACGTACCAT", 110, "10M3S", {{10, 2}}, true, ""},
    {"TrailingClipStopsAtTheRegionEnd", "ACGTACGTACCATG", 118, "10M4S", {}, true, "T128:CA[r0]"},
    {"TrailingClipFromTheRegionStart", "ACGTACGTACGTACGTACGGTCA", 80, "18M5S", {}, true, "T100:TCA[r0]"},
    {"NoClipsWithoutExtension", "TGAACGTACGTACCAT", 105, "3S10M3S", {}, false, ""},
    {"BothClipsOfOneRead", "TGAACGTACGTACCAT", 105, "3S10M3S", {}, true, "L105:AGT[r0] T115:CAT[r0]"},
};

class FeatureSoftclips : public testing::TestWithParam<SoftclipCase> {};

}  // namespace

TEST_P(FeatureSoftclips, RecordTheGoodRunNextToTheAlignment) {
    const SoftclipCase& c = GetParam();
    FeatureRegion region(REFERENCE);
    TestRead& read = region.add(c.bases, c.pos, c.cigar);
    for (auto [offset, quality] : c.quals) read.quals[size_t(offset)] = quality;
    region.collect(15, c.extend);
    EXPECT_EQ(describeSoftclips(region), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Reads, FeatureSoftclips, testing::ValuesIn(softclipCases),
                         [](const testing::TestParamInfo<SoftclipCase>& info) { return info.param.name; });

// The clips are all leading ones at 110, so their texts are the clipped bases reversed. Length
// decides first, which puts ACGT before its own prefix AC; AC and AG are then ordered by their
// bytes. Reads with the same clip share one entry, in the order they were added.
TEST(FeatureCollection, ClipsAreListedLongerFirstThenByteWise) {
    FeatureRegion region(REFERENCE);
    region.add("TTTAAACGTACGTAC", 110, "5S10M");  // AATTT
    region.add("TGCAACGTACGTAC", 110, "4S10M");       // ACGT
    region.add("CAACGTACGTAC", 110, "2S10M");         // AC
    region.add("GAACGTACGTAC", 110, "2S10M");         // AG
    region.add("CAACGTACGTAC", 110, "2S10M");         // AC again
    region.collect();
    EXPECT_EQ(describeSoftclips(region), "L110:AATTT[r0] L110:ACGT[r1] L110:AC[r2r4] L110:AG[r3]");
}
