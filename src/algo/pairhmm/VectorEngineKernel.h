// The vector engines' compute(), written once over a lane type and built
// once per instruction set: the build wraps this file in a unit that
// defines KORVINTA_KERNEL_ISA_SSE41 or KORVINTA_KERNEL_ISA_AVX and compiles
// it with -msse4.1 or -mavx alone (cmake/Kernels.cmake). Nothing here may be
// an inline function shared with other units, or the linker could keep this
// unit's copy for everyone: helpers stay in the unnamed namespace, and the
// scalar bases' members are called, not compiled here.
#include <immintrin.h>

#include <cmath>
#include <limits>

#include "algo/pairhmm/VectorEngines.h"

namespace {
// Selections are written as bitwise operations, not blends: GCC turns a
// blend whose mask it cannot test in the instruction set's integer
// compares into per-lane branches.
//
// Lane masks: first_lanes(k) loads LANE_MASKS<T> + W - k, whose first k
// elements are all ones.
template <class Bits, int W>
struct LaneMaskTable {
    Bits bits[2 * W];
    constexpr LaneMaskTable() : bits{} {
        for (int j = 0; j < W; ++j) bits[j] = Bits(-1);
    }
};

#if defined(KORVINTA_KERNEL_ISA_AVX)
#define KERNEL_ENGINE_RH EngineRHAVX
#define KERNEL_ENGINE_HR EngineHRAVX
template <class T>
struct Lanes;
template <>
struct Lanes<float> {
    using V = __m256;
    static constexpr int W = 8;
    static constexpr LaneMaskTable<int, 8> masks{};
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V zero() { return _mm256_setzero_ps(); }
    static V select(V mask, V a, V b) { return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b)); }
    static V and_not(V mask, V v) { return _mm256_andnot_ps(mask, v); }
    // Equal, or either is the NaN that stands for 'N'. Two ordinary
    // predicates rather than EQ_UQ, which Valgrind takes for EQ_OQ.
    static V same_or_n(V a, V b) {
        return _mm256_or_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ), _mm256_cmp_ps(a, b, _CMP_UNORD_Q));
    }
    static V first_lanes(int k) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(masks.bits + W - k));
    }
    // {v1, .., v7, in}
    static V shift_down(V v, float in) {
        const V high = _mm256_permute2f128_ps(v, _mm256_set1_ps(in), 0x21);
        const V pairs = _mm256_shuffle_ps(v, high, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm256_shuffle_ps(v, pairs, _MM_SHUFFLE(2, 0, 2, 1));
    }
    // {in, v0, .., v6}
    static V shift_up(V v, float in) {
        const V low = _mm256_permute2f128_ps(v, _mm256_set1_ps(in), 0x02);
        const V pairs = _mm256_shuffle_ps(low, v, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm256_shuffle_ps(pairs, v, _MM_SHUFFLE(2, 1, 2, 0));
    }
    static void store_first(float* p, V v) { _mm_store_ss(p, _mm256_castps256_ps128(v)); }
    static void store_last(float* p, V v) {
        const __m128 high = _mm256_extractf128_ps(v, 1);
        _mm_store_ss(p, _mm_permute_ps(high, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    // Row l of out is element l of rows[0..7]; rows are W consecutive
    // vectors in memory, so the halves come in with the loads.
    static void transpose(const float* rows, V* out) {
        transpose_half(rows, out);
        transpose_half(rows + 4, out + 4);
    }
    // Lanes 0..3 (or 4..7, from rows + 4) of the eight rows.
    static void transpose_half(const float* rows, V* out) {
        const V a0 = halves(rows, rows + 32), a1 = halves(rows + 8, rows + 40);
        const V a2 = halves(rows + 16, rows + 48), a3 = halves(rows + 24, rows + 56);
        const V t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
        const V t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
        out[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        out[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        out[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        out[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    static V halves(const float* low, const float* high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
    }
    // Elements lo..hi-1 of v to p[lo..hi-1].
    static void store_lanes(float* p, V v, int lo, int hi) {
        const V mask = _mm256_andnot_ps(first_lanes(lo), first_lanes(hi));
        _mm256_maskstore_ps(p, _mm256_castps_si256(mask), v);
    }
};
template <>
struct Lanes<double> {
    using V = __m256d;
    static constexpr int W = 4;
    static constexpr LaneMaskTable<long long, 4> masks{};
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V zero() { return _mm256_setzero_pd(); }
    static V select(V mask, V a, V b) { return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b)); }
    static V and_not(V mask, V v) { return _mm256_andnot_pd(mask, v); }
    static V same_or_n(V a, V b) {
        return _mm256_or_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ), _mm256_cmp_pd(a, b, _CMP_UNORD_Q));
    }
    static V first_lanes(int k) {
        return _mm256_loadu_pd(reinterpret_cast<const double*>(masks.bits + W - k));
    }
    static V shift_down(V v, double in) {
        return _mm256_shuffle_pd(v, _mm256_permute2f128_pd(v, _mm256_set1_pd(in), 0x21), 0x5);
    }
    static V shift_up(V v, double in) {
        return _mm256_shuffle_pd(_mm256_permute2f128_pd(v, _mm256_set1_pd(in), 0x02), v, 0x5);
    }
    static void store_first(double* p, V v) { _mm_store_sd(p, _mm256_castpd256_pd128(v)); }
    static void store_last(double* p, V v) { _mm_storeh_pd(p, _mm256_extractf128_pd(v, 1)); }
    static void transpose(const double* rows, V* out) {
        for (int half = 0; half < 2; ++half) {
            const V a0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(rows + 2 * half)),
                                              _mm_loadu_pd(rows + 8 + 2 * half), 1);
            const V a1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(rows + 4 + 2 * half)),
                                              _mm_loadu_pd(rows + 12 + 2 * half), 1);
            out[2 * half] = _mm256_unpacklo_pd(a0, a1);
            out[2 * half + 1] = _mm256_unpackhi_pd(a0, a1);
        }
    }
    static void store_lanes(double* p, V v, int lo, int hi) {
        const V mask = _mm256_andnot_pd(first_lanes(lo), first_lanes(hi));
        _mm256_maskstore_pd(p, _mm256_castpd_si256(mask), v);
    }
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
    static constexpr LaneMaskTable<int, 4> masks{};
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V set1(float x) { return _mm_set1_ps(x); }
    static V zero() { return _mm_setzero_ps(); }
    static V select(V mask, V a, V b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    static V and_not(V mask, V v) { return _mm_andnot_ps(mask, v); }
    static V same_or_n(V a, V b) { return _mm_or_ps(_mm_cmpeq_ps(a, b), _mm_cmpunord_ps(a, b)); }
    static V first_lanes(int k) { return _mm_loadu_ps(reinterpret_cast<const float*>(masks.bits + W - k)); }
    static V shift_down(V v, float in) {
        return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(_mm_set1_ps(in)), _mm_castps_si128(v), 4));
    }
    static V shift_up(V v, float in) {
        return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(v), _mm_castps_si128(_mm_set1_ps(in)), 12));
    }
    static void store_first(float* p, V v) { _mm_store_ss(p, v); }
    static void store_last(float* p, V v) { _mm_store_ss(p, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }
    static void transpose(const float* rows, V* out) {
        V r0 = load(rows), r1 = load(rows + 4), r2 = load(rows + 8), r3 = load(rows + 12);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        out[0] = r0;
        out[1] = r1;
        out[2] = r2;
        out[3] = r3;
    }
    static void store_lanes(float* p, V v, int lo, int hi) {
        float lanes[4];
        store(lanes, v);
        for (int j = lo; j < hi; ++j) p[j] = lanes[j];
    }
};
template <>
struct Lanes<double> {
    using V = __m128d;
    static constexpr int W = 2;
    static constexpr LaneMaskTable<long long, 2> masks{};
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V set1(double x) { return _mm_set1_pd(x); }
    static V zero() { return _mm_setzero_pd(); }
    static V select(V mask, V a, V b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
    static V and_not(V mask, V v) { return _mm_andnot_pd(mask, v); }
    static V same_or_n(V a, V b) { return _mm_or_pd(_mm_cmpeq_pd(a, b), _mm_cmpunord_pd(a, b)); }
    static V first_lanes(int k) { return _mm_loadu_pd(reinterpret_cast<const double*>(masks.bits + W - k)); }
    static V shift_down(V v, double in) { return _mm_shuffle_pd(v, _mm_set1_pd(in), 0x1); }
    static V shift_up(V v, double in) { return _mm_shuffle_pd(_mm_set1_pd(in), v, 0x0); }
    static void store_first(double* p, V v) { _mm_store_sd(p, v); }
    static void store_last(double* p, V v) { _mm_storeh_pd(p, v); }
    static void transpose(const double* rows, V* out) {
        const V r0 = load(rows), r1 = load(rows + 2);
        out[0] = _mm_unpacklo_pd(r0, r1);
        out[1] = _mm_unpackhi_pd(r0, r1);
    }
    static void store_lanes(double* p, V v, int lo, int hi) {
        double lanes[2];
        store(lanes, v);
        for (int j = lo; j < hi; ++j) p[j] = lanes[j];
    }
};
#else
#error "a vector kernel unit names its instruction set"
#endif

// A byte as a lane value: 'N', which matches every byte, is a NaN, which
// compares equal-or-unordered with anything.
template <class T>
inline T byte_code(char c) {
    return c == 'N' ? std::numeric_limits<T>::quiet_NaN() : T(static_cast<unsigned char>(c));
}

// bytes[0..count-1] as codes at codes[0..count-1]; the pads on either side
// hold zeros for lanes that run past the ends.
template <class T>
void fill_codes(T* codes, const char* bytes, int count, int pad) {
    for (int j = -pad; j < 0; ++j) codes[j] = 0;
    for (int j = 0; j < count; ++j) codes[j] = byte_code<T>(bytes[j]);
    for (int j = count; j < count + pad; ++j) codes[j] = 0;
}

// The cells of one pass: cell (a, s) of a matrix lies at a * stride +
// origin + direction * s. Lanes hold W consecutive a; the sweep runs along
// s, each lane one step behind its neighbour (a wavefront), so every lane
// depends only on its neighbour's values of the step before and the serial
// chains of the scalar engines run across the lanes instead of along them.
// Each cell's products and sums are grouped as the scalar engine groups
// them (forward) or as the lane rule for its lane group says (backward):
// only the order of evaluating cells changes.
template <class T>
struct SweepMatrices {
    T *M, *Y;
    T* x;  // insertion values by s: read at a - 1 by the first lane, written by the last
    ptrdiff_t stride, origin, direction;
    // Whether the 2W - 2 cells past either end of every a are room that no
    // one reads, where a block of W lanes, the last one perhaps short,
    // writes whole rows (values of lanes outside sb + 1..se, or older ones).
    bool roomPastEnds = false;
    T* at(T* matrix, int a, int s) const { return matrix + a * stride + origin + direction * s; }
};

// The lane values one step multiplies by: per lane (constant along the
// sweep) or per step (loaded at the step's first lane).
template <class T>
struct Transitions {
    typename Lanes<T>::V t[6];
};
template <class T>
struct StepValues {
    typename Lanes<T>::V t[6], match, mismatch, code;
};

// The W steps of a block go to memory as one row of W values per lane:
// a0 + d, whose lane is W - 1 - d when the lanes are reversed, starts the
// block at s = firstS - d. A full block has every lane's W values inside
// the range written; the rows step from (a, s) to (a + 1, s - 1).
template <class T>
__attribute__((always_inline)) inline void store_full_block(const SweepMatrices<T>& c, T* matrix, const T* ring,
                                                            int a0, bool reversedLanes, int firstS) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    typename L::V rows[W];
    L::transpose(ring, rows);
    T* p = c.at(matrix, a0, firstS) - (c.direction < 0 ? W - 1 : 0);
    const ptrdiff_t next = c.stride - c.direction;
#pragma GCC unroll 8
    for (int d = 0; d < W; ++d) L::store(p + d * next, rows[reversedLanes ? W - 1 - d : d]);
}

// Any block: only s in lo..hi is written.
template <class T>
__attribute__((noinline)) void store_block(const SweepMatrices<T>& c, T* matrix, const T* ring, int a0, int count,
                                           bool reversedLanes, int firstS, int lo, int hi) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    if (count == W && firstS - (W - 1) >= lo && firstS + W - 1 <= hi) {
        store_full_block(c, matrix, ring, a0, reversedLanes, firstS);
        return;
    }
    typename L::V rows[W];
    L::transpose(ring, rows);
    for (int d = 0; d < count; ++d) {
        const int s = firstS - d;
        // Element j of the row is s + j going forward, s + W - 1 - j backward.
        int from = lo - s, to = hi + 1 - s;
        T* p = c.at(matrix, a0 + d, s);
        if (c.direction < 0) {
            p -= W - 1;
            from = W - 1 - (hi - s);
            to = W - (lo - s);
        }
        const typename L::V row = rows[reversedLanes ? W - 1 - d : d];
        if (from <= 0 && to >= W) {
            L::store(p, row);
        } else if (from < to && to > 0 && from < W) {
            L::store_lanes(p, row, from < 0 ? 0 : from, to > W ? W : to);
        }
    }
}
}  // namespace

namespace {
// Forward lanes: lane l holds a0 + W - 1 - l, so lane W - 1 leads and lane
// l stands at s = lead - (W - 1 - l): the per-step arrays, indexed by s,
// load in lane order. RH: a is the read row i, s the haplotype column k, the
// insertion state crosses lanes and x is the insertion row. HR: a is the
// haplotype column, s the read position, the deletion state crosses lanes
// and x is the insertion column of the column before the lanes.
template <class T>
struct ForwardSweep {
    SweepMatrices<T> cells;
    int sb, se;  // s = sb holds kept values; sb + 1..se are computed
    T* lastRow;  // HR: fX(n, k) by column
};

// The per-lane values of an RH stripe: read rows a0 + W - 1 - l.
template <class T>
StepValues<T> rh_forward_lanes(const T* trans, const T* matchPrior, const T* mismatchPrior, const char* read, int a0,
                               int lanes) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    T values[9][W] = {};
    for (int l = W - lanes; l < W; ++l) {
        const int i = a0 + W - 1 - l;
        for (int j = 0; j < 6; ++j) values[j][l] = trans[6 * ptrdiff_t(i - 1) + j];
        values[6][l] = matchPrior[i - 1];
        values[7][l] = mismatchPrior[i - 1];
        values[8][l] = byte_code<T>(read[i - 1]);
    }
    StepValues<T> v;
    for (int j = 0; j < 6; ++j) v.t[j] = L::load(values[j]);
    v.match = L::load(values[6]);
    v.mismatch = L::load(values[7]);
    v.code = L::load(values[8]);
    return v;
}

// The per-lane values of an HR stripe: the byte code of haplotype column
// columnOf(l) (1-based) in lane l.
template <class T, class ColumnOf>
StepValues<T> hr_lanes(const char* hap, int lanes, bool reversedLanes, ColumnOf columnOf) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    T codes[W] = {};
    for (int d = 0; d < lanes; ++d) codes[reversedLanes ? W - 1 - d : d] = byte_code<T>(hap[columnOf(d) - 1]);
    StepValues<T> v;
    v.code = L::load(codes);
    return v;
}

template <class T>
T lane_of(typename Lanes<T>::V v, int l) {
    T lanes[Lanes<T>::W];
    Lanes<T>::store(lanes, v);
    return lanes[l];
}

template <class T>
typename Lanes<T>::V lane_mask(int l) {
    return Lanes<T>::and_not(Lanes<T>::first_lanes(l), Lanes<T>::first_lanes(l + 1));
}

// Per-step arrays of HR (transitions, priors and read codes by read
// position); RH steps load only the haplotype codes.
template <class T>
struct StepArrays {
    const T* t[6];
    const T *match, *mismatch, *code;
};

// The values a stripe carries from step to step: each state of the step
// before, and the first three shifted by one lane (the cells at a - 1).
template <class T>
struct StripeState {
    typename Lanes<T>::V M, X, Y, sM, sX, sY;
    T* ringM;
    T* ringY;
};

// The M and Y rows of a block of W steps from their rings. A full stripe
// writes whole rows when the matrices keep room past the read's ends
// (rows past it land where nothing reads); any other block writes only s
// in sb + 1..se.
template <class T, class Sweep>
__attribute__((always_inline)) inline void store_block_rows(const Sweep& f, const StripeState<T>& st, int a0,
                                                            int count, bool reversedLanes, int firstS) {
    if (count == Lanes<T>::W && f.cells.roomPastEnds) {
        store_full_block(f.cells, f.cells.M, st.ringM, a0, reversedLanes, firstS);
        store_full_block(f.cells, f.cells.Y, st.ringY, a0, reversedLanes, firstS);
    } else {
        store_block(f.cells, f.cells.M, st.ringM, a0, count, reversedLanes, firstS, f.sb + 1, f.se);
        store_block(f.cells, f.cells.Y, st.ringY, a0, count, reversedLanes, firstS, f.sb + 1, f.se);
    }
}

// Which checks a step makes. Any: lanes may stand at or before sb, past
// se, or outside the stripe (count < W). Tail: every lane of a full stripe
// is past sb, and some may be beyond se; those compute values no cell
// reads, from in-values read past se, which memory holds within storage.
// None: every lane stands in sb + 1..se.
enum class Edge { None, Tail, Any };

// Step t of a forward stripe; EDGE steps are those where a lane stands at
// sb or any lane beyond se, or where a step writes fX(n, k).
template <class T, bool RH, Edge E>
__attribute__((always_inline)) inline void forward_step(const ForwardSweep<T>& f, const StepValues<T>& fixed,
                                                        const StepArrays<T>& arrays, int a0, int count, int t,
                                                        int slot, StripeState<T>& st) {
    using L = Lanes<T>;
    using V = typename L::V;
    constexpr int W = L::W;
    const SweepMatrices<T>& c = f.cells;
    constexpr bool EDGE = E != Edge::None;
    const int lead = f.sb + t, in = E != Edge::Any || lead < f.se ? lead : f.se, at = lead - W;  // at: s - 1 of lane 0
    Transitions<T> step = {{fixed.t[0], fixed.t[1], fixed.t[2], fixed.t[3], fixed.t[4], fixed.t[5]}};
    V match = fixed.match, mismatch = fixed.mismatch;
    if constexpr (!RH) {
        step = {{L::load(arrays.t[0] + at), L::load(arrays.t[1] + at), L::load(arrays.t[2] + at),
                 L::load(arrays.t[3] + at), L::load(arrays.t[4] + at), L::load(arrays.t[5] + at)}};
        match = L::load(arrays.match + at);
        mismatch = L::load(arrays.mismatch + at);
    }
    const V* tr = step.t;
    const V p = L::select(L::same_or_n(L::load(arrays.code + at), fixed.code), match, mismatch);
    const V nsM = L::shift_down(st.M, c.at(c.M, a0 - 1, 0)[in]), nsX = L::shift_down(st.X, c.x[in]),
            nsY = L::shift_down(st.Y, c.at(c.Y, a0 - 1, 0)[in]);
    V newM = L::mul(L::add(L::mul(st.sM, tr[0]), L::mul(L::add(st.sX, st.sY), tr[1])), p);
    V newX, newY;
    if constexpr (RH) {
        newX = L::add(L::mul(nsM, tr[2]), L::mul(nsX, tr[3]));
        newY = L::add(L::mul(st.M, tr[4]), L::mul(st.Y, tr[5]));
    } else {
        newX = L::add(L::mul(st.M, tr[2]), L::mul(st.X, tr[3]));
        newY = L::add(L::mul(nsM, tr[4]), L::mul(nsY, tr[5]));
    }
    const int trail = W - count;  // the lane of the last a
    if (E == Edge::Any && t < count) {  // a0 + t stands at sb, whose values are kept
        const V mask = lane_mask<T>(W - 1 - t);
        newM = L::select(mask, L::set1(*c.at(c.M, a0 + t, f.sb)), newM);
        newY = L::select(mask, L::set1(*c.at(c.Y, a0 + t, f.sb)), newY);
        if constexpr (!RH) newX = L::and_not(mask, newX);
    }
    const int sLast = lead - (count - 1);
    if (!EDGE || (sLast >= f.sb && sLast <= f.se)) {
        if (trail == 0) {
            L::store_first(c.x + sLast, newX);
        } else {
            c.x[sLast] = lane_of<T>(newX, trail);
        }
    }
    if (EDGE && !RH && lead >= f.se) {
        const int l = f.se - lead + W - 1;  // the lane at the read's last position
        if (l >= trail) f.lastRow[a0 + W - 1 - l] = lane_of<T>(newX, l);
    }
    L::store(st.ringM + W * slot, newM);
    L::store(st.ringY + W * slot, newY);
    st.sM = nsM;
    st.sX = nsX;
    st.sY = nsY;
    st.M = newM;
    st.X = newX;
    st.Y = newY;
}

// Blocks t0.. of a stripe until step tEnd, the last perhaps short; full
// ones (Edge::None) from block t0 while every lane stays in sb + 1..se.
// Returns the step after the blocks. Kept out of line with local copies of
// what the steps read, so that the compiler holds them in registers: the
// vector stores may alias anything else.
template <class T, bool RH, Edge E>
__attribute__((noinline)) int forward_blocks(const ForwardSweep<T>& sweep, const StepValues<T>& lanes,
                                             const StepArrays<T>& perStep, int a0, int count, int t0, int tEnd,
                                             StripeState<T>& state) {
    constexpr int W = Lanes<T>::W;
    const ForwardSweep<T> f = sweep;
    const StepValues<T> fixed = lanes;
    const StepArrays<T> arrays = perStep;
    StripeState<T> st = state;
    if constexpr (E == Edge::None) {
        for (; t0 + W <= f.se - f.sb; t0 += W) {
#pragma GCC unroll 8
            for (int k = 0; k < W; ++k) forward_step<T, RH, E>(f, fixed, arrays, a0, W, t0 + k, k, st);
            store_full_block(f.cells, f.cells.M, st.ringM, a0, true, f.sb + t0);
            store_full_block(f.cells, f.cells.Y, st.ringY, a0, true, f.sb + t0);
        }
    } else {
        for (; t0 < tEnd; t0 += W) {
            const int end = t0 + W < tEnd ? t0 + W : tEnd;
            for (int t = t0; t < end; ++t) forward_step<T, RH, E>(f, fixed, arrays, a0, count, t, t - t0, st);
            store_block_rows(f, st, a0, count, true, f.sb + t0);
        }
    }
    state = st;  // the rings stay where they were
    return t0;
}

// One stripe of lanes a0..a0+count-1 over s = sb..se, forward, in blocks
// of W steps whose values go to memory together.
template <class T, bool RH>
void forward_stripe(const ForwardSweep<T>& f, const StepValues<T>& fixed, const StepArrays<T>& arrays, int a0,
                    int count) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    alignas(32) T ringM[W * W], ringY[W * W];
    StripeState<T> st{L::zero(), L::zero(), L::zero(), L::zero(), L::zero(), L::zero(), ringM, ringY};
    const int steps = f.se - f.sb + W;
    if (count < W) {
        forward_blocks<T, RH, Edge::Any>(f, fixed, arrays, a0, count, 0, steps, st);
        return;
    }
    int t0 = forward_blocks<T, RH, Edge::Any>(f, fixed, arrays, a0, count, 0, W, st);
    t0 = forward_blocks<T, RH, Edge::None>(f, fixed, arrays, a0, count, t0, steps, st);
    forward_blocks<T, RH, Edge::Tail>(f, fixed, arrays, a0, count, t0, steps, st);
}

// Backward lanes: lane l holds a0 + l, so lane 0 leads and lane l stands at
// s = lead - l: arrays indexed against s load in lane order. RH: a = n - i
// (the backward row), s the offset from the haplotype's end, the insertion
// state crosses lanes and x is the insertion row. HR: a is the offset, s =
// n - i, the deletion state crosses lanes and the insertion state runs
// along each lane from xStart.
template <class T>
struct BackwardSweep {
    SweepMatrices<T> cells;
    int sb, se;  // s = sb holds kept values; sb + 1..se are computed
    int sSplit;  // lane groups cover s <= sSplit; beyond, the scalar grouping
    int origin;  // per-step arrays are read at origin - s (m for RH, n for HR)
    T xStart;
};

// The per-lane values of an RH stripe: read rows i = n - a0 - l, with the
// transitions of position i + 1 and, from position i, those into and along
// a deletion (zero in row 0, where the deletion term is absent).
template <class T>
StepValues<T> rh_backward_lanes(const T* trans, const T* matchPrior, const T* mismatchPrior, const char* read,
                                int n, int a0, int lanes) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    T values[9][W] = {};
    for (int l = 0; l < lanes; ++l) {
        const int i = n - a0 - l;
        for (int j = 0; j < 4; ++j) values[j][l] = trans[6 * ptrdiff_t(i) + j];
        for (int j = 4; j < 6; ++j) values[j][l] = i >= 1 ? trans[6 * ptrdiff_t(i - 1) + j] : T(0);
        values[6][l] = matchPrior[i];
        values[7][l] = mismatchPrior[i];
        values[8][l] = byte_code<T>(read[i]);
    }
    StepValues<T> v;
    for (int j = 0; j < 6; ++j) v.t[j] = L::load(values[j]);
    v.match = L::load(values[6]);
    v.mismatch = L::load(values[7]);
    v.code = L::load(values[8]);
    return v;
}

// The three backward values of a step's lanes, grouped as lane groups
// group them: bM = (B T0) p + (bX T2 + bY T4), bX = (B T1) p + bX T3,
// bY = (B T1) p + bY T5.
template <class T>
void backward_lane_grouping(const Transitions<T>& v, typename Lanes<T>::V p, typename Lanes<T>::V B,
                            typename Lanes<T>::V x, typename Lanes<T>::V y, typename Lanes<T>::V out[3]) {
    using L = Lanes<T>;
    const typename L::V viaMatch = L::mul(L::mul(B, v.t[0]), p), viaGap = L::mul(L::mul(B, v.t[1]), p);
    out[0] = L::add(viaMatch, L::add(L::mul(x, v.t[2]), L::mul(y, v.t[4])));
    out[1] = L::add(viaGap, L::mul(x, v.t[3]));
    out[2] = L::add(viaGap, L::mul(y, v.t[5]));
}

// The same as the scalar engine groups them: q = B p, bM = (q T0 + bX T2)
// + bY T4, bX = bX T3 + q T1, bY = bY T5 + q T1.
template <class T>
void backward_scalar_grouping(const Transitions<T>& v, typename Lanes<T>::V p, typename Lanes<T>::V B,
                              typename Lanes<T>::V x, typename Lanes<T>::V y, typename Lanes<T>::V out[3]) {
    using L = Lanes<T>;
    const typename L::V q = L::mul(B, p), gap = L::mul(q, v.t[1]);
    out[0] = L::add(L::add(L::mul(q, v.t[0]), L::mul(x, v.t[2])), L::mul(y, v.t[4]));
    out[1] = L::add(L::mul(x, v.t[3]), gap);
    out[2] = L::add(L::mul(y, v.t[5]), gap);
}

// How the cells of a backward step group their products and sums.
enum class Grouping { Lanes, Scalar, Mixed };

// The backward values of one step; in a Mixed step the first scalarLanes
// lanes stand past the lane groups.
template <class T, Grouping GROUPING>
__attribute__((always_inline)) inline void backward_values(const Transitions<T>& v, typename Lanes<T>::V p,
                                                           typename Lanes<T>::V B, typename Lanes<T>::V x,
                                                           typename Lanes<T>::V y, int scalarLanes,
                                                           typename Lanes<T>::V out[3]) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    if constexpr (GROUPING == Grouping::Lanes) {
        backward_lane_grouping<T>(v, p, B, x, y, out);
    } else if constexpr (GROUPING == Grouping::Scalar) {
        backward_scalar_grouping<T>(v, p, B, x, y, out);
    } else {
        typename L::V lanes[3];
        backward_lane_grouping<T>(v, p, B, x, y, lanes);
        backward_scalar_grouping<T>(v, p, B, x, y, out);
        const typename L::V mask = L::first_lanes(scalarLanes < 0 ? 0 : scalarLanes > W ? W : scalarLanes);
        out[0] = L::select(mask, out[0], lanes[0]);
        out[1] = L::select(mask, out[1], lanes[1]);
        out[2] = L::select(mask, out[2], lanes[2]);
    }
}

// Step t of a backward stripe; EDGE steps are those where a lane stands at
// sb or any lane beyond se, or at read position 0 (HR).
template <class T, bool RH, Edge E, Grouping GROUPING>
__attribute__((always_inline)) inline void backward_step(const BackwardSweep<T>& f, const StepValues<T>& fixed,
                                                         const StepArrays<T>& arrays, int a0, int count, int t,
                                                         int slot, StripeState<T>& st) {
    using L = Lanes<T>;
    using V = typename L::V;
    constexpr int W = L::W;
    const SweepMatrices<T>& c = f.cells;
    constexpr bool EDGE = E != Edge::None;
    const int lead = f.sb + t, in = E != Edge::Any || lead < f.se ? lead : f.se, at = f.origin - lead;
    Transitions<T> v = {{fixed.t[0], fixed.t[1], fixed.t[2], fixed.t[3], fixed.t[4], fixed.t[5]}};
    V match = fixed.match, mismatch = fixed.mismatch;
    if constexpr (!RH) {
        v = {{L::load(arrays.t[0] + at), L::load(arrays.t[1] + at), L::load(arrays.t[2] + at),
              L::load(arrays.t[3] + at), L::load(arrays.t[4] + at - 1), L::load(arrays.t[5] + at - 1)}};
        if (EDGE && lead >= f.origin && lead < f.origin + W) {  // row 0 has no deletion term
            const V row0 = lane_mask<T>(lead - f.origin);
            v.t[4] = L::and_not(row0, v.t[4]);
            v.t[5] = L::and_not(row0, v.t[5]);
        }
        match = L::load(arrays.match + at);
        mismatch = L::load(arrays.mismatch + at);
    }
    const V p = L::select(L::same_or_n(L::load(arrays.code + at), fixed.code), match, mismatch);
    const V nsM = L::shift_up(st.M, *c.at(c.M, a0 - 1, in));
    V x = st.X, y = st.Y;
    if constexpr (RH) {
        x = L::shift_up(st.X, c.x[in]);
    } else {
        y = L::shift_up(st.Y, *c.at(c.Y, a0 - 1, in));
    }
    V out[3];
    backward_values<T, GROUPING>(v, p, st.sM, x, y, lead - f.sSplit, out);
    if (E == Edge::Any && t < count) {  // a0 + t stands at sb, whose values are kept
        const V mask = lane_mask<T>(t);
        out[0] = L::select(mask, L::set1(*c.at(c.M, a0 + t, f.sb)), out[0]);
        out[2] = L::select(mask, L::set1(*c.at(c.Y, a0 + t, f.sb)), out[2]);
        if constexpr (!RH) out[1] = L::select(mask, L::set1(f.xStart), out[1]);
    }
    if constexpr (RH) {
        const int sLast = lead - (count - 1);
        if (!EDGE || (sLast > f.sb && sLast <= f.se)) {
            if (count == W) {
                L::store_last(c.x + sLast, out[1]);
            } else {
                c.x[sLast] = lane_of<T>(out[1], count - 1);
            }
        }
    }
    const int ringSlot = c.direction > 0 ? slot : W - 1 - slot;
    L::store(st.ringM + W * ringSlot, out[0]);
    L::store(st.ringY + W * ringSlot, out[2]);
    st.sM = nsM;
    st.M = out[0];
    st.X = out[1];
    st.Y = out[2];
}

// Blocks t0.. of a stripe until step tEnd, as forward_blocks; full ones
// (Edge::None) also stay in lane groups. Edge::Tail blocks may also be full
// ones whose lanes leave the lane groups.
template <class T, bool RH, Edge E>
__attribute__((noinline)) int backward_blocks(const BackwardSweep<T>& sweep, const StepValues<T>& lanes,
                                              const StepArrays<T>& perStep, int a0, int count, int t0, int tEnd,
                                              StripeState<T>& state) {
    constexpr int W = Lanes<T>::W;
    const BackwardSweep<T> f = sweep;
    const StepValues<T> fixed = lanes;
    const StepArrays<T> arrays = perStep;
    StripeState<T> st = state;
    if constexpr (E == Edge::None) {
        for (; t0 + W <= f.se - f.sb && t0 + W - 1 <= f.sSplit - f.sb; t0 += W) {
#pragma GCC unroll 8
            for (int k = 0; k < W; ++k) {
                backward_step<T, RH, E, Grouping::Lanes>(f, fixed, arrays, a0, W, t0 + k, k, st);
            }
            store_full_block(f.cells, f.cells.M, st.ringM, a0, false, f.sb + t0);
            store_full_block(f.cells, f.cells.Y, st.ringY, a0, false, f.sb + t0);
        }
    } else {
        for (; t0 < tEnd; t0 += W) {
            const int end = t0 + W < tEnd ? t0 + W : tEnd;
            // Lanes past the lane groups: lead - sSplit from the block's
            // first step to its last.
            const int scalarFirst = f.sb + t0 - f.sSplit, scalarLast = f.sb + end - 1 - f.sSplit;
            const bool edge = !(t0 >= W && count == W && f.sb + end <= f.se);
            if (scalarLast <= 0 && edge) {
                for (int t = t0; t < end; ++t) {
                    backward_step<T, RH, E, Grouping::Lanes>(f, fixed, arrays, a0, count, t, t - t0, st);
                }
            } else if (scalarLast <= 0) {
                for (int t = t0; t < end; ++t) {
                    backward_step<T, RH, Edge::None, Grouping::Lanes>(f, fixed, arrays, a0, count, t, t - t0, st);
                }
            } else if (scalarFirst >= W && edge) {
                for (int t = t0; t < end; ++t) {
                    backward_step<T, RH, E, Grouping::Scalar>(f, fixed, arrays, a0, count, t, t - t0, st);
                }
            } else if (scalarFirst >= W) {
                for (int t = t0; t < end; ++t) {
                    backward_step<T, RH, Edge::None, Grouping::Scalar>(f, fixed, arrays, a0, count, t, t - t0, st);
                }
            } else {
                for (int t = t0; t < end; ++t) {
                    backward_step<T, RH, E, Grouping::Mixed>(f, fixed, arrays, a0, count, t, t - t0, st);
                }
            }
            store_block_rows(f, st, a0, count, false, f.sb + t0);
        }
    }
    state = st;  // the rings stay where they were
    return t0;
}

// One stripe of lanes a0..a0+count-1 over s = sb..se, backward, in blocks
// of W steps whose values go to memory together.
template <class T, bool RH>
void backward_stripe(const BackwardSweep<T>& f, const StepValues<T>& fixed, const StepArrays<T>& arrays, int a0,
                     int count) {
    using L = Lanes<T>;
    constexpr int W = L::W;
    alignas(32) T ringM[W * W], ringY[W * W];
    StripeState<T> st{L::zero(), L::zero(), L::zero(), L::zero(), L::zero(), L::zero(), ringM, ringY};
    const int steps = f.se - f.sb + W;
    if (count < W) {
        backward_blocks<T, RH, Edge::Any>(f, fixed, arrays, a0, count, 0, steps, st);
        return;
    }
    int t0 = backward_blocks<T, RH, Edge::Any>(f, fixed, arrays, a0, count, 0, W, st);
    t0 = backward_blocks<T, RH, Edge::None>(f, fixed, arrays, a0, count, t0, steps, st);
    backward_blocks<T, RH, Edge::Tail>(f, fixed, arrays, a0, count, t0, steps, st);
}
}  // namespace

template <class T>
double KERNEL_ENGINE_RH<T>::compute(int n, const char* read, int m, const char* hap, bool debug) {
    constexpr int W = Lanes<T>::W;
    const typename EngineCommon<T>::ColumnPlan plan = this->planColumns(m, hap);
    const ptrdiff_t w = this->rowStride;
    fill_codes(this->laneCodes, hap, m, 2 * W);
    StepArrays<T> arrays{};
    arrays.code = this->laneCodes;
    if (plan.g > plan.b) {
        for (int k = plan.b; k <= plan.g; ++k) this->fX[k] = 0;
        const ForwardSweep<T> sweep{{this->fM, this->fY, this->fX, w, 0, 1}, plan.b, plan.g, nullptr};
        for (int a0 = 1; a0 <= n; a0 += W) {
            const int count = n - a0 + 1 < W ? n - a0 + 1 : W;
            const StepValues<T> lanes =
                rh_forward_lanes(this->trans, this->matchPrior, this->mismatchPrior, read, a0, count);
            forward_stripe<T, true>(sweep, lanes, arrays, a0, count);
        }
    }
    T* x = this->bX;  // bX(i + 1, k) by offset, then bX(i, k)
    for (int o = plan.s + 1; o <= plan.f; ++o) x[o] = this->s0;
    if (plan.s == 0) {
        // Offset 0, haplotype column m, depends on the read alone.
        x[0] = this->s0;
        for (int i = n - 1; i >= 0; --i) {
            const T old = x[0];
            this->bM[(n - i) * w] = old * this->trans[6 * ptrdiff_t(i) + 2];
            x[0] = old * this->trans[6 * ptrdiff_t(i) + 3];
            this->bY[(n - i) * w] = 0;
        }
    }
    if (plan.f > plan.s) {
        const int split = plan.s + (plan.f - plan.s) / W * W;
        const BackwardSweep<T> sweep{{this->bM, this->bY, x, w, 0, 1}, plan.s, plan.f, split, m, this->s0};
        for (int a0 = 1; a0 <= n; a0 += W) {
            const int count = n - a0 + 1 < W ? n - a0 + 1 : W;
            const StepValues<T> lanes =
                rh_backward_lanes(this->trans, this->matchPrior, this->mismatchPrior, read, n, a0, count);
            backward_stripe<T, true>(sweep, lanes, arrays, a0, count);
        }
    }
    return this->sumPaths(n, m, plan.b, plan.g, debug, this->cellSteps(n, m));
}

template double KERNEL_ENGINE_RH<double>::compute(int, const char*, int, const char*, bool);
template double KERNEL_ENGINE_RH<float>::compute(int, const char*, int, const char*, bool);

template <class T>
double KERNEL_ENGINE_HR<T>::compute(int n, const char* read, int m, const char* hap, bool debug) {
    constexpr int W = Lanes<T>::W;
    int backwardStart = 0;
    const typename EngineCommon<T>::ColumnPlan plan = this->planVisit(n, m, hap, backwardStart);
    const ptrdiff_t h = this->rowStride;
    const bool room = h - 1 - n >= 2 * W - 2;  // rows after n in every column
    fill_codes(this->laneCodes, read, n, 2 * W);
    const StepArrays<T> arrays{{this->T0, this->T1, this->T2, this->T3, this->T4, this->T5},
                               this->matchPrior, this->mismatchPrior, this->laneCodes};
    if (plan.g > plan.b) {
        T* column = this->insertionColumn(n, plan.b);
        const ForwardSweep<T> sweep{{this->fM, this->fY, column, h, 0, 1, room}, 0, n, this->fX};
        // The last block runs full too: its lanes past g take their values
        // from the ones before them and give none back, and a full block
        // takes the vector path all along, a short one the checked one.
        for (int a0 = plan.b + 1; a0 <= plan.g; a0 += W) {
            const int count = plan.g - a0 + 1 < W ? plan.g - a0 + 1 : W;
            const StepValues<T> lanes = hr_lanes<T>(hap, count, true, [a0](int d) { return a0 + d; });
            forward_stripe<T, false>(sweep, lanes, arrays, a0, W);
        }
    }
    if (backwardStart == 0) this->backwardLastColumn(n);
    if (plan.f > backwardStart) {
        const int split = n - 1 - (n - 1) % W;  // positions r + 1..n - 1 in lane groups
        const BackwardSweep<T> sweep{{this->bM, this->bY, nullptr, h, n, -1, room}, 0, n, split, n, this->s0};
        for (int a0 = backwardStart + 1; a0 <= plan.f; a0 += W) {
            const int count = plan.f - a0 + 1 < W ? plan.f - a0 + 1 : W;
            const StepValues<T> lanes = hr_lanes<T>(hap, count, false, [a0, m](int d) { return m - a0 - d + 1; });
            backward_stripe<T, false>(sweep, lanes, arrays, a0, W);
        }
    }
    this->keepVisitColumns(n);
    return this->sumPaths(n, m, plan.b, plan.g, debug, this->cellSteps(n, m));
}

template double KERNEL_ENGINE_HR<double>::compute(int, const char*, int, const char*, bool);
template double KERNEL_ENGINE_HR<float>::compute(int, const char*, int, const char*, bool);
