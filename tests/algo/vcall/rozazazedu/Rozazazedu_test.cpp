// The haplotype caller's small pieces that need no run: the default of
// max_alt_alleles, the dbgloc list and the debug order of haplotypes.
#include "algo/vcall/rozazazedu/Rozazazedu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/align/Haplotype.h"

// Checks four helpers by calling them directly with hand-made values, so no engine, reads or
// reference file is needed. Each test builds its own objects and shares no state with the others.
// The allele limit is compared with a table and then confirmed from the binomial formula, while
// the parser, the ordering and the allele predicate are checked by fixed examples.
TEST(Rozazazedu, MaxAltAllelesDefaultKeepsGenotypeCountsBelowAMillion) {
    const std::vector<std::pair<int32_t, int32_t>> cases{{1, 999999}, {2, 1412}, {3, 179}, {4, 67},
                                                         {1024, 2}};
    for (const auto& [ploidy, expected] : cases) {
        EXPECT_EQ(Rozazazedu::default_max_alt_alleles(ploidy), expected) << "ploidy " << ploidy;
        // C(ploidy + m, ploidy) passes a million at m = expected + 1, not before.
        auto choose = [ploidy](int32_t m) {
            // Log of C(ploidy + m, ploidy) through lgamma, where lgamma(n + 1) is log(n!), since
            // the factorials themselves would overflow a double.
            return std::lgamma(double(ploidy) + m + 1) - std::lgamma(double(ploidy) + 1) - std::lgamma(double(m) + 1);
        };
        EXPECT_GT(choose(expected + 1), std::log(1e6) - 1e-9);
        if (expected > 1) {
            // The slack matters at ploidy 1: 999999 alternatives give exactly a million genotypes,
            // which still has to pass.
            EXPECT_LT(choose(expected), std::log(1e6) + 1e-9);
        }
    }
}

// Text positions are 1-based and inclusive, so 1000-2000 is stored as 999-2000. A contig without a
// range runs to the largest uint32_t, and the level is 1 when no # suffix is given.
TEST(Rozazazedu, DebugLocationsTakeRegionsLevelAndWildcard) {
    struct Case {
        const char* value;
        int level;
        std::vector<std::string> regions;  // contig:begin-end, 0-based half-open
    };
    const std::vector<Case> cases{
        {"chr20:1000-2000,chr17#6", 6, {"chr20:999-2000", "chr17:0-4294967295"}},
        {"*", 1, {"*:0-4294967295"}},
        {"chr20:10-5,chr20:x-y,,:,:5-9,chr17:5-9#2", 2, {"chr17:4-9"}},  // what does not parse is passed over
        {"#3", 3, {}},
    };
    for (const Case& c : cases) {
        DebugRegions debug;
        debug.parse("Rozazazedu", c.value);
        EXPECT_EQ(debug.level, c.level) << c.value;
        std::vector<std::string> got;
        for (const Interval& r : debug.regions)
            got.push_back(std::string(r.contig) + ":" + std::to_string(r.begin) + "-" + std::to_string(r.end));
        EXPECT_EQ(got, c.regions) << c.value;
    }
    DebugRegions debug;
    debug.parse("Rozazazedu", "chr20:1000-2000#6");
    // The stored region is [999, 2000), so base 1999 is the single one shared with this query.
    EXPECT_EQ(debug.levelOf("chr20", 1999, 2100), 6);
    EXPECT_EQ(debug.levelOf("chr20", 2000, 2100), 0);  // touching is not overlapping
    EXPECT_EQ(debug.levelOf("chr20", 900, 999), 0);
    EXPECT_EQ(debug.levelOf("chr17", 1000, 2000), 0);
    // Parsing again on the same object drops the earlier level 6 back to the default 1.
    debug.parse("Rozazazedu", "*");
    EXPECT_EQ(debug.levelOf("anything", 5, 6), 1);
}

TEST(Rozazazedu, HaplotypeDebugOrderPutsReferenceThenScoreLengthBases) {
    // Declared before the haplotypes viewing them, so the buffers are destroyed after them.
    char refBases[] = "ACGTACGT", a[] = "ACGAACGT", b[] = "ACGCACGT", shorter[] = "ACGTAC";
    std::unique_ptr<Haplotype> ref(Haplotype::view(refBases, 8, true));
    std::unique_ptr<Haplotype> high(Haplotype::view(a, 8, false)), low(Haplotype::view(b, 8, false));
    std::unique_ptr<Haplotype> tieA(Haplotype::view(a, 8, false)), tieB(Haplotype::view(b, 8, false));
    std::unique_ptr<Haplotype> tieShort(Haplotype::view(shorter, 6, false));
    std::unique_ptr<Haplotype> unscored(Haplotype::view(a, 8, false));
    high->score = -1.0;
    low->score = -2.0;
    // Scores equal to a millionth tie; then length, then bases.
    tieA->score = tieB->score = tieShort->score = -3.0000001;
    tieB->score = -3.0000003;
    unscored->score = -std::numeric_limits<double>::infinity();
    EXPECT_TRUE(haplotypeDebugLess(ref.get(), high.get()));
    EXPECT_FALSE(haplotypeDebugLess(high.get(), ref.get()));
    EXPECT_TRUE(haplotypeDebugLess(high.get(), low.get()));
    // Equal scores, so the 6-base haplotype comes before the 8-base one.
    EXPECT_TRUE(haplotypeDebugLess(tieShort.get(), tieA.get()));
    // Scores 2e-7 apart count as equal and the lengths match, so ACGA precedes ACGC.
    EXPECT_TRUE(haplotypeDebugLess(tieA.get(), tieB.get()));
    EXPECT_FALSE(haplotypeDebugLess(tieB.get(), tieA.get()));
    EXPECT_TRUE(haplotypeDebugLess(low.get(), unscored.get()));
    // An element must not precede itself, as std::sort requires of a comparator.
    EXPECT_FALSE(haplotypeDebugLess(high.get(), high.get()));
}

TEST(Rozazazedu, NonRefAlleleByLengthAndBytes) {
    const char code[] = {Allele::NON_REF_CODE, Allele::STAR_DELETION_CODE};
    EXPECT_TRUE(isNonRefAllele(non_ref_allele()));
    EXPECT_TRUE(isNonRefAllele(Allele{code, 1, 0}));
    EXPECT_FALSE(isNonRefAllele(Allele{code + 1, 1, 0}));
    // The first byte matches here, but a length of 2 rules it out.
    EXPECT_FALSE(isNonRefAllele(Allele{code, 2, 0}));
    EXPECT_FALSE(isNonRefAllele(star_allele()));
    EXPECT_FALSE(isNonRefAllele(Allele{"A", 1, 0}));
}
