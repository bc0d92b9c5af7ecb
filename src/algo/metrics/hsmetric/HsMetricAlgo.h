#pragma once
#include <string>
#include <vector>

#include "algo/metrics/ReadMetricsAlgo.h"

class IntervalList;

// Hybrid-selection (bait capture) metrics: bases on, near and off the baits,
// on the targets with per-target depths, coverage thresholds, library size,
// sequencing penalties and GC dropout, in one row.
//   --algo HsMetricAlgo [--targets_list FILE] [--baits_list FILE] OUTPUT
// One list alone serves as both.
class HsMetricAlgo : public ReadMetricsAlgo {
public:
    HsMetricAlgo(ShardContext* ctx, int argc, char** argv);
    void list_files(RunInputFiles& files) const override;

private:
    // Loads and checks both lists, then adds the factory of the design.
    void addDesign(const std::string& targetPath, const std::string& baitPath);
    // Loads an interval list of the kind with a sequence header.
    void loadList(const std::string& path, IntervalList& list) const;

    std::vector<std::string> list_paths_;  // targets, baits
};

// Registers the "HsMetricAlgo" builder; part of the start-up sequence.
void register_hs_metric_algo();
