/*
 * Strips the matching ends off two sequences, aligns what lies between, and puts the ends back as
 * M runs and match scores. When one sequence is a prefix of the other, align can finish without a
 * score matrix; a pair with nothing to trim goes whole to the plain aligner, and other middles go
 * through alignMiddle unless one side of them is empty.
 */
#include "algo/assembler/align/SWPairwiseAlignmentPrefix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/align/CigarUtils.h"

namespace SMITHWATERMAN {

void prependMatch(Cigar& cigar, int32_t n) {
    if (n <= 0) return;
    if (!cigar.empty() && cigar.front().op == CigarOperator::M)
        cigar[0].length += n;
    else
        cigar.push_front({n, CigarOperator::M});
}

void appendSuffixMatch(Cigar& cigar, int32_t n) {
    if (n == 0) return;
    cigar.appendMerged(n, CigarOperator::M);
}

// Gates prefix and suffix trimming alike for SOFTCLIP and FOLD_IN. The length test comes first so
// that memcmp never reads past a short reference.
bool SWPairwiseAlignmentPrefix::mayTrimSuffix(const char* reference, int32_t refLen) const {
    return refLen >= SW_PAD_LENGTH && memcmp(reference, SW_PAD, SW_PAD_LENGTH) == 0;
}

void SWPairwiseAlignmentPrefix::alignMiddle(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                            const char* alternate, int32_t altLen, const SWParameters& parameters,
                                            int32_t strategy) const {
    if (alterPath[0] || alterPath[1] || alterPath[2]) {
        SWPairwiseAlignmentWithAlterPath inner(strategy);
        inner.align(result, reference, refLen, alternate, altLen, parameters);
    } else {
        SWPairwiseAlignment inner(strategy);
        inner.align(result, reference, refLen, alternate, altLen, parameters);
    }
}

void SWPairwiseAlignmentPrefix::align(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                      const char* alternate, int32_t altLen, const SWParameters& parameters) {
    const int32_t strategy = overhangStrategy;
    bool trimSuffix = strategy == END_TO_END;
    const bool clipping = strategy == SOFTCLIP || strategy == FOLD_IN;
    if (clipping) trimSuffix = mayTrimSuffix(reference, refLen);
    const int32_t shorter = std::min(refLen, altLen);
    int32_t prefix = 0;
    if (!clipping || trimSuffix) {
        while (prefix < shorter && reference[prefix] == alternate[prefix]) ++prefix;
        if (prefix == altLen) {
            appendSuffixMatch(*result.cigar, altLen);
            result.alignmentOffset = 0;
            return;
        }
        if (prefix == refLen) {
            // With refLen 5 and altLen 8 this gives 5M3I.
            result.cigar->appendMerged(altLen - refLen, CigarOperator::I);
            prependMatch(*result.cigar, refLen);
            result.alignmentOffset = 0;
            return;
        }
    }
    // With lengths 100 and 90 and a prefix of 40, balancing trims 30: the last 10 matching bases
    // stay in the middle, where a gap can still be placed among them. The difference may exceed
    // the prefix, hence the test for trim <= 0.
    int32_t trim = balancePrefix ? prefix - std::abs(refLen - altLen) : prefix;
    if ((clipping && !trimSuffix) || trim <= 0) {
        SWPairwiseAlignment plain(strategy);
        plain.align(result, reference, refLen, alternate, altLen, parameters);
        return;
    }
    if (trimSuffix && reference[refLen - 1] == alternate[altLen - 1]) {
        int32_t suffix = 0;
        while (suffix < shorter && reference[refLen - 1 - suffix] == alternate[altLen - 1 - suffix]) ++suffix;
        // Prefix and suffix may claim the same bases; the suffix keeps them. GAAT against GAAAT
        // has prefix 3 and suffix 3, so trim drops to 4 - 3 = 1 and the result is 1M1I3M.
        trim = std::min(trim, shorter - suffix);
        const int32_t middleRef = refLen - trim - suffix, middleAlt = altLen - trim - suffix;
        const bool aligned = middleRef != 0 && middleAlt != 0;
        if (middleRef == 0) {
            if (middleAlt > 0) result.cigar->appendMerged(middleAlt, CigarOperator::I);
        } else if (middleAlt == 0) {
            result.cigar->appendMerged(middleRef, CigarOperator::D);
        } else {
            alignMiddle(result, reference + trim, middleRef, alternate + trim, middleAlt, parameters, END_TO_END);
        }
        // The flanks must wait until here: the inner traceback reverses the whole CIGAR, so it has
        // to start empty.
        prependMatch(*result.cigar, trim);
        appendSuffixMatch(*result.cigar, suffix);
        result.alignmentOffset = 0;
        if (aligned) result.score += (trim + suffix) * parameters.match;
        return;
    }
    // The last bases differ, so only the start is pinned.
    alignMiddle(result, reference + trim, refLen - trim, alternate + trim, altLen - trim, parameters, FROM_START);
    result.alignmentOffset = 0;
    prependMatch(*result.cigar, trim);
    result.score += trim * parameters.match;
}

}  // namespace SMITHWATERMAN
