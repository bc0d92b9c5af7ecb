#include "algo/preprocess/dedup/ScoreCollector.h"

#include <algorithm>
#include <cstdlib>

bool wants_score_info(const Read& read, int32_t pair_start_dist_thr, size_t contig_count) {
    if (!(read.flag & 0x1) || (read.flag & (0x4 | 0x8 | 0x100 | 0x800))) return false;
    if (read.mtid < 0 || size_t(read.mtid) >= contig_count || int32_t(read.mpos) < 0) return false;
    if (read.tid != read.mtid && read.tid >= 0) return true;
    const int64_t distance = std::llabs(int64_t(int32_t(read.pos)) - int64_t(int32_t(read.mpos)));
    return distance >= pair_start_dist_thr;
}

// Few reads of a step want a record (pairs far apart are rare), so only
// they are sorted; the others are only counted against their keys, which
// gives the same partners and the same order as sorting the whole list.
bool ScoreCollector::collect(int32_t a, int32_t b, const ReadList& reads, const DuplicateParams& params,
                             const std::vector<Contig>& contigs, FILE* out, ScoreCounts& counts) {
    entries_.clear();
    uint32_t ordinal = 0;
    for (Read* read : reads) {
        ++ordinal;
        if (!wants_score_info(*read, params.pair_start_dist_thr, contigs.size())) continue;
        const int32_t start = int32_t(read->pos);
        if (start < a || start >= b) continue;
        entries_.push_back(Entry{uint32_t(unclipped_five_prime(*read)), orientation_of(*read), read->mtid, ordinal,
                                 read, 0});
    }
    if (entries_.empty()) return true;
    std::sort(entries_.begin(), entries_.end());
    if (params.reduce) count_partners(reads);

    for (const Entry& entry : entries_) {
        Read& read = *entry.read;
        if (params.reduce && entry.sharing < 2) {
            ++counts.nodup_skip_score;
            continue;
        }
        ScoreInfo info;
        info.end = int32_t(read.end);
        info.five_prime = int32_t(entry.five_prime);
        info.flags = int32_t(uint32_t(read.filter) << 16 | read.flag);
        info.score = read_score(read);
        const bool written = params.format == ScoreInfoFormat::Vcf
                                 ? write_score_info_vcf(out, contigs[size_t(read.mtid)].name, read, info)
                                 : write_score_info_table(out, read, info);
        if (!written) return false;
        ++counts.score;
    }
    return true;
}

// Counts, for each entry, the reads of the list (itself included) that
// share its 5' position, orientation and mate contig. Entries are sorted,
// so the entries of one key lie together and a binary search finds them.
void ScoreCollector::count_partners(const ReadList& reads) {
    const uint32_t lowest = entries_.front().five_prime, highest = entries_.back().five_prime;
    for (Read* read : reads) {
        const uint32_t five_prime = uint32_t(unclipped_five_prime(*read));
        if (five_prime < lowest || five_prime > highest) continue;
        const Entry key{five_prime, orientation_of(*read), read->mtid, 0, nullptr, 0};
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key);
        for (; it != entries_.end() && same_group(*it, key); ++it) ++it->sharing;
    }
}
