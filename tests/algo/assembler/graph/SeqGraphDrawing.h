// Small sequence graphs drawn as lists, and the dot text they are compared by.
#pragma once
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

namespace seqgraph_drawing {

using GRAPH::SeqGraph;
using GRAPH::SimpleEdge;

// An edge "FROM>TO:COUNT", with "r" after the count for a reference edge.
struct EdgeText {
    std::string from, to;
    int count = 1;
    bool isRef = false;
};

inline EdgeText parseEdge(const std::string& text) {
    const size_t arrow = text.find('>');
    const size_t colon = text.find(':');
    if (arrow == std::string::npos || colon == std::string::npos) throw std::invalid_argument(text);
    EdgeText edge{text.substr(0, arrow), text.substr(arrow + 1, colon - arrow - 1)};
    std::string count = text.substr(colon + 1);
    if (!count.empty() && count.back() == 'r') {
        edge.isRef = true;
        count.pop_back();
    }
    edge.count = std::stoi(count);
    return edge;
}

inline std::string dotOf(const SeqGraph& graph) {
    std::ostringstream out;
    graph.writeDot(out, 0, true);
    return out.str();
}

// A graph to work on. Vertices are named by labels, made in the order
// listed and numbered from the counter; a label's sequence is its text up
// to a '#', so "AC#1" and "AC#2" are two vertices with the sequence AC and
// "#e" has an empty one.
struct Drawing {
    Drawing(const std::vector<std::string>& vertices, const std::vector<std::string>& edges, int32_t firstId = 0,
            int32_t kmerSize = 3)
        : ids(firstId), graph(kmerSize, &ids) {
        for (const std::string& label : vertices) {
            const SeqGraph::Vertex v = graph.addVertex();
            graph.vertexData(v).sequence = label.substr(0, label.find('#'));
            graph.vertexData(v).id = graph.nextId();
            byLabel[label] = v;
        }
        for (const std::string& text : edges) {
            const EdgeText edge = parseEdge(text);
            graph.addEdge(at(edge.from), at(edge.to), SimpleEdge(edge.isRef, edge.count));
        }
    }
    SeqGraph::Vertex at(const std::string& label) const {
        auto found = byLabel.find(label);
        if (found == byLabel.end()) throw std::invalid_argument("no vertex " + label);
        return found->second;
    }
    std::string dot() const { return dotOf(graph); }

    int32_t ids;
    SeqGraph graph;
    std::map<std::string, SeqGraph::Vertex> byLabel;
};

// The dot text of the graph with these vertices "ID:SEQUENCE" in vertex
// order and these edges "ID>ID:COUNT[r]" in edge order.
inline std::string expectedDot(const std::vector<std::string>& vertices, const std::vector<std::string>& edges) {
    int32_t unused = 0;
    SeqGraph graph(3, &unused);
    std::map<std::string, SeqGraph::Vertex> byId;
    for (const std::string& text : vertices) {
        const size_t colon = text.find(':');
        const SeqGraph::Vertex v = graph.addVertex();
        graph.vertexData(v).id = std::stoi(text.substr(0, colon));
        graph.vertexData(v).sequence = text.substr(colon + 1);
        byId[text.substr(0, colon)] = v;
    }
    for (const std::string& text : edges) {
        const EdgeText edge = parseEdge(text);
        graph.addEdge(byId.at(edge.from), byId.at(edge.to), SimpleEdge(edge.isRef, edge.count));
    }
    return dotOf(graph);
}

}  // namespace seqgraph_drawing
