#include "readdata/bam/BamWriter.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "base/FileError.h"
#include "readdata/bam/BamRecord.h"

BamOutput open_bam_output(const std::string& path, const BamHeader* header, bool with_header, int level) {
    BamOutput out;
    out.handle = std::make_unique<BAMHandle>(path.c_str());
    char mode[16] = "w";
    if (level >= 0) snprintf(mode, sizeof mode, "w%d", level);
    out.handle->open(mode);
    if (!header || !with_header) return out;

    out.handle->write_header(header);

    out.index = std::make_unique<BamIndex>(path + out.handle->index_suffix(), 1, "0");
    out.index->set_ref_count(header->n_targets);
    out.builder = std::make_unique<BamIndexHelper>(&out.index->tables, out.index->n_ref);
    BamIndexHelper& builder = *out.builder;
    builder.save_off = builder.off_beg = builder.off_end = out.handle->tell();
    builder.n_no_coor = out.index->n_no_coor;
    builder.n_no_coor_target = &out.index->n_no_coor;
    return out;
}

BamWriter::~BamWriter() = default;

void BamWriter::open(int piece, const BamHeader* header, int final, int level) {
    handle.reset();
    final_builder.reset();
    index.reset();
    pending.entries.clear();
    pending.builder.reset();
    pooled = false;

    this->header = header;
    this->final = final;
    path = piece < 0 ? base : base + "_" + std::to_string(piece);
    if (final) path += ".bam";
    BamOutput out = open_bam_output(path, header, final != 0, level);
    handle = std::move(out.handle);
    index = std::move(out.index);
    final_builder = std::move(out.builder);
}

int BamWriter::write(const BamRecord* record) {
    if (!handle) throw_file_error("Failed to write to", path.c_str(), "not open", "file write error");
    BamIndexHelper* builder = final_builder ? final_builder.get() : pending.builder.get();
    const int32_t tid = record->tid;
    uint64_t offset;
    int written;
    if (pooled && tid < 0 && builder && builder->no_coor_off != -1) {
        // Of the records without coordinate the index keeps only where they
        // begin and how many there are; asking a pooled stream where a record
        // starts would wait for every block still being compressed.
        written = handle->write(record);
        offset = uint64_t(builder->no_coor_off);
    } else {
        written = handle->write(record, &offset);
    }
    if (!builder) {
        if (final) return written;  // a final output without header has no index
        // The piece's first record sets the table's contig and where its
        // linear index starts.
        pending.builder = std::make_unique<BamIndexHelper>();
        builder = pending.builder.get();
        builder->tid_base = tid;
        builder->pos_base = tid < 0 ? 0 : std::max(record->pos, 0) & ~((1 << BAM_LINEAR_SHIFT) - 1);
    }
    const int64_t end = bam_record_region_end(record);
    builder->bi_add(tid, uint32_t(record->pos), uint32_t(std::min<int64_t>(end, UINT32_MAX)), record->flag, offset,
                    bam_record_qname(record));
    return written;
}

void BamWriter::set_thread_pool(thread_coop* pool) {
    if (!handle) return;
    if (handle->set_thread_pool(pool) < 0)
        throw_file_error("Failed to write to", path.c_str(), handle->stream()->strerror(), "file write error");
    pooled = pool != nullptr;
}

void BamWriter::close() {
    if (!handle) return;
    std::unique_ptr<BAMHandle> file = std::move(handle);
    pooled = false;
    BamIndexHelper* builder = final_builder ? final_builder.get() : pending.builder.get();
    uint64_t data_end = 0;
    if (builder) {
        // The last chunk ends where the next record would start: after the
        // last block of data, before the end-of-file block.
        file->flush();
        data_end = file->tell();
    }
    file->close();

    if (final) {
        if (final_builder) {
            final_builder->finish(data_end, false);
            final_builder.reset();
        }
        if (index) {
            index->close();
            index.reset();
        }
        return;
    }
    if (builder) builder->finish(data_end, true);
    auto piece = std::make_unique<BamIndexData>();
    piece->builder = std::move(pending.builder);
    piece->entries.swap(pending.entries);
    data = std::move(piece);
}
