#pragma once
// The body of the four-lane fill, included by one source file per
// instruction set and compiled there with that file's flags. Everything here
// has internal linkage, so that the copies built with different flags never
// meet at link time.
#include <emmintrin.h>

#include "algo/assembler/align/SWFill.h"

namespace {

constexpr int32_t SW_MINUS_INFINITY = -1073741824;

// One row: E from the row above, H' = max(diagonal, E), then the horizontal
// gap as a prefix scan over the four lanes (F[k] = max over m <= k of
// A[m] + (k - m) * g, where A[0] is the gap carried in from the left and
// A[m] = H'[m - 1] + gapOpen), which gives the same values as carrying F
// cell by cell: F[j] = max(H[j-1] + open, F[j-1] + extend) and
// H[j-1] = max(H'[j-1], F[j-1]) fold into F[j-1] + max(open, extend).
template <class Max>
inline void fillRow(const SWFillArgs& a, int32_t i, Max max) {
    const int32_t stride = a.stride;
    const __m128i* hPrev = reinterpret_cast<const __m128i*>(a.H + int64_t(i - 1) * stride);
    const __m128i* ePrev = reinterpret_cast<const __m128i*>(a.E + int64_t(i - 1) * stride);
    __m128i* hRow = reinterpret_cast<__m128i*>(a.H + int64_t(i) * stride);
    __m128i* eRow = reinterpret_cast<__m128i*>(a.E + int64_t(i) * stride);
    __m128i* fRow = reinterpret_cast<__m128i*>(a.F + int64_t(i) * stride);
    const __m128i* profile = reinterpret_cast<const __m128i*>(
        a.shiftedProfile + int64_t((*a.profileRowOfByte)[a.reference[i - 1]]) * stride);

    const int32_t extendOrOpen = a.gapExtend > a.gapOpen ? a.gapExtend : a.gapOpen;
    const __m128i open = _mm_set1_epi32(a.gapOpen);
    const __m128i extend = _mm_set1_epi32(a.gapExtend);
    const __m128i step1 = _mm_set_epi32(extendOrOpen, extendOrOpen, extendOrOpen, SW_MINUS_INFINITY);
    const __m128i step2 = _mm_set_epi32(2 * extendOrOpen, 2 * extendOrOpen, SW_MINUS_INFINITY, SW_MINUS_INFINITY);

    // Lane 0 of the diagonal in column 0 is the boundary value H[i][0].
    __m128i diagonalCarry = _mm_cvtsi32_si128(a.H[int64_t(i) * stride]);
    __m128i gapCarry = _mm_cvtsi32_si128(SW_MINUS_INFINITY);
    const int32_t blocks = stride / 4;
    for (int32_t b = 0; b < blocks; ++b) {
        const __m128i up = _mm_load_si128(hPrev + b);
        const __m128i e = max(_mm_add_epi32(up, open), _mm_add_epi32(_mm_load_si128(ePrev + b), extend));
        _mm_store_si128(eRow + b, e);
        const __m128i upLeft = _mm_or_si128(_mm_slli_si128(up, 4), diagonalCarry);
        diagonalCarry = _mm_srli_si128(up, 12);
        const __m128i h0 = max(_mm_add_epi32(upLeft, _mm_load_si128(profile + b)), e);

        __m128i f = _mm_or_si128(_mm_slli_si128(_mm_add_epi32(h0, open), 4), gapCarry);
        f = max(f, _mm_add_epi32(_mm_slli_si128(f, 4), step1));
        f = max(f, _mm_add_epi32(_mm_slli_si128(f, 8), step2));
        const __m128i h = max(h0, f);
        _mm_store_si128(fRow + b, f);
        _mm_store_si128(hRow + b, h);
        gapCarry = _mm_srli_si128(max(_mm_add_epi32(h, open), _mm_add_epi32(f, extend)), 12);
    }
}

template <class Max>
inline void fillAllRows(const SWFillArgs& a, Max max) {
    for (int32_t i = 1; i <= a.refLen; ++i) fillRow(a, i, max);
}

}  // namespace
