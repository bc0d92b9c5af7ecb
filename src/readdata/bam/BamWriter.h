#pragma once
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndexData.h"
#include "readdata/bam/ReadWriterImpl.h"
#include "readdata/index/BamIndex.h"
#include "readdata/index/BamIndexHelper.h"

// A new BAM output: the handle, and for a file with header its index (saved
// by BamIndex::close to path + ".bai") with the builder over its tables.
struct BamOutput {
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> builder;  // stores its count into index when deleted
};

// Opens path for writing at level (< 0: the default). With a header and
// with_header set, writes the header (the caller keeps it) and makes the
// index and its builder, which starts right after the header; otherwise
// only the handle. Errors of the handle propagate; an index file that cannot
// be created is refused (std::invalid_argument) before the header is
// written, and the output just opened is removed.
BamOutput open_bam_output(const std::string& path, const BamHeader* header, bool with_header, int level);

// The BAM piece writer: a part holds the piece's records without header and
// ends with its own end-of-file block; its index data is built while
// writing, in a piece builder whose offsets are relative to the part. The
// builder has one table, for the contig of the piece's first record: a part
// holds the records of one contig, or only records without coordinate.
//
// With a thread pool the part's blocks are compressed on the pool while the
// piece goes on, for every piece: a deep piece would otherwise keep one
// thread compressing while the others wait. A record's virtual offset is
// then unknown until the blocks before it are in the file, so each record's
// index entry waits with its block position (BGZFHandle::write_position)
// and goes into the builder, in write order, once its block has landed.
// The offsets are thus exactly those of a writer without a pool.
class BamWriter : public ReadWriterImpl {
public:
    explicit BamWriter(std::string base) : ReadWriterImpl(std::move(base)) {}
    // Releases only: a part not closed has no end-of-file block and no data.
    ~BamWriter() override;

    void open(int piece, const BamHeader* header, int final, int level) override;
    void close() override;
    int write(const BamRecord* record) override;
    void set_thread_pool(thread_coop* pool) override;

    std::unique_ptr<BAMHandle> handle;
    const BamHeader* header = nullptr;  // not owned
    // Final mode only: the output's index and the builder over its tables.
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> final_builder;
    // The piece builder of the part being written (made by its first record).
    BamIndexData pending;

private:
    // An index entry waiting for its block's file offset; name indexes
    // waiting_names, which keeps the names for the builder's messages.
    struct WaitingEntry {
        int32_t tid;
        uint32_t beg;
        uint32_t end;
        uint16_t flag;
        int in_block;
        int64_t block;
        size_t name;
    };

    BamIndexHelper* current_builder() const { return final_builder ? final_builder.get() : pending.builder.get(); }
    void wait_for_block(const BamRecord* record, const BGZFHandle::BlockPosition& position);
    // Hands the builder every waiting entry whose block is in the file.
    void settle_waiting();
    void reset_waiting();
    // Final mode: finishes and saves the index; its file name, "" for none.
    std::string save_final_index(uint64_t data_end);

    std::vector<WaitingEntry> waiting;
    size_t waiting_head = 0;
    std::vector<char> waiting_names;
    // File offsets of the blocks numbered first_block on, as they land.
    std::vector<int64_t> block_offsets;
    size_t block_offsets_head = 0;
    int64_t first_block = 0;
};
