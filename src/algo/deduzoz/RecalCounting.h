#pragma once
#include <cstdint>
#include <vector>

#include "algo/deduzoz/RecalCounts.h"
#include "base/Algo.h"
#include "base/Locus.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFRecord.h"

class FastaReference;
class ReadCache;
class VCFCache;

// The read offset of reference offset r (from alignStart) along an element
// list; readPosition, referencePosition and index carry the walk over, so
// that a second, higher lookup resumes where the first stopped.
int32_t readOffsetAt(const int32_t* kinds, const int32_t* lengths, int32_t count, int64_t r,
                     int32_t& readPosition, int64_t& referencePosition, int32_t& index);

// The counting work of one engine step: collects the reads starting in the
// step, fetches the reference and the known sites they need once, and counts
// them into a RecalCounts. Owns only reusable scratch storage; the counts,
// the known-sites readers and the pair table belong to the caller and must
// outlive it.
class RecalStepCounter {
public:
    RecalStepCounter(RecalCounts& counts, const std::vector<RecalCounts::ReadGroupPair>& pairs,
                     const std::vector<VCFCache*>& knownSites);

    // Puts every known-sites reader on the piece's contig.
    void beginPiece(const char* contig);
    // Counts the step [from, to) of piece, whose contig has contigLength
    // bases, and returns the engine's new needed start. The cache must hold
    // the step's reads. The cycle and platform failures of the covariates
    // propagate as std::runtime_error.
    Locus countStep(ReadCache& cache, FastaReference& reference, const ShardPiece& piece, int64_t contigLength,
                    Locus from, Locus to);
    // The same with the step's reads as ReadCache::getReads(from, to, 0x704)
    // hands them out; the list is consumed.
    Locus countStepReads(ReadList& reads, FastaReference& reference, const ShardPiece& piece, int64_t contigLength,
                         Locus from, Locus to);

private:
    // Fills intervals_ with the known sites of [a, b) as offsets from lo.
    void collectKnownSites(int64_t lo, int64_t hi);

    RecalCounts& counts_;
    const std::vector<RecalCounts::ReadGroupPair>& pairs_;
    const std::vector<VCFCache*>& knownSites_;
    ReadList reads_;
    std::vector<char> referenceBuffer_;
    std::vector<RecalCounts::SiteInterval> intervals_;
    std::vector<const VCFRecord*> records_;
};
