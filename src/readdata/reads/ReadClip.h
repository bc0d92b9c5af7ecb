#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "base/Locus.h"
#include "readdata/reads/Read.h"

// A read cut to a reference window: the unit of the likelihood and calling
// code. mate points into the same clip list, which must therefore not be
// reallocated once the overlaps are marked.
struct ReadClip {
    Read* read = nullptr;          // not owned
    int32_t start = 0, end = 0;    // read offsets [start, end)
    int32_t ref_start = 0, ref_end = 0;
    ReadClip* mate = nullptr;      // the overlapping mate clip, or none
    int32_t overlap_offset = 0;    // from start, where the mate overlap begins (with mate)
    int32_t overlap_len = 0;       // overlapping bases (with mate)
    int32_t align_start = 0, align_end = 0;  // the aligned reference span the clip used
};

bool ReadClipLess(const ReadClip& p, const ReadClip& q);
// Marks the overlap of two clips of one pair; false when they do not overlap.
bool adjustMateOverlap(ReadClip& a, ReadClip& b);

// Clips of every read that has one in [beg, end), sorted by ReadClipLess, with
// the mate overlaps marked.
void clipReads(Locus beg, Locus end, uint8_t minQual, std::span<Read* const> reads, std::vector<ReadClip>& clips);
// The same with the caller's choice of soft clips; mateIndex gets, per clip,
// the index of its mate's clip or -1.
void clipReadsWithMates(Locus beg, Locus end, uint8_t minQual, std::span<Read* const> reads,
                        std::vector<ReadClip>& clips, std::vector<int>& mateIndex,
                        bool useSoftClips);
