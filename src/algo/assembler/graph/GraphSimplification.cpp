#include "algo/assembler/graph/GraphSimplification.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "algo/assembler/graph/CommonSuffix.h"
#include "algo/assembler/graph/SeqGraphUtilLogger.h"
#include "algo/assembler/graph/SplitSharedSequence.h"
#include "base/Logger.h"

namespace GRAPH {

namespace {

using Vertex = SeqGraph::Vertex;

// The chain from start: each next vertex is the only successor of the last,
// has no other predecessor, is not the last itself, and is on the reference
// exactly when start is.
std::vector<Vertex> traceChain(const SeqGraph& graph, Vertex start) {
    std::vector<Vertex> chain{start};
    const bool onReference = graph.isReferenceVertex(start);
    Vertex last = start;
    while (graph.outDegree(last) == 1) {
        const Vertex next = boost::target(*boost::out_edges(last, graph).first, graph);
        // A self-loop, or a ring of single links closing on its start, ends
        // the chain (only a cyclic graph has either).
        if (graph.inDegree(next) != 1 || next == last || next == start) break;
        if (graph.isReferenceVertex(next) != onReference) break;
        chain.push_back(next);
        last = next;
    }
    return chain;
}

// Joins the chain into one vertex. A start of the pass that the join
// removes (scratch index n > 0) is marked in joinedAway[n - 1].
bool joinChain(SeqGraph& graph, const std::vector<Vertex>& chain, std::vector<uint8_t>& joinedAway) {
    if (chain.size() < 2) return false;
    std::string sequence;
    for (Vertex v : chain) sequence += graph.vertexData(v).sequence;
    const Vertex joined = graph.addVertex();
    graph.vertexData(joined).sequence = std::move(sequence);
    graph.vertexData(joined).id = graph.nextId();
    // The edges as they were before the join: in a cyclic graph an edge just
    // added to the joined vertex would otherwise be copied once more, as a
    // self-loop.
    const std::vector<SeqGraph::Edge> outEdges = graph.outEdgeList(chain.back());
    const std::vector<SeqGraph::Edge> inEdges = graph.inEdgeList(chain.front());
    for (const SeqGraph::Edge& e : outEdges) graph.addEdge(joined, boost::target(e, graph), graph.edgeData(e));
    for (const SeqGraph::Edge& e : inEdges) graph.addEdge(boost::source(e, graph), joined, graph.edgeData(e));
    for (Vertex v : chain) {
        if (const uint32_t start = graph.scratchIndex(v)) joinedAway[start - 1] = 1;
        graph.removeVertex(v);
    }
    return true;
}

// Tries the step at each vertex in vertex order, starting again from the
// first vertex after every success, until a whole walk changes nothing.
template <class Step>
bool untilSettled(SeqGraph& graph, Step step) {
    bool changed = false;
    for (bool again = true; again;) {
        again = false;
        for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
            if (step(graph, *it)) {
                again = changed = true;
                break;  // the step may have removed the vertex under the walk
            }
        }
    }
    return changed;
}

std::string stepName(const std::string& prefix, const char* pattern, int cycle) {
    char name[128];
    std::snprintf(name, sizeof name, pattern, cycle);
    return prefix + name;
}

bool simplifyOnce(SeqGraph& graph) {
    if (untilSettled(graph, factorDiamond)) return true;
    if (untilSettled(graph, factorTails)) return true;
    std::set<int32_t> tried;
    if (splitCommonSuffixes(graph, tried)) return true;
    if (untilSettled(graph, mergeCommonSuffix)) return true;
    return joinLinearChains(graph);
}

bool simplifyWithDumps(SeqGraph& graph, int cycle, const std::string& prefix) {
    writeStepDot(graph, stepName(prefix, "simplifyGraph.%d.1.dot", cycle), true);
    bool changed = untilSettled(graph, factorDiamond);
    writeStepDot(graph, stepName(prefix, "simplifyGraph.%d.2.diamonds.dot", cycle), true);
    changed = untilSettled(graph, factorTails) || changed;
    writeStepDot(graph, stepName(prefix, "simplifyGraph.%d.2.tails.dot", cycle), true);
    std::set<int32_t> tried;
    changed = splitCommonSuffixes(graph, tried) || changed;
    writeStepDot(graph, stepName(prefix, "simplifyGraph.%d.3.split_suffix.dot", cycle), true);
    changed = untilSettled(graph, mergeCommonSuffix) || changed;
    writeStepDot(graph, stepName(prefix, "simplifyGraph.%d.4.merge_suffix.dot", cycle), true);
    return joinLinearChains(graph) || changed;
}

// The graph of a simplification that does not settle: on standard error
// under debug, into the file only when graph files are asked for (every
// thread would otherwise write the same name in the working directory).
void dumpUnsettledGraph(const SeqGraph& graph, const std::string& prefix, bool debug, bool graphFiles) {
    const std::string name = prefix + "debugMeMark.dot";
    writeStepDot(graph, name, debug);
    if (!graphFiles) return;
    std::ofstream file(name, std::ios::out | std::ios::trunc);
    if (file) graph.writeDot(file, 0, true);
}

}  // namespace

void runSimplification(bool debug, SeqGraph& graph, const std::string& prefix, int32_t maxCycles,
                       bool graphFiles) {
    joinLinearChains(graph);
    if (maxCycles <= 0) return;
    std::unique_ptr<SeqGraph> previous;  // the graph after the last cycle, from cycle 6 on
    for (int32_t cycle = 0;;) {
        if (!simplifyGraph(graph, cycle, prefix, debug)) return;
        if (cycle > 5) {
            if (previous && sameGraph(*previous, graph)) return;
            previous = cloneGraph(graph);
        }
        ++cycle;
        if (cycle == maxCycles) return;
        if (cycle == 101) {
            seq_graph_util_logger().log(Logger::WARN,
                                        "Infinite loop detected in simpliciation routines.  Writing current "
                                        "graph to debugMeMark.dot");
            dumpUnsettledGraph(graph, prefix, debug, graphFiles);
            char message[128];
            std::snprintf(message, sizeof message,
                          "Infinite loop detected in simplification routines for kmer graph %d", graph.kmerSize);
            throw std::runtime_error(message);
        }
    }
}

bool simplifyGraph(SeqGraph& graph, int cycle, const std::string& prefix, bool debug) {
    return debug ? simplifyWithDumps(graph, cycle, prefix) : simplifyOnce(graph);
}

bool joinLinearChains(SeqGraph& graph) {
    // Each start's scratch index is its number from 1, every other vertex's
    // 0 (a joined vertex starts at 0 too): a removed vertex can no longer be
    // asked, so the join marks the starts it takes away as it goes.
    std::vector<Vertex> starts;
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        graph.scratchIndex(*it) = 0;
        if (graph.outDegree(*it) != 1) continue;
        // Inside a chain already: its only predecessor leads nowhere else.
        if (graph.inDegree(*it) == 1 && graph.outDegree(boost::source(*boost::in_edges(*it, graph).first, graph)) <= 1)
            continue;
        starts.push_back(*it);
        graph.scratchIndex(*it) = static_cast<uint32_t>(starts.size());
    }
    // In a graph without cycles no start lies inside another start's chain.
    // With cycles a join can drop the edges that kept a later start out of
    // a chain, so starts already joined away are skipped.
    std::vector<uint8_t> joinedAway(starts.size(), 0);
    bool joined = false;
    for (size_t i = 0; i < starts.size(); ++i) {
        if (joinedAway[i]) continue;
        joined = joinChain(graph, traceChain(graph, starts[i]), joinedAway) || joined;
    }
    return joined;
}

std::unique_ptr<SeqGraph> cloneGraph(const SeqGraph& graph) {
    auto copy = std::make_unique<SeqGraph>(graph.kmerSize, graph.idCounterPointer());
    std::unordered_map<Vertex, Vertex> copyOf;
    copyOf.reserve(boost::num_vertices(graph));
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        const Vertex v = copy->addVertex();
        copy->vertexData(v) = graph.vertexData(*it);
        copyOf.emplace(*it, v);
    }
    for (auto [it, end] = boost::edges(graph); it != end; ++it)
        copy->addEdge(copyOf.at(boost::source(*it, graph)), copyOf.at(boost::target(*it, graph)), graph.edgeData(*it));
    return copy;
}

bool sameGraph(const SeqGraph& a, const SeqGraph& b) {
    if (a.kmerSize != b.kmerSize) return false;
    if (boost::num_vertices(a) != boost::num_vertices(b) || boost::num_edges(a) != boost::num_edges(b)) return false;
    std::unordered_map<Vertex, Vertex> pairedWith;
    pairedWith.reserve(boost::num_vertices(a));
    auto vb = boost::vertices(b).first;
    for (auto [va, end] = boost::vertices(a); va != end; ++va, ++vb) {
        if (a.vertexData(*va).id != b.vertexData(*vb).id) return false;
        pairedWith.emplace(*va, *vb);
    }
    auto eb = boost::edges(b).first;
    for (auto [ea, end] = boost::edges(a); ea != end; ++ea, ++eb) {
        const SimpleEdge& x = a.edgeData(*ea);
        const SimpleEdge& y = b.edgeData(*eb);
        if (x.multiplicity != y.multiplicity || x.isRef != y.isRef) return false;
        if (pairedWith.at(boost::source(*ea, a)) != boost::source(*eb, b)) return false;
        if (pairedWith.at(boost::target(*ea, a)) != boost::target(*eb, b)) return false;
    }
    return true;
}

void writeStepDot(const SeqGraph& graph, const std::string& name, bool debug) {
    if (!debug) return;
    std::cerr << name << std::endl;
    graph.writeDot(std::cerr, 0, true);
}

}  // namespace GRAPH
