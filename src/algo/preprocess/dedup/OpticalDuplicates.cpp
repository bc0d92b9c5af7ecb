/*
 * Counts the pairs of one duplicate group whose read names place them close to another pair on the
 * same tile. countOpticalDuplicates turns each usable name into a point and sorts the points, so
 * that those of one read group and tile form a run. clustered_copies then joins the near points of
 * a run by union-find, and the results of the runs are added up.
 */
#include "algo/preprocess/dedup/OpticalDuplicates.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace {
// The defaulted comparison follows member order, which gives runs by read group and tile and,
// inside a run, the rising x that clustered_copies needs.
struct OpticalPoint {
    int32_t read_group;
    int16_t tile;
    int32_t x;
    int32_t y;
    auto operator<=>(const OpticalPoint&) const = default;
};

// One "%d" conversion: blanks, a sign and digits; false without digits.
bool scan_int(const char*& text, int32_t& value) {
    char* end = nullptr;
    const long parsed = strtol(text, &end, 10);
    if (end == text) return false;
    value = int32_t(parsed);
    text = end;
    return true;
}

int32_t find_root(std::vector<int32_t>& parent, int32_t i) {
    while (parent[size_t(i)] != i) {
        // Path halving: i is hung under its grandparent on the way up, so the chain 3-2-1-0
        // searched from 3 leaves 3 under 1.
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

// Points [first, last) of one read group and tile, sorted by x then y:
// the number of points minus the number of connected clusters.
int32_t clustered_copies(const OpticalPoint* first, const OpticalPoint* last, int32_t distance,
                         std::vector<int32_t>& parent) {
    const int32_t m = int32_t(last - first);
    parent.resize(size_t(m));
    std::iota(parent.begin(), parent.end(), 0);
    int32_t clusters = m;
    for (int32_t k = 0; k < m; ++k) {
        // In 64 bits, since x + distance may exceed int32_t.
        const int64_t reach = int64_t(first[k].x) + distance;
        for (int32_t j = k + 1; j < m && first[j].x <= reach; ++j) {
            // Only x rises steadily, so a point too far away in y is passed over instead of ending
            // the scan. With distance 50 and equal y, x of 100, 150 and 190 make one cluster
            // through the middle point: 2 copies.
            if (std::llabs(int64_t(first[j].y) - first[k].y) > distance) continue;
            const int32_t a = find_root(parent, k), b = find_root(parent, j);
            if (a == b) continue;
            parent[size_t(b)] = a;
            --clusters;
        }
    }
    return m - clusters;
}
}  // namespace

bool parse_optical_point(const char* name, int32_t& tile, int32_t& x, int32_t& y) {
    const size_t length = strlen(name);
    int colons = 0;
    const char* field = nullptr;
    // In "A:1:F:2:1101:500:700" the third colon from the back sets field to "1101:500:700"; the
    // scan goes on only to count colons.
    for (size_t i = length; i-- > 1;) {
        if (name[i] != ':') continue;
        if (++colons == 3) field = name + i + 1;
    }
    if (colons < 4) return false;
    const char* p = field;
    if (!scan_int(p, tile) || *p++ != ':') return false;
    if (!scan_int(p, x) || *p++ != ':') return false;
    return scan_int(p, y);
}

int32_t countOpticalDuplicates(const PairEnd* group, int32_t n, const MarkingWindow& window, int32_t distance) {
    const Read* first = group[0].read1;
    if (!first) return 0;
    const int32_t start = int32_t(first->pos);
    if (start < window.low || start >= window.b || first->end <= uint32_t(window.a)) return 0;

    // Per thread: groups of duplicates come by the thousand in every piece.
    thread_local std::vector<OpticalPoint> points;
    thread_local std::vector<int32_t> parent;
    points.clear();
    for (int32_t i = 0; i < n; ++i) {
        const PairEnd& p = group[i];
        const Read* read = p.read1 ? p.read1 : p.read2;
        int32_t tile = 0, x = 0, y = 0;
        if (!read || !parse_optical_point(read->name, tile, x, y)) continue;
        const auto tile16 = int16_t(tile);
        if (tile16 < 0) continue;  // a tile beyond 16 bits: not a place on a flow cell
        points.push_back(OpticalPoint{p.read_group, tile16, x, y});
    }
    std::sort(points.begin(), points.end());
    int32_t copies = 0;
    // A lone point is a run of its own and adds 0.
    for (size_t begin = 0; begin < points.size();) {
        size_t end = begin + 1;
        while (end < points.size() && points[end].read_group == points[begin].read_group &&
               points[end].tile == points[begin].tile)
            ++end;
        copies += clustered_copies(points.data() + begin, points.data() + end, distance, parent);
        begin = end;
    }
    return copies;
}
