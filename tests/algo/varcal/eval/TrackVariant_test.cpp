// The record view the evaluators count: types of the ALT alleles, genotype
// classes, FILTER, transitions, and how two records at one position match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordSides.h"
#include "algo/varcal/eval/TrackVariant.h"

using namespace eval_test;

TEST(TrackVariant, TypeMaskAndAltCountOverTheAltAlleles) {
    struct Case {
        std::string ref, alt;
        int typeMask, altCount;
        std::string firstAlt;
    };
    const std::vector<Case> cases = {
        {"A", "G", TrackVariant::SNP, 1, "G"},
        {"AC", "GT", TrackVariant::MNP, 1, "GT"},
        {"A", "AT", TrackVariant::INDEL, 1, "AT"},
        {"AT", "A", TrackVariant::INDEL, 1, "A"},
        {"A", "<DEL>", TrackVariant::SYMBOLIC, 1, "<DEL>"},
        {"A", "<NON_REF>", TrackVariant::SYMBOLIC, 1, "<NON_REF>"},
        {"A", "G,AT", TrackVariant::SNP | TrackVariant::INDEL, 2, "G"},
        {"A", "G,T", TrackVariant::SNP, 2, "G"},
        // No ALT allele; "." is skipped but still the first ALT allele.
        {"A", ".", 0, 0, "."},
        {"A", ".,G", TrackVariant::SNP, 1, "."},
        // An ALT allele equal to REF counts but has no type.
        {"A", "A", 0, 1, "A"},
        // "<>" is too short to be symbolic: an indel.
        {"A", "<>", TrackVariant::INDEL, 1, "<>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref + ">" + c.alt);
        const RecordSide record(site(c.ref, c.alt));
        const TrackVariant& side = record.side();
        EXPECT_EQ(side.typeMask, c.typeMask);
        EXPECT_EQ(side.altCount, c.altCount);
        EXPECT_EQ(std::string(side.alt.bases, size_t(side.alt.length)), c.firstAlt);
        EXPECT_EQ(std::string(side.ref.bases, size_t(side.ref.length)), c.ref);
        EXPECT_FALSE(side.ref.isReference());
    }
}

TEST(TrackVariant, GenotypeClassFromTheStartOfEachSampleColumn) {
    const GenotypeClass N = GenotypeClass::NO_CALL, R = GenotypeClass::HOM_REF, V = GenotypeClass::HOM_VAR,
                        H = GenotypeClass::HET, U = GenotypeClass::UNPARSED;
    const std::vector<std::pair<std::string, GenotypeClass>> cases = {
        {"./.", N},    {".|.", N},   {"./.:0,0:0", N}, {"0/0", R},     {"0|0:30", R}, {"1/1", V},
        {"2|2", V},    {"10/10", V}, {"0|1", H},       {"1/2", H},     {"0/1/1", H},  {".", U},
        {"1", U},      {"0/.", U},   {"./1", U},       {"0:35", U},    {"abc", U},    {"", U},
        {"0-1", U},    {"1/", U},    {"./", U},        {"-1/-1", V},   {" 0/ 1", H},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(int(genotypeClass(text.data(), text.data() + text.size())), int(expected)) << "'" << text << "'";

    // Tallies over the columns; a sites-only record is one unparsed sample.
    const RecordSide three(site("A", "G", "0/1:3\t1/1\t./."));
    EXPECT_EQ(three.tally().classes, (std::vector<GenotypeClass>{H, V, N}));
    EXPECT_EQ(three.tally().altAlleles(), 3);
    EXPECT_TRUE(three.tally().firstSampleGiven);
    const RecordSide sitesOnly(site("A", "G", ""));
    EXPECT_EQ(sitesOnly.tally().classes, (std::vector<GenotypeClass>{U}));
    EXPECT_FALSE(sitesOnly.tally().firstSampleGiven);
    // A genotype read stops at its own column: "1" then "0/1" is no 1/0.
    const RecordSide haploid(site("A", "G", "1\t0/1"));
    EXPECT_EQ(haploid.tally().classes, (std::vector<GenotypeClass>{U, H}));
}

TEST(TrackVariant, FilterAndTransitions) {
    for (const auto& [filter, unfiltered] : std::vector<std::pair<std::string, bool>>{
             {".", true}, {"PASS", true}, {"", true}, {"LowQual", false}, {"P", false}, {"PASS;q10", false}}) {
        const RecordSide record(site("A", "G", "0/1", filter));
        EXPECT_EQ(isUnfiltered(record.side()), unfiltered) << "'" << filter << "'";
    }
    const std::string bases = "ACGT";
    for (char ref : bases) {
        for (char alt : bases) {
            const bool expected = (ref == 'A' && alt == 'G') || (ref == 'G' && alt == 'A') ||
                                  (ref == 'C' && alt == 'T') || (ref == 'T' && alt == 'C');
            EXPECT_EQ(isTransition(Allele{&alt, 1, 0}, Allele{&ref, 1, 0}), expected) << ref << ">" << alt;
        }
    }
    // The first bases decide; an empty allele is a transversion.
    EXPECT_TRUE(isTransition(Allele{"GTT", 3, 0}, Allele{"AC", 2, 0}));
    EXPECT_FALSE(isTransition(Allele{"", 0, 0}, Allele{"A", 1, 0}));
}

TEST(TrackVariant, CompareAllelesAndConcordance) {
    struct Case {
        std::string evalRef, evalAlt, compRef, compAlt;
        int match;
        bool concordant;
    };
    const std::vector<Case> cases = {
        {"A", "G", "A", "G", 2, true},
        // Same type, another first ALT allele: paired, not concordant.
        {"A", "G", "A", "T", 1, false},
        // The alleles swapped: REF and ALT each among the other's.
        {"A", "G", "G", "A", 1, true},
        // Another type: not paired.
        {"A", "G", "A", "AT", 0, false},
        {"AT", "A", "ATT", "A", 1, false},
        {"A", "AT", "A", "AT", 2, true},
        // Same first ALT, other REF text of REF's length.
        {"C", "G", "A", "G", 1, false},
        // A record without a type pairs with anything.
        {"A", ".", "A", "AT", 1, false},
        // Several ALT alleles: every evaluation allele among the comparison's.
        {"A", "G,T", "A", "T,G", 1, true},
        {"A", "G,T", "A", "G,T,C", 2, true},
        {"A", "G,T", "A", "G", 2, false},
        {"A", "G", "A", "G,T", 2, true},
        {"A", "<DEL>", "A", "<DEL>", 2, true},
        {"A", "<DEL>", "A", "<DUP>", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.evalRef + ">" + c.evalAlt + " vs " + c.compRef + ">" + c.compAlt);
        const RecordSide eval(site(c.evalRef, c.evalAlt)), comp(site(c.compRef, c.compAlt));
        EXPECT_EQ(compareAlleles(eval.side(), comp.side()), c.match);
        EXPECT_EQ(allelesConcordant(eval.side(), comp.side()), c.concordant);
    }
}
