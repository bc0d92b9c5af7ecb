#pragma once
#include <vector>

#include "base/Algo.h"
#include "base/Locus.h"
#include "readdata/genome/Interval.h"

// Where a haplotype caller's piece meets the run's intervals. Activity
// reaches beyond the piece's own interval (the trackers look past its ends),
// but only positions inside some interval of the run may become active, and
// an active region is called only where it lies inside them.

// The piece's run interval; null for a piece not cut from one.
inline const Interval* piece_interval(const ShardPiece& piece) {
    return piece.interval >= 0 ? piece.source : nullptr;
}

// Sets mask[p - from] to 1 for every position p of [from, to) inside the
// run's intervals up to the piece's own (the earlier intervals of its contig
// that still reach past from); the other entries are left alone.
void mark_piece_intervals(const ShardPiece& piece, Locus from, Locus to, char* mask);

// The parts of [begin, end) inside the same intervals, in order, each cut
// into pieces of at most maxSize positions from its start.
std::vector<Interval> split_by_piece_intervals(const ShardPiece& piece, Locus begin, Locus end, Locus maxSize);
