// Factoring shared sequence out of diamonds and sink tails, and splitting
// and merging the common ends of a vertex's predecessors, on small graphs
// compared by their dot text. Vertex ids tell how many the counter gave out.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/graph/CommonSuffix.h"
#include "algo/assembler/graph/SplitSharedSequence.h"
#include "algo/assembler/graph/SeqGraphDrawing.h"

using namespace GRAPH;
using seqgraph_drawing::Drawing;
using seqgraph_drawing::expectedDot;

namespace {

using Strings = std::vector<std::string>;

// A step at one vertex of a drawn graph: whether it changed the graph, the
// graph's dot text afterwards (the input's when unchanged) and the counter.
struct StepCase {
    // Reported by SCOPED_TRACE along with a failure, which tells the rows of a table apart.
    const char* name;
    // The input in Drawing's notation, with edges written between vertex labels. Drawing numbers
    // the vertices from 0 in this order, so after four vertices the first id a step can take is 4.
    Strings vertices, edges;
    // The label of the vertex the step works at. It must be one of the vertices above, as
    // Drawing::at throws std::invalid_argument for an unknown label.
    const char* at;
    bool changed;
    Strings expectedVertices, expectedEdges;  // empty: the graph is unchanged
    // One id per input vertex plus those the step took, including ids that never reach the graph:
    // four vertices and a failed attempt that spends two give 6.
    int32_t counterAfter;
};

// Draws a fresh graph for the case, so rows cannot affect each other, runs the step on it and
// checks three things: the return value, the dot text and the id counter. The step can be anything
// callable with a graph and a vertex whose result compares with a bool.
template <class Step>
void checkStep(const StepCase& c, Step step) {
    SCOPED_TRACE(c.name);
    Drawing drawing(c.vertices, c.edges);
    // Has to be taken before the step, which changes the drawing in place.
    const std::string before = drawing.dot();
    EXPECT_EQ(step(drawing.graph, drawing.at(c.at)), c.changed);
    // No expected vertices means no change, so the text must equal the one taken before, ids and
    // edge order included.
    if (c.expectedVertices.empty()) {
        EXPECT_EQ(drawing.dot(), before);
    } else {
        // expectedDot builds a second graph from the given ids and writes it the same way, so the
        // order of vertices and edges counts too. It has a counter of its own and leaves
        // drawing.ids alone.
        EXPECT_EQ(drawing.dot(), expectedDot(c.expectedVertices, c.expectedEdges));
    }
    EXPECT_EQ(drawing.ids, c.counterAfter);
}

}  // namespace

// In the first row AACGT and AAGGT share AA in front and GT behind, which leaves C and G. The
// prefix takes id 4, the suffix 5 and the middles 6 and 7. The middles keep the counts of the
// edges they replace, 3 and 5 for C, 4 and 6 for G, while the new edges from the top and to the
// bottom count 1.
TEST(SplitSharedSequence, FactorsDiamonds) {
    // Top, two middles, bottom: the top keeps id 0 and the bottom id 3 in the expected graphs, and
    // the middles 1 and 2 disappear.
    const Strings diamond = {"CAT", "AACGT", "AAGGT", "TAG"};
    // Where a middle has nothing left after the cut, its two edges fold into one. With AC and ACG,
    // the counts 2 and 3 of AC become a single edge of 5 beside the path through G. With two equal
    // middles everything folds together: 2 + 3 + 4 + 5 = 14. An empty suffix still uses up id 5,
    // so G gets 6. The rows where the shape is no diamond spend no id, unlike the row where
    // nothing is shared.
    const std::vector<StepCase> cases = {
        {"prefix AA and suffix GT: prefix, suffix and two middles take four ids",
         diamond,
         {"CAT>AACGT:3", "CAT>AAGGT:4", "AACGT>TAG:5", "AAGGT>TAG:6"},
         "CAT",
         true,
         {"0:CAT", "3:TAG", "6:C", "7:G", "4:AA", "5:GT"},
         {"0>4:1", "5>3:1", "4>6:3", "4>7:4", "6>5:5", "7>5:6"},
         8},
        {"the reference branch makes the edges to the prefix and from the suffix reference edges",
         diamond,
         {"CAT>AACGT:3r", "CAT>AAGGT:4", "AACGT>TAG:5r", "AAGGT>TAG:6"},
         "CAT",
         true,
         {"0:CAT", "3:TAG", "6:C", "7:G", "4:AA", "5:GT"},
         {"0>4:1r", "5>3:1r", "4>6:3r", "4>7:4", "6>5:5r", "7>5:6"},
         8},
        {"nothing shared: unchanged, but two ids spent",
         {"CAT", "ACG", "TTA", "TAG"},
         {"CAT>ACG:1", "CAT>TTA:1", "ACG>TAG:1", "TTA>TAG:1"},
         "CAT",
         false,
         {},
         {},
         6},
        {"one middle is the other's prefix: its edges become one edge from the prefix to the bottom",
         {"CAT", "AC", "ACG", "TAG"},
         {"CAT>AC:2", "CAT>ACG:4", "AC>TAG:3", "ACG>TAG:5"},
         "CAT",
         true,
         {"0:CAT", "3:TAG", "6:G", "4:AC"},
         {"0>4:1", "4>3:5", "4>6:4", "6>3:5"},
         7},
        {"equal middles collapse into one vertex",
         {"CAT", "AC#1", "AC#2", "TAG"},
         {"CAT>AC#1:2", "CAT>AC#2:4", "AC#1>TAG:3", "AC#2>TAG:5"},
         "CAT",
         true,
         {"0:CAT", "3:TAG", "4:AC"},
         {"0>4:1", "4>3:14"},
         6},
        {"a single successor is no diamond", {"CAT", "AACGT", "TAG"}, {"CAT>AACGT:1", "AACGT>TAG:1"}, "CAT", false,
         {}, {}, 3},
        {"a middle with a second predecessor",
         {"GGG", "CAT", "AACGT", "AAGGT", "TAG"},
         {"GGG>AACGT:1", "CAT>AACGT:1", "CAT>AAGGT:1", "AACGT>TAG:1", "AAGGT>TAG:1"},
         "CAT",
         false,
         {},
         {},
         5},
        {"a middle without successor",
         {"CAT", "AACGT", "AAGGT", "TAG"},
         {"CAT>AACGT:1", "CAT>AAGGT:1", "AACGT>TAG:1"},
         "CAT",
         false,
         {},
         {},
         4},
        {"middles leading to two bottoms",
         {"CAT", "AACGT", "AAGGT", "TAG", "TTT"},
         {"CAT>AACGT:1", "CAT>AAGGT:1", "AACGT>TAG:1", "AAGGT>TTT:1"},
         "CAT",
         false,
         {},
         {},
         5},
        {"a bottom with a predecessor outside the diamond",
         {"CAT", "AACGT", "AAGGT", "GGG", "TAG"},
         {"CAT>AACGT:1", "CAT>AAGGT:1", "AACGT>TAG:1", "AAGGT>TAG:1", "GGG>TAG:1"},
         "CAT",
         false,
         {},
         {},
         5},
    };
    for (const StepCase& c : cases) checkStep(c, factorDiamond);
}

// Here the vertices to split have no successor, so there is no bottom to join them to. A shared
// end must reach ten bases: the row with nine leaves the graph alone and the counter at 3, without
// spending an id.
TEST(SplitSharedSequence, FactorsTailsSharingTenBases) {
    // Ten bases, exactly the shortest shared end that is factored out.
    const std::string shared10 = "ACGTACGTAC";
    // In both changed rows the prefix takes id 3, the suffix 4 and the remainders 5 and 6. With a
    // shared prefix the suffix is the empty vertex "4:". With a shared suffix the prefix is empty
    // and left out, so id 3 is missing from the expected vertices although the counter still
    // reaches 7.
    const std::vector<StepCase> cases = {
        {"a 9-base prefix is too short",
         {"CAT", "ACGTACGTAGGGGGG", "ACGTACGTATTTTTT"},
         {"CAT>ACGTACGTAGGGGGG:3", "CAT>ACGTACGTATTTTTT:4"},
         "CAT",
         false,
         {},
         {},
         3},
        {"a 10-base prefix: the remainders end in a new empty vertex over edges of count 0",
         {"CAT", shared10 + "GGGGG", shared10 + "TTTTT"},
         {"CAT>" + shared10 + "GGGGG:3", "CAT>" + shared10 + "TTTTT:4"},
         "CAT",
         true,
         {"0:CAT", "5:GGGGG", "6:TTTTT", "3:" + shared10, "4:"},
         {"0>3:1", "3>5:3", "3>6:4", "5>4:0", "6>4:0"},
         7},
        {"a 10-base suffix: the remainders hang from the top itself",
         {"CAT", "GGGGG" + shared10, "TTTTT" + shared10},
         {"CAT>GGGGG" + shared10 + ":3", "CAT>TTTTT" + shared10 + ":4"},
         "CAT",
         true,
         {"0:CAT", "5:GGGGG", "6:TTTTT", "4:" + shared10},
         {"0>5:3", "0>6:4", "5>4:0", "6>4:0"},
         7},
        {"a tail with a second predecessor",
         {"CAT", "GGG", shared10 + "GGGGG", shared10 + "TTTTT"},
         {"CAT>" + shared10 + "GGGGG:1", "CAT>" + shared10 + "TTTTT:1", "GGG>" + shared10 + "TTTTT:1"},
         "CAT",
         false,
         {},
         {},
         4},
        {"a tail with a successor",
         {"CAT", shared10 + "GGGGG", shared10 + "TTTTT", "GGG"},
         {"CAT>" + shared10 + "GGGGG:1", "CAT>" + shared10 + "TTTTT:1", shared10 + "TTTTT>GGG:1"},
         "CAT",
         false,
         {},
         {},
         4},
    };
    for (const StepCase& c : cases) checkStep(c, factorTails);
}

TEST(SplitSharedSequence, RefusesMisuse) {
    // Three vertices take the ids 0 to 2, so the counter stands at 3 before the misuse begins.
    Drawing drawing({"CAT", "AACGT", "AAGGT"}, {"CAT>AACGT:1", "CAT>AAGGT:1"});
    const std::vector<SeqGraph::Vertex> one = {drawing.at("AACGT")};
    try {
        SplitSharedSequence split(drawing.graph, one);
        // ADD_FAILURE records the failure and lets the test go on to the other cases, where FAIL
        // would end it.
        ADD_FAILURE() << "split a single vertex";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "number of toSplits < 2");
    }
    const std::vector<SeqGraph::Vertex> two = {drawing.at("AACGT"), drawing.at("AAGGT")};
    // The constructor already works out the shared ends, AA and GT for AACGT and AAGGT, but builds
    // no split graph; that takes a call to buildSplitGraph, which must come before applyToGraph.
    SplitSharedSequence unbuilt(drawing.graph, two);
    EXPECT_EQ(unbuilt.prefix, "AA");
    EXPECT_EQ(unbuilt.suffix, "GT");
    try {
        unbuilt.applyToGraph(drawing.at("CAT"), nullptr);
        ADD_FAILURE() << "applied without a split graph";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "splitGraph is NULL");
    }
    // Changed after unbuilt was constructed, and buildSplitGraph still refuses it, so the size is
    // checked when building.
    drawing.graph.kmerSize = 0;
    try {
        unbuilt.buildSplitGraph();
        ADD_FAILURE() << "built for kmer size 0";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "kmerSize must >= 1");
    }
    EXPECT_EQ(drawing.ids, 3);  // nothing was numbered
}

// Each predecessor gets its own copy of the common end. In the first row the template takes id 5
// without entering the graph, then ACGT becomes GT (6) and AC (7), and GGT becomes GT (8) and G
// (9). The edge into a predecessor moves to its prefix, the edge to the bottom starts at the copy,
// and the new edge between the two counts 1.
TEST(CommonSuffix, SplitsTheCommonEndOffThePredecessors) {
    // The counter tells how far a refused row got. Wrong shapes, such as a second successor or a
    // single predecessor, leave it at the number of input vertices. Rows refused for the sequences
    // themselves stand one higher, for the template. A predecessor equal to the common end has no
    // prefix, so it takes one id instead of two and its copy receives the incoming edge directly.
    const std::vector<StepCase> cases = {
        {"ACGT and GGT share GT: the template, two GT copies, AC and G take five ids",
         {"TTT", "CCC", "ACGT", "GGT", "TAG"},
         {"TTT>ACGT:2", "CCC>GGT:3", "ACGT>TAG:4", "GGT>TAG:5"},
         "TAG",
         true,
         {"0:TTT", "1:CCC", "4:TAG", "6:GT", "7:AC", "8:GT", "9:G"},
         {"7>6:1", "6>4:4", "0>7:2", "9>8:1", "8>4:5", "1>9:3"},
         10},
        {"GT and AGT: one predecessor is the common end itself",
         {"TTT", "CCC", "GT", "AGT", "TAG"},
         {"TTT>GT:2", "CCC>AGT:3", "GT>TAG:4", "AGT>TAG:5"},
         "TAG",
         true,
         {"0:TTT", "1:CCC", "4:TAG", "6:GT", "7:GT", "8:A"},
         {"6>4:4", "0>6:2", "8>7:1", "7>4:5", "1>8:3"},
         9},
        {"GT and GT: nothing to cut, the template's id is spent",
         {"TTT", "CCC", "GT#1", "GT#2", "TAG"},
         {"TTT>GT#1:2", "CCC>GT#2:3", "GT#1>TAG:4", "GT#2>TAG:5"},
         "TAG",
         false,
         {},
         {},
         6},
        {"no common end: the template's id is spent",
         {"ACGT", "GGA", "TAG"},
         {"ACGT>TAG:1", "GGA>TAG:1"},
         "TAG",
         false,
         {},
         {},
         4},
        {"a predecessor that also follows the bottom",
         {"ACGT", "GGT", "TAG"},
         {"ACGT>TAG:1", "GGT>TAG:1", "TAG>ACGT:1"},
         "TAG",
         false,
         {},
         {},
         3},
        {"a predecessor with a second successor",
         {"ACGT", "GGT", "TAG", "CCC"},
         {"ACGT>TAG:1", "GGT>TAG:1", "GGT>CCC:1"},
         "TAG",
         false,
         {},
         {},
         4},
        {"a single predecessor", {"ACGT", "TAG"}, {"ACGT>TAG:1"}, "TAG", false, {}, {}, 2},
        {"the first reference source among the predecessors is the common end",
         {"CCC", "GT", "AGT", "TAG"},
         {"CCC>AGT:3", "GT>TAG:4r", "AGT>TAG:5"},
         "TAG",
         false,
         {},
         {},
         5},
        {"a longer reference source does not stop the split; the new prefix keeps the reference flag",
         {"CCC", "AGT", "GT", "TAG"},
         {"CCC>GT:3", "AGT>TAG:4r", "GT>TAG:5"},
         "TAG",
         true,
         {"0:CCC", "3:TAG", "5:GT", "6:A", "7:GT"},
         {"6>5:1r", "5>3:4r", "7>3:5", "0>7:3"},
         8},
    };
    for (const StepCase& c : cases) checkStep(c, splitCommonSuffix);
    int32_t ids = 0;
    SeqGraph graph(3, &ids);
    try {
        // A null bottom is an error that throws, unlike an unsuitable vertex, for which the step
        // returns false.
        splitCommonSuffix(graph, nullptr);
        ADD_FAILURE() << "split without a bottom";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "v is NULL_Vertex");
    }
}

TEST(CommonSuffix, TriesEachVertexOncePerCycle) {
    // TAG is tried first and fails (its predecessors share no end), spending
    // the template id 8; GCA then splits (ids 9 to 13). The walk starts again
    // but passes TAG, and none of the new vertices has two predecessors, so
    // no id follows.
    Drawing drawing({"ACGT", "GGA", "TAG", "TTT", "CCC", "ACA", "CCA", "GCA"},
                    {"ACGT>TAG:1", "GGA>TAG:1", "TTT>ACA:1", "CCC>CCA:2", "ACA>GCA:3", "CCA>GCA:4", "GCA>TAG:1"});
    // Holds vertex ids and belongs to the caller; passing the same set again continues the cycle.
    std::set<int32_t> tried;
    EXPECT_TRUE(splitCommonSuffixes(drawing.graph, tried));
    // ACA and CCA share CA, so ids 5 and 6 give way to 10 to 13, while GCA keeps id 7 and its edge
    // to TAG. The counts 3 and 4 into GCA now leave the two CA copies.
    EXPECT_EQ(drawing.dot(), expectedDot({"0:ACGT", "1:GGA", "2:TAG", "3:TTT", "4:CCC", "7:GCA", "10:CA", "11:A",
                                          "12:CA", "13:C"},
                                         {"0>2:1", "1>2:1", "7>2:1", "11>10:1", "10>7:3", "3>11:1", "13>12:1",
                                          "12>7:4", "4>13:2"}));
    EXPECT_EQ(drawing.ids, 14);
    // The ids 5 and 6 stay in the set although their vertices are gone, as they were visited
    // before GCA was split. The ids 8 and 9 are absent because they went to templates, which are
    // not vertices of this graph.
    EXPECT_EQ(tried, (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13}));
    // Within the same cycle nothing is tried again.
    EXPECT_FALSE(splitCommonSuffixes(drawing.graph, tried));
    // Trying TAG again would have spent another template id, so an unchanged counter shows that it
    // was passed over.
    EXPECT_EQ(drawing.ids, 14);
}

// The merged vertex joins the predecessor's bases and the bottom's, AC + GT = ACGT, and takes one
// new id. The edges between the two, with counts 4 and 5, vanish; the edges into the predecessors
// and out of the bottom keep their counts and reference flags. Two edges from the same source fall
// on one pair of vertices and add up, 2 + 3 = 5.
TEST(CommonSuffix, MergesEqualPredecessorsIntoTheBottom) {
    // In the refused rows the counter equals the number of input vertices: an id is taken just for
    // a merge that goes ahead, whereas splitCommonSuffix can spend one and still leave the graph
    // unchanged.
    const std::vector<StepCase> cases = {
        {"AC and AC above GT become ACGT with both sources' edges and GT's out-edges",
         {"TTT", "CCC", "AC#1", "AC#2", "GT", "AAA"},
         {"TTT>AC#1:2", "CCC>AC#2:3", "AC#1>GT:4", "AC#2>GT:5", "GT>AAA:6"},
         "GT",
         true,
         {"0:TTT", "1:CCC", "5:AAA", "6:ACGT"},
         {"0>6:2", "1>6:3", "6>5:6"},
         7},
        {"edges from one source merge",
         {"TTT", "AC#1", "AC#2", "GT"},
         {"TTT>AC#1:2", "TTT>AC#2:3", "AC#1>GT:4", "AC#2>GT:5"},
         "GT",
         true,
         {"0:TTT", "4:ACGT"},
         {"0>4:5"},
         5},
        {"a single predecessor merges too",
         {"TTT", "AC", "GT"},
         {"TTT>AC:2r", "AC>GT:4r"},
         "GT",
         true,
         {"0:TTT", "3:ACGT"},
         {"0>3:2r"},
         4},
        {"a predecessor without in-edges",
         {"TTT", "AC#1", "AC#2", "GT"},
         {"TTT>AC#1:1", "AC#1>GT:1", "AC#2>GT:1"},
         "GT",
         false,
         {},
         {},
         4},
        {"predecessors that differ",
         {"TTT", "CCC", "AC", "AG", "GT"},
         {"TTT>AC:1", "CCC>AG:1", "AC>GT:1", "AG>GT:1"},
         "GT",
         false,
         {},
         {},
         5},
        {"a predecessor with a second successor",
         {"TTT", "CCC", "AC#1", "AC#2", "GT"},
         {"TTT>AC#1:1", "CCC>AC#2:1", "AC#1>GT:1", "AC#2>GT:1", "AC#2>CCC:1"},
         "GT",
         false,
         {},
         {},
         5},
        {"no predecessor", {"GT", "AAA"}, {"GT>AAA:1"}, "GT", false, {}, {}, 2},
    };
    for (const StepCase& c : cases) checkStep(c, mergeCommonSuffix);
}
