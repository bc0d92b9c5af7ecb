// The incremental aligner of sorted haplotypes. The haplotype runs down the
// rows and the padded reference along the columns. Forward rows of a prefix
// shared with the previous haplotype and backward rows of a suffix shared
// with it stay valid in the workspace, so a call fills only the rows that
// differ; the two halves meet at the junction row, and the forward moves of
// the suffix part are rebuilt from the backward fill along best paths only.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

#include "algo/assembler/align/SWTraceback.h"
#include "algo/assembler/align/SmithWaterman.h"

namespace SMITHWATERMAN {

namespace {
constexpr int32_t FORWARD_MINUS_INFINITY = -1073741824;
constexpr int32_t BACKWARD_MINUS_INFINITY = -1000000000;
constexpr int32_t TIE_HORIZONTAL_DIAGONAL = 1;
constexpr int32_t TIE_HORIZONTAL_VERTICAL = 2;
constexpr int32_t TIE_DIAGONAL_VERTICAL = 4;
constexpr int32_t TIE_HORIZONTAL_OPEN = 16;
constexpr int32_t TIE_VERTICAL_OPEN = 256;
// The H and E of a cell left out of a fill: below every score a path can
// have while pruning is on (see Pruning), yet far from overflowing a sum.
constexpr int32_t PRUNED = -(1 << 28);

// Cells no best path can pass through are left out of both fills. A path
// through cell (r, c) scores at most the fill's value there plus `gain` per
// diagonal step still possible, min(refLen - c, hapLen - r), since gaps
// only lose; where that stays below the score of one known alignment (the
// best with at most one gap), the cell is off every best path. Leaving it
// out lowers only values of paths that are not best, which never tie a best
// one, so every value, move and tie code a best path reads stays as a full
// fill would have it, and so does the alignment.
struct Pruning {
    bool on = false;
    int32_t gain = 0;
    // A row filled under keys (lowerBound, rowBound) prunes no cell that a
    // later call with keys at least as large would keep, so it may be reused.
    int32_t lowerBound = INT32_MIN;
    int32_t rowBound = INT32_MIN;  // lowerBound - gain * hapLen

    // A cell of row r and column c stays when its H reaches both
    // rowBound + gain * r and lowerBound - gain * (refLen - c). The last
    // column of row 0, whose H is 0, that stays, or 0 when none does.
    int32_t lastLiveColumnOfRowZero(int32_t refLen) const {
        if (!on) return refLen;
        if (rowBound > 0 || (lowerBound > 0 && gain == 0)) return 0;
        if (gain == 0) return refLen;
        const int64_t last = (int64_t(gain) * refLen - lowerBound) / gain;
        return last < 0 ? 0 : int32_t(std::min<int64_t>(last, refLen));
    }
};

// The live cells of a row, kept in column 0 of arrays that never read it:
// inside [lo, hi] every H and E is filled (a pruned cell as PRUNED), outside
// every cell counts as PRUNED. Column 0 is the boundary, 0 without being
// stored.
struct RowSlots {
    int32_t* lo;
    int32_t* hi;
    int32_t* lowerBound;
    int32_t* rowBound;
};

struct Band {
    const int32_t* H;
    const int32_t* E;
    const int32_t* G;
    int32_t lo;
    int32_t hi;

    bool live(int32_t c) const { return c >= lo && c <= hi; }
    int32_t h(int32_t c) const { return c == 0 ? 0 : live(c) ? H[c] : PRUNED; }
    int32_t e(int32_t c) const { return live(c) ? E[c] : PRUNED; }
    int32_t g(int32_t c) const { return live(c) ? G[c] : 0; }
};

struct Incremental {
    const char* reference;
    int32_t refLen;
    const char* haplotype;
    int32_t hapLen;
    const SWParameters& p;
    int64_t width;  // refLen + 1
    int32_t* fH;
    int32_t* fB;
    int32_t* fE;
    int32_t* fG;
    int32_t* bH;
    int32_t* bB;
    int32_t* bE;
    int32_t* bG;
    int32_t* tie;
    int32_t* jH;
    int32_t* jB;
    uint8_t* visited;
    int32_t* markedFrom;  // per column, the first and last rebuilt row marked
    int32_t* markedTo;
    Pruning pruning;

    int64_t at(int64_t row, int64_t column) const { return row * width + column; }
    int32_t score(char a, char b) const { return a == b ? p.match : p.mismatch; }
    RowSlots forwardSlots(int32_t r) const { return {&fE[at(r, 0)], &fG[at(r, 0)], &fB[at(r, 0)], &jB[at(r, 0)]}; }
    RowSlots backwardSlots(int32_t k) const {
        return {&bE[at(k, 0)], &bG[at(k, 0)], &bB[at(k, 0)], &tie[at(k, 0)]};
    }
    // Row 0 of both fills, written when the workspace was prepared, is 0
    // throughout: its band is where 0 is enough to stay.
    Band band(const int32_t* H, const int32_t* E, const int32_t* G, int32_t row, const RowSlots& slots) const {
        const int64_t start = at(row, 0);
        if (row != 0) return {H + start, E + start, G + start, *slots.lo, *slots.hi};
        return {H + start, E + start, G + start, 1, pruning.lastLiveColumnOfRowZero(refLen)};
    }
    Band forwardBand(int32_t r) const { return band(fH, fE, fG, r, forwardSlots(r)); }
    Band backwardBand(int32_t k) const { return band(bH, bE, bG, k, backwardSlots(k)); }
    bool reusable(const RowSlots& slots) const {
        return *slots.lowerBound <= pruning.lowerBound && *slots.rowBound <= pruning.rowBound;
    }
};

// An opened gap wins only when strictly better; a tie extends.
struct RunningGap {
    int32_t value;
    int32_t length;
    bool openTied = false;

    void advance(int32_t fromCell, int32_t open, int32_t extend) {
        const int32_t opened = fromCell + open, extended = value + extend;
        openTied = opened == extended;
        if (opened > extended) {
            value = opened;
            length = 1;
        } else {
            value = extended;
            ++length;
        }
    }
};

// What a cell reads of the row above: H diagonally and straight up, and the
// vertical gap (E and its length) straight up.
struct FromAbove {
    int32_t diagonalH;
    int32_t upH;
    int32_t upE;
    int32_t upG;
};

// The scores of a fill as values the stores into the matrices cannot
// change, so that the inner loops keep them in registers.
struct FillScores {
    int32_t match;
    int32_t mismatch;
    int32_t gapOpen;
    int32_t gapExtend;
};

// Fills the cells of one row that live cells can reach: column 1 (its
// diagonal comes from the boundary), the columns under the row above's band
// and one past it, and what a horizontal gap carries on from a live cell.
// `cell` fills one column and returns its H; a cell that does not stay is
// stored as PRUNED. The band of the row goes into its slots, with PRUNED
// just outside it, so that the next row reads the band and its two edges
// without checks.
template <class Cell>
void fillBand(const Incremental& s, const Band& above, int32_t* H, int32_t* E, int32_t* G, int32_t row,
              const RowSlots& slots, int32_t minusInfinity, Cell&& cell) {
    const int32_t refLen = s.refLen, aboveLo = above.lo, aboveHi = above.hi;
    const int32_t open = s.p.gapOpen, extend = s.p.gapExtend;
    const bool prunes = s.pruning.on;
    const int32_t rowNeed = s.pruning.rowBound + s.pruning.gain * row, gain = s.pruning.gain;
    int32_t columnNeed = s.pruning.lowerBound - gain * (refLen - 1);  // for column 1
    int32_t lo = refLen + 1, hi = 0;
    RunningGap horizontal{minusInfinity, 0};
    int32_t left = 0;  // H of the column before, the boundary first
    auto visit = [&](int32_t c, const FromAbove& in) {
        horizontal.advance(left, open, extend);
        const int32_t value = cell(c, horizontal, in);
        const bool stays = !prunes || (value >= rowNeed && value >= columnNeed);
        columnNeed += gain;
        if (stays) {
            lo = std::min(lo, c);
            hi = c;
            left = value;
        } else {
            H[c] = E[c] = left = PRUNED;
            G[c] = 0;
        }
        return stays;
    };
    // Column 1 and, while a horizontal gap keeps them, the columns before
    // the band above, whose cells above count as PRUNED.
    int32_t c = 1;
    bool stays = visit(1, {0, above.h(1), above.e(1), above.g(1)});
    for (c = 2; stays && c < aboveLo && c <= refLen; ++c) stays = visit(c, {PRUNED, PRUNED, PRUNED, 0});
    if (c < aboveLo) {
        // Nothing live reaches the rest of them; written only where they fall
        // inside this row's band.
        if (hi == 0) c = aboveLo;
        for (; c < aboveLo; ++c) {
            H[c] = E[c] = PRUNED;
            G[c] = 0;
        }
        horizontal = {PRUNED, 0};
        left = PRUNED;
        columnNeed = s.pruning.lowerBound - gain * (refLen - c);
    }
    // Under the band above and one past it, reading it (or its PRUNED edges).
    const int32_t underEnd = std::min(aboveHi + 1, refLen);
    for (; c <= underEnd; ++c) stays = visit(c, {above.H[c - 1], above.H[c], above.E[c], above.G[c]});
    // Past it, as long as a horizontal gap carries a live cell on.
    for (; stays && c <= refLen; ++c) stays = visit(c, {PRUNED, PRUNED, PRUNED, 0});
    if (lo <= hi) {
        if (lo > 1) H[lo - 1] = PRUNED;
        if (hi < refLen) {
            H[hi + 1] = E[hi + 1] = PRUNED;
            G[hi + 1] = 0;
        }
    }
    *slots.lo = lo;
    *slots.hi = hi;
    *slots.lowerBound = s.pruning.lowerBound;
    *slots.rowBound = s.pruning.rowBound;
}

// The rows are far apart and each fill writes only a few cells of one, so
// its stores would wait on memory: the lines of a row two below, at the
// columns of the band above and at its slots, are asked for ahead.
void prefetchRow(const Incremental& s, std::initializer_list<int32_t*> arrays, int32_t row, const Band& near) {
    const int64_t first = s.at(row, 0), from = first + std::max(near.lo - 1, 0),
                  to = first + std::min(std::max(near.hi, near.lo) + 2, s.refLen);
    for (int32_t* array : arrays) {
        __builtin_prefetch(array + first, 1);
        if (near.lo <= near.hi) {
            __builtin_prefetch(array + from, 1);
            __builtin_prefetch(array + to, 1);
        }
    }
}

void forwardRow(const Incremental& s, int32_t r) {
    const char h = s.haplotype[r - 1];
    const char* reference = s.reference;
    const Band above = s.forwardBand(r - 1);
    const int64_t start = s.at(r, 0);
    int32_t* H = s.fH + start;
    int32_t* E = s.fE + start;
    int32_t* G = s.fG + start;
    int32_t* B = s.fB + start;
    const FillScores p{s.p.match, s.p.mismatch, s.p.gapOpen, s.p.gapExtend};
    if (r + 2 <= s.hapLen) prefetchRow(s, {s.fH, s.fE, s.fG, s.fB, s.jB}, r + 2, above);
    fillBand(s, above, H, E, G, r, s.forwardSlots(r), FORWARD_MINUS_INFINITY,
             [=](int32_t l, const RunningGap& horizontal, const FromAbove& in) {
                 const int32_t diagonal = in.diagonalH + (h == reference[l - 1] ? p.match : p.mismatch);
                 RunningGap vertical{in.upE, in.upG};
                 vertical.advance(in.upH, p.gapOpen, p.gapExtend);
                 E[l] = vertical.value;
                 G[l] = vertical.length;
                 if (vertical.value >= horizontal.value && vertical.value > diagonal) {
                     B[l] = -vertical.length;
                     return H[l] = vertical.value;
                 }
                 if (horizontal.value > diagonal) {
                     B[l] = horizontal.length;
                     return H[l] = horizontal.value;
                 }
                 B[l] = 0;
                 return H[l] = diagonal;
             });
}

// Backward row k holds the last k haplotype characters against the last l
// reference characters; the tie codes record which other first moves of the
// remainder score as well as the chosen one.
void backwardRow(const Incremental& s, int32_t k) {
    const char h = s.haplotype[s.hapLen - k];
    const char* referenceEnd = s.reference + s.refLen;
    const Band above = s.backwardBand(k - 1);
    const int64_t start = s.at(k, 0);
    int32_t* H = s.bH + start;
    int32_t* E = s.bE + start;
    int32_t* G = s.bG + start;
    int32_t* B = s.bB + start;
    int32_t* T = s.tie + start;
    const FillScores p{s.p.match, s.p.mismatch, s.p.gapOpen, s.p.gapExtend};
    if (k + 2 <= s.hapLen) prefetchRow(s, {s.bH, s.bE, s.bG, s.bB, s.tie}, k + 2, above);
    fillBand(s, above, H, E, G, k, s.backwardSlots(k), BACKWARD_MINUS_INFINITY,
             [=](int32_t l, const RunningGap& horizontal, const FromAbove& in) {
                 const int32_t diagonal = in.diagonalH + (h == referenceEnd[-l] ? p.match : p.mismatch);
                 RunningGap vertical{in.upE, in.upG};
                 vertical.advance(in.upH, p.gapOpen, p.gapExtend);
                 E[l] = vertical.value;
                 G[l] = vertical.length;
                 int32_t code =
                     (horizontal.openTied ? TIE_HORIZONTAL_OPEN : 0) | (vertical.openTied ? TIE_VERTICAL_OPEN : 0);
                 int32_t value;
                 if (horizontal.value >= vertical.value && horizontal.value >= diagonal) {
                     value = horizontal.value;
                     B[l] = horizontal.length;
                     if (horizontal.value == diagonal) code += TIE_HORIZONTAL_DIAGONAL;
                     if (horizontal.value == vertical.value) code += TIE_HORIZONTAL_VERTICAL;
                 } else if (vertical.value > diagonal) {
                     value = vertical.value;
                     B[l] = -vertical.length;
                 } else {
                     value = diagonal;
                     B[l] = 0;
                     if (vertical.value == diagonal) code += TIE_DIAGONAL_VERTICAL;
                 }
                 T[l] = code;
                 return H[l] = value;
             });
}

struct EndChoice {
    int32_t row;
    int32_t column;
    int32_t score;
    bool better(int32_t value, int32_t r, int32_t c) const {
        return value > score || (value == score && std::abs(r - c) < std::abs(row - column));
    }
};

// Walks a backtrack from (r, c) while the cell lies above row `stopRow`
// and inside the matrix.
void walk(const int32_t* B, const Incremental& s, int32_t& r, int32_t& c, int32_t stopRow, CigarRunBuilder& runs) {
    while (r > stopRow && r >= 1 && c >= 1) {
        const int32_t move = B[s.at(r, c)];
        if (move == 0) {
            runs.step(CigarOperator::M, 1);
            --r;
            --c;
        } else if (move < 0) {
            runs.step(CigarOperator::I, -move);
            r += move;
        } else {
            runs.step(CigarOperator::D, move);
            c -= move;
        }
    }
}

void finish(SWAlignmentResult& result, CigarRunBuilder& runs, int32_t r, int32_t c) {
    runs.flush();
    if (r > 0) result.cigar->appendMerged(r, CigarOperator::S);
    result.alignmentOffset = c;
    result.cigar->reverse();
}

// Forward H of the last column in row r, PRUNED where the fill left it out.
int32_t lastColumn(const Incremental& s, int32_t r) { return s.forwardBand(r).h(s.refLen); }

void forwardTraceback(SWAlignmentResult& result, const Incremental& s) {
    const Band lastRow = s.forwardBand(s.hapLen);
    EndChoice end{s.hapLen, 1, lastRow.h(1)};
    for (int32_t l = 2; l <= s.refLen; ++l)
        if (lastRow.h(l) >= end.score) end = {s.hapLen, l, lastRow.h(l)};
    for (int32_t r = 1; r <= s.hapLen; ++r)
        if (end.better(lastColumn(s, r), r, s.refLen)) end = {r, s.refLen, lastColumn(s, r)};
    if (s.hapLen - end.row > 0) result.cigar->appendMerged(s.hapLen - end.row, CigarOperator::S);
    CigarRunBuilder runs{result.cigar};
    int32_t r = end.row, c = end.column;
    walk(s.fB, s, r, c, 0, runs);
    finish(result, runs, r, c);
    result.score = end.score;
}
}  // namespace

namespace {
constexpr int32_t NO_SCORE = INT32_MIN;

// The junction row j, the suffix below it (m rows) and the rows of both
// fills that meet there: forward row j and backward row m - 1.
struct Junction {
    int32_t j;
    int32_t m;
    char h;  // the haplotype character of row j + 1
    Band forward;
    Band backward;
    int64_t backwardRow;  // index of backward cell (m - 1, 0)
};

int32_t max2(int32_t a, int32_t b) { return a > b ? a : b; }

// Joined H of the junction row: the best through haplotype character h in
// each column, over the five ways h can join the forward and backward parts.
int32_t junctionScores(const Incremental& s, const Junction& jn) {
    const SWParameters& p = s.p;
    int32_t best = NO_SCORE;
    for (int32_t l = 1; l <= s.refLen - 1; ++l) {
        const int32_t rest = s.refLen - l;
        const int32_t fh = jn.forward.h(l), fe = jn.forward.e(l), bh = jn.backward.h(rest), be = jn.backward.e(rest);
        int32_t value = fh + s.score(jn.h, s.reference[l]) + jn.backward.h(rest - 1);
        value = max2(value, fe + p.gapExtend + bh);
        value = max2(value, fh + p.gapOpen + bh);
        value = max2(value, fh + p.gapExtend + be);
        value = max2(value, fe + be + 2 * p.gapExtend - p.gapOpen);
        s.jH[s.at(jn.j, l)] = value;
        best = max2(best, value);
    }
    return best;
}

// A rebuilt forward score and move offered to a cell of the suffix part;
// equal scores keep the move by the tie rule of the rebuild.
void offer(const Incremental& s, const Junction& jn, int32_t r, int32_t c, int32_t move, int32_t score) {
    uint8_t& mark = s.visited[int64_t(c) * jn.m + (r - jn.j - 1)];
    const int64_t cell = s.at(r, c);
    if (!mark) {
        s.markedFrom[c] = std::min(s.markedFrom[c], r);
        s.markedTo[c] = std::max(s.markedTo[c], r);
    }
    if (!mark || s.jH[cell] < score) {
        s.jH[cell] = score;
        s.jB[cell] = move;
        mark = 1;
        return;
    }
    if (s.jH[cell] > score) return;
    const int32_t current = s.jB[cell];
    if (move == 0 || (move < 0 && (current > 0 || (current == -1 && move < -1))) ||
        (move > 0 && current == 1 && move > 1))
        s.jB[cell] = move;
}

void offerFromJunction(const Incremental& s, const Junction& jn, int32_t c) {
    const SWParameters& p = s.p;
    const int32_t rest = s.refLen - c;
    const int32_t fh = jn.forward.h(c), fe = jn.forward.e(c), bh = jn.backward.h(rest), be = jn.backward.e(rest);
    const int32_t match = s.score(jn.h, s.reference[c]);
    const int32_t diagonal = fh + match + jn.backward.h(rest - 1);
    const bool opens = fh + p.gapOpen > fe + p.gapExtend;
    const int32_t w = opens ? fh + p.gapOpen : fe + p.gapExtend;
    const int32_t intoBackwardGap = be + p.gapExtend - p.gapOpen;
    const int32_t insertion = w + max2(bh, intoBackwardGap);
    if (diagonal >= insertion) offer(s, jn, jn.j + 1, c + 1, 0, fh + match);
    if (insertion < diagonal) return;
    if (bh >= intoBackwardGap) offer(s, jn, jn.j + 1, c, opens ? -1 : -(jn.forward.G[c] + 1), w);
    if (intoBackwardGap < bh) return;
    const int64_t gapStart = jn.backwardRow + rest;
    const int32_t g = s.bG[gapStart];
    const int32_t base = fe + be + 2 * p.gapExtend - p.gapOpen >= insertion ? jn.forward.G[c] + 1 : 1;
    for (int32_t t = 1; t < g; ++t)
        if (s.tie[gapStart - int64_t(t - 1) * s.width] & TIE_VERTICAL_OPEN)
            offer(s, jn, jn.j + 1 + t, c, -(base + t), w + t * p.gapExtend);
    offer(s, jn, jn.j + 1 + g, c, -(base + g), w + g * p.gapExtend);
}

// The moves of the best remainder from (r, c): the backward cell's own move
// and the ones its tie code names, horizontal first, then vertical, then
// diagonal.
void offerFromCell(const Incremental& s, const Junction& jn, int32_t r, int32_t c) {
    const SWParameters& p = s.p;
    const int64_t cell = s.at(r, c), backward = s.at(s.hapLen - r, s.refLen - c);
    const int32_t v = s.jH[cell], entered = s.jB[cell], move = s.bB[backward], ties = s.tie[backward] & 7;
    if (move > 0) {
        const int32_t first = v + (entered > 0 ? p.gapExtend : p.gapOpen);
        for (int32_t k = 1; k < move; ++k)
            if (s.tie[backward - (k - 1)] & TIE_HORIZONTAL_OPEN)
                offer(s, jn, r, c + k, k, first + (k - 1) * p.gapExtend);
        offer(s, jn, r, c + move, move, first + (move - 1) * p.gapExtend);
    }
    if (move < 0 || ties == 2 || ties == 3 || ties == 4) {
        const int32_t g = move < 0 ? -move : s.bG[backward];
        const int32_t first = v + (entered < 0 ? p.gapExtend : p.gapOpen);
        for (int32_t k = 1; k < g; ++k)
            if (s.tie[backward - int64_t(k - 1) * s.width] & TIE_VERTICAL_OPEN)
                offer(s, jn, r + k, c, -k, first + (k - 1) * p.gapExtend);
        offer(s, jn, r + g, c, -g, first + (g - 1) * p.gapExtend);
    }
    if (move == 0 || ties == 1 || ties == 3 || ties == 4)
        offer(s, jn, r + 1, c + 1, 0, v + s.score(s.haplotype[r], s.reference[c]));
}

// Column by column, the junction cell on a best path first, then the
// visited cells from top to bottom; each candidate is settled as it comes,
// so no cell needs room for a list of them. Offers go only down and right,
// so a column's marked rows are known once the scan reaches them.
void rebuildSuffix(const Incremental& s, const Junction& jn, int32_t junctionBest) {
    for (int32_t c = 0; c <= s.refLen; ++c) {
        s.markedFrom[c] = INT32_MAX;
        s.markedTo[c] = -1;
    }
    for (int32_t c = 1; c <= s.refLen - 1; ++c) {
        if (s.jH[s.at(jn.j, c)] == junctionBest) offerFromJunction(s, jn, c);
        uint8_t* marks = s.visited + int64_t(c) * jn.m;
        for (int32_t r = std::max(jn.j + 1, s.markedFrom[c]); r <= std::min(s.hapLen - 1, s.markedTo[c]); ++r) {
            if (!marks[r - jn.j - 1]) continue;
            marks[r - jn.j - 1] = 0;
            offerFromCell(s, jn, r, c);
        }
    }
}

// The best end among the rebuilt cells of the last row and the last column,
// against the best end of the forward part; clears what is still marked.
EndChoice suffixEnd(const Incremental& s, const Junction& jn, EndChoice best) {
    int32_t rowColumn = 0, rowScore = NO_SCORE;
    for (int32_t c = 1; c <= s.refLen; ++c) {
        uint8_t& mark = s.visited[int64_t(c) * jn.m + (jn.m - 1)];
        if (mark && s.jH[s.at(s.hapLen, c)] >= rowScore) {
            rowScore = s.jH[s.at(s.hapLen, c)];
            rowColumn = c;
        }
    }
    if (rowColumn > 0 && best.better(rowScore, s.hapLen, rowColumn)) best = {s.hapLen, rowColumn, rowScore};
    uint8_t* lastColumn = s.visited + int64_t(s.refLen) * jn.m;
    for (int32_t r = jn.j + 1; r <= s.hapLen; ++r)
        if (lastColumn[r - jn.j - 1] && best.better(s.jH[s.at(r, s.refLen)], r, s.refLen))
            best = {r, s.refLen, s.jH[s.at(r, s.refLen)]};
    for (int32_t c = 1; c <= s.refLen; ++c) s.visited[int64_t(c) * jn.m + (jn.m - 1)] = 0;
    for (int32_t r = 0; r < jn.m; ++r) lastColumn[r] = 0;
    return best;
}

void joinTraceback(SWAlignmentResult& result, const Incremental& s, int32_t junctionRow) {
    const int32_t m = s.hapLen - junctionRow;
    const Junction jn{junctionRow,
                      m,
                      s.haplotype[junctionRow],
                      s.forwardBand(junctionRow),
                      s.backwardBand(m - 1),
                      s.at(m - 1, 0)};
    const int32_t junctionBest = junctionScores(s, jn);
    EndChoice end{0, s.refLen, NO_SCORE};
    for (int32_t r = 1; r <= junctionRow; ++r)
        if (end.better(lastColumn(s, r), r, s.refLen)) end = {r, s.refLen, lastColumn(s, r)};
    if (end.score <= junctionBest) {
        rebuildSuffix(s, jn, junctionBest);
        end = suffixEnd(s, jn, end);
    }
    if (s.hapLen - end.row > 0) result.cigar->appendMerged(s.hapLen - end.row, CigarOperator::S);
    CigarRunBuilder runs{result.cigar};
    int32_t r = end.row, c = end.column;
    walk(s.jB, s, r, c, junctionRow, runs);
    walk(s.fB, s, r, c, 0, runs);
    finish(result, runs, r, c);
    result.score = end.score;
}
}  // namespace

namespace {
// The score of the best alignment of the whole haplotype with the whole
// reference that has at most one gap: the score of one path of the fill,
// so at most the best one.
int32_t singleGapScore(const char* reference, int32_t refLen, const char* haplotype, int32_t hapLen,
                       const SWParameters& p) {
    const bool referenceLonger = refLen > hapLen;
    const char* longer = referenceLonger ? reference : haplotype;
    const char* shorter = referenceLonger ? haplotype : reference;
    const int32_t length = std::min(refLen, hapLen), gap = std::abs(refLen - hapLen);
    auto score = [&p](char a, char b) { return a == b ? p.match : p.mismatch; };
    // The gap after the first k characters of the shorter sequence, k = 0 first.
    int64_t current = 0;
    for (int32_t i = 0; i < length; ++i) current += score(shorter[i], longer[i + gap]);
    int64_t best = current;
    for (int32_t k = 0; k < length; ++k) {
        current += score(shorter[k], longer[k]) - score(shorter[k], longer[k + gap]);
        best = std::max(best, current);
    }
    return int32_t(best + (gap > 0 ? p.gapOpen + int64_t(gap - 1) * p.gapExtend : 0));
}

// Pruning holds where gaps only lose and every score, PRUNED aside, stays
// well inside 2^26, so that PRUNED lies below them all.
Pruning choosePruning(const char* reference, int32_t refLen, const char* haplotype, int32_t hapLen,
                      const SWParameters& p) {
    const int64_t largest = std::max({std::abs(int64_t(p.match)), std::abs(int64_t(p.mismatch)),
                                      std::abs(int64_t(p.gapOpen)), std::abs(int64_t(p.gapExtend))});
    if (p.gapOpen > 0 || p.gapExtend > 0 || largest * (int64_t(refLen) + hapLen + 2) >= (int64_t(1) << 26))
        return {};
    Pruning pruning;
    pruning.on = true;
    pruning.gain = std::max({p.match, p.mismatch, 0});
    pruning.lowerBound = singleGapScore(reference, refLen, haplotype, hapLen, p);
    pruning.rowBound = pruning.lowerBound - pruning.gain * hapLen;
    return pruning;
}
}  // namespace

void SWPairwiseAlignment::alignIncremental(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                           const char* haplotype, int32_t hapLen, const SWParameters& parameters,
                                           int32_t* forwardH, int32_t* forwardB, int32_t prefixRows,
                                           int32_t junctionRow, int32_t validSuffixRows, int32_t suffixRows,
                                           int32_t, int32_t* forwardE, int32_t* forwardG, int32_t* backwardH,
                                           int32_t* backwardB, int32_t* backwardE, int32_t* tieCodes,
                                           int32_t* backwardG, int32_t* joinedH, int32_t* joinedB, uint8_t* visited,
                                           int32_t* candidateCells, int32_t* candidateMoves, int32_t*) {
    if (overhangStrategy != SOFTCLIP)
        throw std::runtime_error("Should not use overhand_strategy other than SOFTCLIP");
    const Incremental s{reference,      refLen,         haplotype, hapLen,    parameters, int64_t(refLen) + 1,
                        forwardH,       forwardB,       forwardE,  forwardG,  backwardH,  backwardB,
                        backwardE,      backwardG,      tieCodes,  joinedH,   joinedB,    visited,
                        candidateCells, candidateMoves, choosePruning(reference, refLen, haplotype, hapLen, parameters)};
    result.cigar->reserve(5);
    // Shared rows stand only where they were pruned no harder than this
    // haplotype allows; from the first that was, they are filled again.
    int32_t firstForward = prefixRows + 1;
    for (int32_t r = 1; r <= prefixRows; ++r)
        if (!s.reusable(s.forwardSlots(r))) {
            firstForward = r;
            break;
        }
    for (int32_t r = firstForward; r <= junctionRow; ++r) forwardRow(s, r);
    if (suffixRows <= 2) {
        forwardTraceback(result, s);
        return;
    }
    int32_t firstBackward = validSuffixRows < 1 ? 1 : validSuffixRows;
    for (int32_t k = 1; k < firstBackward; ++k)
        if (!s.reusable(s.backwardSlots(k))) {
            firstBackward = k;
            break;
        }
    for (int32_t k = firstBackward; k <= suffixRows - 1; ++k) backwardRow(s, k);
    joinTraceback(result, s, junctionRow);
}

}  // namespace SMITHWATERMAN
