#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/thread_coop.h"
#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/TestSupport.h"
#include "VcfWriterTestSupport.h"

using namespace vcf_writer_test;

namespace {
struct IndexCase {
    std::string name;
    std::vector<Record> records;
    std::string error;  // expected message with FILE for the input path; empty: success
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

std::string input_text(const std::vector<Record>& records) {
    std::string text = header_text();
    for (const Record& r : records) text += record_line(r);
    return text;
}

std::string with_file(std::string text, const std::string& file) {
    const size_t at = text.find("FILE");
    return at == std::string::npos ? text : text.replace(at, 4, file);
}

std::vector<IndexCase> index_cases() {
    return {
        {"sorted", {{"chr1", 5, 1, 0}, {"chr1", 5, 2, 0}, {"chr1", 900, 1, 70000}, {"chr3", 1, 1, 0}}, ""},
        // REF and the INFO column beyond the first 1023 bytes of the line.
        {"long_lines", {{"chr1", 5, 3000, 0}, {"chr1", 6, 40000, 0}, {"chr2", 10, 2000, 90000}}, ""},
        {"unsorted", {{"chr1", 100, 1, 0}, {"chr1", 200, 1, 0}, {"chr1", 150, 1, 0}},
         "Input file FILE is not sorted at line 10 (chr1:150)"},
        {"resuming_contig", {{"chr1", 100, 1, 0}, {"chr2", 5, 1, 0}, {"chr1", 300, 1, 0}},
         "Input file FILE is not sorted at line 10: the records of contig chr1 resume after another contig"},
        {"position_zero", {{"chr1", 5, 1, 0}, {"chr1", 0, 1, 0}}, "Bad position at line 9 of file FILE"},
    };
}

class IndexVcfFile : public testing::TestWithParam<IndexCase> {};

// Every record is found by a query over its last base.
void expect_indexed(const std::string& path, const std::vector<Record>& records) {
    auto index = create_genome_index(path.c_str(), GenomeIndex::Options{"vcf"});
    ASSERT_TRUE(index->load(path.c_str()));
    EXPECT_GT(index->total(), 0u);
    for (const Record& r : records) {
        const uint32_t last = r.end ? r.end - 1 : r.pos - 2 + uint32_t(r.refLength);
        std::vector<GenomeIndex::Chunk> chunks;
        ASSERT_NE(index->find(r.contig), nullptr);
        index->find(r.contig)->query(last, last + 1, chunks);
        EXPECT_FALSE(chunks.empty()) << r.contig << ":" << r.pos;
    }
}
}  // namespace

TEST_P(IndexVcfFile, CopiesAndIndexesOrRefuses) {
    const IndexCase& c = GetParam();
    for (const char* dst : {"copy.vcf.gz", "copy.vcf", ""}) {
        TempDir dir;
        const std::string src = dir.file("in.vcf");
        write_file(src, input_text(c.records));
        const std::string out = *dst ? dir.file(dst) : "";
        try {
            indexVcfFile(src.c_str(), *dst ? out.c_str() : nullptr, nullptr);
            EXPECT_EQ(c.error, "") << dst;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), with_file(c.error, src)) << dst;
            continue;
        }
        const std::string indexed = *dst ? out : src;
        EXPECT_EQ(output_text(indexed), input_text(c.records));
        expect_indexed(indexed, c.records);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IndexVcfFile, testing::ValuesIn(index_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(IndexVcfFileErrors, Messages) {
    TempDir dir;
    const std::string src = dir.file("in.vcf");
    write_file(src, header_text() + "chr1\t5\t.\n");
    const std::vector<std::pair<std::string, std::string>> cases{
        {dir.file("out.vcf"), "Too few fields at line 8"},
        {"/nonexistent-folder/out.vcf", "Failed to create file /nonexistent-folder/out.vcf, No such file or directory"},
    };
    for (const auto& [dst, message] : cases) {
        try {
            indexVcfFile(src.c_str(), dst.c_str(), nullptr);
            ADD_FAILURE() << "no exception for " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    const std::string missing = dir.file("missing.vcf");
    try {
        indexVcfFile(missing.c_str(), dir.file("x.vcf").c_str(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file " + missing + ", No such file or directory");
    }
}

// A .tbi addresses positions up to 2^29: a record past that ends the copy
// naming the contig, the position and the index file, rather than leaving
// an index that the loader refuses; an .idx holds it.
TEST(IndexVcfFileErrors, PositionsBeyondWhatATbiAddresses) {
    TempDir dir;
    const std::string src = dir.file("in.vcf");
    const std::vector<Record> records = {{"chr1", 536870912, 1, 0}, {"chr1", 536870913, 1, 0}};
    write_file(src, input_text(records));
    const std::string tbi = dir.file("out.vcf.gz");
    try {
        indexVcfFile(src.c_str(), tbi.c_str(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot index chr1:536870913 in " + tbi + ".tbi, which holds positions up to 536870912 only");
    }
    const std::string idx = dir.file("out.vcf");
    indexVcfFile(src.c_str(), idx.c_str(), nullptr);
    expect_indexed(idx, records);

    // The last position a .tbi addresses is indexed and found.
    write_file(src, input_text({records[0]}));
    indexVcfFile(src.c_str(), tbi.c_str(), nullptr);
    expect_indexed(tbi, {records[0]});
}

// An open stream is read in place of the named file, which then only names
// it in messages; the caller's descriptor stays open.
TEST(IndexVcfFileStream, ReadsTheStream) {
    TempDir dir;
    const std::vector<Record> records{{"chr1", 5, 1, 0}, {"chr2", 10, 2000, 90000}};
    const std::string src = dir.file("in.vcf");
    write_file(src, input_text(records));
    FILE* stream = fopen(src.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    const std::string dst = dir.file("copy.vcf.gz");
    indexVcfFile("stream", dst.c_str(), stream);
    EXPECT_NE(fcntl(fileno(stream), F_GETFD), -1) << "the caller's descriptor was closed";
    fclose(stream);
    EXPECT_EQ(output_text(dst), input_text(records));
    expect_indexed(dst, records);
}

namespace {
// Records over three contigs; the line that ends a padded contig, or the
// file, is stretched so that it ends exactly where a BGZF block is full.
std::string blocks_text(const std::string& padded) {
    constexpr size_t kBlockData = 65280;
    std::string text = header_text();
    uint32_t pos = 1;
    for (const char* contig : {"chr1", "chr2", "chr3"}) {
        for (int i = 0; i < 9000; ++i, pos += 7) text += record_line({contig, pos, 1 + i % 5, 0});
        if (padded == contig || (padded == "end" && std::string(contig) == "chr3")) {
            Record last{contig, pos += 7, 1, 0};
            const size_t plain = record_line(last).size();
            last.refLength += int(kBlockData - (text.size() + plain) % kBlockData);
            text += record_line(last);
        }
    }
    return text;
}
}  // namespace

// Compressing on a pool changes nothing: the same bytes and the same index,
// also where a contig starts, or the data ends, at a block border.
TEST(IndexVcfFilePool, SameBytesAndIndexAsWithoutAPool) {
    for (const std::string padded : {"none", "chr1", "end"}) {
        SCOPED_TRACE(padded);
        TempDir dir;
        const std::string src = dir.file("in.vcf");
        write_file(src, blocks_text(padded));
        const std::string alone = dir.file("alone.vcf.gz"), pooled = dir.file("pooled.vcf.gz");
        indexVcfFile(src.c_str(), alone.c_str(), nullptr);
        thread_coop pool;
        std::vector<std::function<void()>> mains{[&] { indexVcfFile(src.c_str(), pooled.c_str(), nullptr, &pool); }};
        for (int t = 1; t < 4; ++t) mains.emplace_back([] {});
        pool.spawn_all(std::move(mains));
        pool.join_all();
        EXPECT_TRUE(read_file(alone) == read_file(pooled)) << "the compressed bytes differ";
        EXPECT_TRUE(read_file(alone + ".tbi") == read_file(pooled + ".tbi")) << "the indexes differ";
        EXPECT_GT(read_file(src).size(), 10 * 65280u) << "too few blocks to compress in parallel";
    }
}
