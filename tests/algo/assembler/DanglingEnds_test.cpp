// Dangling-end recovery on small kmer graphs (kmer size 5) threaded from a
// reference and a few reads, compared by their dot text with the graph the
// recovery should leave: the same graph with the edges (and, for heads
// grown upwards, the vertices) worked out by hand.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/DanglingEndRecovery.h"

using GRAPH::MultiSampleEdge;
using GRAPH::SeqKmerGraph;
using Vertex = SeqKmerGraph::Vertex;

namespace {

const bool operatorsBuilt = (init_cigar_operators(), true);

// 40 bases whose 5-mers are all distinct; R_i below is the vertex of the
// reference kmer at i.
//           0         1         2         3
//           0123456789012345678901234567890123456789
const std::string REF = "CGATCTTCGCTTGTAAGTTACTGCTCCAGTATAACGTCAG";
constexpr int K = 5;

// A kmer graph drawn from sequences: the reference gets one vertex per kmer
// and reference edges of count 1 (and the cached ends, as the builder sets
// them); a read goes through the first vertex of each kmer it meets and
// makes a vertex for each kmer it does not, its count added to each edge it
// takes. Kmers are numbered by the sketch's own factory.
class KmerSketch {
public:
    KmerSketch() : graph(K, &ids, 1) {}

    std::vector<Vertex> reference(const std::string& bases) {
        std::vector<Vertex> path = thread(bases, 1, true);
        graph.setReferenceSource(path.front());
        graph.setReferenceSink(path.back());
        return path;
    }
    std::vector<Vertex> read(const std::string& bases, int count) { return thread(bases, count, false); }
    // A vertex of its own for the kmer, even when another vertex has it.
    Vertex add(const std::string& kmer) {
        const std::string& text = texts.emplace_back(kmer);
        const uint64_t number = factory.findOrAdd(text.data(), K, kmerHash(text.data(), K));
        const Vertex v = graph.addVertex();
        graph.vertexData(v).kmer = factory.kmer(number);
        graph.vertexData(v).id = graph.nextId();
        graph.vertexData(v).builderNumber = static_cast<int32_t>(number);
        first.emplace(kmer, v);
        return v;
    }
    void edge(Vertex from, Vertex to, int count) { graph.addEdge(from, to, graph.createEdge(false, count)); }
    // A chain of vertices whose kmers end in the given bases (the rest of
    // each kmer is N), hanging from `from`, with edges of the given count.
    std::vector<Vertex> tail(Vertex from, const std::string& lastBases, int count) {
        std::vector<Vertex> path{from};
        for (char base : lastBases) {
            path.push_back(add(std::string(K - 1, 'N') + base));
            edge(path[path.size() - 2], path.back(), count);
        }
        return path;
    }
    std::string dot() const {
        std::ostringstream out;
        graph.writeDot(out, 0, true);
        return out.str();
    }

    int32_t ids = 0;
    KMerFactory factory;
    std::deque<std::string> texts;
    std::map<std::string, Vertex> first;
    SeqKmerGraph graph;

private:
    std::vector<Vertex> thread(const std::string& bases, int count, bool isRef) {
        std::vector<Vertex> path;
        for (size_t i = 0; i + K <= bases.size(); ++i) {
            const std::string kmer = bases.substr(i, K);
            auto found = first.find(kmer);
            const Vertex v = isRef || found == first.end() ? add(kmer) : found->second;
            if (!path.empty()) graph.addEdge(path.back(), v, graph.createEdge(isRef, count));
            path.push_back(v);
        }
        return path;
    }
};

// The graph a case starts from: the reference, then the case's reads and
// drawn vertices. `at` names the vertices the expected changes refer to.
struct Drawn {
    std::vector<Vertex> ref;
    std::map<std::string, Vertex> at;
};

struct RecoveryCase {
    const char* name;
    std::function<void(KmerSketch&, Drawn&)> draw;
    bool heads;  // else tails
    int minLength;
    int32_t maxHeadMismatches;
    // Applied to a second copy of the start; none: the graph stays as it is.
    std::function<void(KmerSketch&, Drawn&)> expect;
};

void check(const RecoveryCase& c) {
    SCOPED_TRACE(c.name);
    KmerSketch sketch;
    Drawn drawn{sketch.reference(REF), {}};
    c.draw(sketch, drawn);
    KmerSketch expected;
    Drawn expectedDrawn{expected.reference(REF), {}};
    c.draw(expected, expectedDrawn);
    if (c.expect) c.expect(expected, expectedDrawn);

    DanglingEndRecovery recovery(c.maxHeadMismatches, sketch.factory, sketch.graph);
    if (c.heads) {
        recovery.recoverDanglingHeads(2, c.minLength);
    } else {
        recovery.recoverDanglingTails(2, c.minLength);
    }
    EXPECT_EQ(sketch.dot(), expected.dot());
    EXPECT_EQ(sketch.ids, expected.ids);
}

// The read of the tail cases: REF up to R_10 (its last base REF[14]), then
// C for REF[15] and REF[16..18]. Its vertices below R_10 are d1 to d4.
void snpTail(KmerSketch& sketch, Drawn& drawn) {
    const std::vector<Vertex> path = sketch.read(REF.substr(0, 15) + "C" + REF.substr(16, 3), 2);
    for (int i = 1; i <= 4; ++i) drawn.at["d" + std::to_string(i)] = path[10 + i];
}

}  // namespace

TEST(DanglingEndRecovery, ReconnectsTails) {
    const std::vector<RecoveryCase> cases = {
        {"a SNP three bases before the tail's end: 5M, suffix match 3, edge from d1 to R_12", snpTail, false, 4,
         -1, [](KmerSketch& s, Drawn& d) { s.edge(d.at["d1"], d.ref[12], 1); }},
        {"three vertices below the branch point are too few for length 4",
         [](KmerSketch& s, Drawn&) { s.read(REF.substr(0, 15) + "C" + REF.substr(16, 2), 2); }, false, 4, -1,
         nullptr},
        {"with length 0 they are tried: 4M, suffix match 2, the same edge",
         [](KmerSketch& s, Drawn& d) {
             d.at["d1"] = s.read(REF.substr(0, 15) + "C" + REF.substr(16, 2), 2)[11];
         },
         false, 0, -1, [](KmerSketch& s, Drawn& d) { s.edge(d.at["d1"], d.ref[12], 1); }},
        {"a deletion of REF[24..25] (2D4M): from the branch point itself to R_22, past the deleted bases",
         [](KmerSketch& s, Drawn&) { s.read(REF.substr(0, 24) + REF.substr(26, 3), 2); }, false, 0, -1,
         [](KmerSketch& s, Drawn& d) { s.edge(d.ref[19], d.ref[22], 1); }},
        {"an inserted G (7M1I15M): from the inserted base's vertex to R_17",
         [](KmerSketch& s, Drawn& d) {
             d.at["ins"] = s.tail(d.ref[10], "AGTTACGTGCTCCAGTATAACG", 2)[7];
         },
         false, 4, -1, [](KmerSketch& s, Drawn& d) { s.edge(d.at["ins"], d.ref[17], 1); }},
        {"five CIGAR elements (7M1I6M1D8M) are not merged",
         [](KmerSketch& s, Drawn& d) { s.tail(d.ref[10], "AGTTACGTGCTCCGTATAACG", 2); }, false, 4, -1, nullptr},
        {"bases equal to the reference's: the edge would lead back to the branch point",
         [](KmerSketch& s, Drawn& d) { s.tail(d.ref[10], "AGTT", 2); }, false, 4, -1, nullptr},
        {"a weak edge between d1 and d2 leaves only d1 below the branch point, with nothing to match",
         [](KmerSketch& s, Drawn& d) {
             snpTail(s, d);
             s.graph.edgeData(s.graph.edgeBetween(d.at["d1"], d.at["d2"]).first) = s.graph.createEdge(false, 1);
         },
         false, 0, -1, nullptr},
        {"with length 0 a tail still needs a vertex below the branch point: one hanging by a weak edge has none",
         [](KmerSketch& s, Drawn& d) { s.tail(d.ref[10], "C", 1); }, false, 0, -1, nullptr},
        {"the walk up stops at d2, which has a second predecessor and one successor",
         [](KmerSketch& s, Drawn& d) {
             snpTail(s, d);
             s.edge(s.add("NNNNG"), d.at["d2"], 2);
         },
         false, 0, -1, nullptr},
        {"a tail off another read's path follows that path, not itself, back to the reference: edge from e1 to d5",
         [](KmerSketch& s, Drawn& d) {
             // The first read has C for REF[15] and rejoins at R_16 through
             // d1..d5; the second leaves it after d3 with G for REF[18].
             const std::vector<Vertex> bubble = s.read(REF.substr(0, 15) + "C" + REF.substr(16, 15), 2);
             d.at["d5"] = bubble[15];
             d.at["e1"] = s.read(REF.substr(0, 15) + "C" + REF.substr(16, 2) + "G" + REF.substr(19, 3), 2)[14];
         },
         false, 4, -1, [](KmerSketch& s, Drawn& d) { s.edge(d.at["e1"], d.at["d5"], 1); }},
        {"a branch leaving at the reference source",
         [](KmerSketch& s, Drawn&) { s.read(REF.substr(0, 5) + "GGC", 2); }, false, 0, -1, nullptr},
    };
    for (const RecoveryCase& c : cases) check(c);
}

// The head cases: a read that starts with G in place of REF[20] and joins
// the reference at R_21 (TGCTC).
TEST(DanglingEndRecovery, ReconnectsHeads) {
    auto snpAtFirstBase = [](KmerSketch& s, Drawn& d) {
        d.at["s"] = s.read("G" + REF.substr(21, 10), 2)[0];
    };
    // The head grows upwards by the kmers of REF[15..19] followed by the
    // head's kmer GTGCT: the head loses its edge, and the new vertices,
    // each with an edge of the head's count 2 (weight 1), lead down to R_21;
    // R_15 then joins the top one.
    auto grownHead = [](const std::vector<std::string>& kmers) {
        return [kmers](KmerSketch& s, Drawn& d) {
            s.graph.removeEdge(d.at["s"], d.ref[21]);
            Vertex below = d.ref[21];
            for (const std::string& kmer : kmers) {
                const Vertex v = s.add(kmer);
                s.graph.edgeData(s.graph.addEdge(v, below, s.graph.createEdge(false, 1))).multiplicity = 2;
                below = v;
            }
            s.edge(d.ref[15], below, 1);
        };
    };
    // A head drawn vertex by vertex above R_21: its bases read upwards are
    // CTC, A in place of G, then TCATT, the reverse of its top kmer TTACT.
    auto longHead = [](KmerSketch& s, Drawn& d) {
        Vertex below = d.ref[21];
        for (const char* name : {"D1", "D2", "D3", "D4"}) {
            const std::string kmer = name == std::string("D4") ? "TTACT" : std::string("NNNN") + "TCA"[name[1] - '1'];
            d.at[name] = s.add(kmer);
            s.edge(d.at[name], below, 2);
            below = d.at[name];
        }
    };
    const std::vector<RecoveryCase> cases = {
        {"one branch vertex: 6M, mismatch at 5, the head grows by five vertices", snpAtFirstBase, true, 0, -1,
         grownHead({"GTGCT", "AGTGC", "TAGTG", "TTAGT", "GTTAG"})},
        {"the same head is too short for length 4", snpAtFirstBase, true, 4, -1, nullptr},
        {"a read starting four bases before the SNP: 10M, mismatch at 5, edge from R_15 to its first vertex",
         [](KmerSketch& s, Drawn& d) { d.at["top"] = s.read(REF.substr(16, 4) + "G" + REF.substr(21, 8), 2)[0]; },
         true, 4, -1, [](KmerSketch& s, Drawn& d) { s.edge(d.ref[15], d.at["top"], 1); }},
        {"a mismatch at position 3 of a longer head: edge from R_17 to the fourth vertex", longHead, true, 4, -1,
         [](KmerSketch& s, Drawn& d) { s.edge(d.ref[17], d.at["D3"], 1); }},
        {"an edge already there keeps its count",
         [longHead](KmerSketch& s, Drawn& d) {
             longHead(s, d);
             s.edge(d.ref[17], d.at["D3"], 5);
         },
         true, 4, -1, nullptr},
        {"two heads whose merges name the same pair add one edge",
         [longHead](KmerSketch& s, Drawn& d) {
             longHead(s, d);
             s.edge(s.add("TTACT"), d.at["D3"], 2);
         },
         true, 4, -1, [](KmerSketch& s, Drawn& d) { s.edge(d.ref[17], d.at["D3"], 1); }},
        {"a head that matches the reference throughout (a second vertex of R_20's kmer)",
         [](KmerSketch& s, Drawn& d) { s.edge(s.add(REF.substr(20, 5)), d.ref[21], 2); }, true, 0, -1, nullptr},
        {"two mismatches (GTACT) are one too many",
         [](KmerSketch& s, Drawn& d) {
             d.at["s"] = s.add("GTACT");
             s.edge(d.at["s"], d.ref[21], 2);
         },
         true, 0, -1, nullptr},
        {"unless two are allowed",
         [](KmerSketch& s, Drawn& d) {
             d.at["s"] = s.add("GTACT");
             s.edge(d.at["s"], d.ref[21], 2);
         },
         true, 0, 2, grownHead({"GTACT", "AGTAC", "TAGTA", "TTAGT", "GTTAG"})},
        {"a weak edge below the head leaves only the vertex where it meets the reference",
         [](KmerSketch& s, Drawn& d) {
             const Vertex head = s.read("G" + REF.substr(21, 10), 2)[0];
             s.graph.edgeData(s.graph.edgeBetween(head, d.ref[21]).first) = s.graph.createEdge(false, 1);
         },
         true, 0, -1, nullptr},
        {"a head that meets the reference at its sink",
         [](KmerSketch& s, Drawn& d) { s.edge(s.add("GCGTC"), d.ref.back(), 2); }, true, 0, -1, nullptr},
    };
    for (const RecoveryCase& c : cases) check(c);
}

TEST(DanglingEndRecovery, GrowingAHeadAddsItsKmersToTheFactory) {
    KmerSketch sketch;
    sketch.reference(REF);
    const Vertex head = sketch.read("G" + REF.substr(21, 10), 2)[0];
    const uint64_t kmersBefore = sketch.factory.kmerCount();
    const int32_t headNumber = sketch.graph.vertexData(head).builderNumber;
    DanglingEndRecovery recovery(-1, sketch.factory, sketch.graph);
    recovery.recoverDanglingHeads(2, 0);
    // The first new vertex repeats the head's kmer; the other four are new.
    EXPECT_EQ(sketch.factory.kmerCount(), kmersBefore + 4);
    EXPECT_EQ(sketch.graph.inDegree(head) + sketch.graph.outDegree(head), 0u);
    std::vector<Vertex> grown;
    for (auto [it, end] = boost::vertices(sketch.graph); it != end; ++it)
        if (sketch.graph.vertexData(*it).id >= 37) grown.push_back(*it);
    ASSERT_EQ(grown.size(), 5u);
    EXPECT_EQ(sketch.graph.vertexData(grown[0]).builderNumber, headNumber);
    for (Vertex v : grown) {
        const GRAPH::MultiSampleKmerVertex& data = sketch.graph.vertexData(v);
        EXPECT_EQ(sketch.factory.kmer(data.builderNumber), data.kmer);
    }
    // The new kmers point into the factory's own copy of the made-up bases.
    const Kmer* top = sketch.graph.vertexData(grown[4]).kmer;
    EXPECT_EQ(std::string(top->bases, 9), "GTTAGTGCT");
}

TEST(DanglingEndRecovery, AddsAnEdgeOnlyWhenAbsent) {
    KmerSketch sketch;
    const std::vector<Vertex> ref = sketch.reference(REF.substr(0, 7));
    DanglingEndRecovery recovery(-1, sketch.factory, sketch.graph);
    MultiSampleEdge heavy = sketch.graph.createEdge(false, 3);
    heavy.addCount(4);
    const auto existing = recovery.addEdgeIfAbsent(ref[0], ref[1], heavy);
    EXPECT_EQ(sketch.graph.edgeData(existing).labelText(), "1/1");
    EXPECT_TRUE(sketch.graph.edgeData(existing).isRef);
    const auto added = recovery.addEdgeIfAbsent(ref[0], ref[2], heavy);
    EXPECT_EQ(sketch.graph.edgeData(added).labelText(), "7/7");  // a copy starts again from the total
    EXPECT_EQ(boost::num_edges(sketch.graph), 3u);
}

TEST(DanglingEndRecovery, MatchesHeadPrefixesWithAMismatchLimit) {
    struct Case {
        const char* alternate;
        int length;
        int32_t maxHeadMismatches;
        int expected;
    };
    const std::string reference = "ACGTACGTACGTACGTACGT";
    const std::vector<Case> cases = {
        {"ACGAACGTAC", 10, -1, 3},              // one mismatch per 10 bases of kmer size 10
        {"ACGAACCTAC", 10, -1, -1},             // a second one is too many
        {"ACGTACGTAC", 10, -1, -1},             // no mismatch: nothing to join
        {"ACGAACGTAC", 0, -1, -1},              //
        {"ACGAACGTACGTACGTACGT", -3, -1, -1},   //
        {"ACGAACCTACGTACGTACGT", 20, -1, 6},    // 20 bases allow two
        {"ACGAACCTAC", 10, 2, 6},               // as many as the limit says
        {"ACGAACCTAC", 10, 0, -1},              // a limit of 0 follows the length
    };
    KmerSketch sketch;  // kmer size 5 for the sketch; this graph has size 10
    SeqKmerGraph graph(10, &sketch.ids, 1);
    for (const Case& c : cases) {
        DanglingEndRecovery recovery(c.maxHeadMismatches, sketch.factory, graph);
        EXPECT_EQ(recovery.prefixMatch(reference, c.alternate, c.length), c.expected)
            << c.alternate << " " << c.length << " " << c.maxHeadMismatches;
    }
}

TEST(DanglingEndRecovery, RefusesWhatItsChecksRuleOut) {
    KmerSketch sketch;
    const std::vector<Vertex> ref = sketch.reference(REF.substr(0, 8));
    DanglingEndRecovery recovery(-1, sketch.factory, sketch.graph);
    auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { recovery.recoverDanglingTail(ref[0], 2, 4); }),
              "recover dangling tail for vertex out-degree > 0");
    DanglingMerge merge;
    merge.danglingPath = {ref[0], ref[1]};
    merge.referencePath = {ref[0], ref[1]};
    merge.danglingBases = merge.referenceBases = "AC";
    merge.cigar.push_back({1, CigarOperator::M});
    merge.cigar.push_back({1, CigarOperator::I});
    EXPECT_EQ(message([&] { recovery.mergeDanglingTail(merge); }), "The last cigar is not M");
    merge.cigar.clear();
    merge.cigar.push_back({1, CigarOperator::D});
    merge.cigar.push_back({2, CigarOperator::M});
    EXPECT_EQ(message([&] { recovery.mergeDanglingHead(merge); }), "The first Cigar element is not M");
}
