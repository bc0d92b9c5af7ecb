/*
 * Tests how LinearIndex sorts records into bins of equal width, answers queries from them, joins
 * sections and reads and writes .idx files. A section keeps the data offset at which each bin
 * starts; on disk the end offset follows, so n bins take n + 1 positions. Some tests drive a
 * ChrIndex directly, others pick saved bytes apart or load files put together by hand, sound and
 * damaged. The last test runs the whole path from building through save and load to queries, and
 * compares the answers with a scan that uses no index.
 */
#include "readdata/index/LinearIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "support/TestSupport.h"
#include "VcfIndexing.h"

namespace {
using Chunks = std::vector<GenomeIndex::Chunk>;

// The contig must have a section, because the result of find is dereferenced unchecked. A section
// of another kind makes the reference cast throw std::bad_cast.
const LinearIndex::ChrIndex& chr(const GenomeIndex& index, const std::string& contig) {
    return dynamic_cast<const LinearIndex::ChrIndex&>(*index.find(contig));
}

// Little-endian bytes of a hand-made .idx.
struct IdxBytes {
    std::string bytes;
    template <class T>
    IdxBytes& put(T v) {
        // T fixes the width of the field, which is why callers spell it out: put<int64_t>(0)
        // appends eight bytes, whereas a bare 0 would be deduced as int.
        char b[sizeof v];
        store_le<T>(b, v);
        bytes.append(b, sizeof b);
        return *this;
    }
    IdxBytes& text(const std::string& s) {
        // Strings are stored with a terminating zero, so an empty text still takes one byte.
        bytes += s;
        bytes += '\0';
        return *this;
    }
};

// The header of a file for a data file of dataSize bytes, up to the flags.
IdxBytes idx_header(uint32_t version, uint64_t dataSize, uint32_t flags) {
    IdxBytes b;
    b.bytes = "TIDX";
    b.put<int32_t>(1).put<int32_t>(int32_t(version)).text("d.vcf").put<uint64_t>(dataSize);
    // The time is in milliseconds and lies in the year 2100, later than the data file's own, so
    // that load has no reason to warn of an outdated index.
    b.put<uint64_t>(uint64_t(4102444800) * 1000).text("").put<int32_t>(int32_t(flags));
    return b;
}

// Saves index for a data file of `size` bytes and reads the file back.
std::string saved_bytes(LinearIndex& index, const TempDir& dir, size_t size = 10) {
    const std::string data = dir.file("d.vcf");
    // The data file must be in place before save, since the header records its size; its content
    // is only filler.
    write_file(data, std::string(size, 'x'));
    EXPECT_TRUE(index.save(data.c_str()));
    return read_file(data + ".idx");
}

// The bins count and positions of the only section of a saved file that
// lists no properties but one "DICT:" entry.
struct Section {
    uint32_t width;
    int32_t bins;
    std::vector<int64_t> positions;
};
Section only_section(const std::string& bytes, size_t sectionStart) {
    Section s;
    const char* p = bytes.data() + sectionStart;
    s.width = load_le<uint32_t>(p);
    s.bins = load_le<int32_t>(p + 4);
    // Width, bin count and three more 32-bit fields fill the first 20 bytes. The loop includes k
    // == bins because the end offset follows the bins' starts.
    for (int32_t k = 0; k <= s.bins; ++k) s.positions.push_back(load_le<int64_t>(p + 20 + 8 * k));
    return s;
}

TEST(LinearIndex, BinsOfRecordsAndTheirSavedForm) {
    TempDir dir;
    // Header: 4 + 4 + 4 + "<dir>/d.vcf\0" + 8 + 8 + 1 + 4, properties (count,
    // "DICT:c\0", "0\0"), contig count, "c\0".
    const std::string data = dir.file("d.vcf");
    // The header holds the full path of the data file, so the section's place depends on the
    // temporary directory and has to be computed.
    const size_t sectionStart = 12 + data.size() + 1 + 16 + 1 + 4 + 4 + 7 + 2 + 4 + 2;
    struct Case {
        // Each record takes 10 bytes. In the first row 100 and 7999 share bin 0 and 8000 opens bin
        // 1 at offset 20. In the second row the record lies in bin 2, and the empty bins before it
        // get the offset where it starts, 0. Without noOptimize the bins are merged and the width
        // becomes 8000 * d: 400000 for d = 50 in the last row, 800000 for d = 100 in the third.
        std::vector<uint32_t> starts;
        bool noOptimize;
        uint32_t width;
        std::vector<int64_t> positions;  // as saved, the end offset last
    } cases[] = {
        {{100, 7999, 8000}, true, 8000, {0, 20, 30}},
        {{20000}, true, 8000, {0, 0, 0, 10}},
        {{20000}, false, 800000, {0, 10}},
        {{100, 7999, 8000}, false, 400000, {0, 30}},  // d = floor(100 * 30 / (20 * 3)) = 50: one bin
    };
    for (const Case& c : cases) {
        LinearIndex index({"", c.noOptimize, false});
        auto ci = index.newContigIndex("c");
        ci->init(0);
        int64_t offset = 0;
        // The value passed is the offset after the record, so the increment has to happen in the
        // argument itself.
        for (uint32_t start : c.starts) ci->add(start, start + 1, offset += 10);
        index.finishContigIndex(std::move(ci));
        const std::string bytes = saved_bytes(index, dir);
        ASSERT_GT(bytes.size(), sectionStart);
        const Section s = only_section(bytes, sectionStart);
        EXPECT_EQ(s.width, c.width) << c.starts.size() << " " << c.noOptimize;
        EXPECT_EQ(s.positions, c.positions) << c.starts.size() << " " << c.noOptimize;
    }
    LinearIndex::ChrIndex one("c", 8000);
    one.add(20000, 20001, 10);
    // 20000 / 8000 rounds down to 2: the section remembers the first bin that received a record.
    EXPECT_EQ(one.firstBin, 2);
}

TEST(LinearIndex, QueryStartsFromTheBinOfBeginMinusTheLongestRecord) {
    LinearIndex::ChrIndex index("c", 8000);
    index.init(0);
    // A record overlapping begin can start up to 100 bases before it, so the search goes back by
    // that much. 8050 gives 7950, still bin 0, and the chunk starts at 0; 8200 gives 8100, bin 1,
    // and it starts at 10. For 50 the result would fall below zero and counts as 0.
    index.add(10, 110, 10);      // longest 100
    index.add(8100, 8101, 20);
    index.add(16100, 16101, 30);
    index.endBlock();
    struct Case {
        Locus begin;
        // One bin past the last still gives a chunk, though an empty one: 24100 - 100 = 24000 is
        // bin 3 of 0 to 2, hence {30, 30}. 40000 lands in bin 4 and gives none.
        Chunks expected;
    } cases[] = {{50, {{0, 30}}},       {8050, {{0, 30}}},       {8200, {{10, 30}}},
                 {16300, {{20, 30}}},   {24100, {{30, 30}}},     {40000, {}}};
    for (const Case& c : cases) {
        Chunks out;
        // An open end makes the chunk run to the end of the section, so the cases differ only in
        // where it starts.
        EXPECT_EQ(index.query(c.begin, LOCUS_MAX, out), c.expected.empty() ? 0 : 1) << c.begin;
        EXPECT_EQ(out, c.expected) << c.begin;
    }
}

TEST(LinearIndex, JoinAndAdjustMoveOffsets) {
    LinearIndex::ChrIndex piece("c", 8000);
    piece.init(0);
    piece.add(100, 200, 50);
    piece.add(20000, 20100, 90);
    // The piece is closed before it is joined. Its bins start at 0, 50 and 50, bin 1 being empty,
    // and its end offset is 90.
    piece.endBlock();
    LinearIndex::ChrIndex joined("c", 8000);
    joined.init(1000);
    joined.add(500, 600, 1010);
    joined.add(piece, BlockMap{});  // shift: 1010 - 0
    // Bin 0 exists on both sides and keeps the earlier start, 1000. Bins 1 and 2 come from the
    // piece, 50 + 1010 = 1060, and its end becomes 90 + 1010 = 1100. The joined section has not
    // been closed, so its positions do not include that end.
    EXPECT_EQ(joined.positions, (std::vector<int64_t>{1000, 1060, 1060}));
    EXPECT_EQ(joined.end_offset(), 1100);
    EXPECT_EQ(joined.record_count(), 3);
    EXPECT_EQ(joined.longestFeature, 100);
    // Takes one record off the front and moves the start to 1010. Bin 0 follows, while the bins at
    // 1060 already lie behind the new start and stay.
    joined.adjust(1, 1010);
    EXPECT_EQ(joined.positions, (std::vector<int64_t>{1010, 1060, 1060}));
    EXPECT_EQ(joined.begin_offset(), 1010);
    EXPECT_EQ(joined.record_count(), 2);
}

TEST(LinearIndex, VersionTwoDictionaryLoadsAsVersionThree) {
    TempDir dir;
    const std::string data = dir.file("d.vcf");
    write_file(data, std::string(40, 'x'));
    // In version 2 the flag 0x8000 goes with a dictionary of names and lengths after the header.
    // Loading turns its entries into "DICT:" properties and clears the flag, so the result looks
    // as if it had been read from version 3.
    IdxBytes b = idx_header(2, 40, 0x8000);
    b.put<int32_t>(2).text("chr1").put<int32_t>(1000).text("chr2").put<int32_t>(2000);
    // Only chr2 has a section: width 8000, one bin, and 3 as the record count in the last field.
    // chr1 is known from the dictionary alone, so it is listed with its length but find gives
    // null.
    b.put<int32_t>(1).text("chr2").put<int32_t>(8000).put<int32_t>(1).put<int32_t>(5).put<int32_t>(0).put<int32_t>(3);
    b.put<int64_t>(0).put<int64_t>(40);
    write_file(data + ".idx", b.bytes);
    LinearIndex index({});
    ASSERT_TRUE(index.load(data.c_str()));
    EXPECT_EQ(index.version(), 3u);
    EXPECT_EQ(index.flags(), 0u);
    EXPECT_EQ(index.properties(), (std::vector<std::pair<std::string, std::string>>{{"DICT:chr1", "1000"},
                                                                                  {"DICT:chr2", "2000"}}));
    ASSERT_EQ(index.contigs().size(), 2u);
    EXPECT_EQ(index.contigs()[1].length, 2000u);
    EXPECT_EQ(index.find("chr1"), nullptr);
    EXPECT_EQ(index.total(), 3u);
    EXPECT_EQ(chr(index, "chr2").end_offset(), 40);
}

TEST(LinearIndex, LoadRefusesDamagedFilesAndGrownData) {
    TempDir dir;
    const std::string data = dir.file("d.vcf");
    write_file(data, std::string(40, 'x'));
    // The counts are written as given and not derived from names or positions, so a case can claim
    // more sections or bins than the bytes hold. Each name gets the same section body.
    auto file_with = [](int32_t sections, const std::vector<std::string>& names, int32_t width, int32_t bins,
                        int32_t records, std::vector<int64_t> positions) {
        IdxBytes b = idx_header(3, 40, 0);
        b.put<int32_t>(0).put<int32_t>(sections);
        for (const std::string& name : names) {
            b.text(name).put<int32_t>(width).put<int32_t>(bins).put<int32_t>(4).put<int32_t>(0).put<int32_t>(records);
            for (int64_t p : positions) b.put<int64_t>(p);
        }
        return b.bytes;
    };
    // The file ends with the 4-byte record count and two 8-byte positions. Cutting 4 bytes leaves
    // the bin count readable but too large for what remains; cutting 17 reaches into the record
    // count itself. Ten bytes from the front end inside the version field.
    const std::string good = file_with(1, {"c"}, 8000, 1, 2, {0, 40});
    struct Case {
        const char* what;
        std::string bytes;
        // Part of the text expected on stderr; an empty one marks the file that must load.
        const char* message;
    } cases[] = {
        {"whole", good, ""},
        {"cut in the header", good.substr(0, 10), "Failed to load header from index file"},
        {"cut in the positions", good.substr(0, good.size() - 4), "count beyond the end"},
        {"cut in a section", good.substr(0, good.size() - 17), "file truncated"},
        {"other magic", "TIDY" + good.substr(4), "is not an index file"},
        {"interval tree", good.substr(0, 4) + std::string("\2\0\0\0", 4) + good.substr(8), "is not an index file"},
        {"negative bin count", file_with(1, {"c"}, 8000, -1, 2, {}), "negative count"},
        {"bins beyond the file", file_with(1, {"c"}, 8000, 100000, 2, {0, 40}), "count beyond the end"},
        {"sections beyond the file", file_with(1000, {"c"}, 8000, 1, 2, {0, 40}), "count beyond the end"},
        {"contig named twice", file_with(2, {"c", "c"}, 8000, 1, 2, {0, 40}), "named twice"},
        {"bin ending before it starts", file_with(1, {"c"}, 8000, 1, 2, {40, 0}), "ends before it starts"},
        {"bin width 0", file_with(1, {"c"}, 0, 1, 2, {0, 40}), "bin width of 0"},
        {"negative record count", file_with(1, {"c"}, 8000, 1, -2, {0, 40}), "negative count"},
    };
    for (const Case& c : cases) {
        write_file(data + ".idx", c.bytes);
        LinearIndex index({});
        // load returns only false on failure and gives its reason on stderr, so the output is
        // captured around the call.
        testing::internal::CaptureStderr();
        const bool loaded = index.load(data.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        if (!*c.message) {
            EXPECT_TRUE(loaded) << c.what << ": " << err;
            EXPECT_EQ(index.total(), 2u);
            continue;
        }
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        // Exactly one line: a refusal must not be reported again further up.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        // A refused load leaves nothing behind, even when the fault shows up late, as with the
        // second "c" after a complete first section.
        EXPECT_TRUE(index.contigs().empty()) << c.what;
        EXPECT_EQ(index.total(), 0u) << c.what;
    }

    // The data file grew after the index was saved; then it is touched.
    write_file(data + ".idx", good);
    // The header says 40 bytes and the data now has 41, which is an error, whereas an old time
    // further down only gives a warning.
    write_file(data, std::string(41, 'x'));
    LinearIndex grown({});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(grown.load(data.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File size mismatch in index header " + data + ".idx\n");
    // Back to 40 bytes, so that the time is the only thing that disagrees.
    write_file(data, std::string(40, 'x'));
    std::string stale = good;
    // The time follows 12 bytes of magic, kind and version, the 6 bytes of "d.vcf" with its zero,
    // and the 8-byte size: offset 26.
    store_le<uint64_t>(stale.data() + 12 + std::string("d.vcf").size() + 1 + 8, 1000);  // saved at 1 s
    write_file(data + ".idx", stale);
    LinearIndex outdated({});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(outdated.load(data.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: outdated index file " + data + ".idx\n");
}

TEST(LinearIndex, PlainFixtureRoundTripsAndFindsEveryOverlappingRecord) {
    TempDir dir;
    std::string text;
    for (const auto& line : vcf_indexing::read_lines(test_data("long_records.vcf.gz"))) text += line.text;
    const std::string source = dir.file("source.vcf");
    // The fixture is compressed; this copy is plain text, so the offsets in the index are plain
    // file positions.
    write_file(source, text);
    struct Case {
        // 0 builds the index in one pass over the finished file; other values are the number of
        // pieces that are written and joined.
        int pieces;
        GenomeIndex::Options options;
    } cases[] = {{0, {}}, {0, {"", true, false}}, {0, {"", false, true}}, {5, {}}, {9, {"", true, true}}};
    const std::pair<const char*, Locus> begins[] = {{"z", 0},      {"z", 9},     {"z", 14000}, {"z", 16384},
                                                    {"z", 70000},  {"z", 500000}, {"y", 0},    {"y", 229376},
                                                    {"y", 900000}, {"q", 0}};
    for (const Case& c : cases) {
        const std::string data = dir.file("out" + std::to_string(&c - cases) + ".vcf");
        LinearIndex built(c.options);
        if (c.pieces == 0) {
            write_file(data, text);
            vcf_indexing::index_whole_file(built, data);
        } else {
            vcf_indexing::write_in_pieces(built, source, data, c.pieces);
            EXPECT_EQ(read_file(data), text);
        }
        ASSERT_TRUE(built.save(data.c_str()));
        // Queries go through an index read back from disk, so a fault in save or load shows up as
        // well as one in building. It has default options, whatever those of the built one were.
        LinearIndex index({});
        ASSERT_TRUE(index.load(data.c_str()));
        EXPECT_EQ(index.total(), 4600u);
        for (const auto& [contig, begin] : begins) {
            // One base, a span wider than two 8000-base bins, and everything up to the end of the
            // contig.
            for (Locus end : {begin + 1, begin + 20000, LOCUS_MAX}) {
                // scan_region gets no index, so its answer does not depend on the code under test.
                EXPECT_EQ(vcf_indexing::read_region(index, data, contig, begin, end),
                          vcf_indexing::scan_region(data, contig, begin, end))
                    << "case " << (&c - cases) << " " << contig << ":" << begin << "-" << end;
            }
        }
        if (c.pieces == 0) {
            // A second save of the loaded index gives the same file.
            const std::string first = read_file(data + ".idx");
            // Loaded bins must not be merged anew: the second case was saved with noOptimize, and
            // this index, with default options, still has to reproduce its file.
            ASSERT_TRUE(index.save(data.c_str()));
            EXPECT_EQ(read_file(data + ".idx"), first);
        }
    }
}
}  // namespace
