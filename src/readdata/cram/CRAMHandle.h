#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamImpl.h"
#include "readdata/cram/CramContainer.h"

class CramDecoder;
class CramRef;
class FastaReference;
struct CramBatch;

// A CRAM input. The codec decodes; this handle walks the containers itself
// and has the codec decode one whole container at a time into records, so
// that a decoder always stands at a container border and can be moved to
// any container without decoding what lies between. With a pool attached,
// the containers ahead of the reader are decoded as pool tasks, each by a
// decoder of its own, and handed over in file order: a Walker on one large
// piece keeps every idle thread decoding, and which thread decoded a record
// shows nowhere.
//
// Reading needs the reference (set_reference) and, for seek, a CramIndex.
// Failures print a line naming the file and throw std::runtime_error with
// a short text ("file open error", "file read error", ...).
class CRAMHandle : public BamImpl {
public:
    // The region cursor: a window that continues where the previous one
    // stopped reads on, and the record that ended it starts the next one
    // without being read again; every other move seeks through the index.
    //
    // Records must not go back in (contig, position) from one seek to the
    // next: a file that does is not sorted, and its regions would end early
    // and lose reads, so reading stops with "<file> is not sorted: read
    // <name> at <contig>:<pos> after <contig>:<pos>" and "file format error".
    class FetchState : public BamImpl::FetchState {
    public:
        explicit FetchState(BamImpl* handle) : BamImpl::FetchState(handle) {}

        void start(int tid, uint32_t beg, uint32_t end, uint32_t min_start) override;
        bool next() override;
        bool read_raw() override { return next(); }
        void clear() override;

        uint32_t beg = UINT32_MAX;
        uint32_t end = UINT32_MAX;
        uint32_t min_start = UINT32_MAX;
        // The record that ended the previous window.
        std::unique_ptr<BamRecord> pending;

    private:
        bool qualifies(const BamRecord* record) const;
        [[noreturn]] void fail_unsorted(const BamRecord* record) const;
        // (contig, position) of the record read last since the last seek.
        uint64_t previous_key = 0;
        // Whether the last next() stopped at a record (kept as pending)
        // rather than at the end of the data.
        bool stopped_at_record = false;
    };

    explicit CRAMHandle(const char* path);
    ~CRAMHandle() override;

    // "r" reads; "w" writes a CRAM file (version 2.1 unless the options say
    // otherwise) in one stream: set_cram_options, set_reference,
    // write_header, records, close. The parallel output goes through the
    // CRAM writers instead.
    int open(const char* mode) override;
    int close() override;
    std::unique_ptr<BamImpl> clone() override;
    int set_thread_pool(thread_coop* pool) override;
    int read_header() override;
    int write_header(const BamHeader* header) override;
    int rewind() override;
    int seek_unmapped() override;
    int read(std::unique_ptr<BamRecord>& record) override;
    int write(const BamRecord* record) override;
    uint64_t tell() override;
    int flush() override;
    int eof_size() override { return 38; }
    std::string index_suffix() override { return ".crai"; }

    // Must come before the first read; the reference must outlive the reads.
    void set_reference(const FastaReference* reference);
    // Applies the read keys of a parsed option map (see CramOptions.h).
    void set_cram_options(const std::map<std::string, std::string>& options);
    // Positions at the first container that can hold reads of [beg, end) of
    // contig tid (tid < 0: the unplaced reads). -1 without error when the
    // index knows no such slice: reads then return 0 until the next seek.
    int seek(int tid, uint32_t beg, uint32_t end);
    // Has the codec write the .crai of the file.
    bool build_index();

    // A decoded record as this program holds it; false (after a line naming
    // path) for one the layout cannot hold: a position or template length
    // beyond 32 bits, a name over 254 characters. More than 65535 CIGAR
    // operations are stored as a BAM file stores them.
    static bool convert_record(const struct bam1_t* from, BamRecord* to, const std::string& path);

    // Options applied to every decoder.
    struct ReadOptions {
        int decode_md = 1;
        int ignore_md5 = 0;
        int verbose = 0;
        int slice_bam_cache_max = 0;
        int ignore_crc32 = 0;
    };

private:
    friend class CramDecoder;

    std::unique_ptr<CramDecoder> take_decoder();
    void give_back(std::unique_ptr<CramDecoder> decoder);
    // Keeps a spent batch for reuse, or frees it.
    void recycle(std::unique_ptr<CramBatch> batch);
    // Starts the stream of containers at offset.
    void start_stream(int64_t offset);
    void stop_stream();
    // Schedules containers until the stream has enough of them in flight.
    void fill_stream();
    // The next container's records, decoded; null at the end of the stream.
    CramBatch* next_batch();
    void decode(CramBatch& batch);

    int fd_ = -1;
    struct htsFile* writer_ = nullptr;
    struct bam1_t* write_record_ = nullptr;
    void* write_header_ = nullptr;  // the codec's parsed header of a writer
    std::map<std::string, std::string> write_options_;
    CramContainerReader containers_;
    std::unique_ptr<CramDecoder> header_decoder_;  // the one that read the header
    ReadOptions options_;
    CramRef* ref_cache_ = nullptr;
    thread_coop* pool_ = nullptr;
    int32_t seek_state_ = 0;

    std::vector<std::unique_ptr<CramDecoder>> idle_decoders_;
    std::deque<std::unique_ptr<CramBatch>> in_flight_;
    std::vector<std::unique_ptr<CramBatch>> spare_batches_;
    std::unique_ptr<CramBatch> current_;
    bool stream_started_ = false;
    int64_t next_container_ = -1;  // -1: no more containers to schedule
    int32_t stream_tid_ = -2;       // contig the stream serves; -2 any
    size_t ahead_ = 2;              // containers to decode ahead, grows as the reader reads on
};

std::unique_ptr<BamImpl::FetchState> create_cram_fetch_state(BamImpl* handle);
// Start-up: the "CRAM" entry of the FetchStateRegistry.
void register_cram_format();
