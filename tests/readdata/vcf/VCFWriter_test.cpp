#include "readdata/vcf/VCFWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "readdata/index/GenomeIndexFactory.h"
#include "support/TestSupport.h"
#include "VcfWriterTestSupport.h"

using namespace vcf_writer_test;

namespace {
struct OutputCase {
    std::string file;
    bool noOptimize;
    std::string indexSuffix;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.file << (c.noOptimize ? " unoptimised" : ""); }

class PieceOutput : public testing::TestWithParam<OutputCase> {};

std::unique_ptr<GenomeIndex> load_index(const std::string& path) {
    auto index = create_genome_index(path.c_str(), GenomeIndex::Options{"vcf"});
    EXPECT_TRUE(index->load(path.c_str())) << path;
    return index;
}

// The index finds each record's line, whatever piece it came from.
void expect_records_found(const std::string& path, const GenomeIndex& index, const std::vector<Piece>& pieces) {
    std::unique_ptr<IOHandle> in = open_iohandle(path.c_str(), "r");
    std::string line;
    for (const Piece& piece : pieces)
        for (const Record& r : piece.records) {
            std::vector<GenomeIndex::Chunk> chunks;
            const uint32_t last = r.end ? r.end - 1 : r.pos - 1 + uint32_t(r.refLength) - 1;
            ASSERT_NE(index.find(r.contig), nullptr) << r.contig;
            index.find(r.contig)->query(last, last + 1, chunks);
            bool found = false;
            for (const auto& chunk : chunks) {
                in->seek(chunk.start, SEEK_SET);
                char buffer[8192];
                while (!found && in->tell() < chunk.end) {
                    ssize_t n = in->read_until(buffer, sizeof buffer, '\n');
                    if (n <= 0) break;
                    found = std::string(buffer, size_t(n)) == record_line(r);
                }
            }
            EXPECT_TRUE(found) << record_line(r);
        }
}
}  // namespace

TEST_P(PieceOutput, ClonesWritePiecesThatMergeIntoOneIndexedFile) {
    TempDir dir;
    const std::string path = dir.file(GetParam().file);
    const std::vector<Piece> pieces = sample_pieces();
    write_output(path, pieces, GetParam().noOptimize);

    EXPECT_EQ(output_text(path), header_text() + records_text(pieces));
    EXPECT_EQ(access((path + GetParam().indexSuffix).c_str(), F_OK), 0);
    std::unique_ptr<GenomeIndex> index = load_index(path);
    // A contig whose pieces had no record keeps its entry only unoptimised.
    EXPECT_EQ(index->find("chr2") != nullptr, GetParam().noOptimize);
    expect_records_found(path, *index, pieces);
    EXPECT_EQ(folder_entries(dir.path()).size(), 2u) << "temporary files left behind";
}

INSTANTIATE_TEST_SUITE_P(Outputs, PieceOutput,
                         testing::Values(OutputCase{"out.vcf.gz", false, ".tbi"}, OutputCase{"out.vcf.gz", true, ".tbi"},
                                         OutputCase{"out.vcf", false, ".idx"}),
                         [](const auto& info) {
                             return std::string(info.param.indexSuffix == ".tbi" ? "bgzf" : "plain") +
                                 (info.param.noOptimize ? "_unoptimised" : "");
                         });

TEST(VCFWriter, RunWithoutRecordsWritesHeaderAndIndex) {
    TempDir dir;
    const std::string path = dir.file("empty.vcf.gz");
    write_output(path, {{"chr1", {}}, {"chr2", {}}});
    EXPECT_EQ(output_text(path), header_text());
    EXPECT_EQ(load_index(path)->total(), 0u);
}

TEST(VCFWriter, MergeFileCopiesTheHeaderOnlyIntoAnEmptyOutput) {
    TempDir dir;
    const std::vector<Piece> first{{"chr1", {{"chr1", 10, 1, 0}, {"chr1", 20, 1, 500}}}};
    const std::vector<Piece> second{{"chr2", {{"chr2", 5, 2, 0}}}, {"chr3", {{"chr3", 7, 1, 0}}}};
    write_output(dir.file("a.vcf.gz"), first);
    write_output(dir.file("b.vcf.gz"), second);
    write_output(dir.file("none.vcf.gz"), {{"chr1", {}}});

    const std::string into_empty = dir.file("joined.vcf.gz");
    VCFWriter writer("Join");
    writer.open(into_empty.c_str());
    for (const char* file : {"none.vcf.gz", "a.vcf.gz", "none.vcf.gz", "b.vcf.gz"})
        writer.merge(dir.file(file).c_str());
    writer.close();
    EXPECT_EQ(output_text(into_empty), header_text() + records_text(first) + records_text(second));
    expect_records_found(into_empty, *load_index(into_empty), second);

    // Into an output that already has its header: only the records.
    const std::string into_written = dir.file("more.vcf.gz");
    VCFWriter more("Join");
    more.open(into_written.c_str());
    VCFHeader header = test_header();
    more.writeHeader(header);
    write_pieces(more, into_written, first);
    more.merge(dir.file("b.vcf.gz").c_str());
    more.close();
    EXPECT_EQ(output_text(into_written), header_text() + records_text(first) + records_text(second));
    expect_records_found(into_written, *load_index(into_written), second);
}

TEST(VCFWriter, MergeFileFailures) {
    TempDir dir;
    VCFWriter writer("Join");
    writer.open(dir.file("out.vcf.gz").c_str());
    const std::string missing = dir.file("missing.vcf.gz"), unindexed = dir.file("unindexed.vcf.gz");
    write_output(unindexed, {{"chr1", {{"chr1", 10, 1, 0}}}});
    ASSERT_EQ(std::remove((unindexed + ".tbi").c_str()), 0);
    const std::pair<std::string, std::string> files[] = {
        {missing, "Join: failed to open file " + missing + ", No such file or directory"},
        {unindexed, "Join: Failed to find the index of " + unindexed + ": looked for " + unindexed + ".tbi and " +
                        unindexed + ".idx; make it with: tabix -p vcf " + unindexed},
    };
    for (const auto& [file, message] : files) {
        try {
            writer.merge(file.c_str());
            FAIL() << "no exception for " << file;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    const std::string temp = dir.file("missing_3");
    VCFWriter::Result result;
    try {
        writer.mergeFile(&result, temp.c_str());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Join: failed to open temp file " + temp + ", No such file or directory");
    }
    writer.close();
}

// Files whose records could not join the output's index in order are
// refused before anything of them is copied, naming the file: a contig
// that resumes after another one, an index of another kind, or an .idx of
// another bin width for the contig the output is still writing.
TEST(VCFWriter, MergedFilesThatCannotJoinAreRefused) {
    TempDir dir;
    write_output(dir.file("a.vcf.gz"), {{"chr1", {{"chr1", 10, 1, 0}}}, {"chr2", {{"chr2", 10, 1, 0}}}});
    write_output(dir.file("b.vcf.gz"), {{"chr1", {{"chr1", 50, 1, 0}}}});
    // Sparse records, optimised: the saved bins are wider than 8000 bases.
    write_output(dir.file("wide.vcf"), {{"chr1", {{"chr1", 10, 1, 0}, {"chr1", 20, 1, 0}}}});
    write_output(dir.file("narrow.vcf"), {{"chr1", {{"chr1", 30, 1, 0}}}}, true);
    struct Case {
        const char* output;
        std::vector<const char*> files;  // the last one is refused
        std::string message;             // FILE stands for its path
    };
    const std::string unjoinable =
        "Join: cannot join the index of file FILE for contig chr1: "
        "it is of another kind or bin width than the output's";
    const Case cases[] = {
        {"o1.vcf.gz", {"a.vcf.gz", "b.vcf.gz"},
         "Join: the records of contig chr1 in file FILE resume after another contig's"},
        {"o2.vcf", {"narrow.vcf", "b.vcf.gz"}, unjoinable},
        {"o3.vcf", {"wide.vcf", "narrow.vcf"}, unjoinable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        VCFWriter writer("Join");
        writer.open(dir.file(c.output).c_str());
        for (size_t i = 0; i + 1 < c.files.size(); ++i) writer.merge(dir.file(c.files[i]).c_str());
        const std::string refused = dir.file(c.files.back());
        try {
            writer.merge(refused.c_str());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            std::string message = c.message;
            message.replace(message.find("FILE"), 4, refused);
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A record that would come before the contig's last one, or repeat it
// (same POS, REF and ALT), is refused with a message naming both: within a
// piece, at a piece border (the piece's writer saw the lines' text, or the
// merge reads them from the piece's file) and where merged files join.
// Other records at one position pass, and so does every line of a sorted
// output.
TEST(VCFWriter, UnsortedAndRepeatedRecordsAreRefused) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::string later, earlier;  // the records the message names; empty: written
        bool twice;
    };
    const std::vector<Case> cases{
        {"back within a piece", {{"chr1", {{"chr1", 100, 1, 0}, {"chr1", 50, 1, 0}}}}, "chr1:50", "chr1:100", false},
        {"twice within a piece", {{"chr1", {{"chr1", 100, 1, 0}, {"chr1", 100, 1, 0}}}}, "chr1:100", "chr1:100", true},
        {"back at a border", {{"chr1", {{"chr1", 100, 1, 0}, {"chr1", 200, 1, 0}}}, {"chr1", {{"chr1", 150, 1, 0}}}},
         "chr1:150", "chr1:200", false},
        {"twice at a border", {{"chr1", {{"chr1", 100, 1, 0}, {"chr1", 200, 1, 0}}}, {"chr1", {{"chr1", 200, 1, 0}}}},
         "chr1:200", "chr1:200", true},
        {"other alleles at one position",
         {{"chr1", {{"chr1", 100, 1, 0}, {"chr1", 100, 2, 0}}}, {"chr1", {{"chr1", 100, 3, 0}, {"chr1", 120, 1, 0}}}},
         "", "", false},
        {"sorted", sample_pieces(), "", "", false},
    };
    for (const Case& c : cases) {
        for (bool keyed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (keyed ? ", keyed" : ""));
            // Within a piece written without the lines' text only the
            // positions are known: a repeat passes there.
            if (c.twice && !keyed && c.pieces.size() == 1) continue;
            TempDir dir;
            const std::string path = dir.file("out.vcf.gz");
            std::string message;
            try {
                VCFWriter writer("Test");
                writer.open(path.c_str());
                VCFHeader header = test_header();
                writer.writeHeader(header);
                write_pieces(writer, path, c.pieces, keyed);
                writer.close();
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
            if (c.later.empty()) {
                EXPECT_EQ(message, "");
                EXPECT_EQ(output_text(path), header_text() + records_text(c.pieces));
                continue;
            }
            EXPECT_EQ(message.rfind("Test: record " + c.later, 0), 0u) << message;
            EXPECT_NE(message.find((c.twice ? " repeats record " : " comes after record ") + c.earlier), std::string::npos)
                << message;
            EXPECT_NE(message.find(c.twice ? ": the output would hold it twice" : ": the output would not be sorted"),
                      std::string::npos)
                << message;
        }
    }
}

// Files merged out of order, or overlapping, are refused naming the file
// and both records.
TEST(VCFWriter, MergedFilesOutOfOrderAreRefused) {
    TempDir dir;
    write_output(dir.file("a.vcf.gz"), {{"chr1", {{"chr1", 100, 1, 0}, {"chr1", 300, 1, 0}}}});
    write_output(dir.file("b.vcf.gz"), {{"chr1", {{"chr1", 250, 1, 0}, {"chr1", 400, 1, 0}}}});
    write_output(dir.file("c.vcf.gz"), {{"chr1", {{"chr1", 300, 1, 0}, {"chr1", 500, 1, 0}}}});
    for (const char* refused : {"b.vcf.gz", "c.vcf.gz"}) {
        VCFWriter writer("Join");
        writer.open(dir.file("joined.vcf.gz").c_str());
        writer.merge(dir.file("a.vcf.gz").c_str());
        try {
            writer.merge(dir.file(refused).c_str());
            ADD_FAILURE() << refused << ": merged";
        } catch (const std::runtime_error& e) {
            const std::string first = std::string(refused) == "b.vcf.gz" ? "chr1:250" : "chr1:300";
            EXPECT_NE(std::string(e.what()).find("record " + first + " A><NON_REF> in file " + dir.file(refused)),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("record chr1:300 A><NON_REF>:"), std::string::npos) << e.what();
        }
    }
}

// A .tbi addresses starts below 2^29: a record past that is refused as it
// is indexed, naming the contig, the position and the output's index file
// (also through a clone writing a piece); an .idx holds it.
TEST(VCFWriter, StartsBeyondWhatTheIndexAddressesAreRefused) {
    TempDir dir;
    const std::vector<Piece> pieces = {{"chr1", {{"chr1", 536870912, 1, 0}, {"chr1", 536870913, 1, 0}}}};
    for (bool throughClone : {false, true}) {
        const std::string path = dir.file(throughClone ? "clone.vcf.gz" : "main.vcf.gz");
        VCFWriter writer("W");
        writer.open(path.c_str());
        try {
            if (throughClone) {
                write_pieces(writer, path, pieces);
            } else {
                writer.beginContig("chr1");
                write_records(writer, pieces[0].records);
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "W: cannot index chr1:536870913 in " + path +
                                                 ".tbi, which holds positions up to 536870912 only");
        }
    }
    const std::string plain = dir.file("plain.vcf");
    write_output(plain, pieces);
    expect_records_found(plain, *load_index(plain), pieces);
    const std::string last = dir.file("last.vcf.gz");
    const std::vector<Piece> below = {{"chr1", {pieces[0].records[0]}}};
    write_output(last, below);
    expect_records_found(last, *load_index(last), below);
}

// A full disk shows when the buffered data reaches the file: the writer's
// close must say so instead of leaving a truncated output behind as success.
TEST(VCFWriter, FullDiskFailsTheClose) {
    TempDir devices;
    const std::string device = full_device(devices, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    for (const char* name : {"full.vcf.gz", "full.vcf"}) {
        TempDir dir;
        const std::string path = dir.file(name);
        ASSERT_EQ(symlink(device.c_str(), path.c_str()), 0);
        VCFWriter writer("Full");
        writer.open(path.c_str());
        VCFHeader header = test_header();
        writer.writeHeader(header);
        try {
            writer.close();
            FAIL() << name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Full: failed to close output file " + path + ", No space left on device");
        }
    }
}

TEST(VCFWriter, OpenFailure) {
    VCFWriter writer("W");
    try {
        writer.open("/nonexistent-folder/out.vcf");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "W: failed to open output file /nonexistent-folder/out.vcf");
    }
}
