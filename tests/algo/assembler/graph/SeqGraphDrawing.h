// Small sequence graphs drawn as lists, and the dot text they are compared by.
#pragma once
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

// Sequence graphs drawn as edge lists: "FROM>TO" with an optional ":count"
// and "r" for a reference edge ("ACG>T:3r"); an entry without ">" is a
// vertex alone. A vertex is named by its bases; "#tag" after them tells
// vertices with the same bases apart, and a name that is only "#tag" has
// none. Vertices are added in the order first drawn and numbered from the
// counter's start.
class SeqGraphDrawing {
public:
    explicit SeqGraphDrawing(const std::vector<std::string>& entries, int32_t kmerSize = 3, int32_t firstId = 100)
        : ids(firstId), graph(std::make_unique<GRAPH::SeqGraph>(kmerSize, &ids)) {
        for (const std::string& entry : entries) {
            const size_t arrow = entry.find('>');
            if (arrow == std::string::npos) {
                vertex(entry);
                continue;
            }
            const size_t colon = entry.find(':');
            const std::string from = entry.substr(0, arrow);
            const std::string to =
                entry.substr(arrow + 1, colon == std::string::npos ? std::string::npos : colon - arrow - 1);
            GRAPH::SimpleEdge edge(false, 1);
            if (colon != std::string::npos) {
                edge.multiplicity = std::stoi(entry.substr(colon + 1));
                edge.isRef = entry.back() == 'r';
            }
            const GRAPH::SeqGraph::Vertex source = vertex(from);
            graph->addEdge(source, vertex(to), edge);
        }
    }

    GRAPH::SeqGraph::Vertex vertex(const std::string& name) {
        const auto found = byName.find(name);
        if (found != byName.end()) return found->second;
        const GRAPH::SeqGraph::Vertex v = graph->addVertex();
        graph->vertexData(v).sequence = name.substr(0, name.find('#'));
        graph->vertexData(v).id = graph->nextId();
        byName[name] = v;
        return v;
    }

    int32_t ids;
    std::unique_ptr<GRAPH::SeqGraph> graph;
    std::map<std::string, GRAPH::SeqGraph::Vertex> byName;
};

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
