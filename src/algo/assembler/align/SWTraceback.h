#pragma once
// What the tracebacks of the standard and the backtrack-matrix aligners
// share: the choice of the end cell, the runs of equal operators built from
// the end of the CIGAR, and the finish by overhang strategy.
#include <cstdint>
#include <cstdlib>

#include "algo/assembler/align/SmithWaterman.h"

namespace SMITHWATERMAN {

// Steps of the walk arrive from the end of the alignment; equal operators
// form one run, which reaches the CIGAR when another operator comes.
struct CigarRunBuilder {
    Cigar* cigar;
    const CigarOperator* op = nullptr;
    int32_t length = 0;

    void step(const CigarOperator* next, int32_t n) {
        if (next == op) {
            length += n;
            return;
        }
        flush();
        op = next;
        length = n;
    }
    void flush() {
        if (length > 0) cigar->appendMerged(length, op);
        length = 0;
    }
};

struct EndCell {
    int32_t row;
    int32_t column;
    int32_t overhang;  // alternate characters after the end column
};

// Rows are reference-side positions, columns alternate positions; score(i, j)
// reads H.
template <class Score>
EndCell chooseEndCell(int32_t refLen, int32_t altLen, int32_t strategy, Score score) {
    if (strategy == END_TO_END) return {refLen, altLen, 0};
    EndCell best{0, altLen, 0};
    for (int32_t i = 1; i <= refLen; ++i)
        if (score(i, altLen) >= score(best.row, altLen)) best.row = i;
    if (strategy != SOFTCLIP && strategy != FOLD_IN) return best;
    for (int32_t j = 0; j <= altLen; ++j) {
        const int32_t value = score(refLen, j), bestValue = score(best.row, best.column);
        if (value > bestValue ||
            (value == bestValue && std::abs(refLen - j) < std::abs(best.row - best.column))) {
            best.row = refLen;
            best.column = j;
        }
    }
    best.overhang = altLen - best.column;
    return best;
}

// Sets the end fields and starts the CIGAR with the trailing overhang.
inline void startTraceback(SWAlignmentResult& result, CigarRunBuilder& runs, const EndCell& end, int32_t endScore,
                           int32_t strategy) {
    result.score = endScore;
    result.refEnd = end.row;
    result.altEnd = end.column;
    if (strategy == SOFTCLIP && end.overhang >= 1) result.cigar->appendMerged(end.overhang, CigarOperator::S);
    if (strategy == FOLD_IN) {
        runs.op = CigarOperator::M;
        runs.length = end.overhang;
    }
}

// (i, j) is where the walk ended.
inline void finishTraceback(SWAlignmentResult& result, CigarRunBuilder& runs, int32_t i, int32_t j,
                            int32_t strategy) {
    if (strategy == SOFTCLIP) {
        runs.flush();
        if (j > 0) result.cigar->appendMerged(j, CigarOperator::S);
        result.alignmentOffset = i;
    } else if (strategy == FOLD_IN) {
        runs.length += j;
        runs.flush();
        result.alignmentOffset = i - j;
    } else {
        runs.flush();
        if (i > 0)
            result.cigar->appendMerged(i, CigarOperator::D);
        else if (j > 0)
            result.cigar->appendMerged(j, CigarOperator::I);
        result.alignmentOffset = 0;
    }
    result.cigar->reverse();
}

// H of the standard aligner's fill and room for the gap scores the
// traceback recomputes from it: F along one row, E down one column.
struct ScoreView {
    const int32_t* H;
    int64_t stride;
    const char* reference;
    const char* alternate;
    int32_t* rowScratch;     // at least altLen + 1 cells
    int32_t* columnScratch;  // at least refLen + 1 cells
    // Where a 16-bit fill ran: its H, rows narrowPitch cells apart, in place of H.
    const int16_t* narrowH = nullptr;
    int64_t narrowPitch = 0;
    bool transposed = false;  // narrowH holds a row per alternate position

    int32_t h(int64_t i, int64_t j) const {
        if (!narrowH) return H[i * stride + j];
        return transposed ? narrowH[j * narrowPitch + i] : narrowH[i * narrowPitch + j];
    }
};

void scoreTraceback(SWAlignmentResult& result, const ScoreView& view, int32_t refLen, int32_t altLen,
                    const SWParameters& parameters, int32_t strategy);

}  // namespace SMITHWATERMAN
