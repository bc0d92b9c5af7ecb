// The run's intervals as the haplotype callers' activity passes mask them
// and their region loops cut active regions by them.
#include "algo/vcall/PieceIntervals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// chr1 [100, 200), [300, 400), [500, 600), then chr2 [0, 50).
const Interval INTERVALS[] = {{"chr1", 100, 200}, {"chr1", 300, 400}, {"chr1", 500, 600}, {"chr2", 0, 50}};

ShardPiece piece_of(int interval, Locus start, Locus end) {
    ShardPiece piece;
    piece.contig = INTERVALS[interval].contig;
    piece.start = start;
    piece.end = end;
    piece.interval = interval;
    piece.source = &INTERVALS[interval];
    return piece;
}

// The marked stretches of [from, to) as "b-e" texts.
std::string marked(const ShardPiece& piece, Locus from, Locus to) {
    std::vector<char> mask(to - from, 0);
    mark_piece_intervals(piece, from, to, mask.data());
    std::string text;
    for (Locus p = from; p < to; ++p) {
        if (!mask[p - from] || (p > from && mask[p - from - 1])) continue;
        Locus e = p;
        while (e < to && mask[e - from]) ++e;
        text += (text.empty() ? "" : " ") + std::to_string(p) + "-" + std::to_string(e);
    }
    return text;
}

TEST(PieceIntervals, MaskMarksTheIntervalsUpToThePieces) {
    struct Case {
        int interval;
        Locus from, to;
        const char* expected;
    } cases[] = {
        {2, 0, 1000, "100-200 300-400 500-600"},  // every earlier interval of the contig
        {1, 0, 1000, "100-200 300-400"},          // none after the piece's own
        {2, 350, 550, "350-400 500-550"},         // cut to the window
        {2, 400, 500, ""},                        // the window between two intervals
        {3, 0, 100, "0-50"},                      // the walk stops at another contig
        {0, 150, 180, "150-180"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(c.from));
        EXPECT_EQ(marked(piece_of(c.interval, INTERVALS[c.interval].begin, INTERVALS[c.interval].end), c.from, c.to),
                  c.expected);
    }
    // A piece not cut from a run interval marks nothing.
    ShardPiece loose = piece_of(2, 500, 600);
    loose.interval = -1;
    EXPECT_EQ(marked(loose, 0, 1000), "");
}

TEST(PieceIntervals, RegionsAreCutByTheIntervals) {
    auto cut = [](int interval, Locus begin, Locus end, Locus maxSize) {
        std::string text;
        for (const Interval& r : split_by_piece_intervals(piece_of(interval, 0, 0), begin, end, maxSize))
            text += (text.empty() ? "" : " ") + std::to_string(r.begin) + "-" + std::to_string(r.end);
        return text;
    };
    EXPECT_EQ(cut(2, 150, 550, 300), "150-200 300-400 500-550");
    EXPECT_EQ(cut(2, 150, 550, 60), "150-200 300-360 360-400 500-550");
    EXPECT_EQ(cut(1, 150, 550, 300), "150-200 300-400");  // the piece's interval ends the walk
    EXPECT_EQ(cut(2, 600, 700, 300), "");                 // past the piece's interval
    EXPECT_EQ(cut(2, 410, 490, 300), "");                 // between intervals
}
}  // namespace
