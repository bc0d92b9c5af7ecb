#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/coverage/CoverageHistogram.h"
#include "algo/metrics/coverage/CoveragePartition.h"
#include "algo/metrics/coverage/CoverageStats.h"
#include "algo/metrics/coverage/CoverageTextFile.h"
#include "algo/metrics/coverage/RefSeqGeneList.h"
#include "base/Algo.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/Read.h"

// Depth of coverage per position, split by partitions of the read groups
// (sample, read group, library, platform, center): a per-locus table, and
// per partition type summaries, depth histograms, cumulative tables, per
// interval and per gene summaries. Engines write each piece's rows into a
// piece file and count its statistics; the Merger appends the files in piece
// order, closes intervals as the pieces move on, and finish() writes the
// end-of-run tables.
class CoverageMetrics : public Algo {
public:
    // Depth and the counts of the slots A, C, G, T, N, D of one position.
    struct BaseCounts {
        int32_t depth = 0;
        int32_t slot[6] = {0, 0, 0, 0, 0, 0};
    };

    class Result : public Algo::Result {
    public:
        std::string piece_path;  // empty: no piece file
        CoverageStats stats;
    };

    // The entries of one partition type among the header's read groups.
    struct TypeEntries {
        int32_t type = 0;
        std::vector<PartitionKey> keys;   // key order
        std::vector<int32_t> entry_of;    // per read group: its entry in keys
    };

    class Engine : public Algo::Engine {
    public:
        Engine(ShardContext* ctx, CoverageMetrics* algo);
        void begin() override;
        void advance_to(Locus from, Locus to) override;
        std::unique_ptr<Algo::Result> finish_piece() override;

        void countReads(const ReadList& reads, Locus from, Locus to);
        void countMatePairs(const ReadList& pairs, Locus from, Locus to);
        void countBlock(Read* read, const CigarBlock& block, Locus base, int64_t begin, int64_t end,
                        std::vector<BaseCounts>& queue);
        void countMateOverlap(Read* first, Read* second, const CigarBlock& firstBlock, const CigarBlock& secondBlock,
                              Locus base, int64_t begin, int64_t end, std::vector<BaseCounts>& firstQueue,
                              std::vector<BaseCounts>& secondQueue);

    private:
        bool fetchReference(Locus from, Locus& to);
        void startWalk(Read* read, CigarBlock& block, Locus from, Locus to) const;
        std::vector<BaseCounts>& queueOf(Read* read);
        void countLoci(Locus from, Locus to);
        void writeRow(Locus position, int64_t depth);
        bool mapqPasses(const Read* read) const;

        CoverageMetrics* metrics_;
        const char* ref_ = nullptr;  // the base at the step's first position
        Locus fetch_begin_ = 0, fetch_end_ = 0;
        std::vector<char> ref_buffer_;
        std::vector<std::vector<BaseCounts>> counts_;  // per read group, per position of the step
        uint32_t extra_mask_ = 0x20000;
        std::string piece_path_;
        CoverageTextFile piece_file_;
        CoverageStats piece_stats_;
        // Per type, per entry: the piece's statistics and this position's sums.
        std::vector<std::vector<DepthStats>> entry_stats_;
        std::vector<std::vector<BaseCounts>> entry_sums_;
        ReadList reads_, singles_, pairs_;  // reused by every step
        std::string row_;                   // reused by every row
    };

    CoverageMetrics(ShardContext* ctx, int argc, char** argv);
    ~CoverageMetrics() override;

    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    void list_files(RunInputFiles& files) const override;
    // Opens the output and writes its header line.
    void setup() override;
    // Writes every end-of-run table and closes the output; on the Merger.
    void finish() override;
    void close() override;
    void discard() override;

    // One partition type from a comma-separated list of field names.
    int32_t parsePartition(const std::string& value) const;
    std::string partitionTypeName(int32_t type) const;
    std::string partitionEntryName(const PartitionKey& key) const;
    std::string outputFileName(int32_t type, const char* suffix) const;

    const std::set<int32_t>& partitionTypes() const { return partition_types_; }
    const std::vector<int32_t>& thresholds() const { return thresholds_; }
    const CoverageHistogram& histogram() const { return histogram_; }
    const std::vector<TypeEntries>& typeEntries() const { return type_entries_; }

private:
    struct GeneEntry {
        CoverageStats stats;
        const char* name = nullptr;
    };
    struct IntervalRow {
        std::vector<int64_t> histogram;
        int64_t count = 0;
    };

    void parseOptions(int argc, char** argv);
    void buildReadGroupTables();
    void buildTypeEntries();
    void buildGeneEntries();
    void writeLocusHeader();
    void copyPieceFile(const std::string& path);
    void finishInterval(const Interval& interval, const CoverageStats& stats);
    void addIntervalMedians(int32_t type, const EntryStats& entries);
    void writeIntervalRow(int32_t type, const Interval& interval, const CoverageStats& stats, const EntryStats& entries);
    void creditGene(const Interval& interval, const CoverageStats& stats);
    void openTable(CoverageTextFile& file, const std::string& path) const;
    void writeEntryColumns(CoverageTextFile& file, const EntryStats& entries) const;
    void writeEntryValues(CoverageTextFile& file, const std::string& entry, const DepthStats& stats,
                          double mean) const;
    void writeSummaries();
    void writeStatistics();
    void writeCumulative(bool proportions);
    void writeIntervalStatistics();
    void writeGeneSummaries();

    // Options.
    int32_t min_map_qual = -1, max_map_qual = 2147483647, min_base_qual = -1, max_base_qual = 127, count_type = 0;
    bool omit_base_output = false, print_base_counts = false, omit_locus_stat = false, omit_interval_stat = false,
         omit_sample_stat = false, include_ref_N = false, ignore_del_sites = false, include_del = false;
    std::map<std::string, int32_t> dictionaries_[PARTITION_FIELDS];
    std::vector<std::string> names_[PARTITION_FIELDS];
    std::vector<int32_t> thresholds_;
    std::set<int32_t> partition_types_;
    CoverageHistogram histogram_;
    CoverageStats run_stats_;
    CoverageStats interval_stats_;
    const Interval* current_interval_ = nullptr;
    std::string output_path_;
    CoverageTextFile output_;
    std::vector<PartitionIndexes> read_group_partitions_;
    std::vector<TypeEntries> type_entries_;  // ascending type
    std::map<int32_t, std::unique_ptr<CoverageTextFile>> interval_summaries_;
    std::map<int32_t, std::vector<IntervalRow>> interval_rows_;
    std::unique_ptr<RefSeqGeneList> gene_list_;
    std::string gene_list_path_;
    std::vector<GeneEntry> gene_entries_;
};

// The slot in "ACGTND" of a base letter; every other character is N.
extern uint8_t coverage_base_code[256];

// Registers the "CoverageMetrics" builder; part of the start-up sequence.
void register_coverage_metrics();
