#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "readdata/index/BamIndexBase.h"

// The pseudo-bin of a contig: [first record, end of its records) and
// [mapped, unmapped] counts stored as a second chunk.
constexpr int32_t BAM_PSEUDO_BIN = 37450;
// Bases per linear-index window.
constexpr int BAM_LINEAR_SHIFT = 14;

// The per-contig tables of a .bai index: bin number -> chunks in file order,
// and the linear index (entry w: smallest virtual offset of a record that
// overlaps the 16384-base window w).
struct BamIndexTables {
    std::vector<std::map<int32_t, std::vector<BamChunk>>> bins;
    std::vector<std::vector<uint64_t>> linear;

    void resize(size_t n_ref) {
        bins.assign(n_ref, {});
        linear.assign(n_ref, {});
    }
};

// Whether the .bai indexes we build carry the pseudo-bin: off when the
// environment variable "disable_bam_max_bin" is set to anything. Read once,
// at start-up.
bool bam_pseudo_bin_enabled();

// The .bai index of a BAM file (also of a CRAM file that has one).
class BamIndex : public BamIndexBase {
public:
    class IndexQueryResult : public BamIndexBase::IndexQueryResult {
    public:
        std::vector<BamChunk> chunks;
    };

    // path: the data file for an index that is loaded, the index file for
    // one that a writer builds (save_on_destroy set).
    BamIndex(const std::string& path, int save_on_destroy, const std::string& build_mode);
    ~BamIndex() override;

    // Reads the index of data_path (data_path + ".bai", or x.bai for x.bam)
    // or builds it, as build_mode says. Throws std::invalid_argument; an
    // index that is truncated, inconsistent or does not fit the data file is
    // refused whole. data_reference_count: the reference count of a data
    // file that the registered reader does not read (a CRAM file, whose own
    // layer reads its header); -1 asks that reader.
    int load(const char* data_path, int32_t data_reference_count = -1);
    // Writes the tables as a .bai file; throws std::invalid_argument.
    int save(const char* index_path);
    // Throws what save() would when index_path cannot be created or written
    // (a folder of that name, no permission), and changes nothing: an
    // existing file is opened for writing and left as it is, a new one is
    // created and removed again. A writer asks before its output is made,
    // so that an index that cannot be saved ends the run before any work.
    static void check_can_save(const std::string& index_path);
    // Fills the tables from the data file itself, read through the
    // registered IndexSource; 0, or 1 without a header.
    int build(const char* data_path);
    // Saves to path when save_on_destroy is set (and only once). The writer
    // that builds an index calls it; the destructor only releases.
    void close();

    int query(int tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;
    int query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>& out) const override;
    NoCoorOffset no_coor_offset(bool chunk_starts) const override;
    uint64_t record_count() const override;
    // Prints the index to out when "bam_index_print" is set and returns this;
    // otherwise prints nothing and returns null.
    BamIndex* print(FILE* out);

    void set_ref_count(int32_t n) {
        n_ref = n;
        tables.resize(size_t(n));
    }

    // The index file load() read or built.
    std::string index_file;
    int32_t swap = 0;
    int32_t n_ref = 0;
    uint64_t n_no_coor = 0;
    BamIndexTables tables;

private:
    void parse(const std::string& name, const std::vector<uint8_t>& bytes);
    void check_against_data(const std::string& name, const char* data_path, int32_t data_reference_count) const;
    // Every file offset of the tables lies within a file of file_size bytes.
    bool offsets_within(uint64_t file_size) const;
    void build_and_save(const char* data_path, const std::string& name);
};
