#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Records from beg up to, not including, end: two virtual offsets (block file
// offset << 16 | offset in the uncompressed block).
struct BamChunk {
    uint64_t beg = 0;
    uint64_t end = 0;

    bool operator<(const BamChunk& other) const {
        return beg != other.beg ? beg < other.beg : end < other.end;
    }
    bool operator==(const BamChunk& other) const = default;
};

// An alignment file's index: which ranges of the file hold the records of a
// contig region. The handle holds one; its clones share it read-only.
class BamIndexBase {
public:
    // What a query answers; each index kind has its own.
    class IndexQueryResult {
    public:
        virtual ~IndexQueryResult() = default;
    };

    // build_mode is given as text (base 10): what loading does without an
    // index file. 0 fails, 1 builds it, 2 or more always builds.
    BamIndexBase(const std::string& path, int save_on_destroy, const std::string& build_mode);
    virtual ~BamIndexBase() = default;
    BamIndexBase(const BamIndexBase&) = delete;
    BamIndexBase& operator=(const BamIndexBase&) = delete;

    // Where the records without coordinate begin; exact, or a position from
    // which a scan forward finds them.
    struct NoCoorOffset {
        uint64_t offset;
        bool exact;
    };

    // Region [beg, end) of contig tid; 0, or 1 for bad arguments.
    virtual int query(int tid, uint32_t beg, uint32_t end, IndexQueryResult* result) = 0;
    // The same as the merged chunks of the region, appended to out: what a
    // handle's region cursor walks.
    virtual int query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>& out) const = 0;
    // With chunk_starts, from the last chunk start instead of the end of the
    // records with coordinate.
    virtual NoCoorOffset no_coor_offset(bool chunk_starts) const = 0;
    // Records without coordinate plus every contig's mapped and unmapped counts.
    virtual uint64_t record_count() const = 0;

    std::string path;
    // An index a writer builds is written to path when it is finished.
    int32_t save_on_destroy = 0;
    int32_t build_mode = 0;
};

// Builds index data while a file is written: a writer feeds it records in
// file order, and the merging writer joins the builders of its parts.
class BamIndexBaseHelper {
public:
    virtual ~BamIndexBaseHelper() = default;
    // Joins a single-table builder of contig tid (tid -1: only its records
    // without coordinate), every offset moved by shift.
    virtual void merge_one(BamIndexBaseHelper* other, int tid, uint64_t shift) = 0;
    // Joins every contig of a whole-file builder, then its records without
    // coordinate.
    virtual void merge(BamIndexBaseHelper* other, uint64_t shift) = 0;

protected:
    BamIndexBaseHelper() = default;
};

// The standard bin of [beg, end) (end exclusive, at least beg + 1).
inline uint32_t bam_region_bin(uint32_t beg, uint32_t end) {
    const uint32_t last = end - 1;
    if (beg >> 14 == last >> 14) return ((1u << 15) - 1) / 7 + (beg >> 14);
    if (beg >> 17 == last >> 17) return ((1u << 12) - 1) / 7 + (beg >> 17);
    if (beg >> 20 == last >> 20) return ((1u << 9) - 1) / 7 + (beg >> 20);
    if (beg >> 23 == last >> 23) return ((1u << 6) - 1) / 7 + (beg >> 23);
    if (beg >> 26 == last >> 26) return ((1u << 3) - 1) / 7 + (beg >> 26);
    return 0;
}
