#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/pairhmm/EngineHR.h"
#include "algo/pairhmm/EngineRH.h"
#include "algo/pairhmm/EngineTestSupport.h"
#include "algo/pairhmm/HaplotypeLists.h"
#include "algo/pairhmm/VectorEngines.h"
#include "base/InstructionSets.h"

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
