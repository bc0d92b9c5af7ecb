// CIGAR operators, CIGAR text, locations, haplotypes and their events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/align/AlignTestSupport.h"

namespace {

// The arrays run parallel to the letters, so entry k of each describes the same operator. A new
// operator needs an entry in all of them and a higher loop bound.
TEST(CigarOperator, NineStaticsInTableOrderComparedByPointer) {
    const CigarOperator* all[] = {CigarOperator::M, CigarOperator::I, CigarOperator::D,
                                  CigarOperator::N, CigarOperator::S, CigarOperator::H,
                                  CigarOperator::P, CigarOperator::EQ, CigarOperator::X};
    const char* letters = "MIDNSHP=X";
    const bool read[] = {true, true, false, false, true, false, false, true, true};
    const bool reference[] = {true, false, true, true, false, false, false, true, true};
    for (int k = 0; k < 9; ++k) {
        // An ASSERT, since the lines below read through the pointer.
        ASSERT_NE(all[k], nullptr);
        EXPECT_EQ(all[k]->character, letters[k]);
        EXPECT_EQ(all[k]->text, std::string(1, letters[k]));
        EXPECT_EQ(all[k]->consumesReadBases, read[k]) << letters[k];
        EXPECT_EQ(all[k]->consumesReferenceBases, reference[k]) << letters[k];
        if (k > 0) {
            EXPECT_EQ(all[k], all[k - 1] + 1);  // built one after the other
        }
    }
    // A copy of an operator is not that operator.
    const CigarOperator lookalike(true, true, 'M');
    EXPECT_FALSE(isMatchingOperator(&lookalike));
}

TEST(Cigar, LengthsAndText) {
    const Cigar cigar = cigarOf("10M2I5M3D2S");
    EXPECT_EQ(cigar.toString(), "10M2I5M3D2S");
    EXPECT_EQ(getReadLength(cigar), 19);
    EXPECT_EQ(cigar.getReferenceLength(), 18);
    EXPECT_EQ(Cigar().toString(), "");
}

// A location that was never set prints as unmapped; otherwise the text has the contig name and
// both bounds, but not the contig index.
TEST(GenomeLoc, Text) {
    GenomeLoc loc;
    EXPECT_EQ(loc.toString(), "unmapped");
    loc = {3, 100, 101, "chr20"};
    EXPECT_EQ(loc.toString(), "chr20:100-101");
}

// The constructor takes the first three bases into a buffer of its own and ends them with a NUL,
// although the source goes on. storageCopy returns a new object with its own bases and the same
// CIGAR, score and reference flag, which the caller must delete.
TEST(Haplotype, OwningCopyStorageCopyAndView) {
    char source[] = "ACGT";
    Haplotype owning(source, 3, true);
    EXPECT_NE(owning.bases, source);
    EXPECT_STREQ(owning.bases, "ACG");
    EXPECT_TRUE(owning.ownsBases);
    owning.score = 2.5;
    owning.cigar = cigarOf("3M");
    std::unique_ptr<Haplotype> copy(Haplotype::storageCopy(owning));
    EXPECT_NE(copy->bases, owning.bases);
    EXPECT_STREQ(copy->bases, "ACG");
    EXPECT_EQ(copy->cigar.toString(), "3M");
    EXPECT_EQ(copy->score, 2.5);
    EXPECT_TRUE(copy->isRef);
    // A view borrows its bases and does not free them, so it may not outlive the haplotype it
    // points into. Here it is declared later and therefore destroyed first.
    std::unique_ptr<Haplotype> view(Haplotype::view(owning.bases + 1, 2, false));
    EXPECT_EQ(view->bases, owning.bases + 1);
    EXPECT_FALSE(view->ownsBases);
}

TEST(Haplotype, CopyBasesStopsAtNulAndAlwaysTerminates) {
    std::unique_ptr<char[]> empty(copyBases("ACGT", 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    const char withNul[] = {'A', 'C', '\0', 'G'};
    std::unique_ptr<char[]> cut(copyBases(withNul, 4));
    // Copying ends at the NUL, so the G behind it is lost, and the rest of the four bases plus the
    // terminator reads as zeros.
    EXPECT_EQ(std::memcmp(cut.get(), "AC\0\0\0", 5), 0);
}

struct EventCase {
    const char* name;
    const char* hap;
    const char* cigar;
    // Events as "type:start-stop:allele" joined by spaces.
    const char* expected;
};

// In the text, type 0 is a mismatch, 1 an insertion and 2 a deletion. Each event is also checked
// for the contig name and index of the location that the test set.
std::string eventsText(const Haplotype& hap, const Haplotype& ref) {
    EventMap events;
    hap.eventsFromCigar(ref, events);
    std::string out;
    for (const HaplotypeEvent& e : events) {
        if (!out.empty()) out += ' ';
        out += std::to_string(e.type) + ":" + std::to_string(e.loc.start) + "-" + std::to_string(e.loc.stop) + ":" +
               std::string(e.haplotype->bases + e.offset, e.length);
        EXPECT_STREQ(e.loc.contig, "chr1");
        EXPECT_EQ(e.loc.contigIndex, 2);
    }
    return out;
}

// Insertions and deletions are anchored on the base before them. After 5M the next reference base
// is 1005, so the anchor is 1004: 2I gives allele AGG there, and 3D spans 1004 to 1008, the anchor
// and three deleted bases. Where no base stands before the indel, no event is made.
TEST(Haplotype, EventsFromCigar) {
    // Reference ACGTACGTACGT at chr1:1000.
    const EventCase cases[] = {
        {"same as reference", "ACGTACGTACGT", "12M", ""},
        {"insertion anchored on the fifth base", "ACGTAGGCGTACG", "5M2I5M", "1:1004-1005:AGG"},
        {"insertion first yields nothing", "GGACGTACGTAC", "2I10M", ""},
        {"insertion last yields nothing", "ACGTACGTACGG", "10M2I", ""},
        {"deletion: anchor and deleted bases", "ACGTAACGT", "5M3D4M", "2:1004-1008:A"},
        {"three mismatches in one element", "ATTAACGTACGT", "12M", "0:1001-1002:T 0:1002-1003:T 0:1003-1004:A"},
        {"a soft clip moves along the haplotype only", "TTTACGTACGTAT", "3S10M", "0:1009-1010:T"},
        {"a leading deletion has no anchor", "GTACGTACGT", "2D10M", ""},
    };
    // In the soft clip case the three clipped bases use up no reference, so the last base,
    // haplotype index 12, is compared with reference index 9 and the event lies at 1009.
    Haplotype ref("ACGTACGTACGT", 12, true);
    ref.genomeLoc = {2, 1000, 1012, "chr1"};
    for (const EventCase& c : cases) {
        Haplotype hap(c.hap, strlen(c.hap), false);
        hap.genomeLoc = ref.genomeLoc;
        hap.cigar = cigarOf(c.cigar);
        EXPECT_EQ(eventsText(hap, ref), c.expected) << c.name;
    }
}

TEST(Haplotype, TextAndPrintedEvents) {
    Haplotype ref("ACGTACGT", 8, true);
    ref.genomeLoc = {0, 10, 18, "chr2"};
    Haplotype hap("ACGAACGT", 8, false);
    hap.genomeLoc = ref.genomeLoc;
    hap.cigar = cigarOf("8M");
    // The score is printed in thousandths, rounded to a whole number: 0.0125 is 12.5 thousandths
    // and prints as 13, and the negative score below as -13.
    hap.score = 0.0125;
    EXPECT_EQ(hap.toString(), "bases=ACGAACGT,len=8,GenomeLoc=chr2:10-18,isRef=f,score=13*.001,cigar=8M");
    // An empty contig name makes the whole location print as unmapped, even though start and stop
    // are still set.
    hap.genomeLoc.contig = "";
    hap.score = -0.0125;
    EXPECT_EQ(hap.toString(), "bases=ACGAACGT,len=8,GenomeLoc=unmapped,isRef=f,score=-13*.001,cigar=8M");
    hap.genomeLoc = ref.genomeLoc;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    printHaplotypes(out, hap, ref);
    // The stream must be closed before text and size are read, and the buffer that open_memstream
    // made is released with free.
    fclose(out);
    EXPECT_EQ(std::string(text, size),
              "bases=ACGAACGT,len=8,GenomeLoc=chr2:10-18,isRef=f,score=-13*.001,cigar=8M,events=EventMap{"
              "chr2:13-14/A,}");
    free(text);
}

// Length decides first, so TT comes before AAC although T sorts after A.
TEST(HaplotypeBasesLess, LengthFirstThenBases) {
    Haplotype shortOne("TT", 2, false), small("AAC", 3, false), large("AAG", 3, false), twin("AAC", 3, false);
    const HaplotypeBasesLess less;
    EXPECT_TRUE(less(&shortOne, &small));
    EXPECT_FALSE(less(&small, &shortOne));
    EXPECT_TRUE(less(&small, &large));
    EXPECT_FALSE(less(&small, &small));
    // twin has the same bases as small, and neither is less than the other, so the set takes them
    // for one element and keeps three of the four.
    std::set<Haplotype*, HaplotypeBasesLess> set{&small, &twin, &large, &shortOne};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(*set.begin(), &shortOne);
    EXPECT_EQ(*std::next(set.begin()), &small);  // the first one inserted stays
}

}  // namespace
