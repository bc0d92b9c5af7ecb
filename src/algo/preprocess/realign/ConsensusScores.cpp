/*
 * Scores reads against a reference window or a consensus by adding up the base qualities that
 * disagree, and uses the same kind of sum per window column to judge a set of proposed moves.
 * findBestOffset slides a read along a consensus with one mismatchQualSum call per shift, passing
 * its best score so far as the cut-off. reducesEntropy lets countInput and countCleaned fill
 * shared per-column counts, then has classifyColumn vote on each column. Sums are kept in 64 bits,
 * and the read scores are capped at INT32_MAX on return.
 */
#include "algo/preprocess/realign/ConsensusScores.h"

#include <climits>
#include <cstdio>

#include "algo/preprocess/realign/RealignDebug.h"
#include "readdata/reads/CigarBlock.h"

namespace {

// Charged for a base before the start of the text as well as past its end, even when that base is
// an 'N'.
constexpr int32_t kPastEndCost = 99;

// Per window position: the mismatching and the total quality of the bases
// over it, before and after the move.
struct ColumnCounts {
    // The vectors start zeroed, so a column no read covers has equal counts and gets no vote.
    explicit ColumnCounts(size_t n) : inputMismatch(n), cleanedMismatch(n), inputTotal(n), cleanedTotal(n) {}
    std::vector<int64_t> inputMismatch, cleanedMismatch, inputTotal, cleanedTotal;
};

// Lays the unclipped bases side by side from read.pos, which is right only for a gapless
// alignment. With read.pos 105, windowStart 100 and clipHead 3, base 3 of the read lands in column
// 5.
void countInput(AlignedRead& x, std::string_view window, int32_t windowStart, ColumnCounts& counts) {
    Read& read = *x.read;
    const char* seq = read.getSeq();
    const int64_t n = int64_t(window.size());
    const int64_t first = int64_t(read.pos) - windowStart;
    for (int64_t j = 0; j < int64_t(read.len) - x.clipHead - x.clipTail; ++j) {
        const int64_t k = first + j;
        // Columns only grow with j: past the end nothing more can count, while before the start
        // later bases may still reach the window.
        if (k >= n) break;
        if (k < 0) continue;
        const uint8_t q = read.qual[x.clipHead + j];
        counts.inputTotal[size_t(k)] += q;
        // An 'N' counts as a mismatch here, unlike in mismatchQualSum.
        if (seq[x.clipHead + j] != window[size_t(k)]) counts.inputMismatch[size_t(k)] += q;
    }
}

// Walks the proposed CIGAR from the proposed start. Each falls back separately to the read's own
// value when unset, so a read without a proposal still counts on the cleaned side.
void countCleaned(AlignedRead& x, std::string_view window, int32_t windowStart, ColumnCounts& counts) {
    Read& read = *x.read;
    const char* seq = read.getSeq();
    const int64_t n = int64_t(window.size());
    int64_t k = int64_t(x.newStart != -1 ? x.newStart : int32_t(read.pos)) - windowStart;
    // j already stands behind the head clip, so the loop must not advance it again for a clip
    // operation; such operations match no branch below.
    int64_t j = x.clipHead;
    const size_t ops = x.newCigar.empty() ? read.n_cigar : x.newCigar.size();
    for (size_t i = 0; i < ops; ++i) {
        const uint32_t word = x.newCigar.empty() ? uint32_t(read.cigar[i]) : x.newCigar[i];
        const uint32_t op = bam_cigar_op(word);
        const int64_t length = bam_cigar_oplen(word);
        if (cigar_op_class(op) == CIGAR_CLASS_MATCH) {
            // Leaving early at the window's end lets j lag behind, which does no harm: k never
            // decreases, so no later base is counted.
            for (int64_t m = 0; m < length && k < n; ++m, ++k, ++j) {
                if (k < 0 || j >= read.len) continue;
                const uint8_t q = read.qual[j];
                counts.cleanedTotal[size_t(k)] += q;
                if (seq[j] != window[size_t(k)]) counts.cleanedMismatch[size_t(k)] += q;
            }
        } else if (op == BAM_CINS) {
            j += length;
        } else if (op == BAM_CDEL) {
            k += length;
        }
    }
}

}  // namespace

int32_t mismatchQualSum(Read& read, std::string_view text, int32_t windowStart, int32_t head, int32_t tail,
                        int32_t shift, int32_t cutOff) {
    // With read.pos 105, windowStart 100, shift -2 and head 3, base 3 of the read is compared with
    // text[3].
    const char* seq = read.getSeq();
    const int64_t size = int64_t(text.size());
    const int64_t first = int64_t(read.pos) - windowStart + shift;
    int64_t sum = 0;
    int64_t compared = 0;
    for (int64_t j = head; j < int64_t(read.len) - tail; ++j) {
        const int64_t k = first + (j - head);
        if (k < 0 || k >= size) {
            sum += kPastEndCost;
        } else {
            const char base = seq[j], ref = text[size_t(k)];
            if (base != ref && base != 'N' && ref != 'N') sum += read.qual[j];
        }
        // A sum cut short is already above cutOff, so a caller that wants a strictly lower score
        // can reject it without the full value.
        if (++compared % 4 == 0 && sum > cutOff) break;
    }
    return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

BestOffset findBestOffset(Read& read, int32_t head, int32_t tail, std::string_view consensus, int32_t windowStart) {
    int32_t best = mismatchQualSum(read, consensus, windowStart, head, tail, 0, INT32_MAX);
    int32_t bestShift = 0;
    const int32_t length = read.len - head - tail;
    // The shifts run from the first base on index 0 to the last base on the consensus end. With
    // read.pos 105, windowStart 100, 50 consensus bases and 20 read bases they are -5 to 25,
    // giving offsets 0 to 30. A read longer than the consensus gets no shifts and keeps its own
    // placement.
    const int32_t firstShift = windowStart - int32_t(read.pos);
    const int32_t lastShift = firstShift + int32_t(consensus.size()) - length;
    for (int32_t shift = firstShift; shift <= lastShift && best > 0; ++shift) {
        if (shift == 0) continue;
        const int32_t score = mismatchQualSum(read, consensus, windowStart, head, tail, shift, best);
        // Strictly lower: among equal scores the earliest tried stays, and a sum cut short can't
        // win.
        if (score < best) {
            best = score;
            bestShift = shift;
        }
    }
    // The offset is negative when the read's own placement wins and starts before the window.
    return {best, int32_t(read.pos) - windowStart + bestShift};
}

int32_t alignedMismatchSum(Read& read, std::string_view window, int32_t windowStart) {
    const char* seq = read.getSeq();
    CigarBlock block;
    read.initBlocks(&block, 0, LOCUS_MAX, CIGAR_CLASS_MATCH);
    int64_t sum = 0;
    while (read.nextBlock(&block)) {
        if (block.op_class != CIGAR_CLASS_MATCH) continue;
        for (Locus p = block.ref_start; p < block.ref_end; ++p) {
            const int64_t k = int64_t(p) - windowStart;
            const int64_t j = block.read_start + int64_t(p - block.ref_start);
            // Bases outside the window are left out here, where mismatchQualSum would charge for
            // them.
            if (k < 0 || k >= int64_t(window.size()) || j >= read.len) continue;
            if (seq[j] != window[size_t(k)]) sum += read.qual[j];
        }
    }
    return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

ColumnVote classifyColumn(int64_t inputMismatch, int64_t cleanedMismatch, int64_t inputTotal,
                          int64_t cleanedTotal) {
    ColumnVote vote;
    // A column whose mismatch sum did not change votes on neither side, however messy it is.
    if (inputMismatch == cleanedMismatch) return vote;
    // The thresholds are decided in doubles, products included: exact
    // integer ratios answer differently once the products pass 2^53, and
    // overflow 64 bits for the largest counts.
    const double inMis = double(inputMismatch), clMis = double(cleanedMismatch);
    const double inTotal = double(inputTotal), clTotal = double(cleanedTotal);
    // A messy column stays messy unless its mismatch share falls to a quarter or less. With 30 of
    // 100 before, 10 of 100 after still counts (1000 > 750) but 5 of 100 does not (500 < 750).
    if (inMis > 0.15 * inTotal) {
        vote.input = true;
        vote.cleaned = inTotal * clMis > 0.25 * inMis * clTotal;
    } else {
        vote.cleaned = clMis > 0.15 * clTotal;
    }
    return vote;
}

bool reducesEntropy(const std::vector<std::unique_ptr<AlignedRead>>& altReads, std::string_view window,
                    int32_t windowStart) {
    ColumnCounts counts(window.size());
    for (const auto& x : altReads) {
        // countInput assumes a gapless alignment and would misplace the bases behind an indel.
        if (alignedOpCount(*x->read) > 1) continue;
        countInput(*x, window, windowStart, counts);
        countCleaned(*x, window, windowStart, counts);
    }
    int inputColumns = 0, cleanedColumns = 0;
    for (size_t k = 0; k < window.size(); ++k) {
        const ColumnVote vote = classifyColumn(counts.inputMismatch[k], counts.cleanedMismatch[k],
                                               counts.inputTotal[k], counts.cleanedTotal[k]);
        inputColumns += vote.input;
        cleanedColumns += vote.cleaned;
    }
    // With no messy column before, the answer is true whatever came after; otherwise the number
    // must really drop, so 3 before and 3 after is a refusal.
    const bool reduces = inputColumns == 0 || cleanedColumns < inputColumns;
    if (realignDebug(REALIGN_DEBUG_CLEAN))
        fprintf(stderr, "nOrgMismatch=%d nCleanedMismatch=%d reduce?%c\n", inputColumns, cleanedColumns,
                reduces ? 't' : 'f');
    return reduces;
}
