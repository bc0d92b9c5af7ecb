// The indexed VCF reader: columns located in place, the checks on opening,
// windows and fetches over plain files with a .idx and BGZF files with a
// .tbi, long lines, and the errors of damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "readdata/io/BGZFHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfCacheTestSupport.h"

namespace {
const std::string HEADER =
    "##fileformat=VCFv4.2\n##contig=<ID=c1,length=100000>\n##contig=<ID=c2,length=100000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

std::string data_line(const std::string& contig, uint32_t pos, const std::string& ref, const std::string& info = ".") {
    return contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\tA\t50\tPASS\t" + info + "\tGT\t0/1\n";
}

// Records every 37 bases on c1 with a few deletions and END= blocks that
// reach far, and a handful on c2.
std::string small_vcf() {
    std::string text = HEADER;
    for (uint32_t pos = 1; pos < 20000; pos += 37) {
        if (pos % 1000 < 37) text += data_line("c1", pos, "ACGTACGTAC");
        else if (pos % 3001 < 37) text += data_line("c1", pos, "N", "DP=3;END=" + std::to_string(pos + 2500));
        else text += data_line("c1", pos, "C");
    }
    for (uint32_t pos : {5u, 60000u, 99999u}) text += data_line("c2", pos, "G");
    return text;
}

// The records of contig overlapping [begin, end), from the whole text.
std::string scanned(const std::string& text, const std::string& contig, uint32_t begin, uint32_t end) {
    std::string found;
    vcf_indexing::Record record;
    size_t at = 0;
    while (at < text.size()) {
        const size_t next = text.find('\n', at) + 1;
        if (vcf_indexing::parse_record(text.substr(at, next - at), record) && record.contig == contig &&
            record.start < end && record.end > begin)
            found += record.text;
        at = next;
    }
    return found;
}

// Renames a contig of the index beside path in place (same length): in the
// section of a .idx (its last mention), in the names of a .tbi.
void rename_in_index(const std::string& path, const std::string& from, const std::string& to) {
    const bool tbi = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    const std::string indexPath = path + (tbi ? ".tbi" : ".idx");
    std::string bytes;
    if (tbi) {
        BGZFHandle in;
        ASSERT_EQ(in.open_stream(indexPath.c_str(), "r"), 0);
        char buffer[65536];
        for (ssize_t n; (n = in.read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
        in.close();
    } else {
        bytes = read_file(indexPath);
    }
    const std::string key = from + std::string(1, '\0');
    const size_t at = tbi ? bytes.find(key) : bytes.rfind(key);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, from.size(), to);
    if (tbi) {
        BGZFHandle out;
        ASSERT_EQ(out.open_stream(indexPath.c_str(), "w"), 0);
        ASSERT_EQ(out.write(bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_EQ(out.close(), 0);
    } else {
        write_file(indexPath, bytes);
    }
}

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}
}  // namespace

TEST(VCFCache, ParseLineLocatesColumnsAndEnd) {
    struct Case {
        std::string line;
        int answer;
        int32_t pos;
        uint32_t end;
        std::vector<std::string> columns;  // ID to first sample
    } cases[] = {
        {"c1\t100\trs1\tACG\tA\t50\tPASS\tDP=3\tGT:DP\t0/1:3\t1/1:4", 0, 99, 102,
         {"rs1", "ACG", "A", "50", "PASS", "DP=3", "GT:DP", "0/1:3\t1/1:4"}},
        {"c1\t100\t.\tA\t<*>\t.\t.\tEND=250\tGT\t0/0", 0, 99, 250, {".", "A", "<*>", ".", ".", "END=250", "GT", "0/0"}},
        {"c1\t100\t.\tA\t<*>\t.\t.\tDP=2;END=300;X=1", 0, 99, 300, {".", "A", "<*>", ".", ".", "DP=2;END=300;X=1", "", ""}},
        {"c1\t100\t.\tAC\tA\t.\t.\tSVEND=300;XEND=9", 0, 99, 101, {".", "AC", "A", ".", ".", "SVEND=300;XEND=9", "", ""}},
        {"c1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=120\tGT\t0/0", 0, 99, 120,
         {".", "A", "<NON_REF>", ".", ".", "END=120", "GT", "0/0"}},
        {"c1\t100\t.\tA\tG,<NON_REF>\t.\t.\t.\tGT\t0/1", 0, 99, 100,
         {".", "A", "G,<NON_REF>", ".", ".", ".", "GT", "0/1"}},
        {"c1\t7\t.\tTTTT", 0, 6, 10, {".", "TTTT", "", "", "", "", "", ""}},
        // Lines cut short: no REF, or an END that is cut or before POS.
        {"c1\t7\t", -1, 0, 0, {}},
        {"c1\t7\t.\tA\t<*>\t.\t.\tEND=abc", -1, 0, 0, {}},
        {"c1\t7\t.\tA\t<*>\t.\t.\tEND=", -1, 0, 0, {}},
        {"c1\t70\t.\tA\t<*>\t.\t.\tEND=6", -1, 0, 0, {}},
        {"c1\t7\t.\tA\t<*>\t.\t.\tEND=7;DP=3", 0, 6, 7, {".", "A", "<*>", ".", ".", "END=7;DP=3", "", ""}},
        {"c1\t7", -1, 0, 0, {}},
        {"c1", -1, 0, 0, {}},
        {"c1\tX7\t.\tA", -1, 0, 0, {}},
        {"c1\t0\t.\tA", -1, 0, 0, {}},
        {"c1\t99999999999\t.\tA", -1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        VCFRecord rec;
        ASSERT_EQ(VCFCache::parseLine(rec, line.data()), c.answer) << c.line;
        if (c.answer != 0) continue;
        EXPECT_STREQ(rec.chrom(), "c1");
        EXPECT_EQ(rec.pos, c.pos) << c.line;
        EXPECT_EQ(rec.end, c.end) << c.line;
        for (int col = 0; col < VCFRecord::COLUMNS; ++col)
            EXPECT_EQ(rec.column(VCFRecord::Column(col)), c.columns[size_t(col)]) << c.line << " column " << col;
        EXPECT_EQ(rec.refLength, int32_t(c.columns[VCFRecord::REF].size())) << c.line;
        EXPECT_EQ(rec.altIsNonRef, c.columns[VCFRecord::ALT] == "<NON_REF>") << c.line;
    }
}

TEST(VCFCache, OpeningChecksFileAndIndex) {
    TempDir dir;
    open_text(dir, small_vcf(), "noindex.vcf.gz");
    struct Case {
        std::string name, text, message, after;  // after the path; "%" stands for it
    } cases[] = {
        {"absent.vcf", "", "Failed to open vcf file ", ""},
        {"empty.vcf", "", "Empty vcf file ", ""},
        {"columns.vcf", "#CHROM\tPOS\n", "Unrecognized format for vcf file ", ""},
        {"v3.vcf", "##fileformat=VCFv3.3\n", "Unsupported format v3.3 for vcf file ", ""},
        {"noindex.vcf.gz", "", "Failed to find the index of ",
         ": looked for %.tbi and %.idx; make it with: tabix -p vcf %"},
    };
    for (const Case& c : cases) {
        if (c.name != "absent.vcf" && c.name != "noindex.vcf.gz") open_text(dir, c.text, c.name);
        const std::string path = dir.file(c.name);
        std::string after = c.after;
        for (size_t at; (at = after.find('%')) != std::string::npos;) after.replace(at, 1, path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(error_of([&] { VCFCache cache(path.c_str()); }), c.message + path + after);
        testing::internal::GetCapturedStderr();
    }
}

// An index whose contig name was damaged would hide that contig's records:
// it is refused on opening, naming the index file. The header tells, or
// (without contig lines) the line where the records begin; a header that
// only misses a contig of the data is no error.
TEST(VCFCache, IndexNamingAnotherContigIsRefused) {
    const std::string lines = data_line("c1", 100, "A") + data_line("c2", 100, "A") + data_line("c5", 7, "A");
    const std::string bare = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    for (const std::string name : {"x.vcf", "x.vcf.gz"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        std::string path = write_indexed_vcf(dir, name, HEADER + lines);
        const std::string indexPath = path + (name == "x.vcf" ? ".idx" : ".tbi");
        {
            VCFCache cache(path.c_str());
            cache.setContig("c5");
            EXPECT_EQ(fetch_text(cache, 0, 100), data_line("c5", 7, "A"));
        }
        rename_in_index(path, "c2", "c3");
        EXPECT_EQ(error_of([&] { VCFCache cache(path.c_str()); }),
                  "Corrupted index file " + indexPath + ": contig c3 is not in the header of " + path);

        write_indexed_vcf(dir, name, bare + lines);
        rename_in_index(path, "c2", "c3");
        EXPECT_EQ(error_of([&] { VCFCache cache(path.c_str()); }),
                  "Corrupted index file " + indexPath + ": the records of contig c3 begin with a line of contig c2");
    }
}

// A CR before the line feed (CRLF line ends) is no part of the last column:
// the records read as those of the same file with LF line ends.
TEST(VCFCache, CrLfLineEndsReadAsLf) {
    std::string crlf = small_vcf();
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    for (const std::string name : {"crlf.vcf", "crlf.vcf.gz"}) {
        TempDir dir;
        const std::string path = write_indexed_vcf(dir, name, crlf);
        VCFCache cache(path.c_str());
        cache.setContig("c1");
        EXPECT_TRUE(same_lines(fetch_text(cache, 3000, 9000), scanned(small_vcf(), "c1", 3000, 9000))) << name;
        cache.setContig("c2");
        EXPECT_EQ(fetch_text(cache, 0, 100000), scanned(small_vcf(), "c2", 0, 100000)) << name;
    }
}

class VCFCacheKinds : public testing::TestWithParam<std::string> {};

// Windows of many sizes, each read as a Walker reads, give the records of a
// whole-file scan; a copy answers the same from its own position.
TEST_P(VCFCacheKinds, WalksEqualTheScan) {
    TempDir dir;
    const std::string text = small_vcf();
    VCFCache cache(write_indexed_vcf(dir, GetParam(), text).c_str());
    VCFCache copy(cache);
    EXPECT_EQ(&copy.genomeIndex(), &cache.genomeIndex());
    for (uint32_t step : {1u, 50u, 999u, 2000u, 16384u, 100000u}) {
        for (const std::string contig : {"c1", "c2"}) {
            EXPECT_EQ(walk_text(cache, contig, 100000, step), scanned(text, contig, 0, 100000)) << contig << step;
            copy.setContig(contig.c_str());
            EXPECT_EQ(fetch_text(copy, 0, 100000), scanned(text, contig, 0, 100000)) << contig;
            copy.setContig(nullptr);
        }
    }
}

// Single ranges after a fresh setContig (read from the index) and moving on
// from there: the borders of records, deletions and END= blocks that span
// the range start, jumps forward past everything cached.
TEST_P(VCFCacheKinds, RangesEqualTheScan) {
    TempDir dir;
    const std::string text = small_vcf();
    VCFCache cache(write_indexed_vcf(dir, GetParam(), text).c_str());
    const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> walks = {
        {{0, 1}, {1, 2}, {36, 37}, {37, 38}},                // pos = end and end = start left out
        {{1000, 1001}, {1005, 1006}, {1009, 1010}},          // inside a 10-base deletion
        {{3010, 3011}, {5000, 5100}, {5500, 5600}},          // inside an END= block
        {{100, 200}, {15000, 15001}, {19990, 30000}},        // jumps past the cache
        {{50000, 60000}, {99990, 100000}},                   // past the last record
    };
    for (const auto& walk : walks) {
        cache.setContig("c2");
        cache.setContig("c1");
        for (const auto& [begin, end] : walk)
            EXPECT_EQ(fetch_text(cache, begin, end), scanned(text, "c1", begin, end)) << begin << "-" << end;
    }
}

// Engines read their own copies on their own threads at the same time, each
// with its own read position and the blocks of its thread's pool.
TEST_P(VCFCacheKinds, CopiesReadOnTheirOwnThreads) {
    TempDir dir;
    const std::string text = small_vcf();
    const VCFCache original(write_indexed_vcf(dir, GetParam(), text).c_str());
    std::vector<std::string> walks(6);
    std::vector<std::thread> engines;
    for (size_t i = 0; i < walks.size(); ++i) {
        engines.emplace_back([&, i] {
            VCFCache copy(original);
            for (int round = 0; round < 5; ++round)
                walks[i] += walk_text(copy, i % 2 ? "c2" : "c1", 100000, uint32_t(97 * (i + 1) * (round + 1)));
        });
    }
    for (std::thread& engine : engines) engine.join();
    for (size_t i = 0; i < walks.size(); ++i) {
        std::string expected;
        for (int round = 0; round < 5; ++round) expected += scanned(text, i % 2 ? "c2" : "c1", 0, 100000);
        EXPECT_TRUE(same_lines(walks[i], expected)) << "engine " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, VCFCacheKinds, testing::Values("small.vcf", "small.vcf.gz"),
                         [](const auto& info) { return info.param == "small.vcf" ? "PlainWithIdx" : "BgzfWithTbi"; });

TEST(VCFCache, UnknownContigAndPassedWindowHoldNothing) {
    TempDir dir;
    VCFCache cache(write_indexed_vcf(dir, "small.vcf.gz", small_vcf()).c_str());
    cache.setContig("chrQ");
    EXPECT_EQ(fetch_text(cache, 0, 100000), "");
    cache.setContig("c2");
    EXPECT_NE(fetch_text(cache, 0, 10), "");
    cache.advance(100000, 100000);
    EXPECT_EQ(cache.size(), 0u);
    std::vector<const VCFRecord*> found;
    cache.fetch(0, 100000, found);
    EXPECT_TRUE(found.empty());
}

// Lines of about 8000 bytes, two to a pooled block, every 500 bases: a load
// reads whole blocks until it is 2000 bases past its start and stops before
// a block that would start beyond; moving the window releases whole blocks.
TEST(VCFCache, LoadsReadAheadAndReleasesWholeBlocks) {
    TempDir dir;
    std::string text = HEADER;
    for (uint32_t pos = 1; pos < 20000; pos += 500) text += data_line("c1", pos, "A", "X=" + std::string(8000, 'x'));
    VCFCache cache(write_indexed_vcf(dir, "wide.vcf", text).c_str());
    cache.setContig("c1");
    cache.advance(0, 1);
    EXPECT_EQ(cache.size(), 4u);  // 1, 501, 1001, 1501
    EXPECT_EQ(cache.heldBlocks(), 2);
    std::vector<const VCFRecord*> found;
    cache.fetch(0, 20000, found);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found.back()->pos, 1500);
    cache.advance(502, 3000);  // the first block's records end by 502
    EXPECT_EQ(cache.heldBlocks(), 3);
    EXPECT_EQ(fetch_text(cache, 502, 3000), scanned(text, "c1", 502, 3000));
    cache.advance(30000, 30000);
    EXPECT_EQ(cache.heldBlocks(), 0);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(VCFCache, ReadHeaderLeavesThePosition) {
    TempDir dir;
    const std::string text = small_vcf();
    VCFCache cache(write_indexed_vcf(dir, "small.vcf", text).c_str());
    cache.setContig("c1");
    const std::string first = fetch_text(cache, 0, 3000);
    VCFHeader header;
    cache.readHeader(header);
    EXPECT_EQ(header.samples, std::vector<std::string>{"S1"});
    EXPECT_EQ(fetch_text(cache, 3000, 9000), scanned(text, "c1", 3000, 9000));
    EXPECT_EQ(first, scanned(text, "c1", 0, 3000));
}

// Lines longer than a pooled block move the cache to heap blocks; the
// columns of a line are found wherever they start, past 32 KiB too.
TEST(VCFCache, LongLinesAndFarColumns) {
    TempDir dir;
    std::string text = HEADER + data_line("c1", 10, "A");
    for (size_t infoLength : {16300u, 16400u, 40000u, 70000u, 300000u})
        text += data_line("c1", uint32_t(infoLength), "A", "X=" + std::string(infoLength, 'x'));
    text += data_line("c1", 400000, "A");
    VCFCache cache(write_indexed_vcf(dir, "long.vcf", text).c_str());
    cache.setContig("c1");
    cache.advance(0, 1000000);
    std::vector<const VCFRecord*> found;
    cache.fetch(0, 1000000, found);
    ASSERT_EQ(found.size(), 7u);
    for (const VCFRecord* rec : found) {
        EXPECT_STREQ(rec->column(VCFRecord::FORMAT), "GT");
        EXPECT_STREQ(rec->column(VCFRecord::FIRST_SAMPLE), "0/1");
    }
    EXPECT_EQ(walk_text(cache, "c1", 1000000, 1000), scanned(text, "c1", 0, 1000000));
}

TEST(VCFCache, LineLongerThanTheLargestBlock) {
    TempDir dir;
    const std::string text = HEADER + data_line("c1", 10, "A", std::string(17 << 20, 'x'));
    VCFCache cache(write_indexed_vcf(dir, "huge.vcf", text).c_str());
    cache.setContig("c1");
    EXPECT_EQ(error_of([&] { cache.advance(0, 100); }), "Cannot handle vcf lines longer than 16777191");
}

// Damaged data under a sound index: the bytes are changed in place after
// indexing, so that the index still points at the same lines.
TEST(VCFCache, DamagedLinesUnderTheIndex) {
    const std::string good = HEADER + data_line("c1", 100, "A") + data_line("c1", 500, "A", "END=600") +
                             data_line("c1", 900, "A") + data_line("c2", 100, "A");
    // The message, the file's path and what follows it: the record and its
    // fault, where the line tells them.
    struct Case {
        std::string name, from, to, message, fault;
    } cases[] = {
        {"two columns", "c1\t500\t.\tA\tA\t50\tPASS\tEND=600\tGT\t0/1\n",
         "c1\t500" + std::string(29, 'x') + "\n", "Corrupted vcf file ", ""},
        {"other contig", "c1\t500\t", "c3\t500\t", "Corrupted index for ", ""},
        {"unsorted", "c1\t900\t", "c1\t400\t", "Unsorted vcf file ",
         ": the record at c1:400 ends before 500, where an earlier record starts"},
        {"bad position", "c1\t500\t", "c1\t5x0\t", "Corrupted vcf file ", ""},
        {"END no number", "END=600", "END=abc", "Corrupted vcf file ",
         ": the record at c1:500 has an END that is no position"},
        {"END before POS", "END=600", "END=060", "Corrupted vcf file ",
         ": the record at c1:500 has an END before its POS"},
    };
    for (const std::string name : {"damaged.vcf", "damaged.vcf.gz"}) {
        for (const Case& c : cases) {
            TempDir dir;
            const std::string path = write_indexed_vcf(dir, name, good);
            const size_t goodSize = read_file(path).size();
            std::string damaged = good;
            ASSERT_EQ(c.from.size(), c.to.size());
            damaged.replace(damaged.find(c.from), c.from.size(), c.to);
            // The data is small enough to be one block either way, but a BGZF
            // block compressed to another length moves the end of the data
            // from where the index puts it: that index is refused on opening.
            open_text(dir, damaged, name);
            if (read_file(path).size() != goodSize) {
                EXPECT_EQ(error_of([&] { VCFCache cache(path.c_str()); }),
                          "Index " + path + ".tbi does not fit " + path +
                              ": it ends the records where no block of the file is")
                    << name << " " << c.name;
                continue;
            }
            VCFCache cache(path.c_str());
            cache.setContig("c1");
            EXPECT_EQ(error_of([&] { fetch_text(cache, 0, 1000); }), c.message + path + c.fault)
                << name << " " << c.name;
            // What was read before the failure stays valid.
            std::vector<const VCFRecord*> kept;
            cache.fetch(0, 1000, kept);
            for (const VCFRecord* rec : kept)
                EXPECT_NE(damaged.find(record_text(*rec)), std::string::npos) << name << " " << c.name;
        }
    }
}
