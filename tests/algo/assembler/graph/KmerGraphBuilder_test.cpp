// Read pieces of the assembly input and the kmer-graph builder on the small
// cases that show each rule.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/graph/GraphCleaning.h"
#include "algo/assembler/graph/KmerGraphBuilder.h"
#include "base/Logger.h"
#include "base/ProfileStat.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/BAMRead.h"

using GRAPH::SeqKmerGraph;

namespace {

// A read view over test strings, as the read cache would hand it out.
struct TestRead {
    TestRead(const std::string& readName, const std::string& readBases, std::vector<uint8_t> readQuals,
             ReadGroup* group)
        : name(readName), bases(readBases), quals(std::move(readQuals)) {
        read.name = name.data();
        read.seq = bases.data();
        read.qual = quals.data();
        read.len = static_cast<int32_t>(bases.size());
        read.read_group = group;
    }
    std::string name, bases;
    std::vector<uint8_t> quals;
    BAMRead read;
};

struct Built {
    std::unique_ptr<KmerGraphBuilder> builder;
    std::unique_ptr<SeqKmerGraph> graph;
};

// The edges of a graph as "FROM->TO:multiplicity/weight" with kmer bases.
std::vector<std::string> edgeTexts(const SeqKmerGraph& graph) {
    std::vector<std::string> texts;
    for (auto [it, end] = boost::edges(graph); it != end; ++it) {
        auto kmerOf = [&](SeqKmerGraph::Vertex v) {
            const Kmer* kmer = graph.vertexData(v).kmer;
            return std::string(kmer->bases, kmer->length);
        };
        texts.push_back(kmerOf(boost::source(*it, graph)) + "->" + kmerOf(boost::target(*it, graph)) + ":" +
                        graph.edgeData(*it).labelText() + (graph.edgeData(*it).isRef ? "R" : ""));
    }
    return texts;
}

std::map<std::string, int> verticesPerKmer(const SeqKmerGraph& graph) {
    std::map<std::string, int> counts;
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        const Kmer* kmer = graph.vertexData(*it).kmer;
        ++counts[std::string(kmer->bases, kmer->length)];
    }
    return counts;
}

}  // namespace

TEST(AssemblyInput, CutsReadPiecesAtNAndLowQuality) {
    struct Case {
        int minKmer;
        std::vector<uint8_t> quals;
        std::vector<std::string> pieces;
    };
    const std::vector<uint8_t> q30(11, 30);
    std::vector<uint8_t> lowAtEight = q30;
    lowAtEight[8] = 9;  // just below the minimum: splits like an 'N'
    const std::vector<Case> cases = {
        {4, q30, {"r1_0_4:ACGT", "r1_5_11:ACGTTT"}},
        {5, q30, {"r1_5_11:ACGTTT"}},
        {3, lowAtEight, {"r1_0_4:ACGT", "r1_5_8:ACG"}},
    };
    ReadGroup group;  // no "SM": the sample is named after its index
    group.sample_no = 0;
    for (const Case& c : cases) {
        TestRead read("r1", "ACGTNACGTTT", c.quals, &group);
        AssemblyInput input(c.minKmer, 10);
        input.addReadPieces(read.read, 0, 11, read.quals.data());
        std::vector<std::string> pieces;
        for (const InputSequence& piece : input.sequences) {
            pieces.push_back(piece.name + ":" + std::string(piece.bases + piece.start, piece.bases + piece.stop));
            EXPECT_EQ(piece.sample, "sample1");
            EXPECT_EQ(piece.count, 1);
            EXPECT_FALSE(piece.isRef);
        }
        EXPECT_EQ(pieces, c.pieces) << c.minKmer;
    }
    // A sub-range is cut relative to its own first base.
    group.attributes["SM"] = "NA12878";
    TestRead read("r2", "NNACGTACGT", std::vector<uint8_t>(10, 30), &group);
    AssemblyInput input(4, 10);
    input.addReadPieces(read.read, 1, 9, read.quals.data());
    ASSERT_EQ(input.sequences.size(), 1u);
    EXPECT_EQ(input.sequences[0].name, "r2_1_8");
    EXPECT_EQ(input.sequences[0].sample, "NA12878");
    EXPECT_EQ(std::string(input.sequences[0].bases + 1, 7), "ACGTACG");
}

class KmerGraphBuilderTest : public testing::Test {
protected:
    Built build(int kmerSize, bool allowRepeats = false, int capacity = 1, int debugFlags = 0) {
        Built built;
        built.builder = std::make_unique<KmerGraphBuilder>(kmerSize, capacity, factory, input);
        built.builder->allowNonUniqueKmersInReference = allowRepeats;
        built.graph = built.builder->buildKmerGraph(&ids, debugFlags);
        return built;
    }
    void add(const std::string& sample, const std::string& bases, bool isRef = false) {
        texts.push_back(std::make_unique<std::string>(bases));
        const std::string& text = *texts.back();
        input.addSequence("s" + std::to_string(texts.size()), sample, text.data(), 0,
                          static_cast<int32_t>(text.size()), 1, isRef);
    }

    std::vector<std::unique_ptr<std::string>> texts;
    AssemblyInput input{3, 10};
    KMerFactory factory;
    int32_t ids = 100;
};

TEST_F(KmerGraphBuilderTest, RefusesAKmerRepeatedInTheReferenceUnlessAllowed) {
    add("ref", "ACGACGT", true);
    EXPECT_EQ(build(3).graph, nullptr);
    Built built = build(3, true);
    ASSERT_NE(built.graph, nullptr);
    EXPECT_EQ(verticesPerKmer(*built.graph),
              (std::map<std::string, int>{{"ACG", 2}, {"CGA", 1}, {"GAC", 1}, {"CGT", 1}}));
    EXPECT_EQ(edgeTexts(*built.graph),
              (std::vector<std::string>{"ACG->CGA:1/1R", "CGA->GAC:1/1R", "GAC->ACG:1/1R", "ACG->CGT:1/1R"}));
    EXPECT_EQ(built.builder->repeatCounts[0], 1);  // ACG
    EXPECT_EQ(built.builder->uniqueVertices[0], nullptr);
    EXPECT_EQ(built.builder->refSourceKmer, 0);
    auto source = built.graph->referenceSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(built.graph->vertexData(source).id, 100);
    EXPECT_EQ(built.graph->vertexData(built.graph->referenceSink()).id, 104);
    EXPECT_EQ(built.graph->vertexData(built.graph->referenceSink()).info, "+");
    EXPECT_EQ(built.graph->vertexData(source).info, "");
    for (const char* stat : {"\"assemble_kg_build_prepare\"", "\"assemble_kg_build_calcsize\"",
                             "\"assemble_kg_build_threading\"", "\"assemble_kg_build_clear\""})
        EXPECT_GE(get_profile_stat(stat)->calls.load(), 1u) << stat;
}

TEST_F(KmerGraphBuilderTest, CountsEdgesPerSampleAndFlushesAfterEachSample) {
    for (const char* sample : {"A", "A", "A", "B"}) add(sample, "ACGTT");
    Built built = build(3);
    ASSERT_NE(built.graph, nullptr);
    // Edges made by a read of A, travelled by two more reads of A and one read
    // of B: total 4, largest single-sample count 3.
    EXPECT_EQ(edgeTexts(*built.graph), (std::vector<std::string>{"ACG->CGT:4/3", "CGT->GTT:4/3"}));
    EXPECT_EQ(built.graph->referenceSource(), nullptr);  // no reference edge, no cache
    // With room for two samples the weight is the smaller of the two.
    Built two = build(3, false, 2);
    EXPECT_EQ(edgeTexts(*two.graph), (std::vector<std::string>{"ACG->CGT:4/1", "CGT->GTT:4/1"}));
}

TEST_F(KmerGraphBuilderTest, GroupsInterleavedReadsByTheirSample) {
    // Whatever the order of the reads, A's three make one sample's count.
    const std::vector<std::vector<const char*>> orders = {
        {"A", "B", "A", "A"}, {"A", "A", "B", "A"}, {"B", "A", "A", "A"}, {"A", "B", "B", "A", "A", "B"}};
    for (const auto& order : orders) {
        input.sequences.clear();
        for (const char* sample : order) add(sample, "ACGTT");
        Built built = build(3);
        ASSERT_NE(built.graph, nullptr);
        const std::string edges = std::to_string(order.size()) + "/3";
        EXPECT_EQ(edgeTexts(*built.graph), (std::vector<std::string>{"ACG->CGT:" + edges, "CGT->GTT:" + edges}))
            << testing::PrintToString(order);
    }
}

TEST_F(KmerGraphBuilderTest, RandomBytesNeverCrashTheBuildOrThePasses) {
    // IUPAC letters, lower case and 'N' among the bases; one or two
    // references: every outcome is a graph, none, or one of the builder's
    // exceptions, and the passes accept whatever graph comes out.
    std::mt19937 random(20161);
    const std::string alphabet = "ACGTACGTACGTNacgtRYK";
    for (int round = 0; round < 300; ++round) {
        texts.clear();
        input.sequences.clear();
        KMerFactory roundFactory;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int s = 0; s < count; ++s) {
            std::string bases(random() % 40, 'A');
            for (char& base : bases) base = alphabet[random() % alphabet.size()];
            add(random() % 2 ? "A" : "B", bases, s == 0 || random() % 8 == 0);
        }
        KmerGraphBuilder builder(1 + static_cast<int>(random() % 6), 1, roundFactory, input);
        builder.allowNonUniqueKmersInReference = random() % 2;
        builder.startOnlyAtExistingVertex = random() % 2;
        std::unique_ptr<SeqKmerGraph> graph;
        try {
            graph = builder.buildKmerGraph(&ids, 0);
        } catch (const std::runtime_error& error) {
            const std::string text = error.what();
            EXPECT_TRUE(text.rfind("Found two refSources! prev: ", 0) == 0 ||
                        text.rfind("unique vertex merged into the reference graph ", 0) == 0)
                << text;
            continue;
        }
        if (!graph) continue;
        GRAPH::hasCycles(*graph);
        GRAPH::pruneLowWeightChains(*graph, 1 + static_cast<int>(random() % 3));
        try {
            GRAPH::removePathsOutsideReference(*graph);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "must have ref source and sink");
        }
        int32_t sequenceIds = 0;
        std::unique_ptr<GRAPH::SeqGraph> sequences = GRAPH::toSequenceGraph(*graph, &sequenceIds);
        GRAPH::trimOutsideReferenceSpan(*sequences);
        GRAPH::keepReferenceComponent(*sequences);
        GRAPH::removeSingletonOrphanVertices(*sequences);
    }
}

TEST_F(KmerGraphBuilderTest, ThreadsReadsFromTheirFirstUniqueKmerAndRaisesCountsBackward) {
    add("S", "ACGTTGCA", true);
    add("R", "GTTGCAA");  // starts inside the reference: counts raised back to ACG
    add("R", "TTTTCCA");  // TTT repeats in this read only; it starts at TTC
    add("R", "ACG");      // exactly kmerSize bases: kmers counted, never threaded
    add("R", "CCATTT");   // from CCA, raising TTC -> TCC -> CCA; TTT gets a vertex
    add("R", "AGTTT");    // GTT has no edge to a TTT vertex: a second TTT vertex
    Built built = build(3);
    ASSERT_NE(built.graph, nullptr);
    EXPECT_EQ(edgeTexts(*built.graph),
              (std::vector<std::string>{"ACG->CGT:2/1R", "CGT->GTT:2/1R", "GTT->TTG:2/1R", "TTG->TGC:2/1R",
                                        "TGC->GCA:2/1R", "GCA->CAA:1/1", "TTC->TCC:2/2", "TCC->CCA:2/2",
                                        "CCA->CAT:1/1", "CAT->ATT:1/1", "ATT->TTT:1/1", "AGT->GTT:1/1",
                                        "GTT->TTT:1/1"}));
    const KmerGraphBuilder& builder = *built.builder;
    for (uint64_t n = 0; n < factory.kmerCount(); ++n) {
        const std::string kmer(factory.kmer(n)->bases, 3);
        const bool repeated = kmer == "TTT";
        EXPECT_EQ(builder.repeatCounts[n], repeated ? 1 : 0) << kmer;
        // Every kmer that got a vertex and repeats nowhere has its one vertex.
        if (repeated || verticesPerKmer(*built.graph).count(kmer) == 0) {
            EXPECT_EQ(builder.uniqueVertices[n], nullptr) << kmer;
        } else {
            ASSERT_NE(builder.uniqueVertices[n], nullptr) << kmer;
            EXPECT_EQ(built.graph->vertexData(builder.uniqueVertices[n]).info, "+");
        }
    }
    EXPECT_EQ(verticesPerKmer(*built.graph)["TTT"], 2);
    EXPECT_EQ(verticesPerKmer(*built.graph)["ACG"], 1);
}

TEST_F(KmerGraphBuilderTest, ReadsTakeTheEdgeFromTheirOwnPredecessor) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> sequences;  // bases, reference
        std::vector<std::string> edges;
    };
    const Case cases[] = {
        // Reads into ACG come from AAC and TAC in turn: each counts on its own edge.
        {"AlternatingPredecessors",
         {{"AACGT", false}, {"TACGT", false}, {"AACGT", false}, {"TACGT", false}},
         {"AAC->ACG:2/2", "ACG->CGT:4/4", "TAC->ACG:2/2"}},
        // A read entering the reference's source kmer gets a vertex of its
        // own, whose edge to CGT is new; from CGT on it follows the reference.
        {"ReferenceSourceEnteredAgain",
         {{"ACGTT", true}, {"TACGTT", false}},
         {"ACG->CGT:1/1R", "CGT->GTT:2/1R", "TAC->ACG:1/1", "ACG->CGT:1/1"}},
    };
    for (const Case& c : cases) {
        texts.clear();
        input.sequences.clear();
        for (const auto& [bases, isRef] : c.sequences) add(isRef ? "S" : "R", bases, isRef);
        KMerFactory caseFactory;  // its kmers point into this case's texts
        KmerGraphBuilder builder(3, 1, caseFactory, input);
        const std::unique_ptr<SeqKmerGraph> graph = builder.buildKmerGraph(&ids, 0);
        ASSERT_NE(graph, nullptr) << c.name;
        EXPECT_EQ(edgeTexts(*graph), c.edges) << c.name;
    }
}

TEST_F(KmerGraphBuilderTest, RefusesBadInputWithTheExactTexts) {
    add("S", "ACGTTGCA", true);
    try {
        build(0);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "kmerSize must >= 1");
    }
    try {
        build(3, false, 0);  // the first edge refuses the capacity
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "singleSampleCapacity <= 0");
    }
    add("S", "CCCAAAC", true);
    try {
        build(3);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Found two refSources! prev: 0, new: 6 MV_108_CCC");
    }
}

TEST_F(KmerGraphBuilderTest, ReferenceMeetingAReadsUniqueVertexThrows) {
    add("first", "TTACGTT");  // a read's sample before the reference's
    add("ref", "GGACGGG", true);
    try {
        build(3);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unique vertex merged into the reference graph MV_106_GAC -> MV_102_ACG");
    }
}

TEST_F(KmerGraphBuilderTest, EmptyInputGivesAnEmptyGraph) {
    Built built = build(5);
    ASSERT_NE(built.graph, nullptr);
    EXPECT_EQ(boost::num_vertices(*built.graph), 0u);
    EXPECT_EQ(built.graph->referenceSource(), nullptr);
}

TEST_F(KmerGraphBuilderTest, DumpsTheGraphAfterEachThreadedSequenceWithBit32) {
    add("S", "ACGT", true);
    testing::internal::CaptureStderr();
    Built built = build(3, false, 1, 32);
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump,
              "threading_3.0.S.s1.dot\n"
              "digraph assemblyGraphs {\n"
              "\tMV_100_ACG -> MV_101_CGT [label=\"1/1\"];\n"
              "\tMV_100_ACG -> MV_101_CGT [color=red];\n"
              "\tMV_100_ACG [label=\"ACG\",shape=box]\n"
              "\tMV_101_CGT [label=\"T\",shape=box]\n"
              "}\n");
    EXPECT_EQ(built.builder->dumpCounter, 1);
}

TEST(KmerGraphBuilderLogger, IsTaggedAndAtTheProcessLevel) {
    const Logger& logger = kmer_graph_builder_logger();
    EXPECT_STREQ(logger.tag, "KmerGraphBuilder");
    EXPECT_EQ(logger.level, 2);
}
