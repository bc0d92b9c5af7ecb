// The index of a CRAM file: which of .crai and .bai is loaded, bad .crai
// files refused whole, the .bai derived from a .crai (slice numbers in its
// virtual offsets), both kinds answering regions alike, and the rebuild.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/cram/CramIndex.h"
#include "readdata/io/GzipFile.h"
#include "support/TestSupport.h"
#include "CramFixtures.h"

namespace {
namespace fs = std::filesystem;

void write_gzip(const std::string& path, const std::string& text) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, text.data(), unsigned(text.size())), int(text.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
}

using cram_fixtures::fixture_target_count;
using cram_fixtures::gunzip;

// A copy of a CRAM fixture in a folder of its own, with samtools' .crai
// and/or a .bai derived from it.
struct CramCopy {
    CramCopy(const std::string& name, bool with_crai, bool with_bai) {
        cram = dir.file(name);
        fs::copy_file(test_data(name), cram);
        if (with_bai) crai_to_bai(test_data(name + ".crai"), cram + ".bai", fixture_target_count());
        if (with_crai) fs::copy_file(test_data(name + ".crai"), cram + ".crai");
    }
    TempDir dir;
    std::string cram;
};

std::string load_error(const std::string& cram, const std::string& build_mode = "0") {
    try {
        CramIndex index(cram, "", build_mode);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// ---------------------------------------------------------------- choosing

TEST(CramIndex, ChoiceOfIndexFile) {
    struct Case {
        bool crai, bai, crai_first;
        CramIndexFile chosen;
    };
    const Case cases[] = {
        {true, true, true, CramIndexFile::CRAI},   {true, true, false, CramIndexFile::BAI},
        {true, false, true, CramIndexFile::CRAI},  {true, false, false, CramIndexFile::CRAI},
        {false, true, true, CramIndexFile::BAI},   {false, true, false, CramIndexFile::BAI},
        {false, false, true, CramIndexFile::NONE}, {false, false, false, CramIndexFile::NONE},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string cram = dir.file("x.cram");
        if (c.crai) write_file(cram + ".crai", "");
        if (c.bai) write_file(cram + ".bai", "");
        EXPECT_EQ(choose_cram_index_file(cram, c.crai_first), c.chosen)
            << "crai " << c.crai << " bai " << c.bai << " crai_first " << c.crai_first;
    }
}

TEST(CramIndex, LoadsWhicheverIndexIsThere) {
    struct Case {
        bool crai, bai;
        const char* loaded;  // suffix of the index file; "" for none
    };
    const bool crai_first = cram_index_crai_first();
    const Case cases[] = {
        {true, false, ".crai"}, {false, true, ".bai"}, {true, true, crai_first ? ".crai" : ".bai"}, {false, false, ""}};
    for (const Case& c : cases) {
        CramCopy copy("cram30.cram", c.crai, c.bai);
        SCOPED_TRACE(std::string("crai ") + (c.crai ? "yes" : "no") + ", bai " + (c.bai ? "yes" : "no"));
        if (!*c.loaded) {
            const std::string crai = copy.cram + ".crai", bai = copy.cram + ".bai";
            EXPECT_EQ(load_error(copy.cram), "Failed to find the index of " + copy.cram + ": looked for " +
                                                 (crai_first ? crai + " and " + bai : bai + " and " + crai) +
                                                 "; make it with: samtools index " + copy.cram);
            continue;
        }
        CramIndex index(copy.cram, "", "0");
        EXPECT_EQ(index.index_file, copy.cram + c.loaded);
        EXPECT_EQ(index.uses_crai(), std::string(c.loaded) == ".crai");
        EXPECT_EQ(index.crai_entries().empty(), !index.uses_crai());
    }
}

// ---------------------------------------------------------------- bad files

TEST(CramIndex, BadIndexFilesAreRefusedWhole) {
    const std::string good = gunzip(test_data("cram30.cram.crai"));
    const std::string packed = read_file(test_data("cram30.cram.crai"));
    std::string corrupt = packed;
    for (size_t i = 20; i < 40; ++i) corrupt[i] = char(~corrupt[i]);
    struct Case {
        const char* what;
        std::string file;
        bool gzip;  // write file compressed
        const char* reason;
        const char* message;
    };
    const Case cases[] = {
        {"refid -2", "-2\t1\t10\t100\t0\t10\n" + good, true, "refid -2 is malformed", "Malformed index file, refid -2\n"},
        {"truncated", packed.substr(0, packed.size() - 9), false, "the gzip stream is truncated", ""},
        {"corrupt", corrupt, false, "the gzip stream is corrupt", ""},
        {"not gzip", good, false, "the gzip stream is corrupt", ""},
        {"empty", "", false, "the gzip stream is truncated", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CramCopy copy("cram30.cram", false, false);
        if (c.gzip)
            write_gzip(copy.cram + ".crai", c.file);
        else
            write_file(copy.cram + ".crai", c.file);
        testing::internal::CaptureStderr();
        const std::string error = load_error(copy.cram);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        const std::string prefix = "failed to load index file " + copy.cram + ".crai, " + c.reason;
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    }
}

// A .crai is checked against its file: each line must name a slice of the
// file, in file order, and every slice with reads must have a line, or a
// region query could step over reads. cram30.cram holds three slices per
// container: its first line names the container at 409, slice offset 255.
TEST(CramIndex, IndexThatDoesNotIndexItsFileIsRefused) {
    const std::string good = gunzip(test_data("cram30.cram.crai"));
    const size_t second = good.find('\n') + 1, third = good.find('\n', second) + 1;
    std::string five_columns;
    for (size_t at = 0, next; at < good.size(); at = next + 1) {
        next = good.find('\n', at);
        const std::string line = good.substr(at, next - at);
        five_columns += line.substr(0, line.rfind('\t')) + "\n";
    }
    struct Case {
        const char* what;
        std::string text;
        const char* reason;  // "" when the index is sound
    };
    const Case cases[] = {
        {"five columns", five_columns, "line 1 is not six numbers"},
        {"a slice without its line", good.substr(0, second) + good.substr(third),
         "it does not index <cram>: no line names the slice at container offset 409, slice offset 4623"},
        {"lines swapped", good.substr(second, third - second) + good.substr(0, second) + good.substr(third),
         "it does not index <cram>: line 2 names a slice before that of the line above it"},
        {"blank lines", "\n" + good.substr(0, second) + " \t\r\n" + good.substr(second), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CramCopy copy("cram30.cram", false, false);
        write_gzip(copy.cram + ".crai", c.text);
        std::string reason = c.reason;
        for (size_t at; (at = reason.find("<cram>")) != std::string::npos;) reason.replace(at, 6, copy.cram);
        EXPECT_EQ(load_error(copy.cram), *c.reason ? "failed to load index file " + copy.cram + ".crai, " + reason : "");
    }
}

// Reads of a contig that the header does not name would be asked for by no
// region: the file is refused when its index is loaded.
TEST(CramIndex, SliceOfAContigTheHeaderLacksIsRefused) {
    CramCopy copy("cram21.cram", true, false);
    std::string bytes = read_file(copy.cram);
    const size_t line = bytes.find("@SQ\tSN:chr20");  // the header of version 2.1 is stored raw
    ASSERT_NE(line, std::string::npos);
    bytes.replace(line, 3, "@CO");
    write_file(copy.cram, bytes);
    testing::internal::CaptureStderr();
    try {
        CramIndex index(copy.cram, "", "0");
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "file format error");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(copy.cram + ": the container at offset ", 0), 0u) << err;
    EXPECT_NE(err.find(" holds reads of reference 1, which the header does not name\n"), std::string::npos) << err;
}

TEST(CramIndex, BaiOfAnotherReferenceCountIsRefused) {
    CramCopy copy("cram30.cram", false, false);
    crai_to_bai(test_data("cram30.cram.crai"), copy.cram + ".bai", fixture_target_count() + 1);
    EXPECT_NE(load_error(copy.cram).find("it indexes 3 references, " + copy.cram + " has 2"), std::string::npos);
}

TEST(CramIndex, CraiOfSeveralGzipMembersIsReadWhole) {
    const std::string good = gunzip(test_data("cram30.cram.crai"));
    CramCopy copy("cram30.cram", false, false);
    const size_t half = good.find('\n', good.size() / 2) + 1;
    write_gzip(copy.cram + ".crai", good.substr(0, half));
    write_gzip(copy.dir.file("tail.gz"), good.substr(half));
    write_file(copy.cram + ".crai", read_file(copy.cram + ".crai") + read_file(copy.dir.file("tail.gz")));
    CramIndex index(copy.cram, "", "0");
    EXPECT_EQ(index.crai_entries().size(), size_t(std::count(good.begin(), good.end(), '\n')));
}

// ---------------------------------------------------------------- crai_to_bai

TEST(CramIndex, DerivedBaiCarriesSliceNumbers) {
    // Slices in separate 16 kb windows, so that each has a bin and a linear
    // entry of its own; the line after the first unplaced one is not read.
    TempDir dir;
    const std::string crai = dir.file("x.cram.crai");
    write_gzip(crai,
               "0\t1\t100\t1000\t0\t500\n"
               "0\t16385\t100\t1000\t5000\t500\n"
               "0\t32769\t100\t2000\t0\t500\n"
               "0\t49153\t0\t2500\t0\t10\n"  // span 0
               "-1\t0\t1\t3000\t0\t100\n"
               "1\t1\t100\t4000\t0\t500\n");
    crai_to_bai(crai, dir.file("x.cram.bai"), 2);
    BamIndex index(dir.file("x.cram"), 0, "0");
    index.load(dir.file("x.cram").c_str(), 2);
    auto v = [](uint64_t container, uint64_t slice) { return container << 16 | slice; };
    struct Case {
        int tid;
        uint32_t beg, end;
        std::vector<BamChunk> chunks;
    };
    const Case cases[] = {
        {0, 0, 100, {{v(1000, 0), v(1000, 1)}}},
        {0, 16384, 16484, {{v(1000, 1), v(2000, 0)}}},
        {0, 32768, 32868, {{v(2000, 0), v(2500, 0)}}},
        {0, 49152, 49153, {{v(2500, 0), v(3000, 0)}}},
        {1, 0, 100, {}},
    };
    for (const Case& c : cases) {
        std::vector<BamChunk> chunks;
        EXPECT_EQ(index.query(c.tid, c.beg, c.end, chunks), 0);
        EXPECT_EQ(chunks, c.chunks) << c.tid << ":" << c.beg;
    }
    EXPECT_EQ(index.tables.linear[0], (std::vector<uint64_t>{v(1000, 0), v(1000, 1), v(2000, 0), v(2500, 0)}));
    EXPECT_EQ(index.no_coor_offset(false).offset, v(3000, 0));
}

// ---------------------------------------------------------------- regions

class CramIndexFixture : public ::testing::TestWithParam<const char*> {};

// The .bai answers by 16 kb windows, the .crai by slices: the .bai's
// container may come earlier, never later, and is the same where a contig's
// reads begin and for the unplaced reads.
TEST_P(CramIndexFixture, CraiAndDerivedBaiFindTheSameContainers) {
    CramCopy with_crai(GetParam(), true, false);
    CramCopy with_bai(GetParam(), false, true);
    CramIndex crai(with_crai.cram, "", "0");
    CramIndex bai(with_bai.cram, "", "0");
    ASSERT_TRUE(crai.uses_crai());
    ASSERT_FALSE(bai.uses_crai());
    struct Region {
        int tid;
        uint32_t beg;
        bool same;
    };
    const Region regions[] = {{0, 0, true},     {1, 0, true},     {-1, 0, true},   {0, 1000, false},
                              {0, 3000, false}, {1, 2500, false}, {1, 5990, false}};
    for (const Region& r : regions) {
        SCOPED_TRACE(std::to_string(r.tid) + ":" + std::to_string(r.beg));
        int64_t from_crai = -1, from_bai = -1;
        ASSERT_TRUE(crai.first_container(r.tid, r.beg, r.beg + 100, from_crai));
        ASSERT_TRUE(bai.first_container(r.tid, r.beg, r.beg + 100, from_bai));
        if (r.same)
            EXPECT_EQ(from_bai, from_crai);
        else
            EXPECT_LE(from_bai, from_crai);
        // The .crai's own answers: the entry, and the chunk from its slice.
        CramIndex::IndexQueryResult result;
        ASSERT_EQ(crai.query(r.tid, r.beg, r.beg + 100, &result), 0);
        EXPECT_EQ(result.entry->container_offset, from_crai);
        EXPECT_EQ(result.entry->refid, r.tid);
        EXPECT_GT(int64_t(result.entry->start) + result.entry->span, int64_t(r.beg));
        std::vector<BamChunk> chunks;
        ASSERT_EQ(crai.query(r.tid, r.beg, r.beg + 100, chunks), 0);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(int64_t(chunks[0].beg >> 16), from_crai);
        EXPECT_EQ(chunks[0].end, UINT64_MAX);
    }
    EXPECT_EQ(crai.no_coor_offset(true).offset >> 16, uint64_t(crai.crai_entries().back().container_offset));
    int64_t none = 0;
    EXPECT_FALSE(crai.first_container(0, 7000, 7100, none));
    EXPECT_FALSE(crai.first_container(5, 0, 100, none));
}

// A rebuild makes both files again: the .crai as samtools made it, the .bai
// as derived from it.
TEST_P(CramIndexFixture, RebuildRecreatesBothIndexFiles) {
    CramCopy copy(GetParam(), false, false);
    write_file(copy.cram + ".crai", "stale");
    CramIndex index(copy.cram, "", "2");
    EXPECT_EQ(gunzip(copy.cram + ".crai"), gunzip(test_data(std::string(GetParam()) + ".crai")));
    CramCopy derived(GetParam(), false, true);
    EXPECT_EQ(read_file(copy.cram + ".bai"), read_file(derived.cram + ".bai"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CramIndexFixture, ::testing::Values("cram30.cram", "cram21.cram"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

TEST(CramIndex, RebuildOfWhatIsNoCramFileFails) {
    TempDir dir;
    const std::string path = dir.file("x.cram");
    write_file(path, "not a CRAM file\n");
    testing::internal::CaptureStderr();
    const std::string error = load_error(path, "2");
    testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(path + ".bai"));
}

}  // namespace

namespace {
// On the shared sample, whose contig of 700 kb spans many 16 kb windows:
// the rebuilt .crai is samtools' one, and its derived .bai never points
// past the slice the .crai names.
TEST(CramIndexSlow, SharedSampleRebuildAndRegions) {
    const std::string sample = shared_data("sample.cram");
    if (sample.empty() || shared_data("sample.cram.crai").empty()) return;
    TempDir dir;
    const std::string cram = dir.file("sample.cram");
    fs::create_symlink(sample, cram);
    CramIndex rebuilt(cram, "", "2");
    EXPECT_EQ(gunzip(cram + ".crai"), gunzip(sample + ".crai"));
    fs::remove(cram + ".crai");
    CramIndex bai(cram, "", "0");
    ASSERT_FALSE(bai.uses_crai());
    fs::copy_file(sample + ".crai", cram + ".crai");
    CramIndex with_crai(cram, "", "1");
    ASSERT_EQ(with_crai.uses_crai(), cram_index_crai_first());
    const CramIndex& by_slice = with_crai.uses_crai() ? with_crai : rebuilt;
    int checked = 0;
    for (const auto& [tid, length] : {std::pair{0, 81188u}, std::pair{1, 700000u}, std::pair{-1, 1u}}) {
        for (uint32_t beg = 0; beg < length; beg += 7919) {
            SCOPED_TRACE(std::to_string(tid) + ":" + std::to_string(beg));
            int64_t from_crai = -1, from_bai = -1;
            if (!by_slice.first_container(tid, beg, beg + 100, from_crai)) continue;
            ASSERT_TRUE(bai.first_container(tid, beg, beg + 100, from_bai));
            if (beg == 0)
                EXPECT_EQ(from_bai, from_crai);
            else
                EXPECT_LE(from_bai, from_crai);
            ++checked;
        }
    }
    EXPECT_GT(checked, 90);
}
}  // namespace
