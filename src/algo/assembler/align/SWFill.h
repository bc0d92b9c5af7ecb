#pragma once
#include <cstdint>

struct SWProfileRowTable;

// One four-lane fill of the standard aligner's H matrix, rows by reference
// position; the 16-bit fills may also run on the transposed matrix, rows by
// alternate position, with `reference` and refLen then the alternate side
// and the profile's rows picked by its bytes. The caller has
// written H row 0, H column 0 (the boundary) and E row 0 into the E row; the
// kernel writes H rows 1..refLen, spare columns included. E and F are
// computed on the way but not kept: E lives in the one row, updated in
// place, and the traceback recomputes from H the few E and F it reads, so
// that a cell costs one store instead of three.
struct SWFillArgs {
    int32_t* H;
    int32_t* E;  // one row of stride cells; the 16-bit fill narrows it in place
    // Five rows (A, C, G, T, N) of stride cells; cell j of a row holds the
    // score of the letter against alternate[j - 1], cell 0 holds 0.
    const int32_t* shiftedProfile;
    const SWProfileRowTable* profileRowOfByte;
    const char* reference;
    int32_t refLen;
    int32_t stride;  // a multiple of 4; all rows 16-byte aligned
    int32_t gapOpen;
    int32_t gapExtend;
    // For the 16-bit fills only: the same profile in 16-bit cells (or its
    // transposed form, a row per alternate letter and one for other bytes), rows
    // narrowPitch cells apart (a multiple of 8), and H in 16-bit cells, rows
    // narrowPitch cells apart from a 16-byte boundary, of which the caller
    // writes row 0 and column 0; these fills leave H above alone.
    const int16_t* narrowProfile = nullptr;
    int32_t narrowPitch = 0;
    int16_t* narrowH = nullptr;
};

using SWFillFunction = void (*)(const SWFillArgs&);

void swFillSse2(const SWFillArgs& args);
void swFillSse41(const SWFillArgs& args);
// Eight 16-bit lanes into narrowH. Exact only where swFillFitsSixteenBits
// holds; baseline SSE2.
void swFillNarrowSse2(const SWFillArgs& args);
// The E row the caller wrote in 32-bit cells, narrowed in place to 16-bit
// cells for the narrow fills (baseline SSE2).
int16_t* swNarrowERow(const SWFillArgs& args);
// The same in sixteen lanes (AVX2), where also sixteen gap steps fit in 16
// bits (swFillNarrowAvx2Fits).
void swFillNarrowAvx2(const SWFillArgs& args);
bool swFillNarrowAvx2Fits(int32_t gapOpen, int32_t gapExtend);
// The same in thirty-two lanes (AVX-512BW), where thirty-two gap steps fit.
void swFillNarrowAvx512(const SWFillArgs& args);
bool swFillNarrowAvx512Fits(int32_t gapOpen, int32_t gapExtend);

// Whether every value of a fill with zero boundaries (SOFTCLIP, FOLD_IN)
// stays inside 16 bits: no path gains more than match or loses more than
// mismatch per diagonal step, gaps only lose, and a path has at most
// min(refLen, stride - 1) diagonal steps.
bool swFillFitsSixteenBits(int32_t refLen, int32_t stride, int32_t strategy, int32_t match, int32_t mismatch,
                           int32_t gapOpen, int32_t gapExtend);

// The kernel for this processor, chosen once.
SWFillFunction chosenSWFill();
// The 16-bit kernel for this processor and these gaps.
SWFillFunction chosenNarrowSWFill(int32_t gapOpen, int32_t gapExtend);

inline constexpr char SW_PROFILE_LETTERS[5] = {'A', 'C', 'G', 'T', 'N'};

// Row of the query profile for a reference-side byte: A, C, G, T and N their
// own, every other byte N.
struct SWProfileRowTable {
    uint8_t rows[256];
    constexpr SWProfileRowTable() : rows() {
        for (int c = 0; c < 256; ++c) rows[c] = 4;
        for (uint8_t r = 0; r < 5; ++r) rows[uint8_t(SW_PROFILE_LETTERS[r])] = r;
    }
    uint8_t operator[](char c) const { return rows[uint8_t(c)]; }
};
inline constexpr SWProfileRowTable SW_PROFILE_ROW_OF_BYTE;
