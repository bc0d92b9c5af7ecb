#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The depth bins every coverage table shares: bin i holds the depths
// [bounds[i], bounds[i+1]), the last bin everything from its bound up.
struct CoverageHistogram {
    enum Scale : int32_t { LINEAR = 0, LOG = 1 };

    // Which settings the command line gave, so that a message about
    // settings that do not fit together can tell them from the defaults.
    struct Given {
        bool low = false, high = false, bin_count = false, scale = false;
    };

    // Depths below this many (and below high) find their bin in one step;
    // above, by a search of the bounds. Memory and set-up then follow the
    // number of bins, not how high the highest bound lies.
    static constexpr int32_t LOOKUP_DEPTHS = 1 << 16;

    int32_t low = 1;
    int32_t high = 500;
    int32_t bin_count = 499;
    int32_t scale = LOG;
    Given given;
    std::vector<int32_t> bounds;
    // The bin of every depth below min(high, LOOKUP_DEPTHS). 32 bits: a
    // fine histogram has more bins than 16 bits can number.
    std::vector<int32_t> lookup;

    // Fills bounds and lookup from low, high, bin_count and scale. Settings
    // that cannot give increasing bounds throw std::invalid_argument
    // prefix + ": invalid " + option + " " + value + ": " and the reason,
    // the option being one the command line gave.
    void build(const std::string& prefix);

    int32_t binOf(int64_t depth) const {
        if (depth < 0) return 0;
        if (depth < int64_t(lookup.size())) return lookup[size_t(depth)];
        if (depth < high) return searchBin(depth);
        return int32_t(bounds.size()) - 1;
    }
    int32_t size() const { return int32_t(bounds.size()); }

private:
    void check(const std::string& prefix) const;
    void buildLog();
    void buildLinear();
    int32_t searchBin(int64_t depth) const;
};
