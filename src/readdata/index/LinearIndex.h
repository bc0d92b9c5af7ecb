#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "readdata/index/GenomeIndex.h"

// The .idx index of a plain data file: Tribble's linear feature index,
// version 3 ("TIDX", little-endian, not compressed). Per contig the file
// offset where each bin of a fixed width begins; a reader seeks to the bin
// of a region's start, moved left by the longest record, and reads on. The
// index records the data file's size and modification time, and the
// contig lengths as "DICT:" properties. A data file changed after its index
// was made is read on after a warning, given once per file in a run.
class LinearIndex final : public GenomeIndex {
public:
    static constexpr uint32_t BIN_WIDTH = 8000;
    static constexpr uint32_t LARGE_BIN_WIDTH = 128000;

    class ChrIndex final : public ContigIndex {
    public:
        ChrIndex(std::string name, uint32_t binWidth) : ContigIndex(std::move(name)), binWidth(binWidth) {}

        int query(Locus begin, Locus end, std::vector<Chunk>& out) const override;
        int64_t start_bound(Locus begin) const override;
        void endBlock() override { positions.push_back(endOffset); }
        void add(uint32_t start, uint32_t end, int64_t offset) override;
        void add(const ContigIndex& other, const BlockMap& map) override;
        bool joins(const ContigIndex& other) const override;
        void adjust(int n, int64_t offset) override;

        // Widens the bins of a sparse contig before saving (threshold 0:
        // never; 128000-base bins are never merged).
        void merge_bins(double threshold);

        int32_t firstBin = 0;  // bin (position / binWidth) of positions[0]
        uint32_t binWidth;
        int32_t longestFeature = 0;
        // Where the first record starting in each bin begins (a bin without
        // a start: where the next record begins); after endBlock() the end
        // of the contig's data follows, so n bins have n + 1 positions.
        std::vector<int64_t> positions;

    private:
        friend class LinearIndexReader;
    };

    explicit LinearIndex(const Options& options);

    std::unique_ptr<GenomeIndex> clone() const override;
    std::unique_ptr<ContigIndex> newContigIndex(const char* name) const override;
    bool load(const char* dataPath, std::string* failure = nullptr) override;
    bool save(const char* dataPath) override;
    std::string indexPath(const char* dataPath) const override { return std::string(dataPath) + ".idx"; }

    uint32_t version() const { return indexVersion; }
    uint32_t flags() const { return indexFlags; }
    uint64_t data_size() const { return dataSize; }
    uint64_t data_time() const { return dataTime; }
    const std::vector<std::pair<std::string, std::string>>& properties() const { return indexProperties; }

private:
    friend class LinearIndexReader;
    bool write_header(FILE* file) const;
    bool write_sections(FILE* file) const;

    uint32_t magic;
    uint32_t type = 1;
    uint32_t indexVersion = 3;
    std::string path;
    uint64_t dataSize = 0;
    uint64_t dataTime = 0;  // milliseconds
    std::string checksum;
    uint32_t indexFlags = 0;
    std::vector<std::pair<std::string, std::string>> indexProperties;
    uint32_t binWidth;
    double mergeThreshold;
};

// The stream routines of .idx files: one 4-byte word; text up to and
// without its NUL (true when the NUL was read); text and its NUL.
bool read_u32(FILE* file, uint32_t& value);
bool read_cstring(FILE* file, std::string& text);
bool write_cstring(FILE* file, const std::string& text);
