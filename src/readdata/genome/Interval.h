#pragma once
#include <functional>
#include <string>

#include "base/Locus.h"

// One region of a contig, 0-based and half-open. The contig name is not
// owned: it points into whatever holds the name (an IntervalMap key, an
// IntervalList, or the text a region string was parsed from).
struct Interval {
    const char* contig = nullptr;
    Locus begin = 0;
    Locus end = 0;
};

// The contig the unmapped reads are filed under.
inline constexpr const char* NO_COOR_CONTIG = "NO_COOR";

// Parses a region string as users type it (1-based, inclusive): "contig",
// "contig:P", "contig:B-E", "contig:B-", "contig:P+L", or "NO_COOR:" followed
// by anything for the unmapped reads. On success the text is cut at the colon
// and out.contig points at it; on failure the text is left untouched.
bool parse_region(char* text, Interval& out);

// Splits text at commas and parses each item as a region string, handing
// every region with a non-empty contig name to add. A malformed item prints
// "Failed to parse interval string %s\n" and gives false; the items before it
// have been handed over.
bool parse_region_list(const char* text, const std::function<void(const Interval&)>& add);

// "contig:B-E" with 1-based B: the inverse of parse_region for a bounded region.
std::string format_region(const Interval& interval);
