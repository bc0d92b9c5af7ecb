#pragma once
#include "algo/pairhmm/EngineCommon.h"

// The scalar engine with haplotype rows and read columns: both passes run
// haplotype column by haplotype column with the read positions inner.
// Insertion states run along the read; fX keeps the last read row's values
// fX(n, k) in its first H + 1 elements and, after them, one column of
// insertion values for the column in progress.
template <class T>
class EngineHR : public EngineCommon<T> {
public:
    EngineHR();
    void initialize(int maxReadLen, int maxHapLen, int scratchSize) override;
    void setPositionProbabilities(int n, int i, int baseQual, int insQual, int delQual, int gapContQual) override;
    double compute(int n, const char* read, int m, const char* hap, bool debug) override;

protected:
    // Haplotype columns b+1..g; column b's insertion values are recomputed
    // from the kept match values first.
    void forwardPass(int n, const char* read, const char* hap, int b, int g);
    // Backward offsets s+1..f (and offset 0 when s is 0).
    void backwardPass(int n, const char* read, int m, const char* hap, int s, int f);
    // Offset 0 (haplotype column m): depends on the read alone.
    void backwardLastColumn(int n);
    // fX(i, b) for i = 0..n into the column buffer; returns it.
    T* insertionColumn(int n, int b);
    typename EngineCommon<T>::CellSteps cellSteps(int n, int m) const;

    T* T0 = nullptr;
    T* T1 = nullptr;
    T* T2 = nullptr;
    T* T3 = nullptr;
    T* T4 = nullptr;
    T* T5 = nullptr;
};

extern template class EngineHR<double>;
extern template class EngineHR<float>;
