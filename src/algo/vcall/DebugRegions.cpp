#include "algo/vcall/DebugRegions.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "base/OptionNumbers.h"

void DebugRegions::parse(const std::string& algorithm, const char* value) {
    level = 1;
    regions.clear();
    text = value;
    const size_t hash = text.find('#');
    if (hash != std::string::npos) {
        // Each bit switches on a listing: a level cut down from a longer
        // number, or a negative one, would switch on every listing at once,
        // and a hexadecimal one read as 0 would switch on none.
        int64_t parsed = 0;
        if (!read_whole_int64(text.c_str() + hash + 1, parsed) || parsed < 0 || parsed > INT32_MAX)
            throw std::invalid_argument(algorithm + ": invalid dbgloc " + value +
                                        ": the level after # must be a decimal number from 0 to 2147483647");
        level = int(parsed);
        text.resize(hash);
    }
    // The pieces are cut in place, so the names point into text, which no
    // longer changes.
    text.push_back('\0');
    char* piece = text.data();
    while (piece) {
        char* comma = strchr(piece, ',');
        if (comma) *comma = '\0';
        Interval interval;
        // A piece without a contig name (":5-9") is no region.
        if (*piece && parse_region(piece, interval) && *interval.contig) regions.push_back(interval);
        piece = comma ? comma + 1 : nullptr;
    }
}

int DebugRegions::levelOf(const char* contig, Locus begin, Locus end) const {
    for (const Interval& entry : regions) {
        if (strcmp(entry.contig, "*") == 0) return level;
        if (strcmp(entry.contig, contig) == 0 && entry.begin < end && begin < entry.end) return level;
    }
    return 0;
}
