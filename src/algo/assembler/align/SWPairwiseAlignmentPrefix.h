#pragma once
#include "algo/assembler/align/SmithWaterman.h"

namespace SMITHWATERMAN {

// Aligns two sequences that share long identical flanks (a padded haplotype
// and its padded reference window): the common prefix and suffix become
// matches and only the middle is aligned. Holds no memory; the inner
// aligners live for one call.
class SWPairwiseAlignmentPrefix : public SmithWaterman {
public:
    int32_t overhangStrategy;
    bool alterPath[3];    // any set: the middle goes to SWPairwiseAlignmentWithAlterPath
    bool balancePrefix;   // shorten the prefix by the length difference

    SWPairwiseAlignmentPrefix(int32_t strategy, bool alterPathOn, bool balance)
        : overhangStrategy(strategy), alterPath{alterPathOn, alterPathOn, alterPathOn}, balancePrefix(balance) {}

    void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* alternate,
               int32_t altLen, const SWParameters& parameters) override;

private:
    void alignMiddle(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* alternate,
                     int32_t altLen, const SWParameters& parameters, int32_t strategy) const;
    bool mayTrimSuffix(const char* reference, int32_t refLen) const;
};

// M(n) in front, joined to a leading M; nothing for n = 0.
void prependMatch(Cigar& cigar, int32_t n);
// M(n) at the end, joined to a trailing M; nothing for n = 0.
void appendSuffixMatch(Cigar& cigar, int32_t n);

}  // namespace SMITHWATERMAN
