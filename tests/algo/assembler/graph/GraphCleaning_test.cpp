// The cleaning passes on small graphs drawn as edge lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/graph/GraphCleaning.h"

using namespace GRAPH;

namespace {

// Edges written "FROM>TO" with an optional ":weight" (the edge's count, which
// is also its pruning weight with capacity 1) and "r" for a reference edge.
struct EdgeSpec {
    std::string from, to;
    // An edge written without a colon gets weight 1 and is not a reference edge.
    int weight = 1;
    bool isRef = false;
};

// Splits at the arrow and the optional colon: "ACG>CGT:3r" has them at 3 and 7, so the ends are
// "ACG" and the 7 - 3 - 1 = 3 characters after the arrow, with weight 3 and the reference flag
// set. The text must hold an arrow.
EdgeSpec parse(const std::string& text) {
    EdgeSpec spec;
    const size_t arrow = text.find('>');
    const size_t colon = text.find(':');
    spec.from = text.substr(0, arrow);
    spec.to = text.substr(arrow + 1, colon == std::string::npos ? std::string::npos : colon - arrow - 1);
    if (colon != std::string::npos) {
        // std::stoi stops at the first character that is not a digit, so the trailing "r" does no
        // harm.
        spec.weight = std::stoi(text.substr(colon + 1));
        // The flag is looked for only after a colon, so a reference edge must spell out its
        // weight; "A>Cr" would name a vertex "Cr".
        spec.isRef = text.back() == 'r';
    }
    return spec;
}

// A kmer graph whose vertices are named by their kmers; the kmer records
// live in the fixture as the factory's would.
class KmerGraphDrawing {
public:
    explicit KmerGraphDrawing(const std::vector<std::string>& edges, int kmerSize = 3)
        : graph(kmerSize, &ids, 1) {
        for (const std::string& text : edges) {
            const EdgeSpec spec = parse(text);
            // Fetched in a statement of its own because C++ leaves the evaluation order of call
            // arguments open, and the expected vertex lists depend on the source being created
            // before the target.
            const auto from = vertex(spec.from);  // vertices in the order drawn
            graph.addEdge(from, vertex(spec.to), graph.createEdge(spec.isRef, spec.weight));
        }
    }
    // Returns the vertex already drawn under this name or creates it, so edges that repeat a name
    // share one vertex and tests can look vertices up later.
    SeqKmerGraph::Vertex vertex(const std::string& name) {
        auto found = byName.find(name);
        if (found != byName.end()) return found->second;
        // Appending to a deque leaves its existing elements in place. The vertex stores the
        // address of its kmer, and the kmer is built from the text's data pointer, so a vector
        // that reallocated would leave both dangling.
        const std::string& bases = texts.emplace_back(name);
        const Kmer& kmer = kmers.emplace_back(Kmer{bases.size(), bases.data(), 0});
        SeqKmerGraph::Vertex v = graph.addVertex();
        graph.vertexData(v).kmer = &kmer;
        graph.vertexData(v).id = graph.nextId();
        byName[name] = v;
        return v;
    }

    // Members are destroyed in reverse order, so the graph, declared last, goes before the kmers
    // and texts its vertices refer to. The counter likewise comes first because the graph is
    // constructed with its address.
    int32_t ids = 0;
    std::deque<std::string> texts;
    std::deque<Kmer> kmers;
    std::map<std::string, SeqKmerGraph::Vertex> byName;
    SeqKmerGraph graph;
};

// The same drawing for sequence graphs: the name itself becomes the vertex's sequence, so no
// separate records have to be kept alive. Vertex ids are not assigned here.
class CleaningDrawing {
public:
    explicit CleaningDrawing(const std::vector<std::string>& edges) : graph(3, &ids) {
        for (const std::string& text : edges) {
            const EdgeSpec spec = parse(text);
            const auto from = vertex(spec.from);
            graph.addEdge(from, vertex(spec.to), SimpleEdge(spec.isRef, spec.weight));
        }
    }
    SeqGraph::Vertex vertex(const std::string& name) {
        auto found = byName.find(name);
        if (found != byName.end()) return found->second;
        SeqGraph::Vertex v = graph.addVertex();
        graph.vertexData(v).sequence = name;
        byName[name] = v;
        return v;
    }

    int32_t ids = 0;
    std::map<std::string, SeqGraph::Vertex> byName;
    SeqGraph graph;
};

// Lists the vertices in the graph's own iteration order, each followed by a space, so expected
// strings end in a space and an empty graph gives an empty string.
template <class Graph>
std::string vertexNames(const Graph& graph) {
    std::string names;
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        const auto& data = graph.vertexData(*it);
        // The branch not taken is discarded at compile time, so it need not compile for the other
        // graph type.
        if constexpr (std::is_same_v<Graph, SeqGraph>) {
            names += data.sequence + " ";
        } else {
            // Built from pointer and length, so the bases need no terminating null.
            names += std::string(data.kmer->bases, data.kmer->length) + " ";
        }
    }
    return names;
}

template <class Graph>
std::string edgeNames(const Graph& graph) {
    std::string names;
    for (auto [it, end] = boost::edges(graph); it != end; ++it) {
        auto name = [&](auto v) {
            const auto& data = graph.vertexData(v);
            if constexpr (std::is_same_v<Graph, SeqGraph>) {
                return data.sequence;
            } else {
                return std::string(data.kmer->bases, data.kmer->length);
            }
        };
        names += name(boost::source(*it, graph)) + ">" + name(boost::target(*it, graph)) + " ";
    }
    return names;
}

}  // namespace

// The small cases separate a vertex merely met twice, where two branches join, from one met again
// on its own path, which alone is a cycle.
TEST(GraphCleaning, FindsCyclesWithoutRecursion) {
    struct Case {
        std::vector<std::string> edges;
        bool cycle;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"AAA>AAA"}, true},                                   // self-loop
        {{"ACG>CGT", "ACG>CGA", "CGT>GTT", "CGA>GTT"}, false},  // branches join again
        {{"ACG>CGT", "CGT>GTA", "GTA>TAC", "TAC>ACG"}, true},
        {{"TTT>ACG", "ACG>CGT", "CGT>GTA", "GTA>CGT"}, true},  // entered away from the ring's start
    };
    for (const Case& c : cases) {
        KmerGraphDrawing drawing(c.edges);
        EXPECT_EQ(hasCycles(drawing.graph), c.cycle) << testing::PrintToString(c.edges);
    }
    // Deep enough that a recursive visit would risk the stack.
    KmerGraphDrawing chain({});
    SeqKmerGraph::Vertex previous = chain.vertex("v0");
    for (int i = 1; i < 200000; ++i) {
        SeqKmerGraph::Vertex next = chain.vertex("v" + std::to_string(i));
        chain.graph.addEdge(previous, next, chain.graph.createEdge(false, 1));
        previous = next;
    }
    EXPECT_FALSE(hasCycles(chain.graph));
    // Looking up "v0" returns the existing first vertex, so this single edge turns the whole chain
    // into one ring and must flip the answer.
    chain.graph.addEdge(previous, chain.vertex("v0"), chain.graph.createEdge(false, 1));
    EXPECT_TRUE(hasCycles(chain.graph));
}

// With factor 2, a chain stays if at least one of its edges is a reference edge or has weight 2 or
// more; otherwise the whole chain goes.
TEST(GraphCleaning, PrunesChainsWithoutReferenceOrWeight) {
    struct Case {
        const char* name;
        std::vector<std::string> edges;
        std::string edgesLeft;
        std::string verticesLeft;
    };
    // In the last case AAC has two incoming edges and so splits the drawing into three chains.
    // TTT>AAC reaches 2 and stays, but its weight does not save AAC>ACC, which is judged alone
    // with weight 1.
    const std::vector<Case> cases = {
        {"one reference edge keeps its chain",
         {"AAA>AAC:1", "AAC>ACC:1r", "ACC>CCC:1"},
         "AAA>AAC AAC>ACC ACC>CCC ",
         "AAA AAC ACC CCC "},
        {"the last edge alone reaching the factor keeps the chain",
         {"AAA>AAC:1", "AAC>ACC:1", "ACC>CCC:2"},
         "AAA>AAC AAC>ACC ACC>CCC ",
         "AAA AAC ACC CCC "},
        {"a weak chain goes with its vertices",
         {"AAA>AAC:5r", "AAC>ACC:5r", "AAC>AGG:1", "AGG>GGG:1", "ACC>CCC:5r"},
         "AAA>AAC AAC>ACC ACC>CCC ",
         "AAA AAC ACC CCC "},
        {"chains end where branches meet", {"AAA>AAC:1", "TTT>AAC:2", "AAC>ACC:1"}, "TTT>AAC ", "AAC TTT "},
    };
    for (const Case& c : cases) {
        KmerGraphDrawing drawing(c.edges);
        pruneLowWeightChains(drawing.graph, 2);
        EXPECT_EQ(edgeNames(drawing.graph), c.edgesLeft) << c.name;
        EXPECT_EQ(vertexNames(drawing.graph), c.verticesLeft) << c.name;
    }
}

// Both edges weigh 1 and are pruned, leaving four vertices without edges; only the one set as
// reference source survives.
TEST(GraphCleaning, OrphanVerticesGoExceptTheReferenceSource) {
    KmerGraphDrawing drawing({"AAA>AAC:1", "GGG>GGT:1"});
    drawing.graph.setReferenceSource(drawing.vertex("AAA"));
    pruneLowWeightChains(drawing.graph, 2);
    EXPECT_EQ(vertexNames(drawing.graph), "AAA ");
    // Without a cache an edgeless vertex stays only when it is alone.
    CleaningDrawing two({});
    two.vertex("A");
    two.vertex("C");
    // Both vertices go, so the exception for a lone vertex does not spare the one left after the
    // first removal.
    removeSingletonOrphanVertices(two.graph);
    EXPECT_EQ(boost::num_vertices(two.graph), 0u);
    CleaningDrawing one({});
    one.vertex("A");
    removeSingletonOrphanVertices(one.graph);
    EXPECT_EQ(vertexNames(one.graph), "A ");
}

// Connection counts in either direction: T stays although its only edge leads into C. X>Y goes
// despite its weight of 4, and without reference edges nothing is left.
TEST(GraphCleaning, KeepsTheReferenceComponent) {
    CleaningDrawing withReference({"A>C:1r", "C>G:1r", "T>C:1", "X>Y:4"});
    keepReferenceComponent(withReference.graph);
    EXPECT_EQ(vertexNames(withReference.graph), "A C G T ");
    CleaningDrawing without({"A>C:1", "X>Y:4"});
    keepReferenceComponent(without.graph);
    EXPECT_EQ(boost::num_vertices(without.graph), 0u);
    EXPECT_EQ(boost::num_edges(without.graph), 0u);
}

TEST(GraphCleaning, RemovesPathsOutsideTheReference) {
    // A dead end leaving the reference, a branch joining it from a vertex
    // the source cannot reach, and a bubble that stays.
    CleaningDrawing drawing({"S>A:1r", "A>B:1r", "B>E:1r", "A>D:1", "X>B:1", "A>M:1", "M>B:1"});
    // D is reachable from the source S but cannot reach the sink E, and X reaches E but not from
    // S. M satisfies both conditions, so it stays.
    removePathsOutsideReference(drawing.graph);
    EXPECT_EQ(vertexNames(drawing.graph), "S A B E M ");
    KmerGraphDrawing noReference({"AAA>AAC:1", "AAC>ACC:1"});
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared too; FAIL
    // ends the test if nothing is thrown.
    try {
        removePathsOutsideReference(noReference.graph);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "must have ref source and sink");
    }
}

TEST(GraphCleaning, TrimsBranchesBeforeTheSourceAndAfterTheSink) {
    // P>Q>S and Z>Y>S feed the source; after the sink E, E>F>G hangs on, and
    // H>F stays: the sink cannot reach it.
    CleaningDrawing drawing({"S>A:1r", "A>E:1r", "P>Q:1", "Q>S:1", "Z>Y:1", "Y>S:1", "E>F:1", "F>G:1",
                             "H>F:1", "A>B:1", "B>E:1"});
    // F loses its edges from E and to G but keeps H>F, so it is not an orphan, while G is and
    // goes. The bubble A>B>E has no reference edges yet stays, since it lies between source and
    // sink.
    trimOutsideReferenceSpan(drawing.graph);
    EXPECT_EQ(edgeNames(drawing.graph), "S>A A>E H>F A>B B>E ");
    EXPECT_EQ(vertexNames(drawing.graph), "S A E F H B ");
    // Edges met twice on the way (two paths into one vertex) are taken once.
    CleaningDrawing diamond({"S>E:1r", "P>L:1", "P>R:1", "L>Q:1", "R>Q:1", "Q>S:1", "O>P:1"});
    // Going back from S, both L and R lead to P, so O>P is come upon twice.
    trimOutsideReferenceSpan(diamond.graph);
    EXPECT_EQ(edgeNames(diamond.graph), "S>E ");
    // A reference edge into the source's predecessors is kept.
    CleaningDrawing stops({"S>E:1r", "Q>S:1", "R>Q:1r"});
    trimOutsideReferenceSpan(stops.graph);
    EXPECT_EQ(edgeNames(stops.graph), "S>E R>Q ");
}

// A vertex with no incoming edge keeps its whole kmer, and the others give only their last base:
// ACG, T and A spell ACGTA along the chain, and TTA starts a branch of its own.
TEST(GraphCleaning, ConvertsAKmerChainIntoASequenceGraph) {
    KmerGraphDrawing drawing({"ACG>CGT:3r", "CGT>GTA:2", "TTA>GTA:1", "ACG>CGT:1"});
    drawing.graph.vertexData(drawing.vertex("CGT")).info = "+";
    int32_t sequenceIds = 40;
    std::unique_ptr<SeqGraph> sequences = toSequenceGraph(drawing.graph, &sequenceIds);
    EXPECT_EQ(vertexNames(*sequences), "ACG T A TTA ");
    std::vector<int32_t> ids;
    for (auto [it, end] = boost::vertices(*sequences); it != end; ++it) ids.push_back(sequences->vertexData(*it).id);
    // Ids are drawn from the caller's counter, starting at 40 and leaving it at the next free
    // value, 44.
    EXPECT_EQ(ids, (std::vector<int32_t>{40, 41, 42, 43}));
    EXPECT_EQ(sequenceIds, 44);
    std::vector<std::string> labels;
    for (auto [it, end] = boost::edges(*sequences); it != end; ++it)
        labels.push_back(sequences->edgeData(*it).labelText() + (sequences->edgeData(*it).isRef ? "r" : ""));
    // The two ACG>CGT edges end up as one with count 3 + 1 = 4, still marked as reference although
    // only one of them was.
    EXPECT_EQ(labels, (std::vector<std::string>{"4r", "2", "1"}));
    // The second vertex comes from CGT, whose info must carry over.
    EXPECT_EQ(sequences->vertexData(*std::next(boost::vertices(*sequences).first)).info, "+");
    EXPECT_EQ(boost::num_vertices(drawing.graph), 4u);  // the kmer graph stays as it was
    drawing.graph.kmerSize = 0;
    EXPECT_THROW(toSequenceGraph(drawing.graph, &sequenceIds), std::runtime_error);
}

TEST(GraphCleaning, EveryPassAcceptsAnEmptyGraph) {
    KmerGraphDrawing kmers({});
    EXPECT_FALSE(hasCycles(kmers.graph));
    pruneLowWeightChains(kmers.graph, 2);
    removeSingletonOrphanVertices(kmers.graph);
    EXPECT_EQ(boost::num_vertices(*toSequenceGraph(kmers.graph, &kmers.ids)), 0u);
    CleaningDrawing sequences({});
    keepReferenceComponent(sequences.graph);
    trimOutsideReferenceSpan(sequences.graph);
    removeSingletonOrphanVertices(sequences.graph);
    // The one pass here that refuses an empty graph, because it needs a reference source and sink.
    EXPECT_THROW(removePathsOutsideReference(sequences.graph), std::runtime_error);
    EXPECT_EQ(boost::num_vertices(sequences.graph), 0u);
}
