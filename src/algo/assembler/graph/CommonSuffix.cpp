/*
 * Simplifies a sequence graph above one vertex, the bottom, by working on the ends its
 * predecessors share. Splitting cuts the shared end off each predecessor into a separate vertex;
 * the bottom's predecessors then all carry the same sequence, which is the form merging needs to
 * fuse them with the bottom. Both steps check first, then add new vertices and copy edges to them,
 * and only then remove the old ones, so a refusal leaves vertices and edges as they were.
 */
#include "algo/assembler/graph/CommonSuffix.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace GRAPH {

namespace {

using Vertex = SeqGraph::Vertex;

// Holds one entry for each edge, so parallel edges repeat a vertex. The copy lets callers add and
// remove edges without upsetting this walk.
std::vector<Vertex> predecessors(const SeqGraph& graph, Vertex bottom) {
    std::vector<Vertex> preds;
    for (auto [it, end] = boost::in_edges(bottom, graph); it != end; ++it) preds.push_back(boost::source(*it, graph));
    return preds;
}

bool onlyEdgeLeadsTo(const SeqGraph& graph, Vertex v, Vertex bottom) {
    return graph.outDegree(v) == 1 && boost::target(*boost::out_edges(v, graph).first, graph) == bottom;
}

// No predecessor is the bottom itself or follows it, and each leads only
// into it.
bool canSplitAbove(const SeqGraph& graph, Vertex bottom, const std::vector<Vertex>& preds) {
    for (Vertex p : preds) {
        // A single out-edge also means that no predecessor is listed twice, so the split handles
        // and removes each one once.
        if (p == bottom || !onlyEdgeLeadsTo(graph, p, bottom)) return false;
        if (graph.edgeBetween(bottom, p).second) return false;
    }
    return true;
}

std::string commonSuffix(const SeqGraph& graph, const std::vector<Vertex>& vertices) {
    // Needs at least one vertex. The shortest sequence bounds the scan, so an index counted from
    // the end never drops below zero.
    size_t shortest = graph.vertexData(vertices[0]).sequence.size();
    for (Vertex v : vertices) shortest = std::min(shortest, graph.vertexData(v).sequence.size());
    const std::string& first = graph.vertexData(vertices[0]).sequence;
    size_t length = 0;
    for (; length < shortest; ++length) {
        const char base = first[first.size() - 1 - length];
        bool same = true;
        for (Vertex v : vertices) {
            const std::string& sequence = graph.vertexData(v).sequence;
            same = same && sequence[sequence.size() - 1 - length] == base;
        }
        if (!same) break;
    }
    return first.substr(first.size() - length);
}

Vertex addSequence(SeqGraph& graph, std::string sequence) {
    const Vertex v = graph.addVertex();
    graph.vertexData(v).sequence = std::move(sequence);
    graph.vertexData(v).id = graph.nextId();
    return v;
}

// Keeps the split when the first reference source among the predecessors is
// nothing but the shared end: splitting would leave the reference path
// starting at a copy of it.
bool referenceSourceIsTheSuffix(const SeqGraph& graph, const std::vector<Vertex>& preds, size_t suffixLength) {
    for (Vertex p : preds)
        if (graph.isReferenceSource(p)) return graph.vertexData(p).sequence.size() == suffixLength;
    return false;
}

}  // namespace

bool splitCommonSuffix(SeqGraph& graph, Vertex bottom) {
    if (!bottom) throw std::runtime_error("v is NULL_Vertex");
    if (graph.inDegree(bottom) < 2) return false;
    const std::vector<Vertex> preds = predecessors(graph, bottom);
    if (!canSplitAbove(graph, bottom, preds)) return false;
    // With predecessors "AACG" and "TCG" the suffix is "CG", which leaves "AA" and "T" in front of
    // two separate "CG" vertices.
    const std::string suffix = commonSuffix(graph, preds);
    graph.nextId();  // the template vertex of the shared end
    if (suffix.empty()) return false;
    if (referenceSourceIsTheSuffix(graph, preds, suffix.size())) return false;
    // When every predecessor is the suffix alone, a split would only swap them for equal copies.
    if (std::all_of(preds.begin(), preds.end(),
                    [&](Vertex p) { return graph.vertexData(p).sequence.size() == suffix.size(); }))
        return false;
    for (Vertex p : preds) {
        const SimpleEdge toBottom = graph.edgeData(*boost::out_edges(p, graph).first);
        const std::string& sequence = graph.vertexData(p).sequence;
        const Vertex shared = addSequence(graph, suffix);
        // A predecessor that is the suffix alone has no front part, so its in-edges go straight to
        // the copy.
        Vertex incomingTaker = shared;
        if (sequence.size() > suffix.size()) {
            incomingTaker = addSequence(graph, sequence.substr(0, sequence.size() - suffix.size()));
            graph.addEdge(incomingTaker, shared, SimpleEdge(toBottom.isRef, 1));
        }
        // The old edge's data stays on the way into the bottom; the inner edge above takes just
        // its reference mark, with multiplicity 1.
        graph.addEdge(shared, bottom, toBottom);
        for (auto [it, end] = boost::in_edges(p, graph); it != end; ++it)
            graph.addEdge(boost::source(*it, graph), incomingTaker, graph.edgeData(*it));
    }
    for (Vertex p : preds) graph.removeVertex(p);
    return true;
}

bool splitCommonSuffixes(SeqGraph& graph, std::set<int32_t>& tried) {
    bool anySplit = false;
    for (bool again = true; again;) {
        again = false;
        for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
            // The id goes in before the attempt, so a vertex that could not be split is not tried
            // again, even after its surroundings change.
            if (!tried.insert(graph.vertexData(*it).id).second) continue;
            if (splitCommonSuffix(graph, *it)) {
                again = anySplit = true;
                break;  // the walk starts again over the changed graph
            }
        }
    }
    return anySplit;
}

bool mergeCommonSuffix(SeqGraph& graph, Vertex bottom) {
    if (!bottom) return false;
    const std::vector<Vertex> preds = predecessors(graph, bottom);
    if (preds.empty()) return false;
    const std::string& shared = graph.vertexData(preds[0]).sequence;
    for (Vertex p : preds) {
        if (!onlyEdgeLeadsTo(graph, p, bottom) || graph.inDegree(p) < 1) return false;
        if (graph.vertexData(p).sequence != shared) return false;
    }
    // The bottom's out-edges as they were before the merge: in a cyclic graph
    // the bottom may feed a predecessor, and the edge bottom -> merged made
    // for it must not come back as a self-loop of the merged vertex.
    const std::vector<SeqGraph::Edge> outEdges = graph.outEdgeList(bottom);
    // Two "CG" predecessors above "TT" become one "CGTT". The text shared refers to belongs to a
    // predecessor, so it is read before the removals.
    const Vertex merged = addSequence(graph, shared + graph.vertexData(bottom).sequence);
    for (Vertex p : preds)
        for (auto [it, end] = boost::in_edges(p, graph); it != end; ++it)
            graph.addEdge(boost::source(*it, graph), merged, graph.edgeData(*it));
    for (const SeqGraph::Edge& e : outEdges) graph.addEdge(merged, boost::target(e, graph), graph.edgeData(e));
    bool bottomIsPredecessor = false;
    for (Vertex p : preds) {
        bottomIsPredecessor = bottomIsPredecessor || p == bottom;
        graph.removeVertex(p);
    }
    // A bottom with a self-loop is in its own predecessor list and is already gone here, so it
    // must not be removed twice.
    if (!bottomIsPredecessor) graph.removeVertex(bottom);
    return true;
}

}  // namespace GRAPH
