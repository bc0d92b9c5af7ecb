/*
 * Scores a read against a haplotype with a forward and a backward pass over match, insertion and
 * deletion values, one cell at a time. The storage and borders must be set up first, then the
 * transitions and priors of each read position, and only then can the passes run and their
 * matrices be summed. Columns outside the planned range are not recomputed, so their values must
 * survive between calls. Each pass has one insertion row, which it overwrites in place as it moves
 * from read row to read row.
 */
#include "algo/pairhmm/EngineRH.h"

#include "base/Log10Tables.h"

namespace {
// Only byte 'N' is neutral: lower-case n is a base like any other.
template <class T>
inline T rh_prior(char readBase, char hapBase, T match, T mismatch) {
    return readBase != hapBase && readBase != 'N' && hapBase != 'N' ? mismatch : match;
}
}  // namespace

template <class T>
EngineRH<T>::EngineRH() : EngineCommon<T>(EngineLayout::ReadByHaplotype) {}

template <class T>
void EngineRH<T>::initialize(int maxReadLen_, int maxHapLen_, int scratchSize) {
    T* arrays = this->layoutStorage(maxReadLen_, maxHapLen_, scratchSize);
    // The layout puts both priors first, then the transitions.
    trans = arrays;
    const ptrdiff_t width = ptrdiff_t(maxHapLen_) + 1;
    this->rowStride = width;
    const T s0 = this->s0;
    for (ptrdiff_t k = 0; k < width; ++k) {
        // Row 0 of fY is s0 in every column, so a path may start anywhere on the haplotype: fM(1,
        // k) becomes s0 * T1 * prior. The passes never write row 0 of fM, fY, bM or bY, so it is
        // set only here, while fX and bX are reset by the passes.
        this->fM[k] = this->fX[k] = 0;
        this->fY[k] = this->bM[k] = this->bX[k] = s0;
        this->bY[k] = 0;
    }
    for (ptrdiff_t i = 1; i <= maxReadLen_; ++i) {
        T* matrices[6] = {this->fM, this->fX, this->fY, this->bM, this->bX, this->bY};
        for (T* matrix : matrices) matrix[i * width] = 0;
    }
}

template <class T>
void EngineRH<T>::setPositionProbabilities(int, int i, int baseQual, int insQual, int delQual, int gapContQual) {
    const Log10Tables<T>& tables = log10_tables<T>();
    const int lo = insQual < delQual ? insQual : delQual, hi = insQual < delQual ? delQual : insQual;
    const T gapCont = tables.error_prob[gapContQual];
    T* t = trans + 6 * ptrdiff_t(i);
    // The table is a triangle addressed by the smaller and the larger quality, so swapping
    // insertion and deletion finds the same entry: 45 and 40 give 40 + 45 * 46 / 2 = 1075.
    t[0] = tables.match_to_match[lo + hi * (hi + 1) / 2];
    t[1] = T(1) - gapCont;
    t[2] = tables.error_prob[insQual];
    t[3] = gapCont;
    t[4] = tables.error_prob[delQual];
    t[5] = gapCont;
    this->setPriors(i, baseQual);
}

template <class T>
double EngineRH<T>::compute(int n, const char* read, int m, const char* hap, bool debug) {
    const typename EngineCommon<T>::ColumnPlan plan = this->planColumns(m, hap);
    // The backward call has no such test, because offset 0 must be computed when plan.s is 0 even
    // if no further offset is.
    if (plan.g > plan.b) forwardPass(n, read, hap, plan.b, plan.g);
    backwardPass(n, read, m, hap, plan.s, plan.f);
    return this->sumPaths(n, m, plan.b, plan.g, debug, cellSteps(n, m));
}

template <class T>
typename EngineCommon<T>::CellSteps EngineRH<T>::cellSteps(int n, int m) const {
    // Backward matrices are stored from the far corner, cell (i, k) at (n - i) * w + (m - k). With
    // n = 2, m = 3, w = 5, cell (1, 1) is at 6 forward and at 13 - 5 - 1 = 7 backward.
    const ptrdiff_t w = this->rowStride;
    return {w, 1, n * w + m, -w, -1};
}

template <class T>
void EngineRH<T>::forwardPass(int n, const char* read, const char* hap, int b, int g) {
    const ptrdiff_t w = this->rowStride;
    T* x = this->fX;
    for (int k = b; k <= g; ++k) x[k] = 0;
    for (int i = 1; i <= n; ++i) {
        const T* t = trans + 6 * ptrdiff_t(i - 1);
        const T match = this->matchPrior[i - 1], mismatch = this->mismatchPrior[i - 1];
        const char r = read[i - 1];
        const T* mPrev = this->fM + (i - 1) * w;
        const T* yPrev = this->fY + (i - 1) * w;
        T* mCur = this->fM + i * w;
        T* yCur = this->fY + i * w;
        // The row is updated in place, so the old value at k - 1 is saved before it is lost; the
        // match sum needs that one, not the new one.
        T xLeftOld = x[b];  // fX(i - 1, k - 1)
        x[b] = mPrev[b] * t[2] + xLeftOld * t[3];
        for (int k = b + 1; k <= g; ++k) {
            const T xOld = x[k];
            mCur[k] = (mPrev[k - 1] * t[0] + (xLeftOld + yPrev[k - 1]) * t[1]) * rh_prior(r, hap[k - 1], match, mismatch);
            x[k] = mPrev[k] * t[2] + xOld * t[3];
            // A deletion consumes a haplotype base but no read base, so it reads the current row
            // one column to the left, and k must rise.
            yCur[k] = mCur[k - 1] * t[4] + yCur[k - 1] * t[5];
            xLeftOld = xOld;
        }
    }
}

template <class T>
void EngineRH<T>::backwardPass(int n, const char* read, int m, const char* hap, int s, int f) {
    const ptrdiff_t w = this->rowStride;
    T* x = this->bX;  // row 0: bX(i + 1, k) by offset, then bX(i, k)
    // Row n of the insertion row is s0 again for every offset recomputed;
    // the kept offsets are never read.
    if (s == 0) x[0] = this->s0;
    for (int c = s + 1; c <= f; ++c) x[c] = this->s0;
    for (int i = n - 1; i >= 0; --i) {
        const T* next = trans + 6 * ptrdiff_t(i);  // position i + 1
        const T* here = trans + 6 * ptrdiff_t(i > 0 ? i - 1 : 0);  // position i (read when i >= 1)
        const T match = this->matchPrior[i], mismatch = this->mismatchPrior[i];
        const char r = read[i];
        const T* mBelow = this->bM + (n - i - 1) * w;
        T* mCur = this->bM + (n - i) * w;
        T* yCur = this->bY + (n - i) * w;
        // At offset 0 no haplotype base is left, so the remaining read bases can only be
        // insertions.
        if (s == 0) {
            const T xOld = x[0];
            mCur[0] = xOld * next[2];
            x[0] = xOld * next[3];
            yCur[0] = 0;
        }
        for (int c = s + 1; c <= f; ++c) {
            // Offset c is column m - c, whose next base is hap[m - c]: with m = 10, offset 1 tests
            // hap[9], the last base.
            const T q = mBelow[c - 1] * rh_prior(r, hap[m - c], match, mismatch);
            const T xOld = x[c];
            // Row 0 has no read position of its own to supply deletion transitions, so that term
            // is dropped.
            if (i >= 1) {
                // Keep this grouping of sums: the vector kernel's scalar grouping repeats it, and
                // regrouping would change the rounding.
                mCur[c] = (q * next[0] + xOld * next[2]) + yCur[c - 1] * here[4];
                x[c] = xOld * next[3] + q * next[1];
                yCur[c] = yCur[c - 1] * here[5] + q * next[1];
            } else {
                mCur[c] = q * next[0] + xOld * next[2];
                x[c] = xOld * next[3] + q * next[1];
                yCur[c] = q * next[1];
            }
        }
    }
}

template class EngineRH<double>;
template class EngineRH<float>;
