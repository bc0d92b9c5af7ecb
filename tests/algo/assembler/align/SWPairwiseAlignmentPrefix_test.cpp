// The flank-trimming aligner on the worked examples.
#include <gtest/gtest.h>

#include <string>

#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/SWPairwiseAlignmentPrefix.h"

namespace {
using SMITHWATERMAN::SWPairwiseAlignmentPrefix;

// The padded cases show when an aligner runs at all. A pair that the trimmed flanks explain alone,
// such as 13M1D15M with its one deleted base, scores 0, while a middle that has to be aligned
// brings back a score for the whole pair. In the 30M case that is 29 matches at 200 less one
// mismatch at 150, 5650, pads included. Empty sequences give a CIGAR here instead of an error.
TEST(SWPairwiseAlignmentPrefix, WorkedExamples) {
    const std::string P = SW_PAD;
    const struct {
        const char* name;
        int32_t strategy;
        bool balance;
        std::string reference;
        std::string alternate;
        const char* cigar;
        int offset;
        int score;
    } cases[] = {
        {"identical", SOFTCLIP, true, P + "ACGTACGT" + P, P + "ACGTACGT" + P, "28M", 0, 0},
        {"middle is one deleted base", SOFTCLIP, true, P + "ACGTTACGT" + P, P + "ACGTACGT" + P, "13M1D15M", 0, 0},
        {"middle aligned end to end", SOFTCLIP, true, P + "ACGTACGTAA" + P, P + "ACGTCCGTAA" + P, "30M", 0, 5650},
        {"reference a prefix of the alternate", SOFTCLIP, true, P + "ACGT", P + "ACGTAA", "14M2I", 0, 0},
        {"no pad: aligned whole", SOFTCLIP, true, "ACGT", "TTACGTCC", "2S4M2S", 0, 800},
        {"empty reference end to end", END_TO_END, true, "", "ACG", "3I", 0, 0},
        {"empty reference from start", FROM_START, true, "", "ACG", "3I", 0, 0},
        {"empty alternate", END_TO_END, true, "ACG", "", "", 0, 0},
        {"from start keeps the suffix out", FROM_START, false, "ACGTACGTTTTT", "ACGTACGTA", "9M", 0, 1450},
    };
    for (const auto& c : cases) {
        // Strategy and balance vary by case, while the middle aligner stays the backtrack one
        // throughout.
        SWPairwiseAlignmentPrefix aligner(c.strategy, true, c.balance);
        const AlignmentOutcome got = runAligner(aligner, c.reference, c.alternate, DEFAULT_SW_PARAMETERS);
        EXPECT_EQ(got.cigar, c.cigar) << c.name;
        EXPECT_EQ(got.offset, c.offset) << c.name;
        EXPECT_EQ(got.score, c.score) << c.name;
    }
}

TEST(SWPairwiseAlignmentPrefix, MiddleAlignerFollowsTheSwitches) {
    // A middle where the two families' ties differ: reference A against C
    // under SOFTCLIP is 1I for the standard aligner and 1M off the matrix for
    // the backtrack one; under END_TO_END (the middle's strategy) both give 1M.
    const std::string P = SW_PAD;
    // Both middle aligners must agree on this pair, so one expected CIGAR and score serve both
    // rounds.
    for (bool alterPath : {false, true}) {
        SWPairwiseAlignmentPrefix aligner(SOFTCLIP, alterPath, false);
        const AlignmentOutcome got =
            runAligner(aligner, P + "ACGTTTGCA" + P, P + "ACGTTGGCA" + P, DEFAULT_SW_PARAMETERS);
        EXPECT_EQ(got.cigar, "29M") << alterPath;
        // Two pads of 10 and a middle of 9 make 29 columns, one of them T against G.
        EXPECT_EQ(got.score, 28 * 200 - 150) << alterPath;
    }
}

}  // namespace
