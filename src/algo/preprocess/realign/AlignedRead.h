#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Locus.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

// CIGAR operations as BAM stores them: length << 4 | operation code.
using CigarOps = std::vector<uint32_t>;

// M, = and X: the operations that pair read bases with reference bases.
inline bool isAlignedOp(uint32_t op) { return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF; }
// How many such operations the read's own CIGAR has: two means one indel
// between aligned stretches.
int alignedOpCount(const Read& read);

// One candidate sequence of a target's window: the window's reference with
// one indel put in. The CIGAR describes the candidate against the window
// from refOffset on.
struct Consensus {
    int32_t refOffset = 0;
    // Summed read scores; 64-bit, as thousands of long reads pass 2^31.
    int64_t mismatchSum = 0;
    CigarOps cigar;
    std::string bases;
};

// The reference bases [start, start + length) of a target's window; bytes
// past the contig end are zero.
struct ReferenceWindow {
    const char* bases = nullptr;
    Locus start = 0;
    Locus length = 0;
};

// Where an accepted move may put a read. A read written by the piece of
// another Walker than the one that moved it would be lost or written twice,
// so a move must keep the read on the same side of both piece borders, and
// an alignment past the contig end is no alignment.
struct MoveBounds {
    Locus pieceBegin = 0;
    Locus pieceEnd = LOCUS_MAX;
    Locus contigLength = LOCUS_MAX;
};

// The working record of one read during consensus realignment: a proposed
// start and CIGAR beside the unchanged read, and the output record built
// once the move is accepted.
class AlignedRead {
public:
    AlignedRead(Read* read, int32_t clipHead, int32_t clipTail);
    virtual ~AlignedRead();
    AlignedRead(const AlignedRead&) = delete;
    AlignedRead& operator=(const AlignedRead&) = delete;

    // newCigar = the read's CIGAR without its leading and trailing clips.
    void unclipCigar();
    // newCigar = ops with the read's clip operations put back around them;
    // a read without soft clips gets ops alone (its hard clips are dropped).
    void setCigarKeepClips(const CigarOps& ops);
    // Whether the proposed alignment is a change worth writing and lies
    // within maxMove bases of the read's start and within bounds.
    bool finalizeUpdate(int32_t maxMove, const MoveBounds& bounds);
    // The output record with the new alignment; NM and MD, where the read
    // has them, are recomputed against window. Cached until handed over.
    const BamRecord* toRecord(const ReferenceWindow& window);
    std::unique_ptr<BamRecord> takeRecord(const ReferenceWindow& window);

    Read* read;  // not owned
    int32_t clipHead;
    int32_t clipTail;
    std::unique_ptr<BamRecord> outRecord;
    int32_t newStart = -1;  // -1: the read's own start
    CigarOps newCigar;         // empty: the read's own alignment stays
    int32_t realignedMappingQual;
    int32_t mismatchScore = 0;
    int32_t alignedScore = 0;

private:
    std::unique_ptr<BamRecord> buildRecord(const ReferenceWindow& window) const;
};

// Appends an operation; an M after an M lengthens it.
void appendCigarOp(CigarOps& cigar, uint32_t length, uint32_t op);

// Shifts the single indel of cigar as far left as the bases allow; a CIGAR
// with no indel or several comes back unchanged. ref holds refLength bases;
// refIndex and seqIndex are where the CIGAR's first operation starts in ref
// and seq.
CigarOps leftAlignIndel(const CigarOps& cigar, const char* ref, int32_t refLength, const char* seq, int32_t refIndex,
                     int32_t seqIndex);

// Turns the read's placement on the consensus (offset = consensus index of
// its first unclipped base) into a new start and CIGAR against the
// reference; windowStart is the window's position. False, and the read
// unchanged, when the consensus has not the shape of one indel after a match.
bool updateRead(const Consensus& consensus, int32_t windowStart, AlignedRead& read, int32_t offset);

// Replaces the NM and MD tags a record has by the values of its alignment
// against window; a record without them gets none. An 'N' on either side
// never matches, as samtools and Picard count it. Where the alignment leaves
// the window the stale values are removed instead.
void refreshEditTags(BamRecord* record, const ReferenceWindow& window);
