/*
 * Shares out a tracker's regions by remembering where the current gapless run began. After reset
 * sets the borders, claim must see the regions in order, since each call updates the run the next
 * one extends.
 */
#include "algo/vcall/RegionOwnership.h"

#include <algorithm>

Locus RegionOwnership::activity_start(Locus pieceStart, Locus intervalBegin, Locus margin) {
    const uint64_t behind = uint64_t(margin) + LOOK_BEHIND;
    const Locus lookBehind = pieceStart > behind ? Locus(pieceStart - behind) : 0;
    const Locus intervalFloor = intervalBegin > margin ? intervalBegin - margin : 0;
    const Locus pieceFloor = pieceStart > margin ? pieceStart - margin : 0;
    return std::min(pieceFloor, std::max(lookBehind, intervalFloor));
}

void RegionOwnership::reset(Locus pieceStart, Locus pieceEnd) {
    pieceStart_ = pieceStart;
    pieceEnd_ = pieceEnd;
    runStart_ = lastEnd_ = 0;
    inRun_ = false;
    earlierEnd_ = pieceStart;
}

RegionOwnership::Claim RegionOwnership::claim(Locus begin, Locus end) {
    // The regions of one run follow one another without a gap.
    if (!inRun_ || begin != lastEnd_) runStart_ = begin;
    inRun_ = true;
    lastEnd_ = end;
    Claim part{begin, end};
    if (begin < pieceStart_) {
        if (end <= pieceStart_) return {};
        // For a piece starting at 5000, region [4900, 5200) stays with the earlier piece if its
        // run began at 4900; from 4000, this piece claims [5000, 5200).
        if (!long_before(pieceStart_)) {
            earlierEnd_ = std::max(earlierEnd_, end);
            return {};
        }
        part.begin = pieceStart_;
    }
    if (part.begin >= pieceEnd_) return {};
    if (end > pieceEnd_ && long_before(pieceEnd_)) part.end = pieceEnd_;
    return part;
}
