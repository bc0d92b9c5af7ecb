#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/index/BamIndex.h"

// One slice of a .crai: fields as in the file (start 1-based).
struct CraiEntry {
    int32_t refid;
    int32_t start;
    int32_t span;
    int64_t container_offset;
    int32_t slice_offset;
    int32_t slice_size;
};

// The index of a CRAM file: its .crai, or a .bai whose virtual offsets are
// container offset << 16 | slice number within the container.
class CramIndex : public BamIndexBase {
public:
    class IndexQueryResult : public BamIndexBase::IndexQueryResult {
    public:
        const CraiEntry* entry = nullptr;                    // with a .crai: first slice to read
        std::vector<std::pair<uint64_t, uint64_t>> offsets;  // with a .bai: the chunks
    };

    // reference_path: only for a rebuild (may be empty); build_mode text,
    // base 10: >= 2 rebuilds .crai and .bai first. Which file is loaded:
    // see choose_cram_index_file. The index is then checked against the
    // file (check_against_data). Throws std::invalid_argument, or
    // std::runtime_error for a file that reading would refuse.
    CramIndex(const std::string& path, const std::string& reference_path, const std::string& build_mode);
    ~CramIndex() override;

    int query(int tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;
    int query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>& out) const override;
    NoCoorOffset no_coor_offset(bool chunk_starts) const override;
    uint64_t record_count() const override;
    // The file offset of the container that holds the first slice which can
    // hold reads of [beg, end) of contig tid (tid < 0: the unplaced reads).
    // False when the index knows no such slice.
    bool first_container(int tid, uint32_t beg, uint32_t end, int64_t& container_offset) const;
    bool uses_crai() const { return !bai; }
    const std::vector<CraiEntry>& crai_entries() const { return entries; }  // file order; empty with a .bai

    std::string index_file;  // the file that was loaded

private:
    void rebuild(const std::string& reference_path) const;
    void load_crai(const std::string& crai_path);
    void load_bai(int32_t references);
    // Walks the file's container and slice headers: every slice must be of
    // a contig the header names, and a .crai must name every slice that
    // holds reads, each by its container and slice offsets, in file order.
    // Throws std::invalid_argument naming the index, or as reading the file
    // would.
    void check_against_data(int32_t references) const;
    // The entry a region starts at (see query), or null.
    const CraiEntry* first_entry(int tid, uint32_t beg) const;
    uint64_t virtual_offset(const CraiEntry* entry) const;

    std::vector<CraiEntry> entries;
    std::vector<int32_t> slice_numbers;  // of entries, within their container
    // refid -> the places of its entries, in file order.
    std::map<int32_t, std::vector<uint32_t>> slices_of_contig;
    std::unique_ptr<BamIndex> bai;
};

enum class CramIndexFile { CRAI, BAI, NONE };

// Which index of the CRAM file at path is loaded: with crai_first a .crai
// wins over a .bai, else the .bai wins and the .crai is the fall-back.
CramIndexFile choose_cram_index_file(const std::string& path, bool crai_first);
// The environment variable "cram_index_crai_first" (base 10, 1 when unset),
// read once per process.
bool cram_index_crai_first();

// Reads the .crai at crai_path into entries (file order); false with reason
// set when the file cannot be read, is corrupt or cut short, has a line
// that is not six numbers (blank lines aside), or names a refid below -1
// (also reported on standard error).
bool read_crai_file(const std::string& crai_path, std::vector<CraiEntry>& entries, std::string& reason);
// The number of each entry's slice within its container: a new container
// offset starts at 0, the same container with another slice offset counts
// up.
std::vector<int32_t> crai_slice_numbers(const std::vector<CraiEntry>& entries);

// Derives a .bai from a .crai.
void crai_to_bai(const std::string& crai_path, const std::string& bai_path, int32_t target_count);
