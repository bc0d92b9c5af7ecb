/*
 * Turns records fed in file order into the bin chunks, pseudo-bins and linear windows of a .bai
 * index. bi_add keeps one chunk open while neighbouring records share a bin and files it when the
 * bin or contig changes; finish closes the last one. merge_one instead joins tables already built
 * for a piece, moving their offsets by shift. Both ways keep last_tid, last_bin and last_coor up
 * to date for the sort check and for the seam between pieces. fill_linear has to follow the last
 * join, because it erases the UNSET marks that joins look for.
 */
#include "readdata/index/BamIndexHelper.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>


namespace {
// Marks a linear window that no record has touched; 0 cannot serve, as it can be a real offset.
constexpr uint64_t UNSET = UINT64_MAX;

bool dump_enabled() {
    static const bool enabled = getenv("bam_index_dump") != nullptr;
    return enabled;
}

[[noreturn]] void throw_formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void throw_formatted(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw std::runtime_error(text);
}
}  // namespace

BamIndexHelper::BamIndexHelper(BamIndexTables* tables, int32_t n_ref) : n_ref(n_ref), tables(tables) {}

BamIndexHelper::BamIndexHelper()
    : n_ref(1), owned_tables(std::make_unique<BamIndexTables>()) {
    tables = owned_tables.get();
    tables->resize(1);
}

// The count reaches its target only here, so the target must outlive the builder and is to be read
// after the builder is gone.
BamIndexHelper::~BamIndexHelper() {
    if (n_no_coor_target) *n_no_coor_target = n_no_coor;
}

// Contigs outside [tid_base, tid_base + n_ref) are dropped without an error. With tid_base 0 this
// includes tid -1, so records without coordinate leave no chunk.
void BamIndexHelper::append_chunk(int32_t tid, int32_t bin, uint64_t beg, uint64_t end) {
    const int64_t table = int64_t(tid) - tid_base;
    if (table < 0 || table >= n_ref) return;
    tables->bins[size_t(table)][bin].push_back(BamChunk{beg, end});
}

void BamIndexHelper::close_pseudo_bin(int32_t tid, uint64_t end) {
    if (!pseudo_bin) return;
    append_chunk(tid, BAM_PSEUDO_BIN, off_beg, end);
    append_chunk(tid, BAM_PSEUDO_BIN, n_mapped, n_unmapped);
}

int BamIndexHelper::bi_add(int tid, uint32_t beg, uint32_t end, int flag, uint64_t offset, const char* name) {
    if (dump_enabled())
        fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, int(beg), int(end), flag, (long long)offset);
    // The cut to 16 bits matters for a record without position: beg 0xFFFFFFFF and end 0 give 4681
    // + 262143 = 266824, which becomes 4680.
    const int32_t bin = int32_t(uint16_t(bam_region_bin(beg, end)));
    if (tid < 0) {
        ++n_no_coor;
        if (no_coor_off == -1) no_coor_off = int64_t(offset);
    }
    if (!name) name = "";
    if (tid > last_tid || (tid < 0 && last_tid >= 0)) {
        // Resetting last_bin forces the block below to close the open chunk even when the new
        // contig starts in the same bin number.
        last_tid = tid;
        last_bin = -1;
        first_bin = bin;
    } else {
        if (tid >= 0 && tid < last_tid)
            throw_formatted("Read %s is not sorted: refID %d > refID %d\n", name, last_tid, tid);
        if (tid >= 0 && beg < last_coor)
            throw_formatted("Read %s is not sorted: %u > %u on refID %d\n", name, last_coor, beg, tid);
        if (first_bin == -1) first_bin = bin;
    }

    if (tid >= 0) {
        const int64_t table = int64_t(tid) - tid_base;
        if (table >= 0 && table < n_ref) {
            std::vector<uint64_t>& linear = tables->linear[size_t(table)];
            // Windows count from pos_base. With pos_base 0, a record [16000, 17000) covers windows
            // 0 and 1. Records come in file order, so the first offset stored in a window is its
            // smallest and is kept.
            const int64_t w0 = (int64_t(beg) - pos_base) >> BAM_LINEAR_SHIFT;
            const int64_t w1 = (int64_t(end) - pos_base - 1) >> BAM_LINEAR_SHIFT;
            if (w1 >= 0 && w1 >= int64_t(linear.size())) linear.resize(size_t(w1) + 1, UNSET);
            for (int64_t w = w0 < 0 ? 0 : w0; w <= w1; ++w)
                if (linear[size_t(w)] == UNSET) linear[size_t(w)] = offset;
        }
    }

    if (bin != last_bin) {
        // A chunk ends where the first record of another bin starts: offsets 100, 200, 300 with
        // bins 4681, 4681, 4682 file [100, 300) under 4681 when the third record arrives.
        if (save_bin != -1) append_chunk(save_tid, save_bin, save_off, offset);
        if (last_bin == -1 && save_tid != -1) {
            // The previous contig ended here.
            off_end = offset;
            close_pseudo_bin(save_tid, off_end);
            n_mapped = n_unmapped = 0;
            off_beg = off_end;
        }
        save_off = offset;
        last_bin = save_bin = bin;
        save_tid = tid;
        if (tid < 0) return -1;
    }
    if (flag & 0x4)
        ++n_unmapped;
    else
        ++n_mapped;
    last_coor = beg;
    return 0;
}

void BamIndexHelper::finish(uint64_t end_offset, bool keep_open) {
    // Records without coordinate follow the last contig, so the first of them marks where that
    // contig's data end.
    const uint64_t close_at = no_coor_off != -1 ? uint64_t(no_coor_off) : end_offset;
    if (save_tid >= 0) {
        append_chunk(save_tid, save_bin, save_off, close_at);
        close_pseudo_bin(save_tid, close_at);
    } else if (last_tid >= 0 && pseudo_bin) {
        // Filled by merge_one: the last contig's last chunk and its
        // pseudo-bin run to where the records without coordinate begin.
        const int64_t table = int64_t(last_tid) - tid_base;
        if (table >= 0 && table < n_ref) {
            auto& bins = tables->bins[size_t(table)];
            auto last = bins.find(last_bin);
            if (last != bins.end() && !last->second.empty()) last->second.back().end = close_at;
            auto pseudo = bins.find(BAM_PSEUDO_BIN);
            if (pseudo != bins.end() && !pseudo->second.empty()) pseudo->second.front().end = close_at;
        }
    }
    // A piece that will be joined later stays open, since merge_one must still tell untouched
    // windows from filled ones.
    if (!keep_open) {
        merge_chunks();
        fill_linear();
    }
}

// Compacts each bin's chunks in place, relying on their file order: kept is the last chunk
// retained, and a neighbour either extends it or moves up behind it. The pseudo-bin is left out
// because its second chunk holds counts.
void BamIndexHelper::merge_chunks() {
    for (auto& bins : tables->bins) {
        for (auto& [bin, chunks] : bins) {
            if (bin == BAM_PSEUDO_BIN || chunks.empty()) continue;
            size_t kept = 0;
            for (size_t i = 1; i < chunks.size(); ++i) {
                // Chunks meeting in one BGZF block cost one read either way.
                if (chunks[i].beg >> 16 == chunks[kept].end >> 16)
                    chunks[kept].end = chunks[i].end;
                else
                    chunks[++kept] = chunks[i];
            }
            chunks.resize(kept + 1);
        }
    }
}

// Gives untouched windows the value of the window before them, and a leading one 0: {UNSET, 500,
// UNSET, 900} becomes {0, 500, 500, 900}.
void BamIndexHelper::fill_linear() {
    for (auto& linear : tables->linear) {
        if (linear.empty()) continue;
        if (linear[0] == UNSET) linear[0] = 0;
        for (size_t i = 1; i < linear.size(); ++i)
            if (linear[i] == UNSET) linear[i] = linear[i - 1];
    }
}

void BamIndexHelper::merge_one(BamIndexBaseHelper* other_base, int tid, uint64_t shift) {
    auto* other = dynamic_cast<BamIndexHelper*>(other_base);
    if (!other) throw std::invalid_argument("merge_one needs a BAM index builder");
    n_no_coor += other->n_no_coor;
    if (tid < 0) {
        if (no_coor_off == -1 && other->no_coor_off != -1) no_coor_off = other->no_coor_off + int64_t(shift);
        return;
    }
    // For a new contig, last_bin -1 keeps the seam test below from matching a bin of the previous
    // contig. Within a contig the last starts are compared as signed numbers, so an initial
    // last_coor of UINT32_MAX counts as -1.
    if (tid > last_tid) {
        last_tid = tid;
        last_bin = -1;
    } else if (uint32_t(tid) < uint32_t(last_tid)) {
        throw_formatted("Reads are not sorted: refID %d > refID %d\n", last_tid, tid);
    } else if (int32_t(other->last_coor) < int32_t(last_coor)) {
        throw_formatted("Reads are not sorted: %u > %u on refID %d\n", last_coor, other->last_coor, tid);
    }
    const int64_t table = int64_t(tid) - tid_base;
    if (table < 0 || table >= n_ref || other->n_ref < 1) {
        last_bin = other->last_bin;
        last_coor = other->last_coor;
        return;
    }

    std::vector<uint64_t>& linear = tables->linear[size_t(table)];
    const std::vector<uint64_t>& other_linear = other->tables->linear[0];
    // The piece's windows count from its own pos_base: with 32768, its window 0 lands in window 2
    // here. Windows already set keep their offset, which comes from an earlier piece.
    const size_t w0 = size_t(uint32_t(other->pos_base) >> BAM_LINEAR_SHIFT);
    if (linear.size() < w0 + other_linear.size()) linear.resize(w0 + other_linear.size(), UNSET);
    for (size_t j = 0; j < other_linear.size(); ++j)
        if (linear[w0 + j] == UNSET && other_linear[j] != UNSET) linear[w0 + j] = other_linear[j] + shift;

    auto& bins = tables->bins[size_t(table)];
    for (const auto& [bin, other_chunks] : other->tables->bins[0]) {
        if (other_chunks.empty()) continue;
        std::vector<BamChunk> shifted = other_chunks;
        // Only the first chunk holds offsets; shifting the second would corrupt the record counts.
        if (bin == BAM_PSEUDO_BIN) {
            shifted[0].beg += shift;
            shifted[0].end += shift;
        } else {
            for (BamChunk& c : shifted) {
                c.beg += shift;
                c.end += shift;
            }
        }
        std::vector<BamChunk>& mine = bins[bin];
        // A contig spread over pieces keeps one pseudo-bin: its range grows to the new end and the
        // counts add up, so [100, 4] and [50, 1] give [150, 5].
        if (bin == BAM_PSEUDO_BIN && mine.size() >= 2 && shifted.size() >= 2) {
            mine[0].end = shifted[0].end;
            mine[1].beg += shifted[1].beg;
            mine[1].end += shifted[1].end;
            continue;
        }
        size_t from = 0;
        if (bin == last_bin && bin == other->first_bin && !mine.empty()) {
            // The piece goes on with the bin the output ended with: one chunk.
            mine.back().end = shifted[0].end;
            from = 1;
        }
        mine.insert(mine.end(), shifted.begin() + long(from), shifted.end());
    }
    last_bin = other->last_bin;
    last_coor = other->last_coor;
}

void BamIndexHelper::merge(BamIndexBaseHelper* other_base, uint64_t shift) {
    auto* other = dynamic_cast<BamIndexHelper*>(other_base);
    if (!other) throw std::invalid_argument("merge needs a BAM index builder");
    for (int32_t i = 0; i < other->n_ref; ++i) {
        if (other->tables->bins[size_t(i)].empty()) continue;
        // Each contig is copied into a temporary piece, leaving other unchanged. The copy's
        // first_bin stays -1, so no chunks are joined at the seam, and its n_no_coor stays 0, so
        // those records are counted once, by the last call.
        BamIndexHelper piece;
        piece.tables->bins[0] = other->tables->bins[size_t(i)];
        piece.tables->linear[0] = other->tables->linear[size_t(i)];
        piece.tid_base = i + other->tid_base;
        piece.last_coor = other->last_coor;
        merge_one(&piece, i + other->tid_base, shift);
    }
    if (other->n_no_coor > 0) merge_one(other, -1, shift);
}

// A builder takes precedence over entries, and its tid_base names the contig to join. Parts must
// be added in output order, or the sort checks throw.
void BamIndexHelper::add_data(const BamIndexPart* data, uint64_t shift) {
    if (!data) return;
    if (data->builder) {
        merge_one(data->builder.get(), data->builder->tid_base, shift);
        return;
    }
    for (const BamIndexEntry& entry : data->entries)
        bi_add(entry.tid, uint32_t(entry.beg), uint32_t(entry.end), int(entry.flag), entry.offset + shift, nullptr);
}
