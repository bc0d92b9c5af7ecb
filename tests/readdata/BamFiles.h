#pragma once
// Helpers of the BAM handle, index and writer tests: running samtools,
// copying fixtures, reading regions through our cursor in the same text form
// as samtools view prints them (name, flag, contig, 1-based position), and
// checking a table of regions through two indexes of the same data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/index/BamIndex.h"
#include "support/TestSupport.h"

inline std::string samtools(const std::vector<std::string>& args) {
    const ProcessResult result = run_process(find_program("samtools"), args);
    EXPECT_EQ(result.status, 0) << "samtools failed: " << result.err;
    return result.out;
}

// "name flag contig pos" per record, as our cursor reports them too.
inline std::vector<std::string> record_keys(const std::string& sam) {
    std::vector<std::string> keys;
    std::stringstream in(sam);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string name, flag, contig, pos;
        fields >> name >> flag >> contig >> pos;
        keys.push_back(name + " " + flag + " " + contig + " " + pos);
    }
    return keys;
}

inline std::string record_key(const BamRecord* rec, const BamHeader* header) {
    const char* contig = rec->tid < 0 ? "*" : header->target_name[rec->tid];
    return std::string(bam_record_qname(rec)) + " " + std::to_string(rec->flag) + " " + contig + " " +
           std::to_string(rec->pos + 1);
}

// Copies a fixture into dir; with_index also copies samtools' .bai of it.
inline std::string copy_fixture(const TempDir& dir, const std::string& name, bool with_index) {
    namespace fs = std::filesystem;
    const std::string target = dir.file(name);
    fs::copy_file(test_data(name), target, fs::copy_options::overwrite_existing);
    if (with_index) fs::copy_file(test_data(name + ".bai"), target + ".bai", fs::copy_options::overwrite_existing);
    return target;
}

// Two BAMs that samtools writes uncompressed from the same reads of 50
// bases, one every 150 bases on c1 (60000 bases) and c2 (30000), read group
// g1: sorted.bam, in coordinate order and indexed by samtools, and
// swapped.bam, where the reads r0065 (at c1:9751) and r0130 (at c1:19501)
// trade places. All records are of one size and uncompressed blocks keep
// their sizes, so sorted.bam's index, copied beside swapped.bam, still
// points at record starts everywhere: a stale index that only the order of
// the records betrays.
struct SwappedReads {
    std::string sorted, swapped;
};

inline SwappedReads make_swapped_reads(const TempDir& dir) {
    const std::string header =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:60000\n@SQ\tSN:c2\tLN:30000\n"
        "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\n";
    std::vector<std::string> lines;
    for (const auto& [contig, length] : {std::pair<std::string, int>{"c1", 60000}, {"c2", 30000}}) {
        for (int pos = 1; pos + 50 <= length; pos += 150) {
            std::string seq;
            for (int j = 0; j < 50; ++j) seq += "ACGT"[(lines.size() * 7 + size_t(j * j)) % 4];
            char name[16];
            snprintf(name, sizeof name, "r%04zu", lines.size());
            lines.push_back(std::string(name) + "\t0\t" + contig + "\t" + std::to_string(pos) + "\t60\t50M\t*\t0\t0\t" +
                            seq + "\t*\tRG:Z:g1\n");
        }
    }
    auto write_bam = [&](const std::string& name) {
        std::string sam = header;
        for (const std::string& line : lines) sam += line;
        write_file(dir.file(name + ".sam"), sam);
        samtools({"view", "--no-PG", "-u", "-o", dir.file(name + ".bam"), dir.file(name + ".sam")});
        return dir.file(name + ".bam");
    };
    SwappedReads files;
    files.sorted = write_bam("sorted");
    std::swap(lines[65], lines[130]);
    files.swapped = write_bam("swapped");
    samtools({"index", files.sorted});
    std::filesystem::copy_file(files.sorted + ".bai", files.swapped + ".bai");
    EXPECT_EQ(std::filesystem::file_size(files.sorted), std::filesystem::file_size(files.swapped));
    return files;
}

// An opened input with its loaded index, as the entry point makes one.
struct OpenedBam {
    explicit OpenedBam(const std::string& path, const std::string& build_mode = "0")
        : index(path, 0, build_mode), handle(path.c_str()) {
        handle.open("r");
        index.load(path.c_str());
        handle.set_index(&index);
        handle.get_header();
    }
    BamIndex index;
    BAMHandle handle;
};

// Every record the cursor delivers after start(tid, beg, end, min_start).
inline std::vector<std::string> cursor_keys(BamImpl::FetchState& cursor, int tid, uint32_t beg, uint32_t end,
                                            uint32_t min_start = 0) {
    std::vector<std::string> keys;
    cursor.start(tid, beg, end, min_start);
    while (cursor.record) {
        keys.push_back(record_key(cursor.record.get(), cursor.handle->header.get()));
        cursor.advance();
    }
    return keys;
}

struct BamRegion {
    int tid;
    uint32_t beg, end;  // 0-based, half-open
};

// Regions that hit window borders, bins of every size, empty stretches and
// the contig ends, plus seeded random ones.
inline std::vector<BamRegion> region_table(const BamHeader* header, unsigned seed, int random_count) {
    std::vector<BamRegion> regions;
    for (int tid = 0; tid < header->n_targets; ++tid) {
        const uint32_t length = header->target_len[tid];
        regions.push_back({tid, 0, length});
        regions.push_back({tid, length - 1, length});
        for (uint32_t border = 16384; border < length; border += 16384 * 5) {
            regions.push_back({tid, border - 1, border});
            regions.push_back({tid, border, border + 1});
            regions.push_back({tid, border - 200, border + 200});
        }
    }
    std::mt19937 generator(seed);
    auto random = [&] { return uint32_t(generator()); };
    for (int i = 0; i < random_count; ++i) {
        const int tid = int(random() % uint32_t(header->n_targets));
        const uint32_t length = header->target_len[tid];
        const uint32_t beg = random() % length;
        const uint32_t spans[] = {1, 150, 1000, 16384, 70000};
        const uint32_t end = std::min(length, beg + 1 + random() % spans[random() % 5]);
        regions.push_back({tid, beg, end});
    }
    return regions;
}

inline std::string region_text(const BamHeader* header, const BamRegion& r) {
    return std::string(header->target_name[r.tid]) + ":" + std::to_string(r.beg + 1) + "-" + std::to_string(r.end);
}

// Every region of the table gives the reads samtools view gives, through
// either index and through our cursor and samtools alike.
inline void expect_regions_match(const std::string& with_peer_index, const std::string& with_our_index,
                                 unsigned seed, int random_count) {
    OpenedBam peer(with_peer_index);
    OpenedBam ours(with_our_index);
    std::unique_ptr<BamImpl::FetchState> peer_cursor(create_bam_fetch_state(&peer.handle));
    std::unique_ptr<BamImpl::FetchState> our_cursor(create_bam_fetch_state(&ours.handle));
    for (const BamRegion& r : region_table(peer.handle.header.get(), seed, random_count)) {
        const std::string text = region_text(peer.handle.header.get(), r);
        const std::vector<std::string> expected = record_keys(samtools({"view", with_peer_index, text}));
        EXPECT_EQ(cursor_keys(*peer_cursor, r.tid, r.beg, r.end), expected) << text << " through samtools' index";
        EXPECT_EQ(cursor_keys(*our_cursor, r.tid, r.beg, r.end), expected) << text << " through our index";
        EXPECT_EQ(record_keys(samtools({"view", with_our_index, text})), expected) << text << " samtools on our index";
    }
}
