/*
 * Counts bases by quality value in a table of four lanes, which stay separate through counting and
 * merging and are summed per quality only in count. handleRead filters whole reads first, then
 * drops no-call bases unless the configuration counts them. For original qualities, getTitles and
 * getLines both test the read count, so title and rows are empty together.
 */
#include "algo/metrics/quality/QualityDistributionMetric.h"

#include <cstdio>

#include "algo/metrics/quality/QualityReads.h"
#include "readdata/reads/BAMRead.h"

namespace {
inline bool is_no_call(char base) { return base == 'N' || base == 'n' || base == '.'; }
}  // namespace

std::unique_ptr<ReadMetrics> QualityDistributionMetricBuilder::create() const {
    return std::make_unique<QualityDistributionMetric>(this);
}

void QualityDistributionMetric::handleRead(BAMRead& read, const std::string&, Locus) {
    // Returns before the read count is raised: a count of 0 is what getTitles and getLines take as
    // an empty table.
    if (config_->originalQualities) return;
    if (skippedByQualityMetrics(read, config_->skipUnmapped, config_->skipQcFailed)) return;
    ++readCount_;
    const int32_t length = read.len;
    const uint8_t* quals = read.getQual();
    if (lacksQualities(quals, length)) return;
    // A null pointer here means that no base is filtered, so the loop needs no second look at the
    // configuration.
    const char* bases = config_->countNoCalls ? nullptr : read.getSeq();
    for (int32_t i = 0; i < length; ++i) {
        // Base 6 with quality 30 goes to lane 6 % 4 = 2, entry 2 * 128 + 30 = 286.
        if (bases && is_no_call(bases[i])) continue;
        // The table ends at 127: a larger value has no row to go to.
        if (quals[i] < QUALITIES) lanes_[(size_t(i) % LANES) * QUALITIES + quals[i]] += 1;
    }
}

int64_t QualityDistributionMetric::count(size_t q) const {
    int64_t total = 0;
    for (size_t lane = 0; lane < LANES; ++lane) total += lanes_[lane * QUALITIES + q];
    return total;
}

void QualityDistributionMetric::merge(const ReadMetrics& other_metric) {
    const auto& other = dynamic_cast<const QualityDistributionMetric&>(other_metric);
    readCount_ += other.readCount_;
    for (size_t i = 0; i < lanes_.size(); ++i) lanes_[i] += other.lanes_[i];
}

void QualityDistributionMetric::reset() {
    readCount_ = 0;
    lanes_.fill(0);
}

void QualityDistributionMetric::getTitles(std::vector<std::string>& titles) const {
    if (!config_->originalQualities)
        titles.push_back("QUALITY\tCOUNT_OF_Q\t");
    else
        titles.push_back(readCount_ == 0 ? "" : "QUALITY\tCOUNT_OF_OQ\t");
}

void QualityDistributionMetric::getLines(std::vector<std::vector<std::string>>& lines) const {
    std::vector<std::string>& rows = lines.emplace_back();
    if (config_->originalQualities && readCount_ == 0) return;
    char row[64];
    for (size_t q = 0; q < QUALITIES; ++q) {
        const int64_t bases = count(q);
        // Values that no base carries get no row, so the printed qualities can have gaps.
        if (bases == 0) continue;
        snprintf(row, sizeof row, "%d\t%ld\t", int(q), long(bases));
        rows.emplace_back(row);
    }
}
