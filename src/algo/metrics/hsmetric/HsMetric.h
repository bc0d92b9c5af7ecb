#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/hsmetric/BaitSet.h"
#include "algo/metrics/hsmetric/TargetMetric.h"
#include "readdata/genome/IntervalList.h"

class MergedBamHeader;

// The capture design shared by the hybrid-selection metrics of a run.
class HsMetricBuilder : public ReadMetricsFactory {
public:
    // readContigs are the contigs of the reads' merged header, whose numbers
    // the reads carry.
    HsMetricBuilder(IntervalList targets, IntervalList baits, std::unique_ptr<BaitSet> baitSet,
                    const std::vector<Contig>& readContigs);
    std::unique_ptr<ReadMetrics> create() const override;

    int32_t nearDistance = 250;
    IntervalList targets;
    IntervalList baits;
    std::unique_ptr<BaitSet> baitSet;
    ReadIntervals targetIntervals;
    ReadIntervals baitIntervals;
};

// The one row of the hybrid-selection table: the target metric with the
// design efficiency, usable bases, library size and sequencing penalties.
class HsMetric : public TargetMetric {
public:
    using TargetMetric::TargetMetric;

    void reset() override;
    void finalize() override;
    int getNType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getLines(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getReadCount() const override { return TOTAL_READS; }

    // The number of distinct molecules that give uniquePairs distinct pairs
    // among pairs; 0 without duplicates.
    static int64_t estimateLibrarySize(int64_t pairs, int64_t uniquePairs);
    // How many times the sequencing must grow for 80% of the target bases to
    // reach coverageGoal; -1 when the search fails or nothing is on target.
    double calculateHsPenalty(int64_t librarySize, int32_t coverageGoal) const;

    double BAIT_DESIGN_EFFICIENCY = 0, PCT_USABLE_BASES_ON_BAIT = 0, PCT_USABLE_BASES_ON_TARGET = 0;
    int64_t HS_LIBRARY_SIZE = 0;
    double HS_PENALTY_10X = 0, HS_PENALTY_20X = 0, HS_PENALTY_30X = 0, HS_PENALTY_40X = 0, HS_PENALTY_50X = 0,
           HS_PENALTY_100X = 0;
};
