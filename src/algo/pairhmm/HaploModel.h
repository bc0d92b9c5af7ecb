#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/pairhmm/PairHMM.h"

// The haplotype callers' model: base qualities capped by mapping quality
// (or 60 for the bound sample), overlapping mates counted once, gap-open
// qualities capped by a PCR error model over tandem repeats, and rows
// floored and flagged when no haplotype explains the read.
class HaploModel : public PairHMM::Model {
public:
    HaploModel(int pcrModel, int gcp, int sampleIndex, double log10Cap);
    void setupRead(const ReadClip* clip, PairHMM::Engine* engine, bool debug) const override;
    void postProcess(const ReadClip* clip, double* row, int H, int refIndex) const override;

    int pcrModel;                  // 0 none, 1 hostile, 2 aggressive, 3 conservative
    std::vector<uint8_t> pcrTable;  // gap-open cap by repeat count, 21 entries unless pcrModel is 0
    int gcp;
    double log10Cap;
    double errorRate = 0.02;
    int sampleIndex;  // -1: every sample capped by mapping quality
};

// Copies of the repeat unit starting at i + 1, forward and backward
// (the first unit of length 1..8 seen at least twice ahead, else one base).
int tandemRepeatCount(const char* bases, int n, int i);

// The debug line of one read clip; the three strings start at its first base.
void dumpReadClip(FILE* out, const ReadClip* clip, const uint8_t* quals, const char* insQuals, const char* delQuals);
