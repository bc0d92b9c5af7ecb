/*
 * Holds a sliding run of per-position depths and finds the lowest mean over windows of fixed
 * length. The entry at index i belongs to position base_ + i, and every method relies on this.
 * After reset sets length and base, append extends the run, the two queries limit the centres to
 * windows inside it and share leastMean, and trim moves the base forward.
 */
#include "algo/vcall/DepthWindow.h"

#include <algorithm>

void DepthWindow::reset(uint32_t position, int32_t length) {
    length_ = length;
    const uint32_t half = uint32_t(length / 2);
    base_ = position < half ? 0 : position - half;
    depths_.clear();
}

void DepthWindow::append(uint32_t start, uint32_t end, const uint32_t* depths) {
    // Nothing below the base is kept: such depths belong to windows that
    // have been trimmed away.
    depths_.resize(end > base_ ? end - base_ : 0, 0);
    // Positions between the old end and start keep the 0 that resize gave them.
    for (uint32_t position = std::max(start, base_); position < end; ++position)
        depths_[position - base_] = depths[position - start];
}

uint32_t DepthWindow::minMeanDepth(uint32_t begin, uint32_t end) const {
    const uint64_t length = uint64_t(length_);
    const uint64_t half = length / 2;
    const uint64_t size = depths_.size();
    if (size <= length) return 0;
    // Centres whose window would run past the stored depths are left out.
    const uint64_t lastCentre = std::min<uint64_t>(end, half + base_ + size - length);
    const uint64_t firstCentre = std::max<uint64_t>(begin, base_ + half);
    if (firstCentre >= lastCentre) return 0;
    return leastMean(firstCentre, lastCentre);
}

uint32_t DepthWindow::minAverage(uint32_t begin, uint32_t end) const {
    const uint64_t length = uint64_t(length_);
    const uint64_t half = length / 2;
    const uint64_t size = depths_.size();
    if (length >= size) return 0;
    // With length 10, base 100 and 15 depths, the centres run from 105 to 110, whose window ends
    // at 114, the last stored position.
    const uint64_t lastCentre = std::min<uint64_t>(end, half + base_ + size - length);
    const uint64_t firstCentre = std::max<uint64_t>(begin, base_ + half);
    // No centre whose window lies inside the stored depths: nothing measured.
    if (firstCentre > lastCentre) return 0;
    return leastMean(firstCentre, lastCentre);
}

uint32_t DepthWindow::leastMean(uint64_t firstCentre, uint64_t lastCentre) const {
    const uint64_t length = uint64_t(length_);
    const uint64_t half = length / 2;
    size_t first = size_t(firstCentre - half - base_);
    uint64_t sum = 0;
    for (size_t i = first; i < first + length; ++i) sum += depths_[i];
    uint64_t lowest = sum;
    for (uint64_t centre = firstCentre + 1; centre <= lastCentre; ++centre, ++first) {
        // Here first is still the start of the previous window: the depth just past that window
        // enters and its first one leaves.
        sum += depths_[first + length];
        sum -= depths_[first];
        lowest = std::min(lowest, sum);
    }
    // Rounds up: a lowest sum of 31 over length 10 gives 4.
    return uint32_t((lowest + length - 1) / length);
}

void DepthWindow::trim(uint32_t position) {
    const uint32_t half = uint32_t(length_ / 2);
    // The first test keeps the unsigned subtraction from wrapping.
    if (position < half || base_ >= position - half) return;
    const uint32_t newBase = position - half;
    const size_t drop = std::min<size_t>(newBase - base_, depths_.size());
    depths_.erase(depths_.begin(), depths_.begin() + std::ptrdiff_t(drop));
    base_ = newBase;
}
