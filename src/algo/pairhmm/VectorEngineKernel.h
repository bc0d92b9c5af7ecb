// The vector engines' compute(), written once over a lane type and built
// once per instruction set: the build wraps this file in a unit that
// defines KORVINTA_KERNEL_ISA_SSE41 or KORVINTA_KERNEL_ISA_AVX and compiles
// it with -msse4.1 or -mavx alone (cmake/Kernels.cmake). Nothing here may be
// an inline function shared with other units, or the linker could keep this
// unit's copy for everyone: helpers stay in the unnamed namespace, and the
// scalar bases' members are called, not compiled here.
#include <immintrin.h>

#include "algo/pairhmm/VectorEngines.h"

namespace {
#if defined(KORVINTA_KERNEL_ISA_AVX)
#define KERNEL_ENGINE_RH EngineRHAVX
#define KERNEL_ENGINE_HR EngineHRAVX
template <class T>
struct Lanes;
template <>
struct Lanes<float> {
    using V = __m256;
    static constexpr int W = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V set1(float x) { return _mm256_set1_ps(x); }
};
template <>
struct Lanes<double> {
    using V = __m256d;
    static constexpr int W = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V set1(double x) { return _mm256_set1_pd(x); }
};
#elif defined(KORVINTA_KERNEL_ISA_SSE41)
#define KERNEL_ENGINE_RH EngineRHSSE
#define KERNEL_ENGINE_HR EngineHRSSE
template <class T>
struct Lanes;
template <>
struct Lanes<float> {
    using V = __m128;
    static constexpr int W = 4;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V set1(float x) { return _mm_set1_ps(x); }
};
template <>
struct Lanes<double> {
    using V = __m128d;
    static constexpr int W = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V set1(double x) { return _mm_set1_pd(x); }
};
#else
#error "a vector kernel unit names its instruction set"
#endif

// Only byte 'N' is neutral: lower-case n is a base like any other.
template <class T>
inline T kernel_prior(char readBase, char hapBase, T match, T mismatch) {
    return readBase != hapBase && readBase != 'N' && hapBase != 'N' ? mismatch : match;
}
}  // namespace

namespace {
// The read-by-haplotype matrices of one compute().
template <class T>
struct ReadByHaplotypeCells {
    T *fM, *fX, *fY, *bM, *bX, *bY;
    const T *trans, *matchPrior, *mismatchPrior;
    ptrdiff_t w;  // row stride, H + 1
    T s0;
};

// Row i of the forward pass: groups of W columns from b + 1, then the rest
// one by one. Match and insertion values of a group depend on row i - 1
// only; deletions chain along the row, lane after lane.
template <class T>
void forward_row_rh(const ReadByHaplotypeCells<T>& c, int i, char r, const char* hap, int b, int g) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    const T* t = c.trans + 6 * ptrdiff_t(i - 1);
    const T match = c.matchPrior[i - 1], mismatch = c.mismatchPrior[i - 1];
    const T* mPrev = c.fM + (i - 1) * c.w;
    const T* yPrev = c.fY + (i - 1) * c.w;
    T* mCur = c.fM + i * c.w;
    T* yCur = c.fY + i * c.w;
    T* x = c.fX;
    T xLeftOld = x[b];
    x[b] = mPrev[b] * t[2] + xLeftOld * t[3];
    const typename L::V t0 = L::set1(t[0]), t1 = L::set1(t[1]), t2 = L::set1(t[2]), t3 = L::set1(t[3]);
    T shifted[W], prior[W];
    int k = b + 1;
    for (; k + W - 1 <= g; k += W) {
        shifted[0] = xLeftOld;
        for (int j = 1; j < W; ++j) shifted[j] = x[k - 1 + j];
        xLeftOld = x[k + W - 1];
        for (int j = 0; j < W; ++j) prior[j] = kernel_prior(r, hap[k - 1 + j], match, mismatch);
        const typename L::V xOld = L::load(x + k);
        const typename L::V m = L::mul(L::add(L::mul(L::load(mPrev + k - 1), t0),
                                              L::mul(L::add(L::load(shifted), L::load(yPrev + k - 1)), t1)),
                                       L::load(prior));
        L::store(mCur + k, m);
        L::store(x + k, L::add(L::mul(L::load(mPrev + k), t2), L::mul(xOld, t3)));
        for (int j = 0; j < W; ++j) yCur[k + j] = mCur[k + j - 1] * t[4] + yCur[k + j - 1] * t[5];
    }
    for (; k <= g; ++k) {
        const T xOld = x[k];
        mCur[k] = (mPrev[k - 1] * t[0] + (xLeftOld + yPrev[k - 1]) * t[1]) * kernel_prior(r, hap[k - 1], match, mismatch);
        x[k] = mPrev[k] * t[2] + xOld * t[3];
        yCur[k] = mCur[k - 1] * t[4] + yCur[k - 1] * t[5];
        xLeftOld = xOld;
    }
}

// Row i of the backward pass over offsets s + 1..f. In lanes the transition
// multiplies before the prior and bM's three terms group as
// (B T0) p + (bX T2 + bY T4); the remaining offsets keep the scalar grouping.
template <class T>
void backward_row_rh(const ReadByHaplotypeCells<T>& c, int n, int i, const char* read, int m, const char* hap, int s,
                     int f) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    const T* next = c.trans + 6 * ptrdiff_t(i);
    const T* here = c.trans + 6 * ptrdiff_t(i > 0 ? i - 1 : 0);
    const T match = c.matchPrior[i], mismatch = c.mismatchPrior[i];
    const char r = read[i];
    const T* mBelow = c.bM + (n - i - 1) * c.w;
    T* mCur = c.bM + (n - i) * c.w;
    T* yCur = c.bY + (n - i) * c.w;
    T* x = c.bX;
    if (s == 0) {
        const T xOld = x[0];
        mCur[0] = xOld * next[2];
        x[0] = xOld * next[3];
        yCur[0] = 0;
    }
    const typename L::V n0 = L::set1(next[0]), n1 = L::set1(next[1]), n2 = L::set1(next[2]), n3 = L::set1(next[3]);
    const typename L::V h4 = L::set1(here[4]);
    T prior[W], toInsertion[W];
    int o = s + 1;
    for (; o + W - 1 <= f; o += W) {
        for (int j = 0; j < W; ++j) prior[j] = kernel_prior(r, hap[m - o - j], match, mismatch);
        const typename L::V p = L::load(prior), below = L::load(mBelow + o - 1), xOld = L::load(x + o);
        const typename L::V viaGap = L::mul(L::mul(below, n1), p);
        const typename L::V viaMatch = L::mul(L::mul(below, n0), p);
        L::store(x + o, L::add(viaGap, L::mul(xOld, n3)));
        if (i >= 1) {
            L::store(toInsertion, viaGap);
            for (int j = 0; j < W; ++j) yCur[o + j] = toInsertion[j] + yCur[o + j - 1] * here[5];
            L::store(mCur + o, L::add(viaMatch, L::add(L::mul(xOld, n2), L::mul(L::load(yCur + o - 1), h4))));
        } else {
            L::store(yCur + o, viaGap);
            L::store(mCur + o, L::add(viaMatch, L::mul(xOld, n2)));
        }
    }
    for (; o <= f; ++o) {
        const T q = mBelow[o - 1] * kernel_prior(r, hap[m - o], match, mismatch);
        const T xOld = x[o];
        if (i >= 1) {
            mCur[o] = (q * next[0] + xOld * next[2]) + yCur[o - 1] * here[4];
            x[o] = xOld * next[3] + q * next[1];
            yCur[o] = yCur[o - 1] * here[5] + q * next[1];
        } else {
            mCur[o] = q * next[0] + xOld * next[2];
            x[o] = xOld * next[3] + q * next[1];
            yCur[o] = q * next[1];
        }
    }
}
}  // namespace

template <class T>
double KERNEL_ENGINE_RH<T>::compute(int n, const char* read, int m, const char* hap, bool debug) {
    const typename EngineCommon<T>::ColumnPlan plan = this->planColumns(m, hap);
    const ReadByHaplotypeCells<T> cells{this->fM, this->fX, this->fY, this->bM, this->bX, this->bY,
                                        this->trans, this->matchPrior, this->mismatchPrior, this->rowStride, this->s0};
    if (plan.g > plan.b) {
        for (int k = plan.b; k <= plan.g; ++k) cells.fX[k] = 0;
        for (int i = 1; i <= n; ++i) forward_row_rh(cells, i, read[i - 1], hap, plan.b, plan.g);
    }
    if (plan.s == 0) cells.bX[0] = cells.s0;
    for (int o = plan.s + 1; o <= plan.f; ++o) cells.bX[o] = cells.s0;
    for (int i = n - 1; i >= 0; --i) backward_row_rh(cells, n, i, read, m, hap, plan.s, plan.f);
    return this->sumPaths(n, m, plan.g, debug, this->cellSteps(n, m));
}

template double KERNEL_ENGINE_RH<double>::compute(int, const char*, int, const char*, bool);
template double KERNEL_ENGINE_RH<float>::compute(int, const char*, int, const char*, bool);

namespace {
// The haplotype-by-read matrices of one compute().
template <class T>
struct HaplotypeByReadCells {
    T *fM, *fY, *bM, *bY;
    T* insertionColumn;  // fX(i, k - 1), overwritten by fX(i, k)
    T* insertionLastRow;  // fX(n, k)
    const T *T0, *T1, *T2, *T3, *T4, *T5, *matchPrior, *mismatchPrior;
    ptrdiff_t h;  // row stride, R + 1
    T s0;
};

// Haplotype column k: groups of W read positions from the read's start,
// then the last n mod W one by one. Match and deletion values of a group
// depend on column k - 1 only; insertions chain down the read.
template <class T>
void forward_column_hr(const HaplotypeByReadCells<T>& c, int k, int n, const char* read, char hapBase) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    const T* mPrev = c.fM + (k - 1) * c.h;
    const T* yPrev = c.fY + (k - 1) * c.h;
    T* mCur = c.fM + k * c.h;
    T* yCur = c.fY + k * c.h;
    T* x = c.insertionColumn;
    T xUpOld = x[0];
    T shifted[W], prior[W];
    int i = 1;
    for (; i + W - 1 <= n; i += W) {
        shifted[0] = xUpOld;
        for (int j = 1; j < W; ++j) shifted[j] = x[i - 1 + j];
        xUpOld = x[i + W - 1];
        for (int j = 0; j < W; ++j)
            prior[j] = kernel_prior(read[i - 1 + j], hapBase, c.matchPrior[i - 1 + j], c.mismatchPrior[i - 1 + j]);
        const typename L::V m =
            L::mul(L::add(L::mul(L::load(mPrev + i - 1), L::load(c.T0 + i - 1)),
                          L::mul(L::add(L::load(shifted), L::load(yPrev + i - 1)), L::load(c.T1 + i - 1))),
                   L::load(prior));
        L::store(mCur + i, m);
        L::store(yCur + i, L::add(L::mul(L::load(mPrev + i), L::load(c.T4 + i - 1)),
                                  L::mul(L::load(yPrev + i), L::load(c.T5 + i - 1))));
        for (int j = i; j < i + W; ++j) x[j] = mCur[j - 1] * c.T2[j - 1] + x[j - 1] * c.T3[j - 1];
    }
    for (; i <= n; ++i) {
        const T xOld = x[i];
        const T p = kernel_prior(read[i - 1], hapBase, c.matchPrior[i - 1], c.mismatchPrior[i - 1]);
        mCur[i] = (mPrev[i - 1] * c.T0[i - 1] + (xUpOld + yPrev[i - 1]) * c.T1[i - 1]) * p;
        yCur[i] = mPrev[i] * c.T4[i - 1] + yPrev[i] * c.T5[i - 1];
        x[i] = mCur[i - 1] * c.T2[i - 1] + x[i - 1] * c.T3[i - 1];
        xUpOld = xOld;
    }
    c.insertionLastRow[k] = x[n];
}

// Backward offset o (haplotype column m - o): groups of W read positions
// from n - 1 down to r + 1, r = (n - 1) mod W; then r down to 0 one by one.
// Insertions chain up the read, lane after lane from the highest position.
template <class T>
void backward_column_hr(const HaplotypeByReadCells<T>& c, int o, int n, const char* read, char hapBase) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    const T* mPrev = c.bM + (o - 1) * c.h;
    const T* yPrev = c.bY + (o - 1) * c.h;
    T* mCur = c.bM + o * c.h;
    T* yCur = c.bY + o * c.h;
    T x = c.s0;
    T prior[W], viaGapLanes[W], chain[W + 1];
    const int r = (n - 1) % W;
    for (int low = n - W; low >= r + 1; low -= W) {
        for (int j = 0; j < W; ++j)
            prior[j] = kernel_prior(read[low + j], hapBase, c.matchPrior[low + j], c.mismatchPrior[low + j]);
        const typename L::V p = L::load(prior), below = L::load(mPrev + low + 1);
        const typename L::V viaGap = L::mul(L::mul(below, L::load(c.T1 + low)), p);
        const typename L::V viaMatch = L::mul(L::mul(below, L::load(c.T0 + low)), p);
        const typename L::V yRight = L::load(yPrev + low);
        L::store(yCur + low, L::add(viaGap, L::mul(yRight, L::load(c.T5 + low - 1))));
        L::store(viaGapLanes, viaGap);
        chain[W] = x;
        for (int j = W - 1; j >= 0; --j) chain[j] = viaGapLanes[j] + chain[j + 1] * c.T3[low + j];
        x = chain[0];
        L::store(mCur + low, L::add(viaMatch, L::add(L::mul(L::load(chain + 1), L::load(c.T2 + low)),
                                                     L::mul(yRight, L::load(c.T4 + low - 1)))));
    }
    for (int i = r; i >= 0; --i) {
        const T q = mPrev[i + 1] * kernel_prior(read[i], hapBase, c.matchPrior[i], c.mismatchPrior[i]);
        if (i >= 1) {
            mCur[i] = (q * c.T0[i] + x * c.T2[i]) + yPrev[i] * c.T4[i - 1];
            yCur[i] = yPrev[i] * c.T5[i - 1] + q * c.T1[i];
        } else {
            mCur[i] = q * c.T0[i] + x * c.T2[i];
            yCur[i] = q * c.T1[i];
        }
        x = x * c.T3[i] + q * c.T1[i];
    }
}
}  // namespace

template <class T>
double KERNEL_ENGINE_HR<T>::compute(int n, const char* read, int m, const char* hap, bool debug) {
    const typename EngineCommon<T>::ColumnPlan plan = this->planColumns(m, hap);
    if (plan.g > plan.b) {
        T* column = this->insertionColumn(n, plan.b);
        const HaplotypeByReadCells<T> cells{this->fM, this->fY, this->bM, this->bY, column, this->fX,
                                            this->T0, this->T1, this->T2, this->T3, this->T4, this->T5,
                                            this->matchPrior, this->mismatchPrior, this->rowStride, this->s0};
        for (int k = plan.b + 1; k <= plan.g; ++k) forward_column_hr(cells, k, n, read, hap[k - 1]);
    }
    if (plan.s == 0) this->backwardLastColumn(n);
    const HaplotypeByReadCells<T> cells{this->fM, this->fY, this->bM, this->bY, nullptr, this->fX,
                                        this->T0, this->T1, this->T2, this->T3, this->T4, this->T5,
                                        this->matchPrior, this->mismatchPrior, this->rowStride, this->s0};
    for (int o = plan.s + 1; o <= plan.f; ++o) backward_column_hr(cells, o, n, read, hap[m - o]);
    return this->sumPaths(n, m, plan.g, debug, this->cellSteps(n, m));
}

template double KERNEL_ENGINE_HR<double>::compute(int, const char*, int, const char*, bool);
template double KERNEL_ENGINE_HR<float>::compute(int, const char*, int, const char*, bool);
