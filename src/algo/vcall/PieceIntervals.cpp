/*
 * Both functions walk back from the piece's own interval through the run's interval array and clip
 * each interval to the queried range. They rely on a contig's intervals lying together in
 * ascending order, so the walk can stop at the first one that ends too early.
 */
#include "algo/vcall/PieceIntervals.h"

#include <algorithm>
#include <cstring>

void mark_piece_intervals(const ShardPiece& piece, Locus from, Locus to, char* mask) {
    const Interval* interval = piece_interval(piece);
    if (!interval) return;
    const Interval* first = piece.source - piece.interval;
    for (const Interval* iv = interval;; --iv) {
        if (strcmp(iv->contig, piece.contig) != 0 || iv->end <= from) break;
        const Locus b = std::max(iv->begin, from), e = std::min(iv->end, to);
        if (b < e) std::fill(mask + (b - from), mask + (e - from), char(1));
        // Tested before the step back, so iv never moves ahead of the array's first interval.
        if (iv == first) break;
    }
}

std::vector<Interval> split_by_piece_intervals(const ShardPiece& piece, Locus begin, Locus end, Locus maxSize) {
    std::vector<Interval> pieces;
    const Interval* interval = piece_interval(piece);
    const char* contig = piece.contig;
    if (!interval || strcmp(interval->contig, contig) != 0 || begin >= interval->end) return pieces;
    const Interval* first = interval;
    const Interval* lowest = piece.source - piece.interval;
    while (first != lowest && strcmp((first - 1)->contig, contig) == 0 && (first - 1)->end > begin) --first;
    for (const Interval* iv = first; iv <= interval; ++iv) {
        const Locus b = std::max(iv->begin, begin), e = std::min(iv->end, end);
        // With maxSize 300, [100, 750) becomes [100, 400), [400, 700) and [700, 750). The capped
        // step lands exactly on e; maxSize must be above 0 for the loop to advance.
        for (Locus at = b; at < e; at = at + std::min<Locus>(maxSize, e - at))
            pieces.push_back({contig, at, at + std::min<Locus>(maxSize, e - at)});
    }
    return pieces;
}
