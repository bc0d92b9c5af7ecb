#pragma once
#include "base/Locus.h"

// Which piece processes an active region. Pieces run apart from one another,
// yet the two pieces at a border must agree on every region around it, or a
// region is called twice (its records written twice and out of order) or
// not at all. The activity tracker cuts an active run into regions one after
// the other from the run's start, so two pieces that see the same activity
// from the run's start on cut the same regions; a piece therefore starts its
// activity pass LOOK_BEHIND bases before its own start (activity_start),
// where the piece before it already had the same activity.
//
// The rule, for a piece [start, end) and the regions its tracker yields in
// order:
//   - a region belongs to the piece that holds its start, which processes it
//     whole, also past its own end;
//   - a run that began LOOK_BEHIND or more before a border may be cut
//     differently on the two sides: its region over the border is cut at
//     the border, and each piece processes its side.
// Both pieces decide the second case alike: where the run began more than
// LOOK_BEHIND before the border, neither piece sees its start exactly, and
// both see it begin at least LOOK_BEHIND before.
//
// Any caller that cuts active regions from an activity tracker per piece
// follows this rule through one object per engine: reset per piece, then
// claim every region the tracker yields, in order.
class RegionOwnership {
public:
    // A run that began this far before a border is cut at the border.
    static constexpr Locus LOOK_BEHIND = 1000;

    // The part of a region a piece processes; empty when none.
    struct Claim {
        Locus begin = 0;
        Locus end = 0;
        bool empty() const { return begin >= end; }
    };

    // Where a piece's activity pass starts: margin (what the tracker's
    // smoothing needs) plus LOOK_BEHIND before the piece, but not before the
    // margin before its interval, where no earlier piece's regions reach.
    static Locus activity_start(Locus pieceStart, Locus intervalBegin, Locus margin);

    void reset(Locus pieceStart, Locus pieceEnd);
    // The next region [begin, end) the tracker cut.
    Claim claim(Locus begin, Locus end);
    // The end of the regions that an earlier piece processes past this
    // piece's start; the piece start when there are none.
    Locus earlier_end() const { return earlierEnd_; }

private:
    // Whether the current run began LOOK_BEHIND or more before border.
    bool long_before(Locus border) const { return uint64_t(runStart_) + LOOK_BEHIND <= border; }

    Locus pieceStart_ = 0;
    Locus pieceEnd_ = 0;
    Locus runStart_ = 0;
    Locus lastEnd_ = 0;
    bool inRun_ = false;
    Locus earlierEnd_ = 0;
};
