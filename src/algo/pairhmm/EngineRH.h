#pragma once
#include "algo/pairhmm/EngineCommon.h"

// The scalar engine with read rows and haplotype columns: the forward pass
// runs read row by read row, the backward pass from the read's end, each
// with the haplotype columns inner. Insertion states live in row 0 of fX
// and bX, one read row at a time.
template <class T>
class EngineRH : public EngineCommon<T> {
public:
    EngineRH();
    void initialize(int maxReadLen, int maxHapLen, int scratchSize) override;
    void setPositionProbabilities(int n, int i, int baseQual, int insQual, int delQual, int gapContQual) override;
    double compute(int n, const char* read, int m, const char* hap, bool debug) override;

protected:
    // Columns b+1..g of every read row; column b's insertion values are
    // recomputed from the kept match values, starting from zero in row 0.
    void forwardPass(int n, const char* read, const char* hap, int b, int g);
    // Backward offsets s+1..f (and offset 0 when s is 0) of every row.
    void backwardPass(int n, const char* read, int m, const char* hap, int s, int f);
    typename EngineCommon<T>::CellSteps cellSteps(int n, int m) const;

    T* trans = nullptr;  // six transitions per read position: T0..T5
};

extern template class EngineRH<double>;
extern template class EngineRH<float>;
