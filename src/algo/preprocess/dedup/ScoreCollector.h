#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/preprocess/dedup/ScoreInfo.h"
#include "base/Locus.h"
#include "readdata/genome/Contig.h"
#include "readdata/reads/Read.h"

// The options that choose which reads of a pair get a score-info record; the
// same block as the marking run's, whose clip this pass neither sets nor reads.
struct DuplicateParams {
    int32_t pair_start_dist_thr = 600;
    int32_t readbehind = 0;
    int32_t readahead = 0;
    int32_t clip = 0;
    int32_t reduce = 1;
    ScoreInfoFormat format = ScoreInfoFormat::Vcf;
};

struct ScoreCounts {
    uint64_t score = 0;             // records written
    uint64_t nodup_skip_score = 0;  // left out: no possible duplicate in the list
};

// Picks, among the reads of one step, those whose mate the marking run will
// not see beside them, and writes their records. One object per engine: the
// entry list is reused from step to step.
class ScoreCollector {
public:
    // Writes a record for each read of reads that starts in [a, b), is
    // paired with a placed mate on another contig or at least the distance
    // threshold away, and, with reduce set, shares its unclipped 5' position,
    // mate contig and orientation with another read of the list; visited in
    // order of that triple. contigs names the mate contigs of "vcf" lines.
    // False with errno set when out refuses a record.
    bool collect(int32_t a, int32_t b, const ReadList& reads, const DuplicateParams& params,
                 const std::vector<Contig>& contigs, FILE* out, ScoreCounts& counts);

private:
    struct Entry {
        uint32_t five_prime;
        uint32_t orientation;  // bit 0: the read is reverse, bit 1: its mate is
        int32_t mate_contig;
        uint32_t ordinal;
        Read* read;
        uint32_t sharing;  // reads of the list with the entry's key, the entry's own read included
        friend bool operator<(const Entry& x, const Entry& y) {
            if (x.five_prime != y.five_prime) return x.five_prime < y.five_prime;
            if (x.orientation != y.orientation) return x.orientation < y.orientation;
            if (x.mate_contig != y.mate_contig) return x.mate_contig < y.mate_contig;
            return x.ordinal < y.ordinal;
        }
    };
    static bool same_group(const Entry& x, const Entry& y) {
        return x.five_prime == y.five_prime && x.mate_contig == y.mate_contig && x.orientation == y.orientation;
    }
    static uint32_t orientation_of(const Read& read) { return uint32_t((read.flag >> 4) & 3); }
    void count_partners(const ReadList& reads);

    std::vector<Entry> entries_;
};

// The selection tests that do not depend on the list: a paired, primary,
// mapped read with a placed mate (a mate flagged mapped without a contig or
// without a position gets no record: its line could not name the place) at
// least the threshold away on the same contig, or on another contig.
bool wants_score_info(const Read& read, int32_t pair_start_dist_thr, size_t contig_count);

// Window bounds of both passes: a position moved back by the read-behind
// (not below 0) or on by the read-ahead (not past LOCUS_MAX); a distance of
// 0 or less leaves it.
inline Locus minus_or_zero(Locus position, int32_t distance) {
    if (distance <= 0) return position;
    return position > Locus(distance) ? position - Locus(distance) : 0;
}

inline Locus plus_capped(Locus position, int32_t distance) {
    if (distance <= 0) return position;
    return uint64_t(position) + uint64_t(distance) >= LOCUS_MAX ? LOCUS_MAX : position + Locus(distance);
}
