#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"

class InsertSizeMetricBuilder : public ReadMetricsFactory {
public:
    std::unique_ptr<ReadMetrics> create() const override;
};

// Insert-size histograms of read pairs by orientation, and per orientation
// holding more than 5 % of the pairs: median, median absolute deviation,
// extremes, mean and standard deviation of the trimmed histogram, and the
// widths around the median that hold 10 % to 99 % of the pairs.
class InsertSizeMetric : public ReadMetrics {
public:
    enum Orientation { FR, TANDEM, RF, ORIENTATIONS };
    using Histogram = std::map<int32_t, int64_t>;

    // One orientation's row.
    struct Block {
        int64_t READ_PAIRS = 0;
        int32_t MAX_INSERT_SIZE = 0;
        int32_t MIN_INSERT_SIZE = 0;
        double MEDIAN_INSERT_SIZE = 0;
        double MEDIAN_ABSOLUTE_DEVIATION = 0;
        double MEAN_INSERT_SIZE = 0;
        double STANDARD_DEVIATION = 0;
        int64_t widths[10] = {};  // 10 % to 90 % in steps of 10, then 99 %
    };

    InsertSizeMetric() = default;

    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    int getNType() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getLines(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getReadCount() const override { return totalPairs_; }

    // The histogram of an orientation: trimmed once finalized when reported.
    const Histogram& histogram(Orientation orientation) const { return histograms_[orientation]; }
    const Block& block(Orientation orientation) const { return blocks_[orientation]; }

    double deviations = 10.0;
    double minimumFraction = 0.05;
    int32_t histogramWidth = 0;  // 0: median + deviations x MAD

private:
    bool reported(int orientation) const;
    void fillBlock(Orientation orientation);
    void fillWidths(const Histogram& histogram, Block& block) const;

    Histogram histograms_[ORIENTATIONS];
    int64_t pairs_[ORIENTATIONS] = {};
    int64_t totalPairs_ = 0;
    int64_t threshold_ = 0;
    Block blocks_[ORIENTATIONS];
};

// The median absolute deviation of a histogram from its median, the middle
// deviations cut to whole numbers.
double median_absolute_deviation(const InsertSizeMetric::Histogram& histogram, double median);
