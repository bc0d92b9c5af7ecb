#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/genome/Interval.h"

// Regions per contig: the driver's target regions (--interval) and shard
// regions (--shard). Every Interval points at its map key, so a copy re-points
// its intervals at its own keys; a move keeps the nodes and the pointers.
class IntervalMap : public std::map<std::string, std::vector<Interval>> {
public:
    IntervalMap() = default;
    IntervalMap(const IntervalMap& other);
    IntervalMap& operator=(const IntervalMap& other);
    IntervalMap(IntervalMap&&) = default;
    IntervalMap& operator=(IntervalMap&&) = default;

    // Appends [begin, end) to the vector of the contig, creating it when new.
    void add(std::string_view contig, Locus begin, Locus end);
};

// Splits text at commas and appends each region string to the map under its
// contig; items with an empty contig name are skipped. A malformed item
// prints "Failed to parse interval string %s\n" and gives false; the items
// before it stay in the map.
bool parse_interval_string(const char* text, IntervalMap& map);

// Sorts every contig's intervals by begin, then end, and merges overlapping
// and touching ones; contigs left without intervals are erased. Returns the
// number of intervals left in the whole map.
size_t merge_intervals(IntervalMap& map);
