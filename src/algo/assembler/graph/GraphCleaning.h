#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "algo/assembler/graph/SeqKmerGraph.h"

// The passes run between building a kmer graph and searching a sequence
// graph. They use the vertex and edge colours and the vertex scratch index as
// marks and leave them in any state. Traversals keep explicit stacks and
// queues, so a deep graph never deepens the call stack.
namespace GRAPH {

bool hasCycles(SeqKmerGraph& graph);
// Removes every chain (a run of edges through vertices with one edge in and
// one out) none of whose edges is a reference edge or has a pruning weight of
// at least pruneFactor, then the vertices left without edges.
void pruneLowWeightChains(SeqKmerGraph& graph, int pruneFactor);
// Keeps only what is connected, either way, to the reference source.
void keepReferenceComponent(SeqGraph& graph);
// Removes the edges hanging before the reference source or after the sink.
void trimOutsideReferenceSpan(SeqGraph& graph);
// A new sequence graph spelling the same sequences: a vertex with a
// predecessor keeps only the last base of its kmer.
std::unique_ptr<SeqGraph> toSequenceGraph(SeqKmerGraph& graph, int32_t* idCounter);

// Removes edgeless vertices except the cached reference source (or, without a
// cache, the only vertex of the graph).
template <class V, class E>
void removeSingletonOrphanVertices(SeqBaseGraph<V, E>& graph) {
    using Vertex = typename SeqBaseGraph<V, E>::Vertex;
    const Vertex keep = graph.hasCachedReferenceSource() ? graph.referenceSource() : nullptr;
    const bool keepOnlyVertex = !graph.hasCachedReferenceSource() && boost::num_vertices(graph) == 1;
    auto [it, end] = boost::vertices(graph);
    while (it != end) {
        const Vertex v = *it++;
        if (graph.inDegree(v) != 0 || graph.outDegree(v) != 0) continue;
        if (v == keep || keepOnlyVertex) continue;
        graph.removeVertex(v);
    }
}

// Removes every vertex that is not both reachable from the reference source
// and able to reach the reference sink.
template <class V, class E>
void removePathsOutsideReference(SeqBaseGraph<V, E>& graph) {
    using Vertex = typename SeqBaseGraph<V, E>::Vertex;
    const Vertex source = graph.referenceSource();
    const Vertex sink = graph.referenceSink();
    if (!source || !sink) throw std::runtime_error("must have ref source and sink");
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        graph.color(*it) = boost::white_color;  // reached from the source
        graph.scratchIndex(*it) = 0;            // reaches the sink
    }
    std::vector<Vertex> stack;
    stack.reserve(std::max<size_t>(1, boost::num_vertices(graph) / 2));
    graph.color(source) = boost::black_color;
    stack.push_back(source);
    while (!stack.empty()) {
        const Vertex v = stack.back();
        stack.pop_back();
        for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it) {
            const Vertex next = boost::target(*it, graph);
            if (graph.color(next) == boost::black_color) continue;
            graph.color(next) = boost::black_color;
            stack.push_back(next);
        }
    }
    graph.scratchIndex(sink) = 1;
    stack.push_back(sink);
    while (!stack.empty()) {
        const Vertex v = stack.back();
        stack.pop_back();
        for (auto [it, end] = boost::in_edges(v, graph); it != end; ++it) {
            const Vertex previous = boost::source(*it, graph);
            if (graph.scratchIndex(previous) == 1) continue;
            graph.scratchIndex(previous) = 1;
            stack.push_back(previous);
        }
    }
    auto [it, end] = boost::vertices(graph);
    while (it != end) {
        const Vertex v = *it++;
        if (graph.color(v) != boost::black_color || graph.scratchIndex(v) != 1) graph.removeVertex(v);
    }
}

}  // namespace GRAPH
