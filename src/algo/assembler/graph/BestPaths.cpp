// Best paths to the reference sink in one memoised depth-first pass: every
// vertex keeps its own best paths, made by a lazy k-way merge of its
// successors' lists through a max-heap, so no list is built twice and none
// holds more than the paths asked for. The walk keeps an explicit stack, so
// a long graph never deepens the call stack.
#include "algo/assembler/graph/BestPaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace GRAPH {

namespace {
using Vertex = SeqGraph::Vertex;
using OutEdgeIterator = boost::graph_traits<SeqGraph::Base::Base>::out_edge_iterator;

// Keys compare as key x 10^8 rounded to the nearest integer (halves away
// from zero), so keys that differ only by rounding noise tie and the heap's
// own order decides. 64 bits: scores of deep regions reach far below the
// -21.47 that 32 bits would hold.
int64_t scaledScore(double score) {
    const double scaled = score * 1e8;
    if (!(scaled > -9.2e18)) return INT64_MIN;  // NaN too
    if (scaled > 9.2e18) return INT64_MAX;
    return std::llround(scaled);
}

// One out-edge's offer in a vertex's merge: the next path of the successor's
// list behind this edge.
struct PathCandidate {
    bool edgeIsRef;
    double edgeScore;
    const std::vector<ScoredPath>* successorPaths;
    size_t index;
    double key;
    int64_t scaledKey;
};

// The max-heap of the merge, as an array; its push and pop decide the order
// of candidates with equal keys, so they are written out.
void pushCandidate(std::vector<PathCandidate>& heap, const PathCandidate& candidate) {
    heap.push_back(candidate);
    size_t i = heap.size() - 1;
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (heap[i].scaledKey <= heap[parent].scaledKey) break;
        std::swap(heap[i], heap[parent]);
        i = parent;
    }
}

PathCandidate popCandidate(std::vector<PathCandidate>& heap) {
    const PathCandidate top = heap.front();
    if (heap.size() == 1) {
        heap.clear();
        return top;
    }
    heap.front() = heap.back();
    heap.pop_back();
    const size_t size = heap.size();
    size_t u = 0;
    while (u < size / 2) {
        size_t child = 2 * u + 1;
        if (child + 1 < size && heap[child + 1].scaledKey > heap[child].scaledKey) ++child;
        if (heap[child].scaledKey <= heap[u].scaledKey) break;
        std::swap(heap[child], heap[u]);
        u = child;
    }
    return top;
}

enum class State : uint8_t { NEW, OPEN, DONE };

// A vertex whose out-edges are being visited: the edge to take up next and
// the merge gathered so far.
struct Frame {
    Vertex vertex;
    OutEdgeIterator next, end;
    std::vector<PathCandidate> heap;
    double multiplicitySum = 0;
    size_t pathTotal = 0;
};

class Search {
public:
    Search(SeqGraph& g, int max, bool dump) : graph(g), maxPaths(size_t(std::max(max, 0))), debug(dump) {}

    // Renumbers the vertices by their position, remembering the old ids
    // for the dump, and makes one empty memo entry per vertex.
    void renumber() {
        for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
            int32_t& id = graph.vertexData(*it).id;
            originalIds.push_back(id);
            id = int32_t(originalIds.size() - 1);
        }
        lists.resize(originalIds.size());
        states.assign(originalIds.size(), State::NEW);
    }

    void run(Vertex source, Vertex referenceSink, std::vector<ScoredPath>& paths) {
        sink = referenceSink;
        extend(source);
        paths = std::move(lists[index(source)]);
    }

private:
    size_t index(Vertex v) const { return size_t(graph.vertexData(v).id); }

    void extend(Vertex start) {
        if (states[index(start)] != State::NEW) return;
        std::vector<Frame> stack;
        open(start, stack);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.end) {
                close(frame);
                stack.pop_back();
                continue;
            }
            const Vertex target = boost::target(*frame.next, graph);
            if (states[index(target)] == State::NEW) {
                open(target, stack);  // frame may move: taken up again on return
                continue;
            }
            offer(frame, *frame.next, target);
            ++frame.next;
        }
    }

    // A vertex without out-edges is done at once: the sink with itself as
    // its only path, any other with none.
    void open(Vertex v, std::vector<Frame>& stack) {
        const size_t at = index(v);
        if (graph.outDegree(v) == 0) {
            if (v == sink && maxPaths > 0) lists[at].push_back({0.0, graph.vertexData(v).sequence, true});
            states[at] = State::DONE;
            return;
        }
        states[at] = State::OPEN;
        auto [first, last] = boost::out_edges(v, graph);
        stack.push_back({v, first, last, {}, 0, 0});
    }

    // The edge's successor offers its best path. Successors without paths
    // (dead ends) neither offer nor weigh in the normalisation; neither does
    // a successor still open, which only an edge closing a cycle reaches.
    void offer(Frame& frame, SeqGraph::Edge edge, Vertex target) {
        const size_t at = index(target);
        if (states[at] != State::DONE || lists[at].empty()) return;
        const SimpleEdge& data = graph.edgeData(edge);
        const double multiplicity = std::max(double(data.multiplicity), 0.5);
        frame.multiplicitySum += multiplicity;
        frame.pathTotal += lists[at].size();
        const double edgeScore = std::log10(multiplicity);
        const double key = edgeScore + lists[at].front().score;
        pushCandidate(frame.heap, {data.isRef, edgeScore, &lists[at], 0, key, scaledScore(key)});
    }

    // Each edge's score becomes its share of the productive out-edges, then
    // the merge fills the vertex's list best first.
    void close(Frame& frame) {
        const Vertex v = frame.vertex;
        const size_t at = index(v);
        if (!frame.heap.empty()) {
            const double norm = std::log10(frame.multiplicitySum);
            for (PathCandidate& c : frame.heap) {
                c.edgeScore -= norm;
                c.key -= norm;
                c.scaledKey = scaledScore(c.key);
            }
        }
        std::vector<ScoredPath>& list = lists[at];
        const std::string& sequence = graph.vertexData(v).sequence;
        list.reserve(std::min(maxPaths, frame.pathTotal));
        while (list.size() < maxPaths && !frame.heap.empty()) {
            PathCandidate c = popCandidate(frame.heap);
            const ScoredPath& path = (*c.successorPaths)[c.index];
            list.push_back({c.edgeScore + path.score, sequence + path.bases, path.isRef && c.edgeIsRef});
            if (c.index + 1 < c.successorPaths->size()) {
                ++c.index;
                c.key = (*c.successorPaths)[c.index].score + c.edgeScore;
                c.scaledKey = scaledScore(c.key);
                pushCandidate(frame.heap, c);
            }
        }
        states[at] = State::DONE;
        if (debug) dump(at, list);
    }

    void dump(size_t at, const std::vector<ScoredPath>& list) const {
        std::string text = "id v" + std::to_string(originalIds[at]) + "\n";
        for (size_t i = 0; i < list.size(); ++i) {
            const ScoredPath& path = list[i];
            text += std::to_string(i) + " bases=" + path.bases + ",isRef=" + (path.isRef ? 't' : 'f') +
                    ",score=" + std::to_string(scaledScore(path.score)) + "*.00000001\n";
        }
        fputs(text.c_str(), stderr);
    }

    SeqGraph& graph;
    const size_t maxPaths;
    const bool debug;
    Vertex sink = nullptr;
    std::vector<int32_t> originalIds;
    std::vector<std::vector<ScoredPath>> lists;
    std::vector<State> states;
};
}  // namespace

void findBestPaths(SeqGraph& graph, int maxPaths, std::vector<ScoredPath>& paths, bool debug) {
    Search search(graph, maxPaths, debug);
    search.renumber();
    paths.clear();
    const Vertex source = graph.referenceSource();
    if (!source) return;
    search.run(source, graph.referenceSink(), paths);
}

}  // namespace GRAPH
