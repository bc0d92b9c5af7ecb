#pragma once
#include <algorithm>
#include <string>
#include <vector>

// Sorted haplotype lists of the kind the callers pass: one window's
// reference with single-base changes, insertions and deletions, sorted as
// the driver sorts them, so that neighbours share prefixes and suffixes.
inline std::string random_bases(size_t n, unsigned seed) {
    std::string out;
    unsigned state = seed * 747796405u + 2891336453u;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        out += "ACGT"[(state >> 24) & 3];
    }
    return out;
}

inline std::vector<std::string> edited_haplotypes(const std::string& ref, unsigned seed) {
    std::vector<std::string> haps{ref};
    unsigned state = seed;
    auto next = [&state](size_t bound) {
        state = state * 1103515245u + 12345u;
        return size_t((state >> 8) % bound);
    };
    for (int j = 0; j < 6; ++j) {
        std::string h = ref;
        const size_t pos = 1 + next(ref.size() - 2);
        switch (j % 3) {
            case 0: h[pos] = h[pos] == 'A' ? 'C' : 'A'; break;
            case 1: h.insert(pos, std::string(1 + next(3), "ACGT"[next(4)])); break;
            default: h.erase(pos, 1 + next(3)); break;
        }
        haps.push_back(h);
    }
    haps.push_back(ref);  // identical neighbours must get identical values
    std::sort(haps.begin(), haps.end());
    return haps;
}
