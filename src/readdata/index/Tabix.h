#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"

// A .tbi addresses positions below 2^29: the bins of records starting at or
// past it (37449 and up) are no bins of the scheme.
constexpr uint64_t TABIX_POSITION_LIMIT = uint64_t(1) << 29;

// The .tbi index of a BGZF data file: a BGZF stream with the magic "TBI\1",
// a header naming the columns of the data, the contig names, and per contig
// the UCSC bins (record chunks by position level) and a linear index of
// 16384-base windows.
class Tabix final : public GenomeIndex {
public:
    struct Header {
        int32_t magic = 0;
        int32_t contigs = 0;
        int32_t format = 0;
        int32_t sequenceColumn = 0;
        int32_t beginColumn = 0;
        int32_t endColumn = 0;
        int32_t comment = 0;
        int32_t skip = 0;
        int32_t namesLength = 0;
    };

    class Index final : public ContigIndex {
    public:
        explicit Index(std::string name) : ContigIndex(std::move(name)) {}

        int query(Locus begin, Locus end, std::vector<Chunk>& out) const override;
        int64_t start_bound(Locus begin) const override;
        void endBlock() override {}
        void add(uint32_t start, uint32_t end, int64_t offset) override;
        void add(const ContigIndex& other, const BlockMap& map) override;
        bool joins(const ContigIndex& other) const override { return dynamic_cast<const Index*>(&other) != nullptr; }
        void adjust(int n, int64_t offset) override;

        // Hands every bin that spans fewer than minimumSpan bytes of the data
        // file (compressed bytes of a BGZF file) to its parent bin.
        void compress_bins(uint64_t minimumSpan, bool compressedData);

        using Bins = std::map<uint32_t, std::vector<Chunk>>;
        int32_t firstWindow = 0;     // window (position >> 14) of linear[0]
        std::vector<int64_t> linear;  // where the first record reaching each window begins
        Bins bins;

    private:
        friend class TabixReader;
        Bins::iterator lastBin = bins.end();  // the bin of the last record added
    };

    explicit Tabix(const Options& options);

    std::unique_ptr<GenomeIndex> clone() const override;
    std::unique_ptr<ContigIndex> newContigIndex(const char* name) const override;
    bool load(const char* dataPath, std::string* failure = nullptr) override;
    bool save(const char* dataPath) override;
    std::string indexPath(const char* dataPath) const override { return std::string(dataPath) + ".tbi"; }
    uint64_t startLimit() const override { return TABIX_POSITION_LIMIT; }

    const Header& header() const { return tbiHeader; }
    uint64_t records_without_coordinates() const { return noCoordinateCount; }

    // The header a .tbi of that format name carries (case does not matter;
    // an unknown name gives zeros).
    static Header header_for(const std::string& format);
    // The format name save() writes for dataPath: the preset, else the
    // extension before a final ".gz", else "vcf".
    std::string format_for(const char* dataPath) const;

private:
    friend class TabixReader;
    std::string write_indices(bool compressedData);

    Header tbiHeader;
    uint64_t noCoordinateCount = 0;
    uint64_t minimumSpan = 65536;
};

// Bins of the UCSC scheme that a .tbi uses: 6 levels from the whole 2^29
// range (bin 0) down to 16384-base bins (4681 on).
constexpr uint32_t TABIX_MAX_BIN = 37448;
// The pseudo-bin in which tabix and bcftools store per-contig statistics:
// its second chunk holds record counts, not offsets.
constexpr uint32_t TABIX_PSEUDO_BIN = 37450;
