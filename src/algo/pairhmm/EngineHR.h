#pragma once
#include <vector>

#include "algo/pairhmm/EngineCommon.h"
#include "algo/pairhmm/VisitPlan.h"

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
    void planVisits(const std::vector<Allele>& haplotypes, const std::vector<int>& order) override;
    // Backward columns copied from kept slots since planVisits(), for the
    // tests.
    long copiedColumns() const { return copiedColumns_; }

protected:
    // planColumns() for the haplotype-by-read layout: sets backwardStart to
    // the last backward column that needs no computing, past the ones
    // copied from the visit plan's kept slots; 0 asks for offset 0 too.
    typename EngineCommon<T>::ColumnPlan planVisit(int n, int m, const char* hap, int& backwardStart);
    // After the backward pass: the columns a later visit copies, to their
    // slots.
    void keepVisitColumns(int n);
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
    // Columns past the longest haplotype, and fX(n, k) past its last k,
    // that a vector kernel's last block of lanes writes and no one reads.
    int columnRoom = 0;

private:
    VisitPlan visitPlan_;
    bool followPlan_ = false;
    size_t visitIndex_ = 0;
    const VisitPlan::Visit* visit_ = nullptr;
    long copiedColumns_ = 0;
    // Whether the read's visits so far copied a column's first row alone.
    bool partialColumns_ = false;
    // Per slot the M then the Y column, rowStride elements each.
    std::vector<T> keptColumns_;
};

extern template class EngineHR<double>;
extern template class EngineHR<float>;
