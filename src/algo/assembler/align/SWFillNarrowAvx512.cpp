// The 16-bit fill of SWFillNarrowSse2.cpp in thirty-two lanes: the same
// recurrence and the same prefix scan of the horizontal gap, two more scan
// steps than eight lanes take. Each move of cells across lanes is one
// instruction here (a word permute, or a rotation by whole 32- or 64-bit
// lanes whose wrapped-round cells a mask leaves out), where AVX2 pays two
// for moves across its 128-bit halves; and the short last block of a row is
// a masked load and store. Built with AVX-512BW for this file only and run
// only where the processor and the OS have it (chosenNarrowSWFill).
#include <immintrin.h>

#include <algorithm>

#include "algo/assembler/align/SWFill.h"

namespace {
constexpr int16_t NARROW_MINUS_INFINITY = -32768;
constexpr int32_t LANES = 32;

struct RowConstants {
    __m512i open, extend, gap, minusInfinity, step1, step2, step4, step8, step16, laneSteps, blockStep;
    __m512i fromBelow;      // lane k takes lane k - 1
    __m512i carryFromLast;  // the same, lane 0 taking lane 31 of a second vector
    __m512i last;           // lane 31 in every lane
};

RowConstants rowConstants(const SWFillArgs& a) {
    const int16_t g = int16_t(std::max(a.gapOpen, a.gapExtend));
    RowConstants k;
    k.open = _mm512_set1_epi16(int16_t(a.gapOpen));
    k.extend = _mm512_set1_epi16(int16_t(a.gapExtend));
    k.gap = _mm512_set1_epi16(g);
    k.minusInfinity = _mm512_set1_epi16(NARROW_MINUS_INFINITY);
    k.step1 = _mm512_set1_epi16(g);
    k.step2 = _mm512_set1_epi16(int16_t(2 * g));
    k.step4 = _mm512_set1_epi16(int16_t(4 * g));
    k.step8 = _mm512_set1_epi16(int16_t(8 * g));
    k.step16 = _mm512_set1_epi16(int16_t(16 * g));
    k.blockStep = _mm512_set1_epi16(int16_t(LANES * g));
    alignas(64) int16_t steps[LANES], below[LANES], carry[LANES];
    for (int32_t lane = 0; lane < LANES; ++lane) {
        steps[lane] = int16_t(lane * g);
        below[lane] = int16_t(lane == 0 ? 0 : lane - 1);
        carry[lane] = int16_t(lane == 0 ? 2 * LANES - 1 : lane - 1);
    }
    k.laneSteps = _mm512_load_si512(steps);
    k.fromBelow = _mm512_load_si512(below);
    k.carryFromLast = _mm512_load_si512(carry);
    k.last = _mm512_set1_epi16(LANES - 1);
    return k;
}

// Cells up by one 32-bit lane, or by 8 - n 64-bit ones, the top ones
// wrapping round to the bottom. The zero-masking forms say what the lanes
// left out hold, which the plain ones leave undefined.
inline __m512i rotate32(__m512i v) { return _mm512_maskz_alignr_epi32(__mmask16(0xFFFF), v, v, 15); }
template <int n>
inline __m512i rotate64(__m512i v) {
    return _mm512_maskz_alignr_epi64(__mmask8(0xFF), v, v, n);
}

// One scan step: lanes from `lanes` on take the best of themselves and the
// lane `lanes` below plus that many gap steps; the lanes below `lanes`,
// which the rotation fills from the top, stay.
inline __m512i scanStep(__m512i scan, __m512i moved, __m512i step, __mmask32 from) {
    return _mm512_mask_max_epi16(scan, from, scan, _mm512_adds_epi16(moved, step));
}

// eRow: the E row in 16-bit cells, row i - 1 in, row i out.
void fillRow(const SWFillArgs& a, int32_t i, int16_t* eRow, const RowConstants& k) {
    const int64_t stride = a.stride, pitch = a.narrowPitch;
    const int16_t* hPrev = a.narrowH + (i - 1) * pitch;
    int16_t* hRow = a.narrowH + i * pitch;
    const int16_t* profile = a.narrowProfile + int64_t((*a.profileRowOfByte)[a.reference[i - 1]]) * pitch;
    // Lane 31 of the block before the first is the boundary H[i][0], the
    // diagonal of column 0.
    __m512i previousUp = _mm512_set1_epi16(hRow[0]);
    __m512i gapIn = k.minusInfinity;
    for (int64_t column = 0; column < stride; column += LANES) {
        // The last block of a row holds what is left of it: a multiple of 8.
        const __mmask32 cells =
            column + LANES <= pitch ? __mmask32(0xFFFFFFFFu) : __mmask32((1u << (pitch - column)) - 1);
        const __m512i up = _mm512_maskz_loadu_epi16(cells, hPrev + column);
        const __m512i e = _mm512_max_epi16(_mm512_adds_epi16(up, k.open),
                                           _mm512_adds_epi16(_mm512_maskz_loadu_epi16(cells, eRow + column), k.extend));
        const __m512i upLeft = _mm512_permutex2var_epi16(up, k.carryFromLast, previousUp);
        previousUp = up;
        const __m512i scores = _mm512_maskz_loadu_epi16(cells, profile + column);
        const __m512i h0 = _mm512_max_epi16(_mm512_adds_epi16(upLeft, scores), e);

        const __m512i h0Open = _mm512_adds_epi16(h0, k.open);
        __m512i scan = _mm512_mask_permutexvar_epi16(k.minusInfinity, __mmask32(0xFFFFFFFEu), k.fromBelow, h0Open);
        scan = scanStep(scan, _mm512_permutexvar_epi16(k.fromBelow, scan), k.step1, __mmask32(0xFFFFFFFEu));
        scan = scanStep(scan, rotate32(scan), k.step2, __mmask32(0xFFFFFFFCu));
        scan = scanStep(scan, rotate64<7>(scan), k.step4, __mmask32(0xFFFFFFF0u));
        scan = scanStep(scan, rotate64<6>(scan), k.step8, __mmask32(0xFFFFFF00u));
        scan = scanStep(scan, rotate64<4>(scan), k.step16, __mmask32(0xFFFF0000u));
        const __m512i leaving =
            _mm512_permutexvar_epi16(k.last, _mm512_max_epi16(h0Open, _mm512_adds_epi16(scan, k.gap)));

        const __m512i f = _mm512_max_epi16(scan, _mm512_adds_epi16(gapIn, k.laneSteps));
        _mm512_mask_storeu_epi16(eRow + column, cells, e);
        _mm512_mask_storeu_epi16(hRow + column, cells, _mm512_max_epi16(h0, f));
        gapIn = _mm512_max_epi16(leaving, _mm512_adds_epi16(gapIn, k.blockStep));
    }
}
}  // namespace

bool swFillNarrowAvx512Fits(int32_t gapOpen, int32_t gapExtend) {
    return LANES * int64_t(std::max(gapOpen, gapExtend)) >= -32000 && int64_t(gapOpen) >= -32000;
}

void swFillNarrowAvx512(const SWFillArgs& args) {
    int16_t* eRow = swNarrowERow(args);
    const RowConstants k = rowConstants(args);
    for (int32_t i = 1; i <= args.refLen; ++i) fillRow(args, i, eRow, k);
}
