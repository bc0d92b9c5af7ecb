#include "algo/metrics/quality/InsertSizeMetric.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "algo/metrics/CountMedian.h"
#include "readdata/reads/BAMRead.h"

namespace {
const char* const orientation_names[] = {"FR", "TANDEM", "RF"};
const char* const count_columns[] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};
// The covered fractions of the ten widths, as written: 3 * 0.1 is not 0.3.
const double width_fractions[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99};
constexpr size_t WIDTH_99 = 9;

// A pair counts once, through its second read, when both reads are mapped
// and the read is neither a duplicate nor a secondary or supplementary line.
constexpr uint16_t NOT_COUNTED = 0x4 | 0x8 | 0x40 | 0x100 | 0x400 | 0x800;

InsertSizeMetric::Orientation orientation_of(const Read& read) {
    const bool reverse = read.flag & 0x10;
    if (reverse == bool(read.flag & 0x20)) return InsertSizeMetric::TANDEM;
    // The forward read's 5' end against the reverse read's, compared as
    // unsigned 32-bit positions.
    const uint32_t forward_end = reverse ? uint32_t(read.mpos) : uint32_t(read.pos);
    const uint32_t reverse_end = reverse ? uint32_t(read.end) : uint32_t(read.pos) + uint32_t(read.isize);
    return forward_end < reverse_end ? InsertSizeMetric::FR : InsertSizeMetric::RF;
}
}  // namespace

std::unique_ptr<ReadMetrics> InsertSizeMetricBuilder::create() const { return std::make_unique<InsertSizeMetric>(); }

double median_absolute_deviation(const InsertSizeMetric::Histogram& histogram, double median) {
    // Cutting every deviation to a whole number keeps their order, so the
    // middle ones of the cut deviations are the middle ones cut. One pair
    // deviates by 0 from itself: nothing to cut.
    std::map<int64_t, int64_t> deviations;
    for (const auto& [size, count] : histogram) deviations[int64_t(std::fabs(double(size) - median))] += count;
    return median_of_counts(deviations);
}

void InsertSizeMetric::handleRead(BAMRead& read, const std::string&, Locus) {
    if (!(read.flag & 0x1) || (read.flag & NOT_COUNTED)) return;
    // Mates on different contigs have template length 0.
    if (read.isize == 0) return;
    // -2^31 has no positive 32-bit twin: it counts as the largest size.
    const int32_t size = read.isize == INT32_MIN ? INT32_MAX : std::abs(read.isize);
    histograms_[orientation_of(read)][size] += 1;
}

void InsertSizeMetric::merge(const ReadMetrics& other_metric) {
    const auto& other = dynamic_cast<const InsertSizeMetric&>(other_metric);
    for (int o = 0; o < ORIENTATIONS; ++o)
        for (const auto& [size, count] : other.histograms_[o]) histograms_[o][size] += count;
}

void InsertSizeMetric::reset() {
    for (Histogram& histogram : histograms_) histogram.clear();
}

bool InsertSizeMetric::reported(int orientation) const { return pairs_[orientation] > threshold_; }

void InsertSizeMetric::finalize() {
    totalPairs_ = 0;
    for (int o = 0; o < ORIENTATIONS; ++o) {
        pairs_[o] = 0;
        for (const auto& [size, count] : histograms_[o]) pairs_[o] += count;
        totalPairs_ += pairs_[o];
        blocks_[o] = Block();
    }
    threshold_ = int64_t(double(totalPairs_) * minimumFraction);
    for (int o = 0; o < ORIENTATIONS; ++o)
        if (reported(o)) fillBlock(Orientation(o));
}

void InsertSizeMetric::fillBlock(Orientation orientation) {
    Histogram& histogram = histograms_[orientation];
    Block& block = blocks_[orientation];
    block.READ_PAIRS = pairs_[orientation];
    block.MIN_INSERT_SIZE = histogram.begin()->first;
    block.MAX_INSERT_SIZE = histogram.rbegin()->first;
    block.MEDIAN_INSERT_SIZE = median_of_counts(histogram);
    block.MEDIAN_ABSOLUTE_DEVIATION = median_absolute_deviation(histogram, block.MEDIAN_INSERT_SIZE);
    fillWidths(histogram, block);

    // Far sizes leave the histogram, the mean and the deviation; the pair
    // count and the widths above keep them.
    const double limit = histogramWidth != 0 ? double(histogramWidth)
                                             : std::trunc(block.MEDIAN_ABSOLUTE_DEVIATION * deviations + block.MEDIAN_INSERT_SIZE);
    if (limit < double(INT32_MAX)) histogram.erase(histogram.upper_bound(int32_t(limit)), histogram.end());

    double sum = 0, pairs = 0;
    for (const auto& [size, count] : histogram) {
        sum += double(size) * double(count);
        pairs += double(count);
    }
    block.MEAN_INSERT_SIZE = sum / pairs;
    double squares = 0;
    for (const auto& [size, count] : histogram) {
        const double deviation = double(size) - block.MEAN_INSERT_SIZE;
        squares += double(count) * deviation * deviation;
    }
    // One pair: 0 / 0, printed as not-a-number.
    block.STANDARD_DEVIATION = std::sqrt(squares / (pairs - 1));
}

// Widens a window around the median one size to each side at a time until it
// holds 99 % of the pairs, noting the width at which it first held each
// fraction. The covered count only changes where the window reaches a size
// with pairs, so the walk goes from size to size outwards instead of step by
// step: one far size must not cost a step per base of distance.
void InsertSizeMetric::fillWidths(const Histogram& histogram, Block& block) const {
    const int64_t center = int64_t(block.MEDIAN_INSERT_SIZE);
    auto above = histogram.lower_bound(int32_t(center));      // sizes from the center up
    auto below = std::make_reverse_iterator(above);             // sizes under it, downwards
    int64_t covered = 0;
    for (;;) {
        const int64_t up = above != histogram.end() ? int64_t(above->first) - center : INT64_MAX;
        const int64_t down = below != histogram.rend() ? center - int64_t(below->first) : INT64_MAX;
        const int64_t reach = std::min(up, down);
        if (reach == INT64_MAX) break;
        if (up == reach) covered += (above++)->second;
        if (down == reach) covered += (below++)->second;
        const int64_t distance = 2 * reach + 1;
        const double fraction = double(covered) / double(block.READ_PAIRS);
        for (size_t w = 0; w < WIDTH_99; ++w)
            if (block.widths[w] == 0 && fraction >= width_fractions[w]) block.widths[w] = distance;
        if (fraction >= width_fractions[WIDTH_99] && block.widths[WIDTH_99] == 0) {
            block.widths[WIDTH_99] = distance;
            break;
        }
    }
}

void InsertSizeMetric::getTitles(std::vector<std::string>& titles) const {
    titles.push_back(
        "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
        "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\tWIDTH_OF_30_PERCENT\t"
        "WIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\t"
        "WIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT");
    std::string& histogramTitle = titles.emplace_back("insert_size");
    for (int o = 0; o < ORIENTATIONS; ++o)
        if (reported(o)) histogramTitle += count_columns[o];
}

void InsertSizeMetric::getLines(std::vector<std::vector<std::string>>& lines) const {
    std::vector<std::string>& summary = lines.emplace_back();
    char row[4096];
    for (int o = 0; o < ORIENTATIONS; ++o) {
        if (!reported(o)) continue;
        const Block& b = blocks_[o];
        const int64_t* w = b.widths;
        snprintf(row, sizeof row, "%lf\t%lf\t%d\t%d\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld",
                 b.MEDIAN_INSERT_SIZE, b.MEDIAN_ABSOLUTE_DEVIATION, b.MIN_INSERT_SIZE, b.MAX_INSERT_SIZE, b.MEAN_INSERT_SIZE,
                 b.STANDARD_DEVIATION, long(b.READ_PAIRS), orientation_names[o], long(w[0]), long(w[1]), long(w[2]),
                 long(w[3]), long(w[4]), long(w[5]), long(w[6]), long(w[7]), long(w[8]), long(w[9]));
        summary.emplace_back(row);
    }
    std::vector<std::string>& rows = lines.emplace_back();
    std::map<int32_t, std::array<int32_t, ORIENTATIONS>> bySize;
    for (int o = 0; o < ORIENTATIONS; ++o) {
        if (!reported(o)) continue;
        for (const auto& [size, count] : histograms_[o]) bySize[size][o] = int32_t(count);
    }
    for (const auto& [size, counts] : bySize) {
        int length = snprintf(row, sizeof row, "%d", size);
        for (int o = 0; o < ORIENTATIONS; ++o)
            if (reported(o)) length += snprintf(row + length, sizeof row - size_t(length), "\t%d", counts[o]);
        rows.emplace_back(row, size_t(length));
    }
}
