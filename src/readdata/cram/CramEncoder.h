#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramIndex.h"

class CramEncoderLane;
class CramRef;
class CramWriterStock;
class FastaReference;
struct bam1_t;

// What every writer of one CRAM output shares: the codec encodes each
// batch of records as a complete small CRAM file with the output's version
// and header, and the output takes the batch's containers as they are. A
// container refers to contigs and read groups by their place in the header
// and carries its own checksums, so containers of files with one header and
// version join into one file; only their record counters restart in each
// batch (readers use them to name reads whose names were not stored).
struct CramOutputFormat {
    std::string path;         // the output: messages name it, the file id holds it
    std::string header_text;  // the output header with every contig's MD5 sum
    std::map<std::string, std::string> options;
    CramRef* ref = nullptr;
    int64_t bases_limit = 10485760;  // bases per batch of containers
    int32_t records_limit = 100000;  // reads per slice x slices per container
    std::string prefix;              // the file definition and the header container
    std::string eof;                 // the end-of-file container
    int major_version = 2;
    // Batches may share a codec writer (see CramEncoderLane): not with
    // slices of several contigs, nor without a contig to tell batches apart.
    bool lanes = false;
    std::shared_ptr<CramWriterStock> stock;  // writers ready for a batch
};

// Settles the format of a CRAM output of header's reads: the write options
// (a version the codec cannot write: "cram set option error"), the header's
// MD5 sums (once per run and contig list), the file's first and last bytes.
std::shared_ptr<const CramOutputFormat> make_cram_output_format(const std::string& path, const BamHeader* header,
                                                                const FastaReference* reference,
                                                                const std::map<std::string, std::string>* options);

// Applies the write keys of options to a codec writer not yet written to,
// after the start values (version 2.1, 10 slices per container); false when
// the codec refuses the version or prefix (or a version 1.x, which it
// accepts but cannot write).
bool apply_cram_write_options(struct htsFile* file, const std::map<std::string, std::string>& options);
// record in the codec's layout, into b (its storage reused).
void bam_record_to_bam1(const BamRecord* record, bam1_t* b);

// The bytes of a batch's records in one mapping, kept from batch to batch:
// a record of its own for every read made the reading thread allocate, and
// fault in, a fresh block per read for every batch in flight. The mapping
// asks for huge pages and grows without copying.
class CramBatchBytes {
public:
    CramBatchBytes() = default;
    ~CramBatchBytes();
    CramBatchBytes(const CramBatchBytes&) = delete;
    CramBatchBytes& operator=(const CramBatchBytes&) = delete;

    // n more bytes at the end. Growing may move the earlier ones: keep
    // offsets from base(), not pointers.
    uint8_t* extend(size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        uint8_t* at = base_ + size_;
        size_ += n;
        return at;
    }
    // Room for n bytes, its pages touched now: first touches are dear, and
    // a thread with time to spare can take them for the reading thread.
    void prepare(size_t n);
    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    void grow(size_t needed);
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Records gathered for one batch, encoded on any thread. Storage is reused
// from batch to batch.
class CramWriteBatch {
public:
    CramWriteBatch();
    ~CramWriteBatch();
    CramWriteBatch(const CramWriteBatch&) = delete;
    CramWriteBatch& operator=(const CramWriteBatch&) = delete;

    void add(const BamRecord* record);
    // Room for n records without moving them.
    void reserve(size_t n);
    // Room for records reads of bytes bytes, its memory touched (see
    // CramBatchBytes::prepare).
    void prepare(size_t records, size_t bytes);
    size_t byte_size() const { return data_.size(); }
    size_t size() const { return count_; }
    // Encodes the records into containers with a codec writer of their own:
    // bytes holds them, entries one .crai line per slice with container
    // offsets counted from the start of bytes. The records stay until
    // clear(). Throws std::runtime_error "CramWriter: failed to encode
    // container" after a line naming path. See also CramEncoderLane.
    void encode(const CramOutputFormat& format);
    // Forgets the records, keeping their storage.
    void clear() {
        count_ = 0;
        data_.clear();
    }

    std::string bytes;
    std::vector<CraiEntry> entries;

private:
    friend class CramEncoderLane;
    // Takes the containers of the records from the memory file fd, from
    // offset from on (the first container when negative) to its end; false
    // when the containers do not hold exactly the records.
    bool collect(int fd, int64_t from, const CramOutputFormat& format, int64_t& end);
    void slice_entries(const CramSliceInfo& slice, size_t first_record, int64_t container_offset,
                       int32_t slice_offset, int32_t slice_size);

    // Points the records at their bytes, where they stay until clear().
    void seal();

    std::vector<bam1_t> heads_;
    std::vector<size_t> offsets_;    // of each record's bytes in data_
    std::vector<bam1_t*> records_;   // the heads, once sealed
    CramBatchBytes data_;
    size_t count_ = 0;
};

struct PreparedCramWriter;

// A codec writer that encodes a sequence of batches. The codec chooses each
// data series' compression method by trying all of them on the first
// blocks it compresses, and again now and then or when a block's size
// changes much; a writer of its own for every batch would pay those trials
// for every batch. A container ends only when the codec starts the next
// one: after a batch's reads the lane writes one more, its first read again,
// as a next batch's first read would start a container, and the batch's
// containers are finished within its own encoding; that read's container is
// left out of the output (the next batch's first read, or close, ends it).
// The writer is told, container by container, the slices a writer of the
// batch's own would make, and the slice under way is ended at the planned
// starts. The batches' containers are those such a writer makes; only the
// compression methods and the record counters differ. The slices per
// container change from container to container, the reads per slice with
// them, so that their product never changes: the codec sizes and frees its
// copies of the reads by it (see set_slices). A lane encodes one batch at a
// time, in order.
class CramEncoderLane {
public:
    CramEncoderLane();
    // Releases only (the writer is closed, what it holds dropped).
    ~CramEncoderLane();
    CramEncoderLane(const CramEncoderLane&) = delete;
    CramEncoderLane& operator=(const CramEncoderLane&) = delete;

    // Encodes batch's records: it gets its bytes and entries (as
    // CramWriteBatch::encode gives them). Throws as it does.
    void encode(const CramOutputFormat& format, CramWriteBatch& batch);
    // Ends the writer.
    void close(const CramOutputFormat& format);

private:
    enum Start : uint8_t { NO_START, SLICE_START, CONTAINER_START };
    void plan(const CramOutputFormat& format, const CramWriteBatch& batch);
    void write(const CramOutputFormat& format, CramWriteBatch& batch);
    void end_containers(const CramOutputFormat& format, CramWriteBatch& batch);
    void skip_closing_read(const CramOutputFormat& format);
    // Marks the memory file's bytes before end taken and gives their memory back.
    void pass_over(int64_t end);
    // Takes batch's containers; false when they do not end where it does.
    bool take(const CramOutputFormat& format, CramWriteBatch& batch);
    void set_bases(int bases_per_slice);
    void set_slices(const CramOutputFormat& format, int slices);
    void drop();

    std::unique_ptr<PreparedCramWriter> writer_;
    CramRef* ref_ = nullptr;
    bool closing_read_ = false;  // its container under way, not to be taken
    int64_t taken_ = -1;         // bytes of the memory file already taken
    std::vector<Start> starts_;          // per read of the batch
    std::vector<int> slices_;            // per container of the batch
};
