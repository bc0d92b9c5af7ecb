#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/coverage/CoverageHistogram.h"
#include "algo/metrics/coverage/CoveragePartition.h"

// The depth observations of one partition entry.
struct DepthStats {
    std::vector<int64_t> histogram;  // one count per bin; empty until first use
    int64_t count = 0;               // observations
    const CoverageHistogram* definition = nullptr;
    int64_t total = 0;  // sum of the observed depths

    void sizeFor(const CoverageHistogram* bins) {
        definition = bins;
        histogram.assign(size_t(bins->size()), 0);
    }
    void add(int64_t depth) {
        ++histogram[size_t(definition->binOf(depth))];
        ++count;
        total += depth;
    }

    // The lower bound of the bin after the one holding the q-quantile, as
    // "%d", or ">high" past the last bin.
    std::string granular(double q) const;
    // Percentage of observations in the bins above the one holding
    // threshold, plus 1e-12 (1e-12 alone without observations).
    double percentAbove(int32_t threshold) const;
    // The lower bound of the bin holding the median.
    int32_t median() const;
};

using EntryStats = std::map<PartitionKey, DepthStats>;

// Counted positions, their summed depth, and the entries per partition type.
struct CoverageStats {
    int32_t loci = 0;
    int64_t total = 0;
    std::map<int32_t, EntryStats> partitions;

    void merge(const CoverageStats& other);
    void clear() {
        loci = 0;
        total = 0;
        partitions.clear();
    }
};
