// Sequence-graph simplification on small graphs compared by their dot text:
// chain joins, copies and their comparison, one cycle in both forms, whole
// runs, the cycle limit and what a graph that never settles leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/graph/GraphSimplification.h"
#include "algo/assembler/graph/SeqGraphDrawing.h"
#include "support/TestSupport.h"

using namespace GRAPH;
using seqgraph_drawing::Drawing;
using seqgraph_drawing::dotOf;
using seqgraph_drawing::expectedDot;

namespace {

using Strings = std::vector<std::string>;

// The lines of debug output that name a dump (the dot text's own lines start
// with a tab, "digraph" or "}").
Strings dumpNames(const std::string& text) {
    Strings names;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '\t' && line != "}" && line.rfind("digraph ", 0) != 0 &&
            line.find("SeqGraphUtil") == std::string::npos)
            names.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// A diamond under a vertex that a chain leads into.
Drawing diamondUnderChain() {
    return Drawing({"GGA", "CAT", "AACGT", "AAGGT", "TAG"},
                   {"GGA>CAT:2", "CAT>AACGT:3", "CAT>AAGGT:4", "AACGT>TAG:5", "AAGGT>TAG:6"});
}

// Never settles: the split at CA gives C its own copy of the shared C and
// cuts CC into C -> C; the next cycle joins that chain back into CC. Every
// two cycles take six ids and restore the shape.
Drawing oscillating() {
    return Drawing({"C", "CC", "CA"}, {"C>CA:2", "CC>CA:1"});
}

// The oscillating graph after an even cycle 2k, counted from id n = 3 + 6k.
std::string oscillatingAfterSplit(int n) {
    const std::string c = std::to_string(n + 1), c2 = std::to_string(n + 2), p = std::to_string(n + 3);
    return expectedDot({"2:CA", c + ":C", c2 + ":C", p + ":C"}, {c + ">2:2", p + ">" + c2 + ":1", c2 + ">2:1"});
}

// Runs in a fresh working directory and returns there afterwards.
class InDirectory {
public:
    explicit InDirectory(const std::string& path) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InDirectory() { std::filesystem::current_path(previous); }

private:
    std::filesystem::path previous;
};

}  // namespace

TEST(GraphSimplification, JoinsLinearChains) {
    struct Case {
        const char* name;
        Strings vertices, edges;
        bool joined;
        Strings expectedVertices, expectedEdges;  // empty: unchanged
        int32_t counterAfter;
    };
    const std::vector<Case> cases = {
        {"AC -> GT -> TA becomes one vertex with AC's in-edges and TA's out-edges",
         {"X1", "X2", "AC", "GT", "TA", "Y1", "Y2"},
         {"X1>AC:1", "X2>AC:2", "AC>GT:3", "GT>TA:4", "TA>Y1:5", "TA>Y2:6"},
         true,
         {"0:X1", "1:X2", "5:Y1", "6:Y2", "7:ACGTTA"},
         {"7>5:5", "7>6:6", "0>7:1", "1>7:2"},
         8},
        {"a reference edge then a plain one: only the two reference vertices join",
         {"AC", "GT", "TA"},
         {"AC>GT:1r", "GT>TA:2"},
         true,
         {"2:TA", "3:ACGT"},
         {"3>2:2"},
         4},
        {"a self-loop is never followed", {"X", "AC"}, {"X>AC:1", "AC>AC:1"}, false, {}, {}, 2},
        {"a vertex with two predecessors ends the chain above it",
         {"X1", "X2", "AC"},
         {"X1>AC:1", "X2>AC:1"},
         false,
         {},
         {},
         3},
        {"nothing to join in an empty graph", {}, {}, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing(c.vertices, c.edges);
        const std::string before = drawing.dot();
        EXPECT_EQ(joinLinearChains(drawing.graph), c.joined);
        EXPECT_EQ(drawing.dot(), c.expectedVertices.empty() ? before : expectedDot(c.expectedVertices, c.expectedEdges));
        EXPECT_EQ(drawing.ids, c.counterAfter);
    }
}

TEST(GraphSimplification, CopiesCompareEqualUntilAnythingDiffers) {
    Drawing drawing = diamondUnderChain();
    auto copy = cloneGraph(drawing.graph);
    EXPECT_EQ(dotOf(*copy), drawing.dot());
    EXPECT_EQ(copy->idCounterPointer(), &drawing.ids);
    EXPECT_EQ(drawing.ids, 5);  // the copy keeps the ids and takes none
    EXPECT_TRUE(sameGraph(drawing.graph, *copy));

    using Change = std::function<void(SeqGraph&)>;
    auto firstEdge = [](SeqGraph& g) { return *boost::edges(g).first; };
    auto lastVertex = [](SeqGraph& g) {
        SeqGraph::Vertex last = nullptr;
        for (auto [it, end] = boost::vertices(g); it != end; ++it) last = *it;
        return last;
    };
    const std::vector<std::pair<const char*, Change>> changes = {
        {"a count", [&](SeqGraph& g) { g.edgeData(firstEdge(g)).multiplicity += 1; }},
        {"a reference flag", [&](SeqGraph& g) { g.edgeData(firstEdge(g)).isRef = true; }},
        {"a vertex id", [&](SeqGraph& g) { g.vertexData(lastVertex(g)).id = 99; }},
        {"the kmer size", [](SeqGraph& g) { g.kmerSize = 4; }},
        {"one more vertex", [](SeqGraph& g) { g.addVertex(); }},
        {"one edge fewer", [&](SeqGraph& g) { g.removeEdge(nullptr, firstEdge(g)); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto changed = cloneGraph(drawing.graph);
        ASSERT_TRUE(sameGraph(drawing.graph, *changed));
        change(*changed);
        EXPECT_FALSE(sameGraph(drawing.graph, *changed));
        EXPECT_FALSE(sameGraph(*changed, drawing.graph));
    }
    // The same ids and counts, but GGA leads to TAG instead of CAT.
    Drawing retargeted({"GGA", "CAT", "AACGT", "AAGGT", "TAG"},
                       {"GGA>TAG:2", "CAT>AACGT:3", "CAT>AAGGT:4", "AACGT>TAG:5", "AAGGT>TAG:6"});
    EXPECT_FALSE(sameGraph(drawing.graph, retargeted.graph));
}

TEST(GraphSimplification, ACycleEndsAtTheFirstChangeUnlessDebugging) {
    // Without debug the diamond ends the cycle: CAT -> AA -> {C, G} -> GT ->
    // TAG, ids 5 to 8, and 9 and 10 for the diamond below AA that shares
    // nothing. The chain GGA -> CAT stays.
    Drawing quiet = diamondUnderChain();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(simplifyGraph(quiet.graph, 0, "p_", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.dot(), expectedDot({"0:GGA", "1:CAT", "4:TAG", "7:C", "8:G", "5:AA", "6:GT"},
                                       {"0>1:2", "1>5:1", "6>4:1", "5>7:3", "5>8:4", "7>6:5", "8>6:6"}));
    EXPECT_EQ(quiet.ids, 11);

    // With debug the cycle goes on: the split at GT spends id 11, GT merges
    // into TAG (12), AA into CAT (13), and GGA joins CATAA (14); each step's
    // graph follows its name on standard error.
    Drawing debug = diamondUnderChain();
    const std::string initial = debug.dot();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(simplifyGraph(debug.graph, 0, "p_", true));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(debug.dot(), expectedDot({"7:C", "8:G", "12:GTTAG", "14:GGACATAA"},
                                       {"7>12:5", "8>12:6", "14>7:3", "14>8:4"}));
    EXPECT_EQ(debug.ids, 15);
    EXPECT_EQ(dumpNames(errors), (Strings{"p_simplifyGraph.0.1.dot", "p_simplifyGraph.0.2.diamonds.dot",
                                          "p_simplifyGraph.0.2.tails.dot", "p_simplifyGraph.0.3.split_suffix.dot",
                                          "p_simplifyGraph.0.4.merge_suffix.dot"}));
    EXPECT_EQ(errors.substr(0, errors.find("p_simplifyGraph.0.2.diamonds.dot")),
              "p_simplifyGraph.0.1.dot\n" + initial);
    EXPECT_EQ(errors.substr(errors.find("p_simplifyGraph.0.2.diamonds.dot")),
              "p_simplifyGraph.0.2.diamonds.dot\n" + quiet.dot() + "p_simplifyGraph.0.2.tails.dot\n" + quiet.dot() +
                  "p_simplifyGraph.0.3.split_suffix.dot\n" + quiet.dot() + "p_simplifyGraph.0.4.merge_suffix.dot\n" +
                  expectedDot({"0:GGA", "7:C", "8:G", "12:GTTAG", "13:CATAA"},
                              {"7>12:5", "8>12:6", "0>13:2", "13>7:3", "13>8:4"}));
}

TEST(GraphSimplification, RunsUntilACycleChangesNothing) {
    // The first join makes GGACAT (5); cycle 0 factors the diamond (ids 6 to
    // 9, and 10, 11 below AA); cycle 1 merges GT into TAG (12, 13 below AA,
    // 14 the split's template, 15 the merge); cycle 2 joins GGACAT with AA
    // (16, 17 below AA, 18 the template, 19 the join); cycle 3 changes
    // nothing (20, 21 below AA, 22 the template).
    Drawing drawing = diamondUnderChain();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    runSimplification(false, drawing.graph, "p_", INT32_MAX);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(drawing.dot(), expectedDot({"8:C", "9:G", "15:GTTAG", "19:GGACATAA"},
                                         {"8>15:5", "9>15:6", "19>8:3", "19>9:4"}));
    EXPECT_EQ(drawing.ids, 23);
}

TEST(GraphSimplification, StopsAfterMaxCycles) {
    struct Case {
        int32_t maxCycles;
        std::string expected;
        int32_t counterAfter;
    };
    const std::vector<Case> cases = {
        {0, oscillating().dot(), 3},  // only the first join, which finds nothing
        {1, oscillatingAfterSplit(3), 7},
        {2, expectedDot({"2:CA", "4:C", "8:CC"}, {"4>2:2", "8>2:1"}), 9},
        {7, oscillatingAfterSplit(21), 25},  // cycles 0 to 6; the copies from cycle 6 on never match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxCycles);
        Drawing drawing = oscillating();
        runSimplification(false, drawing.graph, "p_", c.maxCycles);
        EXPECT_EQ(drawing.dot(), c.expected);
        EXPECT_EQ(drawing.ids, c.counterAfter);
    }
}

TEST(GraphSimplification, AGraphThatNeverSettlesIsRefusedAfter101Cycles) {
    const std::string warning =
        " SeqGraphUtil WARN :Infinite loop detected in simpliciation routines.  Writing current graph to "
        "debugMeMark.dot\n";
    const std::string error = "Infinite loop detected in simplification routines for kmer graph 3";
    struct Case {
        const char* name;
        bool debug, graphFiles;
    };
    for (const Case& c : {Case{"quiet", false, false}, Case{"debug", true, false}, Case{"graph files", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        InDirectory inside(dir.path());
        Drawing drawing = oscillating();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            runSimplification(c.debug, drawing.graph, "p_", INT32_MAX, c.graphFiles);
            ADD_FAILURE() << "the loop was not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), error);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Cycles 0 to 100 ran: the debug form takes five ids a cycle, the
        // other six every two cycles.
        const std::string last = c.debug ? expectedDot({"2:CA", "504:C", "507:CC"}, {"504>2:2", "507>2:1"})
                                         : oscillatingAfterSplit(303);
        EXPECT_EQ(drawing.dot(), last);
        EXPECT_EQ(drawing.ids, c.debug ? 508 : 307);
        const size_t logged = errors.find(warning);
        ASSERT_NE(logged, std::string::npos) << errors.substr(0, 300);
        const std::string afterWarning = errors.substr(logged + warning.size());
        if (c.debug) {
            EXPECT_NE(errors.find("p_simplifyGraph.100.4.merge_suffix.dot\n"), std::string::npos);
            EXPECT_EQ(errors.find("p_simplifyGraph.101."), std::string::npos);
            EXPECT_EQ(afterWarning, "p_debugMeMark.dot\n" + last);
        } else {
            EXPECT_EQ(afterWarning, "");
            EXPECT_EQ(errors.find("digraph"), std::string::npos);
        }
        if (c.graphFiles) {
            EXPECT_EQ(read_file(dir.file("p_debugMeMark.dot")), last);
            EXPECT_EQ(folder_entries(dir.path()).size(), 1u);
        } else {
            EXPECT_EQ(folder_entries(dir.path()).size(), 0u);
        }
    }
}

TEST(GraphSimplification, CyclicGraphsEnd) {
    // Cycles do not come out of the kmer graph, but a pass handed one must
    // still end: a ring of single links, and a merge whose bottom feeds its
    // own predecessor.
    const std::vector<std::pair<Strings, Strings>> graphs = {
        {{"CAC", "AAC", "A", "CCA", "ACC", "CA"},
         {"ACC>AAC:1", "CAC>CA:1", "A>AAC:2", "CA>CAC:1", "AAC>ACC:1", "A>CCA:1"}},
        {{"CA", "CC", "A#1", "A#2"}, {"A#2>CA:1", "CA>A#1:1", "A#1>A#2:2", "A#2>CC:1", "CC>CA:1"}},
    };
    for (const auto& [vertices, edges] : graphs) {
        Drawing drawing(vertices, edges);
        runSimplification(false, drawing.graph, "p_", 20);
        size_t bases = 0;
        for (auto [it, end] = boost::vertices(drawing.graph); it != end; ++it)
            bases += drawing.graph.vertexData(*it).sequence.size();
        EXPECT_LE(bases, 20u) << drawing.dot();
    }
}
