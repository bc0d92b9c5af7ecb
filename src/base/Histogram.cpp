/*
 * Sorts values into bins by rounding up, and merges histograms bin by bin.
 */
#include "base/Histogram.h"

#include <algorithm>
#include <cmath>

void Histogram::add(double value) {
    // Taken before the clamp, so it can exceed max.
    largest = std::max(largest, value);
    // With min 1 and binsize 1, value 1 goes to bin 0 and 1.5 to bin 1.
    const double bin = std::ceil((std::min(max, value) - min) / binsize);
    const size_t index = bin > 0 ? size_t(int64_t(bin)) : 0;
    if (counts.size() < index + 1) counts.resize(index + 1, 0);
    counts[index] += 1;
}

Histogram& Histogram::operator+=(const Histogram& other) {
    if (counts.size() < other.counts.size()) counts.resize(other.counts.size(), 0);
    for (size_t i = 0; i < other.counts.size(); ++i) counts[i] += other.counts[i];
    largest = std::max(largest, other.largest);
    return *this;
}

void Histogram::reset() {
    counts.clear();
    largest = min;
}
