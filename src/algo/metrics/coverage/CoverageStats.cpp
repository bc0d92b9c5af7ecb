/*
 * Turns per-bin depth counts into quantiles, percentages and medians by walking the histogram, and
 * adds one set of statistics into another. Results are only as fine as the bins, because the exact
 * depths are not kept.
 */
#include "algo/metrics/coverage/CoverageStats.h"

std::string DepthStats::granular(double q) const {
    const double target = q * double(count);
    // An entry without observations keeps k = 1. With counts {2, 3, 5} and q = 0.5 the target is
    // 5, bin 1 reaches it and k = 2 selects bounds[2]; q = 0.75 ends in bin 2, so k = 3 gives
    // ">high".
    size_t k = 1;
    if (target > 0) {
        int64_t sum = 0;
        size_t i = 0;
        for (; i < histogram.size(); ++i) {
            sum += histogram[i];
            if (double(sum) >= target) break;
        }
        k = i + 1;
    }
    // An entry that never observed anything still has the run's bins.
    const size_t bins = histogram.empty() ? size_t(definition->size()) : histogram.size();
    if (k < bins) return std::to_string(definition->bounds[k]);
    return ">" + std::to_string(definition->high);
}

double DepthStats::percentAbove(int32_t threshold) const {
    if (count == 0) return 1e-12;
    int64_t above = 0;
    // Starting one bin further leaves out the threshold's whole bin, even depths in it that exceed
    // the threshold.
    for (size_t i = size_t(definition->binOf(threshold)) + 1; i < histogram.size(); ++i) above += histogram[i];
    return double(above) * 100.0 / double(count) + 1e-12;
}

int32_t DepthStats::median() const {
    const double half = double(count) / 2;
    size_t i = 0;
    if (half > 0) {
        int64_t sum = 0;
        for (; i < histogram.size(); ++i) {
            sum += histogram[i];
            if (double(sum) >= half) break;
        }
    }
    return i < definition->bounds.size() ? definition->bounds[i] : definition->high;
}

void CoverageStats::merge(const CoverageStats& other) {
    loci += other.loci;
    total += other.total;
    for (const auto& [type, entries] : other.partitions) {
        EntryStats& mine = partitions[type];
        for (const auto& [key, stats] : entries) {
            DepthStats& entry = mine[key];
            // An empty histogram marks a new entry, which must take over the bin definition too;
            // total is added after either branch.
            if (entry.histogram.empty()) {
                entry.histogram = stats.histogram;
                entry.count = stats.count;
                entry.definition = stats.definition;
            } else {
                if (entry.histogram.size() < stats.histogram.size()) entry.histogram.resize(stats.histogram.size(), 0);
                for (size_t i = 0; i < stats.histogram.size(); ++i) entry.histogram[i] += stats.histogram[i];
                entry.count += stats.count;
            }
            entry.total += stats.total;
        }
    }
}
