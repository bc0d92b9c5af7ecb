// The assembly graph model: edge merging, removal, reference ends, edge
// counts per sample and the dot text.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqKmerGraph.h"

using GRAPH::MultiSampleEdge;
using GRAPH::SeqGraph;
using GRAPH::SeqKmerGraph;
using GRAPH::SimpleEdge;

namespace {

// Adds a vertex and numbers it from the graph's counter, so ids follow the order of the calls. The
// returned handle is how the tests refer to the vertex afterwards.
SeqGraph::Vertex addSequence(SeqGraph& graph, const std::string& bases) {
    SeqGraph::Vertex v = graph.addVertex();
    graph.vertexData(v).sequence = bases;
    graph.vertexData(v).id = graph.nextId();
    return v;
}

// Passing true as the last argument asks for a complete dot text, with the digraph line and the
// closing brace; pruneFactor decides which edges are drawn dotted.
std::string dotOf(const SeqGraph& graph, int pruneFactor) {
    std::ostringstream out;
    graph.writeDot(out, pruneFactor, true);
    return out.str();
}

// Lists the sequences in the order boost::out_edges yields the edges, without sorting, so a
// comparison with a fixed vector also checks that order.
std::vector<std::string> outTargets(const SeqGraph& graph, SeqGraph::Vertex v) {
    std::vector<std::string> names;
    for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it)
        names.push_back(graph.vertexData(boost::target(*it, graph)).sequence);
    return names;
}

}  // namespace

TEST(SeqBaseGraph, AddingAnEdgeTwiceMergesCountsAndReferenceFlag) {
    int32_t ids = 7;
    SeqGraph graph(3, &ids);
    auto u = addSequence(graph, "ACG");
    auto v = addSequence(graph, "T");
    // The counter starts at 7 and nextId hands out the current value before advancing, so u took 7
    // and v has 8.
    EXPECT_EQ(graph.vertexData(v).id, 8);
    auto first = graph.addEdge(u, v, SimpleEdge(false, 2));
    // Multiplicities add up, 2 + 3 = 5, and the reference flag holds once one of the merged edges
    // has it: false, then true, gives true.
    auto second = graph.addEdge(u, v, SimpleEdge(true, 3));
    // The second call returns the edge that is already there, so first still reads the merged data
    // below.
    EXPECT_EQ(first, second);
    ASSERT_EQ(boost::num_edges(graph), 1u);
    EXPECT_EQ(graph.edgeData(first).multiplicity, 5);
    EXPECT_TRUE(graph.edgeData(first).isRef);
}

TEST(SeqBaseGraph, RemovingAVertexTakesItsEdgesAndKeepsTheOthersInOrder) {
    int32_t ids = 0;
    SeqGraph graph(3, &ids);
    auto a = addSequence(graph, "A");
    auto b = addSequence(graph, "B");
    auto c = addSequence(graph, "C");
    auto d = addSequence(graph, "D");
    auto x = addSequence(graph, "X");
    // Three of the six edges touch x: a->x, c->x and x->d. The edge a->x is added between a's
    // other edges, so a removal that disturbed the order of the rest would show in outTargets.
    graph.addEdge(a, b, SimpleEdge());
    graph.addEdge(a, x, SimpleEdge());
    graph.addEdge(a, c, SimpleEdge());
    graph.addEdge(c, x, SimpleEdge());
    graph.addEdge(x, d, SimpleEdge());
    graph.addEdge(a, d, SimpleEdge());
    EXPECT_TRUE(graph.removeVertex(x));
    // A null vertex is refused with false rather than an exception, and the counts below show that
    // the graph loses nothing by it.
    EXPECT_FALSE(graph.removeVertex(nullptr));
    EXPECT_EQ(boost::num_vertices(graph), 4u);
    EXPECT_EQ(boost::num_edges(graph), 3u);
    EXPECT_EQ(outTargets(graph, a), (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_EQ(graph.outDegree(c), 0u);
    // Of the two edges into d, x->d went with x and a->d stays.
    EXPECT_EQ(graph.inDegree(d), 1u);
    // A self-loop goes with its vertex too.
    graph.addEdge(b, b, SimpleEdge());
    EXPECT_TRUE(graph.removeVertex(b));
    // With the self-loop there were four edges; b takes a->b and b->b, leaving a->c and a->d.
    EXPECT_EQ(boost::num_edges(graph), 2u);
    EXPECT_EQ(outTargets(graph, a), (std::vector<std::string>{"C", "D"}));
}

TEST(SeqBaseGraph, FindsReferenceEndsByTheirReferenceEdges) {
    int32_t ids = 0;
    SeqGraph graph(3, &ids);
    EXPECT_EQ(graph.referenceSource(), nullptr);  // empty graph
    auto only = addSequence(graph, "ACG");
    // A lone vertex counts as both ends although it has no edge.
    EXPECT_EQ(graph.referenceSource(), only);
    EXPECT_EQ(graph.referenceSink(), only);
    // branch -> a -ref-> b -ref-> c, and a vertex with an incoming reference
    // edge is never the source whatever leaves it.
    auto branch = addSequence(graph, "T");
    auto a = only;
    auto b = addSequence(graph, "G");
    auto c = addSequence(graph, "C");
    graph.addEdge(branch, a, SimpleEdge(false, 1));
    // Added before a->b, so the ends found below do not depend on adding the reference edges in
    // path order.
    graph.addEdge(b, c, SimpleEdge(true, 1));
    graph.addEdge(a, b, SimpleEdge(true, 1));
    // The edge from branch does not stop a from being the source, as it is no reference edge. The
    // edge a->b rules out b, and branch has no reference edge to qualify by.
    EXPECT_EQ(graph.referenceSource(), a);
    EXPECT_EQ(graph.referenceSink(), c);
    // Without reference edges a graph of two vertices has neither end.
    SeqGraph plain(3, &ids);
    auto p = addSequence(plain, "A");
    plain.addEdge(p, addSequence(plain, "C"), SimpleEdge(false, 1));
    EXPECT_EQ(plain.referenceSource(), nullptr);
    EXPECT_EQ(plain.referenceSink(), nullptr);
}

TEST(SeqBaseGraph, RemovedCachedEndIsNoneWithoutANewSearch) {
    int32_t ids = 0;
    SeqGraph graph(3, &ids);
    auto a = addSequence(graph, "A");
    auto b = addSequence(graph, "C");
    auto c = addSequence(graph, "G");
    graph.addEdge(a, b, SimpleEdge(true, 1));
    graph.addEdge(b, c, SimpleEdge(true, 1));
    // The edges alone would give a, since a->b is a reference edge. Setting b makes a cached
    // answer differ from a searched one.
    graph.setReferenceSource(b);
    graph.setReferenceSink(c);
    EXPECT_EQ(graph.referenceSource(), b);  // the cache wins over the search
    graph.removeVertex(b);
    EXPECT_EQ(graph.referenceSource(), nullptr);  // a would qualify by the search
    // The two ends are cached apart: c stays the sink although its one reference edge, b->c, went
    // with b.
    EXPECT_EQ(graph.referenceSink(), c);
}

TEST(MultiSampleEdge, KeepsTheLargestPerSampleCounts) {
    MultiSampleEdge edge(false, 4, 1);
    // The starting multiplicity already counts as a sample count before the first flush.
    EXPECT_EQ(edge.pruningWeight(), 4);
    edge.addCount(1);
    edge.addCount(1);
    // The flush turns the running count, 4 + 1 + 1 = 6, into a sample count, which at capacity 1
    // displaces the smaller 4. The running count then restarts at 0 while the multiplicity stays.
    edge.flushSampleCount();
    EXPECT_EQ(edge.multiplicity, 6);
    EXPECT_EQ(edge.sampleCounts(), std::vector<int64_t>{6});
    EXPECT_EQ(edge.labelText(), "6/6");
    EXPECT_EQ(edge.currentSampleCount, 0);
    // Capacity 2 keeps the two largest; the weight is the smaller of them.
    MultiSampleEdge two(true, 0, 2);
    // Flushing the 3 pushes out the 1 and leaves 5 and 3. Dropped counts stay in the total, 5 + 1
    // + 3 = 9, so the label, total before weight, is 9/3.
    for (int64_t count : {5, 1, 3}) {
        two.addCount(count);
        two.flushSampleCount();
    }
    EXPECT_EQ(two.pruningWeight(), 3);
    EXPECT_EQ(two.labelText(), "9/3");
    // Capacity 3 keeps its counts outside the edge, alike.
    MultiSampleEdge three(false, 0, 3);
    // The 1 and the 2 fall out and 3, 5 and 8 remain, so the weight is 3 while the total is 19.
    for (int64_t count : {5, 1, 3, 2, 8}) {
        three.addCount(count);
        three.flushSampleCount();
    }
    EXPECT_EQ(three.pruningWeight(), 3);
    EXPECT_EQ(three.labelText(), "19/3");
    EXPECT_EQ(three.sampleCounts().size(), 3u);
    // A copy starts again from the total.
    MultiSampleEdge copy(two);
    // The 5 and the 3 are not carried over; the copy treats the whole 9 as one sample.
    EXPECT_EQ(copy.sampleCounts(), std::vector<int64_t>{9});
    EXPECT_EQ(copy.currentSampleCount, 9);
    EXPECT_TRUE(copy.isRef);
    for (int capacity : {0, -1}) {
        try {
            MultiSampleEdge refused(false, 1, capacity);
            // The constructor has to throw here. If it does not, FAIL reports the capacity and
            // leaves the test at once.
            FAIL() << capacity;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "singleSampleCapacity <= 0");
        }
    }
}

TEST(SpareNodeAllocator, HandsFreedBlocksOfOneToFourEntriesBackAndKeepsTheSpare) {
    struct Node {
        void* link;
        int64_t value;
    };
    GRAPH::SpareNodeAllocator<Node> alloc;
    // The first freed single block becomes the spare: reserving a node leaves
    // one there, which the next allocation of one entry takes.
    GRAPH::reserveNode<Node>();
    // This block is held until after the loop, so the spare place is empty when the round for n =
    // 1 frees its first block.
    Node* spare = alloc.allocate(1);
    alloc.deallocate(spare, 1);
    EXPECT_EQ(alloc.allocate(1), spare);
    for (size_t n = 1; n <= 4; ++n) {
        Node* first = alloc.allocate(n);
        Node* second = alloc.allocate(n);
        // The order of these two calls decides the answers below: for n = 2 to 4 the second block
        // comes back first, for n = 1 the first one does.
        alloc.deallocate(first, n);
        alloc.deallocate(second, n);
        // Kept per count, the last freed first; of single blocks the first
        // freed went to the empty spare place, which is asked first.
        EXPECT_EQ(alloc.allocate(n), n == 1 ? first : second) << n;
        EXPECT_EQ(alloc.allocate(n), n == 1 ? second : first) << n;
        // The allocations inside the two checks handed both blocks out again, so they have to be
        // freed once more.
        alloc.deallocate(first, n);
        alloc.deallocate(second, n);
    }
    alloc.deallocate(spare, 1);
    // Larger blocks go back to the heap; they still work.
    Node* big = alloc.allocate(5);
    // Writing the last entry needs room for the full five.
    big[4].value = 1;
    alloc.deallocate(big, 5);
}

TEST(SeqBaseGraph, WritesDotTextWithPrunedStyleAndReferenceLines) {
    int32_t ids = 0;
    SeqGraph graph(3, &ids);
    auto a = addSequence(graph, "ACG");
    auto b = addSequence(graph, "T");
    auto c = addSequence(graph, "A");
    auto d = addSequence(graph, "C");
    // The info text is appended to the label, giving "T+", but does not enter the vertex name
    // SV_1_T.
    graph.vertexData(b).info = "+";
    graph.addEdge(a, b, SimpleEdge(true, 1));
    graph.addEdge(b, c, SimpleEdge(false, 2));
    graph.addEdge(b, d, SimpleEdge(false, 3));
    graph.addEdge(c, d, SimpleEdge(false, 0));
    // With factor 2 the edges of multiplicity 1 and 2 are dotted; 3 lies above the factor, and 0
    // is drawn plain as well. The edge a->b is both pruned and on the reference, so it gets two
    // lines, a grey one and a separate red one.
    EXPECT_EQ(dotOf(graph, 2),
              "digraph assemblyGraphs {\n"
              "\tSV_0_ACG -> SV_1_T [style=dotted,color=grey,label=\"1\"];\n"
              "\tSV_0_ACG -> SV_1_T [color=red];\n"
              "\tSV_1_T -> SV_2_A [style=dotted,color=grey,label=\"2\"];\n"
              "\tSV_1_T -> SV_3_C [label=\"3\"];\n"
              "\tSV_2_A -> SV_3_C [label=\"0\"];\n"
              "\tSV_0_ACG [label=\"ACG\",shape=box]\n"
              "\tSV_1_T [label=\"T+\",shape=box]\n"
              "\tSV_2_A [label=\"A\",shape=box]\n"
              "\tSV_3_C [label=\"C\",shape=box]\n"
              "}\n");
    std::ostringstream bare;
    // Factor 0 leaves even the edge of multiplicity 1 undotted, and false drops the digraph line.
    graph.writeDot(bare, 0, false);
    EXPECT_EQ(bare.str().find("digraph"), std::string::npos);
    EXPECT_EQ(bare.str().find("dotted"), std::string::npos);
}

TEST(SeqKmerGraph, NamesVerticesByKmerAndShowsOneBaseAfterAPredecessor) {
    // Both k-mers point into this text, ACG at offset 0 and CGT at offset 1, and the vertices hold
    // pointers to the k-mers. Text and k-mers must therefore outlive the graph's use of them.
    const std::string text = "ACGT";
    const Kmer first{3, text.data(), 0};
    const Kmer second{3, text.data() + 1, 0};
    int32_t ids = 4;
    SeqKmerGraph graph(3, &ids, 1);
    auto a = graph.addVertex();
    auto b = graph.addVertex();
    graph.vertexData(a).kmer = &first;
    graph.vertexData(a).id = graph.nextId();
    graph.vertexData(b).kmer = &second;
    graph.vertexData(b).id = graph.nextId();
    EXPECT_EQ(graph.vertexData(a).builderNumber, -1);
    MultiSampleEdge edge = graph.createEdge(true, 7);
    // This flush makes 7 and 3 two samples. Without it they would be one sample of 10, and the
    // label would read 10/10 instead of 10/7.
    edge.flushSampleCount();
    edge.addCount(3);
    edge.flushSampleCount();
    EXPECT_EQ(edge.labelText(), "10/7");  // capacity 1: the largest sample count
    graph.addEdge(a, b, edge);
    std::ostringstream out;
    graph.writeDot(out, 0, true);
    // Adding copies the edge, which starts again from its total.
    EXPECT_EQ(out.str(),
              "digraph assemblyGraphs {\n"
              "\tMV_4_ACG -> MV_5_CGT [label=\"10/10\"];\n"
              "\tMV_4_ACG -> MV_5_CGT [color=red];\n"
              "\tMV_4_ACG [label=\"ACG\",shape=box]\n"
              "\tMV_5_CGT [label=\"T\",shape=box]\n"
              "}\n");
}

TEST(SeqBaseGraph, TestsOneVertexForTheReferenceEnds) {
    int32_t ids = 0;
    SeqGraph graph(3, &ids);
    EXPECT_EQ(graph.idCounterPointer(), &ids);
    auto only = addSequence(graph, "ACG");
    EXPECT_TRUE(graph.isReferenceVertex(only));  // the only vertex is all three
    EXPECT_TRUE(graph.isReferenceSource(only));
    EXPECT_TRUE(graph.isReferenceSink(only));
    // branch -> a -ref-> b -ref-> c
    auto branch = addSequence(graph, "T");
    auto a = only;
    auto b = addSequence(graph, "G");
    auto c = addSequence(graph, "C");
    graph.addEdge(branch, a, SimpleEdge(false, 1));
    graph.addEdge(a, b, SimpleEdge(true, 1));
    graph.addEdge(b, c, SimpleEdge(true, 1));
    // The expected answers for one vertex. The row for b shows why the flags are separate: it lies
    // on the reference, but with reference edges on both sides it is neither end.
    struct Expected {
        SeqGraph::Vertex v;
        bool onReference, source, sink;
    };
    for (const Expected& e : {Expected{branch, false, false, false}, Expected{a, true, true, false},
                              Expected{b, true, false, false}, Expected{c, true, false, true}}) {
        EXPECT_EQ(graph.isReferenceVertex(e.v), e.onReference) << graph.vertexData(e.v).sequence;
        EXPECT_EQ(graph.isReferenceSource(e.v), e.source) << graph.vertexData(e.v).sequence;
        EXPECT_EQ(graph.isReferenceSink(e.v), e.sink) << graph.vertexData(e.v).sequence;
    }
    // A cached end is the only one; once removed, no vertex is that end.
    EXPECT_FALSE(graph.hasCachedReferenceSink());
    // The sink queries above left nothing cached, as the check just before shows. Now b becomes
    // both ends, although the edges alone give a and c.
    graph.setReferenceSource(b);
    graph.setReferenceSink(b);
    EXPECT_TRUE(graph.hasCachedReferenceSink());
    EXPECT_FALSE(graph.isReferenceSource(a));
    EXPECT_TRUE(graph.isReferenceSource(b));
    EXPECT_FALSE(graph.isReferenceSink(c));
    graph.removeVertex(b);
    for (auto v : {branch, a, c}) {
        EXPECT_FALSE(graph.isReferenceSource(v));
        EXPECT_FALSE(graph.isReferenceSink(v));
    }
}

TEST(SeqBaseGraph, RemovesTheEdgeBetweenTwoVertices) {
    int32_t ids = 0;
    SeqGraph graph(3, &ids);
    auto a = addSequence(graph, "A");
    auto b = addSequence(graph, "C");
    auto c = addSequence(graph, "G");
    graph.addEdge(a, b, SimpleEdge(false, 1));
    graph.addEdge(a, c, SimpleEdge(false, 2));
    graph.addEdge(b, c, SimpleEdge(false, 3));
    EXPECT_EQ(graph.outEdgeList(a).size(), 2u);
    EXPECT_EQ(graph.inEdgeList(c).size(), 2u);
    // The second member tells whether the edge exists; the first is the edge itself, used further
    // down to read its data.
    EXPECT_TRUE(graph.edgeBetween(a, c).second);
    EXPECT_FALSE(graph.edgeBetween(c, a).second);
    // Direction matters: a->c exists, but there is nothing to remove from c to a, and the result
    // says so.
    EXPECT_FALSE(graph.removeEdge(c, a));
    EXPECT_TRUE(graph.removeEdge(a, b));
    EXPECT_FALSE(graph.edgeBetween(a, b).second);
    EXPECT_EQ(outTargets(graph, a), (std::vector<std::string>{"G"}));
    // The edge is looked up afresh after the removal, and its 3 shows that removing a->b left the
    // data of b->c alone.
    EXPECT_EQ(graph.edgeData(graph.edgeBetween(b, c).first).multiplicity, 3);
    EXPECT_EQ(boost::num_edges(graph), 2u);
}
