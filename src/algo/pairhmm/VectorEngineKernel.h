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
    // {first, v0, .., v6}: the lanes moved up by one, in registers.
    static V shift_up(V v, float first) {
        const V rotated = _mm256_permute_ps(v, _MM_SHUFFLE(2, 1, 0, 3));
        const V lowIntoHigh = _mm256_permute2f128_ps(rotated, rotated, 0x08);
        return _mm256_blend_ps(_mm256_blend_ps(rotated, lowIntoHigh, 0x10), _mm256_set1_ps(first), 0x01);
    }
    static V from_lanes(const float* v) { return _mm256_set_ps(v[7], v[6], v[5], v[4], v[3], v[2], v[1], v[0]); }
    // Per lane: match where the byte equals other or is 'N', selected with
    // bitwise operations: GCC lowers a variable blend whose mask test needs
    // wider integer compares than the instruction set has into per-lane
    // branches.
    static V priors(const char* bytes, char other, V match, V mismatch) {
        long long word = 0;
        __builtin_memcpy(&word, bytes, 8);
        const __m128i packed = _mm_cvtsi64_si128(word);
        const __m256i wide = _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_cvtepi8_epi32(packed)),
                                                     _mm_cvtepi8_epi32(_mm_srli_si128(packed, 4)), 1);
        const V lanes = _mm256_cvtepi32_ps(wide);
        const V equal = _mm256_or_ps(_mm256_cmp_ps(lanes, _mm256_set1_ps(float(other)), _CMP_EQ_OQ),
                                     _mm256_cmp_ps(lanes, _mm256_set1_ps(float('N')), _CMP_EQ_OQ));
        return _mm256_or_ps(_mm256_and_ps(equal, match), _mm256_andnot_ps(equal, mismatch));
    }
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
    static V shift_up(V v, double first) {
        const V lowIntoHigh = _mm256_permute2f128_pd(v, v, 0x08);
        return _mm256_blend_pd(_mm256_shuffle_pd(lowIntoHigh, v, 0x4), _mm256_set1_pd(first), 0x01);
    }
    static V from_lanes(const double* v) { return _mm256_set_pd(v[3], v[2], v[1], v[0]); }
    static V priors(const char* bytes, char other, V match, V mismatch) {
        int word = 0;
        __builtin_memcpy(&word, bytes, 4);
        const V lanes = _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(_mm_cvtsi32_si128(word)));
        const V equal = _mm256_or_pd(_mm256_cmp_pd(lanes, _mm256_set1_pd(double(other)), _CMP_EQ_OQ),
                                     _mm256_cmp_pd(lanes, _mm256_set1_pd(double('N')), _CMP_EQ_OQ));
        return _mm256_or_pd(_mm256_and_pd(equal, match), _mm256_andnot_pd(equal, mismatch));
    }
};
#elif defined(KORVINTA_KERNEL_ISA_SSE41)
#define KERNEL_ENGINE_RH EngineRHSSE
#define KERNEL_ENGINE_HR EngineHRSSE
// 0xFF in each of the first count bytes that equals other or is 'N'.
inline __m128i equal_or_n(const char* bytes, int count, char other) {
    int word = 0;
    __builtin_memcpy(&word, bytes, size_t(count));
    const __m128i lanes = _mm_cvtsi32_si128(word);
    return _mm_or_si128(_mm_cmpeq_epi8(lanes, _mm_set1_epi8(other)), _mm_cmpeq_epi8(lanes, _mm_set1_epi8('N')));
}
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
    // {first, v0, .., v2}: the lanes moved up by one, in registers.
    static V shift_up(V v, float first) {
        return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(first));
    }
    static V from_lanes(const float* v) { return _mm_set_ps(v[3], v[2], v[1], v[0]); }
    // Per lane: match where the byte equals other or is 'N'.
    static V priors(const char* bytes, char other, V match, V mismatch) {
        const __m128i equal = equal_or_n(bytes, 4, other);
        const V mask = _mm_castsi128_ps(_mm_cvtepi8_epi32(equal));
        return _mm_or_ps(_mm_and_ps(mask, match), _mm_andnot_ps(mask, mismatch));
    }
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
    static V shift_up(V v, double first) { return _mm_shuffle_pd(_mm_set_sd(first), v, 0); }
    static V from_lanes(const double* v) { return _mm_set_pd(v[1], v[0]); }
    static V priors(const char* bytes, char other, V match, V mismatch) {
        const __m128i equal = equal_or_n(bytes, 2, other);
        const V mask = _mm_castsi128_pd(_mm_cvtepi8_epi64(equal));
        return _mm_or_pd(_mm_and_pd(mask, match), _mm_andnot_pd(mask, mismatch));
    }
};
#else
#error "a vector kernel unit names its instruction set"
#endif

// Only byte 'N' is neutral: lower-case n is a base like any other.
template <class T>
inline T kernel_prior(char readBase, char hapBase, T match, T mismatch) {
    return readBase != hapBase && readBase != 'N' && hapBase != 'N' ? mismatch : match;
}

// The priors of W lanes whose bytes lie at bytes[0..W-1] against one byte:
// the match prior where they are equal or either is 'N'.
template <class T>
inline typename Lanes<T>::V lane_priors(const char* bytes, char other, typename Lanes<T>::V match,
                                        typename Lanes<T>::V mismatch) {
    return other == 'N' ? match : Lanes<T>::priors(bytes, other, match, mismatch);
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

// Forward row i over columns first..g as the scalar engine computes it;
// xLeftOld is fX(i - 1, first - 1).
template <class T>
void forward_rest_rh(const ReadByHaplotypeCells<T>& c, int i, char r, const char* hap, int first, int g, T xLeftOld) {
    T* x = c.fX;
    const T* t = c.trans + 6 * ptrdiff_t(i - 1);
    const T match = c.matchPrior[i - 1], mismatch = c.mismatchPrior[i - 1];
    const T* mPrev = c.fM + (i - 1) * c.w;
    const T* yPrev = c.fY + (i - 1) * c.w;
    T* mCur = c.fM + i * c.w;
    T* yCur = c.fY + i * c.w;
    for (int k = first; k <= g; ++k) {
        const T xOld = x[k];
        mCur[k] = (mPrev[k - 1] * t[0] + (xLeftOld + yPrev[k - 1]) * t[1]) * kernel_prior(r, hap[k - 1], match, mismatch);
        x[k] = mPrev[k] * t[2] + xOld * t[3];
        yCur[k] = mCur[k - 1] * t[4] + yCur[k - 1] * t[5];
        xLeftOld = xOld;
    }
}

// Backward row i, haplotype column m (offset 0): depends on the read alone.
template <class T>
void backward_last_column_rh(const ReadByHaplotypeCells<T>& c, int n, int i) {
    const T* next = c.trans + 6 * ptrdiff_t(i);
    const T old = c.bX[0];
    c.bM[(n - i) * c.w] = old * next[2];
    c.bX[0] = old * next[3];
    c.bY[(n - i) * c.w] = 0;
}

// Backward row i over offsets first..f as the scalar engine computes it.
template <class T>
void backward_rest_rh(const ReadByHaplotypeCells<T>& c, int n, int i, char r, int m, const char* hap, int first,
                      int f) {
    T* x = c.bX;
    const T* next = c.trans + 6 * ptrdiff_t(i);
    const T* here = c.trans + 6 * ptrdiff_t(i > 0 ? i - 1 : 0);
    const T match = c.matchPrior[i], mismatch = c.mismatchPrior[i];
    const T* mBelow = c.bM + (n - i - 1) * c.w;
    T* mCur = c.bM + (n - i) * c.w;
    T* yCur = c.bY + (n - i) * c.w;
    for (int o = first; o <= f; ++o) {
        const T q = mBelow[o - 1] * kernel_prior(r, hap[m - o], match, mismatch);
        const T old = x[o];
        if (i >= 1) {
            mCur[o] = (q * next[0] + old * next[2]) + yCur[o - 1] * here[4];
            x[o] = old * next[3] + q * next[1];
            yCur[o] = yCur[o - 1] * here[5] + q * next[1];
        } else {
            mCur[o] = q * next[0] + old * next[2];
            x[o] = old * next[3] + q * next[1];
            yCur[o] = q * next[1];
        }
    }
}

// Rows evaluated together, for the same reason as the columns of the
// haplotype-by-read kernels below: each row's deletion chain is serial, so
// BAND rows run as a wavefront, each one lane group behind the row above.
constexpr int BAND = 4;

// Forward rows i0..i0+count-1 over columns b+1..g: groups of W columns from
// b + 1, then the last (g - b) mod W one by one. Match and insertion values
// of a group depend on the row above only; deletions chain along the row.
// The rows share the one insertion row fX: each overwrites it one group
// behind the row above and keeps the value it overwrote last (its carry),
// the insertion value left of its next group.
template <class T>
void forward_band_rh(const ReadByHaplotypeCells<T>& c, int i0, int count, const char* read, const char* hap, int b,
                     int g) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    T* x = c.fX;
    T carry[BAND], shifted[W], yRun[BAND], toDeletion[BAND], stayDeletion[BAND];
    for (int d = 0; d < count; ++d) {
        yRun[d] = c.fY[(i0 + d) * c.w + b];
        toDeletion[d] = c.trans[6 * ptrdiff_t(i0 + d - 1) + 4];
        stayDeletion[d] = c.trans[6 * ptrdiff_t(i0 + d - 1) + 5];
        // Column b's insertion values follow from the kept match values;
        // each row takes x[b] right after the row above has.
        const int i = i0 + d;
        const T* t = c.trans + 6 * ptrdiff_t(i - 1);
        carry[d] = x[b];
        x[b] = c.fM[(i - 1) * c.w + b] * t[2] + carry[d] * t[3];
    }
    const int groups = (g - b) / W;
    for (int step = 0; step < groups + count - 1; ++step) {
        const int firstRow = step - groups + 1 > 0 ? step - groups + 1 : 0;
        const int lastRow = step < count - 1 ? step : count - 1;
        for (int d = firstRow; d <= lastRow; ++d) {
            const int i = i0 + d, k = b + 1 + (step - d) * W;
            const T* t = c.trans + 6 * ptrdiff_t(i - 1);
            const T* mPrev = c.fM + (i - 1) * c.w;
            const T* yPrev = c.fY + (i - 1) * c.w;
            shifted[0] = carry[d];
            for (int j = 1; j < W; ++j) shifted[j] = x[k - 1 + j];
            carry[d] = x[k + W - 1];
            const typename L::V p = lane_priors<T>(hap + k - 1, read[i - 1], L::set1(c.matchPrior[i - 1]),
                                                   L::set1(c.mismatchPrior[i - 1]));
            const typename L::V xOld = L::load(x + k);
            L::store(c.fM + i * c.w + k,
                     L::mul(L::add(L::mul(L::load(mPrev + k - 1), L::set1(t[0])),
                                   L::mul(L::add(L::from_lanes(shifted), L::load(yPrev + k - 1)), L::set1(t[1]))),
                            p));
            L::store(x + k, L::add(L::mul(L::load(mPrev + k), L::set1(t[2])), L::mul(xOld, L::set1(t[3]))));
        }
        const T* mLanes[BAND];
        T* yLanes[BAND];
        for (int d = firstRow; d <= lastRow; ++d) {
            const int i = i0 + d, k = b + 1 + (step - d) * W;
            mLanes[d] = c.fM + i * c.w + k - 1;
            yLanes[d] = c.fY + i * c.w + k;
        }
        for (int j = 0; j < W; ++j) {
#pragma GCC unroll 4
            for (int d = 0; d < BAND; ++d) {
                if (d < firstRow || d > lastRow) continue;
                yRun[d] = mLanes[d][j] * toDeletion[d] + yRun[d] * stayDeletion[d];
                yLanes[d][j] = yRun[d];
            }
        }
    }
    for (int d = 0; d < count; ++d) forward_rest_rh(c, i0 + d, read[i0 + d - 1], hap, b + 1 + groups * W, g, carry[d]);
}

// Backward rows i0, i0 - 1, ..., i0 - count + 1 over offsets s+1..f: groups
// of W offsets from s + 1, each row one group behind the row below it, then
// the last (f - s) mod W offsets one by one. In lanes the transition
// multiplies before the prior and bM's three terms group as
// (B T0) p + (bX T2 + bY T4); bY chains along the row. The insertion row bX
// is read and written at the same offset, so the rows share it freely.
template <class T>
void backward_band_rh(const ReadByHaplotypeCells<T>& c, int n, int i0, int count, const char* read, int m,
                      const char* hap, int s, int f) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    T* x = c.bX;
    T toInsertion[BAND][W], yRun[BAND], stayDeletion[BAND];
    typename L::V viaMatch[BAND], xOld[BAND];
    char reversed[16];
    for (int d = 0; d < count; ++d) stayDeletion[d] = i0 - d >= 1 ? c.trans[6 * ptrdiff_t(i0 - d - 1) + 5] : T(0);
    if (s == 0) {
        for (int d = 0; d < count; ++d) backward_last_column_rh(c, n, i0 - d);
    }
    for (int d = 0; d < count; ++d) yRun[d] = c.bY[(n - i0 + d) * c.w + s];
    const int groups = (f - s) / W;
    for (int step = 0; step < groups + count - 1; ++step) {
        const int firstRow = step - groups + 1 > 0 ? step - groups + 1 : 0;
        const int lastRow = step < count - 1 ? step : count - 1;
        for (int d = firstRow; d <= lastRow; ++d) {
            const int i = i0 - d, o = s + 1 + (step - d) * W;
            const T* next = c.trans + 6 * ptrdiff_t(i);
            for (int j = 0; j < W; ++j) reversed[j] = hap[m - o - j];
            const typename L::V p = lane_priors<T>(reversed, read[i], L::set1(c.matchPrior[i]), L::set1(c.mismatchPrior[i]));
            const typename L::V below = L::load(c.bM + (n - i - 1) * c.w + o - 1);
            const typename L::V viaGap = L::mul(L::mul(below, L::set1(next[1])), p);
            viaMatch[d] = L::mul(L::mul(below, L::set1(next[0])), p);
            xOld[d] = L::load(x + o);
            L::store(x + o, L::add(viaGap, L::mul(xOld[d], L::set1(next[3]))));
            if (i >= 1) {
                L::store(toInsertion[d], viaGap);
            } else {
                L::store(c.bY + (n - i) * c.w + o, viaGap);
                L::store(c.bM + (n - i) * c.w + o, L::add(viaMatch[d], L::mul(xOld[d], L::set1(next[2]))));
            }
        }
        T* yLanes[BAND];
        T deletions[BAND][W + 1];  // bY(i, k + 1) of each lane, kept for bM
        for (int d = firstRow; d <= lastRow; ++d) {
            yLanes[d] = c.bY + (n - i0 + d) * c.w + s + 1 + (step - d) * W;
            deletions[d][0] = yRun[d];
        }
        for (int j = 0; j < W; ++j) {
#pragma GCC unroll 4
            for (int d = 0; d < BAND; ++d) {
                if (d < firstRow || d > lastRow || i0 - d < 1) continue;
                yRun[d] = toInsertion[d][j] + yRun[d] * stayDeletion[d];
                yLanes[d][j] = deletions[d][j + 1] = yRun[d];
            }
        }
        for (int d = firstRow; d <= lastRow; ++d) {
            const int i = i0 - d, o = s + 1 + (step - d) * W;
            if (i < 1) continue;
            const T* next = c.trans + 6 * ptrdiff_t(i);
            L::store(c.bM + (n - i) * c.w + o,
                     L::add(viaMatch[d], L::add(L::mul(xOld[d], L::set1(next[2])),
                                                L::mul(L::from_lanes(deletions[d]), L::set1(c.trans[6 * ptrdiff_t(i - 1) + 4])))));
        }
    }
    for (int d = 0; d < count; ++d) backward_rest_rh(c, n, i0 - d, read[i0 - d], m, hap, s + 1 + groups * W, f);
}
}  // namespace

template <class T>
double KERNEL_ENGINE_RH<T>::compute(int n, const char* read, int m, const char* hap, bool debug) {
    const typename EngineCommon<T>::ColumnPlan plan = this->planColumns(m, hap);
    const ReadByHaplotypeCells<T> cells{this->fM, this->fX, this->fY, this->bM, this->bX, this->bY,
                                        this->trans, this->matchPrior, this->mismatchPrior, this->rowStride, this->s0};
    if (plan.g > plan.b) {
        for (int k = plan.b; k <= plan.g; ++k) cells.fX[k] = 0;
        for (int i = 1; i <= n; i += BAND) {
            const int count = n - i + 1 < BAND ? n - i + 1 : BAND;
            forward_band_rh(cells, i, count, read, hap, plan.b, plan.g);
        }
    }
    if (plan.s == 0) cells.bX[0] = cells.s0;
    for (int o = plan.s + 1; o <= plan.f; ++o) cells.bX[o] = cells.s0;
    for (int i = n - 1; i >= 0; i -= BAND) {
        const int count = i + 1 < BAND ? i + 1 : BAND;
        backward_band_rh(cells, n, i, count, read, m, hap, plan.s, plan.f);
    }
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

// Forward column k from read position first to n as the scalar engine
// computes it; xUpOld is fX(first - 1, k - 1).
template <class T>
void forward_rest_hr(const HaplotypeByReadCells<T>& c, int k, int first, int n, const char* read, char hapBase,
                     T xUpOld) {
    T* x = c.insertionColumn;
    const T* mPrev = c.fM + (k - 1) * c.h;
    const T* yPrev = c.fY + (k - 1) * c.h;
    T* mCur = c.fM + k * c.h;
    T* yCur = c.fY + k * c.h;
    for (int i = first; i <= n; ++i) {
        const T xOld = x[i];
        const T p = kernel_prior(read[i - 1], hapBase, c.matchPrior[i - 1], c.mismatchPrior[i - 1]);
        mCur[i] = (mPrev[i - 1] * c.T0[i - 1] + (xUpOld + yPrev[i - 1]) * c.T1[i - 1]) * p;
        yCur[i] = mPrev[i] * c.T4[i - 1] + yPrev[i] * c.T5[i - 1];
        x[i] = mCur[i - 1] * c.T2[i - 1] + x[i - 1] * c.T3[i - 1];
        xUpOld = xOld;
    }
    c.insertionLastRow[k] = x[n];
}

// Backward offset o from read position top down to 0 as the scalar engine
// computes it; x is bX(top + 1, m - o).
template <class T>
void backward_rest_hr(const HaplotypeByReadCells<T>& c, int o, int top, const char* read, char hapBase, T x) {
    const T* mPrev = c.bM + (o - 1) * c.h;
    const T* yPrev = c.bY + (o - 1) * c.h;
    T* mCur = c.bM + o * c.h;
    T* yCur = c.bY + o * c.h;
    for (int i = top; i >= 0; --i) {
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

// Columns evaluated together: the serial insertion chain of one column
// costs a multiply and an add of latency per cell, so BAND columns run as a
// wavefront, each one lane group behind its left neighbour, and their chains
// interleave. Every cell keeps the grouping of its lane or of the scalar
// engine; only the order of evaluation changes.

// Forward columns k0..k0+count-1 (count <= BAND): groups of W read
// positions from the read's start, then the last n mod W one by one. Match
// and deletion values of a group depend on column k - 1 only; insertions
// chain down the read. All columns share the one insertion column buffer:
// each overwrites it one group behind its left neighbour and remembers the
// value it overwrote last (its carry), which its next group reads.
template <class T>
void forward_band_hr(const HaplotypeByReadCells<T>& c, int k0, int count, int n, const char* read, const char* hap) {
    using L = Lanes<T>;
    using V = typename L::V;
    constexpr int W = L::W;
    T* x = c.insertionColumn;
    // Per column: fX(i - 1, k - 1) left of its next group, its running
    // insertion value, and its last group's insertion values, which the
    // column to its right takes in registers one step later.
    T carry[BAND], ownLast[BAND], running[BAND];
    V chained[BAND];
    for (int d = 0; d < count; ++d) carry[d] = running[d] = x[0];
    const int groups = n / W;
    for (int step = 0; step < groups + count - 1; ++step) {
        const int firstColumn = step - groups + 1 > 0 ? step - groups + 1 : 0;
        const int lastColumn = step < count - 1 ? step : count - 1;
        for (int d = lastColumn; d >= firstColumn; --d) {
            const int k = k0 + d, i = 1 + (step - d) * W;
            const T* mPrev = c.fM + (k - 1) * c.h;
            const T* yPrev = c.fY + (k - 1) * c.h;
            // The band's first column reads the column before the band from
            // memory; the others take their left neighbour's last group.
            const V left = d == 0 ? L::load(x + i) : chained[d - 1];
            const V shifted = L::shift_up(left, carry[d]);
            T lanes[W];
            L::store(lanes, left);
            carry[d] = lanes[W - 1];
            const V p = lane_priors<T>(read + i - 1, hap[k - 1], L::load(c.matchPrior + i - 1), L::load(c.mismatchPrior + i - 1));
            const V m = L::mul(L::add(L::mul(L::load(mPrev + i - 1), L::load(c.T0 + i - 1)),
                                      L::mul(L::add(shifted, L::load(yPrev + i - 1)), L::load(c.T1 + i - 1))),
                               p);
            L::store(c.fM + k * c.h + i, m);
            L::store(c.fY + k * c.h + i, L::add(L::mul(L::load(mPrev + i), L::load(c.T4 + i - 1)),
                                                L::mul(L::load(yPrev + i), L::load(c.T5 + i - 1))));
        }
        T chain[BAND][W];
        const T* mLanes[BAND];
        int firstLane[BAND];
        for (int d = firstColumn; d <= lastColumn; ++d) {
            firstLane[d] = (step - d) * W;  // i - 1 of the group's first position
            mLanes[d] = c.fM + (k0 + d) * c.h + firstLane[d];
        }
#pragma GCC unroll 8
        for (int j = 0; j < W; ++j) {
#pragma GCC unroll 4
            for (int d = 0; d < BAND; ++d) {
                if (d < firstColumn || d > lastColumn) continue;
                const int at = firstLane[d] + j;
                running[d] = mLanes[d][j] * c.T2[at] + running[d] * c.T3[at];
                chain[d][j] = running[d];
            }
        }
        for (int d = firstColumn; d <= lastColumn; ++d) {
            chained[d] = L::from_lanes(chain[d]);
            L::store(x + firstLane[d] + 1, chained[d]);
        }
        if (step >= groups - 1) ownLast[step - groups + 1] = running[step - groups + 1];
    }
    for (int d = 0; d < count; ++d) {
        // The columns after this one have overwritten its last group's end.
        if (groups > 0) x[groups * W] = ownLast[d];
        forward_rest_hr(c, k0 + d, groups * W + 1, n, read, hap[k0 + d - 1], carry[d]);
    }
}

// Backward offsets o0..o0+count-1 (haplotype columns m - o): groups of W
// read positions from n - 1 down to r + 1, r = (n - 1) mod W, each offset
// one group behind the one before it; then r down to 0 one by one. Each
// offset's insertion state runs up the read on its own, lane after lane
// from the highest position; the offsets' chains interleave.
template <class T>
void backward_band_hr(const HaplotypeByReadCells<T>& c, int o0, int count, int n, const char* read, const char* hap,
                      int m) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    T running[BAND];
    T viaGapLanes[BAND][W], chain[BAND][W + 1];
    typename L::V viaMatch[BAND];
    for (int d = 0; d < count; ++d) running[d] = c.s0;
    const int r = (n - 1) % W;
    const int groups = (n - 1 - r) / W;
    for (int step = 0; step < groups + count - 1; ++step) {
        const int firstOffset = step - groups + 1 > 0 ? step - groups + 1 : 0;
        const int lastOffset = step < count - 1 ? step : count - 1;
        for (int d = firstOffset; d <= lastOffset; ++d) {
            const int o = o0 + d, low = n - (step - d + 1) * W;
            const T* mPrev = c.bM + (o - 1) * c.h;
            const T* yPrev = c.bY + (o - 1) * c.h;
            const typename L::V p = lane_priors<T>(read + low, hap[m - o], L::load(c.matchPrior + low), L::load(c.mismatchPrior + low));
            const typename L::V below = L::load(mPrev + low + 1);
            const typename L::V viaGap = L::mul(L::mul(below, L::load(c.T1 + low)), p);
            viaMatch[d] = L::mul(L::mul(below, L::load(c.T0 + low)), p);
            L::store(c.bY + o * c.h + low, L::add(viaGap, L::mul(L::load(yPrev + low), L::load(c.T5 + low - 1))));
            L::store(viaGapLanes[d], viaGap);
            chain[d][W] = running[d];
        }
        const T* stay[BAND];
        for (int d = firstOffset; d <= lastOffset; ++d) stay[d] = c.T3 + n - (step - d + 1) * W;
        for (int j = W - 1; j >= 0; --j) {
#pragma GCC unroll 4
            for (int d = 0; d < BAND; ++d) {
                if (d < firstOffset || d > lastOffset) continue;
                running[d] = viaGapLanes[d][j] + running[d] * stay[d][j];
                chain[d][j] = running[d];
            }
        }
        for (int d = firstOffset; d <= lastOffset; ++d) {
            const int o = o0 + d, low = n - (step - d + 1) * W;
            const T* yPrev = c.bY + (o - 1) * c.h;
            L::store(c.bM + o * c.h + low,
                     L::add(viaMatch[d], L::add(L::mul(L::from_lanes(chain[d] + 1), L::load(c.T2 + low)),
                                                L::mul(L::load(yPrev + low), L::load(c.T4 + low - 1)))));
        }
    }
    for (int d = 0; d < count; ++d) backward_rest_hr(c, o0 + d, r, read, hap[m - o0 - d], running[d]);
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
        for (int k = plan.b + 1; k <= plan.g; k += BAND) {
            const int count = plan.g - k + 1 < BAND ? plan.g - k + 1 : BAND;
            forward_band_hr(cells, k, count, n, read, hap);
        }
    }
    if (plan.s == 0) this->backwardLastColumn(n);
    const HaplotypeByReadCells<T> cells{this->fM, this->fY, this->bM, this->bY, nullptr, this->fX,
                                        this->T0, this->T1, this->T2, this->T3, this->T4, this->T5,
                                        this->matchPrior, this->mismatchPrior, this->rowStride, this->s0};
    for (int o = plan.s + 1; o <= plan.f; o += BAND) {
        const int count = plan.f - o + 1 < BAND ? plan.f - o + 1 : BAND;
        backward_band_hr(cells, o, count, n, read, hap, m);
    }
    return this->sumPaths(n, m, plan.g, debug, this->cellSteps(n, m));
}

template double KERNEL_ENGINE_HR<double>::compute(int, const char*, int, const char*, bool);
template double KERNEL_ENGINE_HR<float>::compute(int, const char*, int, const char*, bool);
