#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Locus.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/QualityRecalibrator.h"

// The one source of reads for the algorithms: the reads of all alignment
// inputs merged into one coordinate-ordered stream, holding the reads of the
// current window of one contig. Each Walker drives its own cache over its
// own clones of the inputs; a cache is used by one thread and takes no locks.
//
// A billion reads pass through a cache per genome, so loading a read
// allocates nothing in steady state: the views are recycled through a pool
// that the cache owns (each keeping its data block), and the cached reads
// sit in a vector whose freed front is reclaimed in place.
//
// Pointers handed out stay valid until a later call frees their reads: a
// getReads after the window has passed them, setContig to another contig,
// loadNoCoorReads, clear, or destruction.
class ReadCache {
public:
    // Merges the inputs' headers strictly (std::runtime_error "Invalid input
    // BAM files" after reporting every problem) and makes one region cursor
    // per input from the FetchStateRegistry; an input whose format has no
    // cursor factory contributes no reads. The inputs must outlive the cache.
    explicit ReadCache(const std::vector<BamImpl*>& inputs);
    virtual ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // Attaches recalibration tables (not owned; shared read-only between
    // caches) and maps every read group to the one set that knows it.
    // Throws std::invalid_argument("Conflicting DeduZoz tables") when a group
    // is known to two sets, after reporting each such group. With quiet
    // nothing is reported: the caches of the worker threads attach the
    // tables the run's own cache has attached and reported on already.
    void setDeduZozTables(const std::vector<QualityRecalibrator*>& tables, bool quiet = false);

    // Makes the named contig current; a change of contig empties the cache,
    // the same contig keeps its reads and window. Null for a null name or a
    // contig the merged header lacks: nothing is current and the cache is
    // emptied.
    const Contig* setContig(const char* name);

    // Moves the window to [beg, end): its start never moves back, and every
    // read starting before end is loaded, reading ahead up to 16384 bases
    // past the loaded end so that fills stay rare (fewer where reads are
    // dense). Ranges must not decrease within a contig.
    //
    // Here and in getReads, an end at or past the current contig's end
    // stands for LOCUS_MAX: it also takes the reads placed beyond the
    // contig's end, which sorted files keep at the contig's tail (samtools
    // writes and indexes them), so that the contig's last window holds them.
    void advance(Locus beg, Locus end);

    // Appends to out, in coordinate order, the cached reads overlapping
    // [beg, end) that the exclusion mask does not reject (Read::excludedBy).
    // Reads without bases are left out unless the mask carries
    // READ_MASK_KEEP_NO_BASES (Read.h). On the way it frees the reads ending
    // at or before the window start. Returns out.size(), or 0 without
    // touching out when the range misses the window.
    size_t getReads(Locus beg, Locus end, uint32_t mask, ReadList& out);
    // Appends every cached read the mask does not reject, as getReads
    // chooses them; frees nothing.
    size_t getAllReads(uint32_t mask, ReadList& out);

    // Empties the cache and loads the next up to n reads without coordinate
    // of all inputs merged; 0 once none are left. Successive calls go on
    // where the previous one stopped. Leaves no contig current.
    int loadNoCoorReads(int n);

    // Records that the inputs' indexes count; 0 for inputs whose index
    // counts none.
    int64_t getTotalReadCount() const;

    // Frees every cached read and moves the window back to 0.
    void clear();

    int32_t getCurrentTid() const { return current_tid; }
    Locus getWindowStart() const { return win_start; }
    Locus getWindowEnd() const { return win_end; }
    // Reads loaded since construction.
    int64_t getLoadedCount() const { return loaded; }
    // Reads held now.
    size_t size() const { return reads.size() - head; }
    // Views made and not given back: what the cache holds for reads, held
    // or spare.
    size_t getViewCount() const;

    // The merged header of the inputs: contigs, read groups and the lines the
    // writers carry over; check_bam_contigs puts it in reference order.
    MergedBamHeader header;

private:
    // One input's cursor in the merge; the state holds its current record.
    struct HeapEntry {
        BamImpl::FetchState* state;
        int input;
    };
    // The heap keeps its top first in coordinate order (the contig is the
    // same for all), equal records from the lower input first.
    static bool comesLater(const HeapEntry& a, const HeapEntry& b);

    // end, or LOCUS_MAX when it reaches the current contig's end.
    Locus reach(Locus end) const { return end >= contig_end ? LOCUS_MAX : end; }
    // The read-ahead in bases for reads found over bases.
    static uint64_t ahead_for(uint64_t bases, uint64_t reads);
    void fill(Locus from, Locus to, Locus min_start);
    // Takes up to limit records from the heap in merged order.
    size_t drainHeap(size_t limit);
    void pushHeap(BamImpl::FetchState* state, int input);
    // Loads the cursor's current record as a read.
    void addRecord(BamImpl::FetchState& state, int input);
    // Room for one more read at the back, reclaiming the freed front first.
    void reserveSlot() {
        if (reads.size() == reads.capacity()) makeRoom();
    }
    void makeRoom();
    // Makes a slab of views, all spare, with room in the spare list for
    // every view, so that freeing never allocates.
    void addSlab();
    void releaseAll();
    // Gives back slabs of spare views beyond what the cache has recently
    // needed, so that a deep pileup does not keep its memory for the rest of
    // the run.
    void trimSpares();

    std::vector<BamImpl*> inputs;
    int32_t current_tid = -1;
    Locus contig_end = LOCUS_MAX;  // of the current contig
    Locus win_start = 0;
    Locus win_end = 0;
    uint64_t read_ahead = 0x4000;  // bases past the loaded end that a fill reads
    // Every view, SLAB_VIEWS to a slab: the cached reads and the spares.
    std::vector<std::unique_ptr<BAMRead[]>> slabs;
    std::vector<size_t> slab_spares;  // trimSpares' count per slab
    int trim_wait = 0;                // windows until trimSpares tries again
    // The cached reads in load order (coordinate order) from index head on;
    // the slots before head are free.
    std::vector<BAMRead*> reads;
    size_t head = 0;
    // Views ready for reuse.
    std::vector<BAMRead*> spares;
    std::vector<QualityRecalibrator*> tables;  // not owned
    std::vector<std::unique_ptr<BamImpl::FetchState>> states;
    std::vector<ReadGroupEntry> rg_entries;  // by ReadGroup::index
    std::vector<HeapEntry> heap;
    int64_t loaded = 0;
};
