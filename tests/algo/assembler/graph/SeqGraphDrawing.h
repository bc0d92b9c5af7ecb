#pragma once
// Sequence graphs drawn as edge lists: "FROM>TO" with an optional ":count"
// and "r" for a reference edge ("ACG>T:3r"); an entry without ">" is a
// vertex alone. A vertex is named by its bases; "#tag" after them tells
// vertices with the same bases apart, and a name that is only "#tag" has
// none. Vertices are added in the order first drawn and numbered from the
// counter's start.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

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
