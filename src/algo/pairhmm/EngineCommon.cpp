#include "algo/pairhmm/EngineCommon.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "base/ByteOrder.h"
#include "base/Log10Tables.h"

namespace {
// How many bytes of a and b agree from their starts, at most limit. Every
// read compares each haplotype with the one before it, and sorted
// neighbours share most of their bases: eight at a time.
int common_prefix(const char* a, const char* b, int limit) {
    int k = 0;
    for (; k + 8 <= limit; k += 8) {
        const uint64_t differ = load_le<uint64_t>(a + k) ^ load_le<uint64_t>(b + k);
        if (differ) return k + std::countr_zero(differ) / 8;
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// How many bytes before aEnd and bEnd agree, at most limit; the byte
// nearest the end is the word's highest.
int common_suffix(const char* aEnd, const char* bEnd, int limit) {
    int k = 0;
    for (; k + 8 <= limit; k += 8) {
        const uint64_t differ = load_le<uint64_t>(aEnd - k - 8) ^ load_le<uint64_t>(bEnd - k - 8);
        if (differ) return k + std::countl_zero(differ) / 8;
    }
    while (k < limit && aEnd[-1 - k] == bEnd[-1 - k]) ++k;
    return k;
}
}  // namespace

template <class T>
EngineCommon<T>::EngineCommon(EngineLayout layout) : layout_(layout) {
    log10Scale = engine_scale_log10<T>(layout);
}

template <class T>
T EngineCommon<T>::forwardMatch(int i, int k) const {
    return layout_ == EngineLayout::ReadByHaplotype ? fM[i * rowStride + k] : fM[k * rowStride + i];
}

template <class T>
T EngineCommon<T>::forwardDeletion(int i, int k) const {
    return layout_ == EngineLayout::ReadByHaplotype ? fY[i * rowStride + k] : fY[k * rowStride + i];
}

template <class T>
T* EngineCommon<T>::layoutStorage(int maxReadLen_, int maxHapLen_, int scratchSize, int extraColumns) {
    PairHMM::Engine::initialize(maxReadLen_, maxHapLen_, scratchSize);
    // Six matrices of (R + 1)(H + 1) cells pass 2^31 bytes from reads and
    // haplotypes of a few thousand bases: sizes stay in 64 bits, and a size
    // beyond what a vector can hold is an allocation failure like any other.
    const uint64_t cells = uint64_t(int64_t(maxReadLen_) + 1) * uint64_t(int64_t(maxHapLen_) + 1 + extraColumns);
    const uint64_t elementLimit = (std::numeric_limits<size_t>::max() - 15) / sizeof(T) / 8;
    if (maxReadLen_ < 0 || maxHapLen_ < 0 || cells > elementLimit) throw std::bad_alloc();
    // After the eight per-position arrays: the vector kernels' byte codes,
    // with room for lane groups that run past either end.
    const uint64_t laneCodeSize = uint64_t(maxReadLen_) + uint64_t(maxHapLen_) + 2 * LANE_CODE_PAD;
    const uint64_t elements = 6 * cells + 8 * uint64_t(maxReadLen_) + laneCodeSize;
    const size_t bytes = size_t(elements * sizeof(T) + 15);
    if (bytes > storage.max_size()) throw std::bad_alloc();
    storage.resize(bytes);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(storage.data());
    T* base = reinterpret_cast<T*>((raw + 15) & ~uintptr_t(15));
    T* matrices[6];
    for (int j = 0; j < 6; ++j) matrices[j] = base + size_t(j) * cells;
    fM = matrices[0];
    fX = matrices[1];
    fY = matrices[2];
    bM = matrices[3];
    bX = matrices[4];
    bY = matrices[5];
    matchPrior = base + 6 * cells;
    mismatchPrior = matchPrior + maxReadLen_;
    s0 = T(ENGINE_SCALE) / T(maxHapLen_);
    laneCodes = mismatchPrior + 7 * ptrdiff_t(maxReadLen_) + LANE_CODE_PAD;
    lastRowSums_.assign(size_t(maxHapLen_) + 1, 0.0);
    return mismatchPrior + maxReadLen_;
}

template <class T>
void EngineCommon<T>::setPriors(int i, int baseQual) {
    const T err = log10_tables<T>().error_prob[baseQual];
    matchPrior[i] = T(1) - err;
    mismatchPrior[i] = err / T(3);
    if (i == 0) prevHap = nullptr;
}

template <class T>
typename EngineCommon<T>::ColumnPlan EngineCommon<T>::planColumns(int m, const char* hap) {
    int b = 0, s = 0;
    if (prevHap) {
        b = common_prefix(hap, prevHap, m < forwardCols ? m : forwardCols);
        s = common_suffix(hap + m, prevHap + prevHapLen, m < backwardCols ? m : backwardCols);
    }
    ColumnPlan plan{b, s, b, s};
    if (b + s < m) {
        plan.g = b + (m - b - s + 1) / 2;
        plan.f = m - plan.g;
    }
    prevHap = hap;
    prevHapLen = m;
    forwardCols = plan.g;
    backwardCols = plan.f;
    return plan;
}

template <class T>
double EngineCommon<T>::sumPaths(int n, int m, int b, int g, bool debug, const CellSteps& st) {
    auto forward = [&](const T* matrix, int i, int k) { return matrix[i * st.forwardStepI + k * st.forwardStepK]; };
    auto backward = [&](const T* matrix, int i, int k) {
        return matrix[st.backwardOrigin + i * st.backwardStepI + k * st.backwardStepK];
    };
    const int c = m - g;
    // The debug print lists every column, so it sums them all again.
    const int reused = debug ? 0 : b;
    double acc = reused > 0 ? lastRowSums_[size_t(reused)] : 0;
    for (int k = reused + 1; k <= g; ++k) {
        const T last = forward(fM, n, k);
        if (debug) fprintf(stderr, "fx[%d,%d] = %f\nfm[%d,%d] = %f\n", n, k - 1, double(fX[k - 1]), n, k, double(last));
        acc = acc + double(T(last + fX[k - 1]));
        lastRowSums_[size_t(k)] = acc;
    }
    const double start = double(fY[0]);  // a boundary cell that holds s0
    for (int i = n - 1; i >= 1; --i) {
        const T fm = forward(fM, i, g), fy = forward(fY, i, g);
        const T bm = backward(bM, i, g), by = backward(bY, i, g);
        if (debug) {
            fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, g, double(fm), n - i, c, double(bm));
            fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, g, double(fy), n - i, c, double(by));
        }
        acc = (double(by) / start) * double(fy) + ((double(bm) / start) * double(fm) + acc);
    }
    for (int k = m - 1; k >= g; --k) {
        const T by = backward(bY, 0, k);
        if (debug) fprintf(stderr, "by[%d,%d] = %f\n", n, m - k, double(by));
        acc = acc + double(by);
    }
    if (debug) fprintf(stderr, "sum = %f\n", acc);
    return std::log10((acc / double(m)) * double(maxHapLen)) - log10Scale;
}

template class EngineCommon<double>;
template class EngineCommon<float>;
