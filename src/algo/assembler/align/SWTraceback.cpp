#include "algo/assembler/align/SWTraceback.h"

#include <algorithm>

#include "algo/assembler/align/SWFill.h"

namespace SMITHWATERMAN {

namespace {
// The substitution rule of the fill: the reference byte picks its profile
// letter, which matches only that alternate letter.
inline int32_t substitution(char referenceByte, char alternateByte, const SWParameters& p) {
    return SW_PROFILE_LETTERS[SW_PROFILE_ROW_OF_BYTE[referenceByte]] == alternateByte ? p.match : p.mismatch;
}

constexpr int32_t TRACEBACK_MINUS_INFINITY = -1073741824;

// E and F of the fill, recomputed from H by their recurrences where the
// traceback reads them: F[i][0] and E[0][j] are minus infinity,
// F[i][j] = max(H[i][j-1] + open, F[i][j-1] + extend) and
// E[i][j] = max(H[i-1][j] + open, E[i-1][j] + extend). The walk reads one
// row of F and one column of E at a time, so each is kept until it moves.
class GapScores {
public:
    GapScores(const ScoreView& v, const SWParameters& p) : v_(v), p_(p) {}

    int32_t horizontal(int32_t i, int32_t j) {
        if (i != row_) {
            row_ = i;
            rowKnown_ = 0;
            v_.rowScratch[0] = TRACEBACK_MINUS_INFINITY;
        }
        for (; rowKnown_ < j; ++rowKnown_)
            v_.rowScratch[rowKnown_ + 1] =
                std::max(v_.h(i, rowKnown_) + p_.gapOpen, v_.rowScratch[rowKnown_] + p_.gapExtend);
        return v_.rowScratch[j];
    }

    int32_t vertical(int32_t i, int32_t j) {
        if (j != column_) {
            column_ = j;
            columnKnown_ = 0;
            v_.columnScratch[0] = TRACEBACK_MINUS_INFINITY;
        }
        for (; columnKnown_ < i; ++columnKnown_)
            v_.columnScratch[columnKnown_ + 1] =
                std::max(v_.h(columnKnown_, j) + p_.gapOpen, v_.columnScratch[columnKnown_] + p_.gapExtend);
        return v_.columnScratch[i];
    }

private:
    const ScoreView& v_;
    const SWParameters& p_;
    int32_t row_ = -1, rowKnown_ = 0, column_ = -1, columnKnown_ = 0;
};

// One step back from (i, j), i and j both at least 1: the diagonal first,
// then the horizontal gap, then the vertical one, so that an indel lands at
// the leftmost of equally scoring places.
inline void stepBack(const ScoreView& v, GapScores& gaps, int32_t& i, int32_t& j, const SWParameters& p,
                     CigarRunBuilder& runs) {
    const int32_t h = v.h(i, j);
    if (h == v.h(i - 1, j - 1) + substitution(v.reference[i - 1], v.alternate[j - 1], p)) {
        runs.step(CigarOperator::M, 1);
        --i;
        --j;
    } else if (h == gaps.horizontal(i, j)) {
        int32_t length = 1;
        while (length < j && gaps.horizontal(i, j - length) == h - length * p.gapExtend) ++length;
        runs.step(CigarOperator::I, length);
        j -= length;
    } else {
        int32_t length = 1;
        while (length < i && gaps.vertical(i - length, j) == h - length * p.gapExtend) ++length;
        runs.step(CigarOperator::D, length);
        i -= length;
    }
}
}  // namespace

void scoreTraceback(SWAlignmentResult& result, const ScoreView& v, int32_t refLen, int32_t altLen,
                    const SWParameters& parameters, int32_t strategy) {
    const EndCell end = chooseEndCell(refLen, altLen, strategy, [&v](int32_t i, int32_t j) { return v.h(i, j); });
    CigarRunBuilder runs{result.cigar};
    startTraceback(result, runs, end, v.h(end.row, end.column), strategy);
    int32_t i = end.row, j = end.column;
    if (j == 0) {
        runs.step(CigarOperator::D, i);
        i = 0;
    } else if (i == 0) {
        runs.step(CigarOperator::I, j);
        j = 0;
    } else {
        GapScores gaps(v, parameters);
        do stepBack(v, gaps, i, j, parameters, runs);
        while (i >= 1 && j >= 1);
    }
    finishTraceback(result, runs, i, j, strategy);
}

}  // namespace SMITHWATERMAN
