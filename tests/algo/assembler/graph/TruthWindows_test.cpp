// Kmer graphs of real reads: windows of chr20 around truth variants with the
// reads of the shared sample there (tests/data/make-kmer-graph-windows.sh).
// After the cleaning passes the reference edges spell the window and both
// truth haplotypes are paths from the reference source to the sink; the
// factory's kmers are exactly jellyfish's; every dot text parses with dot.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/graph/GraphCleaning.h"
#include "algo/assembler/graph/KmerGraphBuilder.h"
#include "readdata/BamFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

using namespace GRAPH;

namespace {

// Builds the assembler's kmer graphs from real reads and holds them against independent checks.
// loadWindows gives the truth windows, inputOf joins a reference with the read pieces that overlap
// it, and buildWindow turns that into a factory, a builder and a graph. One test cleans the graph
// in a fixed order and walks it for the expected paths; the other two hand kmers and dot texts to
// the jellyfish and dot programs. The reads come from a single WindowReads object shared by the
// tests.
struct Window {
    std::string region;
    Locus start = 0, end = 0;  // 0-based, end exclusive
    std::string reference;
    std::string haplotypes[2];
    std::string variants;
};

std::vector<Window> loadWindows() {
    std::vector<Window> windows;
    std::ifstream in(test_data("kmer_graph_windows.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        Window w;
        std::stringstream fields(line);
        std::getline(fields, w.region, '\t');
        std::getline(fields, w.reference, '\t');
        std::getline(fields, w.haplotypes[0], '\t');
        std::getline(fields, w.haplotypes[1], '\t');
        std::getline(fields, w.variants, '\t');
        const size_t colon = w.region.find(':');
        const size_t dash = w.region.find('-');
        // The region is 1-based with both ends included, so only the start drops by one:
        // chr20:101-200 becomes start 100 and end 200, which is 100 bases.
        w.start = std::stoul(w.region.substr(colon + 1, dash - colon - 1)) - 1;
        w.end = std::stoul(w.region.substr(dash + 1));
        windows.push_back(w);
    }
    return windows;
}

// The windows' reads, loaded once through the read cache; the views stay
// valid as long as the cache is not moved on.
struct BamFormatRegistered {
    BamFormatRegistered() { register_bam_format(); }
};

class WindowReads : BamFormatRegistered {  // registered before the BAM opens
public:
    WindowReads() : bam(test_data("kmer_graph_windows.bam")) {
        cache = std::make_unique<ReadCache>(std::vector<BamImpl*>{&bam.handle});
        cache->setContig("chr20");
        cache->advance(0, 700000);
        cache->getAllReads(0, reads);
    }
    // Must stay declared before cache, which is given a pointer to bam.handle: members are
    // destroyed in reverse order, so the handle outlives the cache.
    OpenedBam bam;
    std::unique_ptr<ReadCache> cache;
    ReadList reads;
};

WindowReads& windowReads() {
    static WindowReads loaded;
    return loaded;
}

// The assembly input of a window: the reference first, then the good pieces
// of the window's part of every read there.
std::unique_ptr<AssemblyInput> inputOf(const Window& w) {
    auto input = std::make_unique<AssemblyInput>(10, 10);
    input->addSequence("ref", "XXX_UNNAMED_XXX", w.reference.data(), 0, static_cast<int32_t>(w.reference.size()),
                       1, true);
    for (Read* read : windowReads().reads) {
        int from = 0, to = 0;
        if (!read->getAlignment(w.start, w.end, from, to) || from >= to) continue;
        auto* view = static_cast<BAMRead*>(read);
        input->addReadPieces(*view, from, to, view->getQual());
    }
    return input;
}

// Stops at the first kmer the set already holds: in ACGACG with k 3, ACG at 0 comes again at 3.
// Text shorter than k gives false.
bool repeatsAKmer(const std::string& bases, size_t k) {
    std::set<std::string> seen;
    for (size_t i = 0; i + k <= bases.size(); ++i)
        if (!seen.insert(bases.substr(i, k)).second) return true;
    return false;
}

// Kahn's topological sort as an oracle of the cycle test.
bool hasCycleByTopologicalSort(SeqKmerGraph& graph) {
    std::map<SeqKmerGraph::Vertex, uint32_t> waiting;
    std::vector<SeqKmerGraph::Vertex> ready;
    for (auto [it, end] = boost::vertices(graph); it != end; ++it)
        if ((waiting[*it] = graph.inDegree(*it)) == 0) ready.push_back(*it);
    size_t sorted = 0;
    while (!ready.empty()) {
        const SeqKmerGraph::Vertex v = ready.back();
        ready.pop_back();
        ++sorted;
        for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it)
            if (--waiting[boost::target(*it, graph)] == 0) ready.push_back(boost::target(*it, graph));
    }
    // A vertex on a cycle, or behind one, never gets down to zero waiting edges. Two vertices
    // pointing at each other both wait for 1, so 0 sorted against 2 vertices means a cycle.
    return sorted != boost::num_vertices(graph);
}

// The bases of the reference edges from the source on.
std::string referencePath(const SeqGraph& graph) {
    SeqGraph::Vertex v = graph.referenceSource();
    std::string bases = graph.vertexData(v).sequence;
    // The step limit ends the walk if reference edges loop without reaching the sink; such a graph
    // then fails the comparison instead of hanging the test.
    for (size_t steps = 0; v != graph.referenceSink() && steps <= boost::num_vertices(graph); ++steps) {
        SeqGraph::Vertex next = nullptr;
        for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it)
            if (graph.edgeData(*it).isRef) next = boost::target(*it, graph);
        if (!next) break;
        v = next;
        bases += graph.vertexData(v).sequence;
    }
    return bases;
}

// Depth-first search for a source-to-sink path spelling text exactly.
bool spellsFromSourceToSink(const SeqGraph& graph, const std::string& text) {
    struct Step {
        SeqGraph::Vertex vertex;
        size_t spelled;  // bases of text matched up to and including vertex
    };
    const SeqGraph::Vertex source = graph.referenceSource();
    const SeqGraph::Vertex sink = graph.referenceSink();
    const std::string& first = graph.vertexData(source).sequence;
    if (text.compare(0, first.size(), first) != 0) return false;
    std::vector<Step> stack{{source, first.size()}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        // Both conditions are needed: reaching the sink with bases left over, or using up text
        // before the sink, is no full path.
        if (step.vertex == sink && step.spelled == text.size()) return true;
        for (auto [it, end] = boost::out_edges(step.vertex, graph); it != end; ++it) {
            const SeqGraph::Vertex next = boost::target(*it, graph);
            const std::string& bases = graph.vertexData(next).sequence;
            // compare clips at the end of text, so a vertex longer than what is left cannot match.
            // That keeps spelled within text.size(); beyond it compare would throw.
            if (text.compare(step.spelled, bases.size(), bases) == 0) stack.push_back(Step{next, step.spelled + bases.size()});
        }
    }
    return false;
}

// Members are destroyed from last to first, so the graph and the builder go before the factory and
// the input they were made from. Holding each by pointer keeps its address the same when the
// struct is moved.
struct BuiltWindow {
    std::unique_ptr<AssemblyInput> input;
    std::unique_ptr<KMerFactory> factory;
    std::unique_ptr<KmerGraphBuilder> builder;
    std::unique_ptr<SeqKmerGraph> graph;
};

BuiltWindow buildWindow(const Window& w, int k, int32_t* ids) {
    BuiltWindow built;
    built.input = inputOf(w);
    built.factory = std::make_unique<KMerFactory>();
    built.builder = std::make_unique<KmerGraphBuilder>(k, 1, *built.factory, *built.input);
    built.graph = built.builder->buildKmerGraph(ids, 0);
    return built;
}

}  // namespace

TEST(KmerGraphTruthWindows, ReferenceAndBothHaplotypesAreSourceToSinkPaths) {
    const std::vector<Window> windows = loadWindows();
    ASSERT_GE(windows.size(), 6u);
    int checked = 0;
    for (const Window& w : windows) {
        for (int k : {10, 25}) {
            SCOPED_TRACE(w.region + " k=" + std::to_string(k) + " " + w.variants);
            int32_t kmerIds = 0, sequenceIds = 0;
            BuiltWindow built = buildWindow(w, k, &kmerIds);
            EXPECT_GT(built.input->sequences.size(), 20u);
            if (!built.graph) {
                // A missing graph is accepted only when the reference itself repeats a kmer of
                // this length.
                EXPECT_TRUE(repeatsAKmer(w.reference, static_cast<size_t>(k)));
                continue;
            }
            SeqKmerGraph& graph = *built.graph;
            const bool cycle = hasCycles(graph);
            EXPECT_EQ(cycle, hasCycleByTopologicalSort(graph));
            // Cyclic graphs leave after the two cycle tests have been compared, so the cleaning
            // and the path searches below get acyclic graphs only.
            if (cycle) continue;
            pruneLowWeightChains(graph, 2);
            removePathsOutsideReference(graph);
            std::unique_ptr<SeqGraph> sequences = toSequenceGraph(graph, &sequenceIds);
            trimOutsideReferenceSpan(*sequences);
            // Asserted before use, because referencePath reads the source vertex's data at once.
            ASSERT_NE(sequences->referenceSource(), nullptr);
            ASSERT_NE(sequences->referenceSink(), nullptr);
            EXPECT_EQ(referencePath(*sequences), w.reference);
            for (const std::string& haplotype : w.haplotypes)
                EXPECT_TRUE(spellsFromSourceToSink(*sequences, haplotype)) << haplotype;
            ++checked;
        }
    }
    // Null and cyclic graphs skip the path checks, so this keeps the test from passing with hardly
    // anything checked. Six windows give 12 builds, of which at least 6 must get this far.
    EXPECT_GE(checked, 6);
}

TEST(KmerFactoryPeer, StoresExactlyTheKmersJellyfishCounts) {
    TempDir dir;
    for (const Window& w : loadWindows()) {
        SCOPED_TRACE(w.region);
        int32_t ids = 0;
        // The graph may be null here; the comparison needs only the factory's entries.
        BuiltWindow built = buildWindow(w, 25, &ids);
        std::ofstream fasta(dir.file("seqs.fa"));
        int n = 0;
        for (const InputSequence& sequence : built.input->sequences)
            if (sequence.stop - sequence.start >= 25)
                fasta << ">s" << n++ << "\n" << std::string(sequence.bases, sequence.bases + sequence.stop) << "\n";
        // Closing flushes the text, so that the jellyfish process reads complete sequences.
        fasta.close();
        const std::string jellyfish = find_program("jellyfish");
        // Without -C jellyfish does not merge a kmer with its reverse complement, so its kmers can
        // be matched one to one with the factory's.
        ProcessResult count = run_process(jellyfish, {"count", "-m", "25", "-s", "10M", "-t", "1", "-o",
                                                      dir.file("k.jf"), dir.file("seqs.fa")});
        ASSERT_EQ(count.status, 0) << count.err;
        ProcessResult dump = run_process(jellyfish, {"dump", "-c", dir.file("k.jf")});
        ASSERT_EQ(dump.status, 0) << dump.err;
        std::set<std::string> counted;
        std::stringstream lines(dump.out);
        std::string kmer, times;
        while (lines >> kmer >> times) counted.insert(kmer);
        std::set<std::string> stored;
        for (const KmerEntry& entry : built.factory->entries()) {
            const std::string bases(entry.kmer->bases, entry.kmer->length);
            // Jellyfish counts no kmer that spans an N, so entries with other letters than ACGT
            // are left out.
            if (bases.find_first_not_of("ACGT") == std::string::npos) stored.insert(bases);
        }
        EXPECT_EQ(stored, counted);
        ProcessResult stats = run_process(jellyfish, {"stats", dir.file("k.jf")});
        const size_t label = stats.out.find("Distinct:");
        ASSERT_NE(label, std::string::npos) << stats.out;
        // The label has 9 characters and stoul skips the blanks after it. The assertion above
        // matters: npos plus 9 wraps round to 8 and would parse unrelated text.
        EXPECT_EQ(std::stoul(stats.out.substr(label + 9)), stored.size());
    }
}

TEST(GraphDotPeer, EveryDotTextParses) {
    TempDir dir;
    const std::string dot = find_program("dot");
    int files = 0;
    const std::vector<Window> windows = loadWindows();
    for (const Window& w : windows) {
        for (int k : {10, 25}) {
            int32_t kmerIds = 0, sequenceIds = 0;
            BuiltWindow built = buildWindow(w, k, &kmerIds);
            if (!built.graph) continue;
            // The raw kmer graph of the first window, and every cleaned graph
            // (dot's layout of a raw graph full of error branches is slow).
            std::vector<std::string> texts;
            std::ostringstream raw;
            if (&w == &windows.front()) built.graph->writeDot(raw, 2, true);
            if (hasCycles(*built.graph)) continue;
            pruneLowWeightChains(*built.graph, 2);
            removePathsOutsideReference(*built.graph);
            std::ostringstream kmerText;
            built.graph->writeDot(kmerText, 2, true);
            std::ostringstream sequenceText;
            toSequenceGraph(*built.graph, &sequenceIds)->writeDot(sequenceText, 2, true);
            texts = {raw.str(), kmerText.str(), sequenceText.str()};
            // Windows after the first leave raw empty, and an empty text must not go to dot as a
            // graph.
            if (texts[0].empty()) texts.erase(texts.begin());
            for (const std::string& text : texts) {
                const std::string path = dir.file("graph" + std::to_string(files++) + ".dot");
                write_file(path, text);
                ProcessResult parsed = run_process(dot, {"-Tsvg", "-o", path + ".svg", path});
                EXPECT_EQ(parsed.status, 0) << w.region << " k=" << k << ": " << parsed.err;
                // dot can warn on stderr and still return 0, so its silence is checked too.
                EXPECT_EQ(parsed.err, "");
            }
        }
    }
    // A cleaned build gives two texts and the first window's raw graphs add at most 2 more, so 12
    // files take at least 5 cleaned builds.
    EXPECT_GE(files, 12);
}
