// The .bai index: regions answered through our index and through samtools'
// index give exactly the reads samtools view gives; our index files read
// back in samtools as its own do; pieces joined as the parallel writer joins
// them index the whole output; bad index files are refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/BamFiles.h"
#include "readdata/index/BamIndexHelper.h"

namespace {
namespace fs = std::filesystem;

// A copy of the fixture with samtools' index and another with ours.
struct IndexedPair {
    IndexedPair(const std::string& name) {
        fs::create_directory(dir.file("peer"));
        fs::create_directory(dir.file("ours"));
        peer = dir.file("peer/" + name);
        ours = dir.file("ours/" + name);
        fs::copy_file(test_data(name), peer);
        fs::copy_file(test_data(name), ours);
        samtools({"index", peer});
        BamIndex built(ours, 0, "2");
        built.load(ours.c_str());
    }
    TempDir dir;
    std::string peer, ours;
};

class IndexedFixturePeer : public ::testing::TestWithParam<const char*> {};

TEST_P(IndexedFixturePeer, RegionsAndCountsMatchSamtools) {
    IndexedPair files(GetParam());
    expect_regions_match(files.peer, files.ours, 17, 25);
    EXPECT_EQ(samtools({"idxstats", files.ours}), samtools({"idxstats", files.peer}));
    OpenedBam ours(files.ours);
    EXPECT_EQ(ours.handle.read_count(), std::stoull(samtools({"view", "-c", files.peer})));
    // Unplaced reads, in two batches: starting again keeps the place.
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&ours.handle));
    std::vector<std::string> unplaced;
    cursor->start(-1, 0, 0, 0);
    for (int i = 0; i < 3 && cursor->record; ++i, cursor->advance())
        unplaced.push_back(record_key(cursor->record.get(), ours.handle.header.get()));
    for (const std::string& key : cursor_keys(*cursor, -1, 0, 0)) unplaced.push_back(key);
    EXPECT_EQ(unplaced, record_keys(samtools({"view", files.peer, "*"})));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IndexedFixturePeer, ::testing::Values("borders.bam", "sparse.bam", "records.bam"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

TEST(BamIndexSlow, RegionsOfTheSharedSampleMatchSamtools) {
    const std::string sample = shared_data("sample.bam");
    if (sample.empty() || shared_data("sample.bam.bai").empty()) return;
    TempDir dir;
    const std::string ours = dir.file("sample.bam");
    fs::create_symlink(sample, ours);
    BamIndex built(ours, 0, "2");
    built.load(ours.c_str());
    expect_regions_match(sample, ours, 5, 40);
    EXPECT_EQ(samtools({"idxstats", ours}), samtools({"idxstats", sample}));
}

TEST(BamIndexPeer, ConsecutiveWindowsDeliverEveryReadOnce) {
    IndexedPair files("borders.bam");
    OpenedBam ours(files.ours);
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&ours.handle));
    for (const auto& [tid, from, to] : {std::tuple{0, 15000u, 70000u}, std::tuple{1, 160000u, 660000u}}) {
        std::vector<std::string> all;
        uint32_t previous = 0;
        for (uint32_t beg = from; beg < to; beg += 1000) {
            // As the read cache does: each window starts where the last ended.
            for (const std::string& key : cursor_keys(*cursor, tid, beg, std::min(beg + 1000, to), previous))
                all.push_back(key);
            previous = std::min(beg + 1000, to);
        }
        const std::string text = region_text(ours.handle.header.get(), {tid, from, to});
        EXPECT_EQ(all, record_keys(samtools({"view", files.peer, text}))) << text;
    }
}

TEST(BamIndexPeer, ZeroLengthReadsAreFoundAtTheirStart) {
    IndexedPair files("borders.bam");
    OpenedBam ours(files.ours);
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&ours.handle));
    std::unique_ptr<BamRecord> record;
    ours.handle.rewind();
    int checked = 0;
    while (ours.handle.read(record) > 0) {
        const BamRecord* rec = record.get();
        if (rec->tid < 0 || (rec->flag & 4) || bam_cigar_ref_len(rec, bam_record_cigar(rec)) != 0) continue;
        const std::string key = record_key(rec, ours.handle.header.get());
        const auto keys = cursor_keys(*cursor, record->tid, uint32_t(record->pos), uint32_t(record->pos) + 1);
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

// ---------------------------------------------------------------- loading

std::vector<uint8_t> bytes_of(const std::string& path) {
    const std::string text = read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string load_error(const std::string& data_path, const std::string& build_mode = "0") {
    BamIndex index(data_path, 0, build_mode);
    try {
        index.load(data_path.c_str());
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(BamIndex, BadIndexFilesAreRefusedWhole) {
    TempDir dir;
    const std::string bam = copy_fixture(dir, "borders.bam", true);
    const std::vector<uint8_t> good = bytes_of(bam + ".bai");
    ASSERT_EQ(load_error(bam), "");

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    auto changed = [&](size_t at, std::vector<uint8_t> value) {
        std::vector<uint8_t> bytes = good;
        std::copy(value.begin(), value.end(), bytes.begin() + long(at));
        return bytes;
    };
    cases.push_back({"other magic", changed(0, {'B', 'A', 'I', 2}), "Incorrect bam index file format"});
    cases.push_back({"huge reference count", changed(4, {0xff, 0xff, 0xff, 0x0f}), "truncated in the reference count"});
    cases.push_back({"negative bin count", changed(8, {0xff, 0xff, 0xff, 0xff}), "negative count in the bin list"});
    cases.push_back({"bin out of range", changed(12, {0x4b, 0x92, 0, 0}), "is out of range"});
    cases.push_back({"trailing bytes", good, "unexpected bytes"});
    cases.back().bytes.insert(cases.back().bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    cases.push_back({"fewer references", {}, "indexes 2 references"});
    // Cut anywhere before the optional count of records without coordinate.
    for (size_t cut : {size_t(3), size_t(10), good.size() / 2, good.size() - 9, good.size() - 3})
        cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + long(cut)),
                         cut < 4 ? "Incorrect bam index file format" : "truncated"});
    {
        // The same index with the last contig's tables dropped.
        BamIndex index(bam, 0, "0");
        index.load(bam.c_str());
        index.set_ref_count(2);
        index.save(dir.file("short.bai").c_str());
        cases[5].bytes = bytes_of(dir.file("short.bai"));
    }
    {
        // A linear-index entry past the end of the data file: the window's
        // reads would be missing without a word.
        BamIndex index(bam, 0, "0");
        index.load(bam.c_str());
        ASSERT_FALSE(index.tables.linear[0].empty());
        index.tables.linear[0].back() = uint64_t(std::filesystem::file_size(bam) + 1) << 16;
        index.save(dir.file("far.bai").c_str());
        cases.push_back({"offset past the data", bytes_of(dir.file("far.bai")), "points past the end of"});
    }
    for (const Case& c : cases) {
        write_bytes(bam + ".bai", c.bytes);
        const std::string error = load_error(bam);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        if (std::string(c.message) != "Incorrect bam index file format") {
            EXPECT_NE(error.find(bam + ".bai"), std::string::npos) << c.what << " names the file: " << error;
        }
    }

    // Without the trailing count the index still loads, counting 0 unplaced.
    write_bytes(bam + ".bai", std::vector<uint8_t>(good.begin(), good.end() - 8));
    BamIndex index(bam, 0, "0");
    index.load(bam.c_str());
    EXPECT_EQ(index.n_no_coor, 0u);
}

TEST(BamIndexPeer, IndexNamesAndBuildModes) {
    TempDir dir;
    const std::string bam = copy_fixture(dir, "sparse.bam", false);
    // Neither sparse.bam.bai nor sparse.bai: both are named, and the command
    // that makes one; the second name is the one a build uses.
    const std::string short_name = dir.file("sparse.bai");
    EXPECT_EQ(load_error(bam), "Failed to find the index of " + bam + ": looked for " + bam + ".bai and " + short_name +
                                   "; make it with: samtools index " + bam);

    // Mode 1 builds the missing index and saves it under that name.
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_error(bam, "1"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fail to load index file " + short_name + ". Build the index file automatically\n");
    ASSERT_TRUE(fs::exists(short_name));
    EXPECT_EQ(samtools({"idxstats", bam}), samtools({"idxstats", test_data("sparse.bam")}));
    EXPECT_EQ(load_error(bam), "");

    // Names without ".bam" only take name + ".bai".
    const std::string other = dir.file("sparse.data");
    fs::copy_file(bam, other);
    EXPECT_EQ(load_error(other), "Failed to find the index of " + other + ": looked for " + other +
                                     ".bai; make it with: samtools index " + other);

    // An index older than its data file is used, with a warning.
    fs::copy_file(short_name, bam + ".bai");
    fs::last_write_time(bam + ".bai", fs::last_write_time(bam) - std::chrono::hours(1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_error(bam), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is older than the data file"), std::string::npos);
}

// ---------------------------------------------------------------- sort errors

// Writes records (core fields only, name r<i>) to a BAM with borders.bam's header.
std::string write_records(const TempDir& dir, const std::vector<std::pair<int, int>>& tid_pos) {
    OpenedBam source(test_data("borders.bam"));
    const std::string path = dir.file("unsorted.bam");
    BAMHandle out(path.c_str());
    out.open("w");
    out.write_header(source.handle.get_header());
    BamRecord rec;
    for (size_t i = 0; i < tid_pos.size(); ++i) {
        const std::string name = "r" + std::to_string(i);
        rec.tid = tid_pos[i].first;
        rec.pos = tid_pos[i].second;
        rec.flag = rec.tid < 0 ? 4 : 0;
        rec.qname_len = uint8_t(name.size() + 1);
        rec.n_cigar = 0;
        rec.seq_len = 0;
        rec.data_len = rec.qname_len;
        bam_record_reserve(&rec, rec.data_len);
        memcpy(rec.data, name.c_str(), rec.qname_len);
        out.write(&rec);
    }
    out.close();
    return path;
}

TEST(BamIndex, UnsortedInputIsRefusedWhileBuilding) {
    const struct {
        std::vector<std::pair<int, int>> records;
        std::string message;
    } cases[] = {
        {{{0, 100}, {0, 50}}, "Read r1 is not sorted: 100 > 50 on refID 0\n"},
        {{{1, 100}, {0, 500}}, "Read r1 is not sorted: refID 1 > refID 0\n"},
        {{{0, 100}, {-1, -1}, {1, 5}},
         "BAM file PATH is not sorted: reads without coordinates  precedes reads with coordinates."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = write_records(dir, c.records);
        std::string expected = c.message;
        if (expected.find("PATH") != std::string::npos) expected.replace(expected.find("PATH"), 4, path);
        BamIndex index(path, 0, "2");
        try {
            index.load(path.c_str());
            ADD_FAILURE() << "no error for " << expected;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

// ---------------------------------------------------------------- pieces

// Writes borders.bam as the parallel writer does: each piece (a stretch of
// one contig, or the unplaced reads) into a part of its own with a piece
// builder fed while writing, then the parts appended to the output after its
// header, their builders joined with the part's position as shift.
TEST(BamIndexPeer, JoinedPieceBuildersIndexTheWholeOutput) {
    TempDir dir;
    OpenedBam source(test_data("borders.bam"));
    std::vector<std::unique_ptr<BamRecord>> records;
    std::unique_ptr<BamRecord> record;
    while (source.handle.read(record) > 0) records.push_back(bam_record_dup(record.get()));

    // Pieces: chr17 cut in two mid-contig, chr20 whole, the unplaced tail.
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t first = 0;
    for (size_t i = 1; i <= records.size(); ++i) {
        const bool contig_ends = i == records.size() || records[i]->tid != records[first]->tid;
        const bool cut = records[first]->tid == 0 && i - first == 150;
        if (contig_ends || cut) {
            pieces.push_back({first, i});
            first = i;
        }
    }
    ASSERT_GE(pieces.size(), 4u);

    const std::string output = dir.file("out.bam");
    {
        BAMHandle out(output.c_str());
        out.open("w");
        out.write_header(source.handle.get_header());
        out.close();
    }
    const uint64_t data_start = fs::file_size(output) - 28;
    BamIndex index(output + ".bai", 1, "0");
    index.set_ref_count(source.handle.header->n_targets);
    auto builder = std::make_unique<BamIndexHelper>(&index.tables, index.n_ref);
    builder->save_off = builder->off_beg = builder->off_end = data_start << 16;
    builder->n_no_coor_target = &index.n_no_coor;
    fs::resize_file(output, data_start);

    for (size_t p = 0; p < pieces.size(); ++p) {
        const std::string part = dir.file("out.bam_" + std::to_string(p));
        BAMHandle writer(part.c_str());
        writer.open("w");
        BamIndexHelper piece;
        const BamRecord* head = records[pieces[p].first].get();
        piece.tid_base = head->tid;
        piece.pos_base = head->tid < 0 ? 0 : head->pos & ~0x3fff;
        for (size_t i = pieces[p].first; i < pieces[p].second; ++i) {
            uint64_t offset = 0;
            writer.write(records[i].get(), &offset);
            const BamRecord* r = records[i].get();
            piece.bi_add(r->tid, uint32_t(r->pos), uint32_t(bam_record_region_end(r)), r->flag, offset, nullptr);
        }
        writer.flush();
        piece.finish(writer.tell(), true);
        writer.close();

        const uint64_t at = fs::file_size(output);
        builder->merge_one(&piece, head->tid < 0 ? -1 : head->tid, at << 16);
        std::ofstream(output, std::ios::app | std::ios::binary) << read_file(part);
        if (p + 1 < pieces.size()) fs::resize_file(output, fs::file_size(output) - 28);
    }
    builder->finish((fs::file_size(output) - 28) << 16, false);
    builder.reset();
    index.close();

    EXPECT_EQ(samtools({"view", output}), samtools({"view", test_data("borders.bam")}));
    TempDir peer_dir;
    const std::string peer = copy_fixture(peer_dir, "borders.bam", true);
    EXPECT_EQ(samtools({"idxstats", output}), samtools({"idxstats", peer}));
    expect_regions_match(peer, output, 29, 25);
}

// With "disable_bam_max_bin" set (read once per process), the indexes we
// build have no pseudo-bin; the check runs in a child process of this test
// program that starts with the variable set.
TEST(BamIndexPeer, WithoutPseudoBin) {
    if (!getenv("disable_bam_max_bin")) {
        setenv("disable_bam_max_bin", "", 1);
        const ProcessResult child =
            run_process("/proc/self/exe", {"--gtest_filter=BamIndexPeer.WithoutPseudoBin", "--gtest_brief=0"});
        unsetenv("disable_bam_max_bin");
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        return;
    }
    ASSERT_FALSE(bam_pseudo_bin_enabled());
    IndexedPair files("borders.bam");
    OpenedBam ours(files.ours);
    for (const auto& bins : ours.index.tables.bins) EXPECT_EQ(bins.count(BAM_PSEUDO_BIN), 0u);
    EXPECT_EQ(ours.handle.read_count(), ours.index.n_no_coor);
    EXPECT_FALSE(ours.index.no_coor_offset(false).exact);
    expect_regions_match(files.peer, files.ours, 3, 10);
    // The unplaced reads are found by scanning from the last chunk's end.
    std::unique_ptr<BamImpl::FetchState> cursor(create_bam_fetch_state(&ours.handle));
    EXPECT_EQ(cursor_keys(*cursor, -1, 0, 0), record_keys(samtools({"view", files.peer, "*"})));
}
}  // namespace
