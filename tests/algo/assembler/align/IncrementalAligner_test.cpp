// The incremental aligner on sorted haplotype batches against a fresh
// forward fill of every row, and the haplotype CIGAR through a workspace
// against the self-contained form.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/align/CigarUtils.h"

// Counts every allocation through operator new in this test program.
std::atomic<long> newCalls{0};

// Replaces the global operator for the whole program, so allocations of the standard library count
// too, while direct malloc calls do not. Size 0 is raised to 1 because malloc(0) may return null,
// which would be taken here for a lack of memory.
void* operator new(std::size_t size) {
    ++newCalls;
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is its
// match; g++ at -O1 sees only a delete giving back what a new returned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { free(p); }
// The compiler may call this sized form instead of the plain one, so it has to give the memory
// back in the same way.
void operator delete(void* p, std::size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

// Owns one block for the length of a test. The constructor takes lengths without the pads. Copying
// is deleted because two owners would free the same block twice.
struct AlignerWorkspace {
    SWWorkspace w;
    AlignerWorkspace(uint32_t ref, uint32_t alt) {
        CigarUtils::prepareSWWorkspace(w.capacity, w.block, ref, alt, w.regions);
    }
    ~AlignerWorkspace() { free(w.block); }
    AlignerWorkspace(const AlignerWorkspace&) = delete;
    AlignerWorkspace& operator=(const AlignerWorkspace&) = delete;
};

// The row bounds a caller passes for haplotype k of a sorted batch: forward
// rows of the prefix shared with the previous haplotype (as far as its call
// filled them), backward rows of the suffix shared with the next one.
struct RowBounds {
    // Rows are counted on the padded haplotype. Forward rows run up to junctionRow, and the
    // suffixRows after it come from the backward fill, of which validSuffixRows are left over from
    // the previous call. The bounds {0, length, 1, 0} reuse nothing and join nothing: a full
    // forward fill.
    int32_t prefixRows, junctionRow, validSuffixRows, suffixRows;
};

size_t commonPrefix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// Counts from the two ends, so the strings may differ in length. Padded haplotypes share at least
// the pad.
size_t commonSuffix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

// Walks the batch in order and carries along what each call leaves in the workspace: how far its
// forward rows went and how many backward rows it made. The bounds therefore hold only if the
// haplotypes are then aligned in this same order in one workspace.
std::vector<RowBounds> batchBounds(const std::vector<std::string>& padded) {
    std::vector<RowBounds> bounds;
    int32_t previousJunction = 0, previousSuffix = 0;
    for (size_t k = 0; k < padded.size(); ++k) {
        const int32_t length = int32_t(padded[k].size());
        // Forward rows below the previous junction were not filled by that call. With 50 shared
        // bases but a previous junction at row 45, only 45 rows can be reused.
        const int32_t prefix =
            k == 0 ? 0 : std::min<int32_t>(int32_t(commonPrefix(padded[k - 1], padded[k])), previousJunction);
        // The last haplotype has no successor to share a suffix with, so it gets 0 and is filled
        // forward to its end.
        int32_t suffix = k + 1 == padded.size() ? 0 : int32_t(commonSuffix(padded[k], padded[k + 1]));
        // For example, with length 60, prefix 45 and 20 shared bases at the end, the suffix is cut
        // to 60 - 45 - 1 = 14 and the junction is row 46.
        suffix = std::min(suffix, length - prefix - 1);  // the two shared parts must not overlap
        // A suffix of fewer than three rows is not joined; the forward fill then runs through to
        // the last row.
        const int32_t junction = suffix >= 3 ? length - suffix : length;
        // The backward rows kept from the previous call belong to the suffix it shares with this
        // haplotype, so they still hold here. If it made 14 and 25 are wanted now, 14 are valid;
        // if it made none, the value is 1, the same as for a full fill.
        const int32_t valid = std::min(previousSuffix >= 3 ? previousSuffix : 1, std::max(suffix, 1));
        bounds.push_back({prefix, junction, valid, suffix});
        previousJunction = junction;
        // A suffix too short to join leaves no backward rows behind, so the next haplotype must
        // not count on them.
        previousSuffix = suffix >= 3 ? suffix : 0;
    }
    return bounds;
}

// Expects both sequences already padded and copies them into the workspace without a terminator,
// as their lengths go along. Nothing else is cleared between calls, since the rows of the previous
// haplotype are what the bounds refer to.
AlignmentOutcome alignInWorkspace(const SWWorkspaceRegions& w, const std::string& ref, const std::string& hap,
                                  const RowBounds& b, const SWParameters& p = DEFAULT_SW_PARAMETERS) {
    memcpy(w.paddedReference, ref.data(), ref.size());
    memcpy(w.paddedHaplotype, hap.data(), hap.size());
    Cigar cigar;
    SWAlignmentResult result{&cigar, -1, 0, -1, -1};
    SMITHWATERMAN::SWPairwiseAlignment aligner(SOFTCLIP);
    aligner.alignIncremental(result, w.paddedReference, int32_t(ref.size()), w.paddedHaplotype, int32_t(hap.size()),
                             p, w.forwardH, w.forwardB, b.prefixRows, b.junctionRow,
                             b.validSuffixRows, b.suffixRows, 0, w.forwardE, w.forwardG, w.backwardH, w.backwardB,
                             w.backwardE, w.tieCodes, w.backwardG, w.joinedH, w.joinedB, w.visited,
                             w.candidateCells, w.candidateMoves, w.candidateScores);
    // The end positions are set to 0 because the tests here do not compare them.
    return {cigar.toString(), result.alignmentOffset, result.score, 0, 0};
}

// Haplotypes of one window: SNPs, insertions and deletions at random places,
// one or two per haplotype, sorted as the assembler hands them over.
std::vector<std::string> haplotypeBatch(std::mt19937& random, const std::string& window, size_t count) {
    // The unchanged window is one of the haplotypes, so a batch also holds a plain match.
    std::vector<std::string> haplotypes{window};
    while (haplotypes.size() < count) {
        std::string hap = window;
        for (int edit = 0, edits = 1 + int(random() % 2); edit < edits; ++edit) {
            // Keeps the edit at least five bases from either end. The haplotype must be longer
            // than ten bases, or the modulus would be zero.
            const size_t at = 5 + random() % (hap.size() - 10);
            switch (random() % 3) {
                // Steps one to three places on in ACGT, so the new base differs from the old: C at
                // index 1 can become G, T or A.
                case 0: hap[at] = "ACGT"[(std::string("ACGT").find(hap[at]) + 1 + random() % 3) % 4]; break;
                case 1: hap.insert(at, randomBases(random, 1 + random() % 6)); break;
                default: hap.erase(at, 1 + random() % 6); break;
            }
        }
        haplotypes.push_back(hap);
    }
    // Sorting puts haplotypes with long common prefixes next to each other, which is what leaves
    // rows to reuse. Equal haplotypes are not removed.
    std::sort(haplotypes.begin(), haplotypes.end());
    return haplotypes;
}

std::string padded(const std::string& bases) { return SW_PAD + bases + SW_PAD; }

// A call has to take back its marks in visited, because the next haplotype works in the same
// region.
bool visitedAllClear(const SWWorkspace& ws, uint64_t cells) {
    return std::all_of(ws.regions.visited, ws.regions.visited + cells, [](uint8_t b) { return b == 0; });
}

// Uses the plain fill of the support header as the oracle. CIGARs are compared as text, so ties
// must be settled in the same way and not just reach the same score.
TEST(IncrementalAligner, PrunedFillsEqualAPlainFillOfEveryCell) {
    std::mt19937 random(29);
    // In the last set opening a gap costs the same as extending it, and a mismatch costs far more
    // than two gaps, so paths are rich in indels and ties.
    const SWParameters sets[] = {DEFAULT_SW_PARAMETERS, {25, -50, -110, -6}, {5, -40, -3, -1}, {1, -100, -1, -1}};
    for (int round = 0; round < 60; ++round) {
        std::string window = randomBases(random, 30 + random() % 90);
        // Every fourth window starts with a run of A over half its length, where a gap can sit in
        // many places for the same score.
        if (round % 4 == 3) window = std::string(window.size() / 2, 'A') + window.substr(window.size() / 2);
        const std::vector<std::string> batch = haplotypeBatch(random, window, 4);
        const std::string ref = padded(window);
        for (const SWParameters& p : sets)
            for (const std::string& bases : batch) {
                const std::string hap = padded(bases);
                AlignerWorkspace w(uint32_t(window.size()), uint32_t(bases.size()));
                // A new workspace and the bounds of a full fill: this test is about the cells left
                // out within a fill, not about rows reused between haplotypes.
                const AlignmentOutcome got = alignInWorkspace(w.w.regions, ref, hap, {0, int32_t(hap.size()), 1, 0}, p);
                const AlignmentOutcome want = plainForwardAlignment(ref, hap, p);
                EXPECT_EQ(got.cigar, want.cigar) << window << " haplotype " << hap << " match " << p.match;
                EXPECT_EQ(got.offset, want.offset) << hap;
                EXPECT_EQ(got.score, want.score) << hap;
            }
    }
}

// Runs each batch twice, once reusing rows by the bounds and once filling all rows, and expects
// the same CIGAR, offset and score.
TEST(IncrementalAligner, SortedBatchesEqualAFreshForwardFill) {
    std::mt19937 random(7);
    int joined = 0;
    for (int round = 0; round < 40; ++round) {
        const std::string window = randomBases(random, 40 + random() % 80);
        std::vector<std::string> batch = haplotypeBatch(random, window, 8);
        for (std::string& hap : batch) hap = padded(hap);
        size_t longest = 0;
        for (const std::string& hap : batch) longest = std::max(longest, hap.size());
        // longest was measured on padded haplotypes, while the workspace wants bare lengths, so
        // the two pads of ten come off again.
        AlignerWorkspace incremental(uint32_t(window.size()), uint32_t(longest - 20));
        // The full fills need a workspace of their own; in the shared one they would overwrite the
        // rows that the next incremental call reuses.
        AlignerWorkspace fresh(uint32_t(window.size()), uint32_t(longest - 20));
        const std::vector<RowBounds> bounds = batchBounds(batch);
        const std::string ref = padded(window);
        // One row and one column more than the padded lengths: the window gets its 20 pad bases
        // and 1, the haplotype only 1, because longest already has its pads.
        const uint64_t cells = uint64_t(window.size() + 21) * (longest + 1);
        for (size_t k = 0; k < batch.size(); ++k) {
            const int32_t length = int32_t(batch[k].size());
            const AlignmentOutcome got = alignInWorkspace(incremental.w.regions, ref, batch[k], bounds[k]);
            const AlignmentOutcome want = alignInWorkspace(fresh.w.regions, ref, batch[k], {0, length, 1, 0});
            EXPECT_EQ(got.cigar, want.cigar) << window << " haplotype " << batch[k];
            EXPECT_EQ(got.offset, want.offset) << batch[k];
            EXPECT_EQ(got.score, want.score) << batch[k];
            EXPECT_TRUE(visitedAllClear(incremental.w, cells));
            joined += bounds[k].suffixRows >= 3;
            // The standard aligner finds the same best score over the same end cells.
            SMITHWATERMAN::SWPairwiseAlignment standard(SOFTCLIP);
            EXPECT_EQ(runAligner(standard, ref, batch[k], DEFAULT_SW_PARAMETERS).score, want.score);
        }
    }
    // Of the 320 calls, 40 are last in their batch and have no suffix to join, so at most 280 can
    // count. Without this check the test could pass while hardly using the backward rows.
    EXPECT_GT(joined, 100);  // most calls went through the join
}

TEST(IncrementalAligner, LongGapsInRepeatsOfferManyCandidatesPerCell) {
    // In a long homopolymer every stop of a long gap ties, so one cell of the
    // rebuild offers up to both padded lengths of candidates: each is settled
    // as it comes and nothing is written past the workspace (the sanitizer
    // build checks that). Many paths score best here, so only the scores are
    // compared with a fresh forward fill.
    std::mt19937 random(23);
    const std::string left = randomBases(random, 30), right = randomBases(random, 30);
    const std::string window = left + std::string(200, 'A') + right;
    std::vector<std::string> batch;
    // Removing 0 gives the window itself, and removing 199 leaves a single A, so the gaps range
    // from none to almost the whole run.
    for (int n : {0, 20, 60, 120, 199}) batch.push_back(left + std::string(200 - n, 'A') + right);
    for (int n : {1, 40, 150}) batch.push_back(left + std::string(200 + n, 'A') + right);
    // The C breaks the run into two of 100 and 101 bases.
    batch.push_back(left + std::string(100, 'A') + "CA" + std::string(100, 'A') + right);
    std::sort(batch.begin(), batch.end());
    size_t longest = 0;
    for (std::string& hap : batch) {
        // Measured before padding, unlike in the test above, so it goes to the workspace as it is
        // and the cell count below adds 21 on both sides.
        longest = std::max(longest, hap.size());
        hap = padded(hap);
    }
    AlignerWorkspace incremental(uint32_t(window.size()), uint32_t(longest)),
        fresh(uint32_t(window.size()), uint32_t(longest));
    const std::vector<RowBounds> bounds = batchBounds(batch);
    const std::string ref = padded(window);
    for (size_t k = 0; k < batch.size(); ++k) {
        const AlignmentOutcome got = alignInWorkspace(incremental.w.regions, ref, batch[k], bounds[k]);
        const AlignmentOutcome want =
            alignInWorkspace(fresh.w.regions, ref, batch[k], {0, int32_t(batch[k].size()), 1, 0});
        EXPECT_EQ(got.score, want.score) << batch[k].size() << " " << got.cigar << " " << want.cigar;
        EXPECT_TRUE(visitedAllClear(incremental.w, uint64_t(window.size() + 21) * (longest + 21)));
    }
}

// Compares the form that reuses rows with the one that needs no workspace. Both must agree on
// keeping or refusing, and a kept CIGAR must cover both sequences; the CIGAR texts are not
// compared.
TEST(IncrementalAligner, WorkspaceFormEqualsTheSelfContainedForm) {
    std::mt19937 random(11);
    for (int round = 0; round < 30; ++round) {
        const std::string window = randomBases(random, 50 + random() % 60);
        const std::vector<std::string> batch = haplotypeBatch(random, window, 6);
        std::vector<std::string> paddedBatch;
        size_t longest = 0;
        for (const std::string& hap : batch) {
            paddedBatch.push_back(padded(hap));
            longest = std::max(longest, hap.size());
        }
        AlignerWorkspace ws(uint32_t(window.size()), uint32_t(longest));
        const std::vector<RowBounds> bounds = batchBounds(paddedBatch);
        for (size_t k = 0; k < batch.size(); ++k) {
            Cigar viaWorkspace, selfContained;
            // The sequences go in without pads, but the bounds count rows of the padded haplotype,
            // which is why they were taken from paddedBatch.
            const bool keptViaWorkspace = CigarUtils::computeCigarWithWorkspace(
                window.data(), window.size(), batch[k].data(), batch[k].size(), bounds[k].prefixRows,
                bounds[k].junctionRow, bounds[k].validSuffixRows, bounds[k].suffixRows, int32_t(longest),
                viaWorkspace, ws.w.regions);
            const bool kept =
                CigarUtils::computeCigar(window.data(), window.size(), batch[k].data(), batch[k].size(), selfContained);
            EXPECT_EQ(keptViaWorkspace, kept) << batch[k];
            if (kept && keptViaWorkspace) {
                EXPECT_EQ(viaWorkspace.getReferenceLength(), int64_t(window.size()));
                EXPECT_EQ(getReadLength(viaWorkspace), int64_t(batch[k].size()));
            }
        }
    }
}

// Runs the same batch twice and counts the allocations of the second pass only.
TEST(IncrementalAligner, WorkspaceFormAllocatesNothingPerHaplotypeOnceGrown) {
    std::mt19937 random(13);
    const std::string window = randomBases(random, 200);
    const std::vector<std::string> batch = haplotypeBatch(random, window, 12);
    std::vector<std::string> paddedBatch;
    size_t longest = 0;
    for (const std::string& hap : batch) {
        paddedBatch.push_back(padded(hap));
        longest = std::max(longest, hap.size());
    }
    const std::vector<RowBounds> bounds = batchBounds(paddedBatch);
    AlignerWorkspace ws(uint32_t(window.size()), uint32_t(longest));
    // Lives outside the lambda so that the storage it gained in the first pass is still there in
    // the second.
    Cigar out;
    auto alignBatch = [&] {
        int kept = 0;
        for (size_t k = 0; k < batch.size(); ++k)
            kept += CigarUtils::computeCigarWithWorkspace(window.data(), window.size(), batch[k].data(),
                                                          batch[k].size(), bounds[k].prefixRows, bounds[k].junctionRow,
                                                          bounds[k].validSuffixRows, bounds[k].suffixRows,
                                                          int32_t(longest), out, ws.w.regions);
        return kept;
    };
    // The first pass may allocate. The second can start over in the same workspace because the
    // first haplotype's bounds reuse nothing: prefix 0 and one valid suffix row.
    const int warmUp = alignBatch();
    // Whatever runs between the two readings of newCalls is counted, so nothing that allocates,
    // such as building a message, may be added there.
    const long before = newCalls;
    EXPECT_EQ(alignBatch(), warmUp);
    EXPECT_EQ(newCalls - before, 0);
}

// The strategy is checked before the CIGAR is touched, so the caller's CIGAR is still empty after
// the error.
TEST(IncrementalAligner, RefusesOtherStrategiesBeforeAnyWork) {
    AlignerWorkspace ws(10, 10);
    Cigar cigar;
    SWAlignmentResult result{&cigar, -1, 0, -1, -1};
    SMITHWATERMAN::SWPairwiseAlignment aligner(END_TO_END);
    const SWWorkspaceRegions& w = ws.w.regions;
    try {
        aligner.alignIncremental(result, "NNNNNNNNNNACGTNNNNNNNNNN", 24, "NNNNNNNNNNACGTNNNNNNNNNN", 24,
                                 DEFAULT_SW_PARAMETERS, w.forwardH, w.forwardB, 0, 24, 1, 0, 0, w.forwardE,
                                 w.forwardG, w.backwardH, w.backwardB, w.backwardE, w.tieCodes, w.backwardG,
                                 w.joinedH, w.joinedB, w.visited, w.candidateCells, w.candidateMoves,
                                 w.candidateScores);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Should not use overhand_strategy other than SOFTCLIP");
    }
    EXPECT_TRUE(cigar.empty());
}

TEST(IncrementalAligner, EmptyHaplotypeAndOverlongCoverInBothForms) {
    AlignerWorkspace ws(10, 20);
    const std::string window = "ACGTACGTAC";
    // Bases past the window that match the reference's pad would cover more
    // reference than the window holds: refused, never a negative deletion.
    const std::string overlong = window + "NNNNN";
    // The workspace is made for 20 haplotype bases, enough for the longest one here with 15, and
    // the same block serves all three calls.
    for (bool viaWorkspace : {false, true}) {
        auto compute = [&](const std::string& hap, Cigar& out) {
            // The 20 are the two pads; together with the other bounds this is a full forward fill.
            const int32_t rows = int32_t(hap.size()) + 20;
            return viaWorkspace ? CigarUtils::computeCigarWithWorkspace(window.data(), window.size(), hap.data(),
                                                                        hap.size(), 0, rows, 1, 0, rows, out,
                                                                        ws.w.regions)
                                : CigarUtils::computeCigar(window.data(), window.size(), hap.data(), hap.size(), out);
        };
        // The same CIGAR is used for all three calls, so each must replace what an earlier one
        // left, also after a refusal.
        Cigar out;
        // With no bases between the pads, the whole window is one deletion.
        EXPECT_TRUE(compute("", out));
        EXPECT_EQ(out.toString(), "10D");
        // The five N match the pad behind the window, so the alignment would cover 15 reference
        // bases where the window has 10, and the closing deletion would have length 10 - 15 = -5.
        EXPECT_FALSE(compute(overlong, out)) << out.toString();
        EXPECT_TRUE(compute(window, out));
        EXPECT_EQ(out.toString(), "10M");
    }
}

}  // namespace
