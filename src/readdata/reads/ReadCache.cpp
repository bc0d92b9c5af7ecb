#include "readdata/reads/ReadCache.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {
// Each fill reads this far past the loaded end, so that index queries and
// heap rebuilds stay rare; but on deep data no further than about
// READ_AHEAD_READS reads: reads loaded long before they are asked for have
// left the processor's caches by then, and walking them again costs more
// than the fills saved.
constexpr uint64_t READ_AHEAD = 0x4000;
constexpr uint64_t MIN_READ_AHEAD = 1000;
constexpr uint64_t READ_AHEAD_READS = 2048;
// Spare views kept however few reads the window holds: enough for an
// ordinary window of a deep sample without deleting and remaking views.
constexpr size_t MIN_SPARES = 4096;
// Views are made a slab at a time. Made one by one, the thousands a deep
// window needs grew the thread's heap a page at a time, each growth a system
// call that takes the address-space lock for writing and stalls every other
// thread's page faults meanwhile; and every Walker does so as a run starts.
constexpr size_t SLAB_VIEWS = 1024;
// Windows between two tries at giving slabs back after one that found none
// whose views were all spare: a try sorts every spare view.
constexpr int TRIM_RETRY = 64;
// How many views ahead a walk over the cached reads fetches into the cache.
constexpr size_t PREFETCH_DISTANCE = 8;

// The end the window compares with: a read covering no reference base
// counts as one base long.
inline Locus cached_end(const Read* read) { return read->end == read->pos ? read->pos + 1 : read->end; }

// The exclusion mask a list is chosen by: reads without bases go unless the
// caller asked for them.
inline uint32_t list_mask(uint32_t mask) {
    return mask & READ_MASK_KEEP_NO_BASES ? mask : mask | uint32_t(READ_FILTER_NO_BASES) << 16;
}
}  // namespace

ReadCache::ReadCache(const std::vector<BamImpl*>& inputs) : inputs(inputs) {
    merge_bam_headers(&header, inputs, true);
    states.reserve(inputs.size());
    for (BamImpl* input : inputs) states.emplace_back(create_fetch_state(input));
    rg_entries.assign(header.read_groups.size(), ReadGroupEntry());
    heap.reserve(inputs.size());
    // The first fill has no density of its own to go by: take the inputs'
    // as their indexes count it. On deep data a full read-ahead is tens of
    // thousands of reads, each a view made at once (and a page of memory
    // first touched every few), for a window that needs a few thousand.
    uint64_t bases = 0;
    for (const Contig& contig : header.contigs) bases += contig.length;
    const int64_t records = getTotalReadCount();
    if (records > 0 && bases > 0) read_ahead = ahead_for(bases, uint64_t(records));
}

uint64_t ReadCache::ahead_for(uint64_t bases, uint64_t reads) {
    if (reads == 0) return READ_AHEAD;
    return std::clamp<uint64_t>(bases * READ_AHEAD_READS / reads, MIN_READ_AHEAD, READ_AHEAD);
}

ReadCache::~ReadCache() = default;

// ---------------------------------------------------------------- tables

void ReadCache::setDeduZozTables(const std::vector<QualityRecalibrator*>& tables, bool quiet) {
    this->tables = tables;
    rg_entries.assign(header.read_groups.size(), ReadGroupEntry());
    int conflicts = 0;
    int applicable = 0;
    for (const ReadGroup& group : header.read_groups) {
        ReadGroupEntry& entry = rg_entries[size_t(group.index)];
        if (!group.id || !group.platform) continue;
        const std::string id = group.id;
        int found_rg = -1;
        for (size_t t = 0; t < tables.size(); ++t) {
            const int rg = tables[t]->getReadGroupIndex(id);
            if (rg < 0) continue;
            if (entry.table >= 0) {
                if (!quiet) fprintf(stderr, "Error: read group %s is in more than one DeduZoz tables\n", group.id);
                ++conflicts;
            }
            entry.table = int32_t(t);
            found_rg = rg;
        }
        if (entry.table < 0) continue;
        entry.table_rg = found_rg;
        entry.platform = tables[size_t(entry.table)]->getPlatformIndex(group.platform);
        if (entry.platform < 0) {
            if (!quiet)
                fprintf(stderr,
                        "Warning: read group %s has an unknown platform %s, quality correction will not be applied\n",
                        group.id, group.platform);
            entry.table = -1;
            entry.table_rg = -1;
        } else {
            ++applicable;
        }
    }
    if (conflicts) throw std::invalid_argument("Conflicting DeduZoz tables");
    if (!applicable && !quiet)
        fprintf(stderr, "Warning: none of the DeduZoz tables is applicable to the input BAM files\n");
}

// ---------------------------------------------------------------- window

const Contig* ReadCache::setContig(const char* name) {
    if (name) {
        auto found = header.contig_index.find(name);
        if (found != header.contig_index.end() && found->second >= 0 &&
            size_t(found->second) < header.contigs.size()) {
            const Contig& contig = header.contigs[size_t(found->second)];
            if (found->second != current_tid) {
                clear();
                current_tid = found->second;
                contig_end = contig.length ? contig.start + contig.length : LOCUS_MAX;
            }
            return &contig;
        }
    }
    current_tid = -1;
    clear();
    return nullptr;
}

void ReadCache::advance(Locus beg, Locus end) {
    end = reach(end);
    win_start = std::max(win_start, beg);
    if (end <= win_end) return;
    const Locus new_end = Locus(std::min<uint64_t>(std::max<uint64_t>(end, win_end + read_ahead), LOCUS_MAX));
    const Locus from = std::max(win_start, win_end);
    const int64_t loaded_before = loaded;
    fill(from, new_end, win_end);
    win_end = new_end;
    // A fill to the contig's end (for the reads placed past it, usually
    // none) leaves the read-ahead and the spare views as they are: it says
    // nothing of the density, and the next contig needs the views.
    if (new_end == LOCUS_MAX) return;
    // The next fill reads as far ahead as this one's density allows.
    const uint64_t reads = uint64_t(loaded - loaded_before);
    const uint64_t bases = new_end - from;
    read_ahead = ahead_for(bases, reads);
    trimSpares();
}

size_t ReadCache::getReads(Locus beg, Locus end, uint32_t mask, ReadList& out) {
    end = reach(end);
    mask = list_mask(mask);
    if (win_start >= end || beg >= win_end) return 0;
    const size_t count = reads.size();
    size_t first_kept = count;  // the first read of the walk that stays
    size_t freed = 0;
    size_t i = head;
    // Closes the gaps by moving the kept reads of the walk up against where
    // it stopped, in order; the freed slots end up in front of the list,
    // where head passes over them.
    auto close_gaps = [&] {
        if (!freed) return;
        size_t to = i;
        for (size_t from = i; from-- > first_kept;) {
            if (reads[from]) reads[--to] = reads[from];
        }
        head = to;
    };
    try {
        for (; i < count; ++i) {
            // The views lie all over the heap: ask for those a few steps
            // ahead while this one is looked at.
            if (i + PREFETCH_DISTANCE < count) __builtin_prefetch(reads[i + PREFETCH_DISTANCE]);
            BAMRead* read = reads[i];
            const Locus read_end = cached_end(read);
            if (read_end <= win_start) {
                read->releaseBlock();
                spares.push_back(read);  // room made by addSlab
                reads[i] = nullptr;
                ++freed;
                continue;
            }
            if (read->pos >= end) break;
            if (first_kept == count) first_kept = i;
            if (read_end > beg && !read->excludedBy(mask)) out.push_back(read);
        }
    } catch (...) {
        close_gaps();  // out could not grow: the list must stay whole
        throw;
    }
    close_gaps();
    return out.size();
}

size_t ReadCache::getAllReads(uint32_t mask, ReadList& out) {
    mask = list_mask(mask);
    for (size_t i = head; i < reads.size(); ++i) {
        if (!reads[i]->excludedBy(mask)) out.push_back(reads[i]);
    }
    return out.size();
}

void ReadCache::clear() {
    releaseAll();
    win_start = 0;
    win_end = 0;
}

size_t ReadCache::getViewCount() const { return slabs.size() * SLAB_VIEWS; }

void ReadCache::addSlab() {
    // Every view is either cached or spare: with room for all of them the
    // spare list never grows while reads are being freed, so freeing cannot
    // fail halfway.
    const size_t views = (slabs.size() + 1) * SLAB_VIEWS;
    if (spares.capacity() < views) spares.reserve(std::max(views, 2 * spares.capacity()));
    slabs.reserve(slabs.size() + 1);
    slab_spares.reserve(slabs.size() + 1);
    auto slab = std::make_unique<BAMRead[]>(SLAB_VIEWS);
    BAMRead* first = slab.get();
    slabs.push_back(std::move(slab));
    // Handed out from the slab's start.
    for (size_t i = SLAB_VIEWS; i-- > 0;) spares.push_back(first + i);
}

void ReadCache::releaseAll() {
    for (size_t i = head; i < reads.size(); ++i) reads[i]->releaseBlock();
    spares.insert(spares.end(), reads.begin() + std::ptrdiff_t(head), reads.end());
    reads.clear();
    head = 0;
}

void ReadCache::trimSpares() {
    const size_t keep = std::max(MIN_SPARES, 2 * size());
    if (spares.size() <= 2 * keep) {
        trim_wait = 0;
        return;
    }
    if (trim_wait > 0) {
        --trim_wait;
        return;
    }
    // A slab goes back once every view in it is spare. From here on the
    // spares go out lowest address first, so that the reads held gather in
    // the first slabs and the last ones drain for a later try.
    auto address = [](const BAMRead* view) { return reinterpret_cast<uintptr_t>(view); };
    std::sort(slabs.begin(), slabs.end(),
              [&](const auto& a, const auto& b) { return address(a.get()) < address(b.get()); });
    std::sort(spares.begin(), spares.end(),
              [&](const BAMRead* a, const BAMRead* b) { return address(a) > address(b); });
    slab_spares.assign(slabs.size(), 0);  // room reserved by addSlab
    size_t slab = 0;
    for (auto view = spares.rbegin(); view != spares.rend(); ++view) {
        while (address(*view) >= address(slabs[slab].get() + SLAB_VIEWS)) ++slab;
        ++slab_spares[slab];
    }
    constexpr size_t GONE = SLAB_VIEWS + 1;
    size_t left = spares.size();
    for (size_t i = slabs.size(); i-- > 0 && left >= keep + SLAB_VIEWS;) {
        if (slab_spares[i] != SLAB_VIEWS) continue;
        slab_spares[i] = GONE;
        left -= SLAB_VIEWS;
    }
    if (left == spares.size()) {
        trim_wait = TRIM_RETRY;
        return;
    }
    size_t kept = 0;
    slab = slabs.size() - 1;
    for (BAMRead* view : spares) {  // highest address first
        while (address(view) < address(slabs[slab].get())) --slab;
        if (slab_spares[slab] != GONE) spares[kept++] = view;
    }
    spares.resize(kept);
    for (size_t i = 0; i < slabs.size(); ++i)
        if (slab_spares[i] == GONE) slabs[i].reset();
    slabs.erase(std::remove(slabs.begin(), slabs.end(), nullptr), slabs.end());
}

int64_t ReadCache::getTotalReadCount() const {
    int64_t total = 0;
    for (BamImpl* input : inputs) total += int64_t(input->read_count());
    return total;
}

// ---------------------------------------------------------------- loading

bool ReadCache::comesLater(const HeapEntry& a, const HeapEntry& b) {
    const BamRecord* x = a.state->record.get();
    const BamRecord* y = b.state->record.get();
    if (x->pos != y->pos) return x->pos > y->pos;
    if (const int order = bam_record_coord_compare(x, y, true, 0)) return order > 0;
    return a.input > b.input;
}

void ReadCache::pushHeap(BamImpl::FetchState* state, int input) {
    heap.push_back(HeapEntry{state, input});
    std::push_heap(heap.begin(), heap.end(), comesLater);
}

size_t ReadCache::drainHeap(size_t limit) {
    size_t taken = 0;
    while (taken < limit && !heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), comesLater);
        const HeapEntry top = heap.back();
        heap.pop_back();
        addRecord(*top.state, top.input);
        ++taken;
        top.state->advance();
        if (top.state->record) pushHeap(top.state, top.input);
    }
    return taken;
}

void ReadCache::fill(Locus from, Locus to, Locus min_start) {
    if (current_tid < 0) return;
    if (states.size() == 1) {
        // One input needs no heap.
        BamImpl::FetchState* state = states[0].get();
        const int tid = header.inputTid(0, current_tid);
        if (!state || tid < 0) return;
        state->start(tid, from, to, min_start);
        for (; state->record; state->advance()) addRecord(*state, 0);
        return;
    }
    heap.clear();
    for (size_t i = 0; i < states.size(); ++i) {
        BamImpl::FetchState* state = states[i].get();
        const int tid = header.inputTid(int(i), current_tid);
        if (!state || tid < 0) continue;
        state->start(tid, from, to, min_start);
        if (state->record) pushHeap(state, int(i));
    }
    drainHeap(SIZE_MAX);
}

int ReadCache::loadNoCoorReads(int n) {
    // Unplaced reads name no contig: nothing is current from here on, and
    // the window is closed so that getReads cannot free them as reads that
    // end before it.
    current_tid = -1;
    clear();
    if (n <= 0) return 0;
    heap.clear();
    for (size_t i = 0; i < states.size(); ++i) {
        BamImpl::FetchState* state = states[i].get();
        if (!state) continue;
        // A cursor already among the unplaced reads keeps its place and the
        // record it holds, which the previous batch did not take.
        state->start(-1, 0, 0, 0);
        if (state->record) pushHeap(state, int(i));
    }
    return int(drainHeap(size_t(n)));
}

void ReadCache::makeRoom() {
    if (head > 0 && head * 2 >= reads.size()) {
        // At least half of the vector is freed front: reuse it rather than
        // grow, moving the live reads down.
        reads.erase(reads.begin(), reads.begin() + std::ptrdiff_t(head));
        head = 0;
        return;
    }
    reads.reserve(std::max<size_t>(1024, reads.capacity() * 2));
}

void ReadCache::addRecord(BamImpl::FetchState& state, int input) {
    BamRecord* rec = state.record.get();
    ReadGroup* group = header.getReadGroup(rec, input, state.rg_key);
    const ReadGroupEntry& entry = rg_entries[size_t(group->index)];
    // A read without bases has no quality to recalibrate: it stays as
    // stored, without the insertion and deletion qualities a table adds.
    const QualityRecalibrator* table = entry.table >= 0 && rec->seq_len > 0 ? tables[size_t(entry.table)] : nullptr;

    reserveSlot();
    if (spares.empty()) addSlab();
    BAMRead* read = spares.back();
    spares.pop_back();
    // Spares went back cold; the next record's is fetched meanwhile.
    if (spares.size() >= 2) {
        const char* next = reinterpret_cast<const char*>(spares[spares.size() - 2]);
        for (size_t line = 0; line < sizeof(BAMRead); line += 64) __builtin_prefetch(next + line, 1);
    }
    try {
        read->adopt(*rec, group, table != nullptr, state.record_end);
        if (current_tid >= 0) {
            // Contig indexes of the merged header in place of the input's.
            read->tid = current_tid;
            if (rec->mtid == rec->tid) {
                read->mtid = current_tid;
            } else if (rec->mtid != -1) {
                // A mate on a contig the merged header lacks (or an index
                // naming no contig of the input) becomes an unmapped mate.
                const int mate = header.mergedTid(input, rec->mtid);
                if (mate < 0) read->flag |= 0x8;
                read->mtid = mate;
            }
        }
        if (table) {
            auto* insertion = reinterpret_cast<char*>(read->record.data + read->bi_offset);
            auto* deletion = reinterpret_cast<char*>(read->record.data + read->bd_offset);
            table->recalibrate(*read, read->qual, insertion, deletion, entry);
        }
    } catch (...) {
        read->releaseBlock();
        spares.push_back(read);  // the slot it came from: no allocation
        throw;
    }
    reads.push_back(read);  // room made above
    ++loaded;
}
