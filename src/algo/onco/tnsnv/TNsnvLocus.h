#pragma once
#include <cstdint>

#include "base/Locus.h"

struct VCFRecord;

// What a step of the tumor/normal SNV caller knows of one position of its
// window: the stage-1 counts, the known-site marks and, per alternate base,
// how far the screening let it through.
struct LocusState {
    enum Flag : uint8_t {
        DBSNP_SITE = 1,
        COSMIC_SITE = 2,
        PON_SITE = 4,
        COVERED = 8,
        TOUCHED = 16,  // an aligned base or a deletion of some read
    };

    // What the counting of every base touches comes first, in one cache
    // line: the flags and the five counts.
    Locus position = 0;
    char refBase = 'N';
    uint8_t flags = 0;
    int64_t tumorCount[4] = {};  // bases of quality >= min_base_qual, mapping quality > 0
    int64_t normalCount = 0;
    int64_t tumorQ20 = 0;
    int64_t normalQ20 = 0;
    int64_t tumorDepth = 0;
    int32_t debugLevel = 0;
    const char* dbsnpId = nullptr;        // the ID column of the dbSNP record here
    const VCFRecord* ponRecord = nullptr;  // the panel-of-normals record here
    double fraction[4] = {};  // tumor allele fraction per alternate
    double initLod[4] = {};
    int32_t status[4] = {};  // AltStatus bits per alternate

    // A dbSNP site that COSMIC does not list: a germline variant is likely.
    bool germlineSite() const { return (flags & (DBSNP_SITE | COSMIC_SITE)) == DBSNP_SITE; }
};

// Why an alternate base stopped, per position; 0 keeps it a candidate.
enum AltStatus : int32_t {
    ALT_CANDIDATE = 0,
    ALT_REFERENCE = 1,
    ALT_LOW_FRACTION = 2,    // tumor fraction below min_tumor_allele_frac
    ALT_LOW_INIT_LOD = 4,    // tumor LOD below min_init_tumor_lod
    ALT_NO_T2_READ = 8,      // no final read of a clean tumor read
    ALT_NOT_PRESENT = 16,    // no alternate read of quality above the presence quality
};

// Why a position is no candidate; 0 is one.
enum SkipCode : int32_t {
    SKIP_NOT_ACGT = 1,       // the reference base is no A, C, G or T
    SKIP_STAGE1 = 2,         // no alternate left after the counting
    SKIP_STAGE2 = 4,         // no alternate left after the initial LOD
};

// The failure reasons of a call, by bit number.
enum FailureBit : int {
    FAIL_FSTAR_TUMOR_LOD,
    FAIL_NEARBY_GAP_EVENTS,
    FAIL_POSSIBLE_CONTAMINATION,
    FAIL_GERMLINE_RISK,
    FAIL_NORMAL_LOD,
    FAIL_ALT_ALLELE_IN_NORMAL,
    FAIL_CLUSTERED_READ_POSITION,
    FAIL_STRAND_ARTIFACT,
    FAIL_POOR_MAPPING_REGION_MAPQ0,
    FAIL_POOR_MAPPING_REGION_ALTERNATE_ALLELE_MAPQ,
    FAIL_SEEN_IN_PANEL_OF_NORMALS,
    FAIL_TRIALLELIC_SITE,
    FAILURE_BITS,
};

// One alternate base of an evaluated position.
struct AltCandidate {
    int32_t status = 0;
    int32_t failures = 0;  // bits of FailureBit
    double tumor_f = 0;
    double init_t_lod = 0;
    double t_lod_fstar = 0;
    double contaminant_lod = 0;
    int64_t t2Count = 0;
    int64_t t_alt_count = 0;
    int64_t t_ref_count = 0;
    int64_t t_alt_sum = 0;
    int64_t t_ref_sum = 0;
    double fpirMedian = -1, fpirMad = -1;  // -1: no forward offset
    double rpirMedian = -1, rpirMad = -1;
    uint8_t t_ref_max_mapq = 0;
    uint8_t t_alt_max_mapq = 0;
    char altBase = 'N';
    double forwardFraction = 0, reverseFraction = 0;
    double t_lod_fstar_forward = 0, t_lod_fstar_reverse = 0;
    double power_to_detect_positive_strand_artifact = 0;
    double power_to_detect_negative_strand_artifact = 0;
    int64_t forwardRef = 0, reverseRef = 0, forwardAlt = 0, reverseAlt = 0;
    int64_t n_alt_count = 0, n_ref_count = 0, n_alt_sum = 0, n_ref_sum = 0;
    double normal_f = 0;
    double init_n_lod = 0;
    int normal_best_gt = 0;
};

// One evaluated position: its screening state with the stage-1 counts
// replaced by the counts of the final pileups, the tallies, the powers and
// the four alternates.
struct SiteCandidate {
    LocusState locus;  // normalCount, tumorDepth, tumorQ20, normalQ20: final-pileup counts
    int64_t t_del_count = 0;
    int64_t t_ins_count = 0;
    int64_t total_reads = 0;
    int64_t map_Q0_reads = 0;
    int64_t tumorBaseCount[4] = {};  // mapping quality > 0, quality above the presence quality
    int64_t tumorQualSum[4] = {};
    int64_t normalBaseCount[4] = {};
    int64_t normalQualSum[4] = {};
    double tumor_power = 0;
    double normal_power = 0;
    double normal_power_nsp = 0;
    double normal_power_wsp = 0;
    double power = 0;
    AltCandidate alts[4];
};
