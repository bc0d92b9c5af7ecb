#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

// Read depth per position from a base position on, for the haplotype
// callers' choice of assembler: a region whose every window of `length`
// positions averages at least some depth counts as deep.
class DepthWindow {
public:
    // base := position - length/2 (0 when smaller); no entries.
    void reset(uint32_t position, int32_t length);
    // Sizes the window to end - base entries (new ones 0, surplus dropped)
    // and stores depths[i - start] at every position i of [start, end).
    void append(uint32_t start, uint32_t end, const uint32_t* depths);
    // The least mean depth, rounded up, over the windows centred on
    // begin..end; 0 when the window holds no more than one window length,
    // and 0 when the first centre is not below the last (the germline
    // caller's measure).
    uint32_t minMeanDepth(uint32_t begin, uint32_t end) const;
    // The same measure as the tumor/normal caller takes it: a single centre
    // (first == last) is one window, not none.
    uint32_t minAverage(uint32_t begin, uint32_t end) const;
    // Drops what no window centred at or after position needs.
    void trim(uint32_t position);

    uint32_t base() const { return base_; }
    size_t size() const { return depths_.size(); }

private:
    // The rounded-up least mean over the centres [first, last], both inside
    // the stored depths.
    uint32_t leastMean(uint64_t firstCentre, uint64_t lastCentre) const;

    std::deque<uint32_t> depths_;
    uint32_t base_ = 0;
    int32_t length_ = 1;
};
