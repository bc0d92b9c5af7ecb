#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "algo/pairhmm/EngineHR.h"
#include "algo/pairhmm/EngineRH.h"
#include "algo/pairhmm/EngineTestSupport.h"
#include "algo/pairhmm/HaplotypeLists.h"
#include "algo/pairhmm/VectorEngines.h"
#include "base/InstructionSets.h"
#include "base/Log10Tables.h"

namespace {
struct VectorEngineCase {
    const char* name;
    const char* scalarName;
    bool avx;
};

// A vector engine and its scalar base, or none when this processor lacks
// the instruction set.
std::unique_ptr<PairHMM::Engine> create_or_skip(const VectorEngineCase& c) {
    const InstructionSets& sets = processor_instruction_sets();
    if (c.avx ? !sets.avx : !sets.sse41) return nullptr;
    return PairHMM::createEngine(c.name);
}

template <class T>
const EngineCommon<T>* cells_of(const PairHMM::Engine* e) {
    return dynamic_cast<const EngineCommon<T>*>(e);
}

// Forward cells fM and fY of rows 0..n and columns 0..g, and fX(n, k) for
// k < g, bit for bit, g being the split column of the last haplotype.
template <class T>
void expect_same_forward(const PairHMM::Engine* vector, const PairHMM::Engine* scalar, int n) {
    const EngineCommon<T>* a = cells_of<T>(vector);
    const EngineCommon<T>* b = cells_of<T>(scalar);
    ASSERT_TRUE(a && b);
    const int g = a->splitColumn();
    ASSERT_EQ(g, b->splitColumn());
    for (int i = 0; i <= n; ++i) {
        for (int k = 0; k <= g; ++k) {
            ASSERT_EQ(a->forwardMatch(i, k), b->forwardMatch(i, k)) << i << "," << k;
            ASSERT_EQ(a->forwardDeletion(i, k), b->forwardDeletion(i, k)) << i << "," << k;
        }
    }
    for (int k = 0; k < g; ++k) ASSERT_EQ(a->forwardInsertionLastRow(k), b->forwardInsertionLastRow(k)) << k;
}

// The backward matrices are the engines' own; a class derived from their
// common base may name them, and the pointers to members it forms read them
// on any engine without a reading interface made for tests alone.
template <class T>
struct BackwardMatrices : EngineCommon<T> {
    static constexpr T* EngineCommon<T>::*match() { return &BackwardMatrices::bM; }
    static constexpr T* EngineCommon<T>::*deletion() { return &BackwardMatrices::bY; }
    static constexpr ptrdiff_t EngineCommon<T>::*stride() { return &BackwardMatrices::rowStride; }
    static constexpr T EngineCommon<T>::*start() { return &BackwardMatrices::s0; }
};

// Backward cell (i, offset) of an engine, the offset counted from the
// haplotype's end: read by haplotype at row n - i, haplotype by read at
// column i of row offset.
template <class T>
struct BackwardCell {
    const EngineCommon<T>& engine;
    bool readByHaplotype;
    int n;

    T at(T* EngineCommon<T>::*matrix, int i, int offset) const {
        const ptrdiff_t stride = engine.*BackwardMatrices<T>::stride();
        const T* cells = engine.*matrix;
        return readByHaplotype ? cells[(n - i) * stride + offset] : cells[offset * stride + i];
    }
    T match(int i, int offset) const { return at(BackwardMatrices<T>::match(), i, offset); }
    T deletion(int i, int offset) const { return at(BackwardMatrices<T>::deletion(), i, offset); }
};

// The scalar twin of a vector engine's backward pass: the cells of every
// haplotype of one read, with the reuse and split of the engines and, cell
// by cell, the grouping the engine's rule gives it: lanes multiply by the
// transition before the prior and group the match value's three terms as
// B T0 p + (bX T2 + bY T4); every other cell groups as the scalar engines
// do. lanes 0 is the scalar engine itself. Read by haplotype, lanes cover
// offsets s + 1 up in whole groups of W; haplotype by read, read positions
// r + 1..n - 1 with r = (n - 1) mod W, position 0 never.
template <class T>
class BackwardTwin {
public:
    BackwardTwin(const EngineRead& read, int maxHapLen, T start, int lanes, bool readByHaplotype)
        : n_(read.size()), s0_(start), lanes_(lanes), readByHaplotype_(readByHaplotype), read_(read.bases),
          cells_(size_t(n_ + 1) * size_t(maxHapLen + 1)) {
        const Log10Tables<T>& tables = log10_tables<T>();
        for (int i = 0; i < n_; ++i) {
            const int lo = std::min(read.ins[i], read.del[i]), hi = std::max(read.ins[i], read.del[i]);
            const T gapCont = tables.error_prob[read.gcp];
            transitions_.push_back({tables.match_to_match[lo + hi * (hi + 1) / 2], T(1) - gapCont,
                                    tables.error_prob[read.ins[i]], gapCont, tables.error_prob[read.del[i]], gapCont});
            matchPrior_.push_back(T(1) - tables.error_prob[read.qual[i]]);
            mismatchPrior_.push_back(tables.error_prob[read.qual[i]] / T(3));
        }
        for (int c = 0; c <= maxHapLen; ++c) cell(n_, c) = {s0_, 0};
    }

    // One compute() of the engines: offsets s + 1..f of the split, and
    // offset 0 when nothing is kept.
    void compute(const std::string& hap) {
        const int m = int(hap.size());
        int b = 0, s = 0;
        if (!previous_.empty()) {
            const int last = int(previous_.size());
            while (b < std::min(m, forwardCols_) && hap[size_t(b)] == previous_[size_t(b)]) ++b;
            while (s < std::min(m, backwardCols_) && hap[size_t(m - 1 - s)] == previous_[size_t(last - 1 - s)]) ++s;
        }
        const int g = b + s < m ? b + (m - b - s + 1) / 2 : b;
        const int f = b + s < m ? m - g : s;
        previous_ = hap;
        forwardCols_ = g;
        backwardCols_ = f;
        if (s == 0) lastColumn();
        for (int c = s + 1; c <= f; ++c) column(hap, m, c, s, f);
        f_ = f;
    }

    T match(int i, int offset) const { return cells_[index(i, offset)].match; }
    T deletion(int i, int offset) const { return cells_[index(i, offset)].deletion; }
    int offsets() const { return f_; }

private:
    struct Cell {
        T match, deletion;
    };
    size_t index(int i, int offset) const { return size_t(offset) * size_t(n_ + 1) + size_t(i); }
    Cell& cell(int i, int offset) { return cells_[index(i, offset)]; }

    bool inLanes(int i, int offset, int s, int f) const {
        if (lanes_ == 0) return false;
        if (readByHaplotype_) return offset <= s + (f - s) / lanes_ * lanes_;
        return i > (n_ - 1) % lanes_;
    }

    void lastColumn() {
        T x = s0_;
        for (int i = n_ - 1; i >= 0; --i) {
            cell(i, 0) = {x * transitions_[size_t(i)][2], 0};
            x = x * transitions_[size_t(i)][3];
        }
    }

    // Offset c is haplotype column k = m - c; its cells take bM(i + 1, k + 1)
    // and bY(i, k + 1) from offset c - 1, bX(i + 1, k) running down the read.
    void column(const std::string& hap, int m, int c, int s, int f) {
        T x = s0_;
        for (int i = n_ - 1; i >= 0; --i) {
            const auto& next = transitions_[size_t(i)];  // position i + 1
            const char r = read_[size_t(i)], h = hap[size_t(m - c)];
            const T p = r != h && r != 'N' && h != 'N' ? mismatchPrior_[size_t(i)] : matchPrior_[size_t(i)];
            const T B = cell(i + 1, c - 1).match;
            const T y = cell(i, c - 1).deletion;
            T bM, bX, bY;
            if (inLanes(i, c, s, f)) {
                const T viaGap = (B * next[1]) * p;
                bM = i >= 1 ? (B * next[0]) * p + (x * next[2] + y * transitions_[size_t(i - 1)][4])
                            : (B * next[0]) * p + x * next[2];
                bX = viaGap + x * next[3];
                bY = i >= 1 ? viaGap + y * transitions_[size_t(i - 1)][5] : viaGap;
            } else {
                const T q = B * p;
                bM = i >= 1 ? (q * next[0] + x * next[2]) + y * transitions_[size_t(i - 1)][4] : q * next[0] + x * next[2];
                bX = x * next[3] + q * next[1];
                bY = i >= 1 ? y * transitions_[size_t(i - 1)][5] + q * next[1] : q * next[1];
            }
            cell(i, c) = {bM, bY};
            x = bX;
        }
    }

    int n_;
    T s0_;
    int lanes_;
    bool readByHaplotype_;
    std::string read_;
    std::vector<std::array<T, 6>> transitions_;
    std::vector<T> matchPrior_, mismatchPrior_;
    std::vector<Cell> cells_;
    std::string previous_;
    int forwardCols_ = 0, backwardCols_ = 0, f_ = 0;
};

// Runs the haplotype lists of a few reads through an engine and its
// backward twin, and holds every backward match and deletion cell of rows
// 0..n - 1 and offsets 0..f against the twin's, bit for bit.
template <class T>
void expect_backward_as_twin(PairHMM::Engine* engine, int lanes, bool readByHaplotype) {
    const auto* cells = dynamic_cast<const EngineCommon<T>*>(engine);
    ASSERT_TRUE(cells);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::string ref = random_bases(50 + 7 * seed, seed + 20);
        const auto haps = edited_haplotypes(ref, seed * 5);
        std::string bases = ref.substr(seed, 13 + 5 * seed);
        if (seed % 2) bases[bases.size() / 3] = 'N';
        const EngineRead read = varied_read(bases, seed + 7);
        int maxHap = 0;
        for (const auto& h : haps) maxHap = std::max(maxHap, int(h.size()));
        engine->initialize(read.size() + 3, maxHap, read.size());
        load_read(*engine, read);
        BackwardTwin<T> twin(read, maxHap, cells->*BackwardMatrices<T>::start(), lanes, readByHaplotype);
        const BackwardCell<T> cell{*cells, readByHaplotype, read.size()};
        for (const auto& h : haps) {
            SCOPED_TRACE(h);
            engine->compute(read.size(), read.bases.data(), int(h.size()), h.data(), false);
            twin.compute(h);
            for (int c = 0; c <= twin.offsets(); ++c) {
                for (int i = 0; i < read.size(); ++i) {
                    ASSERT_EQ(cell.match(i, c), twin.match(i, c)) << "bM row " << i << " offset " << c;
                    ASSERT_EQ(cell.deletion(i, c), twin.deletion(i, c)) << "bY row " << i << " offset " << c;
                }
            }
        }
    }
}

class VectorEngine : public ::testing::TestWithParam<VectorEngineCase> {};

TEST_P(VectorEngine, ForwardCellsEqualTheScalarEngineAndResultsTheOracle) {
    build_tables();
    const VectorEngineCase& c = GetParam();
    std::unique_ptr<PairHMM::Engine> vector = create_or_skip(c);
    if (!vector) GTEST_SKIP() << "this processor lacks the instruction set of " << c.name;
    std::unique_ptr<PairHMM::Engine> scalar = PairHMM::createEngine(c.scalarName);
    const bool isFloat = c.name[0] == 'f';
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::string ref = random_bases(50 + 7 * seed, seed);
        const auto haps = edited_haplotypes(ref, seed * 3);
        std::string bases = ref.substr(seed, 13 + 5 * seed);
        if (seed % 2) bases[bases.size() / 2] = 'N';
        const EngineRead read = varied_read(bases, seed);
        int maxHap = 0;
        for (const auto& h : haps) maxHap = std::max(maxHap, int(h.size()));
        for (PairHMM::Engine* e : {vector.get(), scalar.get()}) {
            e->initialize(read.size() + 3, maxHap, read.size());
            load_read(*e, read);
        }
        for (const auto& h : haps) {
            SCOPED_TRACE(h);
            const int m = int(h.size());
            const double v = vector->compute(read.size(), read.bases.data(), m, h.data(), false);
            const double s = scalar->compute(read.size(), read.bases.data(), m, h.data(), false);
            if (isFloat) {
                expect_same_forward<float>(vector.get(), scalar.get(), read.size());
            } else {
                expect_same_forward<double>(vector.get(), scalar.get(), read.size());
            }
            const double expected = oracle_log10(read, h);
            if (isFloat && expected > -64.12) {
                EXPECT_NEAR(v, expected, 1e-4);
            } else if (!isFloat && expected > -300) {
                EXPECT_NEAR(v, expected, 1e-9);
            }
            EXPECT_NEAR(v, s, isFloat ? 1e-4 : 1e-10);
        }
    }
}

// The backward cells follow the rule cell by cell: the twin, which with no
// lanes is the scalar engine itself, gives every bit of them.
TEST_P(VectorEngine, BackwardCellsEqualTheScalarTwinWithTheLaneGrouping) {
    build_tables();
    const VectorEngineCase& c = GetParam();
    std::unique_ptr<PairHMM::Engine> vector = create_or_skip(c);
    if (!vector) GTEST_SKIP() << "this processor lacks the instruction set of " << c.name;
    std::unique_ptr<PairHMM::Engine> scalar = PairHMM::createEngine(c.scalarName);
    const int lanes = (c.avx ? 32 : 16) / (c.name[0] == 'f' ? 4 : 8);
    const bool readByHaplotype = c.name[1] == 'r';
    for (const auto& [engine, width] : {std::pair{scalar.get(), 0}, std::pair{vector.get(), lanes}}) {
        SCOPED_TRACE(width ? c.name : c.scalarName);
        if (c.name[0] == 'f') {
            expect_backward_as_twin<float>(engine, width, readByHaplotype);
        } else {
            expect_backward_as_twin<double>(engine, width, readByHaplotype);
        }
    }
}

// Where no lane group fits, a vector engine is its scalar base exactly.
TEST_P(VectorEngine, WithoutALaneGroupTheScalarPathGivesTheScalarResult) {
    build_tables();
    const VectorEngineCase& c = GetParam();
    std::unique_ptr<PairHMM::Engine> vector = create_or_skip(c);
    if (!vector) GTEST_SKIP() << "this processor lacks the instruction set of " << c.name;
    std::unique_ptr<PairHMM::Engine> scalar = PairHMM::createEngine(c.scalarName);
    const int lanes = (c.avx ? 32 : 16) / (c.name[0] == 'f' ? 4 : 8);
    const bool readByHaplotype = c.name[1] == 'r';
    // Read by haplotype: both halves of a fresh haplotype narrower than a
    // group; haplotype by read: a read shorter than a group.
    const std::string hap = readByHaplotype ? random_bases(size_t(2 * lanes - 2), 5) : random_bases(40, 5);
    const EngineRead read = varied_read(readByHaplotype ? hap.substr(1, 20) : hap.substr(3, size_t(lanes - 1)), 9);
    for (PairHMM::Engine* e : {vector.get(), scalar.get()}) {
        e->initialize(read.size(), int(hap.size()), read.size());
        load_read(*e, read);
    }
    EXPECT_EQ(vector->compute(read.size(), read.bases.data(), int(hap.size()), hap.data(), false),
              scalar->compute(read.size(), read.bases.data(), int(hap.size()), hap.data(), false));
}

INSTANTIATE_TEST_SUITE_P(Engines, VectorEngine,
                         ::testing::Values(VectorEngineCase{"drhsse", "drh", false}, VectorEngineCase{"frhsse", "frh", false},
                                           VectorEngineCase{"dhrsse", "dhr", false}, VectorEngineCase{"fhrsse", "fhr", false},
                                           VectorEngineCase{"drhavx", "drh", true}, VectorEngineCase{"frhavx", "frh", true},
                                           VectorEngineCase{"dhravx", "dhr", true}, VectorEngineCase{"fhravx", "fhr", true}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
