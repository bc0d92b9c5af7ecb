#pragma once
#include <cstdint>
#include <vector>

// Counts of values in bins of equal width starting at min; values above max
// count as max. Bins are added as values need them, so a histogram of small
// counts stays small.
struct Histogram {
    std::vector<int32_t> counts;
    double binsize = 1.0;
    double min = 1.0;
    double max = 2147483647.0;
    double largest = 1.0;  // the largest value added so far; min at first

    Histogram() = default;
    Histogram(double min, double binsize, double max) : binsize(binsize), min(min), max(max), largest(min) {}

    void add(double value);
    // Both must have the same min and binsize.
    Histogram& operator+=(const Histogram& other);
    // Back to no bins, as made.
    void reset();
};
