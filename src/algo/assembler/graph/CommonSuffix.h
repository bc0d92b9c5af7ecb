#pragma once
#include <cstdint>
#include <set>

#include "algo/assembler/graph/SeqBaseGraph.h"

// Two steps of sequence-graph simplification on the predecessors of one
// vertex, the bottom. New vertices take ids from the graph's counter.
namespace GRAPH {

// Cuts the end that all predecessors of bottom share off them, giving each
// predecessor its own copy of it. A template vertex for the shared end takes
// an id even though it never enters the graph. Throws std::runtime_error
// "v is NULL_Vertex" for no bottom.
bool splitCommonSuffix(SeqGraph& graph, SeqGraph::Vertex bottom);
// splitCommonSuffix at every vertex whose id is not yet in tried (the caller
// empties it once per simplification cycle), starting again from the first
// vertex after each split; true when anything was split.
bool splitCommonSuffixes(SeqGraph& graph, std::set<int32_t>& tried);
// Fuses predecessors of bottom that carry the same sequence, and bottom,
// into one vertex.
bool mergeCommonSuffix(SeqGraph& graph, SeqGraph::Vertex bottom);

}  // namespace GRAPH
