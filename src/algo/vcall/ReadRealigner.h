#pragma once
#include <memory>
#include <span>
#include <vector>

#include "algo/vcall/RealignedRead.h"
#include "readdata/reads/ReadClip.h"

class Haplotype;
namespace SMITHWATERMAN {
class SWPairwiseAlignment;
}

// Places every clip that has likelihoods where its most likely haplotype
// puts it: the clip's bases are aligned to that haplotype, the alignment is
// carried to the reference through the haplotype's CIGAR and left-aligned,
// and the clip is replaced by a RealignedRead over read range [0, length)
// and reference range [position, end), its other fields unchanged.
//
// likelihoods: clips.size() x haplotypes.size() log10 values, row i for clip
// i; a row whose first cell is NaN, or whose values are all minus infinity,
// leaves its clip as it is, and so does a clip the aligner cannot place.
// Equal best values go to the lower haplotype index, and so do values within
// tieTolerance of an earlier best. aligner: the region's
// one SOFTCLIP aligner, reused for every clip; a clip whose bases (A, C, G
// and T only) occur exactly once in its haplotype is placed there as all
// matches without it, as the aligner would place it. checks: verifies that every
// CIGAR covers the clip's bases, throwing std::logic_error naming the
// condition when one does not.
//
// The new reads are appended to realigned, which owns them: the clips point
// at them until the caller clears it, and at the fetched reads' memory, which
// must stay valid as long.
void realignClipsToBestHaplotypes(std::vector<ReadClip>& clips, std::span<const double> likelihoods,
                                  std::span<const Haplotype* const> haplotypes, const Haplotype& refHaplotype,
                                  bool checks, SMITHWATERMAN::SWPairwiseAlignment& aligner,
                                  std::vector<std::unique_ptr<RealignedRead>>& realigned,
                                  double tieTolerance = 0.0);
