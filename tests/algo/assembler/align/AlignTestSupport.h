#pragma once
// Helpers of the aligner tests: CIGARs from text, a result record set up as
// the callers do, the start-up step the operators need, and random bases.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/SmithWaterman.h"

// Bases drawn from the alphabet, one draw of the generator per base.
inline std::string randomBases(std::mt19937& random, size_t length, const char* alphabet = "ACGT") {
    std::string out(length, 'A');
    const size_t letters = strlen(alphabet);
    for (char& c : out) c = alphabet[random() % letters];
    return out;
}

inline Cigar cigarOf(const std::string& text) {
    static const bool built = (init_cigar_operators(), true);
    (void)built;
    Cigar cigar;
    int length = 0;
    for (char c : text) {
        if (isdigit(static_cast<unsigned char>(c))) {
            length = length * 10 + (c - '0');
            continue;
        }
        const CigarOperator* ops[] = {CigarOperator::M, CigarOperator::I, CigarOperator::D,
                                      CigarOperator::N, CigarOperator::S, CigarOperator::H,
                                      CigarOperator::P, CigarOperator::EQ, CigarOperator::X};
        for (const CigarOperator* op : ops)
            if (op->character == c) cigar.push_back({length, op});
        length = 0;
    }
    return cigar;
}

// The operators exist in every test program as they do after start-up.
inline const bool alignTestOperatorsBuilt = (init_cigar_operators(), true);

struct AlignmentOutcome {
    std::string cigar;
    int offset;
    int score;
    int refEnd;
    int altEnd;
};

inline AlignmentOutcome runAligner(SMITHWATERMAN::SmithWaterman& aligner, const std::string& reference,
                                   const std::string& alternate, const SWParameters& parameters) {
    Cigar cigar;
    SWAlignmentResult result{&cigar, -1, 0, -1, -1};
    aligner.align(result, reference.data(), int32_t(reference.size()), alternate.data(), int32_t(alternate.size()),
                  parameters);
    return {cigar.toString(), result.alignmentOffset, result.score, result.refEnd, result.altEnd};
}

// The forward fill of every cell as the recurrence is written (an opened
// gap wins only when strictly better; vertical before horizontal before
// diagonal) and its traceback: what the fills, which leave out the cells no
// best path passes through, must still give, ties included; the oracle of
// the aligner's tests and of the haplotype search.
inline AlignmentOutcome plainForwardAlignment(const std::string& ref, const std::string& hap, const SWParameters& p) {
    const int64_t width = int64_t(ref.size()) + 1, rows = int64_t(hap.size()) + 1;
    std::vector<int32_t> H(rows * width, 0), E(rows * width, -1073741824), G(rows * width, 0), B(rows * width, 0);
    for (int64_t r = 1; r < rows; ++r) {
        int32_t f = -1073741824, fLength = 0;
        for (int64_t c = 1; c < width; ++c) {
            const int64_t cell = r * width + c, up = cell - width;
            const int32_t diagonal = H[up - 1] + (hap[r - 1] == ref[c - 1] ? p.match : p.mismatch);
            const bool opensRow = H[cell - 1] + p.gapOpen > f + p.gapExtend;
            f = opensRow ? H[cell - 1] + p.gapOpen : f + p.gapExtend;
            fLength = opensRow ? 1 : fLength + 1;
            const bool opensColumn = H[up] + p.gapOpen > E[up] + p.gapExtend;
            E[cell] = opensColumn ? H[up] + p.gapOpen : E[up] + p.gapExtend;
            G[cell] = opensColumn ? 1 : G[up] + 1;
            if (E[cell] >= f && E[cell] > diagonal) {
                H[cell] = E[cell];
                B[cell] = -G[cell];
            } else {
                H[cell] = f > diagonal ? f : diagonal;
                B[cell] = f > diagonal ? fLength : 0;
            }
        }
    }
    const int32_t n = int32_t(hap.size()), m = int32_t(ref.size());
    int32_t endRow = n, endColumn = 1;
    for (int32_t c = 2; c <= m; ++c)
        if (H[n * width + c] >= H[n * width + endColumn]) endColumn = c;
    for (int32_t r = 1; r <= n; ++r) {
        const int32_t value = H[r * width + m], best = H[endRow * width + endColumn];
        if (value > best || (value == best && std::abs(r - m) < std::abs(endRow - endColumn))) {
            endRow = r;
            endColumn = m;
        }
    }
    Cigar cigar;
    if (n > endRow) cigar.appendMerged(n - endRow, CigarOperator::S);
    int32_t r = endRow, c = endColumn;
    while (r >= 1 && c >= 1) {
        const int32_t move = B[r * width + c];
        cigar.appendMerged(move == 0 ? 1 : std::abs(move),
                           move == 0 ? CigarOperator::M : move < 0 ? CigarOperator::I : CigarOperator::D);
        if (move <= 0) r -= move == 0 ? 1 : -move;
        if (move >= 0) c -= move == 0 ? 1 : move;
    }
    if (r > 0) cigar.appendMerged(r, CigarOperator::S);
    cigar.reverse();
    return {cigar.toString(), c, H[endRow * width + endColumn], 0, 0};
}
