#pragma once
#include <cstdint>

// The median of a histogram held as an ordered map from value to count: the
// mean of the two middle values for an even total, the middle one for an odd
// total, 0 for an empty histogram.
template <class CountMap>
double median_of_counts(const CountMap& counts) {
    int64_t total = 0;
    for (const auto& [value, count] : counts) total += count;
    if (total == 0) return 0;
    if (total == 1) {
        for (const auto& [value, count] : counts)
            if (count > 0) return double(value);
    }
    const int64_t low = total % 2 == 0 ? total / 2 : total / 2 + 1;
    const int64_t high = total / 2 + 1;
    double a = 0, b = 0;
    bool have_a = false;
    int64_t running = 0;
    for (const auto& [value, count] : counts) {
        running += count;
        if (!have_a && running >= low) {
            a = double(value);
            have_a = true;
        }
        if (running >= high) {
            b = double(value);
            break;
        }
    }
    return (a + b) * 0.5;
}
