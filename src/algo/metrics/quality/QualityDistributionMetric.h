#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"

// Which reads and bases the quality distributions take.
class QualityDistributionMetricBuilder : public ReadMetricsFactory {
public:
    explicit QualityDistributionMetricBuilder(bool originalQualities) : originalQualities(originalQualities) {}
    std::unique_ptr<ReadMetrics> create() const override;

    bool skipUnmapped = false;
    bool skipQcFailed = true;
    bool countNoCalls = false;
    // The reads keep no original qualities here: such a metric takes no read
    // and writes an empty table.
    bool originalQualities;
};

// How many bases carry each quality value 0 to 127.
class QualityDistributionMetric : public ReadMetrics {
public:
    explicit QualityDistributionMetric(const QualityDistributionMetricBuilder* config) : config_(config) {}

    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override {}
    int getNType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getLines(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getReadCount() const override { return readCount_; }

    // The count of bases with quality value q, 0 to 127.
    int64_t count(size_t q) const;

private:
    static constexpr size_t QUALITIES = 128;
    // Four histograms, base i counted in lane i % 4, added up when read: most
    // bases of a read share a quality, and one counter takes one increment
    // at a time, so a single histogram would make every base wait for the
    // one before.
    static constexpr size_t LANES = 4;

    const QualityDistributionMetricBuilder* config_;
    std::array<int64_t, LANES * QUALITIES> lanes_{};
    int64_t readCount_ = 0;
};
