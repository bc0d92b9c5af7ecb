#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The depth bins every coverage table shares: bin i holds the depths
// [bounds[i], bounds[i+1]), the last bin everything from its bound up.
struct CoverageHistogram {
    enum Scale : int32_t { LINEAR = 0, LOG = 1 };

    int32_t low = 1;
    int32_t high = 500;
    int32_t bin_count = 499;
    int32_t scale = LOG;
    std::vector<int32_t> bounds;
    // The bin of every depth below high. 32 bits: a fine histogram has more
    // bins than 16 bits can number.
    std::vector<int32_t> lookup;

    // Fills bounds and lookup from low, high, bin_count and scale. Settings
    // that cannot give increasing bounds throw std::invalid_argument
    // prefix + ": invalid " + option + " " + value.
    void build(const std::string& prefix);

    int32_t binOf(int64_t depth) const {
        if (depth < 0) return 0;
        if (depth < high) return lookup[size_t(depth)];
        return int32_t(bounds.size()) - 1;
    }
    int32_t size() const { return int32_t(bounds.size()); }

private:
    void check(const std::string& prefix) const;
    void buildLog();
    void buildLinear();
};
