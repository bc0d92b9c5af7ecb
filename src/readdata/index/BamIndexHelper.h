#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "readdata/index/BamIndex.h"

class BamIndexHelper;

// The index data of one written record; offset is a virtual offset in its
// part file.
struct BamIndexEntry {
    int32_t tid;
    int32_t beg;  // pos
    int32_t end;  // region end
    uint32_t flag;
    uint64_t offset;
};

// What a written part leaves for the output's index: the piece's own
// builder (one table of each kind, finished with keep_open), or entries
// that the output's builder adds one by one. A part without records has
// neither. The BAM writers hand it over inside their piece data.
struct BamIndexPart {
    std::deque<BamIndexEntry> entries;  // in write order
    std::unique_ptr<BamIndexHelper> builder;
};

// Builds .bai data record by record in file order, over the tables of a
// BamIndex (a whole file) or over tables of its own (one written piece,
// which the merging writer later joins with every offset shifted by the
// piece's place in the output). Needs nothing of the stream that is being
// written but each record's virtual offset, so a writer on one thread, with
// or without a compression pool, can feed it.
class BamIndexHelper : public BamIndexBaseHelper {
public:
    // Over the tables of index (not owned); n_ref of them.
    BamIndexHelper(BamIndexTables* tables, int32_t n_ref);
    // A piece builder: one table of each kind, owned.
    BamIndexHelper();
    // Stores n_no_coor into n_no_coor_target when one is set.
    ~BamIndexHelper() override;

    void merge_one(BamIndexBaseHelper* other, int tid, uint64_t shift) override;
    void merge(BamIndexBaseHelper* other, uint64_t shift) override;
    // Closes the last chunk and pseudo-bin at end_offset; without keep_open
    // also merges chunks and fills the linear index, after which the tables
    // are ready to save. A builder is finished once.
    virtual void finish(uint64_t end_offset, bool keep_open);
    // One record in file order, at the virtual offset where it starts; end
    // is its region end (bam_record_region_end). -1 for the record that
    // starts the records without coordinate, else 0. Records out of order
    // throw std::runtime_error.
    virtual int bi_add(int tid, uint32_t beg, uint32_t end, int flag, uint64_t offset, const char* name);

    // One written part's data, every offset moved by shift (the part's place
    // in the output): its piece builder joined by merge_one, or else its
    // entries added one by one. Nothing for null.
    void add_data(const BamIndexPart* data, uint64_t shift);

    void merge_chunks();
    void fill_linear();

    BamIndexTables& table_set() { return *tables; }

    int32_t tid_base = 0;
    int32_t n_ref = 0;
    int32_t last_bin = -1;
    int32_t save_bin = -1;
    int32_t first_bin = -1;
    uint32_t last_coor = UINT32_MAX;
    int32_t last_tid = -1;
    int32_t save_tid = -1;
    uint64_t save_off = 0;
    uint64_t n_mapped = 0;
    uint64_t n_unmapped = 0;
    uint64_t off_beg = 0;
    uint64_t off_end = 0;
    uint64_t n_no_coor = 0;
    int64_t no_coor_off = -1;
    int32_t pos_base = 0;
    uint64_t* n_no_coor_target = nullptr;
    // The pseudo-bin 37450 is written unless "disable_bam_max_bin" was set
    // at start-up.
    bool pseudo_bin = bam_pseudo_bin_enabled();

private:
    void append_chunk(int32_t tid, int32_t bin, uint64_t beg, uint64_t end);
    void close_pseudo_bin(int32_t tid, uint64_t end);

    BamIndexTables* tables;
    std::unique_ptr<BamIndexTables> owned_tables;
};
