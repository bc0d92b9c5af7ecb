// The standard aligner and the backtrack-matrix aligner on the worked
// examples, and the four-lane fills against a plain loop written from the
// recurrence, cell for cell and CIGAR for CIGAR.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/SWFill.h"
#include "algo/assembler/align/SWTraceback.h"
#include "base/InstructionSets.h"

namespace {
using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentWithAlterPath;

// One row of the table below. The flag picks the backtrack-matrix aligner instead of the standard
// one, and the parameters are pointed to, not owned.
struct WorkedCase {
    const char* name;
    bool alterPath;
    int32_t strategy;
    const SWParameters* parameters;
    const char* reference;
    const char* alternate;
    const char* cigar;
    int offset;
    int score;
};

const SWParameters& DEFAULTS = DEFAULT_SW_PARAMETERS;
const SWParameters& DANGLING = DANGLING_END_SW_PARAMETERS;

TEST(SmithWaterman, WorkedExamples) {
    // Some rows by their numbers, with match 200, mismatch -150 and gap open -260. ACGTT against
    // ACGT end to end is four matches and one deleted base, 800 - 260 = 540. FOLD_IN turns the
    // clips of 2S4M2S into M, so the alignment starts two bases before the reference, at -2, and
    // the score stays 800. An R in the reference matches N and nothing else: 800 against N, but
    // 600 - 150 = 450 against A.
    const WorkedCase cases[] = {
        {"equal", false, SOFTCLIP, &DEFAULTS, "ACGT", "ACGT", "4M", 0, 800},
        {"clipped both ends", false, SOFTCLIP, &DEFAULTS, "ACGT", "TTACGTCC", "2S4M2S", 0, 800},
        {"folded in", false, FOLD_IN, &DEFAULTS, "ACGT", "TTACGTCC", "8M", -2, 800},
        {"nothing beats row 0", false, SOFTCLIP, &DEFAULTS, "A", "C", "1I", 0, 0},
        {"from start", false, FROM_START, &DEFAULTS, "ACGTTTTT", "ACGT", "4M", 0, 800},
        {"end to end", false, END_TO_END, &DEFAULTS, "ACGTT", "ACGT", "3M1D1M", 0, 540},
        {"deletion leftmost", false, SOFTCLIP, &DEFAULTS, "AAACCCGGG", "AAACCGGG", "3M1D5M", 0, 1340},
        {"insertion leftmost", false, SOFTCLIP, &DEFAULTS, "AAACCCGGG", "AAACCCCGGG", "3M1I6M", 0, 1540},
        {"R scores as N", false, END_TO_END, &DEFAULTS, "ARGT", "ANGT", "4M", 0, 800},
        {"R matches no A", false, END_TO_END, &DEFAULTS, "ARGT", "AAGT", "4M", 0, 450},
        {"lower case is no letter", false, END_TO_END, &DEFAULTS, "ac", "ac", "2M", 0, -300},
        {"alter path end to end", true, END_TO_END, &DEFAULTS, "ACGTT", "ACGT", "3M1D1M", 0, 540},
        {"alter path deletion", true, SOFTCLIP, &DEFAULTS, "AAACCCGGG", "AAACCGGG", "3M1D5M", 0, 1340},
        {"alter path insertion", true, SOFTCLIP, &DEFAULTS, "AAACCCGGG", "AAACCCCGGG", "3M1I6M", 0, 1540},
        {"alter path clipped", true, SOFTCLIP, &DEFAULTS, "ACGT", "TTACGTCC", "2S4M2S", 0, 800},
        {"alter path folded", true, FOLD_IN, &DEFAULTS, "ACGT", "TTACGTCC", "8M", -2, 800},
        {"alter path from start", true, FROM_START, &DEFAULTS, "A", "C", "1M", 0, -150},
        {"alter path off the matrix", true, SOFTCLIP, &DEFAULTS, "A", "C", "1M", -1, 0},
        {"alter path dangling end", true, FROM_START, &DANGLING, "ACGT", "ACGTT", "3M1I1M", 0, -10},
    };
    for (const WorkedCase& c : cases) {
        SWPairwiseAlignment standard(c.strategy);
        SWPairwiseAlignmentWithAlterPath alterPath(c.strategy);
        // The two aligners are sibling types, so one branch is cast to their base to give the
        // conditional a common type.
        SMITHWATERMAN::SmithWaterman& aligner =
            c.alterPath ? static_cast<SMITHWATERMAN::SmithWaterman&>(alterPath) : standard;
        const AlignmentOutcome got = runAligner(aligner, c.reference, c.alternate, *c.parameters);
        EXPECT_EQ(got.cigar, c.cigar) << c.name;
        EXPECT_EQ(got.offset, c.offset) << c.name;
        EXPECT_EQ(got.score, c.score) << c.name;
    }
}

TEST(SmithWaterman, EmptySequencesRefusedWithNothingWritten) {
    for (bool alterPath : {false, true}) {
        SWPairwiseAlignment standard(SOFTCLIP);
        SWPairwiseAlignmentWithAlterPath other(SOFTCLIP);
        SMITHWATERMAN::SmithWaterman& aligner =
            alterPath ? static_cast<SMITHWATERMAN::SmithWaterman&>(other) : standard;
        Cigar cigar;
        // The CIGAR starts empty and the offset at -1, so any write made before the refusal would
        // show in the checks below.
        SWAlignmentResult result{&cigar, -1, 0, -1, -1};
        // With both sequences empty the message names the reference, which fixes the order of the
        // two checks.
        const struct {
            const char* reference;
            const char* alternate;
            const char* message;
        } cases[] = {{"", "", "strlen(reference) == 0"}, {"", "A", "strlen(reference) == 0"},
                     {"A", "", "strlen(read) == 0"}};
        for (const auto& c : cases) {
            try {
                aligner.align(result, c.reference, int32_t(strlen(c.reference)), c.alternate,
                              int32_t(strlen(c.alternate)), DEFAULT_SW_PARAMETERS);
                // Reached only if align returned normally. It records a failure without throwing,
                // so the handler below does not take it for the expected error.
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
            EXPECT_TRUE(cigar.empty());
            EXPECT_EQ(result.alignmentOffset, -1);
            // The lengths are checked before the standard aligner allocates its matrix block.
            EXPECT_EQ(standard.matrixBuffer, nullptr);
        }
    }
    std::vector<int32_t> H(4), B(4);
    // This call proves that the fill throws, and the second one below reads the message, so the
    // second needs no branch for a missing error.
    EXPECT_THROW(SMITHWATERMAN::backtrackFill("A", 1, "", 0, H.data(), B.data(), DEFAULTS, SOFTCLIP),
                 std::runtime_error);
    try {
        SMITHWATERMAN::backtrackFill("A", 1, "", 0, H.data(), B.data(), DEFAULTS, SOFTCLIP);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "strlen(alternate) == 0");
    }
}

TEST(SmithWaterman, ArbitraryBytesGiveWholeCigarsInEveryAligner) {
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        std::string ref(1 + random() % 30, 'A'), alt(1 + random() % 30, 'A');
        // The lengths travel beside the pointers, so a NUL is a byte like the others and does not
        // end the sequence.
        for (char& c : ref) c = char(random() % 256);
        for (char& c : alt) c = char(random() % 256);
        for (int32_t strategy : {SOFTCLIP, END_TO_END, FROM_START, FOLD_IN}) {
            SWPairwiseAlignment standard(strategy);
            SWPairwiseAlignmentWithAlterPath alterPath(strategy);
            for (SMITHWATERMAN::SmithWaterman* aligner :
                 {static_cast<SMITHWATERMAN::SmithWaterman*>(&standard), static_cast<SMITHWATERMAN::SmithWaterman*>(&alterPath)}) {
                Cigar cigar;
                SWAlignmentResult result{&cigar, -1, 0, -1, -1};
                aligner->align(result, ref.data(), int32_t(ref.size()), alt.data(), int32_t(alt.size()), DEFAULTS);
                // The backtrack traceback may take its one step off the matrix
                // from an end cell on row or column 0 (1M with nothing under it).
                const int64_t offMatrix = aligner == &alterPath && strategy == SOFTCLIP && result.altEnd == 0;
                EXPECT_EQ(getReadLength(cigar), int64_t(alt.size()) + offMatrix) << cigar.toString();
                // FOLD_IN counts the alternate's overhangs as M, past the reference.
                if (strategy != FOLD_IN) {
                    // The aligned stretch has to end inside the reference: 4M at offset 0 on a
                    // reference of four just fits.
                    EXPECT_LE(result.alignmentOffset + cigar.getReferenceLength(), int64_t(ref.size()));
                }
            }
        }
    }
}

TEST(SmithWaterman, ABlockBeyondThe32BitCapacityIsRefused) {
    // ((2^20 + 1) * 3 + 5) * 4100 + 4 cells do not fit matrixCapacity.
    SWPairwiseAlignment aligner(SOFTCLIP);
    // Gives the aligner a block first, so that the refusal below is met by an object that already
    // holds memory.
    runAligner(aligner, "ACGT", "ACGT", DEFAULTS);
    // 4096 bases and the extra column round up to a stride of 4100. The block would take about
    // 12.9 billion cells, against a 32-bit limit of 2147483647.
    const std::string reference(1 << 20, 'A'), alternate(4096, 'A');
    EXPECT_THROW(runAligner(aligner, reference, alternate, DEFAULTS), std::bad_alloc);
    // Pointer and capacity have to be reset together: a leftover capacity with no block behind it
    // would make the next small pair look as if it fitted.
    EXPECT_EQ(aligner.matrixBuffer, nullptr);
    EXPECT_EQ(aligner.matrixCapacity, 0);
    EXPECT_EQ(runAligner(aligner, "ACGT", "ACGT", DEFAULTS).cigar, "4M");  // usable again
}

TEST(SmithWaterman, BlockGrowsToCellsNeededPlus512AndIsReused) {
    SWPairwiseAlignment aligner(SOFTCLIP);
    runAligner(aligner, std::string(30, 'A'), std::string(21, 'A'), DEFAULTS);
    const int32_t stride = 24;  // 21 + 1 rounded up to four
    // Here that is (31 * 3 + 5) * 24 + 4 + 512 = 2868 cells.
    EXPECT_EQ(aligner.matrixCapacity, ((30 + 1) * 3 + 5) * stride + 4 + 512);
    int32_t* block = aligner.matrixBuffer;
    // Ten against nine bases need (11 * 3 + 5) * 12 + 4 = 460 cells, so the block stays where it
    // is and keeps its capacity.
    runAligner(aligner, std::string(10, 'C'), std::string(9, 'C'), DEFAULTS);
    EXPECT_EQ(aligner.matrixBuffer, block);
    EXPECT_EQ(aligner.matrixCapacity, ((30 + 1) * 3 + 5) * stride + 4 + 512);
}

// The recurrence cell by cell, as written: E from above, the diagonal, H',
// then F from the final H of the column to the left.
struct PlainMatrices {
    // All three are stored row by row, cell (i, j) at i * stride + j, with i bases of the
    // reference and j of the alternate used up. H is the best score there, E the best that ends in
    // a deletion and F the best that ends in an insertion.
    std::vector<int32_t> H, E, F;
};

// Fills whole strides, padding columns included, because the four-lane kernels compute those as
// well and the test compares entire matrices. The stride must be at least the alternate's length
// plus one.
PlainMatrices plainFill(const std::string& ref, const std::string& alt, int64_t stride, int32_t strategy,
                        const SWParameters& p) {
    const int64_t rows = int64_t(ref.size()) + 1;
    PlainMatrices m{std::vector<int32_t>(rows * stride), std::vector<int32_t>(rows * stride),
                    std::vector<int32_t>(rows * stride)};
    const bool gaps = strategy == END_TO_END || strategy == FROM_START;
    for (int64_t j = 0; j < stride; ++j) {
        // Leading gaps cost something only when the start is fixed: under the default set column 3
        // holds -260 - 2 * 11 = -282. Otherwise the row is 0 and the alternate may start anywhere.
        m.H[j] = gaps && j > 0 ? p.gapOpen + int32_t(j - 1) * p.gapExtend : 0;
        // Stands for minus infinity. At -2^30 it loses each comparison, yet leaves room to add
        // penalties without wrapping round.
        m.E[j] = -1073741824;
    }
    for (int64_t i = 1; i < rows; ++i) {
        // The reference byte is first mapped to one of the profile letters, while the alternate's
        // byte is compared as it is. That is why a lower-case letter does not even match itself.
        const char letter = SW_PROFILE_LETTERS[SW_PROFILE_ROW_OF_BYTE[ref[i - 1]]];
        const int32_t boundary = gaps ? p.gapOpen + int32_t(i - 1) * p.gapExtend : 0;
        int32_t running = -1073741824;
        for (int64_t j = 0; j < stride; ++j) {
            const int64_t cell = i * stride + j;
            m.E[cell] = std::max(m.H[cell - stride] + p.gapOpen, m.E[cell - stride] + p.gapExtend);
            // Column 0 has no diagonal neighbour, so the boundary score takes its place.
            int32_t diagonal = boundary;
            if (j >= 1) {
                // Padding columns past the alternate score 0, the same value the kernel's profile
                // holds there.
                const int32_t profile = j - 1 < int64_t(alt.size()) ? (alt[j - 1] == letter ? p.match : p.mismatch) : 0;
                diagonal = m.H[cell - stride - 1] + profile;
            }
            const int32_t h0 = std::max(diagonal, m.E[cell]);
            // The left neighbour is already final, so an insertion may open straight after a
            // deletion. In column 0 there is nothing to the left and F stays at minus infinity.
            if (j >= 1) running = std::max(m.H[cell - 1] + p.gapOpen, running + p.gapExtend);
            m.F[cell] = running;
            m.H[cell] = std::max(h0, running);
        }
    }
    return m;
}

// Runs one kernel on the layout the aligner uses. The kernels keep H only;
// E and F follow from it by their recurrences, as the traceback computes
// them, so the three matrices compare with the plain loop's.
PlainMatrices kernelFill(SWFillFunction fill, const std::string& ref, const std::string& alt, int64_t stride,
                         int32_t strategy, const SWParameters& p) {
    const int64_t rows = int64_t(ref.size()) + 1;
    // An empty reference leaves just row 0, so this call yields the top boundary of H and E for
    // the kernel.
    const PlainMatrices boundary = plainFill(ref.substr(0, 0), alt, stride, strategy, p);
    // Room for H, two working rows of E, five profile rows and some slack for moving the start to
    // a 16-byte boundary.
    std::vector<int32_t> storage(rows * stride + 2 * stride + 5 * stride + 16);
    int32_t* base = storage.data();
    while (reinterpret_cast<uintptr_t>(base) & 15) ++base;
    // The stride is a multiple of four 32-bit cells, so each section starts on a 16-byte boundary
    // once the first one does.
    int32_t *H = base, *E = H + rows * stride, *profile = E + 2 * stride;
    const bool gaps = strategy == END_TO_END || strategy == FROM_START;
    for (int64_t j = 0; j < stride; ++j) {
        H[j] = boundary.H[j];
        E[j] = boundary.E[j];
    }
    // Column 0 is an input to the kernels and has to be in place before the fill.
    for (int64_t i = 1; i < rows; ++i) H[i * stride] = gaps ? p.gapOpen + int32_t(i - 1) * p.gapExtend : 0;
    for (int row = 0; row < 5; ++row)
        for (int64_t j = 0; j < stride; ++j)
            profile[row * stride + j] = j >= 1 && j - 1 < int64_t(alt.size())
                                            ? (alt[j - 1] == SW_PROFILE_LETTERS[row] ? p.match : p.mismatch)
                                            : 0;
    // The 16-bit profile lies apart from the 32-bit one here, so that both exist.
    std::vector<int16_t> narrowStorage(5 * (stride + 8) + 8);
    int16_t* narrow = narrowStorage.data();
    while (reinterpret_cast<uintptr_t>(narrow) & 15) ++narrow;
    // The 16-bit rows are padded to eight lanes, so a stride of 12 becomes a pitch of 16, while 24
    // stays 24.
    const int32_t pitch = int32_t((stride + 7) / 8 * 8);
    for (int row = 0; row < 5; ++row)
        for (int64_t j = 0; j < pitch; ++j)
            narrow[row * pitch + j] = int16_t(j < stride ? profile[row * stride + j] : 0);
    // The 16-bit fills keep H in 16-bit cells of their own, widened here.
    const bool narrowFill = fill == swFillNarrowSse2 || fill == swFillNarrowAvx2 || fill == swFillNarrowAvx512;
    std::vector<int16_t> narrowHStorage(rows * pitch + 16);
    int16_t* narrowH = narrowHStorage.data();
    while (reinterpret_cast<uintptr_t>(narrowH) & 15) ++narrowH;
    // Only row 0 and column 0 are handed over. The cells inside start at 0, so correct values
    // there can come only from the fill.
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < pitch; ++j)
            narrowH[i * pitch + j] = (i == 0 || j == 0) && j < stride ? int16_t(H[i * stride + j]) : 0;
    fill({H, E, profile, &SW_PROFILE_ROW_OF_BYTE, ref.data(), int32_t(ref.size()), int32_t(stride), p.gapOpen,
          p.gapExtend, narrow, pitch, narrowH});
    // Rows are copied one at a time because pitch and stride can differ; the extra padding of the
    // 16-bit rows is dropped.
    if (narrowFill)
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 0; j < stride; ++j) H[i * stride + j] = narrowH[i * pitch + j];
    PlainMatrices out;
    out.H.assign(H, H + rows * stride);
    out.E.assign(rows * stride, 0);
    out.F.assign(rows * stride, 0);
    // Row 0 of F stays 0, as it does in the plain loop, so the matrices can be compared whole.
    for (int64_t j = 0; j < stride; ++j) out.E[j] = -1073741824;
    for (int64_t i = 1; i < rows; ++i) {
        out.F[i * stride] = -1073741824;
        for (int64_t j = 0; j < stride; ++j) {
            const int64_t cell = i * stride + j;
            // Works only on the finished H, so a wrong H cell also shows up as wrong values in the
            // E and F cells that depend on it.
            out.E[cell] = std::max(out.H[cell - stride] + p.gapOpen, out.E[cell - stride] + p.gapExtend);
            if (j > 0) out.F[cell] = std::max(out.H[cell - 1] + p.gapOpen, out.F[cell - 1] + p.gapExtend);
        }
    }
    return out;
}

// The score traceback as written, reading the plain loop's E and F
// matrices where the aligner recomputes them from H.
void plainTraceback(SWAlignmentResult& result, const PlainMatrices& m, int64_t stride, const std::string& ref,
                    const std::string& alt, const SWParameters& p, int32_t strategy) {
    using namespace SMITHWATERMAN;
    const int32_t refLen = int32_t(ref.size()), altLen = int32_t(alt.size());
    // The end cell is chosen from H alone, through a callback that hides how the matrix is stored.
    const EndCell end = chooseEndCell(refLen, altLen, strategy, [&](int32_t i, int32_t j) { return m.H[i * stride + j]; });
    CigarRunBuilder runs{result.cigar};
    startTraceback(result, runs, end, m.H[end.row * stride + end.column], strategy);
    int32_t i = end.row, j = end.column;
    // An end cell on the border leaves one sequence unused, so the rest of the other becomes a
    // single gap and the main loop is not entered. For A against C under SOFTCLIP the end is row
    // 0, column 1, which gives 1I.
    if (j == 0) {
        runs.step(CigarOperator::D, i);
        i = 0;
    } else if (i == 0) {
        runs.step(CigarOperator::I, j);
        j = 0;
    }
    while (i >= 1 && j >= 1) {
        const int64_t cell = i * stride + j;
        const int32_t h = m.H[cell];
        const char letter = SW_PROFILE_LETTERS[SW_PROFILE_ROW_OF_BYTE[ref[i - 1]]];
        // A gap is followed for as long as the cell before it holds the score of the same gap, one
        // base shorter. For three inserted bases opened from a score x, h is x - 282 and F reads x
        // - 271 and x - 260 in the two cells before it, so the length grows to 3.
        int32_t length = 1;
        // The diagonal is tried first, then the insertion, then the deletion. Since the walk runs
        // from right to left, taking a match on a tie pushes gaps leftwards: AAACCCGGG against
        // AAACCGGG gives 3M1D5M.
        if (h == m.H[cell - stride - 1] + (alt[j - 1] == letter ? p.match : p.mismatch)) {
            runs.step(CigarOperator::M, 1);
            --i;
            --j;
        } else if (h == m.F[cell]) {
            while (length < j && m.F[cell - length] == h - length * p.gapExtend) ++length;
            runs.step(CigarOperator::I, length);
            j -= length;
        } else {
            while (length < i && m.E[cell - length * stride] == h - length * p.gapExtend) ++length;
            runs.step(CigarOperator::D, length);
            i -= length;
        }
    }
    // Whatever is left of either sequence when the walk meets the border is settled here according
    // to the strategy.
    finishTraceback(result, runs, i, j, strategy);
}

// The AVX2 kernel runs where the processor and the OS have AVX2; elsewhere
// its checks are skipped, visibly once.
bool haveAvx2Kernel() {
    static const bool have = processor_instruction_sets().avx && __builtin_cpu_supports("avx2");
    // A static is initialised once, so the message is printed at most once however often this is
    // called. The comma expression turns the printf into a true value.
    static const bool told = have || (printf("[ SKIPPED  ] no AVX2 here: the AVX2 fill is not checked\n"), true);
    (void)told;
    return have;
}

// Likewise the AVX-512BW one.
bool haveAvx512Kernel() {
    // Asks the chooser itself, so the test runs the AVX-512 kernel just where the chooser would
    // pick it for the default gap scores.
    static const bool have = chosenNarrowSWFill(DEFAULTS.gapOpen, DEFAULTS.gapExtend) == swFillNarrowAvx512;
    static const bool told = have || (printf("[ SKIPPED  ] no AVX-512BW here: the AVX-512 fill is not checked\n"), true);
    (void)told;
    return have;
}

TEST(SmithWaterman, FourLaneFillsEqualThePlainLoopCellForCellAndCigarForCigar) {
    std::mt19937 random(20261213);
    // The order matters: the loop below goes by index, with 0 and 1 as the 32-bit kernels and 2 to
    // 4 as the 16-bit ones.
    const SWFillFunction kernels[] = {swFillSse2, swFillSse41, swFillNarrowSse2, swFillNarrowAvx2, swFillNarrowAvx512};
    const bool haveSse41 = __builtin_cpu_supports("sse4.1");
    const bool haveAvx2 = haveAvx2Kernel();
    const bool haveAvx512 = haveAvx512Kernel();
    int narrowRuns = 0;
    for (int round = 0; round < 300; ++round) {
        // Every fifth round mixes in N, a letter outside the profile and a lower-case one.
        const char* alphabet = round % 5 == 0 ? "ACGTNRa" : "ACGT";
        std::string ref = randomBases(random, 1 + random() % 40, alphabet);
        std::string alt = randomBases(random, 1 + random() % 40, alphabet);
        if (round % 7 == 0) {
            // Any byte at all, NUL included: the profile rule decides.
            for (char& c : ref) c = char(random() % 256);
            for (char& c : alt) c = round % 2 ? char(random() % 256) : "ACGTN"[random() % 5];
        }
        // Copies a tail of the reference and adds up to four other bases, so that long matches
        // occur beside the unrelated pairs. The start is below the length, so the copy is not
        // empty.
        if (round % 3 == 0) alt = ref.substr(random() % ref.size()) + alt.substr(0, random() % 5);
        const int32_t strategy = round % 4;
        const SWParameters& p = round % 2 ? DEFAULTS : DANGLING;
        // Length plus one, rounded up to a multiple of four: 3 bases give 4 and 4 bases give 8.
        const int64_t stride = (int64_t(alt.size()) + 4) / 4 * 4;
        const PlainMatrices plain = plainFill(ref, alt, stride, strategy, p);
        for (int k = 0; k < 5; ++k) {
            if ((k == 1 && !haveSse41) || (k == 3 && !haveAvx2) || (k == 4 && !haveAvx512)) continue;
            // The 16-bit kernels are valid only where no score can leave their range, so pairs
            // beyond it are passed over.
            if (k >= 2 && !swFillFitsSixteenBits(int32_t(ref.size()), int32_t(stride), strategy, p.match, p.mismatch,
                                                 p.gapOpen, p.gapExtend))
                continue;
            // Counts the SSE2 kernel only, so the total does not depend on which wider instruction
            // sets the machine has.
            narrowRuns += k == 2;
            const PlainMatrices lanes = kernelFill(kernels[k], ref, alt, stride, strategy, p);
            ASSERT_EQ(lanes.H, plain.H) << ref << " " << alt << " kernel " << k;
            ASSERT_EQ(lanes.E, plain.E) << ref << " " << alt << " kernel " << k;
            ASSERT_EQ(lanes.F, plain.F) << ref << " " << alt << " kernel " << k;
        }
        Cigar plainCigar;
        SWAlignmentResult expected{&plainCigar, -1, 0, -1, -1};
        plainTraceback(expected, plain, stride, ref, alt, p, strategy);
        // The whole aligner runs with whichever fill it selects itself, and its path and end cell
        // must match the plain traceback's.
        SWPairwiseAlignment aligner(strategy);
        const AlignmentOutcome got = runAligner(aligner, ref, alt, p);
        EXPECT_EQ(got.cigar, plainCigar.toString()) << ref << " " << alt;
        EXPECT_EQ(got.offset, expected.alignmentOffset);
        EXPECT_EQ(got.score, expected.score);
        EXPECT_EQ(got.refEnd, expected.refEnd);
        EXPECT_EQ(got.altEnd, expected.altEnd);
    }
    // Without this the 16-bit comparisons could be passed over in nearly every round unnoticed.
    EXPECT_GT(narrowRuns, 100);
}

TEST(SmithWaterman, SixteenBitFillAtTheEdgeOfItsRange) {
    // 159 bases against themselves reach 200 * 159 = 31800 on the diagonal,
    // and a long run of mismatches goes as far down: the 16-bit fill is
    // chosen and must still equal the 32-bit one cell for cell.
    std::mt19937 random(31);
    const std::string ref = randomBases(random, 400, "ACGT");
    // The first alternate is an exact copy from the middle and climbs to 31800, below the int16_t
    // limit of 32767. The second is all N, which matches nothing in a reference of A, C, G and T.
    // The third matches for 150 bases and ends in TT.
    for (const std::string& alt : {ref.substr(100, 159), std::string(159, 'N'), ref.substr(0, 150) + "TT"}) {
        const int64_t stride = (int64_t(alt.size()) + 4) / 4 * 4;
        // A length of 159 gives stride 160, which has to be accepted, or the kernels below would
        // be run outside their range.
        ASSERT_TRUE(swFillFitsSixteenBits(int32_t(ref.size()), int32_t(stride), SOFTCLIP, 200, -150, -260, -11));
        const PlainMatrices plain = plainFill(ref, alt, stride, SOFTCLIP, DEFAULTS);
        for (const SWFillFunction kernel : {swFillNarrowSse2, swFillNarrowAvx2, swFillNarrowAvx512}) {
            if (kernel == swFillNarrowAvx2 && !haveAvx2Kernel()) continue;
            if (kernel == swFillNarrowAvx512 && !haveAvx512Kernel()) continue;
            const PlainMatrices narrow = kernelFill(kernel, ref, alt, stride, SOFTCLIP, DEFAULTS);
            EXPECT_EQ(narrow.H, plain.H);
            EXPECT_EQ(narrow.E, plain.E);
            EXPECT_EQ(narrow.F, plain.F);
        }
    }
    // One step of four above the stride accepted before is refused, which pins the limit from both
    // sides.
    EXPECT_FALSE(swFillFitsSixteenBits(400, 164, SOFTCLIP, 200, -150, -260, -11));
    // A much smaller stride is refused under END_TO_END, so the strategy counts as well as the
    // size.
    EXPECT_FALSE(swFillFitsSixteenBits(400, 40, END_TO_END, 200, -150, -260, -11));
}

}  // namespace
