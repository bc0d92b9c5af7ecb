// CoverageMetrics::Engine: counts, step by step, the reads of each read
// group that cover each position, writes the piece's per-locus rows and
// adds the piece's statistics.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/metrics/coverage/CoverageMetrics.h"
#include "base/ProfileStat.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadCache.h"

namespace {
// Bases fetched on either side of the window; ref_ is set past the leading ones, so index 0 still
// stands for the window's first position.
constexpr Locus reference_padding = 200;
constexpr uint32_t excluded_flags = 0x704;  // unmapped, secondary, QC failure, duplicate
// The classes a walk asks for. countBlock tells them apart by op_class: a deletion goes to slot 5,
// and whatever else arrives is read as bases with qualities.
constexpr int block_classes = CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION;

// The longest int64_t takes 20 characters with its sign, so 24 are enough. to_chars writes no
// terminating null, hence the length comes from the end pointer.
void append_int(std::string& row, int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    row.append(text, size_t(end - text));
}
}  // namespace

CoverageMetrics::Engine::Engine(ShardContext* ctx, CoverageMetrics* algo) : Algo::Engine(ctx, algo), metrics_(algo) {}

// Lays out statistics and sums as [type][entry], parallel to type_entries_, so that countLoci can
// index them without a lookup. Every DepthStats gets the shared histogram here, before the first
// add.
void CoverageMetrics::Engine::begin() {
    Algo::Engine::begin();
    piece_stats_.clear();
    entry_stats_.assign(metrics_->type_entries_.size(), {});
    entry_sums_.assign(metrics_->type_entries_.size(), {});
    for (size_t t = 0; t < entry_stats_.size(); ++t) {
        entry_stats_[t].assign(metrics_->type_entries_[t].keys.size(), DepthStats());
        for (DepthStats& stats : entry_stats_[t]) stats.sizeFor(&metrics_->histogram_);
        entry_sums_[t].assign(metrics_->type_entries_[t].keys.size(), BaseCounts());
    }
    // An empty path is how merge() learns that this piece has no rows to copy, so it is cleared
    // before the early return.
    piece_path_.clear();
    if (metrics_->omit_base_output) return;
    piece_path_ = piece_file_name(metrics_->output_path_);
    if (!piece_file_.open(piece_path_, "w"))
        throw std::runtime_error(algo->name + ": Cannot open file " + piece_path_ + ", " + strerror(errno));
}

bool CoverageMetrics::Engine::mapqPasses(const Read* read) const {
    return read->mapq >= metrics_->min_map_qual && read->mapq <= metrics_->max_map_qual;
}

// The queue is picked by the read group's index, the same number that entry_of is indexed by in
// countLoci. advance_to must have sized counts_ first.
std::vector<CoverageMetrics::BaseCounts>& CoverageMetrics::Engine::queueOf(Read* read) {
    // The read cache holds BAMRead views only, each with its read group.
    return counts_[size_t(static_cast<BAMRead*>(read)->read_group->index)];
}

// Loads the padded reference, shortens the caller's `to` where the contig ends, and returns false
// when no position is left. For 1000 to 2000 it asks for 800 to 2200 and ref_ starts 200 bases
// into the buffer; if 1000 bases come back, fetch_end_ and `to` both become 1800.
bool CoverageMetrics::Engine::fetchReference(Locus from, Locus& to) {
    static ProfileStat* const fetch_ref_stat = get_profile_stat("fetch_ref");
    ScopedTimer timer(fetch_ref_stat);
    fetch_begin_ = from < reference_padding ? 0 : from - reference_padding;
    // The sum is made in 64 bits and capped, since a `to` close to LOCUS_MAX would otherwise wrap
    // round.
    fetch_end_ = Locus(std::min<uint64_t>(uint64_t(to) + reference_padding, LOCUS_MAX));
    ref_buffer_.resize(fetch_end_ - fetch_begin_);
    const int fetched = ctx->ref->fetch(ctx->piece.contig, fetch_begin_, fetch_end_, ref_buffer_.data());
    // Counting without the reference would leave positions out silently.
    if (fetched < 0) throw std::runtime_error(algo->name + ": cannot fetch reference of contig " + ctx->piece.contig);
    if (fetched < 1) return false;  // past the contig's end: nothing to count
    fetch_end_ = fetch_begin_ + Locus(fetched);
    to = std::min(to, fetch_end_);
    // Points into ref_buffer_, so it holds until the next fetch resizes the buffer.
    ref_ = ref_buffer_.data() + (from - fetch_begin_);
    return from < to;
}

// Counts one window in a fixed order: zeroed queues, reference, reads, mates, then loci. countLoci
// comes last because it sums the finished queues of all read groups.
void CoverageMetrics::Engine::advance_to(Locus from, Locus to) {
    static ProfileStat* const fetch_stat = get_profile_stat("fetch");
    static ProfileStat* const overlap_stat = get_profile_stat("find_overlaps");
    static ProfileStat* const doc_stat = get_profile_stat("doc");
    counts_.resize(ctx->cache->header.read_groups.size());
    // One zeroed element per position of the requested window, at index position - from. The
    // queues are sized before fetchReference may shorten `to`, so they can be longer than the part
    // counted but not shorter.
    for (auto& queue : counts_) queue.assign(to - from, BaseCounts());
    // Takes the requested end, not the shortened one, so the engine moves on even when the window
    // lies past the contig's end.
    start = to;
    if (!fetchReference(from, to)) return;
    {
        ScopedTimer timer(fetch_stat);
        reads_.clear();
        ctx->cache->getReads(from, to, excluded_flags | extra_mask_, reads_);
    }
    {
        ScopedTimer timer(overlap_stat);
        // With count_type 0 pairs_ stays empty and each read is counted by itself, so a position
        // under both mates gets two.
        singles_ = reads_;
        pairs_.clear();
        if (metrics_->count_type != 0) extractOverlappingMates(singles_, pairs_);
    }
    {
        ScopedTimer timer(doc_stat);
        countReads(singles_, from, to);
        countMatePairs(pairs_, from, to);
    }
    countLoci(from, to);
}

// Prepares a read's walk and narrows its region for short fragments. Callers reuse one CigarBlock
// for many reads, so initBlocks has to come before the trims, and the first nextBlock after them.
void CoverageMetrics::Engine::startWalk(Read* read, CigarBlock& block, Locus from, Locus to) const {
    read->initBlocks(&block, from, to, block_classes);
    // Short fragments read into the adapter: only the bases within the
    // fragment count.
    const int32_t tlen = read->isize;
    const uint16_t flag = read->flag;
    // Trimming needs a paired read (0x1) with both mates mapped (0xc clear) and a template length
    // that is neither 0 nor above 100; other reads keep their whole region.
    if (tlen == 0 || tlen > 100 || (flag & 0x1) == 0 || (flag & 0xc) != 0) return;
    const bool reverse = flag & 0x10;
    // Mates on the same strand do not face each other, so the fragment's ends cannot be told from
    // them.
    if (reverse == bool(flag & 0x20)) return;
    if (reverse) {
        // A reverse read's adapter lies before its mate's start, so the region begins there at the
        // earliest; max never widens it.
        if (int64_t(read->mpos) + 1 < int64_t(read->end)) block.region_start = std::max(block.region_start, read->mpos);
    } else if (int64_t(read->pos) <= int64_t(read->mpos) + tlen) {
        // A forward read at 1000 with a template length of 60 stops at 1061. The sum is made in 64
        // bits, and min keeps a region end that is already lower.
        const int64_t stop = int64_t(read->pos) + std::abs(int64_t(tlen)) + 1;
        block.region_end = uint32_t(std::min<int64_t>(block.region_end, stop));
    }
}

void CoverageMetrics::Engine::countReads(const ReadList& reads, Locus from, Locus to) {
    CigarBlock block;
    for (Read* read : reads) {
        if (!mapqPasses(read)) continue;
        startWalk(read, block, from, to);
        std::vector<BaseCounts>& queue = queueOf(read);
        while (read->nextBlock(&block)) countBlock(read, block, from, block.ref_start, block.ref_end, queue);
    }
}

// Adds the part [begin, end) of a block to one read group's queue; base is the position of the
// queue's element 0. countMatePairs passes pieces of blocks, some of them empty, and reads not yet
// filtered by mapping quality, so both are checked here.
void CoverageMetrics::Engine::countBlock(Read* read, const CigarBlock& block, Locus base, int64_t begin, int64_t end,
                                         std::vector<BaseCounts>& queue) {
    if (!mapqPasses(read) || begin >= end) return;
    BaseCounts* counts = queue.data();
    if (block.op_class == CIGAR_CLASS_DELETION) {
        if (metrics_->ignore_del_sites) return;
        // Slot 5 counts the deletion either way; include_del decides whether it adds to the depth
        // too.
        const int32_t depth = metrics_->include_del ? 1 : 0;
        for (int64_t p = begin; p < end; ++p) {
            ++counts[p - base].slot[5];
            counts[p - base].depth += depth;
        }
        return;
    }
    const char* bases = read->getSeq();
    const uint8_t* quals = read->getQual();
    // Turns a reference position into a read offset. With read_start 5 and ref_start 1000 the
    // shift is -995, so position 1002 reads base 7. It is often negative, hence the signed 64
    // bits.
    const int64_t shift = int64_t(block.read_start) - int64_t(block.ref_start);
    const int32_t low = metrics_->min_base_qual, high = metrics_->max_base_qual;
    for (int64_t p = begin; p < end; ++p) {
        const int64_t offset = p + shift;
        const int32_t qual = quals[offset];
        // Both limits are inclusive. A base outside them adds to neither its slot nor the depth.
        if (qual < low || qual > high) continue;
        ++counts[p - base].slot[coverage_base_code[uint8_t(bases[offset])]];
        ++counts[p - base].depth;
    }
}

// Counts a stretch both mates cover at most once per position, and only where their bases agree.
// The first mate takes the count if its mapping and base quality pass, otherwise the second: with
// min_base_qual 20 and qualities 12 and 30, it goes to the second mate's queue.
void CoverageMetrics::Engine::countMateOverlap(Read* first, Read* second, const CigarBlock& firstBlock,
                                               const CigarBlock& secondBlock, Locus base, int64_t begin, int64_t end,
                                               std::vector<BaseCounts>& firstQueue,
                                               std::vector<BaseCounts>& secondQueue) {
    const bool firstPasses = mapqPasses(first), secondPasses = mapqPasses(second);
    if (!firstPasses && !secondPasses) return;
    const char* firstBases = first->getSeq();
    const char* secondBases = second->getSeq();
    const uint8_t* firstQuals = first->getQual();
    const uint8_t* secondQuals = second->getQual();
    const int64_t firstShift = int64_t(firstBlock.read_start) - int64_t(firstBlock.ref_start);
    const int64_t secondShift = int64_t(secondBlock.read_start) - int64_t(secondBlock.ref_start);
    const int32_t low = metrics_->min_base_qual, high = metrics_->max_base_qual;
    for (int64_t p = begin; p < end; ++p) {
        const char letter = firstBases[p + firstShift];
        if (letter != secondBases[p + secondShift]) continue;
        const int32_t firstQual = firstQuals[p + firstShift], secondQual = secondQuals[p + secondShift];
        BaseCounts* counts = nullptr;
        if (firstPasses && firstQual >= low && firstQual <= high)
            counts = &firstQueue[size_t(p - base)];
        else if (secondPasses && secondQual >= low && secondQual <= high)
            counts = &secondQueue[size_t(p - base)];
        if (!counts) continue;
        ++counts->slot[coverage_base_code[uint8_t(letter)]];
        ++counts->depth;
    }
}

// Walks two mates' blocks side by side, with pairs holding them at neighbouring indexes. Stretches
// covered by one mate are counted for that mate, shared ones once, and deletions for each mate
// separately.
void CoverageMetrics::Engine::countMatePairs(const ReadList& pairs, Locus from, Locus to) {
    CigarBlock a, b;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        Read* first = pairs[i];
        Read* second = pairs[i + 1];
        std::vector<BaseCounts>& firstQueue = queueOf(first);
        std::vector<BaseCounts>& secondQueue = queueOf(second);
        startWalk(first, a, from, to);
        startWalk(second, b, from, to);
        bool hasA = first->nextBlock(&a), hasB = second->nextBlock(&b);
        while (hasA || hasB) {
            if (hasA && (a.op_class == CIGAR_CLASS_DELETION || !hasB)) {
                countBlock(first, a, from, a.ref_start, a.ref_end, firstQueue);
                hasA = first->nextBlock(&a);
                continue;
            }
            // b is valid here: had the second mate run out, the branch above would have taken a.
            if (b.op_class == CIGAR_CLASS_DELETION || !hasA) {
                countBlock(second, b, from, b.ref_start, b.ref_end, secondQueue);
                hasB = second->nextBlock(&b);
                continue;
            }
            if (b.ref_start >= a.ref_end) {
                countBlock(first, a, from, a.ref_start, a.ref_end, firstQueue);
                hasA = first->nextBlock(&a);
                continue;
            }
            if (a.ref_start >= b.ref_end) {
                countBlock(second, b, from, b.ref_start, b.ref_end, secondQueue);
                hasB = second->nextBlock(&b);
                continue;
            }
            // Blocks 100 to 150 and 130 to 180 share 130 to 150. The first mate's 100 to 130 is
            // counted alone, the second's lead is empty, and b goes on from 150 with read_start 20
            // further.
            const uint32_t u = std::max(a.ref_start, b.ref_start), v = std::min(a.ref_end, b.ref_end);
            countBlock(first, a, from, a.ref_start, u, firstQueue);
            countBlock(second, b, from, b.ref_start, u, secondQueue);
            // With count_type 1, or when both mates start at the same position, the first mate
            // alone counts and the second's bases are not compared.
            if (metrics_->count_type == 1 || first->pos == second->pos)
                countBlock(first, a, from, u, v, firstQueue);
            else
                countMateOverlap(first, second, a, b, from, u, v, firstQueue, secondQueue);
            // read_start has to move before ref_start, whose old value it is worked out from. v is
            // the end of at least one block, so each round uses one up and the loop ends.
            a.read_start += int32_t(v - a.ref_start);
            a.ref_start = v;
            b.read_start += int32_t(v - b.ref_start);
            b.ref_start = v;
            if (a.ref_start >= a.ref_end) hasA = first->nextBlock(&a);
            if (b.ref_start >= b.ref_end) hasB = second->nextBlock(&b);
        }
    }
}

// Writes the columns in the order of writeLocusHeader: locus, total depth, one average per type,
// then the entries of each type. A change to one needs the same change in the other. Positions are
// 0-based inside and 1-based in the row.
void CoverageMetrics::Engine::writeRow(Locus position, int64_t depth) {
    row_.assign(ctx->piece.contig);
    row_ += ':';
    append_int(row_, int64_t(position) + 1);
    row_ += '\t';
    append_int(row_, depth);
    char text[64];
    for (size_t t = 0; t < entry_sums_.size(); ++t) {
        // One entry (the common case) averages to the depth itself.
        if (entry_sums_[t].size() == 1) {
            row_ += '\t';
            append_int(row_, depth);
            row_ += ".00";
            continue;
        }
        // Every read group belongs to one entry of each type, so the total depth over the number
        // of entries is their mean: depth 30 over 4 entries prints 7.50.
        const int length = snprintf(text, sizeof text, "\t%.2f", double(depth) / double(entry_sums_[t].size()));
        row_.append(text, size_t(length));
    }
    for (size_t t = 0; t < entry_sums_.size(); ++t)
        for (const BaseCounts& sums : entry_sums_[t]) {
            row_ += '\t';
            append_int(row_, sums.depth);
            if (!metrics_->print_base_counts) continue;
            row_ += '\t';
            // Three A and one T print as "A:3 C:0 G:0 T:1 N:0 ", trailing space included; the
            // deletion count follows only with include_del.
            for (int slot = 0; slot < 5; ++slot) {
                row_ += "ACGTN"[slot];
                row_ += ':';
                append_int(row_, sums.slot[slot]);
                row_ += ' ';
            }
            if (metrics_->include_del) {
                row_ += "D:";
                append_int(row_, sums.slot[5]);
            }
        }
    row_ += '\n';
    piece_file_.write(row_);
}

void CoverageMetrics::Engine::countLoci(Locus from, Locus to) {
    const std::vector<TypeEntries>& types = metrics_->type_entries_;
    const size_t groups = counts_.size();
    // Positions without reads are counted as well: they add a depth of 0 to the statistics and get
    // a row.
    for (Locus p = from; p < to; ++p) {
        const size_t i = p - from;
        // Setting bit 0x20 turns N into n, so both cases match. A skipped position adds to no
        // statistic and has no row.
        if (!metrics_->include_ref_N && (ref_[i] | 0x20) == 'n') continue;
        int64_t depth = 0;
        for (size_t rg = 0; rg < groups; ++rg) depth += counts_[rg][i].depth;
        ++piece_stats_.loci;
        piece_stats_.total += depth;
        // One observation per entry and position, of the entry's summed
        // depth: the depth its column prints.
        for (size_t t = 0; t < types.size(); ++t) {
            std::vector<BaseCounts>& sums = entry_sums_[t];
            // The sums are scratch space reused at each position. writeRow reads them, so it has
            // to run before the next position clears them.
            std::fill(sums.begin(), sums.end(), BaseCounts());
            for (size_t rg = 0; rg < groups; ++rg) {
                BaseCounts& sum = sums[size_t(types[t].entry_of[rg])];
                const BaseCounts& counts = counts_[rg][i];
                sum.depth += counts.depth;
                for (int slot = 0; slot < 6; ++slot) sum.slot[slot] += counts.slot[slot];
            }
            for (size_t e = 0; e < sums.size(); ++e) entry_stats_[t][e].add(sums[e].depth);
        }
        if (piece_file_.isOpen()) writeRow(p, depth);
    }
}

// Closes the piece file before its path is handed on, as merge() opens it for reading, then moves
// the statistics into the result. entry_stats_ is left empty, so begin() must run before the
// engine counts again.
std::unique_ptr<Algo::Result> CoverageMetrics::Engine::finish_piece() {
    piece_file_.close();
    auto result = std::make_unique<Result>();
    result->piece_path = piece_path_;
    // Every entry observes every counted position: a piece without one has
    // no entries.
    if (piece_stats_.loci > 0)
        for (size_t t = 0; t < entry_stats_.size(); ++t) {
            const TypeEntries& entries = metrics_->type_entries_[t];
            EntryStats& stats = piece_stats_.partitions[entries.type];
            for (size_t e = 0; e < entries.keys.size(); ++e) stats[entries.keys[e]] = std::move(entry_stats_[t][e]);
        }
    result->stats = std::move(piece_stats_);
    // A moved-from object has no defined content; clearing gives it a known one.
    piece_stats_.clear();
    entry_stats_.clear();
    return result;
}
