/*
 * Turns observation and error counts into a quality by trying the whole qualities from 0 to 60 and
 * keeping the one with the highest posterior. The counts are smoothed and squeezed into 32 bits
 * before the search starts. The other functions stand alone: a clamped map lookup, event and
 * platform texts to codes, and cycles to columns. The prior and the platform aliases come from the
 * shared static tables.
 */
#include "algo/deduzoz/RecalQuality.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/deduzoz/RecalStaticTables.h"
#include "base/Log10Tables.h"

namespace {

constexpr double LOWEST = std::numeric_limits<double>::lowest();
constexpr int64_t LIKELIHOOD_LIMIT = 2147483647;

// The binomial likelihood needs 32-bit counts: larger cells keep their error
// rate on a scaled-down count.
void likelihoodCounts(uint64_t observations, double errors, int32_t& n, int32_t& k) {
    // Smoothing adds one error and two observations, so an empty cell still has a likelihood. 1000
    // observations with 9.6 errors give n = 1002 and k = 10 + 1 = 11.
    const int64_t smoothedErrors = static_cast<int64_t>(errors + 0.5) + 1;
    // Compared unsigned: a count near 2^64 must not pass as a small one.
    const uint64_t smoothed = observations + 2;
    if (smoothed >= 2 && smoothed < uint64_t(LIKELIHOOD_LIMIT)) {
        n = static_cast<int32_t>(smoothed);
        k = static_cast<int32_t>(std::min<int64_t>(smoothedErrors, LIKELIHOOD_LIMIT));
        return;
    }
    // A sum that wrapped to 0 or 1 is taken as 2^64. Both counts shrink by the same factor:
    // 4294967292 smoothed observations halve to 2147483646, and 101 smoothed errors become 50.5 +
    // 0.5 = 51.
    const double scaledN = smoothed >= 2 ? double(smoothed) : std::ldexp(1.0, 64);
    n = int32_t(LIKELIHOOD_LIMIT - 1);
    const double scaledK = double(LIKELIHOOD_LIMIT - 1) / scaledN * double(smoothedErrors) + 0.5;
    k = scaledK >= double(LIKELIHOOD_LIMIT) ? int32_t(LIKELIHOOD_LIMIT) : static_cast<int32_t>(scaledK);
}

}  // namespace

double empiricalQuality(uint64_t observations, int32_t maxQuality, double reportedQuality, double errors) {
    int32_t n = 0, k = 0;
    likelihoodCounts(observations, errors, n, k);
    const std::vector<double>& prior = recal_static_tables().log10QualPrior;
    double best = LOWEST;
    int bestQuality = 0;
    for (int q = 0; q <= RECAL_MAX_EMPIRICAL_QUALITY; ++q) {
        const double distance = std::fabs(double(q) - reportedQuality);
        // The distance is cut to a whole number: for a reported 30.7, candidates 30 and 31 both
        // use prior[0] and the likelihood decides between them.
        const int d = distance >= RECAL_PRIOR_MAX_DIFF ? RECAL_PRIOR_MAX_DIFF : static_cast<int>(distance);
        double likelihood = log10_binomial_probability(n, k, double(q) / -10.0);
        // An infinity of either sign counts as the worst likelihood; a positive one would
        // otherwise win.
        if (std::isnan(likelihood) || std::fabs(likelihood) > std::numeric_limits<double>::max())
            likelihood = LOWEST;
        const double posterior = likelihood + prior[d];
        // Strictly greater, so a tie keeps the lower quality.
        if (posterior > best) {
            best = posterior;
            bestQuality = q;
        }
    }
    return double(std::min(bestQuality, maxQuality));
}

uint8_t roundQuantize(const uint8_t* map, int32_t maxQuality, double value) {
    const int32_t top = static_cast<uint8_t>(maxQuality);
    const double rounded = std::round(value);
    // Clamped before the conversion, so no value (NaN included) converts out of range.
    int32_t index = 1;
    if (rounded >= double(top))
        index = top;
    else if (rounded > 0)
        index = static_cast<int32_t>(rounded);
    // A top of 0 passes the first branch with index 0 and is lifted to 1 here.
    if (index < 1) index = 1;
    return map[index];
}

int eventTypeIndex(std::string_view text) {
    if (text == "M") return 0;
    if (text == "I") return 1;
    if (text == "D") return 2;
    fprintf(stderr, "Error: invalid operation %.*s\n", int(text.size()), text.data());
    return 3;
}

int32_t getPlatformIndex(const std::string& platformText) {
    std::string upper(platformText);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [alias, code] : recal_static_tables().platforms)
        if (upper.find(alias) != std::string::npos) return code;
    return -1;
}

void makeCycleSlots(int32_t maximumCycleValue, int32_t minCycle, int32_t maxCycle, std::vector<int32_t>& slots) {
    const int64_t lo = minCycle, hi = maxCycle;
    // The out-of-range column follows the last real one: for cycles -100 to 100 it is 201, while
    // cycle 1 gets 101. With minCycle above maxCycle, every cycle goes to column 1.
    const int64_t defaultSlot = lo <= hi ? hi - lo + 1 : 1;
    auto slot = [&](int64_t cycle) { return int32_t(lo <= cycle && cycle <= hi ? cycle - lo : defaultSlot); };
    const int64_t length = std::max(maximumCycleValue, 0);
    slots.resize(size_t(4 * length));
    int32_t* forward = slots.data();
    int32_t* reverse = forward + length;
    int32_t* secondForward = reverse + length;
    int32_t* secondReverse = secondForward + length;
    for (int64_t i = 0; i < length; ++i) {
        forward[i] = slot(i + 1);
        reverse[i] = slot(length - i);
        secondForward[i] = slot(-(i + 1));
        secondReverse[i] = slot(-(length - i));
    }
}
