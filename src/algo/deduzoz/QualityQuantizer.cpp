/*
 * Joins neighbouring qualities step by step until few enough intervals remain, then writes one
 * quality to every slot an interval covers. The intervals sit in a fixed array at the index of
 * their first quality, and end leads to the next one, so following end from slot 0 visits the live
 * intervals in order. Slots swallowed by a merge keep old values and are no longer reached. A
 * second array holds the one-quality intervals unchanged; merge costs and output counts come from
 * it.
 */
#include "algo/deduzoz/QualityQuantizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/deduzoz/RecalCounts.h"

namespace {

struct QualityInterval {
    int32_t end = 0;  // exclusive; the interval starts at its own slot
    uint64_t observations = 0;
    uint64_t errors = 0;
    double log10ErrorRate = 0;
};

using Intervals = QualityInterval[RECAL_QUALITY_COUNT];

// Adding one to both counts keeps the logarithm finite without errors or observations: 999
// observations and no errors give log10(1/1000) = -3, which is quality 30.
double mergedRate(uint64_t observations, uint64_t errors) {
    return std::log10((double(errors) + 1) / (double(observations) + 1));
}

// Errors stay in 64 bits: a quality seen billions of times has more expected
// errors than a 32-bit count holds.
void initialIntervals(const uint64_t* histogram, Intervals& intervals) {
    for (int32_t q = 0; q < RECAL_QUALITY_COUNT; ++q) {
        const double errorProbability = std::pow(10.0, -double(q) / 10.0);
        const double errors = double(histogram[q]) * errorProbability;
        QualityInterval& interval = intervals[q];
        interval.end = q + 1;
        interval.observations = histogram[q];
        // Converting a double of 2^64 or more to uint64_t is undefined, hence the cap. Smaller
        // values lose their fraction: 5 observations at quality 10 expect 0.5 errors and store 0.
        interval.errors = errors >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(errors);
        interval.log10ErrorRate = std::log10(errorProbability);
    }
}

double mergeCost(const Intervals& leaves, int32_t start, int32_t end, uint64_t observations, uint64_t errors,
                 int32_t minInterestingQuality) {
    if (observations == 0) return 0;
    const double rate = mergedRate(observations, errors);
    double cost = 0;
    // With a limit of 6, merging 0 to 5 is free, and a merge of 5 to 8 pays for 7 and 8 alone.
    for (int32_t q = std::max(start, minInterestingQuality + 1); q < end; ++q)
        cost += std::fabs(leaves[q].log10ErrorRate - rate) * double(leaves[q].observations);
    return cost;
}

// One merge: the cheapest adjacent pair, the lowest on ties. False when no
// pair is left.
bool mergeCheapestPair(const Intervals& leaves, Intervals& intervals, int32_t minInterestingQuality) {
    double bestCost = std::numeric_limits<double>::max();
    int32_t bestLeft = -1;
    for (int32_t left = 0; intervals[left].end < RECAL_QUALITY_COUNT; left = intervals[left].end) {
        const QualityInterval& a = intervals[left];
        const QualityInterval& b = intervals[a.end];
        const double cost = mergeCost(leaves, left, b.end, a.observations + b.observations, a.errors + b.errors,
                                      minInterestingQuality);
        if (cost < bestCost) {
            bestCost = cost;
            bestLeft = left;
        }
    }
    if (bestLeft < 0) return false;
    QualityInterval& a = intervals[bestLeft];
    const QualityInterval& b = intervals[a.end];
    a.observations += b.observations;
    a.errors += b.errors;
    a.end = b.end;
    a.log10ErrorRate = a.observations == 0 ? 0 : mergedRate(a.observations, a.errors);
    return true;
}

}  // namespace

uint8_t mergedIntervalQuality(uint64_t observations, uint64_t errors, int32_t maxQuality) {
    if (observations == 0) return static_cast<uint8_t>(maxQuality);
    const double quality = std::round(-10 * mergedRate(observations, errors));
    // The lower bound matters when nearly every observation is an error: 9 of 9 gives quality 0,
    // stored as 1. The clamp needs maxQuality to be at least 1.
    return static_cast<uint8_t>(std::clamp(quality, 1.0, double(maxQuality)));
}

void quantizeQualities(const uint64_t* histogram, int32_t levels, int32_t minInterestingQuality, int32_t maxQuality,
                       QuantizationMap& map) {
    Intervals leaves, intervals;
    initialIntervals(histogram, leaves);
    std::copy(std::begin(leaves), std::end(leaves), std::begin(intervals));
    // Each successful merge removes one interval, so count stays equal to the number of live ones.
    for (int32_t count = RECAL_QUALITY_COUNT; count > levels; --count)
        if (!mergeCheapestPair(leaves, intervals, minInterestingQuality)) break;

    map.resize(RECAL_QUALITY_COUNT);
    for (int32_t start = 0; start < RECAL_QUALITY_COUNT; start = intervals[start].end) {
        const QualityInterval& interval = intervals[start];
        // A quality that was never merged maps to itself, even above maxQuality; the estimate from
        // counts is for merged intervals.
        const uint8_t quality = interval.end - start == 1
                                    ? static_cast<uint8_t>(start)
                                    : mergedIntervalQuality(interval.observations, interval.errors, maxQuality);
        for (int32_t q = start; q < interval.end; ++q) {
            map.quantized[q] = quality;
            map.counts[q] = leaves[q].observations;
        }
    }
}
