#pragma once
#include <cstdint>
#include <deque>
#include <vector>

// Turns per-position activity (the probability that a position holds
// variation) into active regions for the haplotype callers. Values are
// smoothed by a normalised Gaussian kernel; only the still-open stretch of
// activity is kept, and regions are cut from its low end once the frontier
// says nothing below it can change: at the end of an active run, at the
// lowest local minimum once a region is long enough, or at its maximum
// length.
//
// Per piece: reset(interval start); per step addValues() then nextRegion()
// until false; at the end flush() and nextRegion() until false.
class ActivityTracker {
public:
    // Activity at or below this is inactive.
    static constexpr double ACTIVE_THRESHOLD = 0.002;

    void init(int maxHalfWidth, double sigma, double minWeight);
    // Fills the kernel for offsets 0..halfWidth and returns the sum over
    // -halfWidth..halfWidth that normalised it.
    double setKernel(int halfWidth, double sigma);
    // How far past the added values activity may still change: the kernel's
    // length + 49, 50 without a kernel.
    uint32_t margin() const { return kernel_.empty() ? 50 : uint32_t(kernel_.size()) + 49; }
    void reset(int32_t start);
    void add(uint32_t position, double value);
    // values[i] and extents[i] belong to position start + i.
    void addValues(uint32_t start, uint32_t end, const double* values, const int32_t* extents);
    void flush(uint32_t end);
    // The next final region [start, end); false with (0, 0), (F, F) or
    // (a, a) when none can be cut yet.
    bool nextRegion(uint32_t& start, uint32_t& end, uint32_t minSize, uint32_t maxSize);

    const std::vector<double>& kernel() const { return kernel_; }
    uint32_t frontier() const { return frontier_; }
    // The activity at position, and whether it has an entry at all.
    bool has(uint32_t position) const;
    double at(uint32_t position) const;

private:
    // Grows the slots to hold first..last, absent where nothing was added.
    void cover(uint32_t first, uint32_t last);
    void accumulate(uint32_t position, double value);
    // Erases every entry below position.
    void dropBelow(uint32_t position);
    // Erases the inactive entries below the frontier up to the first active
    // one, whose position goes to start; false when there is none.
    bool findActiveStart(uint32_t& start);

    // The activity from base_ on, one slot per position; a slot is an entry
    // only when present_ says so (positions never added have none, which
    // ends a run as a gap does).
    std::deque<double> values_;
    std::deque<uint8_t> present_;
    uint32_t base_ = 0;
    std::vector<double> kernel_;
    int32_t lowerBound_ = 0;
    uint32_t highWater_ = 0;
    uint32_t frontier_ = 0;
};
