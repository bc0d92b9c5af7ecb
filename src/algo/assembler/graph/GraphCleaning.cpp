/*
 * Checks a kmer graph for cycles, drops its weakly supported chains, copies it into a sequence
 * graph, and cuts a sequence graph down to what belongs with the reference. The removing passes
 * work in two stages: a walk marks elements with colours, and a separate loop then removes by
 * colour, so no walk holds on to something already freed. The passes share these marks, so each
 * one sets those it reads before use and none can rely on marks left by another.
 */
#include "algo/assembler/graph/GraphCleaning.h"

#include <deque>
#include <utility>

namespace GRAPH {

namespace {

template <class Graph>
std::vector<typename Graph::Vertex> traversalStack(const Graph& graph) {
    std::vector<typename Graph::Vertex> stack;
    stack.reserve(std::max<size_t>(1, boost::num_vertices(graph) / 2));
    return stack;
}

// Follows one chain from its first edge and marks all its edges black when
// one of them is a reference edge or carries enough weight.
void keepChainIfSupported(SeqKmerGraph& graph, SeqKmerGraph::Edge first, int pruneFactor,
                          std::vector<SeqKmerGraph::Edge>& chain) {
    chain.clear();
    bool supported = false;
    SeqKmerGraph::Edge edge = first;
    // This ends because the caller starts at a branching vertex or one without in-edges, while the
    // walk passes only through vertices with one edge in and one out; it cannot come round to a
    // vertex it has passed.
    for (;;) {
        chain.push_back(edge);
        const MultiSampleEdge& data = graph.edgeData(edge);
        // One strong edge saves the whole chain: with pruneFactor 2, pruning weights 1, 1, 3 keep
        // all three edges, while 1, 1, 1 without a reference edge leave them white.
        supported = supported || data.isRef || data.pruningWeight() >= pruneFactor;
        const SeqKmerGraph::Vertex reached = boost::target(edge, graph);
        if (graph.inDegree(reached) > 1 || graph.outDegree(reached) != 1) break;
        edge = *boost::out_edges(reached, graph).first;
    }
    if (!supported) return;
    for (const SeqKmerGraph::Edge& e : chain) graph.color(e) = boost::black_color;
}

}  // namespace

bool hasCycles(SeqKmerGraph& graph) {
    using Vertex = SeqKmerGraph::Vertex;
    using OutEdgeIterator = boost::graph_traits<SeqKmerGraph::Base::Base>::out_edge_iterator;
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) graph.color(*it) = boost::white_color;
    // The stack holds just the gray vertices, which form the path from the root to the current
    // vertex.
    struct Frame {
        Vertex vertex;
        OutEdgeIterator next, end;
    };
    std::vector<Frame> stack;
    stack.reserve(std::max<size_t>(1, boost::num_vertices(graph) / 2));
    // Each vertex still white becomes a root, since one walk may not reach the entire graph.
    for (auto [root, rootsEnd] = boost::vertices(graph); root != rootsEnd; ++root) {
        if (graph.color(*root) != boost::white_color) continue;
        graph.color(*root) = boost::gray_color;
        auto [first, last] = boost::out_edges(*root, graph);
        stack.push_back(Frame{*root, first, last});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.end) {
                graph.color(frame.vertex) = boost::black_color;
                stack.pop_back();
                continue;
            }
            // The frame steps on before the push below, which may move the frames and leave this
            // reference dangling.
            const Vertex target = boost::target(*frame.next++, graph);
            // Gray means the target is still on the stack, so this edge closes a cycle; a
            // self-loop counts, as its own vertex is gray. A black target is finished and needs no
            // second walk.
            const boost::default_color_type color = graph.color(target);
            // One back edge settles it; the colours are only this pass's marks.
            if (color == boost::gray_color) return true;
            if (color == boost::white_color) {
                graph.color(target) = boost::gray_color;
                auto [next, end] = boost::out_edges(target, graph);
                stack.push_back(Frame{target, next, end});
            }
        }
    }
    return false;
}

void pruneLowWeightChains(SeqKmerGraph& graph, int pruneFactor) {
    for (auto [it, end] = boost::edges(graph); it != end; ++it) graph.color(*it) = boost::white_color;
    std::vector<SeqKmerGraph::Edge> chain;
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        const uint32_t in = graph.inDegree(*it);
        const uint32_t out = graph.outDegree(*it);
        // Chains start where edges branch or meet, or where nothing leads in. A vertex with one
        // edge in and one out lies inside a chain and is passed on the way.
        if (!(out > 1 || in > 1 || (out >= 1 && in == 0))) continue;
        for (auto [edge, edgesEnd] = boost::out_edges(*it, graph); edge != edgesEnd; ++edge)
            keepChainIfSupported(graph, *edge, pruneFactor, chain);
    }
    auto [it, end] = boost::edges(graph);
    while (it != end) {
        // The iterator moves on first, because removing the edge would invalidate it.
        const SeqKmerGraph::Edge edge = *it++;
        if (graph.color(edge) != boost::black_color) graph.removeEdge(boost::source(edge, graph), edge);
    }
    removeSingletonOrphanVertices(graph);
}

void keepReferenceComponent(SeqGraph& graph) {
    using Vertex = SeqGraph::Vertex;
    const Vertex source = graph.referenceSource();
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) graph.color(*it) = boost::white_color;
    std::vector<Vertex> stack = traversalStack(graph);
    if (source) {
        graph.color(source) = boost::black_color;
        stack.push_back(source);
    }
    auto visit = [&](Vertex next) {
        // Marking on push, not on pop, lets a vertex enter the stack only once.
        if (graph.color(next) == boost::black_color) return;
        graph.color(next) = boost::black_color;
        stack.push_back(next);
    };
    while (!stack.empty()) {
        const Vertex v = stack.back();
        stack.pop_back();
        for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it) visit(boost::target(*it, graph));
        // A vertex that merely leads into a kept one stays too, even if the source cannot reach
        // it.
        for (auto [it, end] = boost::in_edges(v, graph); it != end; ++it) visit(boost::source(*it, graph));
    }
    // Without a source nothing is marked and the graph empties.
    auto [it, end] = boost::vertices(graph);
    while (it != end) {
        const Vertex v = *it++;
        if (graph.color(v) != boost::black_color) graph.removeVertex(v);
    }
}

namespace {

// Marks black every non-reference edge reachable from the queued edges,
// walking against the edges (backward) or along them. Edges are only marked
// here and removed afterwards, so the queue never holds a freed edge.
void markOutsideSpan(SeqGraph& graph, std::deque<SeqGraph::Edge>& queue, bool backward) {
    while (!queue.empty()) {
        const SeqGraph::Edge edge = queue.front();
        queue.pop_front();
        // An edge is expanded at most once, which ends the walk even on a cycle.
        if (graph.color(edge) == boost::black_color) continue;  // already taken out
        // A reference edge stops the walk: it stays unmarked and nothing is queued beyond it.
        if (graph.edgeData(edge).isRef) continue;
        if (backward) {
            for (auto [it, end] = boost::in_edges(boost::source(edge, graph), graph); it != end; ++it)
                queue.push_back(*it);
        } else {
            for (auto [it, end] = boost::out_edges(boost::target(edge, graph), graph); it != end; ++it)
                queue.push_back(*it);
        }
        graph.color(edge) = boost::black_color;
    }
}

}  // namespace

void trimOutsideReferenceSpan(SeqGraph& graph) {
    const SeqGraph::Vertex source = graph.referenceSource();
    const SeqGraph::Vertex sink = graph.referenceSink();
    if (!source || !sink) return;
    for (auto [it, end] = boost::edges(graph); it != end; ++it) graph.color(*it) = boost::white_color;
    std::deque<SeqGraph::Edge> queue;
    // With x -> y -> source, the edge y -> source is marked first, then x -> y; this walk does not
    // follow what y sends elsewhere.
    for (auto [it, end] = boost::in_edges(source, graph); it != end; ++it) queue.push_back(*it);
    markOutsideSpan(graph, queue, true);
    // The first walk has emptied the queue, but its marks stay, so edges it marked are not
    // expanded again.
    for (auto [it, end] = boost::out_edges(sink, graph); it != end; ++it) queue.push_back(*it);
    markOutsideSpan(graph, queue, false);
    auto [it, end] = boost::edges(graph);
    while (it != end) {
        const SeqGraph::Edge edge = *it++;
        if (graph.color(edge) == boost::black_color) graph.removeEdge(boost::source(edge, graph), edge);
    }
    removeSingletonOrphanVertices(graph);
}

std::unique_ptr<SeqGraph> toSequenceGraph(SeqKmerGraph& graph, int32_t* idCounter) {
    if (graph.kmerSize < 1) throw std::runtime_error("kmerSize must >= 1");
    auto sequences = std::make_unique<SeqGraph>(graph.kmerSize, idCounter);
    std::vector<SeqGraph::Vertex> made;
    made.reserve(boost::num_vertices(graph));
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        // Remembers where this vertex's counterpart sits in made, so the edge loop can find both
        // ends.
        graph.scratchIndex(*it) = static_cast<uint32_t>(made.size());
        const MultiSampleKmerVertex& kmerVertex = graph.vertexData(*it);
        const SeqGraph::Vertex v = sequences->addVertex();
        SeqStringVertex& data = sequences->vertexData(v);
        // Neighbouring kmers overlap in all but one base: ACG -> CGT becomes ACG -> T, which still
        // spells ACGT.
        data.sequence = kmerVertex.shownBases(graph.inDegree(*it) > 0);
        data.info = kmerVertex.info;
        data.id = sequences->nextId();
        made.push_back(v);
    }
    for (auto [it, end] = boost::edges(graph); it != end; ++it) {
        const MultiSampleEdge& edge = graph.edgeData(*it);
        // Only the reference mark and the multiplicity pass over; the pruning weight does not, so
        // pruning by it belongs before this step.
        sequences->addEdge(made[graph.scratchIndex(boost::source(*it, graph))],
                           made[graph.scratchIndex(boost::target(*it, graph))],
                           SimpleEdge(edge.isRef, edge.multiplicity));
    }
    return sequences;
}

}  // namespace GRAPH
