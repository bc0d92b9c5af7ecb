#include "algo/preprocess/dedup/ScoreCollector.h"

#include <algorithm>
#include <cstdlib>

bool wants_score_info(const Read& read, int32_t pair_start_dist_thr, size_t contig_count) {
    if (!(read.flag & 0x1) || (read.flag & (0x4 | 0x8 | 0x100 | 0x800))) return false;
    if (read.mtid < 0 || size_t(read.mtid) >= contig_count) return false;
    if (read.tid != read.mtid && read.tid >= 0) return true;
    const int64_t distance = std::llabs(int64_t(int32_t(read.pos)) - int64_t(int32_t(read.mpos)));
    return distance >= pair_start_dist_thr;
}

bool ScoreCollector::has_partner(size_t i) const {
    return (i > 0 && same_group(entries_[i - 1], entries_[i])) ||
           (i + 1 < entries_.size() && same_group(entries_[i + 1], entries_[i]));
}

bool ScoreCollector::collect(int32_t a, int32_t b, const ReadList& reads, const DuplicateParams& params,
                             const std::vector<Contig>& contigs, FILE* out, ScoreCounts& counts) {
    entries_.clear();
    uint32_t ordinal = 0;
    for (Read* read : reads)
        entries_.push_back(Entry{uint32_t(unclipped_five_prime(*read)), uint32_t((read->flag >> 4) & 3),
                                 read->mtid, ++ordinal, read});
    std::sort(entries_.begin(), entries_.end());

    for (size_t i = 0; i < entries_.size(); ++i) {
        Read& read = *entries_[i].read;
        if (!wants_score_info(read, params.pair_start_dist_thr, contigs.size())) continue;
        const int32_t start = int32_t(read.pos);
        if (start < a || start >= b) continue;
        if (params.reduce && !has_partner(i)) {
            ++counts.nodup_skip_score;
            continue;
        }
        ScoreInfo info;
        info.end = int32_t(read.end);
        info.five_prime = int32_t(entries_[i].five_prime);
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
