/*
 * Sizes the clip-by-allele matrix and marks the rows of clips that fail the filter before
 * computeLikelihoodRows gets it.
 */
#include "algo/vcall/rozazazedu/RegionLikelihoods.h"

#include <limits>

#include "algo/vcall/rozazazedu/ReadEvidence.h"

namespace {
constexpr int32_t MIN_CLIP_BASES = 10;
}  // namespace

bool clipHasLikelihoods(const ReadClip& clip) {
    return clip.end - clip.start >= MIN_CLIP_BASES && clip.read->mapq >= MIN_MAPPING_QUALITY &&
           !(clip.read->filter & READ_FILTER_MATE_OTHER_CONTIG);
}

size_t computeRegionLikelihoods(const LikelihoodJob& job, const std::vector<ReadClip>& clips,
                                const std::vector<Allele>& alleles, std::vector<double>& matrix) {
    const size_t rows = clips.size(), columns = alleles.size();
    matrix.assign(rows * columns, 0.0);
    // Without alleles the matrix is empty, and the NaN store below would write outside it.
    if (columns == 0) return 0;
    // Only column 0 carries the mark: with 3 alleles, clip 2 gets it at index 6.
    for (size_t r = 0; r < rows; ++r)
        if (!clipHasLikelihoods(clips[r])) matrix[r * columns] = std::numeric_limits<double>::quiet_NaN();
    return computeLikelihoodRows(job, clips, alleles, matrix);
}
