#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/MultiCategroyReadMetric.h"
#include "algo/metrics/ReadMetrics.h"

// The 16-base k-mers of the adapter sequences that mark an unmapped read as
// adapter: every 16 bases of a sequence but the last 16 (none for a sequence
// of at most 16 bases), with at most one 'N'; duplicates once.
std::vector<std::string> buildAdapterKmers(const std::vector<std::string>& adapters);
// True when the read's first 16 bases differ from some k-mer in at most one
// byte; a read shorter than 16 bases never matches.
bool isAdapterRead(const char* bases, int32_t length, const std::vector<std::string>& kmers);

// What the alignment summary metrics of a run share.
class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    AlignmentSummaryMetricBuilder(std::vector<std::string> adapterKmers, int32_t maxInsertSize)
        : adapterKmers(std::move(adapterKmers)), maxInsertSize(maxInsertSize) {}
    std::unique_ptr<ReadMetrics> create() const override;

    std::vector<std::string> adapterKmers;
    // A pair whose template is longer than this counts as a chimera.
    int32_t maxInsertSize;
};

// Read counts, alignment, mismatch, indel and pairing rates of one read
// category (the alignment summary table's row).
class AlignmentSummaryMetric : public ReadMetrics {
public:
    explicit AlignmentSummaryMetric(const AlignmentSummaryMetricBuilder* config) : config_(config) {}

    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    int getNType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getLines(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getReadCount() const override { return TOTAL_READS; }

    // merge without the class check: the per-read step of the categories.
    void add(const AlignmentSummaryMetric& other);

    // The output columns.
    int64_t TOTAL_READS = 0;
    int64_t PF_READS = 0;
    double PCT_PF_READS = 0;
    int64_t PF_NOISE_READS = 0;
    int64_t PF_READS_ALIGNED = 0;
    double PCT_PF_READS_ALIGNED = 0;
    int64_t PF_ALIGNED_BASES = 0;
    int64_t PF_HQ_ALIGNED_READS = 0;
    int64_t PF_HQ_ALIGNED_BASES = 0;
    int64_t PF_HQ_ALIGNED_Q20_BASES = 0;
    double PF_HQ_MEDIAN_MISMATCHES = 0;
    double PF_MISMATCH_RATE = 0;
    double PF_HQ_ERROR_RATE = 0;
    double PF_INDEL_RATE = 0;
    double MEAN_READ_LENGTH = 0;
    int64_t READS_ALIGNED_IN_PAIRS = 0;
    double PCT_READS_ALIGNED_IN_PAIRS = 0;
    int64_t BAD_CYCLES = 0;
    double STRAND_BALANCE = 0;
    double PCT_CHIMERAS = 0;
    double PCT_ADAPTER = 0;

private:
    // A count per small index (a cycle, a mismatch count), grown on demand
    // and never shrunk: the scratch metric of the categories is reset and
    // refilled for every read, so it must not allocate once warm.
    struct Counts {
        std::vector<int64_t> values;
        // Entries outside [low, used) are zero; both 0 when all are: a read
        // touches a few cycles, and its scratch is merged twice and cleared.
        size_t low = 0;
        size_t used = 0;
        void add(size_t index, int64_t count);
        void add(const Counts& other);
        void clear();
    };

    void countAlignedBases(BAMRead& read, const std::string& ref, Locus refStart, bool highQuality);
    void countNoCalls(const BAMRead& read, const char* bases);
    int32_t cycle(const BAMRead& read, int32_t index) const;

    const AlignmentSummaryMetricBuilder* config_;
    int64_t adapterReads_ = 0;
    int64_t forwardAlignedReads_ = 0;
    int64_t chimeraCandidates_ = 0;
    int64_t chimeras_ = 0;
    int64_t totalReadLength_ = 0;
    int64_t indelEvents_ = 0;
    int64_t mismatchBases_ = 0;
    Counts badCycles_;             // by cycle, 1-based
    Counts hqMismatchHistogram_;   // reads by their high-quality mismatch count
};

using MultiCategroyAlignmentSummaryMetric = MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>;

// Makes the alignment summary metric of every read category.
class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    explicit MultiCategroyAlignmentSummaryMetricBuilder(AlignmentSummaryMetricBuilder inner) : inner_(std::move(inner)) {}
    std::unique_ptr<ReadMetrics> create() const override;

private:
    AlignmentSummaryMetricBuilder inner_;
};
