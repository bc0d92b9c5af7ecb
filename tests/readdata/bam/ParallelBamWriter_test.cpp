// Parallel BAM output: small real BAMs cut into pieces, each piece written
// into its part by one of two piece writers taking turns (as two engines
// do), the parts merged in order; the output and its .bai checked with
// samtools. Also the part writer alone, and the failures: parts cut short,
// full disks, runs that never finish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/BamFiles.h"
#include "readdata/RecordBuilder.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "support/TestPool.h"

namespace {
namespace fs = std::filesystem;

// A whole BAM in memory.
struct Input {
    explicit Input(const std::string& path) {
        BAMHandle handle(path.c_str());
        handle.open("r");
        header = bam_header_dup(handle.get_header());
        std::unique_ptr<BamRecord> record;
        while (handle.read(record) > 0) records.push_back(bam_record_dup(record.get()));
        handle.close();
    }
    Input(const Input& other, std::vector<std::unique_ptr<BamRecord>> own)
        : header(bam_header_dup(other.header.get())), records(std::move(own)) {}
    BamHeaderPtr header;
    std::vector<std::unique_ptr<BamRecord>> records;
};

struct Piece {
    size_t first, last;  // records [first, last)
};

// Pieces as the driver cuts them: each contig in pieces of at most size
// records, the records without coordinate in one last piece; with_empty
// adds a piece without records before every contig's first piece and
// before the last one.
std::vector<Piece> cut_pieces(const Input& in, size_t size, bool with_empty) {
    std::vector<Piece> pieces;
    size_t first = 0;
    const auto& records = in.records;
    for (size_t i = 1; i <= records.size(); ++i) {
        const bool contig_ends = i == records.size() || records[i]->tid != records[first]->tid;
        const bool full = records[first]->tid >= 0 && i - first == size;
        if (!contig_ends && !full) continue;
        if (with_empty && (first == 0 || records[first]->tid != records[first - 1]->tid))
            pieces.push_back({first, first});
        pieces.push_back({first, i});
        first = i;
    }
    if (with_empty) pieces.insert(pieces.end() - 1, Piece{records.size(), records.size()});
    return pieces;
}

std::unique_ptr<ParallelReadWriterImpl::Result> write_part(BamWriter& writer, const Input& in, const Piece& piece,
                                                           int number, thread_coop* pool = nullptr, int level = -1) {
    writer.open(number, in.header.get(), 0, level);
    if (pool && piece.first < piece.last && in.records[piece.first]->tid < 0) writer.set_thread_pool(pool);
    for (size_t i = piece.first; i < piece.last; ++i) writer.write(in.records[i].get());
    writer.close();
    auto result = std::make_unique<ParallelReadWriterImpl::Result>();
    result->data = std::move(writer.data);
    result->path = writer.path;
    return result;
}

struct RunOptions {
    thread_coop* pool = nullptr;  // for the piece of records without coordinate
    int level = -1;
};

// Writes every part, then merges them in piece order and finishes the output.
void write_output(const Input& in, const std::vector<Piece>& pieces, const std::string& output,
                  RunOptions options = {}) {
    ParallelBamWriter merged(output);
    merged.open(in.header.get(), options.level);
    BamWriter engines[] = {BamWriter(output), BamWriter(output)};
    std::vector<std::unique_ptr<ParallelReadWriterImpl::Result>> results;
    for (size_t p = 0; p < pieces.size(); ++p) {
        results.push_back(write_part(engines[p % 2], in, pieces[p], int(p), options.pool, options.level));
        EXPECT_EQ(results.back()->path, output + "_" + std::to_string(p));
        EXPECT_TRUE(fs::exists(results.back()->path));
    }
    for (auto& result : results) {
        const std::string part = result->path;
        merged.merge(std::move(result));
        EXPECT_FALSE(fs::exists(part)) << part << " was not removed";
    }
    merged.close();
}

// Files of dir whose names start with prefix.
std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

int quickcheck(const std::string& path) { return run_process(find_program("samtools"), {"quickcheck", path}).status; }

// The .bai joined from the parts' index data holds the tables that our
// builder makes from the finished file in one pass. That pass ends the last
// contig's chunks at the file's length, after the end-of-file block, where
// the writers (and samtools) end them where the data ends; apart from that
// the two must be equal.
void expect_index_as_built(const std::string& output) {
    BamIndex merged(output, 0, "0");
    merged.load(output.c_str());
    TempDir dir;
    const std::string copy = dir.file("built.bam");
    fs::copy_file(output, copy);
    BamIndex built(copy, 0, "2");
    built.load(copy.c_str());
    const uint64_t file_end = uint64_t(fs::file_size(output)) << 16;
    const uint64_t data_end = file_end - (uint64_t(28) << 16);
    for (auto& bins : built.tables.bins)
        for (auto& [bin, chunks] : bins)
            for (size_t i = 0; i < (bin == BAM_PSEUDO_BIN ? 1 : chunks.size()); ++i)
                if (chunks[i].end == file_end) chunks[i].end = data_end;
    EXPECT_EQ(merged.n_ref, built.n_ref);
    EXPECT_EQ(merged.n_no_coor, built.n_no_coor);
    EXPECT_EQ(merged.tables.bins, built.tables.bins);
    EXPECT_EQ(merged.tables.linear, built.tables.linear);
}

// The output holds the expected header and records, passes quickcheck, its
// index is as built from it, and answers as samtools' index of the same file
// does (whose bins are laid out otherwise).
void expect_output_matches(const std::string& expected, const std::string& output, int random_regions) {
    EXPECT_EQ(samtools({"view", "--no-PG", "-H", output}), samtools({"view", "--no-PG", "-H", expected}));
    EXPECT_EQ(samtools({"view", output}), samtools({"view", expected}));
    EXPECT_EQ(quickcheck(output), 0);
    ASSERT_TRUE(fs::exists(output + ".bai"));
    expect_index_as_built(output);
    TempDir peer_dir;
    const std::string peer = peer_dir.file("peer.bam");
    fs::copy_file(output, peer);
    samtools({"index", peer});
    EXPECT_EQ(samtools({"idxstats", output}), samtools({"idxstats", peer}));
    if (random_regions >= 0) expect_regions_match(peer, output, 11, random_regions);
}

struct Cut {
    const char* fixture;
    size_t piece_size;
    bool with_empty;
    bool pooled;
    int level;
};

// borders_37perPiece_withEmpty_pooled_level1: the fixture, the records per
// piece, then what differs from a plain run; the test's name and how
// GoogleTest shows the cut.
std::string cut_name(const Cut& cut) {
    std::string name = fs::path(cut.fixture).stem().string() + "_" + std::to_string(cut.piece_size) + "perPiece";
    if (cut.with_empty) name += "_withEmpty";
    if (cut.pooled) name += "_pooled";
    if (cut.level >= 0) name += "_level" + std::to_string(cut.level);
    return name;
}

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut_name(cut); }

class MergedPartsPeer : public ::testing::TestWithParam<Cut> {};

TEST_P(MergedPartsPeer, OutputMatchesInputAndIndexMatchesSamtools) {
    const Cut cut = GetParam();
    TempDir dir;
    const Input in(test_data(cut.fixture));
    const std::vector<Piece> pieces = cut_pieces(in, cut.piece_size, cut.with_empty);
    TestPool helpers(cut.pooled ? 2 : 0);
    const std::string output = dir.file("out.bam");
    write_output(in, pieces, output, {cut.pooled ? &helpers.pool : nullptr, cut.level});
    expect_output_matches(test_data(cut.fixture), output, cut.piece_size == 37 ? 15 : -1);
    size_t unplaced = 0;
    for (const auto& record : in.records) unplaced += record->tid < 0;
    BamIndex index(output, 0, "0");
    index.load(output.c_str());
    EXPECT_EQ(index.n_no_coor, unplaced);
    EXPECT_EQ(files_starting(dir.path(), "out.bam"), (std::vector<std::string>{"out.bam", "out.bam.bai"}));
}

INSTANTIATE_TEST_SUITE_P(Cuts, MergedPartsPeer,
                         ::testing::Values(Cut{"borders.bam", 37, true, false, -1},
                                           Cut{"borders.bam", 1, false, true, -1},
                                           Cut{"borders.bam", 150, false, false, 0},
                                           Cut{"borders.bam", 100000, true, true, 1},
                                           Cut{"records.bam", 37, false, true, -1},
                                           Cut{"records.bam", 100000, true, false, -1},
                                           Cut{"sparse.bam", 37, true, false, -1},
                                           Cut{"sparse.bam", 7, false, false, 9}),
                         [](const auto& info) { return cut_name(info.param); });

// Records of about 270 bytes each, so that BGZF blocks (65280 bytes of
// data) end between records and the next record starts a new block. Every
// other one skips 16384 bases and so lies in a larger bin: the bin changes
// at every record, and each record's offset reaches the index. tid -1 gives
// unplaced reads.
std::vector<std::unique_ptr<BamRecord>> synthetic_records(int tid, int32_t from, size_t count) {
    std::vector<std::unique_ptr<BamRecord>> records;
    for (size_t i = 0; i < count; ++i) {
        RecordSpec spec;
        spec.name = "s" + std::to_string(tid) + "_" + std::to_string(i);
        spec.tid = tid;
        spec.pos = tid < 0 ? -1 : from + int32_t(i * 97);
        spec.cigar = i % 50 == 7 ? "20S110I20S" : i % 2 ? "75M16384N75M" : "150M";
        if (tid < 0) {
            spec.flag = 4;
            spec.cigar = "*";
            spec.seq = std::string(150, "ACGT"[i % 4]);
        }
        BamRecord record = make_record(spec);
        records.push_back(bam_record_dup(&record));
    }
    return records;
}

// Pieces of 1023, 1024 and 1025 records on chr20 after one on chr17, then
// 3000 unplaced reads compressed on a pool: each piece spans several
// blocks, and the records that a cut moved into a new block are indexed at
// that block's start.
TEST(ParallelBamWriterPeer, PiecesSpanningSeveralBlocks) {
    TempDir dir;
    const Input borders(test_data("borders.bam"));
    std::vector<std::unique_ptr<BamRecord>> records = synthetic_records(0, 1000, 700);
    std::vector<Piece> pieces{{0, 700}};
    int32_t from = 5000;
    for (size_t count : {1023, 1024, 1025, 3000}) {
        const size_t first = records.size();
        const int tid = count == 3000 ? -1 : 1;
        for (auto& record : synthetic_records(tid, from, count)) records.push_back(std::move(record));
        pieces.push_back({first, records.size()});
        from += int32_t(count * 97);
    }
    const Input in(borders, std::move(records));

    // The same records in one file written at once.
    const std::string expected = dir.file("expected.bam");
    {
        BamOutput out = open_bam_output(expected, in.header.get(), true, -1);
        for (const auto& record : in.records) out.handle->write(record.get());
        out.handle->close();
    }
    const std::string output = dir.file("out.bam");
    TestPool helpers(2);
    write_output(in, pieces, output, {&helpers.pool, -1});
    expect_output_matches(expected, output, 10);

    // Records that start a block, other than the first of the data.
    OpenedBam check(output);
    std::unique_ptr<BamRecord> record;
    int block_starts = 0;
    for (uint64_t offset = check.handle.tell(), first = offset; check.handle.read(record) > 0;
         offset = check.handle.tell())
        block_starts += (offset & 0xffff) == 0 && offset != first;
    EXPECT_GE(block_starts, 20);

    // The unplaced reads are found where the index says they begin.
    EXPECT_EQ(check.index.n_no_coor, 3000u);
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&check.handle));
    const std::vector<std::string> unplaced = cursor_keys(*cursor, -1, 0, 0);
    ASSERT_EQ(unplaced.size(), 3000u);
    EXPECT_EQ(unplaced.front(), record_key(in.records[in.records.size() - 3000].get(), in.header.get()));
}

// The shared sample (about 170000 reads) cut as a run with many pieces cuts it.
TEST(ParallelBamWriterSlow, SharedSampleInManyPieces) {
    const std::string sample = shared_data("sample.bam");
    if (sample.empty()) return;
    TempDir dir;
    const Input in(sample);
    TestPool helpers(2);
    const std::string output = dir.file("out.bam");
    write_output(in, cut_pieces(in, 4000, true), output, {&helpers.pool, -1});
    expect_output_matches(sample, output, 20);
}

TEST(ParallelBamWriterPeer, EmptyPiecesAndARunWithoutPieces) {
    TempDir dir;
    const Input in(test_data("borders.bam"));
    const std::string output = dir.file("out.bam");
    ParallelBamWriter merged(output);
    merged.open(in.header.get(), -1);
    const uintmax_t header_size = fs::file_size(output);

    BamWriter writer(output);
    writer.open(3, in.header.get(), 0, -1);
    writer.close();
    EXPECT_EQ(read_file(output + "_3"), std::string(reinterpret_cast<const char*>(BgzfCodec::EOF_BLOCK), 28));
    auto* data = dynamic_cast<BamIndexData*>(writer.data.get());
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->entries.empty());
    EXPECT_EQ(data->builder, nullptr);
    auto result = std::make_unique<ParallelReadWriterImpl::Result>();
    result->data = std::move(writer.data);
    result->path = writer.path;
    merged.merge(std::move(result));
    EXPECT_EQ(fs::file_size(output), header_size);
    EXPECT_FALSE(fs::exists(output + "_3"));
    merged.close();

    // The header and the end-of-file block; an index of empty tables.
    EXPECT_EQ(fs::file_size(output), header_size + 28);
    EXPECT_EQ(quickcheck(output), 0);
    EXPECT_EQ(samtools({"view", "-c", output}), "0\n");
    BamIndex index(output, 0, "0");
    index.load(output.c_str());
    EXPECT_EQ(index.n_ref, in.header->n_targets);
    EXPECT_EQ(index.n_no_coor, 0u);
    for (int32_t i = 0; i < index.n_ref; ++i) {
        EXPECT_TRUE(index.tables.bins[size_t(i)].empty());
        EXPECT_TRUE(index.tables.linear[size_t(i)].empty());
    }
    TempDir peer_dir;
    const std::string peer = peer_dir.file("peer.bam");
    fs::copy_file(output, peer);
    samtools({"index", peer});
    EXPECT_EQ(samtools({"idxstats", output}), samtools({"idxstats", peer}));
}

TEST(BamWriterPeer, FinalModeWritesAWholeIndexedFile) {
    TempDir dir;
    const Input in(test_data("borders.bam"));
    BamWriter writer(dir.file("whole"));
    writer.open(-1, in.header.get(), 1, -1);
    EXPECT_EQ(writer.path, dir.file("whole.bam"));
    for (const auto& record : in.records) writer.write(record.get());
    writer.close();
    EXPECT_EQ(writer.data, nullptr);
    expect_output_matches(test_data("borders.bam"), dir.file("whole.bam"), 5);
}

TEST(BamWriter, RecordsAndPiecesOutOfOrderAreRefused) {
    TempDir dir;
    const Input in(test_data("borders.bam"));
    const std::string output = dir.file("out.bam");
    BamWriter writer(output);
    writer.open(0, in.header.get(), 0, -1);
    writer.write(in.records[1].get());
    try {
        // Checked when the record's block is in the file, at the latest when
        // the part is closed.
        writer.write(in.records[0].get());
        writer.close();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string expected = "Read " + std::string(bam_record_qname(in.records[0].get())) +
                                     " is not sorted: " + std::to_string(in.records[1]->pos) + " > " +
                                     std::to_string(in.records[0]->pos) + " on refID 0\n";
        EXPECT_EQ(e.what(), expected);
    }

    // chr20's piece merged before chr17's.
    size_t chr20 = 0;
    while (in.records[chr20]->tid == 0) ++chr20;
    ParallelBamWriter merged(output);
    merged.open(in.header.get(), -1);
    merged.merge(write_part(writer, in, {chr20, chr20 + 5}, 0));
    try {
        merged.merge(write_part(writer, in, {0, 5}, 1));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Reads are not sorted: refID 1 > refID 0\n");
    }
}

// A part that lost its end (a writer that died, a disk that filled up) is
// refused before anything of it reaches the output, and stays in place.
TEST(ParallelBamWriter, IncompletePartsAreRefused) {
    const Input in(test_data("borders.bam"));
    for (const uintmax_t cut : {1, 28, 5000}) {
        TempDir dir;
        const std::string output = dir.file("out.bam");
        ParallelBamWriter merged(output);
        merged.open(in.header.get(), -1);
        BamWriter writer(output);
        auto result = write_part(writer, in, {0, 200}, 0);
        const std::string part = result->path;
        fs::resize_file(part, fs::file_size(part) - cut);
        const uintmax_t before = fs::file_size(output);
        try {
            merged.merge(std::move(result));
            FAIL() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "cannot merge file " + part +
                                    ": it does not end with the BGZF end-of-file block, the part is incomplete");
        }
        EXPECT_EQ(fs::file_size(output), before);
        EXPECT_TRUE(fs::exists(part));
    }
}

// Until close() the output has no end-of-file block: a run that dies after
// any number of merges leaves a file that quickcheck refuses, and no index.
TEST(ParallelBamWriterPeer, UnfinishedOutputIsRejected) {
    const Input in(test_data("borders.bam"));
    const std::vector<Piece> pieces = cut_pieces(in, 100, false);
    for (const size_t merged_count : {size_t(0), size_t(2), pieces.size()}) {
        TempDir dir;
        const std::string output = dir.file("out.bam");
        {
            ParallelBamWriter merged(output);
            merged.open(in.header.get(), -1);
            BamWriter writer(output);
            for (size_t p = 0; p < merged_count; ++p) merged.merge(write_part(writer, in, pieces[p], int(p)));
        }
        EXPECT_NE(quickcheck(output), 0) << merged_count << " pieces merged";
        EXPECT_FALSE(fs::exists(output + ".bai"));
    }
}

// Lowers the largest file this process may write, and ignores the signal
// that writing beyond it raises, so that writes fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved_action);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &saved_action, nullptr);
    }

private:
    rlimit saved;
    struct sigaction saved_action;
};

TEST(ParallelBamWriterPeer, WritesToAFullDiskFailWithAMessage) {
    const Input in(test_data("borders.bam"));
    TempDir devices;
    const std::string device = full_device(devices, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";

    // A part's header.
    testing::internal::CaptureStderr();
    try {
        BamWriter writer(device);
        writer.open(-1, in.header.get(), 0, -1);
        for (const auto& record : in.records) writer.write(record.get());
        writer.close();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "file write error");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(device), std::string::npos) << err;
    EXPECT_NE(err.find(strerror(ENOSPC)), std::string::npos) << err;

    // The output is cut back after its header: a device is refused before
    // anything is written to it, and stays a device.
    {
        TempDir dir;
        fs::create_symlink(device, dir.file("full.bam"));
        try {
            ParallelBamWriter(dir.file("full.bam")).open(in.header.get(), -1);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "cannot write file " + dir.file("full.bam") + ", it is not a regular file");
        }
        EXPECT_TRUE(fs::is_character_file(device));
        EXPECT_FALSE(fs::exists(dir.file("full.bam.bai")));
    }

    // Appending a part, and the end-of-file block.
    for (const bool at_close : {false, true}) {
        TempDir dir;
        const std::string output = dir.file("out.bam");
        ParallelBamWriter merged(output);
        merged.open(in.header.get(), -1);
        BamWriter writer(output);
        auto result = write_part(writer, in, {0, in.records.size()}, 0);
        if (at_close) merged.merge(std::move(result));
        try {
            FileSizeLimit limit(at_close ? fs::file_size(output) : fs::file_size(output) + 1000);
            if (at_close)
                merged.close();
            else
                merged.merge(std::move(result));
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "cannot write file " + output + ", " + strerror(EFBIG));
        }
        EXPECT_NE(quickcheck(output), 0);
        EXPECT_FALSE(fs::exists(output + ".bai"));
    }
}

// An index that cannot be written (here a folder holds its name) is known
// before the output is made; and when it fails at the end all the same, the
// output is left without its end-of-file block. Checking leaves no file
// behind and an existing index as it is.
TEST(ParallelBamWriterPeer, AnIndexThatCannotBeWrittenLeavesNoFinishedOutput) {
    const Input in(test_data("borders.bam"));
    for (const bool parallel : {true, false})
        for (const bool at_close : {false, true}) {
            SCOPED_TRACE(std::string(parallel ? "merged" : "final mode") + (at_close ? " at close" : " at open"));
            TempDir dir;
            const std::string output = dir.file("out.bam"), index = output + ".bai";
            ParallelBamWriter merged(output);
            BamWriter whole(dir.file("out"));
            auto open = [&] {
                if (parallel)
                    merged.open(in.header.get(), -1);
                else
                    whole.open(-1, in.header.get(), 1, -1);
            };
            auto close = [&] {
                if (parallel) {
                    BamWriter writer(output);
                    merged.merge(write_part(writer, in, {0, in.records.size()}, 0));
                    merged.close();
                } else {
                    for (const auto& record : in.records) whole.write(record.get());
                    whole.close();
                }
            };
            if (at_close) {
                write_file(index, "old");
                BamIndex::check_can_save(index);
                EXPECT_EQ(read_file(index), "old");
                fs::remove(index);
                open();
                EXPECT_FALSE(fs::exists(index));
            }
            fs::create_directory(index);
            try {
                at_close ? close() : open();
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), "Failed to create index file " + index + ", " + strerror(EISDIR));
            }
            if (at_close)
                EXPECT_NE(quickcheck(output), 0);
            else
                EXPECT_FALSE(fs::exists(output));
        }
}

}  // namespace
