/*
 * Aligns two sequences under affine gap scores by filling a score matrix H and a move matrix B,
 * then walking B backwards into a CIGAR. Both are row-major, refLen + 1 by altLen + 1, with row 0
 * and column 0 as the boundary. A B cell holds 0 for a diagonal step, a positive length for a
 * vertical gap and a negative one for a horizontal gap, so the walk takes a whole gap in one jump.
 * The fill must finish first, and both passes need the same lengths and strategy.
 */
#include <stdexcept>
#include <vector>

#include "algo/assembler/align/SWTraceback.h"
#include "algo/assembler/align/SmithWaterman.h"

namespace SMITHWATERMAN {

namespace {
// Half the int32_t minimum, so that adding a gap penalty does not wrap round to a large score.
constexpr int32_t BACKTRACK_MINUS_INFINITY = -1073741824;

// A gap's best score and length, opened anew only when that is strictly
// better: equal values extend the gap.
struct GapState {
    int32_t best = BACKTRACK_MINUS_INFINITY;
    int32_t length = 0;

    void advance(int32_t fromCell, const SWParameters& p) {
        // With gapOpen -5 and gapExtend -1, a best of -7 at length 3 and a fromCell of -3 give -8
        // both ways, so the gap grows to length 4.
        const int32_t extended = best + p.gapExtend, opened = fromCell + p.gapOpen;
        if (opened > extended) {
            best = opened;
            length = 1;
        } else {
            best = extended;
            ++length;
        }
    }
};

void writeGapBoundaries(int32_t refLen, int32_t altLen, int32_t* H, int32_t* B, const SWParameters& p) {
    const int64_t width = int64_t(altLen) + 1;
    for (int32_t j = 1; j <= altLen; ++j) {
        H[j] = p.gapOpen + (j - 1) * p.gapExtend;
        // With altLen 3, B[3] is -3: one jump from column 3 lands on column 0.
        B[j] = -j;
    }
    for (int32_t i = 1; i <= refLen; ++i) {
        H[i * width] = p.gapOpen + (i - 1) * p.gapExtend;
        B[i * width] = i;
    }
}
}  // namespace

void backtrackFill(const char* reference, int32_t refLen, const char* alternate, int32_t altLen, int32_t* H,
                   int32_t* B, const SWParameters& p, int32_t strategy) {
    if (refLen == 0) throw std::runtime_error("strlen(reference) == 0");
    if (altLen == 0) throw std::runtime_error("strlen(alternate) == 0");
    if (strategy == END_TO_END || strategy == FROM_START) writeGapBoundaries(refLen, altLen, H, B, p);
    const int64_t width = int64_t(altLen) + 1;
    std::vector<GapState> vertical(size_t(altLen) + 2);
    for (int32_t i = 1; i <= refLen; ++i) {
        // Starts afresh in each row, while vertical carries one gap per column down the rows.
        GapState horizontal;
        const int64_t row = i * width, up = row - width;
        for (int32_t j = 1; j <= altLen; ++j) {
            const int32_t diagonal =
                H[up + j - 1] + (reference[i - 1] == alternate[j - 1] ? p.match : p.mismatch);
            vertical[j].advance(H[up + j], p);
            // Reads the cell just written to the left, so columns must run in ascending order.
            horizontal.advance(H[row + j - 1], p);
            const int32_t v = vertical[j].best, h = horizontal.best;
            // The diagonal wins every tie; a horizontal gap wins a tie with a vertical one.
            if (v > h) {
                H[row + j] = diagonal >= v ? diagonal : v;
                B[row + j] = diagonal >= v ? 0 : vertical[j].length;
            } else {
                H[row + j] = diagonal >= h ? diagonal : h;
                B[row + j] = diagonal >= h ? 0 : -horizontal.length;
            }
        }
    }
}

void backtrackTraceback(SWAlignmentResult& result, int32_t refLen, int32_t altLen, const int32_t* H,
                        const int32_t* B, int32_t strategy) {
    const int64_t width = int64_t(altLen) + 1;
    const EndCell end =
        chooseEndCell(refLen, altLen, strategy, [&](int32_t i, int32_t j) { return H[i * width + j]; });
    CigarRunBuilder runs{result.cigar};
    startTraceback(result, runs, end, H[end.row * width + end.column], strategy);
    // B is read at the end cell too, also on row 0 or column 0, where the
    // boundary decides the first move.
    int32_t i = end.row, j = end.column;
    do {
        const int32_t move = B[i * width + j];
        if (move > 0) {
            runs.step(CigarOperator::D, move);
            i -= move;
        } else if (move < 0) {
            runs.step(CigarOperator::I, -move);
            // move is negative here, so adding it lowers j by the gap's length.
            j += move;
        } else {
            runs.step(CigarOperator::M, 1);
            --i;
            --j;
        }
    } while (i >= 1 && j >= 1);
    // Either index may still be above 0 here, when the walk met the other edge first.
    finishTraceback(result, runs, i, j, strategy);
}

void SWPairwiseAlignmentWithAlterPath::align(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                             const char* alternate, int32_t altLen,
                                             const SWParameters& parameters) {
    if (refLen == 0) throw std::runtime_error("strlen(reference) == 0");
    if (altLen == 0) throw std::runtime_error("strlen(read) == 0");
    const size_t cells = (size_t(refLen) + 1) * (size_t(altLen) + 1);
    // The zeros matter: where the strategy writes no gap boundaries, the fill reads row 0 and
    // column 0 as they stand.
    std::vector<int32_t> H(cells), B(cells);
    backtrackFill(reference, refLen, alternate, altLen, H.data(), B.data(), parameters, overhangStrategy);
    backtrackTraceback(result, refLen, altLen, H.data(), B.data(), overhangStrategy);
}

}  // namespace SMITHWATERMAN
