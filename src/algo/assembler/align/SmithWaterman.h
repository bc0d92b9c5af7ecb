#pragma once
#include <cstdint>

#include "algo/assembler/align/Cigar.h"

// Affine scores: a gap of length k scores gapOpen + (k - 1) * gapExtend.
struct SWParameters {
    int32_t match;
    int32_t mismatch;
    int32_t gapOpen;
    int32_t gapExtend;
};

// The scores of dangling-end recovery and soft-clip extension.
inline constexpr SWParameters DANGLING_END_SW_PARAMETERS{25, -50, -110, -6};

// How the ends of both sequences outside the aligned core are treated.
enum OverhangStrategy : int32_t { SOFTCLIP = 0, END_TO_END = 1, FROM_START = 2, FOLD_IN = 3 };

// Filled by an aligner; the caller owns it and the CIGAR, which must be empty
// on entry. Callers preset alignmentOffset -1, score 0, refEnd and altEnd -1.
struct SWAlignmentResult {
    Cigar* cigar;
    int32_t alignmentOffset;
    int32_t score;
    int32_t refEnd;
    int32_t altEnd;
};

namespace SMITHWATERMAN {

class SmithWaterman {
public:
    // Appends the CIGAR of alternate against the reference side to
    // result.cigar and sets the offset, score and end cell. Neither sequence
    // needs a terminating NUL.
    virtual void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* alternate,
                       int32_t altLen, const SWParameters& parameters) = 0;
    virtual ~SmithWaterman() = default;
};

// The standard aligner: a vector fill of the score matrix H (four 32-bit
// lanes, or 16-bit ones where the scores fit: eight, sixteen or thirty-two
// as the processor has them, on the transposed matrix where the reference is
// the longer side) into a block reused from call to call, and a traceback
// that reads the path back from the scores, recomputing from H the gap
// scores E and F where it needs them. The block keeps the room of three
// matrices. One object serves one thread at a time.
class SWPairwiseAlignment : public SmithWaterman {
public:
    int32_t overhangStrategy;
    int32_t* matrixBuffer;
    int32_t matrixCapacity;  // cells

    explicit SWPairwiseAlignment(int32_t strategy, int32_t* buffer = nullptr, int32_t capacity = 0)
        : overhangStrategy(strategy), matrixBuffer(buffer), matrixCapacity(capacity) {}
    SWPairwiseAlignment(const SWPairwiseAlignment&) = delete;
    SWPairwiseAlignment& operator=(const SWPairwiseAlignment&) = delete;
    ~SWPairwiseAlignment() override;

    void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* alternate,
               int32_t altLen, const SWParameters& parameters) override;

    // The SOFTCLIP alignment of a padded haplotype (down the rows) against a
    // padded reference window (along the columns) that reuses the rows a
    // previous call left in the workspace regions; see IncrementalAligner.cpp.
    void alignIncremental(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* haplotype,
                          int32_t hapLen, const SWParameters& parameters, int32_t* forwardH, int32_t* forwardB,
                          int32_t prefixRows, int32_t junctionRow, int32_t validSuffixRows, int32_t suffixRows,
                          int32_t unused, int32_t* forwardE, int32_t* forwardG, int32_t* backwardH,
                          int32_t* backwardB, int32_t* backwardE, int32_t* tieCodes, int32_t* backwardG,
                          int32_t* joinedH, int32_t* joinedB, uint8_t* visited, int32_t* candidateCells,
                          int32_t* candidateMoves, int32_t* candidateScores);

protected:
    // Grows the block to the cells needed plus 512 when it is too small.
    void reserveCells(int64_t cells);
};

// Aligns with the scalar backtrack-matrix fill and traceback on every call;
// its ties go otherwise than the standard aligner's.
class SWPairwiseAlignmentWithAlterPath : public SWPairwiseAlignment {
public:
    explicit SWPairwiseAlignmentWithAlterPath(int32_t strategy) : SWPairwiseAlignment(strategy) {}
    void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* alternate,
               int32_t altLen, const SWParameters& parameters) override;
};

// The backtrack-matrix fill and traceback on their own. H and B hold
// (refLen + 1) x (altLen + 1) cells, zeroed by the caller.
void backtrackFill(const char* reference, int32_t refLen, const char* alternate, int32_t altLen, int32_t* H,
                   int32_t* B, const SWParameters& parameters, int32_t strategy);
void backtrackTraceback(SWAlignmentResult& result, int32_t refLen, int32_t altLen, const int32_t* H,
                        const int32_t* B, int32_t strategy);

}  // namespace SMITHWATERMAN
