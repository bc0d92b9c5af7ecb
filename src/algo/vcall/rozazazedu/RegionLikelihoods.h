#pragma once
#include <vector>

#include "algo/vcall/HaplotypeLikelihoods.h"

// Whether a clip is worth its likelihoods: 10 read bases or more, mapping
// quality 20 or more, its mate not on another contig.
bool clipHasLikelihoods(const ReadClip& clip);

// Fills matrix (clips x alleles, row-major, log10) for the clips; rows of
// clips without likelihoods start NaN and stay so. Cut into tasks as
// computeLikelihoodRows does; returns the number of tasks (0 for one call on
// the calling thread).
size_t computeRegionLikelihoods(const LikelihoodJob& job, const std::vector<ReadClip>& clips,
                                const std::vector<Allele>& alleles, std::vector<double>& matrix);
