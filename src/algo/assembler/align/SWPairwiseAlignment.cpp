#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "algo/assembler/align/SWFill.h"
#include "algo/assembler/align/SWTraceback.h"
#include "algo/assembler/align/SmithWaterman.h"

namespace SMITHWATERMAN {

namespace {
constexpr int32_t MINUS_INFINITY = -1073741824;

struct ScoreMatrices {
    int32_t* H;
    int32_t* E;
    int32_t* F;
    int32_t* profile;
    int64_t stride;
};

ScoreMatrices layOut(int32_t* block, int32_t refLen, int64_t stride) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    int32_t* base = block + ((16 - (address & 15)) & 15) / 4;
    const int64_t matrix = (int64_t(refLen) + 1) * stride;
    return {base, base + matrix, base + 2 * matrix, base + 3 * matrix, stride};
}

// Row L, cell j holds the score of letter L against alternate[j - 1], so
// that the fill adds it to the diagonal without shifting.
void buildShiftedProfile(int32_t* profile, int64_t stride, const char* alternate, int32_t altLen,
                         const SWParameters& p) {
    for (int row = 0; row < 5; ++row) {
        int32_t* cells = profile + row * stride;
        const char letter = SW_PROFILE_LETTERS[row];
        cells[0] = 0;
        for (int32_t j = 1; j <= altLen; ++j) cells[j] = alternate[j - 1] == letter ? p.match : p.mismatch;
        for (int64_t j = altLen + 1; j < stride; ++j) cells[j] = 0;
    }
}

// The same profile in 16-bit cells for the narrow fill, in the space of the
// 32-bit one, which that fill does not read.
int32_t buildNarrowProfile(int32_t* profile, int64_t stride, const char* alternate, int32_t altLen,
                           const SWParameters& p) {
    const int32_t pitch = int32_t((stride + 7) / 8 * 8);
    int16_t* cells = reinterpret_cast<int16_t*>(profile);
    for (int row = 0; row < 5; ++row, cells += pitch) {
        const char letter = SW_PROFILE_LETTERS[row];
        cells[0] = 0;
        for (int32_t j = 1; j <= altLen; ++j) cells[j] = int16_t(alternate[j - 1] == letter ? p.match : p.mismatch);
        for (int32_t j = altLen + 1; j < pitch; ++j) cells[j] = 0;
    }
    return pitch;
}

void writeBoundaries(const ScoreMatrices& m, int32_t refLen, int32_t strategy, const SWParameters& p) {
    const bool gapBoundary = strategy == END_TO_END || strategy == FROM_START;
    for (int64_t j = 0; j < m.stride; ++j) {
        m.H[j] = (gapBoundary && j > 0) ? p.gapOpen + int32_t(j - 1) * p.gapExtend : 0;
        m.E[j] = MINUS_INFINITY;  // E row 0, the one row the fill keeps
    }
    for (int32_t i = 1; i <= refLen; ++i) m.H[i * m.stride] = gapBoundary ? p.gapOpen + (i - 1) * p.gapExtend : 0;
}
// The profile of the transposed fill, rows by alternate byte: A, C, G, T
// and N their own rows, where a reference byte matches when its profile
// letter is that one; every other byte the last row, which matches nothing.
constexpr SWProfileRowTable alternateRowTable() {
    SWProfileRowTable table;
    for (int c = 0; c < 256; ++c)
        if (table.rows[c] == 4 && c != 'N') table.rows[c] = 5;
    return table;
}
constexpr SWProfileRowTable ALTERNATE_ROW_OF_BYTE = alternateRowTable();

int32_t buildTransposedProfile(int16_t* cells, int64_t stride, const char* reference, int32_t refLen,
                               const SWParameters& p) {
    const int32_t pitch = int32_t((stride + 7) / 8 * 8);
    for (int row = 0; row < 6; ++row, cells += pitch) {
        cells[0] = 0;
        for (int32_t j = 1; j <= refLen; ++j)
            cells[j] = int16_t(SW_PROFILE_ROW_OF_BYTE[reference[j - 1]] == row ? p.match : p.mismatch);
        for (int32_t j = refLen + 1; j < pitch; ++j) cells[j] = 0;
    }
    return pitch;
}

// The 16-bit fills run only with zero boundaries (SOFTCLIP, FOLD_IN).
void writeNarrowBoundaries(int16_t* H, int64_t pitch, int32_t refLen) {
    for (int64_t j = 0; j < pitch; ++j) H[j] = 0;
    for (int64_t i = 1; i <= refLen; ++i) H[i * pitch] = 0;
}
}  // namespace

SWPairwiseAlignment::~SWPairwiseAlignment() { free(matrixBuffer); }

void SWPairwiseAlignment::reserveCells(int64_t cells) {
    if (cells <= matrixCapacity) return;
    const int64_t capacity = cells + 512;
    free(matrixBuffer);
    matrixBuffer = nullptr;
    matrixCapacity = 0;
    // matrixCapacity counts cells in 32 bits: a larger block cannot be held.
    if (capacity > INT32_MAX) throw std::bad_alloc();
    matrixBuffer = static_cast<int32_t*>(malloc(size_t(capacity) * sizeof(int32_t)));
    if (!matrixBuffer) throw std::bad_alloc();
    matrixCapacity = int32_t(capacity);
}

void SWPairwiseAlignment::align(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                const char* alternate, int32_t altLen, const SWParameters& parameters) {
    if (refLen == 0) throw std::runtime_error("strlen(reference) == 0");
    if (altLen == 0) throw std::runtime_error("strlen(read) == 0");
    const int64_t stride = (int64_t(altLen) + 1 + 3) / 4 * 4;
    reserveCells(((int64_t(refLen) + 1) * 3 + 5) * stride + 4);
    const ScoreMatrices m = layOut(matrixBuffer, refLen, stride);
    // Where the reference is the longer side, the 16-bit fill runs on the
    // transposed matrix, a row per alternate position: each row of the
    // fill waits for the row above, so fewer and longer rows keep more
    // blocks in flight. The recurrence is the same either way round.
    const int64_t transposedStride = (int64_t(refLen) + 1 + 3) / 4 * 4;
    const int64_t transposedPitch = (transposedStride + 7) / 8 * 8;
    const int64_t room = 2 * (int64_t(refLen) + 1) * stride;  // 16-bit cells of one region
    if (refLen > altLen && (int64_t(altLen) + 1) * transposedPitch <= room && 6 * transposedPitch <= room &&
        swFillFitsSixteenBits(altLen, int32_t(transposedStride), overhangStrategy, parameters.match,
                              parameters.mismatch, parameters.gapOpen, parameters.gapExtend)) {
        // The profile goes in the F region, whose cells the traceback
        // takes only after the fill; E row 0 in 32-bit cells, which the
        // fill narrows, up to the 8 cells past the row that it reads.
        int16_t* profile = reinterpret_cast<int16_t*>(m.F);
        const int32_t pitch = buildTransposedProfile(profile, transposedStride, reference, refLen, parameters);
        for (int64_t j = 0; j < transposedStride + 8; ++j) m.E[j] = MINUS_INFINITY;
        int16_t* narrowH = reinterpret_cast<int16_t*>(m.H);
        writeNarrowBoundaries(narrowH, pitch, altLen);
        const SWFillArgs args{m.H,     m.E,    nullptr, &ALTERNATE_ROW_OF_BYTE, alternate,
                              altLen,  int32_t(transposedStride), parameters.gapOpen, parameters.gapExtend,
                              profile, pitch,  narrowH};
        chosenNarrowSWFill(parameters.gapOpen, parameters.gapExtend)(args);
        ScoreView view{m.H, m.stride, reference, alternate, m.F, m.E, narrowH, pitch, true};
        scoreTraceback(result, view, refLen, altLen, parameters, overhangStrategy);
        return;
    }
    writeBoundaries(m, refLen, overhangStrategy, parameters);
    SWFillArgs args{m.H,    m.E,    m.profile,       &SW_PROFILE_ROW_OF_BYTE, reference,
                    refLen, int32_t(stride), parameters.gapOpen, parameters.gapExtend};
    // The E and F regions, unused by the fill beyond E's first row, hold the
    // gap scores the traceback recomputes.
    ScoreView view{m.H, m.stride, reference, alternate, m.F, m.E};
    if (swFillFitsSixteenBits(refLen, int32_t(stride), overhangStrategy, parameters.match, parameters.mismatch,
                              parameters.gapOpen, parameters.gapExtend)) {
        args.narrowPitch = buildNarrowProfile(m.profile, stride, alternate, altLen, parameters);
        args.narrowProfile = reinterpret_cast<const int16_t*>(m.profile);
        // H in 16-bit cells, in the space of the 32-bit matrix (a row of
        // narrowPitch 16-bit cells is at most a row of stride 32-bit ones).
        args.narrowH = reinterpret_cast<int16_t*>(m.H);
        writeNarrowBoundaries(args.narrowH, args.narrowPitch, refLen);
        chosenNarrowSWFill(parameters.gapOpen, parameters.gapExtend)(args);
        view.narrowH = args.narrowH;
        view.narrowPitch = args.narrowPitch;
    } else {
        buildShiftedProfile(m.profile, stride, alternate, altLen, parameters);
        chosenSWFill()(args);
    }
    scoreTraceback(result, view, refLen, altLen, parameters, overhangStrategy);
}

}  // namespace SMITHWATERMAN
