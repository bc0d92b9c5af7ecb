/*
 * Pulls the bases that sibling vertices share at their starts and ends into single vertices, so
 * that only the differing parts stay parallel. factorDiamond and factorTails check the shape below
 * one vertex, then run a SplitSharedSequence in a fixed order: the constructor finds the shared
 * ends, buildSplitGraph lays out the replacement in a separate graph while the originals are still
 * readable, and applyToGraph swaps it in. Both graphs number vertices from one counter.
 */
#include "algo/assembler/graph/SplitSharedSequence.h"

#include <algorithm>
#include <stdexcept>

namespace GRAPH {

namespace {

// The whole payload is copied, id included, so a vertex keeps the number it drew in the split
// graph.
SeqGraph::Vertex copyVertex(SeqGraph& into, const SeqStringVertex& data) {
    const SeqGraph::Vertex v = into.addVertex();
    into.vertexData(v) = data;
    return v;
}

bool anyReferenceEdge(const SeqGraph& graph, SeqGraph::Vertex v, bool incoming) {
    if (incoming) {
        for (auto [it, end] = boost::in_edges(v, graph); it != end; ++it)
            if (graph.edgeData(*it).isRef) return true;
    } else {
        for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it)
            if (graph.edgeData(*it).isRef) return true;
    }
    return false;
}

}  // namespace

// Keeps pointers to both arguments, so graph and vector must outlive this object.
SplitSharedSequence::SplitSharedSequence(SeqGraph& sequenceGraph, const std::vector<Vertex>& vertices)
    : graph(&sequenceGraph), toSplits(&vertices) {
    if (vertices.size() < 2) throw std::runtime_error("number of toSplits < 2");
    commonPrefixAndSuffix();
}

// The suffix may use only what the prefix leaves of the shortest sequence, so the two never
// overlap in any sequence. ACCT and ACT give prefix AC and suffix T, with middles C and nothing.
void SplitSharedSequence::commonPrefixAndSuffix() {
    const std::vector<Vertex>& vertices = *toSplits;
    size_t shortest = graph->vertexData(vertices[0]).sequence.size();
    for (Vertex v : vertices) shortest = std::min(shortest, graph->vertexData(v).sequence.size());
    prefix.clear();
    suffix.clear();
    if (shortest < 1) return;
    const std::string& first = graph->vertexData(vertices[0]).sequence;
    size_t prefixLength = 0;
    for (; prefixLength < shortest; ++prefixLength) {
        bool same = true;
        for (Vertex v : vertices) same = same && graph->vertexData(v).sequence[prefixLength] == first[prefixLength];
        if (!same) break;
    }
    size_t suffixLength = 0;
    // AC and ACAC skip this: the prefix AC uses up the shorter one, so the suffix stays empty.
    if (prefixLength < shortest) {
        for (; suffixLength < shortest - prefixLength; ++suffixLength) {
            const char base = first[first.size() - 1 - suffixLength];
            bool same = true;
            for (Vertex v : vertices) {
                const std::string& sequence = graph->vertexData(v).sequence;
                same = same && sequence[sequence.size() - 1 - suffixLength] == base;
            }
            if (!same) break;
        }
    }
    prefix = first.substr(0, prefixLength);
    suffix = first.substr(first.size() - suffixLength);
}

// A single edge passes on its flag and count. With none or several there is no one count to copy,
// so it is 0 and the flag follows mid's own reference status.
SimpleEdge SplitSharedSequence::sideEdge(Vertex mid, bool incoming) const {
    const uint32_t degree = incoming ? graph->inDegree(mid) : graph->outDegree(mid);
    if (degree != 1) return SimpleEdge(graph->isReferenceVertex(mid), 0);
    const SeqGraph::Edge only = incoming ? *boost::in_edges(mid, *graph).first : *boost::out_edges(mid, *graph).first;
    const SimpleEdge& data = graph->edgeData(only);
    return SimpleEdge(data.isRef, data.multiplicity);
}

void SplitSharedSequence::buildSplitGraph() {
    splitGraph.reset();
    newMiddles.clear();
    if (graph->kmerSize < 1) throw std::runtime_error("kmerSize must >= 1");
    splitGraph = std::make_unique<SeqGraph>(graph->kmerSize, graph->idCounterPointer());
    SeqGraph& split = *splitGraph;
    auto addSequence = [&split](const std::string& sequence) {
        const Vertex v = split.addVertex();
        split.vertexData(v).sequence = sequence;
        split.vertexData(v).id = split.nextId();
        return v;
    };
    // Both ends are made, and take ids, even when empty: every path here runs between them, and
    // applyToGraph decides whether to copy them.
    prefixVertex = addSequence(prefix);
    suffixVertex = addSequence(suffix);
    for (Vertex mid : *toSplits) {
        const SimpleEdge in = sideEdge(mid, true);
        const SimpleEdge out = sideEdge(mid, false);
        const std::string& sequence = graph->vertexData(mid).sequence;
        const int64_t remainder = static_cast<int64_t>(sequence.size()) - static_cast<int64_t>(prefix.size()) -
                                  static_cast<int64_t>(suffix.size());
        // Nothing is left between the shared ends. Sides counted 3 and 4 become one direct edge
        // counted 7, and addEdge merges further such sequences into it.
        if (remainder < 1) {
            split.addEdge(prefixVertex, suffixVertex,
                          SimpleEdge(in.isRef || out.isRef, in.multiplicity + out.multiplicity));
            continue;
        }
        const Vertex middle = addSequence(sequence.substr(prefix.size(), static_cast<size_t>(remainder)));
        newMiddles.push_back(middle);
        split.addEdge(prefixVertex, middle, in);
        split.addEdge(middle, suffixVertex, out);
    }
}

// Can run once per object, since toSplits names removed vertices afterwards. Either neighbour may
// be null.
void SplitSharedSequence::applyToGraph(Vertex top, Vertex bottom) {
    if (!splitGraph) throw std::runtime_error("splitGraph is NULL");
    SeqGraph& split = *splitGraph;
    for (Vertex v : *toSplits) graph->removeVertex(v);

    // Where each split-graph vertex went in the sequence graph, through the
    // split graph's scratch index.
    std::vector<Vertex> placed;
    auto place = [&](Vertex splitVertex, Vertex v) {
        split.scratchIndex(splitVertex) = static_cast<uint32_t>(placed.size());
        placed.push_back(v);
    };
    auto placedOf = [&](Vertex splitVertex) { return placed[split.scratchIndex(splitVertex)]; };
    for (Vertex middle : newMiddles) place(middle, copyVertex(*graph, split.vertexData(middle)));

    const bool onlyPrefixSuffix =
        split.edgeBetween(prefixVertex, suffixVertex).second && split.outDegree(prefixVertex) == 1;
    // An empty end is skipped and the middles join top or bottom directly. Without that neighbour
    // an empty vertex is still made while middles remain, so their edges have something to attach
    // to.
    const bool needPrefix = !prefix.empty() || (!top && !onlyPrefixSuffix);
    const bool needSuffix = !suffix.empty() || (!bottom && !onlyPrefixSuffix);

    Vertex topForConnect = top;
    if (needPrefix) {
        topForConnect = copyVertex(*graph, split.vertexData(prefixVertex));
        if (top) graph->addEdge(top, topForConnect, SimpleEdge(anyReferenceEdge(split, prefixVertex, false), 1));
    }
    place(prefixVertex, topForConnect);
    Vertex bottomForConnect = bottom;
    if (needSuffix) {
        bottomForConnect = copyVertex(*graph, split.vertexData(suffixVertex));
        if (bottom)
            graph->addEdge(bottomForConnect, bottom, SimpleEdge(anyReferenceEdge(split, suffixVertex, true), 1));
    }
    place(suffixVertex, bottomForConnect);

    if (topForConnect) {
        for (auto [it, end] = boost::out_edges(prefixVertex, split); it != end; ++it) {
            const Vertex target = boost::target(*it, split);
            if (target != suffixVertex) {
                graph->addEdge(topForConnect, placedOf(target), split.edgeData(*it));
            } else if (bottomForConnect) {
                // Without a bottom, identical tails collapse into the prefix vertex alone and this
                // edge is dropped.
                graph->addEdge(topForConnect, bottomForConnect, split.edgeData(*it));
            }
        }
    }
    if (bottomForConnect) {
        for (auto [it, end] = boost::in_edges(suffixVertex, split); it != end; ++it) {
            const Vertex source = boost::source(*it, split);
            // The direct edge was handled by the loop above; added again here, its count would be
            // doubled by addEdge.
            if (source != prefixVertex) graph->addEdge(placedOf(source), bottomForConnect, split.edgeData(*it));
        }
    }
}

bool factorDiamond(SeqGraph& graph, SeqGraph::Vertex top) {
    std::vector<SeqGraph::Vertex> middles;
    for (auto [it, end] = boost::out_edges(top, graph); it != end; ++it) middles.push_back(boost::target(*it, graph));
    if (middles.size() < 2) return false;
    SeqGraph::Vertex bottom = nullptr;
    for (SeqGraph::Vertex middle : middles) {
        // Each middle must be entered from top alone and lead only to bottom, since other links
        // would be lost with it.
        if (graph.outDegree(middle) < 1 || graph.inDegree(middle) != 1) return false;
        for (auto [it, end] = boost::out_edges(middle, graph); it != end; ++it) {
            const SeqGraph::Vertex target = boost::target(*it, graph);
            if (!bottom) bottom = target;
            if (target != bottom) return false;
        }
    }
    // Bottom may be entered by the middles alone.
    if (graph.inDegree(bottom) != middles.size()) return false;
    SplitSharedSequence splitter(graph, middles);
    if (splitter.prefix.empty() && splitter.suffix.empty()) {
        // The ids the prefix and suffix vertices would have taken.
        *graph.idCounterPointer() += 2;
        return false;
    }
    splitter.buildSplitGraph();
    splitter.applyToGraph(top, bottom);
    return true;
}

bool factorTails(SeqGraph& graph, SeqGraph::Vertex top) {
    std::vector<SeqGraph::Vertex> tails;
    for (auto [it, end] = boost::out_edges(top, graph); it != end; ++it) tails.push_back(boost::target(*it, graph));
    if (tails.size() < 2) return false;
    for (SeqGraph::Vertex tail : tails)
        if (graph.outDegree(tail) != 0 || graph.inDegree(tail) > 1) return false;
    SplitSharedSequence splitter(graph, tails);
    // One shared end of 10 bases is enough: lengths 4 and 10 go on, 9 and 9 do not. Returning here
    // leaves the id counter as it was.
    if (splitter.prefix.size() < 10 && splitter.suffix.size() < 10) return false;
    splitter.buildSplitGraph();
    splitter.applyToGraph(top, nullptr);
    return true;
}

}  // namespace GRAPH
