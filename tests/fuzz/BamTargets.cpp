#include "fuzz/BamTargets.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/index/BamIndex.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/reads/BAMRead.h"

namespace {
// ---------------------------------------------------------------- BGZF

// What one pass over a stream delivered, and the virtual offsets it was
// told on the way with the count of bytes delivered before each.
struct StreamPass {
    Bytes data;
    bool failed = false;
    std::vector<std::pair<int64_t, size_t>> marks;
};

// Sizes that cut reads at every kind of place: inside a record's length,
// across block borders, whole blocks.
constexpr size_t READ_SIZES[] = {4, 32, 1, 300, 65536, 7, 36};

enum class ReadKind { PLAIN, UNTIL_NEWLINE };

[[noreturn]] void broken(const std::string& what) { throw FuzzContractBroken{what}; }

// One read as BAMHandle does it: nothing delivered while the position moved
// is an empty block inside the file, not the end. Returns the count, 0 at
// the end, -1 on a failure, which must come with a reason.
ssize_t read_some(BGZFHandle& stream, uint8_t* buffer, size_t want, ReadKind kind) {
    for (;;) {
        const int64_t at = stream.tell();
        const ssize_t got =
            kind == ReadKind::PLAIN ? stream.read(buffer, want) : stream.read_until(buffer, want, '\n');
        if (got < 0 && stream.error() == 0) broken("a BGZF read failed without a reason");
        if (got > ssize_t(want)) broken("a BGZF read delivered more than it was asked");
        if (got != 0 || stream.tell() == at) return got;
    }
}

StreamPass read_stream(const std::string& path, thread_coop* pool, ReadKind kind) {
    StreamPass pass;
    BGZFHandle stream;
    if (stream.open_stream(path.c_str(), "r") < 0 || (pool && stream.set_thread_pool(pool) < 0)) {
        pass.failed = true;
        return pass;
    }
    Bytes buffer(65536);
    for (size_t i = 0;; ++i) {
        const size_t want = READ_SIZES[i % std::size(READ_SIZES)];
        const int64_t at = stream.tell();
        const ssize_t got = read_some(stream, buffer.data(), want, kind);
        if (got <= 0) {
            pass.failed = got < 0;
            break;
        }
        pass.marks.emplace_back(at, pass.data.size());
        pass.data.insert(pass.data.end(), buffer.begin(), buffer.begin() + got);
    }
    stream.close();
    return pass;
}

// A read that fails delivers nothing of what it had copied, so after a
// failure the reads of other sizes may have delivered more or less: then
// only the common part must agree.
void require_same(const StreamPass& a, const StreamPass& b, const char* what) {
    const bool agree = a.failed || b.failed
                           ? a.failed == b.failed && std::equal(a.data.begin(), a.data.begin() + long(std::min(a.data.size(), b.data.size())), b.data.begin())
                           : a.data == b.data;
    if (!agree)
        broken(std::string(what) + " disagree: " + std::to_string(a.data.size()) + (a.failed ? " bytes, failed" : " bytes") +
               " against " + std::to_string(b.data.size()) + (b.failed ? " bytes, failed" : " bytes"));
}

// Data once delivered is delivered again from any offset told on the way.
void reread_told_offsets(const std::string& path, const StreamPass& pass) {
    BGZFHandle stream;
    if (stream.open_stream(path.c_str(), "r") < 0) broken("a BGZF file that was read cannot be opened again");
    const size_t step = std::max<size_t>(pass.marks.size() / 12, 1);
    Bytes buffer(256);
    for (size_t m = pass.marks.size(); m-- > 0;) {
        if (m % step != 0 && m + 1 != pass.marks.size()) continue;
        const auto [offset, delivered] = pass.marks[m];
        const size_t length = std::min(buffer.size(), pass.data.size() - delivered);
        if (stream.seek(offset, SEEK_SET) < 0) broken("cannot seek back to an offset the stream told");
        size_t have = 0;
        while (have < length) {
            const ssize_t got = read_some(stream, buffer.data() + have, length - have, ReadKind::PLAIN);
            if (got <= 0) broken("data read before is missing after seeking back to it");
            have += size_t(got);
        }
        if (!std::equal(buffer.begin(), buffer.begin() + long(length), pass.data.begin() + long(delivered)))
            broken("data read after seeking back differs from the first reading");
    }
}

uint64_t fnv1a(ByteView bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

// Seeks anywhere, as a damaged index would send a reader: offsets made from
// the input's own bytes, so that a replay seeks to the same places.
void seek_anywhere(const std::string& path, ByteView input) {
    BGZFHandle stream;
    if (stream.open_stream(path.c_str(), "r") < 0) return;
    uint64_t hash = fnv1a(input);
    uint8_t buffer[64];
    for (int i = 0; i < 6; ++i) {
        hash = hash * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t file_offset = (hash >> 20) % (input.size() + 64);
        const int64_t offset = int64_t(file_offset << 16 | (hash & 0xffff));
        if (stream.seek(i == 0 ? 0 : offset, SEEK_SET) < 0) continue;
        for (int r = 0; r < 3 && read_some(stream, buffer, sizeof buffer, ReadKind::PLAIN) > 0; ++r) {
        }
    }
    stream.close();
}

// A pool without threads: its tasks run on the reader's thread while it
// waits, which takes the read-ahead road and stays deterministic.
thread_coop& read_ahead_pool() {
    static thread_coop pool;
    return pool;
}

// ---------------------------------------------------------------- BAM

// What the program does with each record it loads: regions and bins, the
// diagnostics' text, tags, bases, comparisons, and the read cache's view.
void exercise_record(const BamRecord* rec, const BamHeader* header, FuzzContext& context) {
    static char line[1 << 17];
    (void)bam_record_region_end(rec);
    (void)bam_cigar_query_len(rec, bam_record_cigar(rec));
    (void)bam_cigar_ref_len(rec, bam_record_cigar(rec));
    format_sam_line(rec, line, sizeof line, 0, header->target_name, header->n_targets);
    format_sam_line(rec, line, 24, 1, header->target_name, header->n_targets);
    context.attempt([&] { format_sam_line(rec, line, sizeof line, 2, header->target_name, header->n_targets); });
    context.attempt([&] {
        std::vector<const uint8_t*> fields;
        bam_aux_collect(rec, fields);
        for (const uint8_t* field : fields) {
            bam_aux_format(line, sizeof line, field);
            (void)bam_aux_to_int(field + 2);
            (void)bam_aux_to_double(field + 2);
        }
        (void)bam_aux_find(rec, "RG");
    });
    std::vector<char> bases(size_t(rec->seq_len) + 1);
    bam_record_get_seq(rec, bases.data(), true);
    const std::unique_ptr<BamRecord> copy = bam_record_dup(rec);
    static const std::vector<std::string> tags = {"RG", "BI", "NM"};
    context.attempt([&] { compare_bam_records(rec, copy.get(), 3, &tags, nullptr, false, 0); });
    context.attempt([&] { compare_bam_records(rec, copy.get(), 4, nullptr, nullptr, false, 0); });
    context.attempt([&] {
        BAMRead view(rec, nullptr, true);
        view.getSeq();
        view.getBIQual();
        view.getBDQual();
        BamRecord out;
        view.toBam(&out);
    });
}

// What one reading of a BAM file gave: each record packed with the read
// group it was given (or the lookup's error), then how the reading ended.
struct BamPass {
    std::vector<std::string> records;
    std::string ending;  // the error's text; empty at a clean end
};

BamPass read_bam_pass(const std::string& path, thread_coop* pool, FuzzContext& context) {
    BamPass pass;
    try {
        BAMHandle bam(path.c_str());
        bam.open("r");
        if (pool) bam.set_thread_pool(pool);
        bam.read_header();
        const BamHeader* header = bam.header.get();
        MergedBamHeader merged;
        const bool merged_ok =
            context.attempt([&] { merge_bam_headers(&merged, {BamHeaderInput{path, header}}, true); });
        std::unique_ptr<BamRecord> record;
        while (bam.read(record) > 0) {
            uint8_t core[32];
            bam_record_pack_core(record.get(), core);
            std::string packed(reinterpret_cast<char*>(core), sizeof core);
            packed.append(reinterpret_cast<const char*>(record->data), size_t(record->data_len));
            if (merged_ok) {
                try {
                    const char* id = merged.getReadGroup(record.get(), 0)->id;
                    packed += "\t" + std::string(id ? id : "");
                } catch (const std::runtime_error& e) {
                    packed += "\t!" + std::string(e.what());
                }
            }
            pass.records.push_back(std::move(packed));
            if (!pool) exercise_record(record.get(), header, context);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        pass.ending = e.what();
    }
    return pass;
}

// Blocks read ahead on a pool are parsed there too: the reader must give
// the same records, read groups and failure as when it parses them itself.
void read_whole_bam(const std::string& path, FuzzContext& context) {
    const BamPass plain = read_bam_pass(path, nullptr, context);
    const BamPass pooled = read_bam_pass(path, &read_ahead_pool(), context);
    if (pooled.records != plain.records || pooled.ending != plain.ending)
        broken("records read ahead on a pool differ from those read plainly: " + std::to_string(pooled.records.size()) +
               " (" + pooled.ending + ") against " + std::to_string(plain.records.size()) + " (" + plain.ending + ")");
    if (!plain.ending.empty()) throw std::runtime_error(plain.ending);
}

void query_index(const BamIndex& index) {
    static constexpr std::pair<uint32_t, uint32_t> ranges[] = {
        {0, 1u << 29}, {0, UINT32_MAX}, {49152, 49153}, {100, 50}, {16383, 16385}, {1u << 28, 1u << 30}};
    std::vector<BamChunk> chunks;
    for (int tid = -1; tid <= index.n_ref; ++tid) {
        for (const auto& [beg, end] : ranges) index.query(tid, beg, end, chunks);
        chunks.clear();
    }
    (void)index.no_coor_offset(true);
    (void)index.no_coor_offset(false);
    (void)index.record_count();
}

// Every contig in windows, each starting where the last ended as a run cuts
// them, then the records without coordinate, through bam's index.
void walk_regions(BAMHandle& bam, FuzzContext& context) {
    const BamHeader* header = bam.get_header();
    BAMHandle::FetchState cursor(&bam);
    for (int32_t tid = 0; tid < header->n_targets; ++tid) {
        const uint32_t length = std::max<uint32_t>(header->target_len[tid], 1);
        const uint32_t step = std::max<uint32_t>(length / 3, 1);
        for (uint32_t from = 0, window = 0; window < 4 && from < length; from += step, ++window) {
            const uint32_t to = window == 3 ? length : std::min(length, from + step);
            context.attempt([&] {
                for (cursor.start(tid, from, to, from); cursor.record; cursor.advance())
                    (void)bam_record_region_end(cursor.record.get());
            });
        }
    }
    context.attempt([&] {
        for (cursor.start(-1, 0, 0, 0); cursor.record; cursor.advance()) (void)bam_record_region_end(cursor.record.get());
    });
    context.attempt([&] { bam.seek_unmapped(); });
}

void walk_with_index(const std::string& path, BamIndex& index, FuzzContext& context) {
    query_index(index);
    BAMHandle bam(path.c_str());
    bam.open("r");
    bam.set_index(&index);
    walk_regions(bam, context);
}
}  // namespace

void run_bgzf_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("input.gz", input);
    (void)is_bgzf_file(path.c_str());
    const StreamPass plain = read_stream(path, nullptr, ReadKind::PLAIN);
    require_same(plain, read_stream(path, &read_ahead_pool(), ReadKind::PLAIN), "plain reads and reads ahead on a pool");
    require_same(plain, read_stream(path, nullptr, ReadKind::UNTIL_NEWLINE), "plain reads and reads up to a delimiter");
    if (!plain.marks.empty()) reread_told_offsets(path, plain);
    seek_anywhere(path, input);
    ++(plain.failed ? context.refused : context.accepted);
}

void run_bam_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("input.bam", input);
    context.attempt([&] { read_whole_bam(path, context); });
    // The fixture's own index over the damaged data: the offsets of the
    // blocks before the damage still hold.
    if (!context.copy_fixture(context.fixture + ".bai", "input.bam.bai").empty()) {
        context.attempt([&] {
            BamIndex index(path, 0, "0");
            index.load(path.c_str());
            walk_with_index(path, index, context);
        });
    }
    // An index of the damaged data as the program builds one when none is
    // given: its chunks really lead to the damaged records.
    context.attempt([&] {
        BamIndex built(path + ".built.bai", 0, "0");
        if (built.build(path.c_str()) != 0) return;
        walk_with_index(path, built, context);
    });
}

void run_bai_target(ByteView input, FuzzContext& context) {
    const std::string& fixture = context.fixture;
    const std::string data_name = fixture.substr(0, fixture.size() - std::min<size_t>(fixture.size(), 4));
    const std::string data = context.copy_fixture(data_name, "data.bam");
    if (data.empty()) broken("the index fixture " + fixture + " has no data file " + data_name);
    context.write("data.bam.bai", input);
    context.attempt([&] {
        BamIndex index(data, 0, "0");
        index.load(data.c_str());
        walk_with_index(data, index, context);
    });
}

namespace {
// Walks a format's bytes, noting the fields it passes; every read is
// checked, and the walk simply stops where the bytes make no sense.
class FieldWalk {
public:
    explicit FieldWalk(ByteView data) : data(data) {}

    bool has(uint64_t n) const { return n <= data.size() - at; }
    // The value of the field at the cursor, noted; false past the end.
    bool take(unsigned width, uint64_t* value = nullptr) {
        if (!has(width)) return false;
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= uint64_t(data[at + i]) << (8 * i);
        fields.push_back({at, width});
        at += width;
        if (value) *value = v;
        return true;
    }
    bool skip(uint64_t n) {
        if (!has(n)) return false;
        at += size_t(n);
        return true;
    }
    size_t position() const { return at; }
    uint8_t byte_at(size_t offset) const { return offset < data.size() ? data[offset] : 0; }

    std::vector<Field> fields;

private:
    ByteView data;
    size_t at = 0;
};

bool walk_bam_header(FieldWalk& walk) {
    uint64_t l_text = 0, n_ref = 0;
    if (!walk.skip(4) || !walk.take(4, &l_text) || !walk.skip(l_text) || !walk.take(4, &n_ref)) return false;
    for (uint64_t i = 0; i < n_ref; ++i) {
        uint64_t l_name = 0;
        if (!walk.take(4, &l_name) || !walk.skip(l_name) || !walk.take(4)) return false;
    }
    return true;
}

// The tag types and array counts of a record's tags, up to its end.
void walk_tags(FieldWalk& walk, size_t end) {
    while (walk.position() + 3 <= end) {
        const uint8_t type = walk.byte_at(walk.position() + 2);
        walk.skip(2);
        walk.take(1);
        uint64_t size = 0;
        switch (type) {
            case 'A': case 'c': case 'C': size = 1; break;
            case 's': case 'S': size = 2; break;
            case 'i': case 'I': case 'f': size = 4; break;
            case 'Z': case 'H':
                while (walk.position() < end && walk.byte_at(walk.position()) != 0) walk.skip(1);
                size = 1;
                break;
            case 'B': {
                uint64_t count = 0;
                const uint8_t subtype = walk.byte_at(walk.position());
                if (!walk.skip(1) || !walk.take(4, &count)) return;
                size = count * (subtype == 'c' || subtype == 'C' ? 1 : subtype == 's' || subtype == 'S' ? 2 : 4);
                break;
            }
            default:
                return;
        }
        if (walk.position() + size > end || !walk.skip(size)) return;
    }
}

bool walk_bam_record(FieldWalk& walk) {
    const size_t start = walk.position();
    uint64_t block_size = 0, l_read_name = 0, n_cigar = 0, l_seq = 0;
    if (!walk.take(4, &block_size) || block_size < 32 || !walk.has(block_size)) return false;
    const size_t end = start + 4 + size_t(block_size);
    walk.take(4);  // refID
    walk.take(4);  // pos
    walk.take(1, &l_read_name);
    walk.take(1);  // mapq
    walk.take(2);  // bin
    walk.take(2, &n_cigar);
    walk.take(2);  // flag
    walk.take(4, &l_seq);
    walk.take(4);  // next refID
    walk.take(4);  // next pos
    walk.take(4);  // tlen
    const uint64_t fixed = l_read_name + 4 * n_cigar + (l_seq + 1) / 2 + l_seq;
    if (fixed > block_size - 32) return walk.skip(end - walk.position());
    walk.skip(l_read_name);
    for (uint64_t i = 0; i < n_cigar; ++i) walk.take(4);
    walk.skip((l_seq + 1) / 2 + l_seq);
    walk_tags(walk, end);
    return walk.skip(end - walk.position());
}
}  // namespace

std::vector<Field> bam_fields(ByteView data) {
    FieldWalk walk(data);
    const bool header = data.size() >= 4 && std::memcmp(data.data(), "BAM\1", 4) == 0;
    if (header && !walk_bam_header(walk)) return std::move(walk.fields);
    while (walk_bam_record(walk)) {
    }
    return std::move(walk.fields);
}

std::vector<Field> bai_fields(ByteView data) {
    FieldWalk walk(data);
    uint64_t n_ref = 0;
    if (!walk.skip(4) || !walk.take(4, &n_ref)) return std::move(walk.fields);
    for (uint64_t i = 0; i < n_ref; ++i) {
        uint64_t n_bin = 0, n_intv = 0;
        if (!walk.take(4, &n_bin)) break;
        for (uint64_t b = 0; b < n_bin; ++b) {
            uint64_t n_chunk = 0;
            if (!walk.take(4) || !walk.take(4, &n_chunk)) return std::move(walk.fields);
            for (uint64_t c = 0; c < n_chunk; ++c)
                if (!walk.take(8) || !walk.take(8)) return std::move(walk.fields);
        }
        if (!walk.take(4, &n_intv)) break;
        for (uint64_t w = 0; w < n_intv; ++w)
            if (!walk.take(8)) return std::move(walk.fields);
    }
    walk.take(8);  // records without coordinate
    return std::move(walk.fields);
}
