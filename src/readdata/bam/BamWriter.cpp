#include "readdata/bam/BamWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "base/FileError.h"
#include "readdata/bam/BamRecord.h"

namespace {
// An index that cannot be written would otherwise fail the run only after
// all the work. The output was opened first so that a missing folder is
// reported as the output's; it is still empty, and goes with the refusal.
void check_index_path(BamOutput& out, const std::string& path, const std::string& index_path) {
    try {
        BamIndex::check_can_save(index_path);
    } catch (...) {
        out.handle.reset();
        if (path != "-") CreatedFiles::remove(path);
        throw;
    }
}
}  // namespace

BamOutput open_bam_output(const std::string& path, const BamHeader* header, bool with_header, int level) {
    BamOutput out;
    out.handle = std::make_unique<BAMHandle>(path.c_str());
    char mode[16] = "w";
    if (level >= 0) snprintf(mode, sizeof mode, "w%d", level);
    out.handle->open(mode);
    if (!header || !with_header) return out;

    const std::string index_path = path + out.handle->index_suffix();
    check_index_path(out, path, index_path);

    out.handle->write_header(header);

    out.index = std::make_unique<BamIndex>(index_path, 1, "0");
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
    reset_waiting();

    this->header = header;
    this->final = final;
    path = piece < 0 ? base : CreatedFiles::part_base(base) + "_" + std::to_string(piece);
    if (final) path += ".bam";
    BamOutput out = open_bam_output(path, header, final != 0, level);
    handle = std::move(out.handle);
    index = std::move(out.index);
    final_builder = std::move(out.builder);
    handle->stream()->set_block_listener([this](int64_t number, int64_t offset) {
        if (block_offsets_head == block_offsets.size()) {
            block_offsets.clear();
            block_offsets_head = 0;
            first_block = number;
        }
        block_offsets.push_back(offset);
    });
}

std::string BamWriter::save_final_index(uint64_t data_end) {
    if (final_builder) {
        final_builder->finish(data_end, false);
        final_builder.reset();
    }
    if (!index) return {};
    const std::string saved = index->path;
    index->close();
    index.reset();
    return saved;
}

int BamWriter::write(const BamRecord* record) {
    if (!handle) throw_file_error("Failed to write to", path.c_str(), "not open", "file write error");
    BGZFHandle::BlockPosition position;
    const int written = handle->write(record, &position);
    if (!current_builder()) {
        if (final) return written;  // a final output without header has no index
        // The piece's first record sets the table's contig and where its
        // linear index starts.
        pending.builder = std::make_unique<BamIndexHelper>();
        pending.builder->tid_base = record->tid;
        pending.builder->pos_base =
            record->tid < 0 ? 0 : std::max(record->pos, 0) & ~((1 << BAM_LINEAR_SHIFT) - 1);
    }
    wait_for_block(record, position);
    settle_waiting();
    return written;
}

void BamWriter::wait_for_block(const BamRecord* record, const BGZFHandle::BlockPosition& position) {
    const int64_t end = bam_record_region_end(record);
    const char* name = bam_record_qname(record);
    waiting.push_back(WaitingEntry{record->tid, uint32_t(record->pos), uint32_t(std::min<int64_t>(end, UINT32_MAX)),
                                   record->flag, position.offset, position.block, waiting_names.size()});
    waiting_names.insert(waiting_names.end(), name, name + strlen(name) + 1);
}

void BamWriter::settle_waiting() {
    BamIndexHelper* builder = current_builder();
    const int64_t known_end = first_block + int64_t(block_offsets.size() - block_offsets_head);
    while (waiting_head < waiting.size() && waiting[waiting_head].block < known_end) {
        const WaitingEntry& entry = waiting[waiting_head];
        const uint64_t block_offset = uint64_t(block_offsets[block_offsets_head + size_t(entry.block - first_block)]);
        builder->bi_add(entry.tid, entry.beg, entry.end, entry.flag, block_offset << 16 | uint64_t(entry.in_block),
                        waiting_names.data() + entry.name);
        ++waiting_head;
    }
    // The blocks before the next waiting entry's are no longer asked for.
    const int64_t still_needed = waiting_head < waiting.size() ? waiting[waiting_head].block : known_end;
    const size_t done = size_t(std::min(still_needed, known_end) - first_block);
    block_offsets_head += done;
    first_block += int64_t(done);
    if (waiting_head == waiting.size()) {
        waiting.clear();
        waiting_names.clear();
        waiting_head = 0;
    } else if (waiting_head >= 1024 && 2 * waiting_head >= waiting.size()) {
        // Reclaim the settled front in place, so the buffers stop growing.
        const size_t names_done = waiting[waiting_head].name;
        waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(waiting_head));
        waiting_names.erase(waiting_names.begin(), waiting_names.begin() + std::ptrdiff_t(names_done));
        for (WaitingEntry& entry : waiting) entry.name -= names_done;
        waiting_head = 0;
    }
    if (block_offsets_head >= 1024 && 2 * block_offsets_head >= block_offsets.size()) {
        block_offsets.erase(block_offsets.begin(), block_offsets.begin() + std::ptrdiff_t(block_offsets_head));
        block_offsets_head = 0;
    }
}

void BamWriter::reset_waiting() {
    waiting.clear();
    waiting_names.clear();
    waiting_head = 0;
    block_offsets.clear();
    block_offsets_head = 0;
    first_block = 0;
}

void BamWriter::set_thread_pool(thread_coop* pool) {
    if (!handle) return;
    if (handle->set_thread_pool(pool) < 0)
        throw_file_error("Failed to write to", path.c_str(), handle->stream()->strerror(), "file write error");
}

void BamWriter::close() {
    if (!handle) return;
    std::unique_ptr<BAMHandle> file = std::move(handle);
    BamIndexHelper* builder = current_builder();
    uint64_t data_end = 0;
    if (builder) {
        // The last chunk ends where the next record would start: after the
        // last block of data, before the end-of-file block. Telling waits
        // for every pending block, so each waiting entry can settle.
        file->flush();
        data_end = file->tell();
        settle_waiting();
    }
    if (final) {
        // The index goes before the end-of-file block: a file whose index
        // could not be written stays visibly unfinished, like that of every
        // failed run; and no index may vouch for a file that did not end.
        const std::string saved = save_final_index(data_end);
        try {
            file->close();
        } catch (...) {
            if (!saved.empty()) CreatedFiles::remove(saved);
            throw;
        }
        reset_waiting();
        return;
    }
    file->close();
    reset_waiting();

    if (builder) builder->finish(data_end, true);
    auto piece = std::make_unique<BamIndexData>();
    piece->builder = std::move(pending.builder);
    piece->entries.swap(pending.entries);
    data = std::move(piece);
}
