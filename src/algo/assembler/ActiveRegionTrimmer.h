#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/align/Haplotype.h"

class Logger;

// How far a trimming reaches around the variation. Each caller passes its
// own: the germline caller trims with these defaults, the tumor/normal
// caller pads variation without indels by 50, and neither changes what the
// other gets when both run in one process.
struct TrimmingSettings {
    int32_t maxRegionExtension = 25;  // how far the variation may reach beyond the active region
    int32_t snpPadding = 20;          // padding of variation without indels
    int32_t indelPadding = 150;       // padding when an indel overlaps the active region
};

// Cuts the active region down to the span of the variation its haplotypes
// imply, padded, and cuts every haplotype and its CIGAR down to the padded
// region, keeping one haplotype per distinct base sequence. The haplotypes'
// CIGARs are against refHaplotype, and they start where it starts.
//
// trimmedHaplotypes receives new haplotypes, shorter first then by bases,
// which the caller owns and deletes. With no haplotype, or no event among
// them, nothing is touched: neither the outputs nor refHaplotype, which may
// then be null. debugOut, when set, gets a report once at least two trimmed
// haplotypes result.
void trimActiveRegion(const GenomeLoc& activeRegion, int maxRegionPadding, const TrimmingSettings& settings,
                      const Haplotype* refHaplotype,
                      const std::vector<Haplotype*>& haplotypes, GenomeLoc& trimmedRegion,
                      GenomeLoc& paddedRegion, std::vector<const Haplotype*>& trimmedHaplotypes,
                      bool emitRefConfidence, FILE* debugOut);

// The logger of the trimming unit; made at start-up.
Logger& trimmer_logger();
