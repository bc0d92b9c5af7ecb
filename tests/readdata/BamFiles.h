#pragma once
// Helpers of the BAM handle and index tests: running samtools, copying
// fixtures, and reading regions through our cursor in the same text form as
// samtools view prints them (name, flag, contig, 1-based position).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/BAMHandle.h"
#include "readdata/BamIndex.h"
#include "support/TestSupport.h"

inline std::string find_tool(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

inline std::string samtools(const std::vector<std::string>& args) {
    const ProcessResult result = run_process(find_tool("samtools"), args);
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
        keys.push_back(record_key(cursor.record, cursor.handle->header));
        cursor.advance();
    }
    return keys;
}
