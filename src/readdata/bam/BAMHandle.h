#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "readdata/bam/BamImpl.h"
#include "readdata/index/BamIndexBase.h"
#include "readdata/io/BGZFHandle.h"

// A BAM file: a BGZF stream holding the header and the alignment records.
// Every length read from the file is checked before use and every record is
// checked (BamImpl::check_record), so corrupt input ends in "file read
// error" naming the file (and the read, for a CIGAR that does not fit its
// record), never in a huge allocation or an overrun.
class BAMHandle : public BamImpl {
public:
    // The region cursor: walks the chunks that the index gives for a region,
    // and continues in the file from the last record delivered when the next
    // window of the same contig begins where the previous one ended.
    //
    // The records it reads must never go back in (contig, position) within
    // one traversal: from a start that asks the index, through every window
    // that continues it (which must not begin before the record delivered
    // last). A record that does means an unsorted file or an index of other
    // data; the region would end early and lose reads, so the run stops with
    // "<file> is not sorted: read <name> at <contig>:<pos> after
    // <contig>:<pos>" (1-based positions) and "file format error". So does
    // a record of the contig at a position before its start, and one past
    // its end that ends a region where the index does not place it (moved
    // there under the index of its old place): "<file>: read <name> at
    // <contig>:<pos> lies before the start of <contig>", "... lies where the
    // index does not place it, past the end of <contig>".
    class FetchState : public BamImpl::FetchState {
    public:
        explicit FetchState(BamImpl* handle) : BamImpl::FetchState(handle) {}

        void start(int tid, uint32_t beg, uint32_t end, uint32_t min_start) override;
        bool next() override;
        bool read_raw() override;
        virtual bool next_chunk();

        uint32_t beg = UINT32_MAX;
        uint32_t end = UINT32_MAX;
        uint32_t min_start = UINT32_MAX;
        int32_t chunk = -1;
        uint64_t last_offset = 0;
        std::vector<BamChunk> chunks;

    private:
        const char* contig_name(int32_t tid) const;
        [[noreturn]] void fail_unsorted(const BamRecord* rec) const;
        // "<file>: read <name> at <contig>:<pos> lies <where> <contig>".
        [[noreturn]] void fail_placement(const BamRecord* rec, const char* where) const;
        // After a record of a later contig ended the region: the next one
        // must not go back.
        void check_after_region_end(BAMHandle* bam);
        // After a record of the contig that starts at or past the region's
        // end ended it, the record starting at virtual offset at: one past
        // the contig's end must lie where the index places it, and the next
        // record must not go back.
        void check_region_end_by_position(BAMHandle* bam, uint64_t at);
        // A record past its contig's end, starting at virtual offset at,
        // must lie where the index places it.
        void check_placement(const BamRecord* rec, uint64_t at);
        // Whether a query of the record's start returns a chunk holding at;
        // that chunk becomes placed.
        bool index_places(const BamRecord* rec, uint64_t at);

        uint32_t contig_length = UINT32_MAX;  // of tid, as the header gives it; UINT32_MAX unknown
        BamChunk placed;                      // the chunk the index placed the last such record in
        std::vector<BamChunk> placing;        // index_places' query

        // (contig, position) keys: of the record read last in this
        // traversal, and of the one delivered last (at last_offset).
        uint64_t previous_key = 0;
        uint64_t delivered_key = 0;
    };

    explicit BAMHandle(const char* path);
    // Releases only: a writer that was not closed loses its pending data and
    // its end-of-file block (close() reports such failures).
    ~BAMHandle() override;

    int open(const char* mode) override;
    int close() override;
    std::unique_ptr<BamImpl> clone() override;
    int set_thread_pool(thread_coop* pool) override;
    int read_header() override;
    int write_header(const BamHeader* header) override;
    int rewind() override;
    int seek_unmapped() override;
    int read(std::unique_ptr<BamRecord>& record) override;
    // read(), where with lend the record points on a loan (bam_record_lend)
    // into the block the pool parsed it in, or else into a lent buffer that
    // it is read into (BGZFHandle::lend_room), instead of into a block of
    // its own: for the region cursor, whose records go to the read cache's
    // views. A record longer than a BGZF block is read into its own.
    // Inline: the cursor reads every record through here, most of them
    // noted by the pool.
    int read(std::unique_ptr<BamRecord>& record, bool lend) {
        if (!record) record = std::make_unique<BamRecord>();
        if (!bgzf) fail_read(true);
        if (const int taken = read_noted(record.get(), lend)) return taken;
        return read_unnoted(record.get(), lend);
    }
    int write(const BamRecord* record) override;
    uint64_t tell() override;
    int flush() override;
    int eof_size() override { return 28; }
    std::string index_suffix() override { return ".bai"; }
    uint64_t read_count() override;
    // Writes a record from core's fields and the given data block; -1 on a
    // stream failure, else the bytes written.
    virtual int write_raw(const BamRecord* core, int32_t data_len, const uint8_t* data);

    // write(), also storing the virtual offset at which the record starts
    // (after the block cut that keeps it in one block): what an index
    // builder needs for the record. Costs nothing extra without a pool; with
    // a pool attached the blocks still being compressed are written first.
    int write(const BamRecord* record, uint64_t* offset);
    // write(), also storing where the record starts as a block position,
    // which unlike a virtual offset is known at once while a pool compresses
    // (BGZFHandle::write_position).
    int write(const BamRecord* record, BGZFHandle::BlockPosition* position);

    BGZFHandle* stream() { return bgzf.get(); }
    // Of the record read last, which must be rec: its
    // bam_record_end_or_next, taken from what the pool found when it can
    // be; and a key of its "RG" value (BamImpl::FetchState::rg_key), 0 none.
    int64_t read_end(const BamRecord* rec) const { return last_end >= 0 ? last_end : bam_record_end_or_next(rec); }
    uint64_t read_group_key() const { return last_rg_key; }

    int32_t swap = 0;

private:
    [[noreturn]] void fail_read(bool corrupt);
    [[noreturn]] void fail_invalid_cigar(const BamRecord* record);
    int read_noted(BamRecord* rec, bool lend);
    // read() of a record the notes do not give: parsed from the stream.
    int read_unnoted(BamRecord* rec, bool lend);
    bool read_exact(void* buf, size_t n, size_t* got);
    bool read_growing(std::string& bytes, size_t n);
    BamHeaderPtr read_header_from_start();
    BamHeaderPtr read_header_fields();
    int write_block(const BamRecord* core, int32_t data_len, const uint8_t* data, uint64_t* offset,
                    BGZFHandle::BlockPosition* position = nullptr);

    std::unique_ptr<BGZFHandle> bgzf;
    // read_noted's place in the notes of the block at note_address.
    int64_t note_address = -1;
    size_t note_index = 0;
    int64_t last_end = -1;
    uint64_t last_rg_key = 0;
};

std::unique_ptr<BamImpl::FetchState> create_bam_fetch_state(BamImpl* handle);
// BGZF content that starts with "BAM\1".
bool is_bam_file(const char* path);
// Start-up: the "BAM" entry of the FetchStateRegistry, and the BAM reader
// through which .bai indexes are built and checked against their file.
void register_bam_format();
