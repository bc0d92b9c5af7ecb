// The incremental aligner of sorted haplotypes. The haplotype runs down the
// rows and the padded reference along the columns. Forward rows of a prefix
// shared with the previous haplotype and backward rows of a suffix shared
// with it stay valid in the workspace, so a call fills only the rows that
// differ; the two halves meet at the junction row, and the forward moves of
// the suffix part are rebuilt from the backward fill along best paths only.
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

    int64_t at(int64_t row, int64_t column) const { return row * width + column; }
    int32_t score(char a, char b) const { return a == b ? p.match : p.mismatch; }
};

// An opened gap wins only when strictly better; a tie extends.
struct RunningGap {
    int32_t value;
    int32_t length;
    bool openTied = false;

    void advance(int32_t fromCell, const SWParameters& p) {
        const int32_t opened = fromCell + p.gapOpen, extended = value + p.gapExtend;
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

void forwardRow(const Incremental& s, int32_t r) {
    const char h = s.haplotype[r - 1];
    RunningGap horizontal{FORWARD_MINUS_INFINITY, 0};
    s.fH[s.at(r, 0)] = 0;
    for (int32_t l = 1; l <= s.refLen; ++l) {
        const int64_t cell = s.at(r, l), up = cell - s.width;
        const int32_t diagonal = s.fH[up - 1] + s.score(h, s.reference[l - 1]);
        horizontal.advance(s.fH[cell - 1], s.p);
        RunningGap vertical{s.fE[up], s.fG[up]};
        vertical.advance(s.fH[up], s.p);
        s.fE[cell] = vertical.value;
        s.fG[cell] = vertical.length;
        if (vertical.value >= horizontal.value && vertical.value > diagonal) {
            s.fH[cell] = vertical.value;
            s.fB[cell] = -vertical.length;
        } else if (horizontal.value > diagonal) {
            s.fH[cell] = horizontal.value;
            s.fB[cell] = horizontal.length;
        } else {
            s.fH[cell] = diagonal;
            s.fB[cell] = 0;
        }
    }
}

// Backward row k holds the last k haplotype characters against the last l
// reference characters; the tie codes record which other first moves of the
// remainder score as well as the chosen one.
void backwardRow(const Incremental& s, int32_t k) {
    const char h = s.haplotype[s.hapLen - k];
    RunningGap horizontal{BACKWARD_MINUS_INFINITY, 0};
    s.bH[s.at(k, 0)] = 0;
    for (int32_t l = 1; l <= s.refLen; ++l) {
        const int64_t cell = s.at(k, l), up = cell - s.width;
        const int32_t diagonal = s.bH[up - 1] + s.score(h, s.reference[s.refLen - l]);
        horizontal.advance(s.bH[cell - 1], s.p);
        RunningGap vertical{s.bE[up], s.bG[up]};
        vertical.advance(s.bH[up], s.p);
        s.bE[cell] = vertical.value;
        s.bG[cell] = vertical.length;
        int32_t code = (horizontal.openTied ? TIE_HORIZONTAL_OPEN : 0) | (vertical.openTied ? TIE_VERTICAL_OPEN : 0);
        if (horizontal.value >= vertical.value && horizontal.value >= diagonal) {
            s.bH[cell] = horizontal.value;
            s.bB[cell] = horizontal.length;
            if (horizontal.value == diagonal) code += TIE_HORIZONTAL_DIAGONAL;
            if (horizontal.value == vertical.value) code += TIE_HORIZONTAL_VERTICAL;
        } else if (vertical.value > diagonal) {
            s.bH[cell] = vertical.value;
            s.bB[cell] = -vertical.length;
        } else {
            s.bH[cell] = diagonal;
            s.bB[cell] = 0;
            if (vertical.value == diagonal) code += TIE_DIAGONAL_VERTICAL;
        }
        s.tie[cell] = code;
    }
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

void forwardTraceback(SWAlignmentResult& result, const Incremental& s) {
    EndChoice end{s.hapLen, 1, s.fH[s.at(s.hapLen, 1)]};
    for (int32_t l = 2; l <= s.refLen; ++l)
        if (s.fH[s.at(s.hapLen, l)] >= end.score) end = {s.hapLen, l, s.fH[s.at(s.hapLen, l)]};
    for (int32_t r = 1; r <= s.hapLen; ++r)
        if (end.better(s.fH[s.at(r, s.refLen)], r, s.refLen)) end = {r, s.refLen, s.fH[s.at(r, s.refLen)]};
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
    const int32_t* fH;
    const int32_t* fE;
    const int32_t* fG;
    const int32_t* bH;
    const int32_t* bE;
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
        int32_t value = jn.fH[l] + s.score(jn.h, s.reference[l]) + jn.bH[rest - 1];
        value = max2(value, jn.fE[l] + p.gapExtend + jn.bH[rest]);
        value = max2(value, jn.fH[l] + p.gapOpen + jn.bH[rest]);
        value = max2(value, jn.fH[l] + p.gapExtend + jn.bE[rest]);
        value = max2(value, jn.fE[l] + jn.bE[rest] + 2 * p.gapExtend - p.gapOpen);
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
    const int32_t fh = jn.fH[c], fe = jn.fE[c], bh = jn.bH[rest], be = jn.bE[rest];
    const int32_t match = s.score(jn.h, s.reference[c]);
    const int32_t diagonal = fh + match + jn.bH[rest - 1];
    const bool opens = fh + p.gapOpen > fe + p.gapExtend;
    const int32_t w = opens ? fh + p.gapOpen : fe + p.gapExtend;
    const int32_t intoBackwardGap = be + p.gapExtend - p.gapOpen;
    const int32_t insertion = w + max2(bh, intoBackwardGap);
    if (diagonal >= insertion) offer(s, jn, jn.j + 1, c + 1, 0, fh + match);
    if (insertion < diagonal) return;
    if (bh >= intoBackwardGap) offer(s, jn, jn.j + 1, c, opens ? -1 : -(jn.fG[c] + 1), w);
    if (intoBackwardGap < bh) return;
    const int64_t gapStart = jn.backwardRow + rest;
    const int32_t g = s.bG[gapStart];
    const int32_t base = fe + be + 2 * p.gapExtend - p.gapOpen >= insertion ? jn.fG[c] + 1 : 1;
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
// so no cell needs room for a list of them.
void rebuildSuffix(const Incremental& s, const Junction& jn, int32_t junctionBest) {
    for (int32_t c = 1; c <= s.refLen - 1; ++c) {
        if (s.jH[s.at(jn.j, c)] == junctionBest) offerFromJunction(s, jn, c);
        uint8_t* marks = s.visited + int64_t(c) * jn.m;
        for (int32_t r = jn.j + 1; r <= s.hapLen - 1; ++r) {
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
                      s.fH + s.at(junctionRow, 0),
                      s.fE + s.at(junctionRow, 0),
                      s.fG + s.at(junctionRow, 0),
                      s.bH + s.at(m - 1, 0),
                      s.bE + s.at(m - 1, 0),
                      s.at(m - 1, 0)};
    const int32_t junctionBest = junctionScores(s, jn);
    EndChoice end{0, s.refLen, NO_SCORE};
    for (int32_t r = 1; r <= junctionRow; ++r)
        if (end.better(s.fH[s.at(r, s.refLen)], r, s.refLen)) end = {r, s.refLen, s.fH[s.at(r, s.refLen)]};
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

void SWPairwiseAlignment::alignIncremental(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                           const char* haplotype, int32_t hapLen, const SWParameters& parameters,
                                           int32_t* forwardH, int32_t* forwardB, int32_t prefixRows,
                                           int32_t junctionRow, int32_t validSuffixRows, int32_t suffixRows,
                                           int32_t, int32_t* forwardE, int32_t* forwardG, int32_t* backwardH,
                                           int32_t* backwardB, int32_t* backwardE, int32_t* tieCodes,
                                           int32_t* backwardG, int32_t* joinedH, int32_t* joinedB, uint8_t* visited,
                                           int32_t*, int32_t*, int32_t*) {
    if (overhangStrategy != SOFTCLIP)
        throw std::runtime_error("Should not use overhand_strategy other than SOFTCLIP");
    const Incremental s{reference, refLen,   haplotype, hapLen,    parameters, int64_t(refLen) + 1,
                        forwardH,  forwardB, forwardE,  forwardG,  backwardH,  backwardB,
                        backwardE, backwardG, tieCodes, joinedH,   joinedB,    visited};
    result.cigar->reserve(5);
    for (int32_t r = prefixRows + 1; r <= junctionRow; ++r) forwardRow(s, r);
    if (suffixRows <= 2) {
        forwardTraceback(result, s);
        return;
    }
    for (int32_t k = validSuffixRows < 1 ? 1 : validSuffixRows; k <= suffixRows - 1; ++k) backwardRow(s, k);
    joinTraceback(result, s, junctionRow);
}

}  // namespace SMITHWATERMAN
