#include "readdata/bam/BAMHandle.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/FileError.h"
#include "readdata/index/IndexSource.h"

namespace {
constexpr int CORE_SIZE = 32;
// Below this a length from the file is allocated at once; above it the
// buffer grows only as the data really arrives, so a corrupt length in a
// short file fails on the missing data, not on a huge allocation.
constexpr size_t TRUSTED_ALLOCATION = size_t(1) << 24;
// The header's text and names are zero-filled as they grow, so they start
// smaller: a corrupt length no longer costs 16 MB of fresh, cleared pages
// before the short file fails, and a real header reads in a few chunks.
constexpr size_t FIRST_HEADER_CHUNK = size_t(1) << 16;

[[noreturn]] void throw_error(const char* what) { throw std::runtime_error(what); }

// A block's notes: NOTE_HEADER words (the block's serial, low half first),
// then NOTE_STRIDE words per record: its offset in the block, its tag note
// and its end less its start (bam_record_end_or_next; UNKNOWN_SPAN when it
// does not fit). A tag note holds 1 + where the record's first RG field
// starts in its data (0 when the walk meets a field that is cut or of no
// known type first: the reader then looks again and reports it) in its low
// 16 bits; the number of the field's value among the distinct string values
// of the block's first RG fields, from 1 (0 past the fifteenth, or not a
// string), in the next 4 bits; and NO_PG_NOTE when every field was walked
// and none is PG (writers test each record for one).
constexpr size_t NOTE_HEADER = 2;
constexpr size_t NOTE_STRIDE = 3;
constexpr size_t PREFETCH_AHEAD = 4;
constexpr uint32_t NO_PG_NOTE = 0x80000000u;
constexpr uint32_t NOTE_FIELD_MASK = 0xffff;
constexpr int NOTE_GROUP_SHIFT = 16;
constexpr uint32_t NOTE_GROUP_MASK = 0xf;
constexpr uint32_t UNKNOWN_SPAN = UINT32_MAX;
// Every annotated block takes the next serial, so that a read group key
// (serial << 4 | the value's number) names one value of one block in the
// whole process.
std::atomic<uint64_t> block_serial{1};

// Whether the n bytes at a and b are the same. Group names are a few bytes
// long: a library call costs more than comparing them here.
inline bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n < 8) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    for (size_t i = 0; i + 8 < n; i += 8)
        if (load_le<uint64_t>(a + i) != load_le<uint64_t>(b + i)) return false;
    return load_le<uint64_t>(a + n - 8) == load_le<uint64_t>(b + n - 8);
}

// The distinct values of a block's first RG fields, in order of appearance.
struct BlockGroups {
    static constexpr int MAX = 15;
    const uint8_t* values[MAX];
    size_t lengths[MAX];
    int count = 0;
    int last = 0;  // the value found last: reads of one group come in runs

    // The value's number from 1; 0 when the block has too many.
    uint32_t number(const uint8_t* value, size_t length) {
        auto is = [&](int i) { return lengths[i] == length && same_bytes(values[i], value, length); };
        if (count > 0 && is(last)) return uint32_t(last + 1);
        for (int i = 0; i < count; ++i) {
            if (i != last && is(i)) {
                last = i;
                return uint32_t(i + 1);
            }
        }
        if (count == MAX) return 0;
        values[count] = value;
        lengths[count] = length;
        last = count;
        return uint32_t(++count);
    }
};

uint32_t tag_note(const BamRecord* rec, BlockGroups& groups) {
    const uint8_t* field = bam_record_aux(rec);
    const uint8_t* end = field + rec->aux_len;
    uint32_t read_group = 0;
    bool pg = false;
    // The two letters of a tag as one number, as the field starts with them.
    constexpr uint16_t RG = 'R' | 'G' << 8, PG = 'P' | 'G' << 8;
    while (field < end) {
        const size_t size = bam_aux_field_size(field, end);
        if (size == 0) return read_group;
        const uint16_t tag = load_le<uint16_t>(field);
        if (tag == RG && !read_group) {
            read_group = uint32_t(field - rec->data) + 1;
            // What getReadGroup takes as the group's name: a string value.
            if (field[2] == 'Z' || field[2] == 'H')
                read_group |= groups.number(field + 3, size - 4) << NOTE_GROUP_SHIFT;
        }
        pg |= tag == PG;
        field += size;
    }
    return pg ? read_group : read_group | NO_PG_NOTE;
}

// The most words annotate_bam_block writes for a block of length bytes.
constexpr size_t notes_words(int length) { return NOTE_HEADER + NOTE_STRIDE * size_t(length / (4 + CORE_SIZE) + 1); }

// Runs on the pool as each block read ahead is inflated, so that a deep
// piece's records are parsed and checked off the one thread that reads
// them. Takes a record to start at the block's first byte, as every writer
// that keeps records whole in blocks has it, and notes for each record that
// lies whole in the block and passes the checks that need no header its
// offset and tag_note. It stops at the first that does not; a
// block that starts inside a record or holds the header gives no notes.
void annotate_bam_block(const uint8_t* data, int length, BlockNotes& notes) {
    if (notes.capacity < notes_words(length)) return;  // the reader parses the block itself
    const uint64_t serial = block_serial.fetch_add(1, std::memory_order_relaxed);
    notes.add(uint32_t(serial));
    notes.add(uint32_t(serial >> 32));
    BlockGroups groups;
    BamRecord rec;  // borrows the block's bytes, never owns them
    int offset = 0;
    while (length - offset >= 4 + CORE_SIZE) {
        const int32_t block_size = load_le<int32_t>(data + offset);
        if (block_size < CORE_SIZE || block_size > length - offset - 4) break;
        bam_record_unpack_core(&rec, data + offset + 4);
        rec.data_len = block_size - CORE_SIZE;
        if (!bam_record_compute_aux_len(&rec)) break;
        rec.data = const_cast<uint8_t*>(data + offset + 4 + CORE_SIZE);
        int64_t end = 0;
        const bool valid = BamImpl::check_record_body(&rec, &end) == BamImpl::RecordCheck::VALID;
        const uint32_t tags = valid ? tag_note(&rec, groups) : 0;
        rec.data = nullptr;
        if (!valid) break;
        const int64_t span = end - int64_t(rec.pos);
        notes.add(uint32_t(offset));
        notes.add(tags);
        notes.add(span >= 0 && span < int64_t(UNKNOWN_SPAN) ? uint32_t(span) : UNKNOWN_SPAN);
        offset += 4 + block_size;
    }
}
}  // namespace

BAMHandle::BAMHandle(const char* path) : BamImpl(path, "BAM") {}

BAMHandle::~BAMHandle() = default;

int BAMHandle::open(const char* mode) {
    auto stream = std::make_unique<BGZFHandle>();
    const int result = stream->open_stream(path.c_str(), mode);
    if (result < 0) throw_file_error("Failed to open", path.c_str(), stream->strerror(), "file open error");
    // A file cut at a block border would otherwise read as complete, and one
    // cut inside its data would fail only half-way through a run.
    if (!stream->is_writer() && is_bgzf_file(path.c_str()) && !stream->ends_with_eof_block()) {
        fprintf(stderr, "%s is truncated: no end-of-file block\n", path.c_str());
        throw_error("file open error");
    }
    bgzf = std::move(stream);
    return result;
}

int BAMHandle::close() {
    if (!bgzf) return 0;
    if (bgzf->close() != 0) {
        // A stream that failed to close is released all the same; its reason
        // is kept for the report.
        const std::string reason = bgzf->strerror();
        bgzf.reset();
        throw_file_error("Failed to write to", path.c_str(), reason.c_str(), "file write error");
    }
    bgzf.reset();
    return 0;
}

std::unique_ptr<BamImpl> BAMHandle::clone() {
    if (!bgzf) return nullptr;
    std::unique_ptr<IOHandle> stream = bgzf->clone();
    if (!stream) throw_file_error("Failed to re-open", path.c_str(), bgzf->strerror(), "file open error");
    auto copy = std::make_unique<BAMHandle>(path.c_str());
    copy->index = index;
    copy->bgzf.reset(static_cast<BGZFHandle*>(stream.release()));
    return copy;
}

int BAMHandle::set_thread_pool(thread_coop* pool) {
    if (!bgzf) return 0;
    if (!bgzf->is_writer()) bgzf->set_block_annotator(annotate_bam_block, notes_words(BgzfCodec::MAX_BLOCK_SIZE));
    return bgzf->set_thread_pool(pool);
}

// ---------------------------------------------------------------- reading

void BAMHandle::fail_read(bool corrupt) {
    const char* reason = corrupt || bgzf->error() == 0 ? "corrupted or truncated" : bgzf->strerror();
    throw_file_error("Failed to read from", path.c_str(), reason, "file read error");
}

bool BAMHandle::read_exact(void* buf, size_t n, size_t* got) {
    uint8_t* out = static_cast<uint8_t*>(buf);
    size_t have = 0;
    while (have < n) {
        ssize_t count = bgzf->read(out + have, n - have);
        if (count == 0) {
            // Nothing came: the end of the data, or an empty block inside the
            // file (concatenated files), after which reading goes on. Only
            // the latter moves the position.
            const int64_t at = bgzf->tell();
            count = bgzf->read(out + have, n - have);
            if (count == 0 && bgzf->tell() == at) break;
        }
        if (count < 0) return false;
        have += size_t(count);
    }
    *got = have;
    return true;
}

// Reads n bytes into bytes, which grow only as the data arrives (see
// FIRST_HEADER_CHUNK); false when the data ends first or the stream fails.
bool BAMHandle::read_growing(std::string& bytes, size_t n) {
    bytes.clear();
    while (bytes.size() < n) {
        const size_t have = bytes.size();
        bytes.resize(std::min(n, std::max(2 * have, FIRST_HEADER_CHUNK)));
        size_t got = 0;
        if (!read_exact(bytes.data() + have, bytes.size() - have, &got) || got < bytes.size() - have) return false;
    }
    return true;
}

int BAMHandle::read_header() {
    header = read_header_from_start();
    return 0;
}

BamHeaderPtr BAMHandle::read_header_from_start() {
    if (!bgzf) throw_error("file read error");
    if (bgzf->seek(0, SEEK_SET) < 0)
        throw_file_error("Failed to rewind file", path.c_str(), bgzf->strerror(), "file seek error");
    return read_header_fields();
}

BamHeaderPtr BAMHandle::read_header_fields() {
    const char* name = path.c_str();
    auto read_failed = [&] { throw_file_error("Failed to read file", name, bgzf->strerror(), "file read error"); };
    auto invalid = [&] {
        fprintf(stderr, "Invalid BAM header from file %s\n", name);
        throw_error("file format error");
    };
    // A clean end of the data where a header field should be is as invalid
    // as a wrong magic; a failing stream is a read error.
    auto take = [&](void* buf, size_t n) {
        size_t got = 0;
        if (!read_exact(buf, n, &got)) read_failed();
        if (got < n) invalid();
    };
    auto take_i32 = [&] {
        uint8_t bytes[4];
        take(bytes, 4);
        return load_le<int32_t>(bytes);
    };

    char magic[4];
    take(magic, 4);
    if (memcmp(magic, "BAM\1", 4) != 0) invalid();

    const int32_t l_text = take_i32();
    if (l_text < 0) invalid();
    std::string text;
    if (!read_growing(text, size_t(l_text))) bgzf->error() ? read_failed() : invalid();

    const int32_t n_ref = take_i32();
    if (n_ref < 0) invalid();
    // Grown per reference read: each one takes at least nine bytes of the
    // file, so a corrupt count fails on the missing data first.
    std::vector<std::string> names;
    std::vector<uint32_t> lengths;
    for (int32_t i = 0; i < n_ref; ++i) {
        const int32_t l_name = take_i32();
        if (l_name <= 0) invalid();
        names.emplace_back();
        if (!read_growing(names.back(), size_t(l_name))) bgzf->error() ? read_failed() : invalid();
        lengths.push_back(uint32_t(take_i32()));
    }
    if (bgzf->error()) read_failed();
    BamHeaderPtr built = make_bam_header(names.size(), text.data(), text.size());
    for (size_t i = 0; i < names.size(); ++i) bam_header_set_target(built.get(), i, names[i].c_str(), lengths[i]);
    return built;
}

int BAMHandle::rewind() {
    // Reading the header again is what brings the position to the first
    // record; the header held stays.
    read_header_from_start();
    return 0;
}

// A record that the pool already parsed and checked (annotate_bam_block),
// taken straight from the block; 0 when the notes have none at the read
// position. The notes are only trusted where the reader's own position
// lands on one: a note for a record that does not start there is never used.
int BAMHandle::read_noted(BamRecord* rec, bool lend) {
    BGZFHandle::BlockView view;
    if (!bgzf->view_block(view) || !view.notes) return 0;
    const BlockNotes& noted = *view.notes;
    const uint32_t* notes = noted.words;
    const size_t count = noted.count;
    if (count < NOTE_HEADER) return 0;
    if (view.address != note_address) {
        note_address = view.address;
        note_index = NOTE_HEADER;
    }
    const uint32_t at = uint32_t(view.offset);
    size_t i = note_index;
    while (i < count && notes[i] < at) i += NOTE_STRIDE;
    note_index = i;
    if (i >= count || notes[i] != at) return 0;
    const uint8_t* bytes = view.data + at;
    // Another thread inflated the block: fetch a later record's start from
    // its cache now, so that the walk over this one hides the wait.
    if (i + PREFETCH_AHEAD * NOTE_STRIDE < count) {
        const uint8_t* later = view.data + notes[i + PREFETCH_AHEAD * NOTE_STRIDE];
        __builtin_prefetch(later);
        __builtin_prefetch(later + 64);
    }
    const int32_t block_size = load_le<int32_t>(bytes);
    // Back to its own block before the lengths are set: ending a loan
    // empties the record.
    if (!lend) bam_record_end_loan(rec);
    bam_record_unpack_core(rec, bytes + 4);
    rec->data_len = block_size - CORE_SIZE;
    bam_record_compute_aux_len(rec);  // holds: it did for the note
    if (!check_record_ids(rec)) fail_read(true);
    if (lend) {
        bam_record_lend(rec, const_cast<uint8_t*>(bytes + 4 + CORE_SIZE), bgzf->lend_block());
    } else {
        bam_record_reserve(rec, rec->data_len);
        memcpy(rec->data, bytes + 4 + CORE_SIZE, size_t(rec->data_len));
    }
    const uint32_t tags = notes[i + 1];
    const uint32_t read_group = tags & NOTE_FIELD_MASK;
    rec->rg_field = read_group ? int32_t(read_group - 1) : -1;
    rec->no_pg = tags & NO_PG_NOTE;
    const uint32_t group_number = tags >> NOTE_GROUP_SHIFT & NOTE_GROUP_MASK;
    const uint64_t serial = uint64_t(notes[1]) << 32 | notes[0];
    last_rg_key = group_number ? serial << 4 | group_number : 0;
    last_end = notes[i + 2] == UNKNOWN_SPAN ? -1 : int64_t(rec->pos) + notes[i + 2];
    note_index = i + NOTE_STRIDE;
    bgzf->skip_in_block(4 + block_size);
    return block_size + 4;
}

int BAMHandle::read(std::unique_ptr<BamRecord>& record) { return read(record, false); }

int BAMHandle::read_unnoted(BamRecord* rec, bool lend) {
    last_end = -1;
    last_rg_key = 0;
    bam_record_end_loan(rec);
    rec->rg_field = -1;
    rec->no_pg = false;
    // block_size and the core in one call: most records lie in one block.
    uint8_t head[4 + CORE_SIZE];
    size_t got = 0;
    if (!read_exact(head, sizeof head, &got)) fail_read(false);
    if (got == 0) return 0;
    if (got < sizeof head) fail_read(true);
    const int32_t block_size = load_le<int32_t>(head);
    if (block_size < CORE_SIZE) fail_read(true);
    bam_record_unpack_core(rec, head + 4);
    const int32_t data_len = block_size - CORE_SIZE;
    rec->data_len = data_len;
    if (!bam_record_compute_aux_len(rec)) fail_read(true);

    BlockLoan* loan = nullptr;
    if (uint8_t* room = lend && data_len > 0 ? bgzf->lend_room(data_len, &loan) : nullptr) {
        // Put together in a lent buffer: records across a block border, or
        // read where the pool noted nothing, reach views as the others do.
        bam_record_lend(rec, room, loan);
        if (!read_exact(rec->data, size_t(data_len), &got)) fail_read(false);
        if (got < size_t(data_len)) fail_read(true);
    } else if (data_len <= rec->data_cap || size_t(data_len) <= TRUSTED_ALLOCATION) {
        bam_record_reserve(rec, data_len);
        if (!read_exact(rec->data, size_t(data_len), &got)) fail_read(false);
        if (got < size_t(data_len)) fail_read(true);
    } else {
        size_t have = 0;
        while (have < size_t(data_len)) {
            const size_t want = std::min(size_t(data_len), std::max(2 * have, TRUSTED_ALLOCATION));
            bam_record_reserve(rec, int64_t(want));
            if (!read_exact(rec->data + have, want - have, &got)) fail_read(false);
            if (got < want - have) fail_read(true);
            have = want;
        }
    }
    switch (check_record(rec)) {
        case RecordCheck::VALID: break;
        case RecordCheck::CORRUPT: fail_read(true);
        case RecordCheck::INVALID_CIGAR: fail_invalid_cigar(rec);
    }
    return block_size + 4;
}

void BAMHandle::fail_invalid_cigar(const BamRecord* record) {
    // The name is whole: the record passed the name check first.
    fprintf(stderr, "%s: invalid CIGAR in read %s\n", path.c_str(), bam_record_qname(record));
    throw_error("file read error");
}

int BAMHandle::seek_unmapped() {
    if (!index || !bgzf) return -1;
    const BamIndexBase::NoCoorOffset where = index->no_coor_offset(false);
    if (where.exact) {
        // No reference has index data: the records without coordinate are all.
        if (where.offset == UINT64_MAX) return rewind();
        return bgzf->seek(int64_t(where.offset), SEEK_SET) < 0 ? -1 : 0;
    }
    if (bgzf->seek(int64_t(where.offset), SEEK_SET) < 0) return -1;
    // Without the pseudo-bin the offset is only a lower bound: scan forward.
    std::unique_ptr<BamRecord> probe;
    int64_t position = bgzf->tell();
    for (;;) {
        position = bgzf->tell();
        if (read(probe) <= 0) break;
        if (probe->tid < 0) break;
    }
    return bgzf->seek(position, SEEK_SET) < 0 ? -1 : 0;
}

uint64_t BAMHandle::tell() { return bgzf ? uint64_t(bgzf->tell()) : 0; }

uint64_t BAMHandle::read_count() {
    return index ? index->record_count() : 0;
}

// ---------------------------------------------------------------- writing

int BAMHandle::write_header(const BamHeader* header) {
    if (!bgzf || !header) throw_error("file write error");
    std::vector<uint8_t> bytes;
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    auto put_i32 = [&](int32_t v) {
        uint8_t b[4];
        store_le<int32_t>(b, v);
        put(b, 4);
    };
    put("BAM\1", 4);
    put_i32(int32_t(header->l_text));
    if (header->l_text) put(header->text, header->l_text);
    put_i32(header->n_targets);
    for (int32_t i = 0; i < header->n_targets; ++i) {
        const char* name = header->target_name[i] ? header->target_name[i] : "";
        const size_t length = strlen(name) + 1;
        put_i32(int32_t(length));
        put(name, length);
        put_i32(int32_t(header->target_len[i]));
    }
    if (bgzf->write(bytes.data(), bytes.size()) < 0 || bgzf->flush() < 0)
        throw_file_error("Failed to write to", path.c_str(), bgzf->strerror(), "file write error");
    return 0;
}

int BAMHandle::write_block(const BamRecord* core, int32_t data_len, const uint8_t* data, uint64_t* offset,
                           BGZFHandle::BlockPosition* position) {
    if (!bgzf || data_len < 0 || data_len > INT32_MAX - CORE_SIZE) return -1;
    if (bgzf->flush_if_full(size_t(data_len) + 4 + CORE_SIZE) < 0) return -1;
    if (offset) *offset = uint64_t(bgzf->tell());
    if (position) *position = bgzf->write_position();
    uint8_t head[4 + CORE_SIZE];
    const int32_t block_size = CORE_SIZE + data_len;
    store_le<int32_t>(head, block_size);
    bam_record_pack_core(core, head + 4);
    if (bgzf->write(head, sizeof head) < 0) return -1;
    if (data_len > 0 && bgzf->write(data, size_t(data_len)) < 0) return -1;
    return bgzf->error() ? -1 : block_size + 4;
}

int BAMHandle::write_raw(const BamRecord* core, int32_t data_len, const uint8_t* data) {
    return write_block(core, data_len, data, nullptr);
}

int BAMHandle::write(const BamRecord* record) {
    const int result = write_raw(record, record->data_len, record->data);
    if (result < 0)
        throw_file_error("Failed to write to", path.c_str(), bgzf ? bgzf->strerror() : "not open", "file write error");
    return result;
}

int BAMHandle::write(const BamRecord* record, uint64_t* offset) {
    const int result = write_block(record, record->data_len, record->data, offset);
    if (result < 0)
        throw_file_error("Failed to write to", path.c_str(), bgzf ? bgzf->strerror() : "not open", "file write error");
    return result;
}

int BAMHandle::write(const BamRecord* record, BGZFHandle::BlockPosition* position) {
    const int result = write_block(record, record->data_len, record->data, nullptr, position);
    if (result < 0)
        throw_file_error("Failed to write to", path.c_str(), bgzf ? bgzf->strerror() : "not open", "file write error");
    return result;
}

int BAMHandle::flush() {
    if (!bgzf) return 0;
    if (bgzf->flush() < 0) throw_file_error("Failed to flush file", path.c_str(), bgzf->strerror(), "file write error");
    return 0;
}

// ---------------------------------------------------------------- cursor

namespace {
// (contig, position) as one number that grows with both, compared once per
// record: the records without contig (-1) after every contig, positions as
// signed numbers.
inline uint64_t order_key(int32_t tid, int32_t pos) {
    return uint64_t(uint32_t(tid)) << 32 | (uint32_t(pos) ^ 0x80000000u);
}
inline int32_t key_tid(uint64_t key) { return int32_t(uint32_t(key >> 32)); }
inline int32_t key_pos(uint64_t key) { return int32_t(uint32_t(key) ^ 0x80000000u); }
}  // namespace

const char* BAMHandle::FetchState::contig_name(int32_t tid) const {
    const BamHeader* header = handle->header.get();
    const bool known = header && tid >= 0 && tid < header->n_targets && header->target_name[tid];
    return known ? header->target_name[tid] : "*";
}

void BAMHandle::FetchState::fail_unsorted(const BamRecord* rec) const {
    fprintf(stderr, "%s is not sorted: read %s at %s:%d after %s:%d\n", handle->path.c_str(), bam_record_qname(rec),
            contig_name(rec->tid), int(int64_t(rec->pos) + 1), contig_name(key_tid(previous_key)),
            int(int64_t(key_pos(previous_key)) + 1));
    throw_error("file format error");
}

void BAMHandle::FetchState::fail_placement(const BamRecord* rec, const char* where) const {
    const char* contig = contig_name(rec->tid);
    fprintf(stderr, "%s: read %s at %s:%d lies %s %s\n", handle->path.c_str(), bam_record_qname(rec), contig,
            int(int64_t(rec->pos) + 1), where, contig);
    throw_error("file format error");
}

void BAMHandle::FetchState::start(int tid, uint32_t beg, uint32_t end, uint32_t min_start) {
    forget_notes();
    if (!handle) return;
    const BamIndexBase* index = handle->index;
    if (!index) {
        fprintf(stderr, "Index not loaded for BAM file %s\n", handle->path.c_str());
        throw_error("bam seek error");
    }
    if (tid < 0) {
        // Already among the records without coordinate: keep the place and
        // the pending record, so they can be taken in batches.
        if (this->tid >= 0) {
            if (handle->seek_unmapped() < 0) {
                fprintf(stderr, "Cannot skip to unmapped reads\n");
                throw_error("bam seek error");
            }
            if (!read_raw()) clear();
        }
        this->tid = tid;
        this->beg = this->end = this->min_start = 0;
        chunk = -1;
        return;
    }
    if (tid == this->tid && min_start == this->end && beg == min_start && last_offset > 0) {
        // The next window of the same contig: go on from the last record
        // delivered instead of asking the index again. The traversal goes
        // on too: nothing read from here may come before that record.
        chunks.assign(1, BamChunk{last_offset, UINT64_MAX});
        previous_key = delivered_key;
    } else {
        // A new traversal, which may well begin before the last one ended.
        chunks.clear();
        index->query(tid, beg, end, chunks);
        previous_key = 0;
    }
    this->tid = tid;
    this->beg = beg;
    this->end = end;
    this->min_start = min_start;
    // A length of 0 says nothing of where the contig ends.
    const BamHeader* header = handle->header.get();
    const bool known = header && tid < header->n_targets && header->target_len[tid] > 0;
    contig_length = known ? header->target_len[tid] : UINT32_MAX;
    placed = BamChunk{};
    chunk = -1;
    last_offset = 0;
    if (!next_chunk()) clear();
}

namespace {
// Moves the cursor to its next chunk; false when none is left. A chunk that
// cannot be reached (a failed seek, an offset past its block's data) is an
// error: ending the region there would lose its reads without a word.
bool enter_chunk(BAMHandle* bam, const std::vector<BamChunk>& chunks, int32_t& chunk) {
    ++chunk;
    if (size_t(chunk) >= chunks.size()) return false;
    BGZFHandle* stream = bam->stream();
    if (stream->seek_data(int64_t(chunks[size_t(chunk)].beg)) < 0) {
        fprintf(stderr, "Error to set file offset %ld\n", long(chunks[size_t(chunk)].beg >> 16));
        throw_file_error("Failed to read from", bam->path.c_str(), stream->strerror(), "bam seek error");
    }
    return true;
}
}  // namespace

bool BAMHandle::FetchState::next_chunk() {
    if (!handle) return false;
    return enter_chunk(static_cast<BAMHandle*>(handle), chunks, chunk) && next();
}

bool BAMHandle::FetchState::read_raw() {
    return handle && static_cast<BAMHandle*>(handle)->read(next_record(), true) > 0;
}

bool BAMHandle::FetchState::next() {
    if (!handle || chunk < 0 || size_t(chunk) >= chunks.size()) return false;
    auto* bam = static_cast<BAMHandle*>(handle);
    BGZFHandle* stream = bam->stream();
    const uint32_t want_tid = uint32_t(tid);
    for (;;) {
        const uint64_t chunk_end = chunks[size_t(chunk)].end;
        for (uint64_t at; (at = uint64_t(stream->read_position())) < chunk_end;) {
            if (bam->read(next_record(), true) <= 0) return false;
            const BamRecord* rec = record.get();
            const uint64_t key = order_key(rec->tid, rec->pos);
            if (key < previous_key) fail_unsorted(rec);
            previous_key = key;
            // Unsigned: the records without coordinate come after every
            // contig, so reaching them ends the region as a later contig does.
            const uint32_t rec_tid = uint32_t(rec->tid);
            if (rec_tid < want_tid) continue;
            if (rec_tid > want_tid) {
                check_after_region_end(bam);
                return false;
            }
            // No window holds a position before the contig's start: such a
            // record would end the region as one past it does, or slip
            // through as one that ends before it.
            if (rec->pos < 0) fail_placement(rec, "before the start of");
            const uint32_t pos = uint32_t(rec->pos);
            if (pos >= end) {
                check_region_end_by_position(bam, at);
                return false;
            }
            const int64_t rec_end = bam->read_end(rec);
            if (bam_record_region_end(rec, rec_end) <= int64_t(beg) || pos < min_start) continue;
            if (pos >= contig_length) check_placement(rec, at);
            // The region's records that start inside it follow one another
            // in the file: no need to jump to a later chunk from here on.
            if (pos >= beg && chunks.size() > size_t(chunk) + 1) chunks.resize(size_t(chunk) + 1);
            last_offset = uint64_t(stream->read_position());
            delivered_key = key;
            record_end = rec_end;
            rg_key = bam->read_group_key();
            return true;
        }
        if (record && int64_t(record->pos) >= int64_t(end)) return false;
        if (!enter_chunk(bam, chunks, chunk)) return false;
    }
}

void BAMHandle::FetchState::check_after_region_end(BAMHandle* bam) {
    // A later contig, or a later position, ends the region; but one record
    // moved forward among the region's (its contig or position changed, the
    // index left as it was) would end it early, and the rest of the region
    // would be missing without a word. The record after it tells: in a
    // sorted file it does not go back. Once per region end, so cheap. The
    // records without coordinate come in no order of position.
    if (record->tid < 0 || bam->read(next_record(), true) <= 0) return;
    if (order_key(record->tid, record->pos) < previous_key) fail_unsorted(record.get());
}

void BAMHandle::FetchState::check_region_end_by_position(BAMHandle* bam, uint64_t at) {
    if (uint32_t(record->pos) >= contig_length) check_placement(record.get(), at);
    check_after_region_end(bam);
}

void BAMHandle::FetchState::check_placement(const BamRecord* rec, uint64_t at) {
    // Sorted files keep the reads past a contig's end at its tail, and the
    // index places them by their position, where the window that reaches
    // the contig's end finds them. A record moved there from its place (the
    // index left as it was) lies where a window looks only by chance, at
    // its old place: whether a run writes it or loses it would depend on
    // how the pieces fall. The index does not place it where it lies.
    // Files hold few reads past a contig's end, and those lie together in
    // one chunk, which one query finds for all (a header that gives the
    // contig too short a length puts many there).
    if (placed.beg <= at && at < placed.end) return;
    if (!index_places(rec, at)) fail_placement(rec, "where the index does not place it, past the end of");
}

bool BAMHandle::FetchState::index_places(const BamRecord* rec, uint64_t at) {
    placing.clear();
    const uint32_t pos = uint32_t(rec->pos);
    handle->index->query(rec->tid, pos, pos + 1, placing);
    for (const BamChunk& chunk : placing) {
        if (chunk.beg <= at && at < chunk.end) {
            placed = chunk;
            return true;
        }
    }
    return false;
}

std::unique_ptr<BamImpl::FetchState> create_bam_fetch_state(BamImpl* handle) {
    return std::make_unique<BAMHandle::FetchState>(handle);
}

// ---------------------------------------------------------------- format

bool is_bam_file(const char* path) {
    if (!is_bgzf_file(path)) return false;
    BGZFHandle stream;
    if (stream.open_stream(path, "r") < 0) return false;
    char magic[4];
    const bool result = stream.read(magic, 4) == 4 && memcmp(magic, "BAM\1", 4) == 0;
    stream.close();
    return result;
}

namespace {
// A BAM file read whole, record by record, for building or checking its index.
class BamIndexSource : public IndexSource {
public:
    explicit BamIndexSource(const char* path) : data(path) { data.open("r"); }

    int32_t reference_count() override {
        const BamHeader* header = data.get_header();
        return header ? header->n_targets : -1;
    }
    bool next(Record& out) override {
        const uint64_t offset = data.tell();
        if (data.read(record) <= 0) return false;
        out.tid = record->tid;
        out.beg = uint32_t(record->pos);
        out.end = uint32_t(std::min<int64_t>(bam_record_region_end(record.get()), UINT32_MAX));
        out.flag = record->flag;
        out.offset = offset;
        out.name = bam_record_qname(record.get());
        return true;
    }
    uint64_t tell() override { return data.tell(); }

private:
    BAMHandle data;
    std::unique_ptr<BamRecord> record;
};

std::unique_ptr<IndexSource> open_bam_index_source(const char* path) {
    if (!is_bam_file(path)) return nullptr;
    return std::make_unique<BamIndexSource>(path);
}
}  // namespace

void register_bam_format() {
    register_fetch_state("BAM", create_bam_fetch_state);
    register_index_source(open_bam_index_source);
}
