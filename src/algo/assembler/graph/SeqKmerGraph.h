#pragma once
#include <cstdint>

#include "algo/assembler/graph/SeqBaseGraph.h"

namespace GRAPH {

// The kmer graph of one kmer size: vertices point at the kmer factory's
// records, edges count per sample.
class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
public:
    SeqKmerGraph(int32_t kmer, int32_t* counter, int32_t capacity)
        : SeqBaseGraph(kmer, counter), singleSampleCapacity(capacity) {}

    // A new edge carrying this graph's per-sample capacity; the caller adds it.
    virtual MultiSampleEdge createEdge(bool isRef, int32_t multiplicity) const {
        return MultiSampleEdge(isRef, multiplicity, singleSampleCapacity);
    }

    int32_t singleSampleCapacity;
};

}  // namespace GRAPH
