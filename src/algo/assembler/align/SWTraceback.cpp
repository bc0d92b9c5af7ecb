#include "algo/assembler/align/SWTraceback.h"

#include "algo/assembler/align/SWFill.h"

namespace SMITHWATERMAN {

namespace {
// The substitution rule of the fill: the reference byte picks its profile
// letter, which matches only that alternate letter.
inline int32_t substitution(char referenceByte, char alternateByte, const SWParameters& p) {
    return SW_PROFILE_LETTERS[SW_PROFILE_ROW_OF_BYTE[referenceByte]] == alternateByte ? p.match : p.mismatch;
}

// One step back from (i, j), i and j both at least 1: the diagonal first,
// then the horizontal gap, then the vertical one, so that an indel lands at
// the leftmost of equally scoring places.
inline void stepBack(const ScoreView& v, int32_t& i, int32_t& j, const SWParameters& p, CigarRunBuilder& runs) {
    const int64_t cell = i * v.stride + j;
    const int32_t h = v.H[cell];
    if (h == v.H[cell - v.stride - 1] + substitution(v.reference[i - 1], v.alternate[j - 1], p)) {
        runs.step(CigarOperator::M, 1);
        --i;
        --j;
    } else if (h == v.F[cell]) {
        int32_t length = 1;
        while (length < j && v.F[cell - length] == h - length * p.gapExtend) ++length;
        runs.step(CigarOperator::I, length);
        j -= length;
    } else {
        int32_t length = 1;
        while (length < i && v.E[cell - length * v.stride] == h - length * p.gapExtend) ++length;
        runs.step(CigarOperator::D, length);
        i -= length;
    }
}
}  // namespace

void scoreTraceback(SWAlignmentResult& result, const ScoreView& v, int32_t refLen, int32_t altLen,
                    const SWParameters& parameters, int32_t strategy) {
    const EndCell end = chooseEndCell(refLen, altLen, strategy,
                                      [&v](int32_t i, int32_t j) { return v.H[i * v.stride + j]; });
    CigarRunBuilder runs{result.cigar};
    startTraceback(result, runs, end, v.H[end.row * v.stride + end.column], strategy);
    int32_t i = end.row, j = end.column;
    if (j == 0) {
        runs.step(CigarOperator::D, i);
        i = 0;
    } else if (i == 0) {
        runs.step(CigarOperator::I, j);
        j = 0;
    } else {
        do stepBack(v, i, j, parameters, runs);
        while (i >= 1 && j >= 1);
    }
    finishTraceback(result, runs, i, j, strategy);
}

}  // namespace SMITHWATERMAN
