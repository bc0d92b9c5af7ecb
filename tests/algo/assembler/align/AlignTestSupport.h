#pragma once
// Helpers of the aligner tests: CIGARs from text, a result record set up as
// the callers do, and the start-up step the operators need.
#include <cctype>
#include <string>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/SmithWaterman.h"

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
