#pragma once
#include <cstdint>

// What steers the feature-graph assembler. The haplotype callers own one,
// filled from their options of the same names, and embed it in their own
// records, so the field order is theirs too; the assembler only reads it.
struct FeatureGraphParams {
    // A base counts only above this quality; also bounds soft-clip runs.
    int32_t fg_min_base_qual = 15;
    int32_t fg_min_depth = 0;
    int32_t fg_min_indel_support = 2;
    double fg_min_indel_ratio = 0.01;
    int32_t fg_min_snp_support = 2;
    double fg_min_snp_ratio = 0.01;
    int32_t fg_min_scaffold_support = 0;
    // Most colours, hence haplotypes, kept: 0 keeps none, a negative value all.
    int32_t fg_max_haplotype = 128;
    // Part of the callers' record only: no option sets it and the assembler
    // aligns every haplotype whatever it holds.
    bool fg_align_haplotypes = true;
    bool fg_extend_softclip = true;
    // Least alignment score per clipped base of a soft-clip extension.
    int32_t fg_extend_softclip_thresh = -10;
};
