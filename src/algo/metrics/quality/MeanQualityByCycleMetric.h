#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"

// Which reads the mean-quality metrics take, and whether they read the
// original qualities.
class MeanQualityByCycleMetricBuilder : public ReadMetricsFactory {
public:
    explicit MeanQualityByCycleMetricBuilder(bool originalQualities) : originalQualities(originalQualities) {}
    std::unique_ptr<ReadMetrics> create() const override;

    bool skipUnmapped = false;
    bool skipQcFailed = true;
    // The reads keep no original qualities here: such a metric only counts
    // reads and writes an empty table.
    bool originalQualities;
};

// The mean base quality per sequencing cycle: first-of-pair and unpaired
// reads in cycles 1 to N, second-of-pair reads from N + 1 on, N being the
// longest read seen.
class MeanQualityByCycleMetric : public ReadMetrics {
public:
    explicit MeanQualityByCycleMetric(const MeanQualityByCycleMetricBuilder* config) : config_(config) {}

    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override {}
    int getNType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getLines(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getReadCount() const override { return readCount_; }

private:
    // The four vectors keep one length, the longest read seen.
    void grow(size_t length);

    const MeanQualityByCycleMetricBuilder* config_;
    std::vector<double> firstSums_;    // first-of-pair and unpaired, by cycle index
    std::vector<double> secondSums_;   // second-of-pair
    std::vector<int64_t> firstCounts_;
    std::vector<int64_t> secondCounts_;
    int64_t readCount_ = 0;
};
