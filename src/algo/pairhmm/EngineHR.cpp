/*
 * Computes a read's likelihood against a haplotype with a forward pass from the haplotype's start
 * and a backward pass from its end, joined at a split column. initialize() lays out the matrices,
 * setPositionProbabilities() then loads a read position by position, and compute() runs once per
 * haplotype. Each compute() reuses columns the previous haplotype left in the matrices and, after
 * planVisits(), backward columns saved by earlier visits. planVisits() needs the row stride set by
 * initialize(), and a new initialize() drops the plan.
 */
#include "algo/pairhmm/EngineHR.h"

#include <algorithm>

#include "base/Log10Tables.h"

namespace {
// Kept columns of one engine: a few thousand columns of a read's length.
constexpr size_t KEPT_COLUMN_BYTES = size_t(8) << 20;

// Only byte 'N' is neutral: lower-case n is a base like any other.
template <class T>
inline T prior_of(char readBase, char hapBase, T match, T mismatch) {
    return readBase != hapBase && readBase != 'N' && hapBase != 'N' ? mismatch : match;
}
}  // namespace

template <class T>
EngineHR<T>::EngineHR() : EngineCommon<T>(EngineLayout::HaplotypeByRead) {}

template <class T>
void EngineHR<T>::initialize(int maxReadLen_, int maxHapLen_, int scratchSize) {
    T* arrays = this->layoutStorage(maxReadLen_, maxHapLen_, scratchSize, columnRoom);
    followPlan_ = false;
    visitPlan_.clear();
    T** transitions[6] = {&T0, &T1, &T2, &T3, &T4, &T5};
    for (int j = 0; j < 6; ++j) *transitions[j] = arrays + ptrdiff_t(j) * maxReadLen_;
    const ptrdiff_t height = ptrdiff_t(maxReadLen_) + 1;
    this->rowStride = height;
    // Row 0 holds s0 in the deletion state of every column, so a read may start at any haplotype
    // position at equal cost. The forward pass starts at row 1 and leaves these cells alone.
    for (ptrdiff_t k = 0; k <= maxHapLen_; ++k) {
        this->fM[k * height] = 0;
        this->fY[k * height] = this->s0;
    }
    for (ptrdiff_t i = 1; i <= maxReadLen_; ++i) this->fM[i] = this->fY[i] = 0;
    for (ptrdiff_t k = 0; k <= maxHapLen_; ++k) this->fX[k] = 0;
}

template <class T>
void EngineHR<T>::setPositionProbabilities(int n, int i, int baseQual, int insQual, int delQual, int gapContQual) {
    const Log10Tables<T>& tables = log10_tables<T>();
    const int lo = insQual < delQual ? insQual : delQual, hi = insQual < delQual ? delQual : insQual;
    const T gapCont = tables.error_prob[gapContQual];
    // The table is a triangle indexed by the unordered pair of qualities: 45 and 40, in either
    // order, give 40 + 45 * 46 / 2 = 1075.
    T0[i] = tables.match_to_match[lo + hi * (hi + 1) / 2];
    T1[i] = T(1) - gapCont;
    T2[i] = tables.error_prob[insQual];
    T3[i] = gapCont;
    T4[i] = tables.error_prob[delQual];
    T5[i] = gapCont;
    this->setPriors(i, baseQual);
    // Position 0 marks a new read: setPriors() has just forgotten the previous haplotype, so none
    // of the old read's columns are reused.
    if (i == 0) {
        // The boundary row i = n, for any haplotype length.
        const ptrdiff_t height = this->rowStride;
        for (ptrdiff_t k = 0; k <= this->maxHapLen; ++k) {
            this->bM[k * height + n] = this->s0;
            this->bY[k * height + n] = 0;
        }
    }
}

template <class T>
double EngineHR<T>::compute(int n, const char* read, int m, const char* hap, bool debug) {
    int backwardStart = 0;
    // With m = 10, a shared prefix of 4 and a shared suffix of 2, the split is g = 6 and f = 4:
    // forward columns 5 and 6 and backward offsets 3 and 4 are left to compute, less any copied
    // from slots.
    const typename EngineCommon<T>::ColumnPlan plan = planVisit(n, m, hap, backwardStart);
    if (plan.g > plan.b) forwardPass(n, read, hap, plan.b, plan.g);
    if (backwardStart == 0) backwardLastColumn(n);
    backwardPass(n, read, m, hap, backwardStart, plan.f);
    keepVisitColumns(n);
    return this->sumPaths(n, m, plan.b, plan.g, debug, cellSteps(n, m));
}

template <class T>
void EngineHR<T>::planVisits(const std::vector<Allele>& haplotypes, const std::vector<int>& order) {
    const size_t slotSize = 2 * size_t(this->rowStride) * sizeof(T);
    // A slot holds one M and one Y column: a stride of 256 doubles takes 4096 bytes, which allows
    // 2048 slots.
    visitPlan_.build(haplotypes, order, int(std::min<size_t>(KEPT_COLUMN_BYTES / slotSize, 1 << 20)));
    keptColumns_.resize(size_t(visitPlan_.slots()) * 2 * size_t(this->rowStride));
    followPlan_ = true;
    partialColumns_ = false;
    copiedColumns_ = 0;
}

template <class T>
typename EngineCommon<T>::ColumnPlan EngineHR<T>::planVisit(int n, int m, const char* hap, int& backwardStart) {
    // Read before planColumns(), which sets prevHap. The visit index restarts here, so the same
    // plan is replayed for each read.
    const bool firstVisit = this->prevHap == nullptr;
    const typename EngineCommon<T>::ColumnPlan plan = this->planColumns(m, hap);
    backwardStart = plan.s;
    visit_ = nullptr;
    if (!followPlan_) return plan;
    visitIndex_ = firstVisit ? 0 : visitIndex_ + 1;
    const VisitPlan::Visit* visit = visitPlan_.visit(visitIndex_);
    if (firstVisit) partialColumns_ = false;
    // A haplotype outside the plan ends it: the engine then reuses only
    // its predecessor's columns, as without one, or none when the columns
    // in place may hold their first read row alone.
    if (!visit || visit->hap != hap || visit->length != m || visit->prefix != plan.b || visit->suffix != plan.s) {
        followPlan_ = false;
        // Starting at 0 rewrites offsets 0 to f in full, and the next haplotype's suffix reuse
        // goes no further than f.
        if (partialColumns_) backwardStart = 0;
        return plan;
    }
    const ptrdiff_t h = this->rowStride;
    for (int c = plan.s + 1; c <= visit->copiedTo; ++c) {
        const T* kept = keptColumns_.data() + ptrdiff_t(visitPlan_.copySlot(*visit, c)) * 2 * h;
        // Right of the split column, sumPaths() reads only bY(0, k), so that one value is enough
        // for a column that no pass continues from.
        if (!visitPlan_.copyWhole(*visit, c)) {
            this->bY[c * h] = kept[h];
            partialColumns_ = true;
            continue;
        }
        std::copy(kept, kept + n + 1, this->bM + c * h);
        std::copy(kept + h, kept + h + n + 1, this->bY + c * h);
    }
    copiedColumns_ += visit->copiedTo - plan.s;
    backwardStart = visit->copiedTo;
    // Set only when the visit matches the plan; otherwise keepVisitColumns() stores nothing.
    visit_ = visit;
    return plan;
}

template <class T>
void EngineHR<T>::keepVisitColumns(int n) {
    if (!visit_) return;
    const ptrdiff_t h = this->rowStride;
    const VisitPlan::Keep* keeps = visitPlan_.keeps(*visit_);
    for (int j = 0; j < visit_->keepCount; ++j) {
        const ptrdiff_t c = keeps[j].column;
        T* kept = keptColumns_.data() + ptrdiff_t(keeps[j].slot) * 2 * h;
        // Same slot layout as the copy in planVisit(): M first, Y from element h. A partial keep
        // fills only kept[h], the element a partial copy reads.
        if (!keeps[j].whole) {
            kept[h] = this->bY[c * h];
            continue;
        }
        std::copy(this->bM + c * h, this->bM + c * h + n + 1, kept);
        std::copy(this->bY + c * h, this->bY + c * h + n + 1, kept + h);
    }
}

template <class T>
typename EngineCommon<T>::CellSteps EngineHR<T>::cellSteps(int, int m) const {
    const ptrdiff_t h = this->rowStride;
    // Backward columns are stored by distance from the haplotype's end, hence the negative step:
    // with m = 10, column 7 lies at 3 * h. This lets a shared suffix stay in place when the
    // haplotype length changes.
    return {1, h, m * h, 1, -h};
}

template <class T>
T* EngineHR<T>::insertionColumn(int n, int b) {
    T* x = this->fX + this->maxHapLen + 1 + columnRoom;
    const T* mCol = this->fM + b * this->rowStride;
    x[0] = 0;
    // Only the last row of each insertion column is stored, and the buffer holds whatever column
    // was computed last, so column b is rebuilt from its match values.
    for (int i = 1; i <= n; ++i) x[i] = mCol[i - 1] * T2[i - 1] + x[i - 1] * T3[i - 1];
    this->fX[b] = x[n];
    return x;
}

template <class T>
void EngineHR<T>::forwardPass(int n, const char* read, const char* hap, int b, int g) {
    const ptrdiff_t h = this->rowStride;
    T* x = insertionColumn(n, b);  // fX(i, k - 1), overwritten by fX(i, k)
    for (int k = b + 1; k <= g; ++k) {
        const T* mPrev = this->fM + (k - 1) * h;
        const T* yPrev = this->fY + (k - 1) * h;
        T* mCur = this->fM + k * h;
        T* yCur = this->fY + k * h;
        const char hapBase = hap[k - 1];
        // x is updated in place, so the diagonal value of the previous column has to be saved
        // before row i - 1 is overwritten. The match cell needs that old value, while the
        // insertion cell needs the new x[i - 1] of this column.
        T xUpOld = x[0];  // fX(i - 1, k - 1)
        for (int i = 1; i <= n; ++i) {
            const T xOld = x[i];
            const T prior = prior_of(read[i - 1], hapBase, this->matchPrior[i - 1], this->mismatchPrior[i - 1]);
            mCur[i] = (mPrev[i - 1] * T0[i - 1] + (xUpOld + yPrev[i - 1]) * T1[i - 1]) * prior;
            yCur[i] = mPrev[i] * T4[i - 1] + yPrev[i] * T5[i - 1];
            x[i] = mCur[i - 1] * T2[i - 1] + x[i - 1] * T3[i - 1];
            xUpOld = xOld;
        }
        this->fX[k] = x[n];
    }
}

template <class T>
void EngineHR<T>::backwardLastColumn(int n) {
    T* mCol = this->bM;
    T* yCol = this->bY;
    T x = this->s0;
    // No haplotype bases remain, so the rest of the read can only be inserted: for n = 3, row 2
    // gets s0 * T2[2] and row 1 gets s0 * T3[2] * T2[1].
    for (int i = n - 1; i >= 0; --i) {
        mCol[i] = x * T2[i];
        x = x * T3[i];
        yCol[i] = 0;
    }
}

template <class T>
void EngineHR<T>::backwardPass(int n, const char* read, int m, const char* hap, int s, int f) {
    const ptrdiff_t h = this->rowStride;
    for (int c = s + 1; c <= f; ++c) {
        const T* mPrev = this->bM + (c - 1) * h;  // column k + 1
        const T* yPrev = this->bY + (c - 1) * h;
        T* mCur = this->bM + c * h;
        T* yCur = this->bY + c * h;
        const char hapBase = hap[m - c];  // h(k + 1) with k = m - c
        T x = this->s0;  // bX(i + 1, k), running down the read
        for (int i = n - 1; i >= 0; --i) {
            // The path that matches read[i] to the next haplotype base and goes on from there; all
            // three states below share it.
            const T q = mPrev[i + 1] * prior_of(read[i], hapBase, this->matchPrior[i], this->mismatchPrior[i]);
            if (i >= 1) {
                mCur[i] = (q * T0[i] + x * T2[i]) + yPrev[i] * T4[i - 1];
                yCur[i] = yPrev[i] * T5[i - 1] + q * T1[i];
            } else {
                // Row 0 has no read position before it: the deletion terms would index T4 and T5
                // at -1.
                mCur[i] = q * T0[i] + x * T2[i];
                yCur[i] = q * T1[i];
            }
            // Updated last, because the match cell above needs the insertion value of row i + 1.
            x = x * T3[i] + q * T1[i];
        }
    }
}

template class EngineHR<double>;
template class EngineHR<float>;
