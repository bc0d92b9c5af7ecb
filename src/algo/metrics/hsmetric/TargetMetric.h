#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/metrics/ReadMetrics.h"
#include "readdata/genome/IntervalList.h"

class BaitSet;
struct CigarBlock;

// The intervals of one list for the reads: per merged-header contig number,
// the list's sorted entries of that contig (null when it has none).
struct ReadIntervals {
    std::vector<const std::vector<IntervalListEntry>*> byTid;
    std::vector<int> listContig;  // the list's own contig number by tid; -1 when none
    const IntervalList::Entries* entries = nullptr;  // by the list's own contig number
    int64_t count = 0;            // entries as loaded, before merging
};

// Which aligned bases of unique pass-filter reads fall on, near or off the
// baits and on the targets, with a depth per target base; derives the
// coverage and dropout columns of the hybrid-selection table.
class TargetMetric : public ReadMetrics {
public:
    static constexpr uint16_t max_depth = 32767;
    // Depths by target: the target list's contig number and entry index.
    using TargetKey = std::pair<int, int>;

    TargetMetric(const int32_t* nearDistance, const BaitSet* baitSet, const ReadIntervals* targets,
                 const ReadIntervals* baits)
        : nearDistance_(nearDistance), baitSet_(baitSet), targets_(targets), baits_(baits) {}

    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;

    int64_t TOTAL_READS = 0;
    int64_t PF_READS = 0;
    int64_t pfBases = 0;
    int64_t PF_UNIQUE_READS = 0;
    int64_t pairsNearBaits = 0;
    int64_t uniquePairsNearBaits = 0;
    int64_t PF_UQ_READS_ALIGNED = 0;
    int64_t PF_UQ_BASES_ALIGNED = 0;
    int64_t ON_BAIT_BASES = 0;
    int64_t NEAR_BAIT_BASES = 0;
    int64_t OFF_BAIT_BASES = 0;
    int64_t ON_TARGET_BASES = 0;
    int64_t ON_TARGET_FROM_PAIR_BASES = 0;
    std::map<TargetKey, std::vector<uint16_t>> targetDepths;

    double PCT_PF_READS = 0, PCT_PF_UQ_READS = 0, PCT_PF_UQ_READS_ALIGNED = 0;
    double PCT_SELECTED_BASES = 0, PCT_OFF_BAIT = 0, ON_BAIT_VS_SELECTED = 0;
    double MEAN_BAIT_COVERAGE = 0, FOLD_ENRICHMENT = 0, MEAN_TARGET_COVERAGE = 0;
    double ZERO_CVG_TARGETS_PCT = 0, FOLD_80_BASE_PENALTY = 0;
    double PCT_TARGET_BASES_2X = 0, PCT_TARGET_BASES_10X = 0, PCT_TARGET_BASES_20X = 0, PCT_TARGET_BASES_30X = 0;
    double PCT_TARGET_BASES_40X = 0, PCT_TARGET_BASES_50X = 0, PCT_TARGET_BASES_100X = 0;
    double AT_DROPOUT = 0, GC_DROPOUT = 0;

protected:
    const int32_t* nearDistance_;
    const BaitSet* baitSet_;
    const ReadIntervals* targets_;
    const ReadIntervals* baits_;

private:
    struct Block {
        int64_t start, end;
    };

    // The entries of the read's contig overlapping [start, end) widened by
    // widening on both sides, from the cursor on; the cursor only advances.
    void findOverlappingIntervals(int64_t start, int64_t end, const std::vector<IntervalListEntry>& entries,
                                  int32_t& cursor, int64_t widening, std::vector<int32_t>& found) const;
    void countAlignedBases(BAMRead& read, int tid);
    void countTargetBases(const BAMRead& read, int tid);
    void countBaitBases(const BAMRead& read, int tid, int64_t alignedBases);
    void dumpDepths() const;
    void deriveTargetCoverage();
    void deriveDropouts();

    int32_t targetCursor_ = 0;
    int32_t baitCursor_ = 0;
    int cursorTid_ = -1;  // the contig the cursors walk
    // Per read, reused: the overlapping entries and the aligned blocks.
    std::vector<int32_t> foundTargets_, foundBaits_;
    std::vector<Block> blocks_;
};
