/*
 * Checks the two scalar pair-HMM engines, in float and in double, against an independent forward
 * algorithm and against each other. A run goes through initialize for the sizes, load_read for one
 * read, then compute for one haplotype after another, with build_tables called before anything is
 * computed. Engines keep columns from the previous haplotype, so the order of the list is part of
 * what is tested. Agreement between the two layouts is exact, while agreement with the oracle is
 * within a tolerance. Further tests look at the column split, the shared prefix and suffix, the
 * closing sum, N bases, allocation failure and the debug dump.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "algo/pairhmm/EngineHR.h"
#include "algo/pairhmm/EngineRH.h"
#include "algo/pairhmm/EngineScale.h"
#include "algo/pairhmm/EngineTestSupport.h"
#include "algo/pairhmm/HaplotypeLists.h"

namespace {
// Every haplotype of the list in order, as the driver visits them for one read.
std::vector<double> compute_list(PairHMM::Engine& engine, const EngineRead& read,
                                 const std::vector<std::string>& haps, int maxReadLen = 0) {
    int maxHap = 0;
    for (const auto& h : haps) maxHap = std::max(maxHap, int(h.size()));
    // With maxReadLen left at 0 the engine is sized for the read itself; a larger value only
    // enlarges the first argument, while the third stays the real read length. The longest
    // haplotype must be known before the first compute, hence the separate loop above.
    engine.initialize(std::max(maxReadLen, read.size()), maxHap, read.size());
    load_read(engine, read);
    std::vector<double> out;
    for (const auto& h : haps) out.push_back(engine.compute(read.size(), read.bases.data(), int(h.size()), h.data(), false));
    return out;
}

// One read cut from the 60-base reference. readStart + readLen must stay within 60, since substr
// would silently shorten the read, and the read needs at least one base when edits is not 0,
// because positions are taken modulo its length.
struct ReadCaseOnList {
    const char* name;
    unsigned seed;
    int readStart, readLen;  // cut from the reference
    int edits;               // mismatches put into the read
};

class ScalarEngineOracle : public ::testing::TestWithParam<ReadCaseOnList> {};

TEST_P(ScalarEngineOracle, EveryEngineAgreesWithTheForwardAlgorithm) {
    build_tables();
    const ReadCaseOnList& c = GetParam();
    const std::string ref = random_bases(60, c.seed);
    const auto haps = edited_haplotypes(ref, c.seed + 7);
    std::string bases = ref.substr(c.readStart, c.readLen);
    // Spreads the edits in steps of 7 from position 3: three edits in a 40-base read land on 3, 10
    // and 17. A position that already holds T stays as it was, so edits is an upper limit.
    for (int e = 0; e < c.edits; ++e) bases[(e * 7 + 3) % bases.size()] = 'T';
    const EngineRead read = varied_read(bases, c.seed);

    EngineRH<double> rhDouble;
    EngineHR<double> hrDouble;
    EngineRH<float> rhFloat;
    EngineHR<float> hrFloat;
    // Each engine takes the whole list in one go, so results after the first may build on kept
    // columns, while the oracle scores each haplotype on its own.
    const auto rd = compute_list(rhDouble, read, haps), hd = compute_list(hrDouble, read, haps);
    const auto rf = compute_list(rhFloat, read, haps), hf = compute_list(hrFloat, read, haps);
    for (size_t h = 0; h < haps.size(); ++h) {
        const double expected = oracle_log10(read, haps[h]);
        SCOPED_TRACE(haps[h]);
        EXPECT_EQ(rd[h], hd[h]);  // bit for bit, per precision
        EXPECT_EQ(rf[h], hf[h]);
        if (expected > -300) {
            EXPECT_NEAR(rd[h], expected, 1e-9);
        }
        // Float results below this bound are not held to the oracle, but both float engines must
        // still agree on them exactly.
        if (expected > -64.12) {
            EXPECT_NEAR(rf[h], expected, 1e-4);
        }
        // A repeated haplotype leaves no column to recompute, so it must return the very same bits
        // as its neighbour.
        if (h > 0 && haps[h] == haps[h - 1]) {
            EXPECT_EQ(rd[h], rd[h - 1]);
            EXPECT_EQ(rf[h], rf[h - 1]);
        }
    }
}

// The last argument supplies the test names, which must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, ScalarEngineOracle,
    ::testing::Values(ReadCaseOnList{"WholeWindow", 1, 0, 60, 0}, ReadCaseOnList{"Middle", 2, 10, 30, 0},
                      ReadCaseOnList{"OneBase", 3, 20, 1, 0}, ReadCaseOnList{"TwoBases", 4, 5, 2, 0},
                      ReadCaseOnList{"Mismatches", 5, 4, 40, 3}, ReadCaseOnList{"ManyMismatches", 6, 0, 55, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// A haplotype list whose likelihoods reach far below the float range: double
// engines stay exact down to -300.
TEST(ScalarEngine, DoubleEnginesFollowTheOracleFarDown) {
    build_tables();
    const std::string ref = random_bases(120, 11);
    std::string bases = ref;
    // Changes every fourth base to one that surely differs, giving 30 mismatches in 120 bases. At
    // about 4 in log10 for each at quality 40, the total is near -120 or lower; the assertion
    // below makes sure the case really lies under the float bound.
    for (size_t i = 0; i < bases.size(); i += 4) bases[i] = bases[i] == 'G' ? 'C' : 'G';
    const EngineRead read = uniform_read(bases, 40);
    const std::vector<std::string> haps{ref};
    EngineRH<double> rh;
    EngineHR<double> hr;
    const double expected = oracle_log10(read, ref);
    ASSERT_LT(expected, -64.12);
    EXPECT_NEAR(compute_list(rh, read, haps)[0], expected, 1e-9);
    EXPECT_EQ(compute_list(hr, read, haps)[0], compute_list(rh, read, haps)[0]);
}

// Exposes the split of the last compute, and the plan of a next one.
template <class Base>
struct SplitProbe : Base {
    int forward() const { return this->forwardCols; }
    int backward() const { return this->backwardCols; }
    // Planning also records the haplotype as the previous one, so two plan calls in a row compare
    // the second with the first without any compute.
    typename Base::ColumnPlan plan(const std::string& hap) { return this->planColumns(int(hap.size()), hap.data()); }
};

TEST(ScalarEngine, SplitAndReuseFollowThePreviousHaplotype) {
    build_tables();
    const EngineRead read = uniform_read("ACGGT", 30);
    SplitProbe<EngineRH<double>> rh;
    SplitProbe<EngineHR<double>> hr;
    for (PairHMM::Engine* e : {static_cast<PairHMM::Engine*>(&rh), static_cast<PairHMM::Engine*>(&hr)}) {
        e->initialize(5, 5, 5);
        load_read(*e, read);
    }
    // The rows depend on their order, as each is planned against the one before. In the second,
    // ACGGT shares ACG with ACGT, but only 2 forward columns were kept, so b is 2 and not 3.
    // Forward and backward add up to the haplotype length in each row.
    const struct {
        const char* hap;
        int forward, backward;
    } steps[] = {
        {"ACGT", 2, 2},   // first of the read: g = (m + 1) / 2
        {"ACGGT", 3, 2},  // b = 2, s = 2: only column 3 forward, nothing backward
        {"ACGGT", 3, 2},  // b + s covers m: nothing recomputed
        {"ACGTA", 4, 1},  // b = 3, s = 0: the rest split in its middle
    };
    for (const auto& step : steps) {
        const int m = int(strlen(step.hap));
        const double a = rh.compute(5, read.bases.data(), m, step.hap, false);
        const double b = hr.compute(5, read.bases.data(), m, step.hap, false);
        SCOPED_TRACE(step.hap);
        EXPECT_EQ(rh.forward(), step.forward);
        EXPECT_EQ(rh.backward(), step.backward);
        EXPECT_EQ(hr.forward(), step.forward);
        EXPECT_EQ(a, b);
        EXPECT_NEAR(a, oracle_log10(read, step.hap), 1e-9);
    }
}

// The closing sum carries the previous haplotype's running sum over their
// shared prefix; the debug listing sums every column again. Both must give
// the same bits, for each read of an engine after the one before it.
template <class Engine>
void expect_reused_sums_match_full_sums(const char* name) {
    SCOPED_TRACE(name);
    const std::string ref = random_bases(60, 11);
    const auto haps = edited_haplotypes(ref, 18);
    size_t maxHap = 0;
    for (const auto& h : haps) maxHap = std::max(maxHap, h.size());
    Engine engine;
    engine.initialize(30, int(maxHap), 30);
    for (const unsigned seed : {3u, 4u}) {
        const EngineRead read = varied_read(ref.substr(seed * 5, 30), seed);
        std::vector<double> reused, listed;
        // The plain pass and the debug pass use the same engine and haplotype order; loading the
        // read again starts each pass afresh.
        for (const bool debug : {false, true}) {
            load_read(engine, read);
            // Keeps the debug listing out of the test log. GoogleTest allows one stderr capture at
            // a time, so each must be fetched before the next begins.
            testing::internal::CaptureStderr();
            for (const auto& h : haps)
                (debug ? listed : reused)
                    .push_back(engine.compute(read.size(), read.bases.data(), int(h.size()), h.data(), debug));
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(reused, listed);
    }
}

TEST(ScalarEngine, ClosingSumOverASharedPrefixKeepsItsBits) {
    build_tables();
    expect_reused_sums_match_full_sums<EngineRH<double>>("RH double");
    expect_reused_sums_match_full_sums<EngineHR<double>>("HR double");
    expect_reused_sums_match_full_sums<EngineRH<float>>("RH float");
    expect_reused_sums_match_full_sums<EngineHR<float>>("HR float");
}

// The prefix and suffix shared with the previous haplotype end at the first
// differing byte, wherever it falls in the words compared, and never pass
// the columns the previous haplotype kept (20 and 20 of its 40).
TEST(ScalarEngine, SharedPrefixAndSuffixEndAtTheFirstDifference) {
    const std::string previous = "ACGTTGCAACGGTACCATGGTTCAGATCCGATAGCTTACG";
    struct Case {
        const char* what;
        std::string hap;
        int prefix, suffix;
    };
    // The replacement always differs from the old base. With positions 5 and 34 of 40 changed, the
    // shared prefix is 5 and the shared suffix is 39 - 34 = 5.
    auto changed = [&previous](std::vector<int> positions) {
        std::string hap = previous;
        for (int p : positions) hap[size_t(p)] = hap[size_t(p)] == 'T' ? 'G' : 'T';
        return hap;
    };
    const std::vector<Case> cases{
        {"the same bases", previous, 20, 20},
        {"first base", changed({0}), 0, 20},
        {"inside the first word", changed({5, 34}), 5, 5},
        {"last byte of a word", changed({7, 32}), 7, 7},
        {"first byte of the next", changed({8, 31}), 8, 8},
        {"in the short tail", changed({17, 22}), 17, 17},
        {"just past the kept prefix", changed({20}), 20, 19},
        {"just past the kept suffix", changed({19}), 19, 20},
        {"last base", changed({39}), 20, 0},
        {"longer, the same ending", "TTTTT" + previous, 0, 20},
        {"shorter, within a word of the end", previous.substr(0, 37), 20, 0},
    };
    for (const Case& c : cases) {
        // A new engine for each case, since every plan replaces the previous haplotype. The 45
        // columns hold the longest case, 40 bases plus 5, and no read is needed because nothing is
        // computed.
        SplitProbe<EngineHR<double>> engine;
        engine.initialize(5, 45, 5);
        engine.plan(previous);
        const auto plan = engine.plan(c.hap);
        EXPECT_EQ(plan.b, c.prefix) << c.what;
        EXPECT_EQ(plan.s, c.suffix) << c.what;
    }
}

TEST(ScalarEngine, OnlyUpperCaseNIsNeutral) {
    build_tables();
    const std::vector<std::string> hap{"ACGTACGTAC"};
    EngineRH<double> engine;
    const double same = compute_list(engine, uniform_read("GTACG", 30), hap)[0];
    const double upper = compute_list(engine, uniform_read("GTNCG", 30), hap)[0];
    const double lower = compute_list(engine, uniform_read("GTnCG", 30), hap)[0];
    // 'N' matches every haplotype base, so it can only add paths.
    EXPECT_GE(upper, same);
    EXPECT_NEAR(upper, oracle_log10(uniform_read("GTNCG", 30), hap[0]), 1e-9);
    // Lower-case n counts as an ordinary mismatch, which costs about 3 in log10 at quality 30; a
    // margin of 1 shows the drop clearly.
    EXPECT_LT(lower, same - 1);
    // Here N stands in the haplotype, at the very base the read's A would align to.
    EXPECT_GE(compute_list(engine, uniform_read("GTACG", 30), {"ACGTNCGTAC"})[0], same);
}

TEST(ScalarEngine, ResultDependsOnTheLongestHaplotypeNotTheLongestRead) {
    build_tables();
    const EngineRead read = varied_read("ACGTTGCA", 3);
    const std::vector<std::string> haps{"CCACGTTGCAGG"};
    EngineHR<float> engine;
    const double base = compute_list(engine, read, haps)[0];
    EXPECT_EQ(compute_list(engine, read, haps, 200)[0], base);
    // The 40-base second haplotype raises the maximum from 12 to 40, which may alter the rounding
    // of the first result, so only closeness is required here. Room for a longer read, above, must
    // not change a single bit.
    EXPECT_NEAR(compute_list(engine, read, {"CCACGTTGCAGG", std::string(40, 'A')})[0], base, 1e-5);
}

TEST(ScalarEngine, StorageBeyondMemoryIsAnAllocationFailure) {
    EngineRH<double> rh;
    EngineHR<float> hr;
    // Two dimensions of INT_MAX make about 2^62 cells, and at 8 bytes each that no longer fits in
    // 64 bits. The failure must come out of initialize itself as bad_alloc.
    EXPECT_THROW(rh.initialize(INT_MAX, INT_MAX, 0), std::bad_alloc);
    EXPECT_THROW(hr.initialize(INT_MAX, INT_MAX / 2, 0), std::bad_alloc);
}
}  // namespace

TEST(EngineScale, EachElementTypeTakesItsOwnLogarithm) {
    for (EngineLayout layout : {EngineLayout::ReadByHaplotype, EngineLayout::HaplotypeByRead}) {
        EXPECT_EQ(engine_scale_log10<double>(layout), std::log10(0x1p120));
        // The float logarithm is taken in float and only then widened, so it carries float
        // rounding and need not equal the double value.
        EXPECT_EQ(engine_scale_log10<float>(layout), double(std::log10(float(0x1p120))));
    }
}

namespace {
// The dump of one compute, line by line without the values: the sum over
// split column g = 2 of a read of 3 bases and a haplotype of 3.
TEST(ScalarEngine, DebugLinesFollowTheSum) {
    build_tables();
    const EngineRead read = uniform_read("ACG", 30);
    std::unique_ptr<PairHMM::Engine> engines[] = {std::make_unique<EngineRH<float>>(), std::make_unique<EngineHR<double>>()};
    for (auto& engine : engines) {
        engine->initialize(3, 3, 3);
        load_read(*engine, read);
        testing::internal::CaptureStderr();
        engine->compute(3, "ACG", 3, "ACG", true);
        std::string text = testing::internal::GetCapturedStderr();
        std::string shape;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            // Cuts each value from " = " up to the next tab or the line's end, so "fm[2,2] = 0.5",
            // a tab and "bm[1,1] = 0.25" become the two labels with the tab between them.
            for (size_t eq; (eq = line.find(" = ")) != std::string::npos;) {
                const size_t stop = line.find('\t', eq);
                line.erase(eq, (stop == std::string::npos ? line.size() : stop) - eq);
            }
            shape += line + "\n";
            at = end + 1;
        }
        // Row 3 is listed for the columns up to the split, then forward and backward cells are
        // paired across it. The indices of a pair add up to 3 on both axes: fm[1,2] meets bm[2,1].
        // The last cell, by[3,1], has no forward partner.
        EXPECT_EQ(shape,
                  "fx[3,0]\nfm[3,1]\nfx[3,1]\nfm[3,2]\n"
                  "fm[2,2]\tbm[1,1]\nfy[2,2]\tby[1,1]\nfm[1,2]\tbm[2,1]\nfy[1,2]\tby[2,1]\n"
                  "by[3,1]\nsum\n");
    }
}
}  // namespace
