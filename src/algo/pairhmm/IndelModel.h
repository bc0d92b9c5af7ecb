#pragma once
#include <cstdint>
#include <vector>

#include "algo/pairhmm/PairHMM.h"

// The genotyper's model: gap-open qualities from the read's "BI"/"BD" tags
// or, without them, from the length of the homopolymer run each base lies
// in; rows are not post-processed.
class IndelModel : public PairHMM::Model {
public:
    IndelModel(int gop, int gcp);
    void setupRead(const ReadClip* clip, PairHMM::Engine* engine, bool debug) const override;

    std::vector<uint8_t> gapOpenByRun;  // by homopolymer run length, 20 entries
    uint8_t gop;
    uint8_t gcp;
};
