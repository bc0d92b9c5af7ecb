#include "algo/preprocess/dedup/MarkDuplicates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algo/preprocess/dedup/OpticalDuplicates.h"
#include "base/ProfileStat.h"

namespace {
using C = LibraryCounters;

bool owned_by(const Read& read, const MarkingWindow& window) {
    const int32_t start = int32_t(read.pos);
    return window.low <= start && start < window.b && uint32_t(window.a) < read.end;
}

bool chimeric(const Read& read) { return read.tid >= 0 && read.mtid >= 0 && read.tid != read.mtid; }

bool paired_with_mapped_mate(const Read& read) { return (read.flag & 0x1) && !(read.flag & 0x8); }

// The start of the first end's read: its own where it was fetched, its
// mate's start as the other end knows it where it was not.
uint32_t first_end_start(const PairEnd& p) { return p.read1 ? p.read1->pos : p.read2->mpos; }
const char* first_end_name(const PairEnd& p) { return p.read1 ? p.read1->name : p.read2->name; }

// Groups by library, ends and orientation, best score last; of equal scores
// the leftmost first-end start, then the smallest name, last.
bool pair_order(const PairEnd& x, const PairEnd& y) {
    if (x.library != y.library) return x.library < y.library;
    if (x.pos1 != y.pos1) return uint32_t(x.pos1) < uint32_t(y.pos1);
    if (x.orientation != y.orientation) return x.orientation < y.orientation;
    if (x.contig2 != y.contig2) return x.contig2 < y.contig2;
    if (x.pos2 != y.pos2) return uint32_t(x.pos2) < uint32_t(y.pos2);
    if (x.score != y.score) return x.score < y.score;
    const uint32_t start_x = first_end_start(x), start_y = first_end_start(y);
    if (start_x != start_y) return start_x > start_y;
    return strcmp(first_end_name(x), first_end_name(y)) > 0;
}

bool same_pair_group(const PairEnd& x, const PairEnd& y) {
    return x.library == y.library && x.pos1 == y.pos1 && x.pos2 == y.pos2 && x.contig2 == y.contig2 &&
           x.orientation == y.orientation && !x.notInScoreMap && !y.notInScoreMap;
}

// Best score last; of equal scores the earliest read last.
bool fragment_order(const FragmentEnd& x, const FragmentEnd& y) {
    if (x.library != y.library) return x.library < y.library;
    if (x.pos != y.pos) return uint32_t(x.pos) < uint32_t(y.pos);
    if (x.strand != y.strand) return x.strand < y.strand;
    if (x.hasMappedMate != y.hasMappedMate) return x.hasMappedMate < y.hasMappedMate;
    if (x.score != y.score) return x.score < y.score;
    return x.ordinal > y.ordinal;
}

uint8_t reverse_bit(const Read& read) { return (read.flag & 0x10) ? 1 : 0; }
uint8_t mate_reverse_bit(const Read& read) { return (read.flag & 0x20) ? 1 : 0; }
uint8_t swap_bits(uint8_t orientation) { return uint8_t((orientation & 1) << 1 | (orientation >> 1 & 1)); }
}  // namespace

int32_t DuplicateMarker::five_prime(const Read& read, const DuplicateParams& params) const {
    if (params.clip) return unclipped_five_prime(read);
    return (read.flag & 0x10) ? int32_t(read.end) - 1 : int32_t(read.pos);
}

void DuplicateMarker::markDup(const Tables& tables, const MarkingWindow& window, const ReadList& reads,
                              std::span<const int32_t> read_groups, std::vector<Read*>& duplicates,
                              std::vector<LibraryCounters>& counters, std::vector<Histogram>& histograms) {
    static ProfileStat* const mark_stat = get_profile_stat("markDup");
    static ProfileStat* const pair_stat = get_profile_stat("find_pairEnds");
    foreign_records_ = 0;
    if (reads.empty()) return;
    ScopedTimer timer(mark_stat);
    classify(tables, window, reads, read_groups, counters);
    foreign_records_ = tables.lookup->foreign_records(reads.front()->tid, uint32_t(window.a), uint32_t(window.b), reads);
    {
        ScopedTimer pairing(pair_stat);
        pair_candidates();
    }
    pair_ends_.clear();
    for (const auto& [r, s] : pairs_) add_pair(tables, r, s);
    fragments_in_.clear();
    const int32_t contig = reads.front()->tid;
    for (const Candidate& c : candidates_) add_lone_read(tables, c, contig, counters);
    decide_pairs(tables, window, duplicates, counters, histograms);
    decide_fragments(tables, duplicates);
    std::sort(duplicates.begin(), duplicates.end());
    duplicates.erase(std::unique(duplicates.begin(), duplicates.end()), duplicates.end());
}

// Counts the reads the window owns, each in exactly one category, and lists
// every mapped primary read, owned or not, as a candidate.
void DuplicateMarker::classify(const Tables& tables, const MarkingWindow& window, const ReadList& reads,
                               std::span<const int32_t> read_groups, std::vector<LibraryCounters>& counters) {
    candidates_.clear();
    for (size_t i = 0; i < reads.size(); ++i) {
        Read& read = *reads[i];
        if (owned_by(read, window)) {
            LibraryCounters& c = counters[size_t((*tables.library_of_group)[size_t(read_groups[i])])];
            c.add(C::READS);
            if (chimeric(read)) c.add(C::CHIMERIC_PAIRED);
            if (read.flag & 0x900)
                c.add(C::SECONDARY_SUPPLEMENTARY);
            else if (read.flag & 0x4)
                c.add(C::UNMAPPED);
            else if (paired_with_mapped_mate(read))
                c.add(C::PAIRED);
            else
                c.add(C::UNPAIRED);
        }
        if (!(read.flag & 0x904)) candidates_.push_back(Candidate{&read, read_groups[i], int32_t(i), 0});
    }
}

// Every two candidates of one name, both paired with a mapped mate, become a
// pair (earlier, later); a third read of the name waits for a fourth. The
// pairs come in the order of their later read, the rest stay in list order.
// One walk in list order with a table of names does it: a name's slot holds
// its read that waits for a partner.
void DuplicateMarker::pair_candidates() {
    pairs_.clear();
    size_t pairable = 0;
    for (const Candidate& c : candidates_) pairable += paired_with_mapped_mate(*c.read);
    if (pairable < 2) return;
    size_t size = 16;
    while (size < 2 * pairable) size *= 2;
    const size_t mask = size - 1;
    name_slots_.assign(size, NameSlot{});
    paired_.assign(candidates_.size(), 0);
    for (size_t i = 0; i < candidates_.size(); ++i) {
        Candidate& c = candidates_[i];
        if (!paired_with_mapped_mate(*c.read)) continue;
        c.name_hash = score_info_name_hash(c.read->name);
        // Names of one flow cell share long prefixes and differ in their
        // last characters: spread the hash before taking its low bits.
        for (size_t j = size_t((uint64_t(c.name_hash) * 0x9E3779B97F4A7C15ull) >> 40) & mask;; j = (j + 1) & mask) {
            NameSlot& slot = name_slots_[j];
            if (slot.named_by < 0) {
                slot = NameSlot{c.name_hash, int32_t(i), int32_t(i)};
                break;
            }
            if (slot.hash != c.name_hash || strcmp(candidates_[size_t(slot.named_by)].read->name, c.read->name) != 0)
                continue;
            if (slot.waiting < 0) {
                slot.waiting = int32_t(i);
            } else {
                pairs_.emplace_back(candidates_[size_t(slot.waiting)], c);
                paired_[size_t(slot.waiting)] = paired_[i] = 1;
                slot.waiting = -1;
            }
            break;
        }
    }
    if (pairs_.empty()) return;
    // Paired reads leave the candidates; the others keep their order.
    size_t kept = 0;
    for (size_t i = 0; i < candidates_.size(); ++i)
        if (!paired_[i]) candidates_[kept++] = candidates_[i];
    candidates_.resize(kept);
}

void DuplicateMarker::add_pair(const Tables& tables, const Candidate& r, const Candidate& s) {
    const int32_t pos_r = five_prime(*r.read, *tables.params);
    const int32_t pos_s = five_prime(*s.read, *tables.params);
    const bool r_first = uint32_t(pos_r) <= uint32_t(pos_s);
    const Candidate& first = r_first ? r : s;
    const Candidate& second = r_first ? s : r;
    PairEnd p;
    p.library = (*tables.library_of_group)[size_t(r.read_group)];
    p.score = read_score(*r.read) + read_score(*s.read);
    p.pos1 = r_first ? pos_r : pos_s;
    p.pos2 = r_first ? pos_s : pos_r;
    p.contig2 = first.read->mtid;
    p.read_group = first.read_group;
    p.read1 = first.read;
    p.read2 = second.read;
    p.orientation = uint8_t(reverse_bit(*first.read) | reverse_bit(*second.read) << 1);
    pair_ends_.push_back(p);
}

// A read whose mate was not fetched beside it: a fragment when the mate is
// near (it may still come, or be secondary), else one end of a pair whose
// other end the score-info file completes.
void DuplicateMarker::add_lone_read(const Tables& tables, const Candidate& c, int32_t contig,
                                    std::vector<LibraryCounters>& counters) {
    const Read& read = *c.read;
    if (!paired_with_mapped_mate(read)) {
        fragments_in_.push_back(c);
        return;
    }
    const DuplicateParams& params = *tables.params;
    const int32_t mate_start = int32_t(read.mpos);
    if ((read.tid == read.mtid || read.tid < 0 || read.mtid < 0) &&
        std::abs(int64_t(int32_t(read.pos)) - mate_start) < params.pair_start_dist_thr) {
        fragments_in_.push_back(c);
        return;
    }
    const int32_t library = (*tables.library_of_group)[size_t(c.read_group)];
    PairEnd p;
    p.library = library;
    p.read_group = c.read_group;
    p.read1 = c.read;
    p.pos1 = five_prime(read, params);
    p.contig2 = read.mtid;
    p.orientation = uint8_t(reverse_bit(read) | mate_reverse_bit(read) << 1);
    bool swap = read.mtid < contig;
    if (const ScoreInfo* mate = tables.lookup->lookup(read)) {
        p.pos2 = params.clip ? mate->five_prime : (read.flag & 0x20) ? mate->end - 1 : mate_start;
        p.score = read_score(*c.read) + mate->score;
        swap = swap || (read.mtid == contig && uint32_t(p.pos2) < uint32_t(p.pos1));
        counters[size_t(library)].add(C::IN_SCORE_MAP);
    } else {
        p.notInScoreMap = 1;
        p.pos2 = 0;
        p.score = read_score(*c.read);
        counters[size_t(library)].add(C::NOT_IN_SCORE_MAP);
    }
    if (swap) {
        std::swap(p.pos1, p.pos2);
        p.orientation = swap_bits(p.orientation);
        std::swap(p.read1, p.read2);
    }
    pair_ends_.push_back(p);
}

// The last record of each group is kept and its ends remembered; the
// others are duplicates. Optical copies are counted per group.
void DuplicateMarker::decide_pairs(const Tables& tables, const MarkingWindow& window, std::vector<Read*>& duplicates,
                                   std::vector<LibraryCounters>& counters, std::vector<Histogram>& histograms) {
    // Stable: records equal on every key keep the order they were made in.
    std::stable_sort(pair_ends_.begin(), pair_ends_.end(), pair_order);
    for (size_t k = 0; k + 1 < pair_ends_.size(); ++k)
        pair_ends_[k].dupOfNext = same_pair_group(pair_ends_[k], pair_ends_[k + 1]);
    optical_.assign(counters.size(), 0);
    kept_.clear();
    size_t group_size = 0;
    for (size_t k = 0; k < pair_ends_.size(); ++k) {
        const PairEnd& p = pair_ends_[k];
        ++group_size;
        if (!p.dupOfNext) {
            if (group_size >= 2 && tables.pixel_distance > 0) {
                const PairEnd* first = &pair_ends_[k + 1 - group_size];
                const int32_t n = countOpticalDuplicates(first, int32_t(group_size), window, tables.pixel_distance);
                optical_[size_t(p.library)] += n;
                if (n > 0) histograms[size_t(p.library)].add(n);
            }
            group_size = 0;
            if (p.read1) kept_.push_back(KeptEnd{p.library, uint32_t(p.pos1), uint8_t(p.orientation & 1)});
            if (p.read2) kept_.push_back(KeptEnd{p.library, uint32_t(p.pos2), uint8_t(p.orientation >> 1 & 1)});
            continue;
        }
        if (p.read1) duplicates.push_back(p.read1);
        if (p.read2) duplicates.push_back(p.read2);
    }
    for (size_t library = 0; library < counters.size(); ++library)
        counters[library].add(C::OPTICAL_DUP, uint64_t(optical_[library]));
    std::sort(kept_.begin(), kept_.end());
}

// A single read on a kept end of a pair is a duplicate; stacked single
// reads keep the best (then the earliest), unless one of them has a mapped
// mate, which none without one may outlive.
void DuplicateMarker::decide_fragments(const Tables& tables, std::vector<Read*>& duplicates) {
    fragments_.clear();
    for (const Candidate& c : fragments_in_) {
        const Read& read = *c.read;
        FragmentEnd f;
        f.library = (*tables.library_of_group)[size_t(c.read_group)];
        f.pos = five_prime(read, *tables.params);
        f.strand = reverse_bit(read);
        f.hasMappedMate = read.mtid >= 0 && !(read.flag & 0x8);
        if (!f.hasMappedMate &&
            std::binary_search(kept_.begin(), kept_.end(), KeptEnd{f.library, uint32_t(f.pos), f.strand})) {
            duplicates.push_back(c.read);
            continue;
        }
        f.score = read_score(*c.read);
        f.ordinal = c.ordinal;
        f.read = c.read;
        fragments_.push_back(f);
    }
    std::sort(fragments_.begin(), fragments_.end(), fragment_order);
    for (size_t k = 0; k + 1 < fragments_.size(); ++k) {
        const FragmentEnd& x = fragments_[k];
        const FragmentEnd& y = fragments_[k + 1];
        if (x.library == y.library && x.pos == y.pos && x.strand == y.strand && !x.hasMappedMate) {
            fragments_[k].dupOfNext = 1;
            duplicates.push_back(x.read);
        }
    }
}
