#include "algo/metrics/coverage/CoverageHistogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {
[[noreturn]] void reject(const std::string& prefix, const char* option, int32_t value) {
    throw std::invalid_argument(prefix + ": invalid " + option + " " + std::to_string(value));
}
}  // namespace

void CoverageHistogram::check(const std::string& prefix) const {
    // Each of these would make bounds that do not increase, and with them a
    // lookup that sends depths to the wrong bins or past its end.
    if (bin_count < 1) reject(prefix, "histogram_bin_count", bin_count);
    if (low < 0) reject(prefix, "histogram_low", low);
    if (high <= low) reject(prefix, "histogram_high", high);
    if (scale == LOG) {
        const int64_t effective_low = low == 0 ? 1 : low;
        if (high <= effective_low) reject(prefix, "histogram_high", high);
        if (int64_t(bin_count) > int64_t(high) - effective_low) reject(prefix, "histogram_bin_count", bin_count);
    }
}

void CoverageHistogram::buildLog() {
    bounds.push_back(0);
    if (low == 0) low = 1;
    bounds.push_back(low);
    const double step = log10(double(high - low)) / bin_count;
    for (int32_t i = 1; i < bin_count; ++i) {
        const int32_t next = low + int32_t(trunc(pow(10.0, (i - 1) * step)));
        bounds.push_back(std::max(next, bounds.back() + 1));
    }
    bounds.push_back(high);
}

void CoverageHistogram::buildLinear() {
    double step = double(high - low) / bin_count;
    if (step < 1) {
        bin_count = high - low;
        step = 1;
    }
    for (int32_t i = 0; i <= bin_count; ++i) bounds.push_back(low + int32_t(rint(i * step)));
    if (low > 0) bounds.insert(bounds.begin(), 0);
}

void CoverageHistogram::build(const std::string& prefix) {
    check(prefix);
    bounds.clear();
    lookup.clear();
    if (scale == LOG)
        buildLog();
    else
        buildLinear();
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        lookup.insert(lookup.end(), size_t(bounds[i + 1] - bounds[i]), int32_t(i));
    lookup.push_back(int32_t(bounds.size()) - 1);
}
