#pragma once
#include <cstddef>
#include <vector>

#include "algo/pairhmm/EngineScale.h"
#include "algo/pairhmm/PairHMM.h"

// What the two matrix layouts share: the storage of six scaled matrices and
// the per-position priors, the reuse of the previous haplotype's columns,
// and the final sum over the split column. Members are defined out of line
// in EngineCommon.cpp only: the vector kernels, built with other instruction
// sets, must call these rather than compile copies of their own.
template <class T>
class EngineCommon : public PairHMM::Engine {
public:
    // Cells of the last compute(), for the tests that hold the vector
    // engines' forward matrices against the scalar ones.
    T forwardMatch(int i, int k) const;
    T forwardDeletion(int i, int k) const;
    T forwardInsertionLastRow(int k) const { return fX[k]; }
    // Columns 0..splitColumn() hold the last haplotype's forward values.
    int splitColumn() const { return this->forwardCols; }

protected:
    // Columns recomputed by one compute(): forward b+1..g, backward offsets
    // s+1..f (and offset 0 when s is 0).
    struct ColumnPlan {
        int b, s, g, f;
    };
    // Where cell (i, k) lies: forward at i * forwardStepI + k * forwardStepK,
    // backward at backwardOrigin + i * backwardStepI + k * backwardStepK.
    struct CellSteps {
        ptrdiff_t forwardStepI, forwardStepK;
        ptrdiff_t backwardOrigin, backwardStepI, backwardStepK;
    };

    explicit EngineCommon(EngineLayout layout);

    // Sizes storage for (R + 1) x (H + 1 + extraColumns) cells and
    // perPosition arrays of R after the two priors; points the matrices and
    // priors into it and returns the first array after the priors.
    T* layoutStorage(int maxReadLen, int maxHapLen, int scratchSize, int extraColumns = 0);
    void setPriors(int i, int baseQual);
    // Steps 1 and 2 of compute(): shared prefix b and suffix s with the
    // remembered haplotype, the split column g, and remembers hap.
    ColumnPlan planColumns(int m, const char* hap);
    // Steps 5 and 6: the sum over the split column and the result. Columns
    // 1..b of the last read row are the previous haplotype's, and so is
    // the running sum over them.
    double sumPaths(int n, int m, int b, int g, bool debug, const CellSteps& steps);

    T* fM = nullptr;
    T* fX = nullptr;
    T* fY = nullptr;
    T* bM = nullptr;
    T* bX = nullptr;
    T* bY = nullptr;
    T* matchPrior = nullptr;
    T* mismatchPrior = nullptr;
    // Scratch of the vector kernels: LANE_CODE_PAD elements on either side
    // of room for one read's or one haplotype's bytes as lane values.
    static constexpr int LANE_CODE_PAD = 32;
    T* laneCodes = nullptr;
    T s0 = 0;
    double log10Scale = 0;
    ptrdiff_t rowStride = 0;  // H + 1 (read by haplotype) or R + 1 (haplotype by read)

private:
    const EngineLayout layout_;
    // The running sum over the last read row after each column up to the
    // split: a read's later haplotypes share most of their prefix with the
    // one before them, and its sum is the same chain of additions.
    std::vector<double> lastRowSums_;
};

extern template class EngineCommon<double>;
extern template class EngineCommon<float>;
