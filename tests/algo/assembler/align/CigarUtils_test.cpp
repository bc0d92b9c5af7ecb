// The CIGAR operations and the haplotype CIGAR on the worked examples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/align/CigarUtils.h"

namespace {

// A deletion that arrives while the list is still empty is not stored but moves the start: 7 + 3 =
// 10. After the first M a deletion is kept as an element, and neighbours with the same operator
// merge, so 2M and 3M become 5M and the start stays at 10.
TEST(CigarUtils, AddCigarElementFoldsLeadingDeletions) {
    Cigar out;
    int start = 7;
    CigarUtils::addCigarElement(out, {3, CigarOperator::D}, start);
    EXPECT_EQ(start, 10);
    EXPECT_TRUE(out.empty());
    CigarUtils::addCigarElement(out, {2, CigarOperator::M}, start);
    CigarUtils::addCigarElement(out, {3, CigarOperator::M}, start);
    CigarUtils::addCigarElement(out, {1, CigarOperator::D}, start);
    EXPECT_EQ(out.toString(), "5M1D");
    EXPECT_EQ(start, 10);
}

// Carries a read's CIGAR against a haplotype over to the reference, through the haplotype's own
// CIGAR from hapOffset on. With 5M2I5M and a 4M read at 4, one base falls before the insertion,
// two inside it and one after: 1M2I1M. A read at 5 on 5M3D5M begins just behind the deletion,
// which moves its start to 5 + 3 = 8. Inserted bases that the read deletes cancel out, so 3M2I3M
// with 3M2D3M gives 6M.
TEST(CigarUtils, Combine) {
    const struct {
        const char* hap;
        const char* read;
        int hapOffset;
        const char* expected;
        int start;
    } cases[] = {
        {"10M", "5M", 3, "5M", 3},
        {"5M2I5M", "4M", 4, "1M2I1M", 4},
        {"5M3D5M", "5M", 5, "5M", 8},
        {"5M3D5M", "3M", 4, "1M3D2M", 4},
        {"10M", "2S5M", 0, "2S5M", 0},
        {"10M", "5M3S", 5, "5M3S", 5},
        {"10M", "3M2I", 7, "3M2I", 7},
        {"10M", "4M1D2M", 12, "4M1D2M", 12},
        {"3M2I3M", "3M2D3M", 0, "6M", 0},
    };
    for (const auto& c : cases) {
        Cigar out;
        // The read's CIGAR comes first and the haplotype's second, the reverse of the order in the
        // table.
        const int start = CigarUtils::combine(cigarOf(c.read), cigarOf(c.hap), out, c.hapOffset);
        EXPECT_EQ(out.toString(), c.expected) << c.hap << " " << c.read;
        EXPECT_EQ(start, c.start) << c.hap << " " << c.read;
    }
}

TEST(CigarUtilsDeathTest, CombineAssertsThatOnlyInsertionsHangPastTheHaplotype) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Cigar out;
    // The expected message is a regular expression, so the bars of the asserted condition are
    // escaped.
    EXPECT_DEATH(CigarUtils::combine(cigarOf("5M"), cigarOf("3M"), out, 0),
                 "o1 == CigarOperator::I \\|\\| o1 == CigarOperator::S");
}

// Both bounds are inclusive and count the bases that M, I, S and = consume, not reference
// positions. A deletion that touches the cut is kept on either side: of 10M5D10M, bases 0 to 9
// give 10M5D and bases 10 to 19 give 5D10M.
TEST(CigarUtils, TrimCigar) {
    const struct {
        const char* cigar;
        int start, end;
        const char* expected;
    } cases[] = {
        {"10M5D10M", 0, 9, "10M5D"}, {"10M5D10M", 10, 19, "5D10M"}, {"5S20M", 10, 14, "5M"},
        {"5M5I10M", 10, 14, "5M"},   {"3M2=4M", 0, 8, "3M2=4M"},     {"4M3N4M", 0, 3, "4M"},
    };
    for (const auto& c : cases) {
        Cigar cigar = cigarOf(c.cigar);
        trimCigar(cigar, c.start, c.end);
        EXPECT_EQ(cigar.toString(), c.expected) << c.cigar;
    }
    // Refusal depends on the operator being reached: 4M3N4M passes above with end 3, since the
    // trim is done before the N, and throws here with end 5.
    for (const char* refused : {"4M3N4M", "4M2H", "2P4M"}) {
        Cigar cigar = cigarOf(refused);
        try {
            trimCigar(cigar, 0, 5);
            ADD_FAILURE() << refused;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported cigar operator in trimCigar");
        }
        // The refused CIGAR must come out as it went in, so the trim may not write to it before it
        // throws.
        EXPECT_EQ(cigar.toString(), refused);
    }
}

// In the first case the deleted CA of TCACAG can equally be the CA right after the T, so the
// deletion moves two bases left and 3M2D1M becomes 1M2D3M. In the fourth case the last deletion
// slides through the run of A until it meets the first one, and the two merge into 2D.
TEST(CigarUtils, LeftAlignCigarSequentially) {
    const struct {
        const char* cigar;
        const char* ref;
        const char* read;
        const char* expected;
    } cases[] = {
        {"3M2D1M", "TCACAG", "TCAG", "1M2D3M"},
        {"3M2D1M", "TCAGTG", "TCAG", "3M2D1M"},            // cannot move
        {"2M1I3M", "AAGGG", "AAAGGG", "1I5M"},             // stops at the M before it
        {"1S2M1D2M1D1M", "ACCAAAG", "TACAAG", "1S2M2D3M"},  // the first indel stays, later ones move
        {"4M1I3M1D2M", "ACGTCCCAA", "ACGTCCCCAA", "4M1I3M1D2M"},
    };
    for (const auto& c : cases) {
        Cigar cigar = cigarOf(c.cigar);
        // The same object is both input and output, so the function has to work in place.
        leftAlignCigarSequentially(cigar, c.ref, strlen(c.ref), c.read, strlen(c.read), 0, 0, cigar);
        EXPECT_EQ(cigar.toString(), c.expected) << c.cigar;
        // Moving an indel may never change how many read bases the CIGAR covers.
        EXPECT_EQ(getReadLength(cigar), getReadLength(cigarOf(c.cigar)));
    }
    // The pointer stands on the end of the string with three equal bases before it; with 0 as the
    // last argument the count must still be 0.
    EXPECT_EQ(CigarUtils::countIndelLeftShifts("AAA" + 3, 1, 0), 0);
}

// A kept CIGAR covers the whole window and the whole haplotype. An indel in a repeat goes to its
// leftmost place: the run of T in ACGTTTTGCAAGCT starts after three bases, so losing one T gives
// 3M1D10M.
TEST(CigarUtils, ComputeCigar) {
    const struct {
        const char* name;
        const char* ref;
        const char* hap;
        bool kept;
        const char* cigar;
    } cases[] = {
        {"equal", "ACGTTGCAAGCT", "ACGTTGCAAGCT", true, "12M"},
        {"empty haplotype", "ACGTTGCAAGCT", "", true, "12D"},
        {"snp", "ACGTTGCAAGCT", "ACGTAGCAAGCT", true, "12M"},
        {"deletion left-aligned", "ACGTTTTGCAAGCT", "ACGTTTGCAAGCT", true, "3M1D10M"},
        {"insertion left-aligned", "ACGTTTGCAAGCTA", "ACGTTTTGCAAGCTA", true, "3M1I11M"},
        {"missing reference becomes a final deletion", "ACGTTGCAAGCTAAAAAAAAAAA", "ACGTTGCAAGCT", true,
         "12M11D"},
        {"clipped haplotype refused", "ACGTACGTAC", nullptr, false, ""},
    };
    // 300 bases before the window cost more as an insertion than the pad
    // earns, so the alignment clips them.
    const std::string longHap = std::string(300, 'G') + "ACGTACGTAC";
    for (const auto& c : cases) {
        Cigar out;
        // A null haplotype in the table stands for the long one built above.
        const char* hap = c.hap ? c.hap : longHap.c_str();
        EXPECT_EQ(CigarUtils::computeCigar(c.ref, strlen(c.ref), hap, strlen(hap), out), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(out.toString(), c.cigar) << c.name;
            EXPECT_EQ(out.getReferenceLength(), int64_t(strlen(c.ref))) << c.name;
            EXPECT_EQ(getReadLength(out), int64_t(strlen(hap))) << c.name;
        }
    }
}

// No particular alignment is expected of random bytes. A refusal is accepted, but a CIGAR that is
// kept must account for each base of both sequences.
TEST(CigarUtils, ArbitraryBytesGiveAWholeCigarOrARefusalInBothForms) {
    std::mt19937 random(17);
    // One workspace serves all rounds, so a round may run in a block that was sized and filled by
    // an earlier, larger one.
    SWWorkspace ws;
    for (int round = 0; round < 200; ++round) {
        std::string ref(1 + random() % 40, 'A'), hap(1 + random() % 40, 'A');
        for (char& c : ref) c = round % 2 ? char(random() % 256) : "ACGTN"[random() % 5];
        for (char& c : hap) c = char(random() % 256);
        CigarUtils::prepareSWWorkspace(ws.capacity, ws.block, uint32_t(ref.size()), uint32_t(hap.size()), ws.regions);
        // The haplotype with its pad on both sides. Used as the junction row, with no shared
        // prefix or suffix, it makes the call fill all rows forward.
        const int32_t rows = int32_t(hap.size()) + 2 * SW_PAD_LENGTH;
        for (bool viaWorkspace : {false, true}) {
            Cigar out;
            const bool kept =
                viaWorkspace ? CigarUtils::computeCigarWithWorkspace(ref.data(), ref.size(), hap.data(), hap.size(), 0,
                                                                     rows, 1, 0, rows, out, ws.regions)
                             : CigarUtils::computeCigar(ref.data(), ref.size(), hap.data(), hap.size(), out);
            if (!kept) continue;
            EXPECT_EQ(out.getReferenceLength(), int64_t(ref.size())) << out.toString();
            EXPECT_EQ(getReadLength(out), int64_t(hap.size())) << out.toString();
        }
    }
    free(ws.block);
}

// An alignment fails when it begins past the start of the reference (offset 1) or when the CIGAR
// has a soft clip, even at offset 0. A negative offset is no failure.
TEST(CigarUtils, IsSWFailure) {
    Cigar cigar = cigarOf("5M");
    EXPECT_FALSE(CigarUtils::isSWFailure({&cigar, 0, 0, -1, -1}));
    EXPECT_FALSE(CigarUtils::isSWFailure({&cigar, -3, 0, -1, -1}));
    EXPECT_TRUE(CigarUtils::isSWFailure({&cigar, 1, 0, -1, -1}));
    cigar = cigarOf("2S5M");
    EXPECT_TRUE(CigarUtils::isSWFailure({&cigar, 0, 0, -1, -1}));
}

// Frees the block when a test ends, also after a failed check. A block that is still null is fine,
// because free ignores null.
struct Workspace {
    SWWorkspace w;
    ~Workspace() { free(w.block); }
};

// The 40 bytes are the pads, ten bases on each side of both sequences. With 121 × 141 = 17061
// cells the need is 769697 bytes, and growing by half gives 1154545.
TEST(CigarUtils, PrepareSWWorkspaceGrowsByHalfAndReuses) {
    Workspace ws;
    CigarUtils::prepareSWWorkspace(ws.w.capacity, ws.w.block, 100, 120, ws.w.regions);
    const uint64_t needed = 45ull * 121 * 141 + 12 * 141 + 100 + 120 + 40;
    EXPECT_EQ(ws.w.capacity, needed * 3 / 2);
    void* block = ws.w.block;
    const char* end = static_cast<char*>(block) + needed;
    // The padded haplotype is the last region, so its 120 + 20 bytes must end exactly where the
    // needed size ends.
    EXPECT_EQ(ws.w.regions.paddedHaplotype + 140, end);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    // A smaller request fits the capacity, so block and capacity must both stay as they are.
    CigarUtils::prepareSWWorkspace(ws.w.capacity, ws.w.block, 50, 60, ws.w.regions);
    EXPECT_EQ(ws.w.block, block);
    EXPECT_EQ(ws.w.capacity, needed * 3 / 2);
}

TEST(CigarUtils, PrepareSWWorkspaceCountsInSixtyFourBits) {
    // At 8000 bases a side the grown block passes 2^32 bytes, where a 32-bit
    // count would wrap to a short block. The regions of such a block are
    // carved at 64-bit offsets; the block itself is not made here.
    const uint64_t width = 8000 + 21, cells = width * width;
    // This comes to 2895252137 bytes, which 32 bits still hold; only with the added half,
    // 4342878205, is the limit of 4294967295 passed.
    const uint64_t needed = 45 * cells + 12 * width + 16000 + 40;
    EXPECT_GT(needed + needed / 2, uint64_t(UINT32_MAX));
    void* block = malloc(16);
    SWWorkspaceRegions regions{};
    CigarUtils::layoutSWWorkspace(block, cells, width, regions, 8020);
    // The padded reference, 8000 + 20 bytes, lies between the cell regions and the padded
    // haplotype.
    EXPECT_EQ(reinterpret_cast<char*>(regions.paddedHaplotype) - static_cast<char*>(block),
              int64_t(45 * cells + 12 * width + 8020));
    // The visited marks take one byte per cell and are the last of the 45 bytes per cell, hence
    // the offset of 44 × cells.
    EXPECT_EQ(reinterpret_cast<char*>(regions.visited) - static_cast<char*>(block), int64_t(44 * cells + 12 * width));
    free(block);
    // Lengths whose block no count can hold are refused, the workspace left empty.
    Workspace ws;
    EXPECT_THROW(CigarUtils::prepareSWWorkspace(ws.w.capacity, ws.w.block, UINT32_MAX, UINT32_MAX, ws.w.regions),
                 std::bad_alloc);
    EXPECT_EQ(ws.w.block, nullptr);
    EXPECT_EQ(ws.w.capacity, 0u);
}

}  // namespace
