#include "algo/vcall/ReadRealigner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/align/SmithWaterman.h"
#include "algo/vcall/SiteReads.h"

namespace {
// The most likely haplotype of a row; a tie (within tolerance) keeps the
// lower index. -1 when the row has no likelihoods or nothing above minus
// infinity.
int bestHaplotype(const double* row, size_t count, double tolerance) {
    if (count == 0 || std::isnan(row[0])) return -1;
    double best = -std::numeric_limits<double>::infinity();
    int index = -1;
    for (size_t h = 0; h < count; ++h) {
        if (row[h] - tolerance > best) {
            best = row[h];
            index = int(h);
        }
    }
    return index;
}

// A consistency check of the region's debug mode: a failure is a fault of
// this code, and ends the run.
void check(bool holds, const char* condition) {
    if (holds) return;
    throw std::logic_error(std::string("src/algo/vcall/rozazazedu: Rozazazedu::Engine::calcRegion: Assertion `") +
                           condition + "' failed.");
}

// Scratch CIGARs of one region: cleared per clip, so they allocate only
// while they grow.
struct RealignScratch {
    Cigar toHaplotype;
    Cigar toReference;
    Cigar leftAligned;
};

// Where bases, all of them A, C, G or T, occur exactly once in the
// haplotype: there the soft-clipping alignment is every base a match, as no
// other path can score as high as every base matched, so the fill can be
// skipped. -1 when they occur nowhere, or more than once, or hold another
// letter.
int32_t uniqueExactPlace(std::string_view bases, std::string_view haplotype) {
    if (!std::all_of(bases.begin(), bases.end(), is_acgt)) return -1;
    const size_t first = haplotype.find(bases);
    if (first == std::string_view::npos || haplotype.find(bases, first + 1) != std::string_view::npos) return -1;
    return int32_t(first);
}

// The soft-clipping alignment of bases against hap into result, without
// the fill where they occur once unchanged.
void alignToHaplotype(SWAlignmentResult& result, const Haplotype& hap, const char* bases, int32_t len,
                      SMITHWATERMAN::SWPairwiseAlignment& aligner) {
    if (aligner.overhangStrategy == SOFTCLIP) {
        const int32_t place = uniqueExactPlace(std::string_view(bases, size_t(len)),
                                               std::string_view(hap.bases, size_t(hap.length)));
        if (place >= 0) {
            result.cigar->push_back(CigarElement{len, CigarOperator::M});
            result.alignmentOffset = place;
            return;
        }
    }
    aligner.align(result, hap.bases, int32_t(hap.length), bases, len, DEFAULT_SW_PARAMETERS);
}

// The realigned read of clip against hap, or none when the aligner finds no
// place for it.
std::unique_ptr<RealignedRead> realignClip(const ReadClip& clip, const Haplotype& hap, const Haplotype& refHaplotype,
                                           bool checks, SMITHWATERMAN::SWPairwiseAlignment& aligner,
                                           RealignScratch& scratch) {
    const int32_t len = clip.end - clip.start;
    const char* bases = clip.read->getSeq() + clip.start;
    scratch.toHaplotype.clear();
    SWAlignmentResult result{&scratch.toHaplotype, -1, 0, -1, -1};
    alignToHaplotype(result, hap, bases, len, aligner);
    if (result.alignmentOffset < 0) return nullptr;
    // Each CIGAR is checked before the next step builds on it.
    if (checks) check(getReadLength(scratch.toHaplotype) == len, "swCigar.getReadLength() == len");
    scratch.toReference.clear();
    const int shift = CigarUtils::combine(scratch.toHaplotype, hap.cigar, scratch.toReference, result.alignmentOffset);
    const int64_t start = int64_t(hap.genomeLoc.start) + shift;
    if (checks) check(getReadLength(scratch.toReference) == len, "cigar1.getReadLength() == len");
    leftAlignCigarSequentially(scratch.toReference, refHaplotype.bases, refHaplotype.length, bases, size_t(len),
                               int(start - refHaplotype.genomeLoc.start), 0, scratch.leftAligned);
    if (checks) check(getReadLength(scratch.leftAligned) == len, "cigar2.getReadLength() == len");
    return std::make_unique<RealignedRead>(*clip.read, clip.start, clip.end, Locus(start), scratch.leftAligned);
}
}  // namespace

void realignClipsToBestHaplotypes(std::vector<ReadClip>& clips, std::span<const double> likelihoods,
                                  std::span<const Haplotype* const> haplotypes, const Haplotype& refHaplotype,
                                  bool checks, SMITHWATERMAN::SWPairwiseAlignment& aligner,
                                  std::vector<std::unique_ptr<RealignedRead>>& realigned, double tieTolerance) {
    const size_t count = haplotypes.size();
    if (count == 0) return;
    RealignScratch scratch;
    for (size_t i = 0; i < clips.size(); ++i) {
        const int best = bestHaplotype(likelihoods.data() + i * count, count, tieTolerance);
        if (best < 0) continue;
        ReadClip& clip = clips[i];
        std::unique_ptr<RealignedRead> read = realignClip(clip, *haplotypes[size_t(best)], refHaplotype, checks,
                                                          aligner, scratch);
        if (!read) continue;
        realigned.push_back(std::move(read));
        const RealignedRead& placed = *realigned.back();
        clip.read = realigned.back().get();
        clip.start = 0;
        clip.end = placed.len;
        clip.ref_start = int32_t(placed.pos);
        clip.ref_end = int32_t(placed.end);
    }
}
