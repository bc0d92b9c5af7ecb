#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

namespace GRAPH {

// Factors the sequence that a set of sibling vertices shares at its start
// and at its end into vertices of its own. The replacement is first built
// in a small graph of its own, which shares the sequence graph's id counter,
// so every vertex made there takes an id even when it is later dropped.
class SplitSharedSequence {
public:
    using Vertex = SeqGraph::Vertex;

    // Computes the common prefix and suffix of the vertices' sequences.
    // Throws std::runtime_error "number of toSplits < 2" for fewer than two.
    SplitSharedSequence(SeqGraph& graph, const std::vector<Vertex>& toSplits);
    SplitSharedSequence(const SplitSharedSequence&) = delete;
    SplitSharedSequence& operator=(const SplitSharedSequence&) = delete;
    virtual ~SplitSharedSequence() = default;

    // prefix -> middle remainders -> suffix, in the split graph; throws
    // std::runtime_error "kmerSize must >= 1" for a graph of kmer size < 1.
    void buildSplitGraph();
    // Replaces the vertices to split by the split graph's structure, hung
    // between top and bottom (either may be none). Throws
    // std::runtime_error "splitGraph is NULL" before buildSplitGraph.
    void applyToGraph(Vertex top, Vertex bottom);

    SeqGraph* graph;
    std::string prefix;
    std::string suffix;
    Vertex prefixVertex = nullptr;
    Vertex suffixVertex = nullptr;
    const std::vector<Vertex>* toSplits;
    std::unique_ptr<SeqGraph> splitGraph;
    std::vector<Vertex> newMiddles;

private:
    void commonPrefixAndSuffix();
    // The edge standing for mid's edges on one side: a copy of its only edge
    // there, else an empty one that is a reference edge when mid is on the
    // reference.
    SimpleEdge sideEdge(Vertex mid, bool incoming) const;
};

// The diamond step at top: top's successors all lead, and only, into one
// bottom that has no other predecessor. True when the shared sequence was
// factored out. When the successors share nothing the id counter still
// advances by 2, as if the prefix and suffix vertices had been made.
bool factorDiamond(SeqGraph& graph, SeqGraph::Vertex top);
// The tail step at top: top's successors are all sinks with no other
// predecessor and share at least 10 bases at their start or at their end.
bool factorTails(SeqGraph& graph, SeqGraph::Vertex top);

}  // namespace GRAPH
