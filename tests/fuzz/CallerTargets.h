#pragma once
// The targets of the callers' own texts: the haplotype caller's debug
// regions (dbgloc), its GQ bands (--gq_bands) and the gVCF sample values
// joint genotyping carries over.
#include "fuzz/FuzzTarget.h"

// A damaged dbgloc value: every piece the parser keeps names a contig that
// lies inside the parsed text and a region that does not end before it
// starts, and looking a region up in the list never fails.
void run_dbgloc_target(ByteView input, FuzzContext& context);

// A damaged --gq_bands value: a list taken is ascending, starts at 1 or
// more, holds no band starting past 100 (GQ is at most 99, and each band is
// a header line) and ends with the largest int.
void run_gq_bands_target(ByteView input, FuzzContext& context);

// Damaged gVCF data lines, each taken as one input's record at a joint site
// whose merged alleles are its own real alternates: carrying its sample
// values over never reads out of range, and a sample left genotyped has one
// likelihood per genotype of its ploidy over the merged alleles.
void run_gvcf_samples_target(ByteView input, FuzzContext& context);

// A damaged gVCF header as joint genotyping reads it: a header that gives
// no sample columns (no column line, no sample, an empty or repeated sample
// name) is refused with its fault; one that is taken names samples that
// write back and read again as the same, and merging it into the joint
// header places every one of its samples.
void run_gvcf_header_target(ByteView input, FuzzContext& context);
