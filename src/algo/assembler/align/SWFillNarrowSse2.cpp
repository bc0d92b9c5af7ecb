// The fill in eight 16-bit lanes where the scores are known to fit: the same
// recurrence and the same prefix scan of the horizontal gap as the 32-bit
// kernels, on twice the cells per instruction, with saturating adds so that
// the minus-infinity rows and columns stay at the bottom of the range. H
// stays in 16-bit cells, half the memory to write and read back; so does
// the E row, which no one reads after the fill.
#include <emmintrin.h>

#include <algorithm>

#include "algo/assembler/align/SWFill.h"
#include "algo/assembler/align/SmithWaterman.h"

namespace {
constexpr int16_t NARROW_MINUS_INFINITY = -32768;

inline __m128i load8(const int32_t* cells) {
    return _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(cells)),
                           _mm_load_si128(reinterpret_cast<const __m128i*>(cells + 4)));
}

// eRow: the E row in 16-bit cells, row i - 1 in, row i out.
void fillNarrowRow(const SWFillArgs& a, int32_t i, int16_t* eRow) {
    const int64_t stride = a.stride, pitch = a.narrowPitch;
    const __m128i* hPrev = reinterpret_cast<const __m128i*>(a.narrowH + (i - 1) * pitch);
    __m128i* hRow = reinterpret_cast<__m128i*>(a.narrowH + i * pitch);
    const __m128i* profile = reinterpret_cast<const __m128i*>(
        a.narrowProfile + int64_t((*a.profileRowOfByte)[a.reference[i - 1]]) * a.narrowPitch);
    const int16_t g = int16_t(std::max(a.gapOpen, a.gapExtend));
    const __m128i open = _mm_set1_epi16(int16_t(a.gapOpen)), extend = _mm_set1_epi16(int16_t(a.gapExtend));
    const __m128i gap = _mm_set1_epi16(g);
    const __m128i lane0Infinity = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, NARROW_MINUS_INFINITY);
    const __m128i step1 = _mm_set_epi16(g, g, g, g, g, g, g, NARROW_MINUS_INFINITY);
    const __m128i step2 = _mm_set_epi16(2 * g, 2 * g, 2 * g, 2 * g, 2 * g, 2 * g, NARROW_MINUS_INFINITY,
                                        NARROW_MINUS_INFINITY);
    const __m128i step4 = _mm_set_epi16(4 * g, 4 * g, 4 * g, 4 * g, NARROW_MINUS_INFINITY, NARROW_MINUS_INFINITY,
                                        NARROW_MINUS_INFINITY, NARROW_MINUS_INFINITY);
    const __m128i laneSteps = _mm_set_epi16(7 * g, 6 * g, 5 * g, 4 * g, 3 * g, 2 * g, g, 0);
    const __m128i blockStep = _mm_set1_epi16(int16_t(8 * g));

    __m128i diagonalCarry = _mm_cvtsi32_si128(uint16_t(a.narrowH[i * pitch]));
    __m128i gapIn = _mm_set1_epi16(NARROW_MINUS_INFINITY);
    for (int64_t column = 0; column < stride; column += 8) {
        const __m128i up = _mm_load_si128(hPrev + column / 8);
        __m128i* eCells = reinterpret_cast<__m128i*>(eRow + column);
        const __m128i e = _mm_max_epi16(_mm_adds_epi16(up, open), _mm_adds_epi16(_mm_load_si128(eCells), extend));
        const __m128i upLeft = _mm_or_si128(_mm_slli_si128(up, 2), diagonalCarry);
        diagonalCarry = _mm_srli_si128(up, 14);
        const __m128i h0 = _mm_max_epi16(_mm_adds_epi16(upLeft, _mm_load_si128(profile + column / 8)), e);

        const __m128i h0Open = _mm_adds_epi16(h0, open);
        __m128i scan = _mm_adds_epi16(_mm_slli_si128(h0Open, 2), lane0Infinity);
        scan = _mm_max_epi16(scan, _mm_adds_epi16(_mm_slli_si128(scan, 2), step1));
        scan = _mm_max_epi16(scan, _mm_adds_epi16(_mm_slli_si128(scan, 4), step2));
        scan = _mm_max_epi16(scan, _mm_adds_epi16(_mm_slli_si128(scan, 8), step4));
        const __m128i last = _mm_shufflehi_epi16(_mm_max_epi16(h0Open, _mm_adds_epi16(scan, gap)), 0xFF);
        const __m128i leaving = _mm_unpackhi_epi64(last, last);

        const __m128i f = _mm_max_epi16(scan, _mm_adds_epi16(gapIn, laneSteps));
        _mm_store_si128(eCells, e);
        _mm_store_si128(hRow + column / 8, _mm_max_epi16(h0, f));
        gapIn = _mm_max_epi16(leaving, _mm_adds_epi16(gapIn, blockStep));
    }
}
}  // namespace

bool swFillFitsSixteenBits(int32_t refLen, int32_t stride, int32_t strategy, int32_t match, int32_t mismatch,
                           int32_t gapOpen, int32_t gapExtend) {
    if (strategy != SOFTCLIP && strategy != FOLD_IN) return false;
    if (match < 0 || mismatch > 0 || gapOpen > 0 || gapExtend > 0) return false;
    // Column j < stride, so a path has at most min(refLen, stride - 1) diagonal steps.
    const int64_t steps = std::min<int64_t>(refLen, stride - 1);
    const int64_t limit = 32000;
    return steps * match <= limit && steps * mismatch + gapOpen >= -limit && 8 * int64_t(gapExtend) >= -limit &&
           8 * int64_t(gapOpen) >= -limit;
}

// The E row stays in 16-bit cells from row to row, narrowed in place from
// the 32-bit row the caller wrote: block k of eight 16-bit cells takes the
// bytes of 32-bit cells 4k..4k+3, all read by then.
int16_t* swNarrowERow(const SWFillArgs& args) {
    int16_t* eRow = reinterpret_cast<int16_t*>(args.E);
    for (int64_t column = 0; column < args.stride; column += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(eRow + column), load8(args.E + column));
    return eRow;
}

void swFillNarrowSse2(const SWFillArgs& args) {
    int16_t* eRow = swNarrowERow(args);
    for (int32_t i = 1; i <= args.refLen; ++i) fillNarrowRow(args, i, eRow);
}
