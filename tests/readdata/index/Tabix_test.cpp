/*
 * Tests a tabix index in three ways: in memory, as saved or hand-made .tbi bytes, and by queries
 * over a fixture VCF. In memory, init sets the offset where a contig's data begins and add takes a
 * record's end offset, so a record's chunk runs from the previous end to its own. Load tests put
 * bytes through BGZF at the data path plus ".tbi", since load and save are given the data file's
 * path. The fixture tests hold no expected records: they compare what is read through an index
 * with a scan of the same file under the same overlap rule.
 */
#include "readdata/index/Tabix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "readdata/io/BGZFHandle.h"
#include "support/TestSupport.h"
#include "VcfIndexing.h"

namespace {
using Chunk = GenomeIndex::Chunk;
using Chunks = std::vector<Chunk>;

// The contig must be in the index, as the result of find is dereferenced at once. A contig index
// of another type makes the reference cast throw std::bad_cast, which fails the test.
Tabix::Index& tabix_index(const GenomeIndex& index, const std::string& contig) {
    return const_cast<Tabix::Index&>(dynamic_cast<const Tabix::Index&>(*index.find(contig)));
}

// A failed ASSERT leaves this helper, not the test that calls it. The close has to come before the
// file is loaded, because it writes the end-of-file block.
void write_bgzf(const std::string& path, const std::string& bytes) {
    BGZFHandle out;
    ASSERT_EQ(out.open_stream(path.c_str(), "w"), 0);
    ASSERT_EQ(out.write(bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(out.close(), 0);
}

std::string read_bgzf(const std::string& path) {
    BGZFHandle in;
    EXPECT_EQ(in.open_stream(path.c_str(), "r"), 0);
    std::string text, buffer(65536, '\0');
    for (ssize_t n; (n = in.read(buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), size_t(n));
    return text;
}

// Little-endian bytes of a hand-made .tbi.
struct TbiBytes {
    std::string bytes;
    TbiBytes& i32(int32_t v) { return put<int32_t>(v); }
    TbiBytes& u64(uint64_t v) { return put<uint64_t>(v); }
    TbiBytes& raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    // The template argument fixes the width in the file: put<uint32_t>(4681) adds four bytes.
    // store_le makes their order independent of the host.
    template <class T>
    TbiBytes& put(T v) {
        char b[sizeof v];
        store_le<T>(b, v);
        bytes.append(b, sizeof b);
        return *this;
    }
};

// Contigs "a" and "b", one bin of one chunk and one window each, and the
// trailer. Byte 40 is a's bin count, 44 its bin, 48 its chunk count, 52 and
// 60 its chunk, 68 its window count; b follows at 80; the trailer at 120.
std::string two_contig_tbi() {
    TbiBytes t;
    // The magic and eight 32-bit fields make 36 bytes; the last field is the length of the names
    // block, 4. The explicit length keeps both zero bytes, while a conversion from the bare
    // literal would stop at the first.
    t.raw("TBI\1").i32(2).i32(2).i32(1).i32(2).i32(2).i32('#').i32(0).i32(4).raw(std::string("a\0b\0", 4));
    // A contig takes 40 bytes here: bin count, bin and chunk count (12), the chunk (16), window
    // count (4) and one offset (8). The chunk of b starts where that of a ends, at 200, so
    // begin_offset tells the two apart.
    t.i32(1).put<uint32_t>(4681).i32(1).u64(100).u64(200).i32(1).u64(100);
    t.i32(1).put<uint32_t>(4681).i32(1).u64(200).u64(300).i32(1).u64(200);
    t.u64(0);
    return t.bytes;
}

// bytes is a copy, so one good file serves many damaged cases. T has to match the width of the
// field at that byte, or its neighbour is overwritten too.
template <class T>
std::string with(std::string bytes, size_t at, T value) {
    store_le<T>(bytes.data() + at, value);
    return bytes;
}

// A record goes to the smallest bin that holds it whole: bins of 16384 bases start at number 4681,
// those of 131072 at 585. 16000-17000 crosses 16384 and so moves up to 585; 140000-150000 crosses
// 147456 and lies in the second stretch of 131072, 585 + 1 = 586.
TEST(Tabix, RecordBinsFollowTheUcscScheme) {
    struct Case {
        uint32_t start, end, bin;
    } cases[] = {{100, 200, 4681}, {16000, 17000, 585}, {0, 1u << 29, 0}, {16384, 16385, 4682}, {140000, 150000, 586}};
    for (const Case& c : cases) {
        Tabix::Index index("c");
        index.add(c.start, c.end, 10);
        ASSERT_EQ(index.bins.size(), 1u);
        EXPECT_EQ(index.bins.begin()->first, c.bin) << c.start << "-" << c.end;
    }
}

// The fourth record starts at offset 30, but the last chunk of bin 4681 ended at 20. Extending
// that chunk would take in the bytes 20 to 30 of the record in bin 585, hence a second chunk.
TEST(Tabix, RecordsOfOneBinExtendItsLastChunk) {
    Tabix::Index index("c");
    index.init(0);
    index.add(100, 200, 10);
    index.add(150, 250, 20);             // same bin: one chunk
    index.add(16000, 17000, 30);         // bin 585
    index.add(16100, 16200, 40);         // 4681 again: a new chunk
    EXPECT_EQ(index.bins[4681], (Chunks{{0, 20}, {30, 40}}));
    EXPECT_EQ(index.bins[585], (Chunks{{20, 30}}));
    EXPECT_EQ(index.record_count(), 4);
    EXPECT_EQ(index.end_offset(), 40);
}

// The record starts in window 100000 / 16384 = 6, which begins at 98304. A query of that one base
// finds the chunk although the record does not cover it: query narrows down to bins, and the
// reader still has to drop records that do not overlap.
TEST(Tabix, QueryVisitsOnlyTheBinsOfTheRegion) {
    Tabix::Index index("c");
    index.init(1000);
    index.add(100000, 100100, 2000);  // bin 4687
    struct Case {
        Locus begin, end;
        Chunks expected;
    } cases[] = {
        {0, 100, {}},
        {98304, 98305, {{1000, 2000}}},
        {0, LOCUS_MAX, {{1000, 2000}}},  // to the contig's end
        {100050, 100050, {}},            // empty region
        {100050, 0, {}},
        {1u << 29, LOCUS_MAX, {}},  // nothing beyond the indexed range
    };
    for (const Case& c : cases) {
        Chunks out;
        EXPECT_EQ(index.query(c.begin, c.end, out), c.expected.empty() ? 0 : 1) << c.begin << "-" << c.end;
        EXPECT_EQ(out, c.expected) << c.begin << "-" << c.end;
    }
    Tabix::Index empty("e");
    Chunks out;
    EXPECT_EQ(empty.query(0, LOCUS_MAX, out), 0);
}

// The record lies in window 1000000 / 16384 = 61, so the file holds windows 0 to 61, 62 entries.
// The windows before it repeat 5000, the offset where the record begins.
TEST(Tabix, SavedLinearIndexRepeatsTheLeadingWindows) {
    TempDir dir;
    const std::string data = dir.file("x.vcf.gz");
    write_file(data, "");
    Tabix index({});
    auto ci = index.newContigIndex("c");
    ci->init(5000);
    ci->add(1000000, 1000001, 6000);
    index.finishContigIndex(std::move(ci));
    ASSERT_TRUE(index.save(data.c_str()));
    Tabix loaded({});
    ASSERT_TRUE(loaded.load(data.c_str()));
    const Tabix::Index& c = tabix_index(loaded, "c");
    EXPECT_EQ(c.firstWindow, 0);
    EXPECT_EQ(c.linear, std::vector<int64_t>(62, 5000));
    EXPECT_EQ(loaded.total(), 1u);
}

// A preset wins over the file name: "SAM" on x.vcf.gz gives the SAM columns. With an empty preset
// the name decides; x and x.gz fall back to the VCF columns, while x.txt.gz gets zeros.
TEST(Tabix, HeaderFollowsTheFormatName) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* preset;
        int32_t format, sequence, begin, end, comment;
    } cases[] = {
        {"x.vcf.gz", "", 2, 1, 2, 2, '#'},   {"x.bed.gz", "", 0x10000, 1, 2, 3, '#'},
        {"x", "", 2, 1, 2, 2, '#'},          {"x.gz", "", 2, 1, 2, 2, '#'},
        {"x.vcf.gz", "SAM", 1, 3, 4, 4, '@'}, {"x.vcf.gz", "gff", 0, 1, 4, 5, '#'},
        {"x.txt.gz", "", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string data = dir.file(c.name);
        write_file(data, "");
        Tabix index({c.preset, false, false});
        ASSERT_TRUE(index.save(data.c_str()));
        const std::string bytes = read_bgzf(data + ".tbi");
        ASSERT_GE(bytes.size(), 36u);
        // Of these nine fields, 0 is the magic and 1 the contig count; 2 to 6 are compared, and
        // the last two are left out. The size check above keeps the copy within bytes.
        std::vector<int32_t> fields(9);
        memcpy(fields.data(), bytes.data(), 36);
        EXPECT_EQ(bytes.substr(0, 4), std::string("TBI\1"));
        EXPECT_EQ(std::vector<int32_t>(fields.begin() + 2, fields.begin() + 7),
                  (std::vector<int32_t>{c.format, c.sequence, c.begin, c.end, c.comment}))
            << c.name << " " << c.preset;
    }
}

TEST(Tabix, LoadTakesWholeFilesAndRefusesDamagedOnes) {
    TempDir dir;
    const std::string data = dir.file("d.vcf.gz");
    const std::string good = two_contig_tbi();
    std::string twice = good;
    // The names block starts at byte 36, so byte 38 is the "b" of "a\0b\0"; the block now names
    // "a" twice.
    twice[38] = 'a';
    // Most damage is one field overwritten at its byte: 500 at byte 52 moves the start of a's
    // chunk past its end, 200. A cut at 120 drops the whole trailer and still loads, but a cut at
    // 124 leaves half of it and must fail.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;  // empty: loads
    } cases[] = {
        {"whole", good, ""},
        {"without trailer", good.substr(0, 120), ""},
        {"short header", good.substr(0, 20), "Failed to load header from tabix file"},
        {"other magic", "TBX\1" + good.substr(4), "is not a tabix file"},
        {"cut in a bin", good.substr(0, 60), "Failed to load indices from tabix file"},
        {"cut in the trailer", good.substr(0, 124), "Failed to load trailer from tabix file"},
        {"negative bin count", with<int32_t>(good, 40, -1), "negative count"},
        {"chunk count beyond the file", with<int32_t>(good, 48, 1000000), "count beyond the end"},
        {"contig named twice", twice, "named twice"},
        {"chunk ending before it starts", with<uint64_t>(good, 52, 500), "ends before it starts"},
        {"bin out of range", with<uint32_t>(good, 44, 40000), "out of range"},
        {"more contigs than names", with<int32_t>(good, 4, 3), "Failed to load indices"},
        {"names block beyond the file", with<int32_t>(good, 32, 1000), "Failed to load indices"},
        {"negative contig count", with<int32_t>(good, 4, -2), "negative count"},
    };
    for (const Case& c : cases) {
        write_bgzf(data + ".tbi", c.bytes);
        Tabix index({});
        testing::internal::CaptureStderr();
        const bool loaded = index.load(data.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        if (!*c.message) {
            EXPECT_TRUE(loaded) << c.what << ": " << err;
            EXPECT_EQ(index.contigs().size(), 2u);
            EXPECT_EQ(index.find("b")->begin_offset(), 200);
            continue;
        }
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        // One line feed means one message for a failed load. The index must also be empty when the
        // damage comes late: the cut trailer follows two complete contigs.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        EXPECT_TRUE(index.contigs().empty()) << c.what;
        EXPECT_EQ(index.total(), 0u) << c.what;
    }
    Tabix index({});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(dir.file("missing.vcf.gz").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open tabix file"), std::string::npos);
}

// The pseudo-bin has the layout of a bin with two chunks but carries statistics. Read as chunks,
// it would add 100 to 200 a second time and a chunk from 7 to 0; the count of 1 rather than 7
// shows that its numbers are not used for records either.
TEST(Tabix, PseudoBinIsNoChunk) {
    TempDir dir;
    const std::string data = dir.file("p.vcf.gz");
    TbiBytes t;
    t.raw("TBI\1").i32(1).i32(2).i32(1).i32(2).i32(2).i32('#').i32(0).i32(2).raw(std::string("a\0", 2));
    t.i32(2).put<uint32_t>(4681).i32(1).u64(100).u64(200);
    // Statistics: the records' range, then mapped and unmapped counts.
    t.put<uint32_t>(TABIX_PSEUDO_BIN).i32(2).u64(100).u64(200).u64(7).u64(0);
    t.i32(1).u64(100).u64(0);
    write_bgzf(data + ".tbi", t.bytes);
    Tabix index({});
    ASSERT_TRUE(index.load(data.c_str()));
    const Tabix::Index& a = tabix_index(index, "a");
    EXPECT_EQ(a.bins.count(TABIX_PSEUDO_BIN), 0u);
    EXPECT_EQ(a.record_count(), 1);
    EXPECT_EQ(a.end_offset(), 200);
    for (Locus end : {Locus(200), LOCUS_MAX, Locus(1) << 29}) {
        Chunks out;
        a.query(0, end, out);
        EXPECT_EQ(out, (Chunks{{100, 200}})) << end;
    }
}

// The piece holds chunk 0 to 50 in bin 4681 and 50 to 90 in bin 4682, and its offsets count from
// its own start. Joining has to move chunks, windows and the end offset alike, or queries would
// seek to wrong places.
TEST(Tabix, JoinAndAdjustMoveOffsets) {
    Tabix index({});
    Tabix::Index piece("c");
    piece.init(0);
    piece.add(100, 200, 50);
    piece.add(20000, 20100, 90);
    auto joined = index.newContigIndex("c");
    joined->init(1000);
    joined->add(piece, BlockMap{});  // appended at the end: every offset + 1000
    const auto& j = static_cast<const Tabix::Index&>(*joined);
    EXPECT_EQ(j.end_offset(), 1090);
    EXPECT_EQ(j.record_count(), 2);
    EXPECT_EQ(j.linear, (std::vector<int64_t>{1000, 1050}));
    EXPECT_EQ(j.bins.at(4681), (Chunks{{1000, 1050}}));
    EXPECT_EQ(j.bins.at(4682), (Chunks{{1050, 1090}}));

    // A map: the piece's offsets from 60 on landed 5000 further.
    auto mapped = index.newContigIndex("c");
    mapped->init(0);
    // An offset takes the shift of the last key at or before it: 90 lies after 60, so it becomes
    // 90 + 5000 = 5090.
    mapped->add(piece, BlockMap{{0, 0}, {60, 5060}});
    EXPECT_EQ(mapped->end_offset(), 5090);

    // One record less, and nothing before 1050: the chunk 1000 to 1050 goes, the first window
    // rises from 1000 to 1050, and the emptied bin stays in the map.
    joined->adjust(1, 1050);
    EXPECT_EQ(j.record_count(), 1);
    EXPECT_EQ(j.begin_offset(), 1050);
    EXPECT_EQ(j.linear, (std::vector<int64_t>{1050, 1050}));
    EXPECT_TRUE(j.bins.at(4681).empty());
    EXPECT_EQ(j.bins.at(4682), (Chunks{{1050, 1090}}));
}

// The records fall in bins 4681, 4682 and 4683. Their offsets 0 to 30 have the same upper 48 bits,
// the block address, so separate chunks would save no block reads. The query at the end must find
// its record in either layout.
TEST(Tabix, SaveCompressesSmallBinsUnlessNotOptimized) {
    TempDir dir;
    const std::string data = dir.file("s.vcf.gz");
    write_file(data, "");
    for (bool noOptimize : {false, true}) {
        Tabix index({"", noOptimize, false});
        auto ci = index.newContigIndex("c");
        ci->init(0);
        // Three records of three 16384-base bins within one BGZF block.
        ci->add(100, 200, 10);
        ci->add(20000, 20100, 20);
        ci->add(40000, 40100, 30);
        index.finishContigIndex(std::move(ci));
        ASSERT_TRUE(index.save(data.c_str()));
        Tabix loaded({});
        ASSERT_TRUE(loaded.load(data.c_str()));
        const auto& bins = tabix_index(loaded, "c").bins;
        if (noOptimize) {
            EXPECT_EQ(bins.size(), 3u);
        } else {
            // All moved up to bin 0 and merged into one chunk: one block.
            ASSERT_EQ(bins.size(), 1u);
            EXPECT_EQ(bins.begin()->first, 0u);
            EXPECT_EQ(bins.begin()->second, (Chunks{{0, 30}}));
        }
        Chunks out;
        tabix_index(loaded, "c").query(20000, 20001, out);
        EXPECT_EQ(out.size(), 1u);
    }
}

// The region table of the fixture's contigs: whole contigs, single bases,
// window borders, regions past the data and inside long records.
struct FixtureRegion {
    const char* contig;
    Locus begin, end;
};
// Ends are exclusive: 16383-16385 takes the last base of one window and the first of the next, and
// 131071-131073 does the same at a border of the 131072-base bins.
const FixtureRegion FIXTURE_REGIONS[] = {
    {"z", 0, LOCUS_MAX},      {"y", 0, LOCUS_MAX},        {"z", 9, 10},           {"z", 16383, 16385},
    {"z", 32767, 32768},      {"z", 49152, 49153},        {"z", 65535, 65537},    {"z", 14000, 14100},
    {"z", 500000, 600000},    {"z", 1000000, LOCUS_MAX},  {"y", 229375, 229377},  {"y", 0, 10},
    {"z", 998000, 1000000},   {"z", 131071, 131073},      {"q", 0, LOCUS_MAX},
};

// Both sides are the joined text of the records found, so a record that is lost, read twice or out
// of order fails. A chunk that is too wide does not, since read_region filters by overlap.
TEST(Tabix, QueriesOverTabixOwnIndexHoldExactlyTheOverlappingRecords) {
    const std::string data = test_data("long_records.vcf.gz");
    Tabix index({});
    ASSERT_TRUE(index.load(data.c_str()));
    EXPECT_EQ(index.contigs().size(), 2u);
    for (const FixtureRegion& r : FIXTURE_REGIONS)
        EXPECT_EQ(vcf_indexing::read_region(index, data, r.contig, r.begin, r.end),
                  vcf_indexing::scan_region(data, r.contig, r.begin, r.end))
            << r.contig << ":" << r.begin << "-" << r.end;
}

TEST(Tabix, OurIndexOfTheFixtureFindsEveryOverlappingRecord) {
    TempDir dir;
    const std::string source = test_data("long_records.vcf.gz");
    struct Case {
        int pieces;  // 0: indexed while read in one go
        bool noOptimize;
    } cases[] = {{0, false}, {0, true}, {3, false}, {7, true}, {40, false}};
    for (const Case& c : cases) {
        const std::string data = dir.file("out" + std::to_string(c.pieces) + (c.noOptimize ? "n" : "") + ".vcf.gz");
        Tabix built({"vcf", c.noOptimize, false});
        if (c.pieces == 0) {
            write_file(data, read_file(source));
            vcf_indexing::index_whole_file(built, data);
        } else {
            vcf_indexing::write_in_pieces(built, source, data, c.pieces);
            // scan_region reads the file just written, so a line lost in the copy would be missing
            // on both sides of the comparison below. This check against the source catches it.
            EXPECT_EQ(read_bgzf(data), read_bgzf(source));
        }
        ASSERT_TRUE(built.save(data.c_str()));
        // The queries go through a freshly loaded index, so they test what was saved and not what
        // built still holds in memory.
        Tabix index({});
        ASSERT_TRUE(index.load(data.c_str()));
        EXPECT_EQ(index.total() > 0, true);
        for (const FixtureRegion& r : FIXTURE_REGIONS)
            EXPECT_EQ(vcf_indexing::read_region(index, data, r.contig, r.begin, r.end),
                      vcf_indexing::scan_region(data, r.contig, r.begin, r.end))
                << c.pieces << " pieces, " << r.contig << ":" << r.begin << "-" << r.end;
    }
}
}  // namespace
