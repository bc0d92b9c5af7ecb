// The base alignment quality model over several reads of one shape, one read
// per lane, written once over a lane type and built once per instruction
// set: the build wraps this file in a unit that defines
// KORVINTA_KERNEL_ISA_SCALAR, _AVX or _AVX512F and compiles it with no
// extra flags (SSE2, the x86-64 baseline), -mavx or -mavx512f alone
// (cmake/Kernels.cmake). Nothing here may be an inline function shared with
// other units, or the linker could keep this unit's copy for everyone:
// helpers stay in the unnamed namespace.
//
// Each lane repeats FractionalErrors.cpp's scalar passes operation for
// operation, in the same order and without fused multiply-adds, so that its
// results are that read's bit for bit: the row sums add the cells left to
// right, every product and sum keeps the scalar expression's grouping, and
// a condition that decides whether a cell term exists depends only on the
// shape, so it is the same in every lane. Selections are exact bit choices.
#include <immintrin.h>

#include <cstddef>

#include "algo/deduzoz/BaqLanes.h"

namespace {

#if defined(KORVINTA_KERNEL_ISA_AVX512F)
// Names the function this unit defines at the end of the file, so that each instruction set gets
// its own symbol.
#define KERNEL_BAQ_LANES baqLanesAvx512f
// Each build sees one of three structs with the same member names. LanePass is written against
// those names alone, so an operation added to one struct is needed in the other two as well.
struct Lanes {
    using V = __m512d;
    using Mask = __mmask8;
    static constexpr int W = 8;
    // Unaligned loads and stores are required: the buffers come from std::vector<double>, which
    // does not promise 64-byte alignment.
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V div(V a, V b) { return _mm512_div_pd(a, b); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    // Ordered comparisons are false when either side is NaN, as the scalar > and == are.
    static Mask greater(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static Mask equal(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    // The operands are promoted to int by |, so the result is narrowed back to the eight mask
    // bits.
    static Mask either(Mask a, Mask b) { return Mask(a | b); }
    // mask ? a : b, lane by lane
    static V select(Mask mask, V a, V b) { return _mm512_mask_blend_pd(mask, b, a); }
};
#elif defined(KORVINTA_KERNEL_ISA_AVX)
#define KERNEL_BAQ_LANES baqLanesAvx
// Here a mask is a full vector in which a lane has either all bits set or none, unlike the one bit
// per lane of the AVX-512 variant.
struct Lanes {
    using V = __m256d;
    using Mask = __m256d;
    static constexpr int W = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static Mask greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Mask equal(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static Mask either(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    // Keeps a's bits where the mask is set and b's where it is clear, which works only because a
    // mask lane is all ones or all zeros.
    static V select(Mask mask, V a, V b) { return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b)); }
};
#elif defined(KORVINTA_KERNEL_ISA_SCALAR)
#define KERNEL_BAQ_LANES baqLanesScalar
struct Lanes {
    using V = __m128d;
    using Mask = __m128d;
    static constexpr int W = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }
    static V set1(double x) { return _mm_set1_pd(x); }
    static Mask greater(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static Mask equal(V a, V b) { return _mm_cmpeq_pd(a, b); }
    static Mask either(Mask a, Mask b) { return _mm_or_pd(a, b); }
    // Built from and, andnot and or because the SSE2 baseline has no blend instruction.
    static V select(Mask mask, V a, V b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
};
#else
#error "BaqLanesKernel.h needs KORVINTA_KERNEL_ISA_SCALAR, _AVX or _AVX512F"
#endif

using V = Lanes::V;
constexpr int W = Lanes::W;
// An inserted base is emitted with this probability whatever the base or its quality, so
// insertions need no emission table.
constexpr double INSERT_EMISSION = 0.25;
// Must equal the code the caller stores for anything but the four bases.
constexpr double NO_BASE_CODE = 4;

// Local versions stand in for std::max and std::min, whose template copies could be shared with
// other units.
int32_t larger(int32_t a, int32_t b) { return a < b ? b : a; }
int32_t smaller(int32_t a, int32_t b) { return b < a ? b : a; }

// Holds only references, so everything passed between steps lives in the caller's buffers.
// forwardPass must come first: it leaves the forward cells, emissions and row scales that
// backwardAndDecode reads.
struct LanePass {
    const BaqModel& m;
    const BaqLaneInputs& in;

    // The band around the diagonal, clipped to the window. With halfBand 7, row 3 covers columns 1
    // to 10 and row 20 covers 13 to 27, provided the window is that long.
    int32_t firstColumn(int32_t row) const { return larger(1, row - m.halfBand); }
    int32_t lastColumn(int32_t row) const { return smaller(m.referenceLength, row + m.halfBand); }
    // Counts band cells before this row, without states or lanes; callers multiply by 3 * W for
    // the forward matrix and by W for emissions.
    size_t rowStart(int32_t row) const { return size_t(row - 1) * size_t(m.width); }
    // Cell (row layout j, state s) of a row's block.
    static size_t cellAt(int32_t j, int s) { return (size_t(j) * 3 + size_t(s)) * W; }

    // Scales the three states of layout columns from to to, both included. Cells outside the
    // clipped band are not touched.
    void scaleRow(double* cells, int32_t from, int32_t to, V scale) const {
        for (double *c = cells + cellAt(from, 0), *end = cells + cellAt(to + 1, 0); c < end; c += W)
            Lanes::store(c, Lanes::mul(Lanes::load(c), scale));
    }

    // Fills the forward matrix from the first row down, normalising each row before the next one
    // reads it.
    void forwardPass() const {
        const V zero = Lanes::set1(0), one = Lanes::set1(1), noBase = Lanes::set1(NO_BASE_CODE);
        const V matchMatch = Lanes::set1(m.matchMatch), insertMatch = Lanes::set1(m.insertMatch),
                deleteMatch = Lanes::set1(m.deleteMatch), matchInsert = Lanes::set1(m.matchInsert),
                insertInsert = Lanes::set1(m.insertInsert), matchDelete = Lanes::set1(m.matchDelete),
                deleteDelete = Lanes::set1(m.deleteDelete), insertEmission = Lanes::set1(INSERT_EMISSION);
        const V firstMatch = Lanes::set1(1 - m.gapOpen), length = Lanes::set1(double(m.referenceLength));
        // The first row may start at any window column with equal weight, hence the division by
        // the window length. With gapOpen 0.1 and 100 columns, each insertion cell starts at 0.25
        // * 0.1 / 100 = 0.00025.
        const V firstInsertion = Lanes::set1(INSERT_EMISSION * m.gapOpen / m.referenceLength);
        for (int32_t row = 1; row <= m.queryLength; ++row) {
            const int32_t first = firstColumn(row), last = lastColumn(row);
            // Layout column j is k + halfBand - row, so the band's diagonal stays at j = halfBand.
            // Moving down a row shifts the layout by one: column k - 1 of the row above is at j,
            // and column k is at j + 1.
            const int32_t shift = m.halfBand - row;
            double* cells = in.forward + rowStart(row) * 3 * W;
            // Null for the first row, whose branch below never reads it.
            const double* up = row > 1 ? in.forward + rowStart(row - 1) * 3 * W : nullptr;
            double* emission = in.emissions + rowStart(row) * W;
            const V queryCode = Lanes::load(in.queryCodes + size_t(row) * W);
            const V mismatch = Lanes::load(in.mismatchEmissions + size_t(row) * W);
            const V matched = Lanes::load(in.matchEmissions + size_t(row) * W);
            const Lanes::Mask queryIsN = Lanes::equal(queryCode, noBase);
            // The last column the band above reaches. With halfBand 7, row 10 may extend to column
            // 17 but row 9 stops at 16, so column 17 has no cell above it and its insertion stays
            // zero.
            const int32_t upLast = row - 1 + m.halfBand;
            V sum = zero, leftMatch = zero, leftDelete = zero;
            for (int32_t k = first; k <= last; ++k) {
                const int32_t j = k + shift;
                const V referenceCode = Lanes::load(in.referenceCodes + size_t(k) * W);
                // An unknown base on either side emits 1, which takes precedence over the
                // comparison of codes; otherwise two unknown bases would count as a match.
                const V em = Lanes::select(Lanes::either(queryIsN, Lanes::equal(referenceCode, noBase)), one,
                                           Lanes::select(Lanes::equal(queryCode, referenceCode), matched, mismatch));
                // Kept because the backward pass needs the same emissions again.
                Lanes::store(emission + size_t(j) * W, em);
                V match = zero, insertion = zero, deletion = zero;
                if (row == 1) {
                    match = Lanes::div(Lanes::mul(em, firstMatch), length);
                    insertion = firstInsertion;
                } else {
                    // Only column 1 lacks a diagonal cell, since the lower edge of the band moves
                    // by at most one column per row.
                    if (k > 1) {
                        const double* diagonal = up + cellAt(j, 0);
                        match = Lanes::mul(
                            em, Lanes::add(Lanes::add(Lanes::mul(Lanes::load(diagonal), matchMatch),
                                                      Lanes::mul(Lanes::load(diagonal + W), insertMatch)),
                                           Lanes::mul(Lanes::load(diagonal + 2 * W), deleteMatch)));
                    }
                    if (k <= upLast) {
                        const double* above = up + cellAt(j + 1, 0);
                        insertion = Lanes::mul(insertEmission,
                                               Lanes::add(Lanes::mul(Lanes::load(above), matchInsert),
                                                          Lanes::mul(Lanes::load(above + W), insertInsert)));
                    }
                }
                // A deletion comes from the cell to the left in the same row, so columns must be
                // visited in rising order. leftMatch and leftDelete hold unscaled values, as the
                // row is scaled only once it is complete.
                if (k > first && row > 1)
                    deletion = Lanes::add(Lanes::mul(leftMatch, matchDelete), Lanes::mul(leftDelete, deleteDelete));
                double* c = cells + cellAt(j, 0);
                Lanes::store(c, match);
                Lanes::store(c + W, insertion);
                Lanes::store(c + 2 * W, deletion);
                leftMatch = match;
                leftDelete = deletion;
                // The three states are added together before they join the running sum; another
                // grouping could round differently and break equality with the scalar result.
                sum = Lanes::add(sum, Lanes::add(Lanes::add(match, insertion), deletion));
            }
            // Scaling a row to a sum of 1 keeps the probabilities of long reads from underflowing.
            // A lane with sum 0 also computes 1 / 0, but the select discards that and uses 1,
            // leaving its cells at zero.
            const V scale = Lanes::select(Lanes::greater(sum, zero), Lanes::div(one, sum), one);
            Lanes::store(in.rowScales + size_t(row) * W, scale);
            scaleRow(cells, first + shift, last + shift, scale);
        }
    }

    // The backward row of `row` into cells, from the row below it.
    void backwardRow(int32_t row, double* cells, const double* below) const {
        const int32_t first = firstColumn(row), last = lastColumn(row);
        const int32_t shift = m.halfBand - row;
        const V zero = Lanes::set1(0);
        // The last row has nothing below it, so below is not read. An alignment may end in a match
        // or an insertion but not in a deletion.
        if (row == m.queryLength) {
            const V end = Lanes::set1(m.endProbability);
            for (int32_t k = last; k >= first; --k) {
                double* c = cells + cellAt(k + shift, 0);
                Lanes::store(c, end);
                Lanes::store(c + W, end);
                Lanes::store(c + 2 * W, zero);
            }
        } else {
            const V matchMatch = Lanes::set1(m.matchMatch), matchInsert = Lanes::set1(m.matchInsert),
                    matchDelete = Lanes::set1(m.matchDelete), insertMatch = Lanes::set1(m.insertMatch),
                    insertInsert = Lanes::set1(m.insertInsert), deleteMatch = Lanes::set1(m.deleteMatch),
                    deleteDelete = Lanes::set1(m.deleteDelete), insertEmission = Lanes::set1(INSERT_EMISSION);
            const double* belowEmission = in.emissions + rowStart(row + 1) * W;
            // With halfBand 7, row 11 starts at column 4, so column 3 of row 10 has no cell below
            // it. Without the check on belowFirst, j - 1 would be -1 there.
            const int32_t belowFirst = firstColumn(row + 1);
            V rightDelete = zero;
            // Runs from right to left because a deletion continues into the cell on the right.
            for (int32_t k = last; k >= first; --k) {
                const int32_t j = k + shift;
                V toMatch = zero, toInsert = zero, toDelete = zero;
                // Column k + 1 of the row below sits at the same j, so its emission and match cell
                // share this index. The last window column has no such neighbour.
                if (k < m.referenceLength)
                    toMatch = Lanes::mul(Lanes::load(belowEmission + size_t(j) * W), Lanes::load(below + cellAt(j, 0)));
                if (k >= belowFirst) toInsert = Lanes::mul(insertEmission, Lanes::load(below + cellAt(j - 1, 1)));
                // The first row takes no deletion step, in agreement with the forward pass, which
                // leaves its deletion cells at zero.
                if (k < last && row > 1) toDelete = rightDelete;
                double* c = cells + cellAt(j, 0);
                Lanes::store(c, Lanes::add(Lanes::add(Lanes::mul(matchMatch, toMatch), Lanes::mul(matchInsert, toInsert)),
                                           Lanes::mul(matchDelete, toDelete)));
                Lanes::store(c + W, Lanes::add(Lanes::mul(insertMatch, toMatch), Lanes::mul(insertInsert, toInsert)));
                // Updated after the match cell has used the old value, so toDelete refers to
                // column k + 1 and not to this one.
                rightDelete = Lanes::add(Lanes::mul(deleteMatch, toMatch), Lanes::mul(deleteDelete, toDelete));
                Lanes::store(c + 2 * W, rightDelete);
            }
        }
        // Reuses the forward scale of the same row, so the backward values stay in a workable
        // range without a sum of their own.
        scaleRow(cells, first + shift, last + shift, Lanes::load(in.rowScales + size_t(row) * W));
    }

    // A row's posteriors need only its own forward and backward cells, so
    // each row is decoded as soon as its backward cells exist.
    void decodeRow(int32_t row, const double* backwardCells) const {
        // Posteriors are forward times backward for match and insertion only; a deletion consumes
        // no query base, so it cannot be the state of one. The state stays -1 where no posterior
        // is above 0.
        const int32_t shift = m.halfBand - row;
        const double* f = in.forward + rowStart(row) * 3 * W;
        V best = Lanes::set1(0), sum = Lanes::set1(0), state = Lanes::set1(-1);
        for (int32_t k = firstColumn(row), last = lastColumn(row); k <= last; ++k) {
            const size_t at = cellAt(k + shift, 0);
            const V match = Lanes::mul(Lanes::load(f + at), Lanes::load(backwardCells + at));
            const V insertion = Lanes::mul(Lanes::load(f + at + W), Lanes::load(backwardCells + at + W));
            sum = Lanes::add(sum, Lanes::add(match, insertion));
            // The comparison is strict, so on a tie the earlier column wins, and a match wins over
            // an insertion in the same column.
            const Lanes::Mask matchBetter = Lanes::greater(match, best);
            best = Lanes::select(matchBetter, match, best);
            // A state packs the 0-based window column times 4, plus 1 for an insertion. Column k =
            // 6 gives 20 for a match and 21 for an insertion. Doubles hold such integers exactly,
            // so the conversion to int32_t loses nothing.
            state = Lanes::select(matchBetter, Lanes::set1(double(4 * (k - 1))), state);
            const Lanes::Mask insertionBetter = Lanes::greater(insertion, best);
            best = Lanes::select(insertionBetter, insertion, best);
            state = Lanes::select(insertionBetter, Lanes::set1(double(4 * (k - 1) + 1)), state);
        }
        const V zero = Lanes::set1(0);
        // Dividing by the row's sum removes the scaling factors: best 0.45 of sum 0.5 leaves an
        // uncertainty of about 0.1. Where the sum is 0 the quotient is NaN, and the select
        // replaces it with 0.
        const V uncertainty =
            Lanes::select(Lanes::greater(sum, zero), Lanes::sub(Lanes::set1(1), Lanes::div(best, sum)), zero);
        alignas(64) double uncertainties[W], states[W];
        Lanes::store(uncertainties, uncertainty);
        Lanes::store(states, state);
        // The quality step is done lane by lane through the shared scalar function. Rows are
        // 1-based, the output arrays 0-based.
        for (int lane = 0; lane < W; ++lane) {
            in.states[lane][row - 1] = int32_t(states[lane]);
            in.qualities[lane][row - 1] = baqQualityOfUncertainty(uncertainties[lane], m.minBaseQuality);
        }
    }

    // Walks up from the last row, alternating between two row buffers by parity: row 5 writes
    // buffer 1 and reads buffer 0, which row 6 has just filled. Each row must be decoded before
    // the row two above it overwrites its buffer.
    void backwardAndDecode() const {
        const size_t rowCells = size_t(m.width) * 3 * W;
        for (int32_t row = m.queryLength; row >= 1; --row) {
            double* cells = in.backwardRows + size_t(row & 1) * rowCells;
            const double* below = in.backwardRows + size_t((row + 1) & 1) * rowCells;
            backwardRow(row, cells, below);
            decodeRow(row, cells);
        }
    }
};

}  // namespace

// The unit's only function with external linkage. The passes share the caller's scratch, so
// concurrent calls need separate buffers.
void KERNEL_BAQ_LANES(const BaqModel& model, const BaqLaneInputs& inputs) {
    const LanePass pass{model, inputs};
    pass.forwardPass();
    pass.backwardAndDecode();
}
