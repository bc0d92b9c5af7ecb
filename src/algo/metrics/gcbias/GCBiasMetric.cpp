/*
 * Sums windows, read starts, bases and errors per GC class and turns them into table rows and two
 * dropout figures. Counters from several metrics are first added up with merge; finalize then
 * totals them, builds the rows and derives the dropouts from those rows. getLines and
 * getSummaryLines just format the stored results, so they need finalize to have run.
 */
#include "algo/metrics/gcbias/GCBiasMetric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

// The metric keeps this builder's address and reads windowSize through it, so the builder must
// outlive the metrics it creates.
std::unique_ptr<ReadMetrics> GCBiasMetricMetricBuilder::create() const { return std::make_unique<GCBiasMetric>(this); }

void GCBiasMetric::handleRead(BAMRead&, const std::string&, Locus) {
    throw std::runtime_error("Not support handleRead in GCBiasMetric");
}

// Adds the raw counters but not rows or dropouts, so merging has to be done before finalize to
// show in the output.
void GCBiasMetric::merge(const ReadMetrics& other) {
    const auto& from = dynamic_cast<const GCBiasMetric&>(other);
    for (int g = 0; g < classes; ++g) {
        windows[g] += from.windows[g];
        readStarts[g] += from.readStarts[g];
        bases[g] += from.bases[g];
        errors[g] += from.errors[g];
    }
    totalClusters += from.totalClusters;
    alignedReads += from.alignedReads;
}

void GCBiasMetric::reset() {
    windows.fill(0);
    readStarts.fill(0);
    bases.fill(0);
    errors.fill(0);
    totalClusters = 0;
    alignedReads = 0;
}

void GCBiasMetric::finalize() {
    // addRows appends to rows, so a second pass would list each class twice.
    if (finalized_) return;
    finalized_ = true;
    int64_t totalWindows = 0, totalReadStarts = 0;
    for (int g = 0; g < classes; ++g) {
        totalWindows += windows[g];
        totalReadStarts += readStarts[g];
    }
    addRows(totalWindows, totalReadStarts);
    addDropouts(totalWindows, totalReadStarts);
}

void GCBiasMetric::addRows(int64_t totalWindows, int64_t totalReadStarts) {
    // Read starts per window over all classes. Without windows the division gives no usable
    // number, but then each class is skipped below and none reaches a row.
    const double mean = double(totalReadStarts) / double(totalWindows);
    for (int g = 0; g < classes; ++g) {
        if (windows[g] == 0) continue;
        Row row;
        row.GC = g;
        row.WINDOWS = int32_t(windows[g]);
        row.READ_STARTS = readStarts[g];
        // A class without errors keeps quality 0, as its logarithm would be infinite. 10 errors in
        // 10000 bases give rate 0.001 and quality 30.
        if (errors[g] != 0) {
            const double rate = std::max(double(errors[g]) / double(bases[g]), 1e-20);
            row.MEAN_BASE_QUALITY = int32_t(std::lround(-10.0 * std::log10(rate)));
        }
        // With a mean of 0.5, a class with 150 read starts in 200 windows has 0.75 per window and
        // so coverage 1.5.
        row.NORMALIZED_COVERAGE = (double(readStarts[g]) / double(windows[g])) / mean;
        // The square root of the count is its Poisson standard deviation, scaled like the
        // coverage.
        row.ERROR_BAR_WIDTH = (std::sqrt(double(readStarts[g])) / double(windows[g])) / mean;
        rows.push_back(row);
    }
}

// Classes whose share of the windows exceeds their share of the read starts
// lost coverage; the middle class belongs to both sides. The read starts of
// classes without windows (the contig ends) still count in the total.
void GCBiasMetric::addDropouts(int64_t totalWindows, int64_t totalReadStarts) {
    AT_DROPOUT = 0;
    GC_DROPOUT = 0;
    for (const Row& row : rows) {
        // In percentage points: 10% of the windows but 4% of the read starts give 6.
        const double d = (double(row.WINDOWS) / double(totalWindows) - double(row.READ_STARTS) / double(totalReadStarts)) * 100;
        // Written as a negation to drop NaN too, which 0 / 0 gives when there are no read starts;
        // the dropouts then stay 0.
        if (!(d > 0)) continue;
        if (row.GC >= 50) GC_DROPOUT += d;
        if (row.GC <= 50) AT_DROPOUT += d;
    }
}

void GCBiasMetric::getTitles(std::vector<std::string>& titles) const {
    titles.push_back("GC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\tERROR_BAR_WIDTH\t");
}

void GCBiasMetric::getLines(std::vector<std::vector<std::string>>& lines) const {
    std::vector<std::string>& table = lines.emplace_back();
    char buffer[2048];
    for (const Row& row : rows) {
        snprintf(buffer, sizeof buffer, "%d\t%d\t%ld\t%d\t%lf\t%lf\t", row.GC, row.WINDOWS, long(row.READ_STARTS),
                 row.MEAN_BASE_QUALITY, row.NORMALIZED_COVERAGE, row.ERROR_BAR_WIDTH);
        table.push_back(buffer);
    }
}

std::string GCBiasMetric::getSummaryTitle() const {
    return "WINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\t";
}

std::vector<std::string> GCBiasMetric::getSummaryLines() const {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%d\t%ld\t%ld\t%lf\t%lf\t", config_->windowSize, long(totalClusters),
             long(alignedReads), AT_DROPOUT, GC_DROPOUT);
    return {buffer};
}
