#pragma once
#include <cstdint>

#include "algo/preprocess/dedup/MarkDuplicates.h"

// Of the n duplicate pairs of one group (group points at the first in sort
// order), how many are copies of a neighbouring cluster on the same tile of
// the flow cell rather than of the library: per read group and tile, the
// points whose x and y both lie within distance of a linked point form one
// cluster, and each cluster of m points holds m - 1 such copies. Tile, x and
// y come from the last three ':' fields of the read names. A group counts
// only in the window that owns its first record's first-end read, so once.
int32_t countOpticalDuplicates(const PairEnd* group, int32_t n, const MarkingWindow& window, int32_t distance);

// Tile, x and y from a read name: the text after the third ':' from the end
// when the name, its first character left out, holds at least four.
bool parse_optical_point(const char* name, int32_t& tile, int32_t& x, int32_t& y);
