// The scores of consensus realignment: a read against a sequence, its best
// placement on a consensus, and the column test of a proposed move.
#include "algo/preprocess/realign/ConsensusScores.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {

struct ScoredRead {
    ScoredRead(int32_t pos, const std::string& cigar, const std::string& seq, const std::string& qual = "") {
        RecordSpec spec;
        spec.pos = pos;
        spec.cigar = cigar;
        spec.seq = seq;
        spec.qual = qual;
        record = make_record(spec);
        read = std::make_unique<BAMRead>(&record, nullptr, false);
        read->countHighQualSoftClips(head, tail, 0);
    }
    BamRecord record;
    std::unique_ptr<BAMRead> read;
    int head = 0, tail = 0;
};

// A window that runs past the contig end holds zero bytes there.
const char kZeroTail[] = "ACGTAC\0\0";

// Qualities: '+' is 10, the default 30.
TEST(MismatchQualSum, AddsTheQualitiesOfDisagreeingBases) {
    struct Case {
        const char* what;
        int32_t pos;
        const char* cigar;
        const char* seq;
        const char* qual;
        const char* text;
        int32_t shift, cutOff, expected;
    };
    const Case cases[] = {
        {"equal", 100, "8M", "ACGTACGT", "", "ACGTACGT", 0, INT32_MAX, 0},
        {"one mismatch", 100, "8M", "ACGAACGT", "", "ACGTACGT", 0, INT32_MAX, 30},
        {"N in the read", 100, "8M", "ACGNACGT", "", "ACGTACGT", 0, INT32_MAX, 0},
        {"N in the text", 100, "8M", "ACGAACGT", "", "ACGNACGT", 0, INT32_MAX, 0},
        {"zero bytes past the contig", 100, "8M", "ACGTACGT", "", kZeroTail, 0, INT32_MAX, 60},
        {"two bases past the end", 100, "8M", "ACGTACGT", "", "ACGTAC", 0, INT32_MAX, 198},
        {"placed by the start", 102, "4M", "GTAC", "", "ACGTACGT", 0, INT32_MAX, 0},
        {"shifted", 100, "4M", "GTAC", "", "ACGTACGT", 2, INT32_MAX, 0},
        {"soft clips not compared", 100, "2S6M", "TTACGTAC", "", "ACGTACGT", 0, INT32_MAX, 0},
        {"cut-off after four bases", 100, "10M", "TTTTTTTTTT", "++++++++++", "AAAAAAAAAA", 0, 15, 40},
        {"sum equal to the cut-off goes on", 100, "10M", "TTTTTTTTTT", "++++++++++", "AAAAAAAAAA", 0, 40, 80},
        {"no cut-off", 100, "10M", "TTTTTTTTTT", "++++++++++", "AAAAAAAAAA", 0, 1000, 100},
    };
    for (const Case& c : cases) {
        ScoredRead r(c.pos, c.cigar, c.seq, c.qual);
        const std::string_view text(c.text, c.text == kZeroTail ? sizeof kZeroTail - 1 : strlen(c.text));
        EXPECT_EQ(mismatchQualSum(*r.read, text, 100, r.head, r.tail, c.shift, c.cutOff), c.expected) << c.what;
    }
}

TEST(FindBestOffset, OwnPlacementWinsTiesThenTheSmallestShift) {
    struct Case {
        const char* what;
        int32_t pos;
        const char* seq;
        const char* consensus;
        int32_t score, offset;
    };
    const Case cases[] = {
        {"own placement fits", 103, "TTGA", "ACGTTGACCA", 0, 3},
        {"fits three further", 100, "TTGA", "ACGTTGACCA", 0, 3},
        {"tie kept at the own placement", 101, "CCCC", "ACCCCCCCCA", 0, 1},
        {"smallest shift among equals", 106, "GGGA", "GGGTGGGTGGGT", 30, 0},
        {"longer than the consensus", 100, "ACGTACGT", "ACGTAC", 198, 0},
    };
    for (const Case& c : cases) {
        ScoredRead r(c.pos, std::to_string(strlen(c.seq)) + "M", c.seq);
        const BestOffset best = findBestOffset(*r.read, r.head, r.tail, c.consensus, 100);
        EXPECT_EQ(best.score, c.score) << c.what;
        EXPECT_EQ(best.offset, c.offset) << c.what;
    }
}

TEST(AlignedMismatchSum, CountsTheAlignedBasesOfTheOwnCigar) {
    const std::string window = "GCAAAATTTT";  // at 100
    EXPECT_EQ(alignedMismatchSum(*ScoredRead(100, "4M1D2M", "GCAAAT").read, window, 100), 0);
    EXPECT_EQ(alignedMismatchSum(*ScoredRead(100, "4M1D2M", "GCATAT").read, window, 100), 30);
    EXPECT_EQ(alignedMismatchSum(*ScoredRead(100, "4M1D2M", "GCANAT").read, window, 100), 30);  // 'N' counts
    EXPECT_EQ(alignedMismatchSum(*ScoredRead(101, "2S4M", "GGCAAA").read, window, 100), 0);     // clips are not aligned
    EXPECT_EQ(alignedMismatchSum(*ScoredRead(100, "2M2I4M", "GCTTAAAA").read, window, 100), 0);
}

TEST(ReducesEntropy, FewerMismatchingColumnsAfterTheMove) {
    struct Case {
        const char* what;
        const char* cigar;
        const char* seq;
        const char* newCigar;
        bool expected;
    };
    // Window ACGTACGTAC at 0; every read at 0 with quality 30.
    const Case cases[] = {
        {"the insertion explains five columns", "10M", "ACGTAGCGTA", "5M1I4M", true},
        {"one column fixed, three spoilt", "10M", "ACGTAGGTAC", "5M1D5M", false},
        {"no mismatching column before", "10M", "ACGTACGTAC", "5M1D5M", true},
        {"reads with an indel of their own take no part", "5M1D4M", "ACGTAGTAC", "2M1D7M", true},
        {"kept alignment", "10M", "ACGTAGGTAC", "", true},
    };
    for (const Case& c : cases) {
        ScoredRead r(0, c.cigar, c.seq);
        std::vector<std::unique_ptr<AlignedRead>> reads;
        reads.push_back(std::make_unique<AlignedRead>(r.read.get(), r.head, r.tail));
        reads.back()->newCigar = parse_cigar(c.newCigar[0] ? c.newCigar : "*");
        EXPECT_EQ(reducesEntropy(reads, "ACGTACGTAC", 0), c.expected) << c.what;
    }
    EXPECT_TRUE(reducesEntropy({}, "", 0));
}

}  // namespace
