// The batched alignment-quality model against the read-by-read one: every
// lane kernel this processor runs must give each read the states and
// qualities of computeBaq bit for bit, whatever the mix of shapes.
#include "algo/deduzoz/BaqBatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalCounts.h"
#include "support/TestSupport.h"

namespace {

struct BaqCase {
    std::string window, query;
    std::vector<uint8_t> qualities;
};

struct BaqDraw {
    uint32_t seed;
    uint32_t next(uint32_t bound) { return ((seed = seed * 1103515245u + 12345u) >> 8) % bound; }
};

// A window and a read from it: substitutions, N and lower-case bases, an
// indel when the lengths differ, qualities up to 255 (past the table's last
// row).
BaqCase drawBaqCase(BaqDraw& draw, int32_t queryLength, int32_t windowLength) {
    BaqCase c;
    for (int32_t k = 0; k < windowLength; ++k) {
        const uint32_t pick = draw.next(100);
        c.window += pick < 2 ? 'N' : pick < 6 ? "acgt"[draw.next(4)] : "ACGT"[draw.next(4)];
    }
    // The read follows the window from a margin of up to 3 bases, skipping
    // or inserting the length difference in its middle.
    const int32_t margin = std::min(3, std::max(0, (windowLength - queryLength) / 2));
    for (int32_t i = 0, k = margin; i < queryLength; ++i, ++k) {
        if (i == queryLength / 2 && windowLength - 2 * margin > queryLength)
            k += windowLength - 2 * margin - queryLength;
        const uint32_t pick = draw.next(100);
        const char base = k < windowLength && k >= 0 ? c.window[size_t(k)] : "ACGT"[draw.next(4)];
        c.query += pick < 3 ? 'N' : pick < 10 ? "ACGT"[draw.next(4)] : i % 37 == 36 ? 'A' : base;
        const uint32_t q = draw.next(100);
        c.qualities.push_back(uint8_t(q < 5 ? 255 : q < 10 ? 94 + draw.next(30) : draw.next(61)));
    }
    return c;
}

std::vector<int32_t> commaSeparated(const std::string& text) {
    std::vector<int32_t> values;
    std::stringstream split(text);
    for (std::string field; std::getline(split, field, ',');) values.push_back(std::stoi(field));
    return values;
}

// Shapes of one to sixteen reads each, so that kernels run full, padded and
// not at all; the independent model's cases, each with variants of its own
// shape; reads shorter than the band and windows far longer than the read.
std::vector<BaqCase> baqCaseTable() {
    std::vector<BaqCase> cases;
    BaqDraw draw{2024};
    const int32_t shapes[][3] = {{150, 156, 16}, {150, 157, 11}, {151, 156, 9}, {150, 160, 8}, {100, 106, 5},
                                 {76, 82, 3},    {40, 40, 2},    {5, 11, 7},    {3, 9, 4},     {1, 7, 3},
                                 {2, 1, 2},      {12, 4, 3},     {30, 130, 6},  {150, 250, 1}, {9, 9, 1}};
    for (const auto& shape : shapes)
        for (int32_t n = 0; n < shape[2]; ++n) cases.push_back(drawBaqCase(draw, shape[0], shape[1]));
    std::ifstream in(test_data("baq_cases.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 3) continue;
        BaqCase c{fields[0], fields[1], {}};
        for (int32_t q : commaSeparated(fields[2])) c.qualities.push_back(uint8_t(q));
        const int32_t variants = int32_t(draw.next(4));
        cases.push_back(c);
        for (int32_t v = 0; v < variants; ++v) {
            BaqCase copy = c;
            copy.query[draw.next(uint32_t(copy.query.size()))] = "ACGTN"[draw.next(5)];
            copy.qualities[draw.next(uint32_t(copy.qualities.size()))] = uint8_t(draw.next(256));
            cases.push_back(copy);
        }
    }
    return cases;
}

void expectSameAsScalar(std::vector<BaqLaneKernel> kernels, const std::vector<BaqCase>& cases) {
    RecalCounts counts(0);
    BaqBatch batch;
    batch.kernels = std::move(kernels);
    std::vector<int32_t> jobs;
    for (const BaqCase& c : cases)
        jobs.push_back(batch.add(c.window.data(), int32_t(c.window.size()), c.query.data(), int32_t(c.query.size()),
                                 c.qualities.data()));
    batch.run(counts);
    int32_t bases = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const BaqCase& c = cases[i];
        const int32_t n = int32_t(c.query.size()), r = int32_t(c.window.size());
        std::vector<int32_t> states(size_t(n), -7), expectedStates(static_cast<size_t>(n));
        std::vector<uint8_t> qualities(size_t(n), 7), expectedQualities(static_cast<size_t>(n));
        counts.computeBaq(c.window.data(), r, c.query.data(), n, c.qualities.data(), expectedStates.data(),
                          expectedQualities.data());
        ASSERT_TRUE(batch.take(jobs[i], c.window.data(), r, c.query.data(), n, c.qualities.data(), states.data(),
                               qualities.data()));
        EXPECT_EQ(states, expectedStates) << "case " << i << ": " << c.window << " " << c.query;
        EXPECT_EQ(qualities, expectedQualities) << "case " << i << ": " << c.window << " " << c.query;
        bases += n;
    }
    EXPECT_GT(bases, 5000);
}

}  // namespace

TEST(BaqBatch, EveryKernelMatchesTheScalarModel) {
    const std::vector<BaqCase> cases = baqCaseTable();
    ASSERT_GT(cases.size(), 400u) << "the independent model's cases are missing";
    ASSERT_FALSE(availableBaqLaneKernels().empty());
    for (const BaqLaneKernel& kernel : availableBaqLaneKernels()) {
        SCOPED_TRACE(kernel.name);
        expectSameAsScalar({kernel}, cases);
    }
    SCOPED_TRACE("all kernels");
    expectSameAsScalar(availableBaqLaneKernels(), cases);
    SCOPED_TRACE("no kernel");
    expectSameAsScalar({}, cases);
}

// A job's result goes only to the read it was computed for.
TEST(BaqBatch, TakeRefusesOtherInputs) {
    RecalCounts counts(0);
    BaqBatch batch;
    const std::string window = "ACGTACGTAAGGCT", query = "GTACGTAA";
    const std::vector<uint8_t> qualities(query.size(), 30);
    const int32_t job =
        batch.add(window.data(), int32_t(window.size()), query.data(), int32_t(query.size()), qualities.data());
    batch.run(counts);
    std::vector<int32_t> states(query.size(), -7);
    std::vector<uint8_t> baq(query.size(), 7);
    const int32_t r = int32_t(window.size()), n = int32_t(query.size());
    EXPECT_FALSE(batch.take(job, window.data() + 1, r - 1, query.data(), n, qualities.data(), states.data(), baq.data()));
    EXPECT_FALSE(batch.take(job, window.data(), r, query.data(), n - 1, qualities.data(), states.data(), baq.data()));
    EXPECT_FALSE(batch.take(-1, window.data(), r, query.data(), n, qualities.data(), states.data(), baq.data()));
    EXPECT_FALSE(batch.take(job + 1, window.data(), r, query.data(), n, qualities.data(), states.data(), baq.data()));
    EXPECT_EQ(states, std::vector<int32_t>(query.size(), -7));
    EXPECT_TRUE(batch.take(job, window.data(), r, query.data(), n, qualities.data(), states.data(), baq.data()));
    EXPECT_EQ(states[2], 4 * 4);  // the read's third base on the window's fifth
}

namespace {

uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace

// Integer states and qualities hide most rounding differences, so one full
// lane group per kernel is also held against the scalar matrices: every
// forward cell and row scale, and the backward cells of the two rows the
// kernel keeps last (rows 2 and 1), bit for bit.
TEST(BaqBatch, LaneMatricesEqualTheScalarOnes) {
    for (const BaqLaneKernel& kernel : availableBaqLaneKernels()) {
        SCOPED_TRACE(kernel.name);
        const int32_t shapes[][2] = {{150, 156}, {5, 11}, {12, 4}, {30, 130}, {2, 1}};
        BaqDraw draw{77};
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::to_string(shape[0]) + " in " + std::to_string(shape[1]));
            std::vector<BaqCase> cases;
            for (int32_t lane = 0; lane < kernel.lanes; ++lane) cases.push_back(drawBaqCase(draw, shape[0], shape[1]));
            RecalCounts counts(0);
            BaqBatch batch;
            batch.kernels = {kernel};
            for (const BaqCase& c : cases)
                batch.add(c.window.data(), shape[1], c.query.data(), shape[0], c.qualities.data());
            batch.run(counts);
            const BaqModel model = baqModelOf(counts.gapOpenProbability, counts.gapExtensionProbability,
                                              counts.bandWidth, counts.minBaseQuality, shape[0], shape[1]);
            const size_t lanes = size_t(kernel.lanes), width = size_t(model.width);
            int32_t differing = 0;
            for (size_t lane = 0; lane < lanes; ++lane) {
                const BaqCase& c = cases[lane];
                std::vector<int32_t> states(static_cast<size_t>(shape[0]));
                std::vector<uint8_t> qualities(static_cast<size_t>(shape[0]));
                counts.computeBaq(c.window.data(), shape[1], c.query.data(), shape[0], c.qualities.data(),
                                  states.data(), qualities.data());
                for (int32_t row = 1; row <= shape[0]; ++row) {
                    differing += bitsOf(batch.laneRowScales()[size_t(row) * lanes + lane]) !=
                                 bitsOf(counts.rowScales[size_t(row)]);
                    const int32_t first = std::max(1, row - model.halfBand);
                    const int32_t last = std::min(shape[1], row + model.halfBand);
                    for (int32_t k = first; k <= last; ++k)
                        for (size_t s = 0; s < 3; ++s) {
                            const size_t at = size_t(k + model.halfBand - row) * 3 + s;
                            const size_t rowStart = size_t(row - 1) * width * 3;
                            differing += bitsOf(batch.laneForward()[(rowStart + at) * lanes + lane]) !=
                                         bitsOf(counts.forwardCells[rowStart + at]);
                            if (row <= 2)
                                differing +=
                                    bitsOf(batch.laneBackwardRows()[(size_t(row & 1) * width * 3 + at) * lanes + lane]) !=
                                    bitsOf(counts.backwardCells[rowStart + at]);
                        }
                }
            }
            EXPECT_EQ(differing, 0);
        }
    }
}
