// Which piece processes an active region: every position of every active
// run processed by exactly one piece, whatever the piece sizes, although
// each piece cuts the runs from what it sees.
#include "algo/vcall/RegionOwnership.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {
constexpr Locus kMaxRegion = 300;

struct Span {
    Locus begin, end;
};

// Active runs on one contig: lengths from a few bases to several regions,
// some longer than the look-behind, with gaps of at least one base.
std::vector<Span> runs_of(uint32_t seed, Locus contigLength) {
    std::mt19937 random(seed);
    std::vector<Span> runs;
    for (Locus at = 1 + random() % 400; at < contigLength;) {
        const uint32_t kind = random() % 10;
        const Locus length = kind < 6 ? 1 + random() % 300 : kind < 9 ? 300 + random() % 900 : 1000 + random() % 2500;
        const Locus end = std::min(contigLength, at + length);
        runs.push_back({at, end});
        at = end + 1 + random() % 1500;
    }
    return runs;
}

// The regions a piece's tracker yields for a run it sees begin at seenBegin:
// cut one after the other from there, at most kMaxRegion long, at places
// that depend on where the cutting began (as a cut at a local minimum does).
void cut_run(Locus seenBegin, Locus end, std::vector<Span>& out) {
    for (Locus at = seenBegin; at < end;) {
        const Locus length = std::min<Locus>(end - at, kMaxRegion - (at * 7 + seenBegin) % 120);
        out.push_back({at, at + length});
        at += length;
    }
}

// What the piece [start, end) sees: the runs its activity reaches, exactly
// from the first position its activity covers fully, before that begun
// anywhere before (here: where its pass starts).
std::vector<Span> regions_seen(const std::vector<Span>& runs, Locus start, Locus end, Locus margin) {
    const Locus pass = RegionOwnership::activity_start(start, 0, margin);
    const Locus exact = start > RegionOwnership::LOOK_BEHIND ? start - RegionOwnership::LOOK_BEHIND : 0;
    std::vector<Span> regions;
    for (const Span& run : runs) {
        if (run.end <= pass || run.begin >= end + 700) continue;
        const Locus seen = run.begin > exact ? run.begin : std::max(pass, std::min(run.begin + 13, exact));
        cut_run(seen, run.end, regions);
    }
    return regions;
}
}  // namespace

TEST(RegionOwnership, EveryActivePositionOnceWhateverThePieces) {
    const Locus contigLength = 60000, margin = 100;
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<Span> runs = runs_of(seed, contigLength);
        for (Locus pieceLength : {Locus(300), Locus(611), Locus(1009), Locus(1500), Locus(7919), contigLength}) {
            std::vector<uint8_t> times(contigLength, 0);
            for (Locus start = 0; start < contigLength; start += pieceLength) {
                const Locus end = std::min(contigLength, start + pieceLength);
                RegionOwnership ownership;
                ownership.reset(start, end);
                for (const Span& region : regions_seen(runs, start, end, margin)) {
                    const RegionOwnership::Claim part = ownership.claim(region.begin, region.end);
                    for (Locus p = part.begin; p < part.end; ++p) ++times[p];
                }
            }
            std::vector<uint8_t> active(contigLength, 0);
            for (const Span& run : runs)
                for (Locus p = run.begin; p < run.end; ++p) active[p] = 1;
            size_t wrong = 0;
            std::string first;
            for (Locus p = 0; p < contigLength; ++p) {
                if (times[p] == active[p]) continue;
                if (++wrong == 1) first = std::to_string(p) + ": " + std::to_string(times[p]) + " times";
            }
            EXPECT_EQ(wrong, 0u) << "seed " << seed << ", pieces of " << pieceLength << ", first at " << first;
        }
    }
}

// A region whose run began close enough before the border belongs whole to
// the piece that holds its start; one whose run began LOOK_BEHIND or more
// before is cut at the border. The later piece learns where the earlier
// piece's region ends.
TEST(RegionOwnership, ClaimsAtABorder) {
    struct Case {
        const char* what;
        std::vector<Span> regions;   // in the order the tracker yields them
        std::vector<Span> previous;  // what the piece [0, 10000) claims
        std::vector<Span> next;      // what the piece [10000, 20000) claims
        Locus earlierEnd;            // what the later piece learns
    };
    const std::vector<Case> cases{
        {"inside", {{5000, 5200}}, {{5000, 5200}}, {}, 10000},
        {"over the border", {{9900, 10150}, {10150, 10400}}, {{9900, 10150}}, {{10150, 10400}}, 10150},
        {"ending on the border", {{9800, 10000}, {10000, 10200}}, {{9800, 10000}}, {{10000, 10200}}, 10000},
        {"run of 999 before", {{9001, 9300}, {9300, 9600}, {9600, 9900}, {9900, 10150}},
         {{9001, 9300}, {9300, 9600}, {9600, 9900}, {9900, 10150}}, {}, 10150},
        {"run of 1000 before", {{9000, 9300}, {9300, 9600}, {9600, 9900}, {9900, 10150}},
         {{9000, 9300}, {9300, 9600}, {9600, 9900}, {9900, 10000}}, {{10000, 10150}}, 10000},
        {"beyond the end", {{12000, 12100}}, {}, {{12000, 12100}}, 10000},
    };
    for (const Case& c : cases) {
        for (bool later : {false, true}) {
            RegionOwnership ownership;
            ownership.reset(later ? 10000 : 0, later ? 20000 : 10000);
            std::vector<Span> claimed;
            for (const Span& r : c.regions) {
                const RegionOwnership::Claim part = ownership.claim(r.begin, r.end);
                if (!part.empty()) claimed.push_back({part.begin, part.end});
            }
            const std::vector<Span>& expected = later ? c.next : c.previous;
            ASSERT_EQ(claimed.size(), expected.size()) << c.what << (later ? ", later piece" : "");
            for (size_t i = 0; i < claimed.size(); ++i) {
                EXPECT_EQ(claimed[i].begin, expected[i].begin) << c.what << " " << i;
                EXPECT_EQ(claimed[i].end, expected[i].end) << c.what << " " << i;
            }
            if (later) {
                EXPECT_EQ(ownership.earlier_end(), c.earlierEnd) << c.what;
            }
        }
    }
}

TEST(RegionOwnership, ActivityStartsBeforeThePiece) {
    struct Case {
        Locus pieceStart, intervalBegin, expected;
    };
    const std::vector<Case> cases{
        {10000, 0, 8900},      // margin and look-behind
        {500, 0, 0},           // not before the contig
        {10000, 9500, 9400},   // not before the margin before the interval
        {10000, 10000, 9900},  // an interval's first piece: the margin alone
        {50, 50, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegionOwnership::activity_start(c.pieceStart, c.intervalBegin, 100), c.expected)
            << c.pieceStart << " " << c.intervalBegin;
}
