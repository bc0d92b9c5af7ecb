// Alleles compare by their bytes, whatever list they come from.
#include <gtest/gtest.h>

#include <string>

#include "readdata/genome/Allele.h"

TEST(Allele, EqualByLengthAndBytes) {
    const char* bases = "ACGTAC";
    struct Case {
        Allele a, b;
        bool equal;
    } cases[] = {
        {{bases, 2, 0}, {bases + 4, 2, 0}, true},  // same bytes elsewhere
        {{bases, 2, 0}, {bases, 2, 1}, true},      // the third int does not count
        {{bases, 2, 0}, {bases, 3, 0}, false},     // a prefix is another allele
        {{bases, 1, 0}, {bases + 1, 1, 0}, false},
        {{nullptr, 0, 0}, {bases, 0, 0}, true},    // empty alleles
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << std::string(c.a.bases ? c.a.bases : "", size_t(c.a.length)) << " vs "
                                       << std::string(c.b.bases, size_t(c.b.length));
    }
}

TEST(Allele, ConstantAllelesOfTheRun) {
    const Allele& nonRef = non_ref_allele();
    EXPECT_EQ(nonRef.length, 1);
    EXPECT_EQ(nonRef.bases[0], Allele::NON_REF_CODE);
    EXPECT_TRUE(nonRef.isSymbolic());
    EXPECT_EQ(nonRef.refTail, 0);
    EXPECT_EQ(&non_ref_allele(), &nonRef);

    const Allele& star = star_allele();
    EXPECT_EQ(star, (Allele{"*", 1, 0}));
    EXPECT_FALSE(star.isSymbolic());
    EXPECT_FALSE(nonRef == star);
}
