// The incremental aligner of sorted haplotypes. The haplotype runs down the
// rows and the padded reference along the columns. Forward rows of a prefix
// shared with the previous haplotype and backward rows of a suffix shared
// with it stay valid in the workspace, so a call fills only the rows that
// differ; the two halves meet at the junction row, and the forward moves of
// the suffix part are rebuilt from the backward fill along best paths only.
#include <algorithm>
#include <climits>
#include <cstdlib>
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

// One fill's rows, packed one after another from the start of its arrays,
// so that a call works on a few lines of memory however long the rows are:
// a row is a record of one header cell and then its cells from where the
// fill of the row began (see firstStored) to just after its band. Inside
// the band [lo, hi] every H and E is filled (a pruned cell as PRUNED), the
// two cells just outside it hold PRUNED, and every other cell counts as
// PRUNED; column 0 is the boundary, 0, not stored. The headers hold lo (in
// H), hi (in E) and the bounds the row was pruned under (in G and B). Where
// each row starts is counted once per call from the headers, into a table.
struct PackedRows {
    int32_t* H;
    int32_t* E;
    int32_t* G;
    int32_t* B;
    int32_t* T;      // the backward fill's tie codes, else null
    int32_t* start;  // the table, by row
    int32_t minusInfinity;  // E of row 0
    int32_t known = 0;      // rows 1..known have records
    int64_t end = 0;        // where the record of row known + 1 goes
};

struct Band {
    const int32_t* H;
    const int32_t* E;
    const int32_t* G;
    int64_t base;  // index of column 0's cell, were it stored
    int32_t lo;
    int32_t hi;
    bool rowZero;  // row 0: H 0 and E minus infinity throughout, not stored
    int32_t minusInfinity;

    bool live(int32_t c) const { return c >= lo && c <= hi; }
    int32_t h(int32_t c) const { return c == 0 ? 0 : !live(c) ? PRUNED : rowZero ? 0 : H[base + c]; }
    int32_t e(int32_t c) const { return !live(c) ? PRUNED : rowZero ? minusInfinity : E[base + c]; }
    int32_t g(int32_t c) const { return !live(c) || rowZero ? 0 : G[base + c]; }
    // The index of a stored cell of the row.
    int64_t at(int32_t c) const { return base + c; }
};

// The first stored column of a row with band [lo, hi] below a row whose
// band starts at aboveLo: column 1 where the band does, else the column
// before the band above, where the fill of the row begins to store.
int32_t firstStored(int32_t lo, int32_t aboveLo) { return lo == 1 ? 1 : std::max(aboveLo - 1, 1); }
// The length of a record, header included.
int64_t recordLength(int32_t lo, int32_t hi, int32_t first, int32_t refLen) {
    if (lo > hi) return 1;
    return 1 + int64_t(hi < refLen ? hi + 1 : refLen) - first + 1;
}

struct Incremental {
    const char* reference;
    int32_t refLen;
    const char* haplotype;
    int32_t hapLen;
    const SWParameters& p;
    int64_t width;  // refLen + 1, the rows of the joined part
    PackedRows& forward;
    PackedRows& backward;
    int32_t* jH;
    int32_t* jB;
    uint8_t* visited;
    int32_t* markedFrom;  // per column, the first and last rebuilt row marked
    int32_t* markedTo;
    Pruning pruning;

    int64_t at(int64_t row, int64_t column) const { return row * width + column; }
    int32_t score(char a, char b) const { return a == b ? p.match : p.mismatch; }

    // Row 0 is 0 throughout: its band is where 0 is enough to stay. Rows
    // without a record have an empty band.
    Band band(const PackedRows& rows, int32_t row) const {
        if (row == 0)
            return {rows.H, rows.E, rows.G, 0, 1, pruning.lastLiveColumnOfRowZero(refLen), true, rows.minusInfinity};
        if (row < 0 || row > rows.known) return {rows.H, rows.E, rows.G, 0, refLen + 1, 0, false, 0};
        const int64_t start = rows.start[row];
        const int32_t aboveLo = row == 1 ? 1 : headerLo(rows, rows.start[row - 1]);
        const int32_t lo = headerLo(rows, start), hi = headerHi(rows, start);
        return {rows.H, rows.E, rows.G, start + 1 - firstStored(lo, aboveLo), lo, hi, false, 0};
    }
    // Clamped so that no header, whatever a caller left, reaches outside a row.
    int32_t headerLo(const PackedRows& rows, int64_t start) const { return std::clamp(rows.H[start], 1, refLen + 1); }
    int32_t headerHi(const PackedRows& rows, int64_t start) const { return std::clamp(rows.E[start], 0, refLen); }
    Band forwardBand(int32_t r) const { return band(forward, r); }
    Band backwardBand(int32_t k) const { return band(backward, k); }
    bool reusable(const PackedRows& rows, int64_t start) const {
        return rows.G[start] <= pruning.lowerBound && rows.B[start] <= pruning.rowBound;
    }
    // Counts where rows 1..rowsKept start, up to the first that may not be
    // reused; returns the rows that may.
    int32_t countRecords(PackedRows& rows, int32_t rowsKept) const {
        int64_t start = 0;
        int32_t row = 1, aboveLo = 1;
        for (; row <= rowsKept && reusable(rows, start); ++row) {
            rows.start[row] = int32_t(start);
            const int32_t lo = headerLo(rows, start);
            start += recordLength(lo, headerHi(rows, start), firstStored(lo, aboveLo), refLen);
            aboveLo = lo;
        }
        rows.known = row - 1;
        rows.end = start;
        return rows.known;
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

// Closes the record of a row whose cells went to base + c: PRUNED just
// outside the band, the header with the band and the bounds; the next
// record goes after it. Returns the row's band.
Band closeRecord(PackedRows& rows, int32_t row, int64_t start, int64_t base, int32_t lo, int32_t hi,
                 int32_t refLen, const Pruning& pruning) {
    if (lo <= hi) {
        if (lo > 1) {
            rows.H[base + lo - 1] = rows.E[base + lo - 1] = PRUNED;
            rows.G[base + lo - 1] = 0;
        }
        if (hi < refLen) {
            rows.H[base + hi + 1] = rows.E[base + hi + 1] = PRUNED;
            rows.G[base + hi + 1] = 0;
        }
    }
    rows.H[start] = lo;
    rows.E[start] = hi;
    rows.G[start] = pruning.lowerBound;
    rows.B[start] = pruning.rowBound;
    rows.start[row] = int32_t(start);
    rows.known = row;
    rows.end = start + recordLength(lo, hi, int32_t(start + 1 - base), refLen);
    return {rows.H, rows.E, rows.G, base, lo, hi, false, 0};
}

// Fills the cells of one row that live cells can reach: column 1 (its
// diagonal comes from the boundary) unless no path through it can stay,
// the columns under the row above's band and one past it, and what a
// horizontal gap carries on from a live cell. `cell` fills one column at
// the index it is given and returns its H; a cell that does not stay is
// stored as PRUNED. Column c goes to base + c, the first column stored (see
// firstStored) right after the header. Returns the row's band.
template <class Cell>
Band fillBand(const Incremental& s, const Band& above, PackedRows& rows, int32_t row, Cell&& cell) {
    const int32_t refLen = s.refLen, aboveLo = above.lo, aboveHi = above.hi, open = s.p.gapOpen;
    const int32_t extend = s.p.gapExtend, gain = s.pruning.gain, lowerBound = s.pruning.lowerBound;
    const int32_t rowNeed = s.pruning.rowBound + gain * row;
    const bool prunes = s.pruning.on;
    int32_t columnNeed = lowerBound - gain * (refLen - 1);  // for column 1
    int32_t *const H = rows.H, *const E = rows.E, *const G = rows.G;
    const int64_t start = rows.end;
    int64_t base = start;  // column 1 right after the header
    int32_t lo = refLen + 1, hi = 0;
    RunningGap horizontal{rows.minusInfinity, 0};
    int32_t left = 0;  // H of the column before, the boundary first
    auto visit = [&](int32_t c, const FromAbove& in) __attribute__((always_inline)) {
        horizontal.advance(left, open, extend);
        const int32_t value = cell(base + c, c, horizontal, in);
        const bool stays = !prunes || (value >= rowNeed && value >= columnNeed);
        columnNeed += gain;
        if (stays) {
            lo = std::min(lo, c);
            hi = c;
            left = value;
        } else {
            H[base + c] = E[base + c] = left = PRUNED;
            G[base + c] = 0;
        }
        return stays;
    };
    // Column 1 and, while a horizontal gap keeps them, the columns before
    // the band above, whose cells above count as PRUNED. A path reaches
    // column 1 with at most one diagonal step and gaps only lose, so its H
    // is at most gain.
    int32_t c = 1;
    bool stays = false;
    if (!prunes || (gain >= rowNeed && gain >= columnNeed)) {
        stays = visit(1, {0, above.h(1), above.e(1), above.g(1)});
        for (c = 2; stays && c < aboveLo && c <= refLen; ++c) stays = visit(c, {PRUNED, PRUNED, PRUNED, 0});
    } else {
        columnNeed += gain;
        left = PRUNED;
        c = 2;
    }
    if (c < aboveLo) {
        // Nothing live reaches the rest of them: stored as PRUNED where they
        // fall inside this row's band, else skipped, the cell before the
        // band above going right after the header.
        if (hi == 0) {
            base = start + 1 - (aboveLo - 1);
            c = aboveLo;
        }
        for (; c < aboveLo; ++c) {
            H[base + c] = E[base + c] = PRUNED;
            G[base + c] = 0;
        }
        horizontal = {PRUNED, 0};
        left = PRUNED;
        columnNeed = lowerBound - gain * (refLen - c);
    }
    // Under the band above and one past it, reading it (or its PRUNED edges).
    const int32_t underEnd = std::min(aboveHi + 1, refLen);
    if (above.rowZero) {
        for (; c <= underEnd; ++c) stays = visit(c, {above.h(c - 1), above.h(c), above.e(c), 0});
    } else {
        const int64_t at = above.base;
        for (; c <= underEnd; ++c)
            stays = visit(c, {above.H[at + c - 1], above.H[at + c], above.E[at + c], above.G[at + c]});
    }
    // Past it, as long as a horizontal gap carries a live cell on.
    for (; stays && c <= refLen; ++c) stays = visit(c, {PRUNED, PRUNED, PRUNED, 0});
    return closeRecord(rows, row, start, base, lo, hi, refLen, s.pruning);
}

// Fills forward row r below the band `above` of row r - 1; returns its band.
Band forwardRow(const Incremental& s, int32_t r, const Band& above) {
    const char h = s.haplotype[r - 1];
    const char* reference = s.reference;
    int32_t* const H = s.forward.H;
    int32_t* const E = s.forward.E;
    int32_t* const G = s.forward.G;
    int32_t* const B = s.forward.B;
    const FillScores p{s.p.match, s.p.mismatch, s.p.gapOpen, s.p.gapExtend};
    auto cell = [=](int64_t at, int32_t l, const RunningGap& horizontal, const FromAbove& in) {
        const int32_t diagonal = in.diagonalH + (h == reference[l - 1] ? p.match : p.mismatch);
        RunningGap vertical{in.upE, in.upG};
        vertical.advance(in.upH, p.gapOpen, p.gapExtend);
        E[at] = vertical.value;
        G[at] = vertical.length;
        if (vertical.value >= horizontal.value && vertical.value > diagonal) {
            B[at] = -vertical.length;
            return H[at] = vertical.value;
        }
        if (horizontal.value > diagonal) {
            B[at] = horizontal.length;
            return H[at] = horizontal.value;
        }
        B[at] = 0;
        return H[at] = diagonal;
    };
    return fillBand(s, above, s.forward, r, cell);
}

// Backward row k holds the last k haplotype characters against the last l
// reference characters; the tie codes record which other first moves of the
// remainder score as well as the chosen one.
Band backwardRow(const Incremental& s, int32_t k, const Band& above) {
    const char h = s.haplotype[s.hapLen - k];
    const char* referenceEnd = s.reference + s.refLen;
    int32_t* const H = s.backward.H;
    int32_t* const E = s.backward.E;
    int32_t* const G = s.backward.G;
    int32_t* const B = s.backward.B;
    int32_t* const T = s.backward.T;
    const FillScores p{s.p.match, s.p.mismatch, s.p.gapOpen, s.p.gapExtend};
    auto cell = [=](int64_t at, int32_t l, const RunningGap& horizontal, const FromAbove& in) {
        const int32_t diagonal = in.diagonalH + (h == referenceEnd[-l] ? p.match : p.mismatch);
        RunningGap vertical{in.upE, in.upG};
        vertical.advance(in.upH, p.gapOpen, p.gapExtend);
        E[at] = vertical.value;
        G[at] = vertical.length;
        int32_t code = (horizontal.openTied ? TIE_HORIZONTAL_OPEN : 0) | (vertical.openTied ? TIE_VERTICAL_OPEN : 0);
        int32_t value;
        if (horizontal.value >= vertical.value && horizontal.value >= diagonal) {
            value = horizontal.value;
            B[at] = horizontal.length;
            if (horizontal.value == diagonal) code += TIE_HORIZONTAL_DIAGONAL;
            if (horizontal.value == vertical.value) code += TIE_HORIZONTAL_VERTICAL;
        } else if (vertical.value > diagonal) {
            value = vertical.value;
            B[at] = -vertical.length;
        } else {
            value = diagonal;
            B[at] = 0;
            if (vertical.value == diagonal) code += TIE_DIAGONAL_VERTICAL;
        }
        T[at] = code;
        return H[at] = value;
    };
    return fillBand(s, above, s.backward, k, cell);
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
// and inside the matrix; moveAt(r, c) reads the move of a cell.
template <class MoveAt>
void walk(MoveAt&& moveAt, int32_t& r, int32_t& c, int32_t stopRow, CigarRunBuilder& runs) {
    while (r > stopRow && r >= 1 && c >= 1) {
        const int32_t move = moveAt(r, c);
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

auto forwardMoves(const Incremental& s) {
    return [&s](int32_t r, int32_t c) { return s.forward.B[s.forwardBand(r).at(c)]; };
}

// Forward H of the last column in row r, PRUNED where the fill left it out;
// most bands end before it, which the header alone tells.
int32_t lastColumn(const Incremental& s, int32_t r) {
    if (r >= 1 && r <= s.forward.known && s.headerHi(s.forward, s.forward.start[r]) < s.refLen) return PRUNED;
    return s.forwardBand(r).h(s.refLen);
}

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
    walk(forwardMoves(s), r, c, 0, runs);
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
    const int32_t forwardGap = jn.forward.G[jn.forward.at(c)];
    if (bh >= intoBackwardGap) offer(s, jn, jn.j + 1, c, opens ? -1 : -(forwardGap + 1), w);
    if (intoBackwardGap < bh) return;
    const int32_t g = s.backward.G[jn.backward.at(rest)];
    const int32_t base = fe + be + 2 * p.gapExtend - p.gapOpen >= insertion ? forwardGap + 1 : 1;
    for (int32_t t = 1; t < g; ++t)
        if (s.backward.T[s.backwardBand(jn.m - t).at(rest)] & TIE_VERTICAL_OPEN)
            offer(s, jn, jn.j + 1 + t, c, -(base + t), w + t * p.gapExtend);
    offer(s, jn, jn.j + 1 + g, c, -(base + g), w + g * p.gapExtend);
}

// The moves of the best remainder from (r, c): the backward cell's own move
// and the ones its tie code names, horizontal first, then vertical, then
// diagonal.
void offerFromCell(const Incremental& s, const Junction& jn, int32_t r, int32_t c) {
    const SWParameters& p = s.p;
    const int32_t k0 = s.hapLen - r, l0 = s.refLen - c;
    const int64_t cell = s.at(r, c), backward = s.backwardBand(k0).at(l0);
    const PackedRows& b = s.backward;
    const int32_t v = s.jH[cell], entered = s.jB[cell], move = b.B[backward], ties = b.T[backward] & 7;
    if (move > 0) {
        const int32_t first = v + (entered > 0 ? p.gapExtend : p.gapOpen);
        for (int32_t k = 1; k < move; ++k)
            if (b.T[backward - (k - 1)] & TIE_HORIZONTAL_OPEN)
                offer(s, jn, r, c + k, k, first + (k - 1) * p.gapExtend);
        offer(s, jn, r, c + move, move, first + (move - 1) * p.gapExtend);
    }
    if (move < 0 || ties == 2 || ties == 3 || ties == 4) {
        const int32_t g = move < 0 ? -move : b.G[backward];
        const int32_t first = v + (entered < 0 ? p.gapExtend : p.gapOpen);
        for (int32_t k = 1; k < g; ++k)
            if (b.T[s.backwardBand(k0 - (k - 1)).at(l0)] & TIE_VERTICAL_OPEN)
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
                      s.backwardBand(m - 1)};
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
    walk([&s](int32_t row, int32_t column) { return s.jB[s.at(row, column)]; }, r, c, junctionRow, runs);
    walk(forwardMoves(s), r, c, 0, runs);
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
                                           int32_t* candidateCells, int32_t* candidateMoves,
                                           int32_t* candidateScores) {
    if (overhangStrategy != SOFTCLIP)
        throw std::runtime_error("Should not use overhand_strategy other than SOFTCLIP");
    // The packed rows are counted in 32 bits; a block of more cells than
    // that cannot be held anyway.
    if ((int64_t(refLen) + 1) * (int64_t(hapLen) + 1) > INT32_MAX) throw std::bad_alloc();
    // The tables of where rows start, and the marked rows of each column,
    // take the candidate regions and row 0 of the joined moves, which the
    // rebuild never reaches.
    PackedRows forward{forwardH, forwardE, forwardG, forwardB, nullptr, candidateScores, FORWARD_MINUS_INFINITY};
    PackedRows backward{backwardH, backwardE, backwardG, backwardB, tieCodes, candidateCells,
                        BACKWARD_MINUS_INFINITY};
    const Pruning pruning = choosePruning(reference, refLen, haplotype, hapLen, parameters);
    const Incremental s{reference, refLen,  haplotype, hapLen,         parameters, int64_t(refLen) + 1,
                        forward,   backward, joinedH,  joinedB,        visited,    candidateMoves,
                        joinedB,   pruning};
    result.cigar->reserve(5);
    // Shared rows stand only where they were pruned no harder than this
    // haplotype allows; from the first that was, they are filled again.
    const int32_t reused = s.countRecords(forward, std::min(prefixRows, junctionRow));
    Band above = s.forwardBand(reused);
    for (int32_t r = reused + 1; r <= junctionRow; ++r) above = forwardRow(s, r, above);
    if (suffixRows <= 2) {
        forwardTraceback(result, s);
        return;
    }
    const int32_t reusedBackward = s.countRecords(backward, std::min(validSuffixRows - 1, suffixRows - 1));
    above = s.backwardBand(reusedBackward);
    for (int32_t k = reusedBackward + 1; k <= suffixRows - 1; ++k) above = backwardRow(s, k, above);
    joinTraceback(result, s, junctionRow);
}

}  // namespace SMITHWATERMAN
