// The BAM handle: reading and writing real files as samtools does, corrupt
// input refused with the file named, clones, the header a handle holds, the
// cursor registry and the choice of handle by content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/BamFiles.h"
#include "readdata/RecordBuilder.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/reads/AlignmentHandleFactory.h"
#include "support/TestPool.h"

namespace {
namespace fs = std::filesystem;

std::vector<std::string> read_all_keys(BAMHandle& handle) {
    std::vector<std::string> keys;
    const BamHeader* header = handle.get_header();
    std::unique_ptr<BamRecord> record;
    while (handle.read(record) > 0) keys.push_back(record_key(record.get(), header));
    return keys;
}

// The BAM stream of a file, decompressed.
std::string inflate(const std::string& path) {
    BGZFHandle in;
    EXPECT_EQ(in.open_stream(path.c_str(), "r"), 0);
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = in.read(buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(got));
    in.close();
    return bytes;
}

void write_bgzf(const std::string& path, const std::string& bytes) {
    BGZFHandle out;
    ASSERT_EQ(out.open_stream(path.c_str(), "w"), 0);
    ASSERT_EQ(out.write(bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(out.close(), 0);
}

std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Magic, a one-line text and two references.
std::string small_header() {
    const std::string text = "@HD\tVN:1.6\tSO:coordinate\n";
    return std::string("BAM\1") + i32(int32_t(text.size())) + text + i32(2) + i32(3) + std::string("c1\0", 3) +
           i32(1000) + i32(3) + std::string("c2\0", 3) + i32(2000);
}

// block_size, the core and the data of one record.
std::string raw_record(int32_t tid, int32_t pos, const std::string& name_bytes, uint16_t n_cigar = 0,
                       int32_t seq_len = 0, std::string data = "") {
    BamRecord rec;
    rec.tid = tid;
    rec.pos = pos;
    rec.qname_len = uint8_t(name_bytes.size());
    rec.n_cigar = n_cigar;
    rec.seq_len = seq_len;
    rec.mtid = -1;
    rec.mpos = -1;
    if (data.empty()) data = name_bytes;
    uint8_t core[32];
    bam_record_pack_core(&rec, core);
    return i32(int32_t(32 + data.size())) + std::string(reinterpret_cast<char*>(core), 32) + data;
}

// The header and the records in blocks of their own, so that the records'
// blocks start with a record, as the program and samtools write them.
void write_bgzf_after_header(const std::string& path, const std::string& header, const std::string& records) {
    BGZFHandle out;
    ASSERT_EQ(out.open_stream(path.c_str(), "w"), 0);
    ASSERT_EQ(out.write(header.data(), header.size()), ssize_t(header.size()));
    ASSERT_EQ(out.flush(), 0);
    ASSERT_EQ(out.write(records.data(), records.size()), ssize_t(records.size()));
    ASSERT_EQ(out.close(), 0);
}

// Reads the whole file, with the blocks inflated and parsed ahead on pool
// when one is given; returns the exception text and what went to stderr.
std::pair<std::string, std::string> read_failure(const std::string& path, thread_coop* pool = nullptr) {
    testing::internal::CaptureStderr();
    std::string what;
    try {
        BAMHandle handle(path.c_str());
        handle.open("r");
        if (pool) handle.set_thread_pool(pool);
        read_all_keys(handle);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    return {what, testing::internal::GetCapturedStderr()};
}

TEST(BAMHandlePeer, ReadsAndWritesRecordsAsSamtools) {
    for (const char* name : {"records.bam", "borders.bam"}) {
        TempDir dir;
        BAMHandle in(test_data(name).c_str());
        in.open("r");
        EXPECT_EQ(read_all_keys(in), record_keys(samtools({"view", test_data(name)}))) << name;

        // Written back with the reader's header: samtools sees the same file.
        const std::string copy = dir.file("copy.bam");
        BAMHandle out(copy.c_str());
        out.open("w1");
        out.write_header(in.get_header());
        EXPECT_EQ(out.header, nullptr);
        in.rewind();
        std::unique_ptr<BamRecord> record;
        std::vector<uint64_t> offsets;
        while (in.read(record) > 0) {
            uint64_t offset = 0;
            out.write(record.get(), &offset);
            offsets.push_back(offset);
        }
        out.close();
        EXPECT_EQ(samtools({"view", "--no-PG", "-h", copy}), samtools({"view", "--no-PG", "-h", test_data(name)})) << name;
        EXPECT_EQ(run_process(find_program("samtools"), {"quickcheck", copy}).status, 0);

        // Each offset the writer gave addresses its record.
        BAMHandle again(copy.c_str());
        again.open("r");
        again.get_header();
        in.rewind();
        for (uint64_t offset : offsets) {
            ASSERT_GT(in.read(record), 0);
            std::unique_ptr<BamRecord> found;
            ASSERT_EQ(again.stream()->seek(int64_t(offset), SEEK_SET), 0);
            ASSERT_GT(again.read(found), 0);
            EXPECT_STREQ(bam_record_qname(found.get()), bam_record_qname(record.get()));
        }
    }
}

TEST(BAMHandle, CorruptInputIsRefusedNamingTheFile) {
    const std::string records = inflate(test_data("records.bam"));
    const std::string header = small_header();
    const struct {
        const char* what;
        std::string stream;
        const char* exception;
        const char* message;  // after the file name
    } cases[] = {
        {"last record cut short", records.substr(0, records.size() - 10), "file read error",
         ": corrupted or truncated\n"},
        {"compressed text", "##fileformat=VCFv4.2\n#CHROM\tPOS\n", "file format error", "\n"},
        {"header cut short", header.substr(0, 20), "file format error", "\n"},
        {"huge header text", std::string("BAM\1") + i32(0x7fffffff) + "@HD", "file format error", "\n"},
        {"negative text length", std::string("BAM\1") + i32(-5), "file format error", "\n"},
        {"negative reference count", std::string("BAM\1") + i32(0) + i32(-1), "file format error", "\n"},
        {"empty reference name", std::string("BAM\1") + i32(0) + i32(1) + i32(0) + i32(10), "file format error",
         "\n"},
        {"huge block size", header + i32(0x7ffffff0) + std::string(40, '\0'), "file read error",
         ": corrupted or truncated\n"},
        {"block size below the core", header + i32(20) + std::string(20, '\0'), "file read error",
         ": corrupted or truncated\n"},
        {"name without its NUL", header + raw_record(0, 5, "abc"), "file read error", ": corrupted or truncated\n"},
        // Names are checked eight bytes at a time, then byte by byte.
        {"NUL inside a long name", header + raw_record(0, 5, std::string("abcdefghi\0klmnopqrs\0", 20)),
         "file read error", ": corrupted or truncated\n"},
        {"NUL in a long name's last bytes", header + raw_record(0, 5, std::string("abcdefghijklmnopq\0s\0", 20)),
         "file read error", ": corrupted or truncated\n"},
        {"contig beyond the header", header + raw_record(2, 5, std::string("r\0", 2)), "file read error",
         ": corrupted or truncated\n"},
        {"contig below -1", header + raw_record(-2, 5, std::string("r\0", 2)), "file read error",
         ": corrupted or truncated\n"},
        {"CIGAR longer than the record", header + raw_record(0, 5, std::string("r\0", 2), 100), "file read error",
         ": corrupted or truncated\n"},
        {"negative sequence length", header + raw_record(0, 5, std::string("r\0", 2), 0, -4), "file read error",
         ": corrupted or truncated\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("bad.bam");
        write_bgzf(path, c.stream);
        const auto [what, err] = read_failure(path);
        EXPECT_EQ(what, c.exception) << c.what;
        const std::string start = std::string(c.exception) == "file format error" ? "Invalid BAM header from file "
                                                                                   : "Failed to read from ";
        EXPECT_EQ(err, start + path + c.message) << c.what;
        // Records parsed ahead on a pool (they start their block) fail alike.
        if (c.stream.size() > header.size() && c.stream.compare(0, header.size(), header) == 0) {
            write_bgzf_after_header(path, header, c.stream.substr(header.size()));
            thread_coop pool;
            EXPECT_EQ(read_failure(path, &pool), std::make_pair(std::string(c.exception), err)) << c.what;
        }
    }

    // A damaged compressed block: the stream's own reason is given.
    TempDir dir;
    std::string file = read_file(test_data("records.bam"));
    file[file.size() / 2] ^= 0x55;
    write_file(dir.file("damaged.bam"), file);
    const auto [what, err] = read_failure(dir.file("damaged.bam"));
    EXPECT_EQ(what, "file read error");
    EXPECT_EQ(err.rfind("Failed to read from " + dir.file("damaged.bam") + ": ", 0), 0u) << err;
}

// block_size, the core and the data of a whole record.
std::string packed_record(const BamRecord& rec) {
    uint8_t core[32];
    bam_record_pack_core(&rec, core);
    return i32(32 + rec.data_len) + std::string(reinterpret_cast<char*>(core), 32) +
           std::string(reinterpret_cast<const char*>(rec.data), size_t(rec.data_len));
}

// Where the read-group lookup finds a record's first RG field: its offset in
// the data, -1 when there is none, -2 when a broken field comes first.
int64_t first_read_group_field(const BamRecord* rec) {
    try {
        const uint8_t* value = bam_aux_find(rec, "RG");
        return value ? value - 2 - rec->data : -1;
    } catch (const std::runtime_error&) {
        return -2;
    }
}

// Blocks read ahead on a pool are parsed there, and the reader takes a
// record from those notes only where its own position lands on one: the
// records, their ends and the read-group fields found are those of plain
// reading, and records given the same read group key name the same group,
// whether the records start their blocks (as written by the program) or run
// across block borders (as other writers cut them), for read groups first,
// last, twice, of another type, missing, or behind a broken field.
TEST(BAMHandle, RecordsParsedAheadOnAPoolAreThoseReadPlainly) {
    std::string records;
    for (int i = 0; i < 3000; ++i) {
        RecordSpec spec;
        spec.name = "read" + std::to_string(i);
        spec.pos = i;
        spec.cigar = std::to_string(20 + i % 50) + "M";
        BamRecord rec = make_record(spec);
        switch (i % 7) {
            case 0:
                add_string_tag(rec, "RG", "a");
                add_int_tag(rec, "NM", 'i', 1);
                break;
            case 1:
                add_string_tag(rec, "MD", std::to_string(i));
                add_string_tag(rec, "RG", "b");
                break;
            case 2:
                add_string_tag(rec, "RG", "b");
                add_string_tag(rec, "RG", "a");
                break;
            case 3:
                add_int_tag(rec, "RG", 'i', 7);
                break;
            case 4:  // a PG field (writers drop it) every other time
                add_int_tag(rec, "NM", 'C', 2);
                if (i % 2) add_string_tag(rec, "PG", "p");
                break;
            case 5:  // "RG" inside another field's value
                add_string_tag(rec, "XX", "unterminated");
                rec.data[rec.data_len - 1] = 'x';
                add_string_tag(rec, "RG", "a");
                break;
            default:
                add_int_tag(rec, "XX", 'i', 0);
                rec.data[rec.data_len - 5] = '?';  // a type no reader knows
                add_string_tag(rec, "RG", "a");
                break;
        }
        records += packed_record(rec);
    }
    TempDir dir;
    const std::string whole = dir.file("whole.bam"), across = dir.file("across.bam");
    write_bgzf(across, small_header() + records);
    {
        BAMHandle in(across.c_str()), out(whole.c_str());
        in.open("r");
        out.open("w");
        out.write_header(in.get_header());
        std::unique_ptr<BamRecord> record;
        while (in.read(record) > 0) out.write(record.get());
        out.close();
    }
    TestPool helpers(2);
    for (const std::string& path : {whole, across}) {
        // Pass 2: pooled, one record read into lending and copying in turn,
        // as cursors and other readers of one file may.
        std::vector<std::string> keys[3], bytes[3];
        std::vector<int64_t> fields[3];
        int noted = 0, without_pg = 0, keyed = 0;
        std::map<uint64_t, std::string> named;  // read group keys -> the RG values they stood for
        for (int pooled = 0; pooled < 3; ++pooled) {
            BAMHandle handle(path.c_str());
            handle.open("r");
            if (pooled) handle.set_thread_pool(&helpers.pool);
            const BamHeader* header = handle.get_header();
            std::unique_ptr<BamRecord> record;
            for (size_t n = 0; handle.read(record, pooled == 2 && n % 2 == 0) > 0; ++n) {
                keys[pooled].push_back(record_key(record.get(), header));
                bytes[pooled].push_back(std::string(reinterpret_cast<const char*>(record->data),
                                                    size_t(record->data_len)) +
                                        "/" + std::to_string(record->aux_len));
                fields[pooled].push_back(first_read_group_field(record.get()));
                EXPECT_EQ(handle.read_end(record.get()), bam_record_end_or_next(record.get()));
                if (const uint64_t key = handle.read_group_key()) {
                    ++keyed;
                    const char* value = bam_aux_to_string(bam_aux_find(record.get(), "RG"));
                    ASSERT_NE(value, nullptr) << keys[pooled].back();
                    EXPECT_EQ(named.emplace(key, value).first->second, value) << keys[pooled].back();
                }
                if (record->rg_field >= 0) {
                    ++noted;
                    EXPECT_EQ(record->rg_field, fields[pooled].back()) << keys[pooled].back();
                }
                if (record->no_pg) {
                    ++without_pg;
                    EXPECT_EQ(bam_aux_find(record.get(), "PG"), nullptr) << keys[pooled].back();
                }
            }
        }
        EXPECT_EQ(keys[0].size(), 3000u) << path;
        for (int pass : {1, 2}) {
            EXPECT_EQ(keys[pass], keys[0]) << path << " pass " << pass;
            EXPECT_EQ(bytes[pass], bytes[0]) << path << " pass " << pass;
            EXPECT_EQ(fields[pass], fields[0]) << path << " pass " << pass;
        }
        // Blocks that start with a record are parsed ahead: a third of the
        // records have a read group found without a broken field before it.
        if (path == whole) {
            EXPECT_GT(noted, 900) << path;
            EXPECT_GT(without_pg, 900) << path;
            EXPECT_GT(keyed, 900) << path;
        }
    }
}

// The read views walk a read's bases by its CIGAR and hold positions in 32
// bits: a CIGAR that does not fit its record is refused when it is read,
// naming the read, whether the read is mapped or not. A record without
// sequence and zero-length operations stay valid, as samtools reads them.
TEST(BAMHandle, RecordWhoseCigarDoesNotFitIsRefusedNamingTheRead) {
    constexpr int32_t LAST_32_BIT_START = 2147483640;  // eight bases before 2^31
    const struct {
        const char* name;  // says what the case is
        uint16_t flag;
        int32_t pos;
        const char* cigar;
        const char* seq;           // "": as many bases as the CIGAR takes
        int32_t op_of_first_word;  // -1: as the CIGAR text says
        bool valid;
    } cases[] = {
        {"fewer_cigar_bases", 0, 100, "4M1I", "ACGTAC", -1, false},
        {"more_cigar_bases", 0, 100, "5S10M", "ACGTACGTAC", -1, false},
        {"unmapped_too", 4, 100, "5M", "ACGT", -1, false},
        {"back_operation", 0, 100, "5M2B2M", "ACGTACG", -1, false},
        {"operation_code_15", 0, 100, "3M", "", 15, false},
        {"span_ending_past_2^31", 0, LAST_32_BIT_START, "8M1D1M", "", -1, false},
        {"no_sequence", 0, 100, "10M", "*", -1, true},
        {"zero_length_operations", 0, 100, "0M3S0I5M0D", "", -1, true},
        {"span_ending_at_2^31", 0, LAST_32_BIT_START, "2S8M", "", -1, true},
        {"no_cigar", 4, 100, "*", "ACGT", -1, true},
    };
    for (const auto& c : cases) {
        RecordSpec spec;
        spec.name = c.name;
        spec.flag = c.flag;
        spec.pos = c.pos;
        spec.cigar = c.cigar;
        spec.seq = c.seq;
        BamRecord record = make_record(spec);
        CigarWord* cigar = bam_record_cigar(&record);
        if (c.op_of_first_word >= 0) cigar[0] = (cigar[0] & ~0xfu) | uint32_t(c.op_of_first_word);
        TempDir dir;
        const std::string path = dir.file("cigar.bam");
        write_bgzf(path, small_header() + packed_record(make_record(RecordSpec{})) + packed_record(record));
        const auto [what, err] = read_failure(path);
        if (c.valid) {
            EXPECT_EQ(what, "") << c.name;
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_EQ(what, "file read error") << c.name;
            EXPECT_EQ(err, path + ": invalid CIGAR in read " + c.name + "\n");
        }
    }
}

// A file without its end-of-file block is refused when it is opened, before
// anything is read: cut at a block border it would otherwise read as
// complete, cut inside a block it would fail half-way through a run.
TEST(BAMHandle, FileWithoutItsEndOfFileBlockIsRefusedWhenOpened) {
    const std::string file = read_file(test_data("records.bam"));
    ASSERT_GT(file.size(), 200u);
    const struct {
        const char* what;
        size_t length;
    } cases[] = {
        {"cut at the border before the end-of-file block", file.size() - 28},
        {"cut inside the last data block", file.size() - 100},
        {"cut inside the end-of-file block", file.size() - 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("cut.bam");
        write_file(path, file.substr(0, c.length));
        const auto [what, err] = read_failure(path);
        EXPECT_EQ(what, "file open error") << c.what;
        EXPECT_EQ(err, path + " is truncated: no end-of-file block\n") << c.what;
    }
}

TEST(BAMHandlePeer, HeaderOnlyFileAndEmptyBlocksInside) {
    TempDir dir;
    const std::string header = small_header();
    const std::string only_header = dir.file("header.bam");
    write_bgzf(only_header, header);
    BamIndex index(only_header, 0, "2");
    index.load(only_header.c_str());
    EXPECT_EQ(samtools({"idxstats", only_header}), "c1\t1000\t0\t0\nc2\t2000\t0\t0\n*\t0\t0\t0\n");
    BAMHandle handle(only_header.c_str());
    handle.open("r");
    handle.set_index(&index);
    EXPECT_TRUE(read_all_keys(handle).empty());
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&handle));
    EXPECT_TRUE(cursor_keys(*cursor, 0, 0, 1000).empty());
    EXPECT_TRUE(cursor_keys(*cursor, -1, 0, 0).empty());

    // Two BGZF files back to back (the first one's end-of-file block inside):
    // reading goes on past the empty block.
    const std::string two = dir.file("two.bam");
    write_bgzf(dir.file("tail"), raw_record(0, 5, std::string("r1\0", 3)) + raw_record(1, 7, std::string("r2\0", 3)));
    write_file(two, read_file(only_header) + read_file(dir.file("tail")));
    BAMHandle joined(two.c_str());
    joined.open("r");
    EXPECT_EQ(read_all_keys(joined), (std::vector<std::string>{"r1 0 c1 6", "r2 0 c2 8"}));
}

TEST(BAMHandlePeer, ClonesHeadersAndCounts) {
    TempDir dir;
    const std::string path = copy_fixture(dir, "borders.bam", true);
    OpenedBam opened(path);
    BAMHandle& handle = opened.handle;
    EXPECT_EQ(handle.read_count(), std::stoull(samtools({"view", "-c", path})));
    EXPECT_EQ(handle.eof_size(), 28);
    EXPECT_EQ(handle.index_suffix(), ".bai");

    std::unique_ptr<BamRecord> record;
    ASSERT_GT(handle.read(record), 0);
    const std::string first = bam_record_qname(record.get());
    ASSERT_GT(handle.read(record), 0);

    // A clone: same index, no header, its own position.
    std::unique_ptr<BamImpl> clone = handle.clone();
    EXPECT_EQ(clone->index, &opened.index);
    EXPECT_EQ(clone->header, nullptr);
    EXPECT_EQ(clone->format, "BAM");
    ASSERT_NE(clone->get_header(), nullptr);
    EXPECT_NE(clone->header, handle.header);
    std::unique_ptr<BamRecord> cloned;
    ASSERT_GT(clone->read(cloned), 0);
    EXPECT_EQ(first, bam_record_qname(cloned.get()));
    ASSERT_GT(handle.read(record), 0);
    EXPECT_NE(first, bam_record_qname(record.get()));

    // rewind keeps the header that is held.
    const BamHeader* held = handle.header.get();
    EXPECT_EQ(handle.rewind(), 0);
    EXPECT_EQ(handle.header.get(), held);
    ASSERT_GT(handle.read(record), 0);
    EXPECT_EQ(first, bam_record_qname(record.get()));

    // Without an index: no count, no unplaced reads, a cursor cannot start.
    BAMHandle bare(path.c_str());
    bare.open("r");
    EXPECT_EQ(bare.read_count(), 0u);
    EXPECT_EQ(bare.seek_unmapped(), -1);
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&bare));
    testing::internal::CaptureStderr();
    EXPECT_THROW(cursor->start(0, 0, 100, 0), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Index not loaded for BAM file " + path + "\n");
}

// Records that go back in (contig, position) under a stale index stop the
// cursor, however the windows are walked: each continuing the previous one
// as a Walker walks a contig, each asked anew of the index, or as one
// region. A start that goes back before the previous one begins a new
// traversal: the sorted file gives each window samtools' reads, whatever
// the order of the windows.
TEST(BAMHandlePeer, RecordsGoingBackStopTheCursor) {
    TempDir dir;
    const SwappedReads files = make_swapped_reads(dir);
    // samtools index refuses the swapped file.
    EXPECT_NE(run_process(find_program("samtools"), {"index", "-o", dir.file("x.bai"), files.swapped}).status, 0);

    struct Window {
        uint32_t beg, end;
    };
    const std::vector<Window> windows = {{0, 16384}, {16384, 32768}, {32768, 49152}, {49152, 60000}};
    const std::vector<Window> whole = {{0, 60000}};
    const struct {
        const char* what;
        const std::vector<Window>& windows;
        bool new_cursor_each;
        const char* error;
    } cases[] = {
        {"windows continuing", windows, false, "read r0066 at c1:9901 after c1:19501"},
        {"windows asked anew", windows, true, "read r0066 at c1:9901 after c1:19501"},
        {"one region", whole, false, "read r0066 at c1:9901 after c1:19501"},
    };
    const std::vector<std::string> expected = record_keys(samtools({"view", files.sorted, "c1"}));
    for (const auto& c : cases) {
        for (const std::string& path : {files.sorted, files.swapped}) {
            SCOPED_TRACE(std::string(c.what) + " " + path);
            OpenedBam opened(path);
            std::unique_ptr<BamImpl::FetchState> cursor;
            std::vector<std::string> keys;
            testing::internal::CaptureStderr();
            std::string what;
            try {
                for (const Window& w : c.windows) {
                    if (!cursor || c.new_cursor_each) cursor = create_bam_fetch_state(&opened.handle);
                    // Each window takes the reads starting in it, as the cache asks.
                    for (const std::string& key : cursor_keys(*cursor, 0, w.beg, w.end, w.beg)) keys.push_back(key);
                }
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
            const std::string err = testing::internal::GetCapturedStderr();
            if (path == files.sorted) {
                EXPECT_EQ(what, "");
                EXPECT_EQ(keys, expected);
            } else {
                EXPECT_EQ(what, "file format error");
                EXPECT_EQ(err, path + " is not sorted: " + c.error + "\n");
            }
        }
    }

    // Going back to an earlier window is a new traversal.
    OpenedBam sorted(files.sorted);
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&sorted.handle));
    EXPECT_EQ(cursor_keys(*cursor, 0, 16384, 32768), record_keys(samtools({"view", files.sorted, "c1:16385-32768"})));
    EXPECT_EQ(cursor_keys(*cursor, 0, 0, 16384), record_keys(samtools({"view", files.sorted, "c1:1-16384"})));
}

TEST(BAMHandle, RegistryAndKindByContent) {
    register_bam_format();
    TempDir dir;
    const std::string bam = copy_fixture(dir, "records.bam", false);
    BAMHandle handle(bam.c_str());
    std::unique_ptr<BamImpl::FetchState> cursor(create_fetch_state(&handle));
    ASSERT_NE(cursor, nullptr);
    EXPECT_NE(dynamic_cast<BAMHandle::FetchState*>(cursor.get()), nullptr);
    EXPECT_EQ(cursor->record, nullptr);
    handle.format = "SAM";  // no factory is registered under it
    EXPECT_EQ(create_fetch_state(&handle), nullptr);

    // A cursor without a handle does nothing, whatever is called.
    BAMHandle::FetchState lonely(nullptr);
    lonely.start(0, 0, 100, 0);
    lonely.advance();
    lonely.start(-1, 0, 0, 0);
    EXPECT_EQ(lonely.record, nullptr);

    const std::string cram = dir.file("x.cram");
    write_file(cram, "CRAM" + std::string(30, '\3'));
    const std::string text = dir.file("x.txt");
    write_file(text, "not an alignment file\n");
    write_bgzf(dir.file("x.vcf.gz"), "##fileformat=VCFv4.2\n");
    EXPECT_TRUE(is_bam_file(bam.c_str()));
    EXPECT_FALSE(is_bam_file(text.c_str()));
    EXPECT_FALSE(is_bam_file(dir.file("x.vcf.gz").c_str()));
    EXPECT_TRUE(is_cram_file(cram.c_str()));
    EXPECT_FALSE(is_cram_file(bam.c_str()));

    EXPECT_EQ(make_alignment_handle(bam.c_str())->format, "BAM");
    // Inputs are read at many places at once: a FIFO is refused before
    // anything is read from it (opening it would wait for a writer), and so
    // is a directory.
    const std::string fifo = dir.file("x.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path()}) {
        testing::internal::CaptureStderr();
        EXPECT_THROW(make_alignment_handle(path.c_str()), std::runtime_error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), path + " is not a regular file\n");
    }
    // Content that is neither BAM nor CRAM is named so, before any index
    // is looked for.
    for (const std::string& path : {text, dir.file("x.vcf.gz")}) {
        testing::internal::CaptureStderr();
        EXPECT_THROW(make_alignment_handle(path.c_str()), std::runtime_error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), path + " is not a BAM or CRAM file\n");
    }
    BAMHandle other(text.c_str());
    other.open("r");
    testing::internal::CaptureStderr();
    EXPECT_THROW(other.get_header(), std::runtime_error);  // not BGZF at all
    EXPECT_NE(testing::internal::GetCapturedStderr().find(text), std::string::npos);
    std::unique_ptr<BamImpl> damaged_cram = make_alignment_handle(cram.c_str());
    EXPECT_EQ(damaged_cram->format, "CRAM");
    testing::internal::CaptureStderr();
    EXPECT_THROW(damaged_cram->open("r"), std::runtime_error);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(cram), std::string::npos);

    BAMHandle missing(dir.file("none.bam").c_str());
    testing::internal::CaptureStderr();
    EXPECT_THROW(missing.open("r"), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open " + dir.file("none.bam") + ": No such file or directory\n");
}
}  // namespace
