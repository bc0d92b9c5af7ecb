#include "algo/vcall/DebugRegions.h"

#include <cstdlib>
#include <cstring>

void DebugRegions::parse(const char* value) {
    level = 1;
    regions.clear();
    text = value;
    const size_t hash = text.find('#');
    if (hash != std::string::npos) {
        level = int(strtol(text.c_str() + hash + 1, nullptr, 10));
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
