#pragma once
// The body of the four-lane fill, included by one source file per
// instruction set and compiled there with that file's flags. Everything here
// has internal linkage, so that the copies built with different flags never
// meet at link time.
#include <emmintrin.h>

#include "algo/assembler/align/SWFill.h"

namespace {

constexpr int32_t SW_MINUS_INFINITY = -1073741824;

// One row: E from the row above, H' = max(diagonal, E), then the
// horizontal gap. With g = max(open, extend), carrying F cell by cell,
// F[j] = max(H[j-1] + open, F[j-1] + extend) with H[j-1] = max(H'[j-1], F[j-1]),
// is the same as F[j] = max(H'[j-1] + open, F[j-1] + g). Within four lanes
// that is a prefix scan S of H' + open, off the critical path, and
// F = max(S, c + {0, g, 2g, 3g}) for the gap c entering the block; the gap
// entering the next block is max(T, c + 4g) with T = max(H'[3] + open,
// S[3] + g). Only that last max and add chain the blocks of a row.
template <class Max>
inline void fillRow(const SWFillArgs& a, int32_t i, Max max) {
    const int32_t stride = a.stride;
    const __m128i* hPrev = reinterpret_cast<const __m128i*>(a.H + int64_t(i - 1) * stride);
    __m128i* hRow = reinterpret_cast<__m128i*>(a.H + int64_t(i) * stride);
    __m128i* eRow = reinterpret_cast<__m128i*>(a.E);  // row i - 1 in, row i out
    const __m128i* profile = reinterpret_cast<const __m128i*>(
        a.shiftedProfile + int64_t((*a.profileRowOfByte)[a.reference[i - 1]]) * stride);

    const int32_t g = a.gapExtend > a.gapOpen ? a.gapExtend : a.gapOpen;
    const __m128i open = _mm_set1_epi32(a.gapOpen);
    const __m128i extend = _mm_set1_epi32(a.gapExtend);
    const __m128i gap = _mm_set1_epi32(g);
    const __m128i lane0Infinity = _mm_set_epi32(0, 0, 0, SW_MINUS_INFINITY);
    const __m128i step1 = _mm_set_epi32(g, g, g, SW_MINUS_INFINITY);
    const __m128i step2 = _mm_set_epi32(2 * g, 2 * g, SW_MINUS_INFINITY, SW_MINUS_INFINITY);
    const __m128i laneSteps = _mm_set_epi32(3 * g, 2 * g, g, 0);
    const __m128i blockStep = _mm_set1_epi32(4 * g);

    // Lane 0 of the diagonal in column 0 is the boundary value H[i][0].
    __m128i diagonalCarry = _mm_cvtsi32_si128(a.H[int64_t(i) * stride]);
    // No gap enters column 0.
    __m128i gapIn = _mm_set1_epi32(SW_MINUS_INFINITY);
    const int32_t blocks = stride / 4;
    for (int32_t b = 0; b < blocks; ++b) {
        const __m128i up = _mm_load_si128(hPrev + b);
        const __m128i e = max(_mm_add_epi32(up, open), _mm_add_epi32(_mm_load_si128(eRow + b), extend));
        _mm_store_si128(eRow + b, e);
        const __m128i upLeft = _mm_or_si128(_mm_slli_si128(up, 4), diagonalCarry);
        diagonalCarry = _mm_srli_si128(up, 12);
        const __m128i h0 = max(_mm_add_epi32(upLeft, _mm_load_si128(profile + b)), e);

        const __m128i h0Open = _mm_add_epi32(h0, open);
        __m128i scan = _mm_add_epi32(_mm_slli_si128(h0Open, 4), lane0Infinity);
        scan = max(scan, _mm_add_epi32(_mm_slli_si128(scan, 4), step1));
        scan = max(scan, _mm_add_epi32(_mm_slli_si128(scan, 8), step2));
        const __m128i leaving = _mm_shuffle_epi32(max(h0Open, _mm_add_epi32(scan, gap)), 0xFF);

        const __m128i f = max(scan, _mm_add_epi32(gapIn, laneSteps));
        _mm_store_si128(hRow + b, max(h0, f));
        gapIn = max(leaving, _mm_add_epi32(gapIn, blockStep));
    }
}

template <class Max>
inline void fillAllRows(const SWFillArgs& a, Max max) {
    for (int32_t i = 1; i <= a.refLen; ++i) fillRow(a, i, max);
}

}  // namespace
