#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/Locus.h"

class Read;

// What the tumor/normal SNV caller asks of one read: where its bases are
// evidence, which of two overlapping mates speaks for a position, and
// whether the read looks too damaged to trust.

// Narrows the reference range [start, end) of a walk over read when its
// fragment is shorter than the read: past the mate's start (a reverse read)
// or the template's end (a forward read) the read runs into adapter.
void clip_short_fragment(const Read& read, Locus& start, Locus& end);

// One mate's observation at a position: a base (index 0..3) or a deletion.
struct MateObservation {
    bool hasBase = false;
    bool deleted = false;
    uint8_t base = 0;
    uint8_t quality = 0;
};

enum class MateChoice { NONE, FIRST, SECOND };

// Which of two overlapping mates gives the base counted at a position
// whose reference base index is refIndex. Agreeing mates count once, with
// the better quality; disagreeing mates count only with preferNonRef, which
// takes the non-reference one; a deletion in one mate silences the other's
// base (but a non-reference base of the second mate with preferNonRef).
// Inline: the counting asks at every position two mates share.
inline MateChoice choose_mate_base(const MateObservation& first, const MateObservation& second, uint8_t refIndex,
                                   bool preferNonRef) {
    if (first.hasBase && second.hasBase) {
        if (first.base == second.base) return second.quality > first.quality ? MateChoice::SECOND : MateChoice::FIRST;
        if (!preferNonRef) return MateChoice::NONE;
        return second.base == refIndex ? MateChoice::FIRST : MateChoice::SECOND;
    }
    if (first.hasBase) return second.deleted ? MateChoice::NONE : MateChoice::FIRST;
    if (second.hasBase) {
        if (!first.deleted) return MateChoice::SECOND;
        return preferNonRef && second.base != refIndex ? MateChoice::SECOND : MateChoice::NONE;
    }
    return MateChoice::NONE;
}

// Whether the CIGAR holds an insertion or a deletion.
bool has_indel(const Read& read);

// Per read offset, 2 within 5 bases of a deletion, 1 within 5 bases of an
// insertion, else 0; the first indel of the CIGAR to reach an offset marks
// it. Only indels inside [start, end) count (the read's range after
// clip_short_fragment). context gets one byte per base of the read.
enum IndelContext : uint8_t { NO_INDEL_NEARBY = 0, NEAR_INSERTION = 1, NEAR_DELETION = 2 };
void collect_indel_context(const Read& read, Locus start, Locus end, std::vector<uint8_t>& context);

// The limits of a noisy tumor read.
struct NoisyReadLimits {
    float maxClipFraction;      // soft-clipped share of the CIGAR
    int32_t maxMismatchQualSum;  // qualities of the bases that differ from the reference
};

// A tumor read too damaged to be clean evidence: marked XT:A:M, without
// bases, soft-clipped for at least maxClipFraction of its CIGAR, or with
// mismatching base qualities summing above the limit over the reference
// bases [refStart, refStart + refLength). read comes from the read cache.
bool is_noisy_read(Read& read, const NoisyReadLimits& limits, const char* refBases, Locus refStart,
                   Locus refLength);

// The debug line of a read: name, flag, contig, position, mapping quality,
// CIGAR, mate contig and position, template length, bases and qualities.
void print_read(FILE* out, Read& read, const char* contig);
