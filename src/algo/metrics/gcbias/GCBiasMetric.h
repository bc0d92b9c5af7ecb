#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"

// What the GC bias metrics of a run share: the reference window that gives a
// position its GC class.
class GCBiasMetricMetricBuilder : public ReadMetricsFactory {
public:
    explicit GCBiasMetricMetricBuilder(int32_t windowSize) : windowSize(windowSize) {}
    std::unique_ptr<ReadMetrics> create() const override;

    int32_t windowSize;
};

// Windows and read starts per GC class (0 to 100). The GC engine fills the
// counters directly: a read's class comes from the reference windows the
// engine slides along the piece, which a single read cannot see.
class GCBiasMetric : public ReadMetrics {
public:
    static constexpr int classes = 101;

    struct Row {
        int32_t GC = 0;
        int32_t WINDOWS = 0;
        int64_t READ_STARTS = 0;
        int32_t MEAN_BASE_QUALITY = 0;
        double NORMALIZED_COVERAGE = 0;
        double ERROR_BAR_WIDTH = 0;
    };

    explicit GCBiasMetric(const GCBiasMetricMetricBuilder* config) : config_(config) {}

    // Never called: reads reach this metric through the GC engine.
    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // Safe to call again: the summary file needs the dropouts before the
    // framework finalizes for the table.
    void finalize() override;
    int getNType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getLines(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getReadCount() const override { return alignedReads; }

    virtual std::string getSummaryTitle() const;
    virtual std::vector<std::string> getSummaryLines() const;

    std::array<int64_t, classes> windows{};
    std::array<int64_t, classes> readStarts{};
    std::array<int64_t, classes> bases{};
    std::array<int64_t, classes> errors{};
    int64_t totalClusters = 0;
    int64_t alignedReads = 0;

    std::vector<Row> rows;
    double AT_DROPOUT = 0;
    double GC_DROPOUT = 0;

private:
    void addRows(int64_t totalWindows, int64_t totalReadStarts);
    void addDropouts(int64_t totalWindows, int64_t totalReadStarts);

    const GCBiasMetricMetricBuilder* config_;
    bool finalized_ = false;
};
