// Base alignment quality and the fractional errors it spreads.
#include "algo/deduzoz/FractionalErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "algo/deduzoz/ReadElements.h"
#include "algo/deduzoz/RecalCounts.h"
#include "support/TestSupport.h"

namespace {

// A reference without repeats, so that a read of it has one clear placement.
const std::string kReference = "GATCCTAGGCATTGACCGTAAGCTTGCAGTCAATGCGGATCTAG";

struct Spread {
    std::vector<int32_t> flags[3];
    std::vector<double> errors[3];
    explicit Spread(size_t n) {
        for (int e = 0; e < 3; ++e) {
            flags[e].assign(n, 0);
            errors[e].assign(n, -1);
        }
    }
    void run(int32_t last, int32_t start) {
        const int32_t* f[3] = {flags[0].data(), flags[1].data(), flags[2].data()};
        double* out[3] = {errors[0].data(), errors[1].data(), errors[2].data()};
        spreadBlockErrors(last, start, f, out);
    }
};

// A read of kReference[from, from + length) aligned as one M element, with a
// reference window of three more bases on either side.
struct BaqRead {
    BaqRead(int32_t from, int32_t length) : bases(kReference.substr(from, length)), qualities(length, 30) {
        window = kReference.substr(from - 3, length + 6);
    }
    const double* const* fractionalErrors(RecalCounts& counts, int32_t alignStartOffset, int32_t elementLength,
                                          int32_t kind = ELEMENT_MATCH) {
        const int32_t length = int32_t(bases.size());
        const int32_t kinds[] = {kind}, lengths[] = {elementLength};
        return counts.computeFractionalErrors(length, qualities.data(), bases.data(), window.data(),
                                              int32_t(window.size()), kinds, lengths, 1, alignStartOffset, 0, length,
                                              false, false);
    }
    std::string bases, window;
    std::vector<uint8_t> qualities;
};

void setFlags(RecalCounts& counts, int32_t length, int32_t event, std::vector<int32_t> flagged) {
    counts.reserveReadStorage(length);
    for (int e = 0; e < 3; ++e) std::fill(counts.errorFlags[e].begin(), counts.errorFlags[e].begin() + length, 0);
    for (int32_t i : flagged) counts.errorFlags[event][i] = 1;
}

}  // namespace

TEST(SpreadBlockErrors, KeepsTheTotal) {
    Spread block(7);
    block.flags[0][3] = 1;
    block.run(5, 2);  // offsets 0, 0, 5, 5, 5, 0, 0: the block 2..4 closed by base 5
    EXPECT_EQ(block.errors[0], (std::vector<double>{-1, 0.2, 0.2, 0.2, 0.2, 0.2, -1}));
    EXPECT_EQ(block.errors[1], (std::vector<double>{-1, 0, 0, 0, 0, 0, -1}));

    Spread first(3);
    first.flags[2][0] = 1;
    first.run(2, 0);  // no base before a block at the read start
    for (double e : first.errors[2]) EXPECT_DOUBLE_EQ(e, 1.0 / 3);
}

TEST(BaqBase, Letters) {
    const std::string in = "ACGTacgtN*=R";
    std::string out;
    for (char c : in) out += baqBase(c);
    EXPECT_EQ(out, "acgtacgtnnnn");
}

TEST(ComputeBaq, PerfectReadSitsOnItsDiagonal) {
    RecalCounts counts(0);
    const BaqRead read(5, 30);
    std::vector<int32_t> states(30);
    std::vector<uint8_t> qualities(30);
    counts.computeBaq(read.window.data(), int32_t(read.window.size()), read.bases.data(), 30, read.qualities.data(),
                      states.data(), qualities.data());
    for (int32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(states[i], 4 * (3 + i)) << i;
        EXPECT_GE(qualities[i], 30) << i;
    }
}

TEST(ComputeBaq, InsertedBaseTakesAnInsertionState) {
    RecalCounts counts(0);
    const BaqRead read(5, 30);
    std::string bases = read.bases;
    bases.insert(15, "C");  // after window base 17 (0-based), between two A
    const std::vector<uint8_t> qualities(bases.size(), 30);
    std::vector<int32_t> states(bases.size());
    std::vector<uint8_t> baq(bases.size());
    counts.computeBaq(read.window.data(), int32_t(read.window.size()), bases.data(), int32_t(bases.size()),
                      qualities.data(), states.data(), baq.data());
    EXPECT_EQ(states[0], 4 * 3);
    EXPECT_EQ(states[30], 4 * 32);
    int insertions = 0;
    for (int32_t s : states) insertions += s % 4 == 1;
    EXPECT_EQ(insertions, 1);
    EXPECT_EQ(states[15], 4 * 17 + 1);
    EXPECT_LT(baq[15], baq[0]);
}

TEST(FractionalErrors, CertainAlignmentKeepsTheFlags) {
    RecalCounts counts(0);
    BaqRead read(5, 30);
    read.bases[20] = read.bases[20] == 'A' ? 'C' : 'A';
    setFlags(counts, 30, 0, {20});
    const double* const* errors = read.fractionalErrors(counts, 3, 30);
    ASSERT_NE(errors, nullptr);
    double total = 0;
    for (int32_t i = 0; i < 30; ++i) total += errors[0][i];
    EXPECT_DOUBLE_EQ(total, 1.0);
    EXPECT_GT(errors[0][20], 0);
    EXPECT_EQ(errors[0][0], 0);
    EXPECT_EQ(errors[1][20], 0);
}

TEST(FractionalErrors, MisplacedAlignmentSpreadsOverTheRead) {
    // The element list places the read one base off its MAP placement: every
    // base is uncertain, so one block takes the read's whole error.
    RecalCounts counts(0);
    BaqRead read(5, 20);
    setFlags(counts, 20, 2, {4, 9});
    const double* const* errors = read.fractionalErrors(counts, 4, 20);
    ASSERT_NE(errors, nullptr);
    for (int32_t i = 0; i < 20; ++i) {
        EXPECT_DOUBLE_EQ(errors[2][i], 0.1) << i;
        EXPECT_EQ(errors[0][i], 0) << i;
    }
}

TEST(FractionalErrors, ElementsThatMissTheQueryLengthPassFlagsThrough) {
    RecalCounts counts(0);
    BaqRead read(5, 20);
    setFlags(counts, 20, 1, {7});
    const double* const* errors = read.fractionalErrors(counts, 4, 19);
    ASSERT_NE(errors, nullptr);
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(errors[1][i], i == 7 ? 1.0 : 0.0) << i;
}

TEST(FractionalErrors, RefusedReads) {
    RecalCounts counts(0);
    BaqRead read(5, 20);
    setFlags(counts, 20, 0, {3});
    const int32_t kinds[] = {ELEMENT_MATCH}, lengths[] = {20};
    auto refuse = [&](int32_t first, int32_t end, bool excluded, bool tooClose) {
        testing::internal::CaptureStderr();
        const bool refused = counts.computeFractionalErrors(20, read.qualities.data(), read.bases.data(),
                                                            read.window.data(), int32_t(read.window.size()), kinds,
                                                            lengths, 1, 3, first, end, excluded, tooClose) == nullptr;
        EXPECT_TRUE(refused);
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(refuse(0, 20, true, false), "");
    EXPECT_EQ(refuse(0, 20, false, true), "");
    EXPECT_EQ(refuse(5, 5, false, false), "");
    EXPECT_EQ(refuse(5, 6, false, false), "Warning: query length is 1. Skip this read\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(read.fractionalErrors(counts, 3, 20, 8), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: unrecognized CIGAR operator2 8\n");
}

namespace {

std::vector<int32_t> numbers(const std::string& text) {
    std::vector<int32_t> out;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, ',');) out.push_back(std::stoi(field));
    return out;
}

// The model's band spans the difference of window and query lengths: a
// long deletion made one read cost seconds and hundreds of megabytes. Up to
// 100 bases of difference the model runs; past it the read is refused.
TEST(FractionalErrors, LongIndelsAreRefused) {
    const struct {
        int32_t deletion, insertion;
        bool refused;
    } cases[] = {{20, 0, false}, {94, 0, false}, {95, 0, true}, {2000, 0, true}, {0, 106, false}, {0, 107, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deletion) + "D " + std::to_string(c.insertion) + "I");
        std::string reference;
        uint32_t seed = 70;
        for (int32_t i = 0; i < 156 + c.deletion; ++i) reference += "ACGT"[(seed = seed * 1103515245 + 12345) >> 30];
        // 75 bases, the indel, 75 bases, in a window of 3 more on each side.
        std::string bases = reference.substr(3, 75) + std::string(size_t(c.insertion), 'A') +
                            reference.substr(size_t(78 + c.deletion), 75);
        bases[10] = bases[10] == 'A' ? 'C' : 'A';
        const int32_t length = int32_t(bases.size());
        const std::vector<uint8_t> qualities(bases.size(), 30);
        const int32_t kinds[] = {ELEMENT_MATCH, c.deletion ? ELEMENT_DELETION : ELEMENT_INSERTION, ELEMENT_MATCH};
        const int32_t lengths[] = {75, c.deletion ? c.deletion : c.insertion, 75};
        RecalCounts counts(0);
        setFlags(counts, length, 0, {10});
        const bool refused = counts.computeFractionalErrors(length, qualities.data(), bases.data(), reference.data(),
                                                            int32_t(reference.size()), kinds, lengths, 3, 3, 0, length,
                                                            false, false) == nullptr;
        EXPECT_EQ(refused, c.refused);
    }
}

// Compares our model with the independent one's lines (window, read,
// qualities, states, alignment qualities); the number of cases read.
int agreeWithModel(std::istream& in) {
    RecalCounts counts(0);
    int cases = 0, bases = 0, qualityOff = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        EXPECT_EQ(fields.size(), 5u) << line;
        if (fields.size() != 5) break;
        const std::string& window = fields[0];
        const std::string& read = fields[1];
        std::vector<uint8_t> qualities;
        for (int32_t q : numbers(fields[2])) qualities.push_back(uint8_t(q));
        const std::vector<int32_t> expectedStates = numbers(fields[3]), expectedQualities = numbers(fields[4]);
        const int32_t n = int32_t(read.size());
        std::vector<int32_t> states(static_cast<size_t>(n));
        std::vector<uint8_t> baq(static_cast<size_t>(n));
        counts.computeBaq(window.data(), int32_t(window.size()), read.data(), n, qualities.data(), states.data(),
                          baq.data());
        EXPECT_EQ(states, expectedStates) << line;
        for (int32_t i = 0; i < n; ++i) {
            // Truncating a logarithm may land one apart after sums in
            // another order; more is a fault.
            EXPECT_LE(std::abs(int32_t(baq[size_t(i)]) - expectedQualities[size_t(i)]), 1) << line << " base " << i;
            qualityOff += int32_t(baq[size_t(i)]) != expectedQualities[size_t(i)];
        }
        bases += n;
        ++cases;
    }
    EXPECT_LE(qualityOff, bases / 1000) << qualityOff << " of " << bases;
    return cases;
}

}  // namespace

// Reads with substitutions, indels, repeats, N and low qualities against
// their windows; the states and qualities were computed by a model of the
// method written apart from ours (tests/data/make_baq_cases.py).
TEST(ComputeBaq, AgreesWithAnIndependentModel) {
    std::ifstream in(test_data("baq_cases.txt"));
    ASSERT_TRUE(in);
    EXPECT_EQ(agreeWithModel(in), 300);
}

// The same comparison over reads drawn afresh: one read in two has an
// alignment a deletion after its first base would change (the model allows
// none there), most in the first three bases.
TEST(ComputeBaqSlow, AgreesWithAnIndependentModelOnRandomReads) {
    const ProcessResult drawn =
        run_process(find_program("python3"), {test_data("make_baq_cases.py"), "1000", "70"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    std::istringstream in(drawn.out);
    EXPECT_EQ(agreeWithModel(in), 1000);
}

namespace {

// The model's quality of a base as it was first written: with the logarithm
// on every base.
uint8_t qualityWithLogarithm(double best, double sum, int32_t minBaseQuality) {
    const double uncertainty = sum > 0 ? 1 - best / sum : 0;
    int32_t quality = 99;
    if (uncertainty > 0) {
        const int32_t q = static_cast<int32_t>(std::min(-4.343 * std::log(uncertainty) + 0.499, 1000.0));
        quality = q > 100 ? 99 : std::max(q, minBaseQuality);
    }
    return static_cast<uint8_t>(quality);
}

}  // namespace

// The thresholds stand in for the logarithm: right at each quality step, a
// few units in the last place either side, just outside the margin, and
// spread over every magnitude, with several minimum qualities.
TEST(BaqQuality, ThresholdsAgreeWithTheLogarithm) {
    std::vector<double> uncertainties = {1.0, 0.999999, 0.5, 1e-300, 4.9e-324, 0.0, -0.0, -1e-3};
    for (int32_t t = 0; t <= 103; ++t) {
        const double threshold = std::exp((0.499 - t) / 4.343);
        double up = threshold, down = threshold;
        for (int step = 0; step < 4; ++step) {
            uncertainties.push_back(up = std::nextafter(up, 2.0));
            uncertainties.push_back(down = std::nextafter(down, 0.0));
        }
        for (double factor : {1.0, 1 - 1e-9, 1 + 1e-9, 1 - 1.1e-9, 1 + 1.1e-9, 1 - 1e-6, 1 + 1e-6, 1.05, 0.95})
            uncertainties.push_back(threshold * factor);
    }
    uint32_t seed = 9;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        uncertainties.push_back(std::pow(10.0, -12.0 * double(seed >> 8) / double(1u << 24)));
    }
    int32_t checked = 0;
    for (int32_t minBaseQuality : {0, 4, 6, 30}) {
        for (double u : uncertainties) {
            for (double sum : {1.0, 3.0, 1e-200, 0.0}) {
                const double best = sum * (1 - u);
                ASSERT_EQ(baqQualityOf(best, sum, minBaseQuality), qualityWithLogarithm(best, sum, minBaseQuality))
                    << "u " << u << " sum " << sum << " min " << minBaseQuality;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 300000);
}
