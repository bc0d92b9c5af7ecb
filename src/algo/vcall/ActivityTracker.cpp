/*
 * Spreads each added value over its neighbours into a window of slots and cuts finished regions
 * off the window's low end. values_ and present_ always have the same length, and slot i stands
 * for position base_ + i, so whatever adds or removes slots at the front must move base_ with
 * them. addValues() advances frontier_, below which later input changes nothing, and nextRegion()
 * consumes slots up to it. The kernel from init() outlives reset(), which clears only the state of
 * a piece.
 */
#include "algo/vcall/ActivityTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double SQRT_TWO_PI = 2.5066282746310002;
// The largest 32-bit position: as a frontier it lets nextRegion() treat all slots that are left as
// final.
constexpr uint32_t ALL_FINAL = 0xFFFFFFFFu;
}  // namespace

// Stores only one half of the symmetric kernel, so offset 0 enters the sum once and the others
// twice. With halfWidth 1 and sigma 1 the weights become about 0.452 and 0.274, and 0.452 + 2 *
// 0.274 = 1. A negative halfWidth leaves the kernel empty, which makes add() store values
// unsmoothed.
double ActivityTracker::setKernel(int halfWidth, double sigma) {
    kernel_.clear();
    if (halfWidth < 0) return 0;
    kernel_.resize(size_t(halfWidth) + 1);
    for (int i = 0; i <= halfWidth; ++i)
        kernel_[size_t(i)] = std::exp(-double(i) * double(i) / (2 * sigma * sigma)) / (SQRT_TWO_PI * sigma);
    double sides = 0;
    for (size_t i = 1; i < kernel_.size(); ++i) sides += kernel_[i];
    const double sum = kernel_[0] + 2 * sides;
    for (double& weight : kernel_) weight /= sum;
    return sum;
}

void ActivityTracker::init(int maxHalfWidth, double sigma, double minWeight) {
    values_.clear();
    present_.clear();
    base_ = 0;
    kernel_.clear();
    lowerBound_ = 0;
    highWater_ = 0;
    frontier_ = 0;
    if (maxHalfWidth <= 0) return;
    setKernel(maxHalfWidth, sigma);
    // Weights only fall with the offset: the tail below minWeight is noise
    // that would only widen the margin.
    int halfWidth = maxHalfWidth;
    // Searches inward from the far end for the widest offset whose weight still reaches minWeight.
    // The weights tested are those normalised over the full width; the second setKernel() call
    // normalises the shortened kernel anew. If no weight qualifies, the full width stays.
    for (int n = maxHalfWidth; n >= 0; --n) {
        if (kernel_[size_t(n)] >= minWeight) {
            halfWidth = n;
            break;
        }
    }
    setKernel(halfWidth, sigma);
}

void ActivityTracker::reset(int32_t start) {
    values_.clear();
    present_.clear();
    base_ = 0;
    lowerBound_ = start;
    highWater_ = 0;
    // With a frontier of 0, nextRegion() returns false until addValues() or flush() moves it.
    frontier_ = 0;
}

bool ActivityTracker::has(uint32_t position) const {
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (position < base_ || position - base_ >= present_.size()) return false;
    return present_[position - base_] != 0;
}

double ActivityTracker::at(uint32_t position) const {
    return has(position) ? values_[position - base_] : 0.0;
}

// Requires first <= last. With base_ 100 and 5 slots, covering 98..106 inserts 2 slots in front,
// moves base_ to 98 and then extends to 9 slots.
void ActivityTracker::cover(uint32_t first, uint32_t last) {
    if (values_.empty()) {
        base_ = first;
    } else if (first < base_) {
        const uint32_t grow = base_ - first;
        values_.insert(values_.begin(), grow, 0.0);
        present_.insert(present_.begin(), grow, uint8_t(0));
        base_ = first;
    }
    const size_t needed = size_t(last - base_) + 1;
    if (values_.size() < needed) {
        values_.resize(needed, 0.0);
        present_.resize(needed, uint8_t(0));
    }
}

// The position must have been covered before. Contributions of overlapping kernels add up, and
// even a contribution of 0 turns the slot into an entry.
void ActivityTracker::accumulate(uint32_t position, double value) {
    const size_t slot = position - base_;
    values_[slot] += value;
    present_[slot] = 1;
}

void ActivityTracker::add(uint32_t position, double value) {
    if (kernel_.empty()) {
        cover(position, position);
        accumulate(position, value);
        return;
    }
    const int64_t halfWidth = int64_t(kernel_.size()) - 1;
    // A position below the lower bound gives a positive first offset, so
    // nothing lands before the piece; the difference wraps as 32 bits do.
    const int32_t fromBound = int32_t(position - uint32_t(lowerBound_));
    // Cuts the left half of the kernel at the lower bound. With bound 100 and halfWidth 5,
    // position 102 starts at offset -2 and fills 100..107, while position 97 starts at offset 3
    // and fills 100..102. A position more than halfWidth below the bound adds nothing.
    const int64_t firstOffset = -std::min<int64_t>(fromBound, halfWidth);
    if (firstOffset > halfWidth) return;
    const uint32_t first = position + uint32_t(firstOffset);
    cover(first, position + uint32_t(halfWidth));
    for (int64_t offset = firstOffset; offset <= halfWidth; ++offset)
        accumulate(position + uint32_t(offset), value * kernel_[size_t(offset < 0 ? -offset : offset)]);
}

void ActivityTracker::addValues(uint32_t start, uint32_t end, const double* values, const int32_t* extents) {
    const uint32_t margin = this->margin();
    for (uint32_t i = 0; start + i < end; ++i) {
        const double value = values[i];
        // A zero creates no entry, so a position that gets nothing from its neighbours either
        // stays a gap and ends a run.
        if (value == 0) continue;
        const uint32_t position = start + i;
        const int32_t extent = extents[i];
        if (extent < 1) {
            add(position, value);
            continue;
        }
        // A soft-clipped stretch weighs the position as often as it is
        // long on both sides, yet the value stays where it was measured.
        const uint32_t reach = std::min(uint32_t(extent), margin);
        // The left side cannot reach below position 0. With extent 10, a margin of at least 10 and
        // position 4, the value is added 10 + 4 + 1 = 15 times.
        const uint32_t times = reach + std::min(position, reach) + 1;
        for (uint32_t n = 0; n < times; ++n) add(position, value);
    }
    highWater_ = end;
    // Values still to come start at end and reach back by less than the margin. With 51 weights
    // the margin is 100, so an end of 1000 gives a frontier of 900, while a value at 1000 reaches
    // down only to 950. The comparison keeps the subtraction from wrapping near the start of a
    // contig.
    frontier_ = end < margin ? 0 : end - margin;
}

void ActivityTracker::flush(uint32_t end) {
    // Cuts off what the kernel spread past the last added position, so no region extends beyond
    // the measured range or beyond end.
    highWater_ = std::min(end, highWater_);
    if (highWater_ <= base_) {
        values_.clear();
        present_.clear();
    } else if (highWater_ - base_ < values_.size()) {
        values_.resize(highWater_ - base_);
        present_.resize(highWater_ - base_);
    }
    frontier_ = ALL_FINAL;
}

void ActivityTracker::dropBelow(uint32_t position) {
    if (position <= base_) return;
    const size_t count = std::min<size_t>(position - base_, values_.size());
    values_.erase(values_.begin(), values_.begin() + std::ptrdiff_t(count));
    present_.erase(present_.begin(), present_.begin() + std::ptrdiff_t(count));
    // An empty window goes back to base 0; cover() sets the base again with the next value.
    base_ = values_.empty() ? 0 : position;
}

bool ActivityTracker::findActiveStart(uint32_t& start) {
    // Leading slots that are inactive or hold no entry go; an entry that is
    // neither (NaN) is not an active start and stays where it is.
    size_t slot = 0;
    while (slot < values_.size() && base_ + slot < frontier_) {
        if (present_[slot]) {
            const double activity = values_[slot];
            if (activity > ACTIVE_THRESHOLD) {
                start = base_ + uint32_t(slot);
                return true;
            }
            if (activity <= ACTIVE_THRESHOLD) {
                present_[slot] = 0;
                values_[slot] = 0;
            }
        }
        // Only the front slot can be removed, and then slot stays 0 because the next position
        // moves into it. Behind a retained NaN the inactive slots are merely marked absent, which
        // keeps the positions of the others right.
        if (slot == 0 && !present_[0]) {
            values_.pop_front();
            present_.pop_front();
            ++base_;
        } else {
            ++slot;
        }
    }
    if (values_.empty()) base_ = 0;
    return false;
}

bool ActivityTracker::nextRegion(uint32_t& start, uint32_t& end, uint32_t minSize, uint32_t maxSize) {
    const uint32_t frontier = frontier_;
    if (frontier <= maxSize) {
        start = end = 0;
        return false;
    }
    start = end = frontier;
    if (!findActiveStart(start)) return false;
    // Waits until the longest possible region is final, since a later value could still move the
    // cut. With start 950, maxSize 300 and frontier 1200, 1250 lies past the frontier and the run
    // stays for a later call. The 64-bit sum cannot wrap.
    if (uint64_t(start) + maxSize > frontier) {
        end = start;
        return false;
    }
    // Activity of the run from start on; the position before start counts
    // as silent.
    auto activity = [&](int64_t position) { return position < start ? 0.0 : values_[size_t(position - base_)]; };
    const uint64_t limit = uint64_t(start) + maxSize;
    end = start + 1;
    uint32_t cut = start;
    double lowest = std::numeric_limits<double>::max();
    while (end < limit && has(end) && activity(end) > ACTIVE_THRESHOLD) {
        const int64_t i = end;
        const double before = activity(i - 1);
        // Looks for a local minimum at i - 1, strictly below its predecessor and not above its
        // successor; among equal minima the later wins. The minimum becomes the region's last
        // position: with start 100, minSize 2 and activities 0.9, 0.8, 0.3, 0.7 the cut is 103,
        // giving [100, 103).
        if (i >= int64_t(start) + minSize && before <= lowest && before <= activity(i) &&
            before < activity(i - 2)) {
            cut = end;
            lowest = before;
        }
        ++end;
    }
    // Minima matter only when the run reaches the maximum length; a run that ends earlier is
    // returned whole. Without a minimum the region keeps its full maximum length.
    if (end == limit && cut > start) {
        // The position just past the longest region may still make its
        // predecessor the lowest minimum, whatever its own activity.
        const double last = activity(int64_t(end) - 1);
        if (has(end) && last <= lowest && last <= at(end) && activity(int64_t(end) - 2) > last) cut = end;
        end = cut;
    }
    // What remains of a run that was cut stays in the window, so the next call begins its region
    // right at this end.
    dropBelow(end);
    return true;
}
