#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/index/BamIndexBase.h"

class thread_coop;

// An alignment file, BAM or CRAM, input or output. Inputs are read region by
// region through cursors (FetchState) that the read cache gets from the
// FetchStateRegistry under the handle's format name. A handle and its cursors
// serve one thread; each Walker works on its own clones, which share only
// the index.
//
// Failures are std::runtime_error with a short text ("file open error",
// "file read error", ...) after a line on standard error naming the file.
class BamImpl {
public:
    // A cursor over one handle: start() positions it on a region and loads
    // its first record; the consumer reads record in place, then advance()
    // overwrites it with the next one or clears it. A cursor whose record is
    // null is exhausted until it is started again.
    class FetchState {
    public:
        explicit FetchState(BamImpl* handle) : handle(handle) {}
        virtual ~FetchState();
        FetchState(const FetchState&) = delete;
        FetchState& operator=(const FetchState&) = delete;

        // tid >= 0: in file order, each record of contig tid with start < end,
        // region end > beg and start >= min_start. tid < 0: the records
        // without coordinate; a cursor already among them keeps its place.
        virtual void start(int tid, uint32_t beg, uint32_t end, uint32_t min_start);
        // Loads the next record of the region; false when there is none.
        virtual bool next();
        // Loads the next record of the file, without a region test.
        virtual bool read_raw();
        // Moves to the next record (next, or read_raw among the records
        // without coordinate), or clears the cursor. Inline: a reader's
        // loop takes every record through here.
        void advance() {
            forget_notes();
            if (!handle) return;
            const bool more = tid < 0 ? read_raw() : next();
            if (!more) clear();
        }
        // Ends the current record: afterwards record is null.
        virtual void clear();

        // What to read the next record into: a cleared record's storage, so
        // that a cursor started again for the next window allocates nothing.
        std::unique_ptr<BamRecord>& next_record() {
            if (!record) record = std::move(spare);
            return record;
        }

        BamImpl* handle;                    // not owned; a cursor without one does nothing
        std::unique_ptr<BamRecord> record;  // reused for every record
        int32_t tid = 0;
        // record's end (bam_record_end_or_next) when the region test computed
        // it, so that the read made of it need not walk its CIGAR again; -1
        // when not known. Every way to a new record resets it.
        int64_t record_end = -1;
        // A key of record's "RG" value when the reader has one, else 0
        // (MergedBamHeader::getReadGroup); reset as record_end is.
        uint64_t rg_key = 0;

    protected:
        // What the reader noted of the record is not known for the next one.
        void forget_notes() {
            record_end = -1;
            rg_key = 0;
        }

    private:
        std::unique_ptr<BamRecord> spare;
    };

    virtual ~BamImpl() = default;
    BamImpl(const BamImpl&) = delete;
    BamImpl& operator=(const BamImpl&) = delete;

    // "r" reads; "w", or "w" and a digit (the compression level), writes.
    virtual int open(const char* mode) = 0;
    // Finishes and closes the file (a writer writes its end-of-file marker).
    virtual int close() = 0;
    // A handle of the same class on the same file with its own position:
    // same path, format and (shared) index, no header.
    virtual std::unique_ptr<BamImpl> clone() = 0;
    virtual int set_thread_pool(thread_coop* pool) = 0;
    // Reads the header from the start of the file into a new header that the
    // handle then holds instead of the one it held.
    virtual int read_header() = 0;
    // Writes header at the start of an output; the handle does not keep it.
    virtual int write_header(const BamHeader* header) = 0;
    // Positions at the first record, keeping the header that is held.
    virtual int rewind() = 0;
    // Positions at the first record without coordinate; negative on failure.
    virtual int seek_unmapped() = 0;
    // Reads the next record into record (made when empty, else reused):
    // > 0 when one was read, 0 at the end of the file.
    virtual int read(std::unique_ptr<BamRecord>& record) = 0;
    virtual int write(const BamRecord* record) = 0;
    // The current position as a virtual offset.
    virtual uint64_t tell() = 0;
    virtual int flush() = 0;
    virtual void set_index(BamIndexBase* index) { this->index = index; }
    // The handle holds header from now on, instead of the one it held.
    virtual void set_header(BamHeaderPtr header) { this->header = std::move(header); }
    virtual int eof_size() = 0;
    virtual std::string index_suffix() = 0;
    // Records that the index counts for the file.
    virtual uint64_t read_count() { return 0; }

    // The held header, read first when none is held.
    BamHeader* get_header();
    // What a record read from the file may be. CORRUPT: tid or mtid outside
    // [-1, n_targets) (the bound only with a header held), or a read name not
    // NUL-terminated exactly at its last byte. INVALID_CIGAR: an operation
    // code above 8, bases that differ in number from the sequence's (a record
    // without sequence has none to differ), or a reference span that ends
    // past 2^31. Later algorithms walk the bases by the CIGAR and hold
    // positions in 32 bits, so such records must not reach them.
    enum class RecordCheck { VALID, CORRUPT, INVALID_CIGAR };
    RecordCheck check_record(const BamRecord* record) const;
    // The part of check_record that needs no header: the tid and mtid bounds
    // are left to the caller. For checks made ahead of the reader, on a
    // record whose data lies in a block being parsed.
    // When the record is VALID, end (if given) gets its
    // bam_record_end_or_next, which the check computes on the way.
    // Inline: the pool checks every record of a block read ahead with it.
    static RecordCheck check_record_body(const BamRecord* record, int64_t* end = nullptr) {
        if (record->qname_len == 0 || record->qname_len > record->data_len) return RecordCheck::CORRUPT;
        // The name ends at its first NUL, the last of its bytes.
        if (bam_find_nul(record->data, record->qname_len) != record->data + record->qname_len - 1)
            return RecordCheck::CORRUPT;
        if (record->n_cigar == 0) {
            if (end) *end = int64_t(record->pos) + 1;
            return RecordCheck::VALID;
        }
        // Zero-length operations stay valid: they cover nothing, and the block
        // walks step over them.
        const CigarLengths lengths = bam_cigar_lengths(record, bam_record_cigar(record));
        const bool query_fits = record->seq_len == 0 || lengths.query == record->seq_len;
        const bool span_fits = int64_t(record->pos) + lengths.ref <= (int64_t(1) << 31);
        if (!lengths.known_ops || !query_fits || !span_fits) return RecordCheck::INVALID_CIGAR;
        // Only the codes 0 to 8 here: the end is the sum bam_record_end makes.
        if (end) *end = int64_t(record->pos) + lengths.ref;
        return RecordCheck::VALID;
    }
    // check_record's tid and mtid bounds alone. Inline: every record read
    // comes here.
    bool check_record_ids(const BamRecord* record) const {
        if (record->tid < -1 || record->mtid < -1) return false;
        return !header || (record->tid < header->n_targets && record->mtid < header->n_targets);
    }

    std::string path;
    std::string format;  // "BAM" or "CRAM": the key of its cursor factory
    BamHeaderPtr header;            // read by get_header, or given by set_header
    BamIndexBase* index = nullptr;  // not owned

protected:
    BamImpl(const std::string& path, const std::string& format) : path(path), format(format) {}
};

// Format name -> the function that makes a cursor over a handle of that
// format. Filled during start-up ("CRAM", then "BAM"), only read afterwards.
using FetchStateFactory = std::unique_ptr<BamImpl::FetchState> (*)(BamImpl*);
std::map<std::string, FetchStateFactory>& fetch_state_registry();
void register_fetch_state(const std::string& format, FetchStateFactory factory);
// A new cursor over handle from the factory of its format; null when the
// format has none.
std::unique_ptr<BamImpl::FetchState> create_fetch_state(BamImpl* handle);
