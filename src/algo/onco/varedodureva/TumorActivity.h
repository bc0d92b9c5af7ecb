#pragma once
#include <cstdint>
#include <vector>

#include "base/Locus.h"
#include "readdata/reads/Read.h"

// The activity of one position of a window: what the tumor and the normal
// reads show there.
struct LocusActivity {
    int32_t ref_count;     // counted tumor observations of the reference
    int32_t alt_count;     // counted tumor observations of anything else
    double alt_frac;       // alt_count / (ref_count + alt_count)
    double tumor_ref_ll;   // log10 likelihood of the tumor at allele fraction 0
    double tumor_alt_ll;   // ... at allele fraction alt_frac
    double tumor_lod;      // tumor_alt_ll - tumor_ref_ll
    double normal_ref_ll;  // log10 likelihood of the normal at allele fraction 0
    double normal_het_ll;  // ... at allele fraction 0.5
    double normal_lod;     // normal_ref_ll - normal_het_ll
    int32_t normal_alt_count;
    int32_t depth;   // tumor bases and deletions, plus the normal's where the normal pass ran
    uint32_t flags;  // bit 0: a normal read covers it; bits 1-16: its debug level
};

// Why a position of the window is not active; 0 while it is a candidate.
enum LocusFlag : int32_t {
    LOCUS_CANDIDATE = 0,
    LOCUS_NOT_ACGT = 1,        // the reference base is not A, C, G or T
    LOCUS_LOW_FRACTION = 2,    // alt_frac below min_tumor_allele_frac
    LOCUS_LOW_TUMOR_LOD = 4,   // tumor_lod not above min_init_tumor_lod
    LOCUS_NO_TUMOR_DATA = 8,   // no counted tumor observation
    LOCUS_NORMAL = 16,         // the normal explains it
};

// What the activity test reads of the caller's settings.
struct ActivitySettings {
    uint32_t min_base_qual = 10;
    uint32_t min_map_qual = 20;
    float min_tumor_allele_frac = 0.001f;
    float min_init_tumor_lod = 4.0f;
    int32_t tumor_sample = -1;   // the tumor read groups' sample index
    int32_t normal_sample = -1;  // the normal's; -1 without a normal
};

// The screening test of the tumor/normal caller over one window of the
// reference: a fixed error model of base quality 30, cheap enough for
// every position, that leaves active the positions where the tumor shows
// variation and the normal does not. Three passes over the reads, each
// later one visiting only the positions the earlier tests left:
//   1. every tumor read: depth and reference / non-reference counts, then
//      the fraction test;
//   2. the tumor reads over a candidate: the tumor LOD, then its test;
//   3. the normal reads over a remaining candidate: the normal LOD, then
//      the normal test.
// The vectors keep their capacity from window to window.
class TumorActivity {
public:
    // The fixed error model: e = 10^-3.
    static const double LOG10_NO_ERROR;       // log10(1 - e)
    static const double LOG10_HET_REFERENCE;  // log10((1 - e)/2 + e/6)
    static const double LOG10_ERROR_THIRD;    // log10(e/3)
    static const double LOG10_HET_ALTERNATE;  // log10(2(1 - e)/3)
    static const double NO_ERROR;             // 1 - e
    static const double NO_ERROR_THIRD;       // (1 - e)/3
    static const double ERROR_THIRD;          // e/3
    // A deletion counts as an observation of this quality.
    static constexpr uint8_t DELETION_QUALITY = 30;

    // 0 to 3 for A, C, G, T; 4 for any other byte.
    static int baseCode(char base);

    // Starts the window [start, start + length) with zeroed state.
    void reset(Locus start, size_t length);
    // Stores the low 16 bits of level in bits 1-16 of the position's flags.
    void setDebugLevel(size_t index, int level) { locus_stats[index].flags |= (uint32_t(level) & 0xffffu) << 1; }
    // The three passes and their tests over the window, whose reference
    // bases are ref (length() of them). The per-read debug lines of the
    // positions whose level has bit 0x80 go to standard error.
    void score(const ReadList& reads, const char* ref, const ActivitySettings& settings);
    // The per-locus debug lines of the positions marked in mask whose flag
    // is 0, 4 or 16 and whose stored level is 0x40 or more.
    void printLoci(const char* contig, const char* mask) const;

    size_t length() const { return locus_flags.size(); }

    Locus start = 0;
    std::vector<LocusActivity> locus_stats;
    std::vector<int32_t> locus_flags;
    std::vector<int32_t> flag_prefix;    // candidates among the positions before each index
    std::vector<uint32_t> candidates;    // after the fraction test, then the window end
    std::vector<int32_t> normal_prefix;  // the same after the tumor test
    std::vector<uint32_t> normal_candidates;

private:
    // The walk of one read over the window, narrowed to its template for a
    // short fragment of a proper pair: false when nothing is left.
    bool walkBounds(const Read& read, Locus& from, Locus& to) const;
    void tumorCounts(Read& read, const char* ref, uint32_t minBaseQual);
    void fractionTest(const char* ref, float minFraction);
    // Pass 2 (normal = false) or 3 over the read's blocks at the positions
    // of list.
    void candidateLikelihoods(Read& read, const char* ref, uint32_t minBaseQual, bool normal);
    void tumorTest(float minLod);
    void normalTest(bool hasNormal);
    // True when no position of list lies under the read.
    bool noCandidateUnder(const Read& read, const std::vector<int32_t>& prefix) const;
};
