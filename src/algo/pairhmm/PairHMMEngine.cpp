/*
 * Supplies the default behaviour of engines and models: sizes are recorded, visits are not planned
 * and rows stay as computed.
 */
#include "algo/pairhmm/PairHMM.h"

PairHMM::Engine::~Engine() = default;

void PairHMM::Engine::initialize(int maxReadLen_, int maxHapLen_, int scratchSize) {
    maxReadLen = maxReadLen_;
    maxHapLen = maxHapLen_;
    scratch.resize(size_t(scratchSize > 0 ? scratchSize : 0));
}

void PairHMM::Engine::planVisits(const std::vector<Allele>&, const std::vector<int>&) {}

PairHMM::Model::~Model() = default;

// One byte per base holds one rewritten quality string.
int PairHMM::Model::bufferSize(int maxReadLen) const { return maxReadLen; }

void PairHMM::Model::postProcess(const ReadClip*, double*, int, int) const {}
