#pragma once
#include <cstddef>
#include <cstdint>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/SmithWaterman.h"

// Both sequences of a haplotype CIGAR are padded with ten N at each end.
inline constexpr char SW_PAD[] = "NNNNNNNNNN";
inline constexpr int32_t SW_PAD_LENGTH = 10;

// The scores of the haplotype CIGAR and of the callers' read alignments.
inline constexpr SWParameters DEFAULT_SW_PARAMETERS{200, -150, -260, -11};

// The seventeen regions of an SWWorkspace, numbered as the incremental
// aligner's roles (SWPairwiseAlignment::alignIncremental).
struct SWWorkspaceRegions {
    int32_t* forwardH;         // 1
    int32_t* forwardE;         // 2
    int32_t* joinedH;          // 3
    int32_t* candidateScores;  // 4
    int32_t* forwardB;         // 5
    int32_t* forwardG;         // 6
    int32_t* backwardH;        // 7
    int32_t* backwardB;        // 8
    int32_t* backwardE;        // 9
    int32_t* backwardG;        // 10
    int32_t* tieCodes;         // 11
    int32_t* joinedB;          // 12
    int32_t* candidateCells;   // 13
    int32_t* candidateMoves;   // 14
    uint8_t* visited;          // 15
    char* paddedReference;     // 16
    char* paddedHaplotype;     // 17
};

// Scratch memory of computeCigarWithWorkspace, owned by the caller and reused
// across the haplotypes of a region; grown, never shrunk. The owner frees
// the block with free().
struct SWWorkspace {
    uint64_t capacity = 0;  // bytes
    void* block = nullptr;
    SWWorkspaceRegions regions{};
};

class CigarUtils {
public:
    // Appends e with merging; a deletion at the start of out moves refStart.
    static void addCigarElement(Cigar& out, const CigarElement& e, int& refStart);
    // The read against the reference from the read against the haplotype and
    // the haplotype against the reference; returns the reference-side start
    // of the read relative to the start of hapCigar.
    static int combine(const Cigar& readCigar, const Cigar& hapCigar, Cigar& out, int hapOffset);
    static int countIndelLeftShifts(const char* indelEnd, int indelLength, int maxShift);
    static void leftAlignIndel(Cigar& cigar, const char* refBases, const char* readBases);
    // The haplotype (read side) against the reference window; false when the
    // alignment is refused and the caller drops the haplotype.
    static bool computeCigar(const char* refBases, size_t refLength, const char* altBases, size_t altLength,
                             Cigar& out);
    static void prepareSWWorkspace(uint64_t& capacity, void*& block, uint32_t refCapacity, uint32_t altCapacity,
                                   SWWorkspaceRegions& regions);
    static void layoutSWWorkspace(void* block, uint64_t cells, uint64_t vectorLength, SWWorkspaceRegions& regions,
                                  uint64_t referenceBufferLength);
    // computeCigar through the incremental aligner inside a workspace
    // prepared for at least these lengths; unused is passed on untouched.
    static bool computeCigarWithWorkspace(const char* refBases, size_t refLength, const char* altBases,
                                          size_t altLength, int32_t prefixRows, int32_t junctionRow,
                                          int32_t validSuffixRows, int32_t suffixRows, int32_t unused, Cigar& out,
                                          const SWWorkspaceRegions& regions);
    static bool isSWFailure(const SWAlignmentResult& result);
};

// Keeps the part of cigar covering read-side positions start..end
// (inclusive) with the deletions at its edges.
void trimCigar(Cigar& cigar, int start, int end);

// cigar with every insertion and deletion moved to its leftmost equivalent
// place; cigar and out may be the same object.
void leftAlignCigarSequentially(const Cigar& cigar, const char* refBases, size_t refLength, const char* readBases,
                                size_t readLength, int refIndex, int readIndex, Cigar& out);
