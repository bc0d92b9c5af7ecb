// The CIGAR of a haplotype against the reference window it was assembled
// from: both padded with SW_PAD, aligned, the pads cut off again, missing
// reference made up with a deletion, and the indels left-aligned.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/SWPairwiseAlignmentPrefix.h"

namespace {
SWAlignmentResult freshResult(Cigar& out) { return {&out, -1, 0, -1, -1}; }

void checkAlignable(size_t refLength, size_t altLength) {
    // The aligners count in 32 bits.
    if (refLength > size_t(INT32_MAX - 2 * SW_PAD_LENGTH) || altLength > size_t(INT32_MAX - 2 * SW_PAD_LENGTH))
        throw std::bad_alloc();
}

// Steps after a kept alignment: drop the pads, make up missing reference
// with a final deletion, left-align. An alignment that covers more reference
// than the window is refused rather than given a deletion of negative length.
bool finishHaplotypeCigar(const char* refBases, size_t refLength, const char* altBases, size_t altLength,
                          Cigar& out) {
    trimCigar(out, SW_PAD_LENGTH, SW_PAD_LENGTH + int(altLength) - 1);
    const int64_t covered = out.getReferenceLength();
    if (covered > int64_t(refLength)) return false;
    if (covered < int64_t(refLength)) out.appendMerged(int32_t(int64_t(refLength) - covered), CigarOperator::D);
    leftAlignCigarSequentially(out, refBases, refLength, altBases, altLength, 0, 0, out);
    return true;
}

void writePadded(char* to, const char* bases, size_t length) {
    memcpy(to, SW_PAD, SW_PAD_LENGTH);
    memcpy(to + SW_PAD_LENGTH, bases, length);
    memcpy(to + SW_PAD_LENGTH + length, SW_PAD, SW_PAD_LENGTH);
}
}  // namespace

bool CigarUtils::isSWFailure(const SWAlignmentResult& result) {
    if (result.alignmentOffset > 0) return true;
    for (const CigarElement& e : *result.cigar)
        if (e.op == CigarOperator::S) return true;
    return false;
}

bool CigarUtils::computeCigar(const char* refBases, size_t refLength, const char* altBases, size_t altLength,
                              Cigar& out) {
    out.clear();
    if (altLength == 0) {
        out.push_back({int32_t(refLength), CigarOperator::D});
        return true;
    }
    checkAlignable(refLength, altLength);
    std::string paddedRef(refLength + 2 * SW_PAD_LENGTH, 'N'), paddedAlt(altLength + 2 * SW_PAD_LENGTH, 'N');
    writePadded(paddedRef.data(), refBases, refLength);
    writePadded(paddedAlt.data(), altBases, altLength);
    SWAlignmentResult result = freshResult(out);
    SMITHWATERMAN::SWPairwiseAlignmentPrefix prefixAligner(SOFTCLIP, true, true);
    prefixAligner.align(result, paddedRef.data(), int32_t(paddedRef.size()), paddedAlt.data(),
                        int32_t(paddedAlt.size()), DEFAULT_SW_PARAMETERS);
    if (isSWFailure(result)) return false;
    if (out.size() >= 4) {
        // The flank-trimmed answer stands only while it is simple; anything
        // longer is aligned again whole, by the standard aligner's ties.
        out.clear();
        result = freshResult(out);
        SMITHWATERMAN::SWPairwiseAlignment whole(SOFTCLIP);
        whole.align(result, paddedRef.data(), int32_t(paddedRef.size()), paddedAlt.data(),
                    int32_t(paddedAlt.size()), DEFAULT_SW_PARAMETERS);
        if (isSWFailure(result)) return false;
    }
    return finishHaplotypeCigar(refBases, refLength, altBases, altLength, out);
}

void CigarUtils::layoutSWWorkspace(void* block, uint64_t cells, uint64_t vectorLength, SWWorkspaceRegions& regions,
                                   uint64_t referenceBufferLength) {
    int32_t* next = static_cast<int32_t*>(block);
    auto take = [&next](uint64_t count) {
        int32_t* region = next;
        next += count;
        return region;
    };
    regions.forwardH = take(cells);
    regions.forwardE = take(cells);
    regions.joinedH = take(cells);
    regions.candidateScores = take(vectorLength);
    regions.forwardB = take(cells);
    regions.forwardG = take(cells);
    regions.backwardH = take(cells);
    regions.backwardB = take(cells);
    regions.backwardE = take(cells);
    regions.backwardG = take(cells);
    regions.tieCodes = take(cells);
    regions.joinedB = take(cells);
    regions.candidateCells = take(vectorLength);
    regions.candidateMoves = take(vectorLength);
    regions.visited = reinterpret_cast<uint8_t*>(next);
    regions.paddedReference = reinterpret_cast<char*>(regions.visited + cells);
    regions.paddedHaplotype = regions.paddedReference + referenceBufferLength;
}

void CigarUtils::prepareSWWorkspace(uint64_t& capacity, void*& block, uint32_t refCapacity, uint32_t altCapacity,
                                    SWWorkspaceRegions& regions) {
    // All sizes in 64 bits: near 8000 bases a side the byte count no longer
    // fits 32 bits, and a wrapped count would hand out a short block.
    const uint64_t pad = SW_PAD_LENGTH;
    const uint64_t width = uint64_t(refCapacity) + 2 * pad + 1, rows = uint64_t(altCapacity) + 2 * pad + 1;
    const uint64_t vectorLength = width > rows ? width : rows;
    // Even 64 bits run out near 2^29 bases a side: such a block cannot exist.
    const unsigned __int128 wanted =
        (unsigned __int128)width * rows * 45 + 12 * vectorLength + refCapacity + altCapacity + 4 * pad;
    if (wanted + wanted / 2 > SIZE_MAX) throw std::bad_alloc();
    const uint64_t cells = width * rows;
    const uint64_t needed = uint64_t(wanted);
    if (needed > capacity) {
        free(block);
        block = nullptr;
        capacity = 0;
        const uint64_t grown = needed + needed / 2;
        void* fresh = nullptr;
        if (posix_memalign(&fresh, 8, grown) != 0) throw std::bad_alloc();
        block = fresh;
        capacity = grown;
    }
    layoutSWWorkspace(block, cells, vectorLength, regions, uint64_t(refCapacity) + 2 * pad);
    // The incremental aligner keeps the boundary row and column of its fills
    // out of memory and writes every cell it reads, so only the visited map
    // needs a start: clear.
    memset(regions.visited, 0, cells);
}

bool CigarUtils::computeCigarWithWorkspace(const char* refBases, size_t refLength, const char* altBases,
                                           size_t altLength, int32_t prefixRows, int32_t junctionRow,
                                           int32_t validSuffixRows, int32_t suffixRows, int32_t unused, Cigar& out,
                                           const SWWorkspaceRegions& w) {
    out.clear();
    if (altLength == 0) {
        out.push_back({int32_t(refLength), CigarOperator::D});
        return true;
    }
    checkAlignable(refLength, altLength);
    writePadded(w.paddedReference, refBases, refLength);
    writePadded(w.paddedHaplotype, altBases, altLength);
    SWAlignmentResult result = freshResult(out);
    SMITHWATERMAN::SWPairwiseAlignment aligner(SOFTCLIP);
    aligner.alignIncremental(result, w.paddedReference, int32_t(refLength) + 2 * SW_PAD_LENGTH, w.paddedHaplotype,
                             int32_t(altLength) + 2 * SW_PAD_LENGTH, DEFAULT_SW_PARAMETERS, w.forwardH, w.forwardB,
                             prefixRows, junctionRow, validSuffixRows, suffixRows, unused, w.forwardE, w.forwardG,
                             w.backwardH, w.backwardB, w.backwardE, w.tieCodes, w.backwardG, w.joinedH, w.joinedB,
                             w.visited, w.candidateCells, w.candidateMoves, w.candidateScores);
    if (isSWFailure(result)) return false;
    return finishHaplotypeCigar(refBases, refLength, altBases, altLength, out);
}
