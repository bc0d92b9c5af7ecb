#pragma once
#include <memory>
#include <string>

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
// only the handle. Errors of the handle propagate.
BamOutput open_bam_output(const std::string& path, const BamHeader* header, bool with_header, int level);

// The BAM piece writer: a part holds the piece's records without header and
// ends with its own end-of-file block; its index data is built while
// writing, in a piece builder whose offsets are relative to the part. The
// builder has one table, for the contig of the piece's first record: a part
// holds the records of one contig, or only records without coordinate.
//
// Each record's offset is the one the handle reports for it, after the block
// cut that keeps a record in one block, so every offset is settled at once
// and goes straight into the builder; nothing waits for the next record.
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
    bool pooled = false;
};
