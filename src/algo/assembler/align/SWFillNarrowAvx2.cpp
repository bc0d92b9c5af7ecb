// The 16-bit fill of SWFillNarrowSse2.cpp in sixteen lanes: the same
// recurrence and the same prefix scan of the horizontal gap, one more scan
// step for the wider vector, each move of cells by some lanes crossing the
// two 128-bit halves. Built with AVX2 for this file only and run only where
// the processor and the OS have it (chosenNarrowSWFill).
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "algo/assembler/align/SWFill.h"

namespace {
constexpr int16_t NARROW_MINUS_INFINITY = -32768;

// Cells moved up by `count` lanes (1, 2, 4 or 8), zeros coming in at lane 0.
template <int count>
inline __m256i moveUp(__m256i v) {
    const __m256i lowHalfUp = _mm256_permute2x128_si256(v, v, 0x08);  // zeros, then the low half
    if constexpr (count == 8)
        return lowHalfUp;
    else
        return _mm256_alignr_epi8(v, lowHalfUp, 16 - 2 * count);
}

// Lane 15 in every lane.
inline __m256i broadcastLast(__m256i v) {
    const __m256i high = _mm256_permute2x128_si256(v, v, 0x11);
    const __m256i last = _mm256_shufflehi_epi16(high, 0xFF);
    return _mm256_unpackhi_epi64(last, last);
}

// Writes the sixteen cells, or the first eight where the row ends there.
inline void store16(int16_t* cells, __m256i v, bool whole) {
    if (whole)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), _mm256_castsi256_si128(v));
}

struct RowConstants {
    __m256i open, extend, gap, lane0Infinity, step1, step2, step4, step8, laneSteps, blockStep;
};

RowConstants rowConstants(const SWFillArgs& a) {
    const int16_t g = int16_t(std::max(a.gapOpen, a.gapExtend)), n = NARROW_MINUS_INFINITY;
    RowConstants k;
    k.open = _mm256_set1_epi16(int16_t(a.gapOpen));
    k.extend = _mm256_set1_epi16(int16_t(a.gapExtend));
    k.gap = _mm256_set1_epi16(g);
    k.lane0Infinity = _mm256_setr_epi16(n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    k.step1 = _mm256_setr_epi16(n, g, g, g, g, g, g, g, g, g, g, g, g, g, g, g);
    const int16_t g2 = int16_t(2 * g), g4 = int16_t(4 * g), g8 = int16_t(8 * g);
    k.step2 = _mm256_setr_epi16(n, n, g2, g2, g2, g2, g2, g2, g2, g2, g2, g2, g2, g2, g2, g2);
    k.step4 = _mm256_setr_epi16(n, n, n, n, g4, g4, g4, g4, g4, g4, g4, g4, g4, g4, g4, g4);
    k.step8 = _mm256_setr_epi16(n, n, n, n, n, n, n, n, g8, g8, g8, g8, g8, g8, g8, g8);
    k.laneSteps = _mm256_setr_epi16(0, g, g2, int16_t(3 * g), g4, int16_t(5 * g), int16_t(6 * g), int16_t(7 * g), g8,
                                    int16_t(9 * g), int16_t(10 * g), int16_t(11 * g), int16_t(12 * g),
                                    int16_t(13 * g), int16_t(14 * g), int16_t(15 * g));
    k.blockStep = _mm256_set1_epi16(int16_t(16 * g));
    return k;
}

// eRow: the E row in 16-bit cells, row i - 1 in, row i out.
void fillRow(const SWFillArgs& a, int32_t i, int16_t* eRow, const RowConstants& k) {
    const int64_t stride = a.stride, pitch = a.narrowPitch;
    const int16_t* hPrev = a.narrowH + (i - 1) * pitch;
    int16_t* hRow = a.narrowH + i * pitch;
    const int16_t* profile = a.narrowProfile + int64_t((*a.profileRowOfByte)[a.reference[i - 1]]) * a.narrowPitch;
    __m256i diagonalCarry = _mm256_setr_epi16(int16_t(hRow[0]), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i gapIn = _mm256_set1_epi16(NARROW_MINUS_INFINITY);
    for (int64_t column = 0; column < stride; column += 16) {
        // The last block of a row may read 8 cells of the next row, which
        // feed only lanes past the row's end.
        const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hPrev + column));
        __m256i* eCells = reinterpret_cast<__m256i*>(eRow + column);
        const __m256i e = _mm256_max_epi16(_mm256_adds_epi16(up, k.open),
                                           _mm256_adds_epi16(_mm256_loadu_si256(eCells), k.extend));
        const __m256i upLeft = _mm256_or_si256(moveUp<1>(up), diagonalCarry);
        diagonalCarry = _mm256_srli_si256(_mm256_permute2x128_si256(up, up, 0x81), 14);
        // The profile row ends at its pitch: the last block reads a copy.
        __m256i scores;
        if (column + 16 <= a.narrowPitch) {
            scores = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(profile + column));
        } else {
            int16_t cells[16] = {};
            memcpy(cells, profile + column, size_t(a.narrowPitch - column) * sizeof(int16_t));
            scores = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
        }
        const __m256i h0 = _mm256_max_epi16(_mm256_adds_epi16(upLeft, scores), e);

        const __m256i h0Open = _mm256_adds_epi16(h0, k.open);
        __m256i scan = _mm256_adds_epi16(moveUp<1>(h0Open), k.lane0Infinity);
        scan = _mm256_max_epi16(scan, _mm256_adds_epi16(moveUp<1>(scan), k.step1));
        scan = _mm256_max_epi16(scan, _mm256_adds_epi16(moveUp<2>(scan), k.step2));
        scan = _mm256_max_epi16(scan, _mm256_adds_epi16(moveUp<4>(scan), k.step4));
        scan = _mm256_max_epi16(scan, _mm256_adds_epi16(moveUp<8>(scan), k.step8));
        const __m256i leaving = broadcastLast(_mm256_max_epi16(h0Open, _mm256_adds_epi16(scan, k.gap)));

        const __m256i f = _mm256_max_epi16(scan, _mm256_adds_epi16(gapIn, k.laneSteps));
        _mm256_storeu_si256(eCells, e);
        store16(hRow + column, _mm256_max_epi16(h0, f), column + 16 <= pitch);
        gapIn = _mm256_max_epi16(leaving, _mm256_adds_epi16(gapIn, k.blockStep));
    }
}
}  // namespace

bool swFillNarrowAvx2Fits(int32_t gapOpen, int32_t gapExtend) {
    return 16 * int64_t(std::max(gapOpen, gapExtend)) >= -32000 && int64_t(gapOpen) >= -32000;
}

void swFillNarrowAvx2(const SWFillArgs& args) {
    // Cells past the row's end, which the last block also reads, feed only
    // lanes past it.
    int16_t* eRow = swNarrowERow(args);
    const RowConstants k = rowConstants(args);
    for (int32_t i = 1; i <= args.refLen; ++i) fillRow(args, i, eRow, k);
}
