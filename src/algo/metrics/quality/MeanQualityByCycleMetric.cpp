/*
 * Accumulates quality sums and base counts per sequencing cycle and divides them only when the
 * rows are written. Because sums are kept rather than means, merge can add two partial results
 * cycle by cycle. The vectors grow to the longest read met by handleRead or merge, and getLines
 * starts the second-of-pair cycles after that length.
 */
#include "algo/metrics/quality/MeanQualityByCycleMetric.h"

#include <cstdio>

#include "algo/metrics/quality/QualityReads.h"
#include "readdata/reads/BAMRead.h"

std::unique_ptr<ReadMetrics> MeanQualityByCycleMetricBuilder::create() const {
    return std::make_unique<MeanQualityByCycleMetric>(this);
}

void MeanQualityByCycleMetric::grow(size_t length) {
    if (length <= firstSums_.size()) return;
    firstSums_.resize(length, 0);
    secondSums_.resize(length, 0);
    firstCounts_.resize(length, 0);
    secondCounts_.resize(length, 0);
}

void MeanQualityByCycleMetric::handleRead(BAMRead& read, const std::string&, Locus) {
    if (skippedByQualityMetrics(read, config_->skipUnmapped, config_->skipQcFailed)) return;
    // Counted before the checks below, so a read without qualities still adds to the read count,
    // though to no cycle.
    ++readCount_;
    if (config_->originalQualities) return;
    const int32_t length = read.len;
    const uint8_t* quals = read.getQual();
    if (lacksQualities(quals, length)) return;
    // Must come before the data() pointers are taken, since a resize can move the vectors'
    // storage.
    grow(size_t(length));
    // Both bits are needed, 0x1 for paired and 0x80 for second of pair; 0x80 alone falls in the
    // first group.
    const bool second = (read.flag & 0x81) == 0x81;
    double* sums = second ? secondSums_.data() : firstSums_.data();
    int64_t* counts = second ? secondCounts_.data() : firstCounts_.data();
    // A reverse read was sequenced from its last base. Two plain loops
    // rather than a choice per base: the compiler vectorises them.
    if (read.flag & 0x10) {
        for (int32_t i = 0; i < length; ++i) {
            // In a reverse read of length 100, stored base 0 goes to index 99, printed as cycle
            // 100.
            sums[length - 1 - i] += quals[i];
            counts[length - 1 - i] += 1;
        }
        return;
    }
    for (int32_t i = 0; i < length; ++i) {
        sums[i] += quals[i];
        counts[i] += 1;
    }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics& other_metric) {
    const auto& other = dynamic_cast<const MeanQualityByCycleMetric&>(other_metric);
    readCount_ += other.readCount_;
    // Makes every index of the other metric exist here; if the other is shorter, the cycles it
    // lacks stay unchanged.
    grow(other.firstSums_.size());
    for (size_t i = 0; i < other.firstSums_.size(); ++i) {
        firstSums_[i] += other.firstSums_[i];
        secondSums_[i] += other.secondSums_[i];
        firstCounts_[i] += other.firstCounts_[i];
        secondCounts_[i] += other.secondCounts_[i];
    }
}

void MeanQualityByCycleMetric::reset() {
    readCount_ = 0;
    firstSums_.clear();
    secondSums_.clear();
    firstCounts_.clear();
    secondCounts_.clear();
}

void MeanQualityByCycleMetric::getTitles(std::vector<std::string>& titles) const {
    if (!config_->originalQualities)
        titles.push_back("CYCLE\tMEAN_QUALITY\t");
    else
        titles.push_back(firstSums_.empty() ? "" : "CYCLE\tMEAN_ORIGINAL_QUALITY\t");
}

void MeanQualityByCycleMetric::getLines(std::vector<std::vector<std::string>>& lines) const {
    std::vector<std::string>& rows = lines.emplace_back();
    // The empty row list is already added, so it still pairs with the one title from getTitles.
    if (config_->originalQualities && firstSums_.empty()) return;
    const size_t n = firstSums_.size();
    char row[64];
    // A cycle that no read of a group reached is 0 / 0: printed as not-a-number.
    for (size_t j = 0; j < n; ++j) {
        snprintf(row, sizeof row, "%d\t%lf\t", int(j + 1), firstSums_[j] / double(firstCounts_[j]));
        rows.emplace_back(row);
    }
    bool anySecond = false;
    // Without any second-of-pair base the second block is dropped, instead of n rows of 0 / 0.
    for (int64_t count : secondCounts_) anySecond = anySecond || count > 0;
    if (!anySecond) return;
    for (size_t k = 0; k < n; ++k) {
        snprintf(row, sizeof row, "%d\t%lf\t", int(n + 1 + k), secondSums_[k] / double(secondCounts_[k]));
        rows.emplace_back(row);
    }
}
