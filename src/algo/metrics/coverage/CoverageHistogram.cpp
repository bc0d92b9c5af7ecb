#include "algo/metrics/coverage/CoverageHistogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {
std::string setting(const char* option, int32_t value, bool given) {
    return std::string(option) + " " + std::to_string(value) + (given ? "" : " (the default)");
}

[[noreturn]] void reject(const std::string& prefix, const char* option, int32_t value, const std::string& reason) {
    throw std::invalid_argument(prefix + ": invalid " + option + " " + std::to_string(value) + ": " + reason);
}
}  // namespace

void CoverageHistogram::check(const std::string& prefix) const {
    // Each of these would make bounds that do not increase, and with them a
    // lookup that sends depths to the wrong bins or past its end. A message
    // names the setting the command line gave, so that a default the user
    // never typed is not the one blamed.
    if (bin_count < 1) reject(prefix, "histogram_bin_count", bin_count, "it must be 1 or more");
    if (low < 0) reject(prefix, "histogram_low", low, "it must be 0 or more");
    if (high <= low) {
        if (given.low && !given.high)
            reject(prefix, "histogram_low", low, "it must be below " + setting("histogram_high", high, false));
        reject(prefix, "histogram_high", high, "it must be above " + setting("histogram_low", low, given.low));
    }
    if (scale != LOG) return;
    const std::string log_scale = given.scale ? "the log scale" : "the log scale (the default)";
    // The log scale starts its bins at 1 when low is 0.
    const int32_t effective_low = low == 0 ? 1 : low;
    if (high <= effective_low)
        reject(prefix, "histogram_high", high, "it must be above 1 with " + log_scale + ", which counts from 1");
    if (int64_t(bin_count) > int64_t(high) - effective_low) {
        const std::string reason =
            log_scale + " needs a depth for each bin, and " + setting("histogram_low", low, given.low) +
            (low == 0 ? " (taken as 1)" : "") + " up to " + setting("histogram_high", high, given.high) + " holds " +
            std::to_string(high - effective_low) + " depths for " +
            setting("histogram_bin_count", bin_count, given.bin_count) + " bins";
        if (given.bin_count || (!given.low && !given.high)) reject(prefix, "histogram_bin_count", bin_count, reason);
        if (given.low && !given.high) reject(prefix, "histogram_low", low, reason);
        reject(prefix, "histogram_high", high, reason);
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
    // Bounds start at 0, so entry d of the lookup is the bin of depth d.
    const int32_t depths = std::min(high, LOOKUP_DEPTHS);
    lookup.reserve(size_t(depths));
    for (size_t i = 0; i + 1 < bounds.size() && int32_t(lookup.size()) < depths; ++i) {
        const int32_t end = std::min(bounds[i + 1], depths);
        lookup.insert(lookup.end(), size_t(end - bounds[i]), int32_t(i));
    }
}

int32_t CoverageHistogram::searchBin(int64_t depth) const {
    // The last bound not above depth.
    const auto after = std::upper_bound(bounds.begin(), bounds.end(), depth,
                                        [](int64_t d, int32_t bound) { return d < bound; });
    return int32_t(after - bounds.begin()) - 1;
}
