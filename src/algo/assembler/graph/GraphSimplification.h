#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "algo/assembler/graph/SeqBaseGraph.h"

// Rewrites a sequence graph into fewer, longer vertices: linear chains are
// joined, shared sequence is factored out of diamonds and sink tails, common
// ends are split off predecessors and equal predecessors merged, in cycles
// until nothing changes. New vertices take ids from the graph's counter.
namespace GRAPH {

// Simplifies the graph in place: one join, then cycles of simplifyGraph until
// one changes nothing, maxCycles cycles have run, or (from the eighth cycle
// on) a cycle leaves the graph as the one before it. debug writes each step's
// graph to standard error after a name that starts with prefix. A graph
// still changing after 101 cycles is logged, dumped as prefix followed by
// "debugMeMark.dot" (to standard error under debug, into that file under
// graphFiles) and refused with std::runtime_error.
void runSimplification(bool debug, SeqGraph& graph, const std::string& prefix, int32_t maxCycles,
                       bool graphFiles = false);
// One cycle; true when it changed the graph. Without debug the first kind
// of step that changes something ends the cycle; with debug every kind runs,
// each followed by its dump.
bool simplifyGraph(SeqGraph& graph, int cycle, const std::string& prefix, bool debug);
// Joins every run of vertices linked one to one, with the same reference
// status, into one vertex; true when any run was joined.
bool joinLinearChains(SeqGraph& graph);
// A copy with the same ids, sharing the id counter without advancing it.
std::unique_ptr<SeqGraph> cloneGraph(const SeqGraph& graph);
// Same kmer size, ids in vertex order, and edges in edge order with the same
// counts, flags and ends.
bool sameGraph(const SeqGraph& a, const SeqGraph& b);
// Under debug: the name, a newline and the graph's dot text on standard
// error.
void writeStepDot(const SeqGraph& graph, const std::string& name, bool debug);

}  // namespace GRAPH
