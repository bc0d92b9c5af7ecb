#pragma once
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

namespace GRAPH {

// One path from a vertex to the reference sink: the sum of its edge scores
// (log10 of each edge's share of its source's productive out-edges, so at
// most 0), the bases of its vertices in path order, and whether every edge
// on it is a reference edge (the sink alone counts as one).
struct ScoredPath {
    double score = 0;
    std::string bases;
    bool isRef = false;
};

// The best maxPaths paths from the reference source to the reference sink,
// best first, replacing what paths held; none without a source or with
// maxPaths below 1. Every vertex's id becomes its position in the vertex
// list and keeps it after the call. With debug, each finished vertex with
// out-edges and its paths go to standard error. The graph should have no
// cycle; an edge that closes one yields no path.
void findBestPaths(SeqGraph& graph, int maxPaths, std::vector<ScoredPath>& paths, bool debug);

}  // namespace GRAPH
