// The best-path search on small graphs drawn as edge lists: scores, the
// order of ties, dead ends, the renumbering of ids and the debug dump.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/assembler/graph/BestPaths.h"
#include "algo/assembler/graph/SeqGraphDrawing.h"

using GRAPH::ScoredPath;

namespace {

// "bases isRef score", the score as score x 10^8 rounded, as the dump shows it.
std::vector<std::string> described(const std::vector<ScoredPath>& paths) {
    std::vector<std::string> out;
    for (const ScoredPath& p : paths)
        out.push_back(p.bases + (p.isRef ? " t " : " f ") + std::to_string(std::llround(p.score * 1e8)));
    return out;
}

struct SearchCase {
    const char* name;
    std::vector<std::string> edges;
    int maxPaths;
    std::vector<std::string> paths;
};

// log10(1/2) = -30102999.566, log10(1/4) = -60205999.133, log10(3/4) =
// -12493873.661, log10(1/3) = -47712125.472, log10(2/3) = -17609125.906
// (all x 10^8).
const SearchCase searchCases[] = {
    {"OneVertexIsSourceAndSink", {"ACGT"}, 128, {"ACGT t 0"}},
    {"MaxPathsZero", {"ACGT"}, 0, {}},
    {"MaxPathsZeroWithEdges", {"A>C:1r"}, 0, {}},
    {"LinearReferencePath", {"AC>G:5r", "G>TT:5r"}, 128, {"ACGTT t 0"}},
    // C takes the incoming reference edge and has no reference edge out, so
    // it is the sink; its out-edge leads only to a dead end.
    {"SinkWithOutEdgesEndsNoPath", {"A>C:1r", "C>G:1"}, 128, {}},
    {"DeadEndsNeitherYieldNorDilute", {"A>C:3r", "A>GG:5", "C>T:3r"}, 128, {"ACT t 0"}},
    {"MultiplicitiesOneAndThree",
     {"A>C:1", "A>G:3r", "C>T:1", "G>T:3r"},
     128,
     {"AGT t -12493874", "ACT f -60205999"}},
    {"ZeroAndNegativeCountAsHalf", {"A>C:0r", "A>G:-3", "C>T:1r", "G>T:1"}, 128, {"ACT t -30103000", "AGT f -30103000"}},
    {"OneAndZero", {"A>C:1r", "A>G:0", "C>T:1r", "G>T:1"}, 128, {"ACT t -17609126", "AGT f -47712125"}},
    // AGT ends on a reference edge and ACCT starts on one: neither is a
    // reference path.
    {"ReferenceOnlyWhenEveryEdgeIs",
     {"A>C:1r", "C>T:1r", "A>G:1", "G>T:1r", "A>CC:1r", "CC>T:1"},
     128,
     {"ACT t -47712125", "ACCT f -47712125", "AGT f -47712125"}},
    {"EqualKeysComeFirstThirdSecond",
     {"A>C:1r", "C>T:1r", "A>G:1", "G>T:1", "A>AA:1", "AA>T:1"},
     128,
     {"ACT t -47712125", "AAAT f -47712125", "AGT f -47712125"}},
    // After the best path the last candidate sifts down between two equal
    // children: the left one (the earlier edge) rises, so the equal keys
    // keep their edges' order.
    {"EqualChildrenTheLeftRises",
     {"A>C:4r", "A>G:2", "A>GG:2", "A>CC:1", "C>T:1r", "G>T:1", "GG>T:1", "CC>T:1"},
     128,
     {"ACT t -35218252", "AGT f -65321251", "AGGT f -65321251", "ACCT f -95424251"}},
    // Two bubbles: after the best path the merge holds two equal keys, and
    // the candidate already in the heap comes before the one pushed again.
    {"TwoBubbles",
     {"A>C:3r", "A>G:1", "C>M:1r", "G>M:1", "M>CC:1r", "M>GG:3", "CC>T:1r", "GG>T:1"},
     128,
     {"ACMGGT f -24987747", "AGMGGT f -72699873", "ACMCCT t -72699873", "AGMCCT f -120411998"}},
    {"TwoBubblesCapped",
     {"A>C:3r", "A>G:1", "C>M:1r", "G>M:1", "M>CC:1r", "M>GG:3", "CC>T:1r", "GG>T:1"},
     3,
     {"ACMGGT f -24987747", "AGMGGT f -72699873", "ACMCCT t -72699873"}},
    // An edge closing a cycle yields nothing, and the search ends.
    {"CycleEdgeYieldsNothing", {"A>C:1r", "C>G:1", "G>C:1", "C>T:1r"}, 128, {"ACT t 0"}},
    {"NoReferenceEdgeNoSource", {"A>C:1", "C>T:1"}, 128, {}},
};

class BestPathsCase : public testing::TestWithParam<SearchCase> {};

TEST_P(BestPathsCase, GivesThePathsInOrder) {
    const SearchCase& c = GetParam();
    SeqGraphDrawing drawing(c.edges);
    std::vector<ScoredPath> paths{{1.0, "stale", false}};
    GRAPH::findBestPaths(*drawing.graph, c.maxPaths, paths, false);
    EXPECT_EQ(described(paths), c.paths);
}

INSTANTIATE_TEST_SUITE_P(Graphs, BestPathsCase, testing::ValuesIn(searchCases),
                         [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST(BestPaths, IdsBecomePositionsAndStaySoAlsoWithoutPaths) {
    for (const std::vector<std::string>& edges :
         {std::vector<std::string>{"A>C:1r", "C>T:1r", "GG"}, std::vector<std::string>{"A>C:1", "C>T:1"}}) {
        SeqGraphDrawing drawing(edges);
        std::vector<ScoredPath> paths;
        GRAPH::findBestPaths(*drawing.graph, 4, paths, false);
        int32_t position = 0;
        for (auto [it, end] = boost::vertices(*drawing.graph); it != end; ++it)
            EXPECT_EQ(drawing.graph->vertexData(*it).id, position++);
        EXPECT_EQ(drawing.graph->vertexName(drawing.byName.at("C")), "SV_1_C");
    }
}

TEST(BestPaths, DumpsEachFinishedVertexWithOutEdgesUnderItsOldId) {
    SeqGraphDrawing drawing({"A>C:1r", "A>G:3", "C>T:1r", "G>T:3"});  // ids 100 A, 101 C, 102 G, 103 T
    std::vector<ScoredPath> paths;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GRAPH::findBestPaths(*drawing.graph, 128, paths, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "id v101\n"
              "0 bases=CT,isRef=t,score=0*.00000001\n"
              "id v102\n"
              "0 bases=GT,isRef=f,score=0*.00000001\n"
              "id v100\n"
              "0 bases=AGT,isRef=f,score=-12493874*.00000001\n"
              "1 bases=ACT,isRef=t,score=-60205999*.00000001\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Without the switch, nothing.
    SeqGraphDrawing quiet({"A>C:1r", "A>G:3", "C>T:1r", "G>T:3"});
    testing::internal::CaptureStderr();
    GRAPH::findBestPaths(*quiet.graph, 128, paths, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BestPaths, DumpShowsScoresBelowThe32BitRange) {
    // Four bubbles whose reference branches carry 1 read against 999999:
    // the reference path scores 4 x log10(1/10^6) = -24, which is
    // -2400000000 x 10^-8, beyond a 32-bit integer.
    std::vector<std::string> edges;
    const std::string joins[] = {"AA", "CC", "GG", "TT", "AC"};
    for (int i = 0; i < 4; ++i) {
        const std::string from = joins[i], to = joins[i + 1], ref = "R#" + std::to_string(i),
                          alt = "X#" + std::to_string(i);
        edges.insert(edges.end(), {from + ">" + ref + ":1r", from + ">" + alt + ":999999", ref + ">" + to + ":1r",
                                   alt + ">" + to + ":999999"});
    }
    SeqGraphDrawing drawing(edges);
    std::vector<ScoredPath> paths;
    testing::internal::CaptureStderr();
    GRAPH::findBestPaths(*drawing.graph, 16, paths, true);
    const std::string dump = testing::internal::GetCapturedStderr();
    ASSERT_EQ(paths.size(), 16u);
    EXPECT_EQ(paths.back().bases, "AARCCRGGRTTRAC");
    EXPECT_TRUE(paths.back().isRef);
    EXPECT_DOUBLE_EQ(paths.back().score, -24.0);
    EXPECT_NE(dump.find("15 bases=AARCCRGGRTTRAC,isRef=t,score=-2400000000*.00000001\n"), std::string::npos) << dump;
}

TEST(BestPaths, LongChainIsWalkedWithoutRecursion) {
    // Deep enough to overflow the call stack were each vertex a call; the
    // vertices past the first have no bases, so the paths stay short.
    int32_t ids = 0;
    GRAPH::SeqGraph graph(3, &ids);
    GRAPH::SeqGraph::Vertex previous = graph.addVertex();
    graph.vertexData(previous).sequence = "ACGT";
    for (int i = 0; i < 60000; ++i) {
        const GRAPH::SeqGraph::Vertex next = graph.addVertex();
        graph.addEdge(previous, next, GRAPH::SimpleEdge(true, 2));
        previous = next;
    }
    graph.vertexData(previous).sequence = "T";
    std::vector<ScoredPath> paths;
    GRAPH::findBestPaths(graph, 128, paths, false);
    EXPECT_EQ(described(paths), std::vector<std::string>{"ACGTT t 0"});
}

}  // namespace
