#pragma once
#include <string>
#include <vector>

#include "base/Locus.h"
#include "readdata/genome/Interval.h"

// The regions of the environment variable dbgloc, for which the callers
// print their working on standard error. Not copyable: the regions' contig
// names point into the parsed text.
struct DebugRegions {
    std::vector<Interval> regions;
    int level = 1;
    std::string text;  // the parsed value; the regions' contig names point into it

    DebugRegions() = default;
    DebugRegions(const DebugRegions&) = delete;
    DebugRegions& operator=(const DebugRegions&) = delete;

    // Reads "REGION,REGION...[#LEVEL]": pieces that do not parse are passed
    // over; "*" is every region. The level is a bit mask of listings, so it
    // must be one decimal number from 0 to 2147483647: anything else
    // ("#0x1c0", "#99999999999", "#-1", "#4k", an empty level) throws
    // std::invalid_argument "<algorithm>: invalid dbgloc <value>: ...".
    void parse(const std::string& algorithm, const char* value);
    // The level for a region that an entry overlaps (or "*"), else 0.
    int levelOf(const char* contig, Locus begin, Locus end) const;
};
