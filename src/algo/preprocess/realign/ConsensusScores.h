#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "algo/preprocess/realign/AlignedRead.h"
#include "readdata/reads/Read.h"

// How well a read fits a sequence: the summed qualities of the bases that
// disagree. The read's unclipped bases [head, len - tail) are placed without
// gaps at index (read start - windowStart + shift) of text; a base past the
// end of text costs 99, and an 'N' on either side costs nothing. Once the sum
// exceeds cutOff (tested every fourth base) the sum reached is returned.
int32_t mismatchQualSum(Read& read, std::string_view text, int32_t windowStart, int32_t head, int32_t tail,
                        int32_t shift, int32_t cutOff);

struct BestOffset {
    int32_t score;
    int32_t offset;  // index in the consensus of the read's first unclipped base
};

// The best gapless placement of the read's unclipped bases inside the
// consensus: the read's own placement first, which wins ties, then every
// other from the consensus start on; a perfect placement ends the search.
BestOffset findBestOffset(Read& read, int32_t head, int32_t tail, std::string_view consensus, int32_t windowStart);

// The summed qualities of the read's aligned bases that differ from the
// window ('N' counts) under the read's own CIGAR.
int32_t alignedMismatchSum(Read& read, std::string_view window, int32_t windowStart);

// How one window column counts in reducesEntropy, from the mismatching and
// total qualities over it before and after the move: whether it was a messy
// column before and whether it is one after.
struct ColumnVote {
    bool input = false;
    bool cleaned = false;
};
ColumnVote classifyColumn(int64_t inputMismatch, int64_t cleanedMismatch, int64_t inputTotal,
                          int64_t cleanedTotal);

// Whether the proposed alignments leave fewer columns of the window with
// many mismatches than the reads' own alignments did. Only reads whose own
// alignment is one gapless block take part. With the cleaning debug bit set
// it writes the counts of messy columns before and after to stderr.
bool reducesEntropy(const std::vector<std::unique_ptr<AlignedRead>>& altReads, std::string_view window,
                    int32_t windowStart);
