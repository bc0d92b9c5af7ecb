#pragma once
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "algo/assembler/graph/GraphPayloads.h"

namespace GRAPH {

struct vertex_data_t {
    using kind = boost::vertex_property_tag;
};
struct edge_data_t {
    using kind = boost::edge_property_tag;
};

// The allocator of the graphs' lists and edge vectors. A region's graphs
// make and drop many small blocks of few sizes (vertex and edge list nodes,
// edge vectors of one, two or four entries), so each thread keeps the blocks
// it frees per type and count (up to poolLimit of each) and hands them out
// again before asking the heap. One freed node per type is kept apart as the
// spare: boost allocates a vertex before the list node that links it in, and
// loses the vertex when the node's allocation fails; reserving the node
// first (reserveNode) leaves nothing to fail after the vertex is made.
template <class T>
struct SpareNodeAllocator {
    using value_type = T;
    static constexpr size_t pooledCounts = 4;  // blocks of 1 to 4 entries are kept
    static constexpr uint32_t poolLimit = 8192;

    SpareNodeAllocator() = default;
    template <class U>
    SpareNodeAllocator(const SpareNodeAllocator<U>&) {}

    T* allocate(size_t n) {
        Slot& s = slot();
        if (n == 1 && s.spare) return std::exchange(s.spare, nullptr);
        if (n >= 1 && n <= pooledCounts) {
            Pool& pool = s.pools[n - 1];
            if (pool.head) {
                FreeBlock* block = pool.head;
                pool.head = block->next;
                --pool.count;
                // The kept blocks of a dropped graph are cold by the time
                // the next graph takes them, and reading a block's link was
                // most of a graph edge's cost: the next block is fetched
                // while this one is filled.
                __builtin_prefetch(pool.head, 1);
                return reinterpret_cast<T*>(block);
            }
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
        static_assert(sizeof(T) >= sizeof(FreeBlock) && alignof(T) >= alignof(FreeBlock),
                      "a pooled block must hold its link");
        Slot& s = slot();
        if (n == 1 && !s.spare) {
            s.spare = p;
            return;
        }
        if (n >= 1 && n <= pooledCounts && s.pools[n - 1].count < poolLimit) {
            Pool& pool = s.pools[n - 1];
            pool.head = ::new (static_cast<void*>(p)) FreeBlock{pool.head};
            ++pool.count;
            return;
        }
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const SpareNodeAllocator<U>&) const { return true; }

private:
    // A kept block links to the next one through its own storage.
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Pool {
        FreeBlock* head = nullptr;
        uint32_t count = 0;
    };
    struct Slot {
        T* spare = nullptr;
        Pool pools[pooledCounts];
        ~Slot() {
            if (spare) std::allocator<T>().deallocate(spare, 1);
            for (size_t i = 0; i < pooledCounts; ++i) {
                while (FreeBlock* block = pools[i].head) {
                    pools[i].head = block->next;
                    std::allocator<T>().deallocate(reinterpret_cast<T*>(block), i + 1);
                }
            }
        }
    };
    static Slot& slot() {
        thread_local Slot s;
        return s;
    }
};

// Select std::list and std::vector with the spare-node allocator in boost's
// adjacency list.
struct spareListS {};
struct spareVecS {};

// Makes sure the next node of a spare-node list of T comes from the spare,
// so that a push after this cannot fail for want of memory. Throws
// std::bad_alloc itself when no node can be had.
template <class T>
void reserveNode() {
    std::list<T, SpareNodeAllocator<T>> scratch;
    scratch.push_back(T());
}

}  // namespace GRAPH

namespace boost {
template <class ValueType>
struct container_gen<GRAPH::spareListS, ValueType> {
    using type = std::list<ValueType, GRAPH::SpareNodeAllocator<ValueType>>;
};
template <class ValueType>
struct container_gen<GRAPH::spareVecS, ValueType> {
    using type = std::vector<ValueType, GRAPH::SpareNodeAllocator<ValueType>>;
};
template <>
struct parallel_edge_traits<GRAPH::spareListS> {
    using type = allow_parallel_edge_tag;
};
template <>
struct parallel_edge_traits<GRAPH::spareVecS> {
    using type = allow_parallel_edge_tag;
};
}  // namespace boost

namespace GRAPH {

// Vertices in a list (handles survive the removal of other vertices), out-
// and in-edges per vertex in vectors in the order added, all edges in one
// list, each from the thread's kept blocks where it can. The colours and the
// index are scratch marks of the passes. The payload comes first in a
// vertex's properties and the index is 32 bits (no graph comes near 2^32
// vertices), so that the small marks share one padded word after it: a
// kmer-graph vertex then stays within the sizes the heap recycles fastest
// (boost makes each vertex with plain new, out of reach of the kept blocks).
template <class V, class E>
using AssemblyAdjacencyList = boost::adjacency_list<
    spareVecS, spareListS, boost::bidirectionalS,
    boost::property<vertex_data_t, V,
                    boost::property<boost::vertex_color_t, boost::default_color_type,
                                    boost::property<boost::vertex_index_t, uint32_t>>>,
    boost::property<boost::edge_color_t, boost::default_color_type, boost::property<edge_data_t, E>>,
    boost::no_property, spareListS>;

template <class V, class E>
class DirectedGraph : public AssemblyAdjacencyList<V, E> {
public:
    using Base = AssemblyAdjacencyList<V, E>;
    using Vertex = typename boost::graph_traits<Base>::vertex_descriptor;
    using Edge = typename boost::graph_traits<Base>::edge_descriptor;

    DirectedGraph() = default;
    DirectedGraph(const DirectedGraph&) = delete;
    DirectedGraph& operator=(const DirectedGraph&) = delete;
    virtual ~DirectedGraph() = default;

    // Removes v with every edge that names it (a self-loop included); false
    // for no vertex.
    virtual bool removeVertex(Vertex v) {
        if (!v) return false;
        Base& graph = *this;
        while (boost::out_degree(v, graph) > 0) boost::remove_edge(*boost::out_edges(v, graph).first, graph);
        while (boost::in_degree(v, graph) > 0) boost::remove_edge(*boost::in_edges(v, graph).first, graph);
        boost::remove_vertex(v, graph);
        return true;
    }

    V& vertexData(Vertex v) { return boost::get(vertex_data_t(), *this, v); }
    const V& vertexData(Vertex v) const { return boost::get(vertex_data_t(), *this, v); }
    E& edgeData(Edge e) { return boost::get(edge_data_t(), *this, e); }
    const E& edgeData(Edge e) const { return boost::get(edge_data_t(), *this, e); }
    boost::default_color_type& color(Vertex v) { return boost::get(boost::vertex_color, *this, v); }
    boost::default_color_type& color(Edge e) { return boost::get(boost::edge_color, *this, e); }
    uint32_t& scratchIndex(Vertex v) { return boost::get(boost::vertex_index, *this, v); }

    uint32_t inDegree(Vertex v) const { return static_cast<uint32_t>(boost::in_degree(v, *this)); }
    uint32_t outDegree(Vertex v) const { return static_cast<uint32_t>(boost::out_degree(v, *this)); }

    // Copies of a vertex's edge lists, for passes that add edges next to
    // the ones they walk.
    std::vector<Edge> outEdgeList(Vertex v) const {
        auto [first, last] = boost::out_edges(v, *this);
        return std::vector<Edge>(first, last);
    }
    std::vector<Edge> inEdgeList(Vertex v) const {
        auto [first, last] = boost::in_edges(v, *this);
        return std::vector<Edge>(first, last);
    }
};

// The graph of one kmer size, with the reference ends the kmer-graph builder
// found and the counter its new vertices are numbered from.
template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
public:
    using Base = DirectedGraph<V, E>;
    using typename Base::Edge;
    using typename Base::Vertex;

    SeqBaseGraph(int32_t kmer, int32_t* counter) : kmerSize(kmer), idCounter(counter) {}

    bool removeVertex(Vertex v) override {
        // A cached end that goes stays gone: the search is not made again.
        if (v && v == referenceSourceCache) referenceSourceRemoved = true;
        if (v && v == referenceSinkCache) referenceSinkRemoved = true;
        return Base::removeVertex(v);
    }

    Vertex addVertex() {
        // The list holds the vertices' addresses.
        reserveNode<void*>();
        return boost::add_vertex(*this);
    }
    // Takes the next vertex number from the owner's counter.
    int32_t nextId() { return (*idCounter)++; }

    // Merges into an existing source -> target edge (counts added, reference
    // flag or-ed), else appends a copy of edge.
    Edge addEdge(Vertex source, Vertex target, const E& edge);
    // Appends a copy of edge as a new source -> target edge, for a caller
    // that knows there is none yet.
    Edge appendEdge(Vertex source, Vertex target, const E& edge);
    void removeEdge(Vertex /*source*/, Edge e) { boost::remove_edge(e, *this); }
    // Removes the edge source -> target; false when there is none.
    bool removeEdge(Vertex source, Vertex target) {
        auto [edge, found] = edgeBetween(source, target);
        if (found) boost::remove_edge(edge, *this);
        return found;
    }
    // The edge source -> target and true, or false when there is none.
    std::pair<Edge, bool> edgeBetween(Vertex source, Vertex target) const {
        for (auto [it, end] = boost::out_edges(source, *this); it != end; ++it)
            if (boost::target(*it, *this) == target) return {*it, true};
        return {Edge(), false};
    }

    void setReferenceSource(Vertex v) {
        referenceSourceCache = v;
        referenceSourceRemoved = false;
    }
    void setReferenceSink(Vertex v) {
        referenceSinkCache = v;
        referenceSinkRemoved = false;
    }
    // The cached end when one was set (none once it was removed), else the
    // first vertex in vertex order that starts (ends) a reference path.
    Vertex referenceSource() const { return referenceEnd(true); }
    Vertex referenceSink() const { return referenceEnd(false); }
    bool hasCachedReferenceSource() const { return referenceSourceCache != nullptr; }
    bool hasCachedReferenceSink() const { return referenceSinkCache != nullptr; }

    // Tests of one vertex. A reference vertex has a reference edge in or out
    // (or is the graph's only vertex). With a cached end, only that vertex
    // (while it is in the graph) is the source (sink); without one, the
    // source has reference edges out but none in, or is the only vertex, and
    // the sink the mirror image.
    bool isReferenceVertex(Vertex v) const {
        return hasReferenceEdge(v, true) || hasReferenceEdge(v, false) || boost::num_vertices(*this) == 1;
    }
    bool isReferenceSource(Vertex v) const { return isReferenceEnd(v, true); }
    bool isReferenceSink(Vertex v) const { return isReferenceEnd(v, false); }

    // The counter new vertices are numbered from; graphs made from this one
    // (copies, split graphs) share it so that ids keep rising.
    int32_t* idCounterPointer() const { return idCounter; }

    std::string vertexName(Vertex v) const { return this->vertexData(v).name(); }
    void writeDot(std::ostream& out, int pruneFactor, bool withHeader) const;

    int32_t kmerSize;

private:
    Vertex referenceEnd(bool source) const;
    bool isReferenceEnd(Vertex v, bool source) const;
    bool hasReferenceEdge(Vertex v, bool incoming) const;

    Vertex referenceSourceCache = nullptr;
    Vertex referenceSinkCache = nullptr;
    bool referenceSourceRemoved = false;
    bool referenceSinkRemoved = false;
    int32_t* idCounter;
};

template <class V, class E>
typename SeqBaseGraph<V, E>::Edge SeqBaseGraph<V, E>::addEdge(Vertex source, Vertex target, const E& edge) {
    for (auto [it, end] = boost::out_edges(source, *this); it != end; ++it) {
        if (boost::target(*it, *this) != target) continue;
        E& existing = this->edgeData(*it);
        existing.multiplicity += edge.multiplicity;
        existing.isRef = existing.isRef || edge.isRef;
        return *it;
    }
    return appendEdge(source, target, edge);
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Edge SeqBaseGraph<V, E>::appendEdge(Vertex source, Vertex target, const E& edge) {
    // boost's add_edge copies the edge's properties twice more on the way
    // to its list node; the node is made here in place, and the two
    // incidence entries follow in boost's order (edge list, out-edges of
    // source, in-edges of target). A failed push takes back what was added.
    using Graph = typename Base::Base;
    using StoredEdge = typename Graph::StoredEdge;
    Graph& graph = *this;
    auto& edges = graph.m_edges;
    edges.emplace_back(source, target, typename Graph::edge_property_type(boost::white_color, edge));
    const auto node = std::prev(edges.end());
    auto& outEdges = graph.out_edge_list(source);
    try {
        outEdges.push_back(StoredEdge(target, node, &edges));
        try {
            boost::in_edge_list(graph, target).push_back(StoredEdge(source, node, &edges));
        } catch (...) {
            outEdges.pop_back();
            throw;
        }
    } catch (...) {
        edges.erase(node);
        throw;
    }
    return Edge(source, target, &node->get_property());
}

template <class V, class E>
bool SeqBaseGraph<V, E>::hasReferenceEdge(Vertex v, bool incoming) const {
    if (incoming) {
        for (auto [it, end] = boost::in_edges(v, *this); it != end; ++it)
            if (this->edgeData(*it).isRef) return true;
    } else {
        for (auto [it, end] = boost::out_edges(v, *this); it != end; ++it)
            if (this->edgeData(*it).isRef) return true;
    }
    return false;
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex SeqBaseGraph<V, E>::referenceEnd(bool source) const {
    const Vertex cached = source ? referenceSourceCache : referenceSinkCache;
    if (cached) return (source ? referenceSourceRemoved : referenceSinkRemoved) ? nullptr : cached;
    const bool onlyVertex = boost::num_vertices(*this) == 1;
    for (auto [it, end] = boost::vertices(*this); it != end; ++it) {
        // The source has reference edges going out but none coming in; the
        // sink the mirror image.
        if (hasReferenceEdge(*it, source)) continue;
        if (hasReferenceEdge(*it, !source) || onlyVertex) return *it;
    }
    return nullptr;
}

template <class V, class E>
bool SeqBaseGraph<V, E>::isReferenceEnd(Vertex v, bool source) const {
    const Vertex cached = source ? referenceSourceCache : referenceSinkCache;
    if (cached) return !(source ? referenceSourceRemoved : referenceSinkRemoved) && v == cached;
    if (hasReferenceEdge(v, source)) return false;
    return hasReferenceEdge(v, !source) || boost::num_vertices(*this) == 1;
}

template <class V, class E>
void SeqBaseGraph<V, E>::writeDot(std::ostream& out, int pruneFactor, bool withHeader) const {
    if (withHeader) out << "digraph assemblyGraphs {\n";
    for (auto [it, end] = boost::edges(*this); it != end; ++it) {
        const std::string source = vertexName(boost::source(*it, *this));
        const std::string target = vertexName(boost::target(*it, *this));
        const E& edge = this->edgeData(*it);
        const bool weak = edge.multiplicity >= 1 && edge.multiplicity <= pruneFactor;
        out << '\t' << source << " -> " << target << " [" << (weak ? "style=dotted,color=grey," : "")
            << "label=\"" << edge.labelText() << "\"];\n";
        if (edge.isRef) out << '\t' << source << " -> " << target << " [color=red];\n";
    }
    for (auto [it, end] = boost::vertices(*this); it != end; ++it) {
        const V& vertex = this->vertexData(*it);
        out << '\t' << vertex.name() << " [label=\"" << vertex.shownBases(boost::in_degree(*it, *this) > 0)
            << vertex.info << "\",shape=box]\n";
    }
    if (withHeader) out << "}\n";
}

using SeqGraph = SeqBaseGraph<SeqStringVertex, SimpleEdge>;

}  // namespace GRAPH
