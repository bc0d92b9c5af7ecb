/*
 * Keeps regions grouped by contig name, with each interval's contig pointer aimed at the
 * characters of its own map key. Appending sets that pointer and copying a map aims it anew.
 * Appended intervals may overlap and stand in any order until merge_intervals sorts and compacts
 * each vector in place.
 */
#include "readdata/genome/IntervalMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
void repoint(IntervalMap& map) {
    for (auto& [name, intervals] : map)
        for (Interval& interval : intervals) interval.contig = name.c_str();
}
}  // namespace

IntervalMap::IntervalMap(const IntervalMap& other)
    : std::map<std::string, std::vector<Interval>>(other) {
    // The base copy takes the pointers as they are, so until this runs they refer to the keys of
    // other and would dangle once it is destroyed.
    repoint(*this);
}

IntervalMap& IntervalMap::operator=(const IntervalMap& other) {
    if (this != &other) {
        std::map<std::string, std::vector<Interval>>::operator=(other);
        repoint(*this);
    }
    return *this;
}

void IntervalMap::add(std::string_view contig, Locus begin, Locus end) {
    auto it = try_emplace(std::string(contig)).first;
    it->second.push_back({it->first.c_str(), begin, end});
}

bool parse_interval_string(const char* text, IntervalMap& map) {
    return parse_region_list(text, [&](const Interval& region) {
        map.add(region.contig, region.begin, region.end);
    });
}

size_t merge_intervals(IntervalMap& map) {
    size_t count = 0;
    for (auto it = map.begin(); it != map.end();) {
        std::vector<Interval>& intervals = it->second;
        if (intervals.empty()) {
            it = map.erase(it);
            continue;
        }
        std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
        });
        size_t kept = 0;
        for (size_t i = 1; i < intervals.size(); ++i) {
            // [10, 20) and [20, 30) become [10, 30), while [21, 30) would stay apart. The max
            // keeps [10, 50) whole when [20, 30) lies inside it.
            if (intervals[i].begin <= intervals[kept].end)
                intervals[kept].end = std::max(intervals[kept].end, intervals[i].end);
            else
                intervals[++kept] = intervals[i];
        }
        intervals.resize(kept + 1);
        count += intervals.size();
        ++it;
    }
    return count;
}
