// The read-threading assembler: which kmer sizes it tries and keeps, the
// qualities of overlapping mates, the cleaning's end cases, the reference
// check, the debug output and its timers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/AllocationFailures.h"
#include "algo/assembler/AssemblerTestReads.h"
#include "algo/assembler/ReadThreadingAssembler.h"
#include "base/ProfileStat.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"
#include "support/TestSupport.h"

using assembler_test::TestRead;

namespace {

std::string randomBases(uint32_t seed, size_t n) {
    std::mt19937 random(seed);
    std::string bases(n, 'A');
    for (char& b : bases) b = "ACGT"[random() % 4];
    return bases;
}

// The reference of a region over chr1 from position 1000, with its CIGAR.
struct ThreadedRegion {
    explicit ThreadedRegion(const std::string& referenceBases) : bases(referenceBases) {
        ref.reset(Haplotype::view(bases.data(), bases.size(), true));
        ref->genomeLoc = GenomeLoc{0, 1000, int32_t(1000 + bases.size()), "chr1"};
        ref->cigar.push_back({int32_t(bases.size()), CigarOperator::M});
        assembler.kmerSizes = &kmerSizes;
    }
    // Reads covering the reference, some carrying alt at position at.
    void addReads(int count, size_t at, char alt) {
        for (int i = 0; i < count; ++i) {
            std::string copy = bases;
            if (i % 2) copy[at] = alt;
            reads.push_back(std::make_unique<TestRead>("r" + std::to_string(i), copy, 30));
        }
    }
    std::vector<ReadClip> clips() {
        std::vector<ReadClip> out;
        for (auto& r : reads) {
            ReadClip clip;
            clip.read = &r->read;
            clip.end = r->read.len;
            clip.ref_end = r->read.len;
            out.push_back(clip);
        }
        return out;
    }
    std::unique_ptr<AssemblyInput> input() {
        std::vector<ReadClip> all = clips();
        return assembler.buildAssemblyInput(all, *ref, {}, nullptr);
    }

    std::string bases;
    std::unique_ptr<Haplotype> ref;
    std::vector<int32_t> kmerSizes{10, 25};
    std::vector<std::unique_ptr<TestRead>> reads;
    ReadThreadingAssembler assembler;
};

// status:kmer size of each result, in list order.
std::vector<std::string> describe(const std::vector<std::unique_ptr<AssemblyResult>>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(std::to_string(r->status) + ":" + std::to_string(r->kmerSize()));
    return out;
}

// A reference with two copies of a random stretch of repeat bases: every
// kmer size up to the repeat's length repeats a kmer of the reference.
std::string repeatedReference(size_t repeat) {
    const std::string copy = randomBases(7, repeat);
    return randomBases(1, 50) + copy + randomBases(2, 20) + copy + randomBases(3, 50);
}

// Reads of a short unit over and over: every kmer of them repeats, so they
// add repeated kmers and no vertex.
std::vector<std::string> tandemReads(int count, size_t length) {
    std::vector<std::string> reads;
    for (int i = 0; i < count; ++i) {
        const std::string unit = randomBases(uint32_t(100 + i), 5);
        std::string read;
        while (read.size() < length) read += unit;
        reads.push_back(read.substr(0, length));
    }
    return reads;
}

struct KmerSizeCase {
    const char* name;
    std::string reference;
    std::vector<int32_t> kmerSizes;
    bool dontIncrease;
    std::vector<std::string> results;
    const char* logged;  // a text the log must hold, or none
    std::vector<std::string> reads = {};
};

// A read of the reference from 30 to 45 and then from 10 to 25: at size 10 it
// leads from the reference's kmer at 35 back to the one at 10, a cycle; at 25
// none of its kmers is the reference's.
const std::string cycleReference = randomBases(22, 60);
const std::string cycleRead = cycleReference.substr(30, 15) + cycleReference.substr(10, 15);

const std::vector<KmerSizeCase> kmerSizeCases = {
    // Too short for 25: a failure without a graph, kept in the list only.
    {"ShortReference", randomBases(4, 20), {10, 25}, false, {"2:10", "0:-1"}, nullptr},
    // 10 and 25 repeat a reference kmer; so does 35; 45 does not.
    {"RetriesUntilOneSucceeds", repeatedReference(40), {10, 25}, false, {"2:45"}, nullptr},
    {"NoRetriesWhenNotIncreasing", repeatedReference(40), {10, 25}, true, {}, nullptr},
    // Up to 75 every size fails; 85 is the last try.
    {"LastRetryIsEightyFive", repeatedReference(80), {10, 25}, false, {"2:85"}, nullptr},
    // 85 still repeats a reference kmer, which the last try accepts.
    {"LastRetryAcceptsRepeatsInTheReference", repeatedReference(90), {10, 25}, false, {"2:85"}, nullptr},
    // A reference too short for a size still gives a result: no retries.
    {"AFailureWithoutGraphStopsTheRetries", repeatedReference(90), {10, 400}, false, {"0:-1"}, nullptr},
    // A size below 1 is refused and logged; the next still runs.
    {"KmerSizeBelowOneIsSkipped", randomBases(5, 60), {0, 10}, false, {"2:10"}, "ERROR:bad minkKmerSize"},
    // Reads, not the reference, make a size too repetitive: at 10 the 15
    // repeated kmers of three tandem reads reach a quarter of the 51 unique
    // ones; at 25 their 3 do not reach a quarter of 36.
    {"LowComplexityReadsRejectASize", randomBases(21, 60), {10, 25}, false, {"2:25"}, nullptr, tandemReads(3, 30)},
    {"ReadsMakingACycleRejectASize", cycleReference, {10, 25}, false, {"2:25"}, nullptr, {cycleRead, cycleRead}},
    // Six tandem reads of 100 bases keep 30 repeated kmers at every size up
    // to 85, more than a quarter of the reference's unique ones: only the
    // last retry, which skips the test, gives a graph.
    {"TheLastRetrySkipsTheComplexityTest", randomBases(23, 120), {10, 25}, false, {"2:85"}, nullptr,
     tandemReads(6, 100)},
};

class ReadThreadingKmerSizes : public testing::TestWithParam<KmerSizeCase> {};

}  // namespace

TEST_P(ReadThreadingKmerSizes, TriedAndKept) {
    const KmerSizeCase& c = GetParam();
    ThreadedRegion region(c.reference);
    region.kmerSizes = c.kmerSizes;
    region.assembler.dontIncreaseKmerSizes = c.dontIncrease;
    for (size_t i = 0; i < c.reads.size(); ++i)
        region.reads.push_back(std::make_unique<TestRead>("read" + std::to_string(i), c.reads[i], 30));
    auto input = region.input();
    testing::internal::CaptureStderr();
    const auto results = region.assembler.assembleAllKmerSizes(*input, *region.ref);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(describe(results), c.results);
    if (c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadThreadingKmerSizes, testing::ValuesIn(kmerSizeCases),
                         [](const testing::TestParamInfo<KmerSizeCase>& info) { return info.param.name; });

TEST(ReadThreadingAssembler, AFailedSizeIsNeitherSearchedNorKept) {
    ThreadedRegion region(randomBases(4, 20));
    auto input = region.input();
    AssemblyResultSet set;
    region.assembler.localAssemble(*input, *region.ref, set);
    ASSERT_EQ(set.haplotypes.size(), 1u);
    EXPECT_TRUE(set.haplotypes[0]->isRef);
    // Size 10 spells only the reference, which the set holds already, so
    // its result is not kept either.
    EXPECT_TRUE(set.resultsByKmerSize.empty());
}

TEST(ReadThreadingAssembler, FindsTheReadsSnpAndKeepsTheGraphsThatGaveHaplotypes) {
    ThreadedRegion region(randomBases(6, 120));
    region.addReads(8, 60, region.bases[60] == 'A' ? 'C' : 'A');
    auto input = region.input();
    AssemblyResultSet set;
    region.assembler.localAssemble(*input, *region.ref, set);
    ASSERT_EQ(set.haplotypes.size(), 2u);
    EXPECT_EQ(set.haplotypes[1]->cigar.toString(), "120M");
    EXPECT_EQ(std::string(set.haplotypes[1]->bases, 60), region.bases.substr(0, 60));
    EXPECT_NE(set.haplotypes[1]->bases[60], region.bases[60]);
    // Size 25 finds the same haplotype again: only size 10's result is kept.
    EXPECT_EQ(set.kmerSizes, std::set<int32_t>{10});
}

TEST(ReadThreadingAssembler, EveryQuotedStepIsTimed) {
    const char* names[] = {"\"assemble_addRead\"",   "\"assemble\"",         "\"checkGraph\"",
                           "\"findHaplotype\"",      "\"assemble_buildGraph\"", "\"assemble_kg_op1\"",
                           "\"assemble_kg_op2\"",    "\"assemble_kg_op3\"",  "\"assemble_sg_create\"",
                           "\"assemble_sg_clean\""};
    std::vector<uint64_t> before;
    for (const char* name : names) before.push_back(get_profile_stat(name)->calls);
    ThreadedRegion region(randomBases(6, 120));
    region.addReads(8, 60, region.bases[60] == 'A' ? 'C' : 'A');
    auto input = region.input();
    AssemblyResultSet set;
    region.assembler.localAssemble(*input, *region.ref, set);
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_GT(get_profile_stat(names[i])->calls, before[i]) << names[i];
}

namespace {
// A whole region with a SNP: input, assembly, result set.
void assembleSnpRegion() {
    ThreadedRegion region(randomBases(6, 120));
    region.addReads(8, 60, region.bases[60] == 'A' ? 'C' : 'A');
    auto input = region.input();
    AssemblyResultSet set;
    region.assembler.localAssemble(*input, *region.ref, set);
}
}  // namespace

// Every allocation of a region in turn fails as running out of memory: the
// failure always reaches the caller, never taken for a failed kmer size,
// and (under the leak checker) nothing is lost on the way.
TEST(ReadThreadingAssembler, RunningOutOfMemoryAnywhereReachesTheCaller) {
    assembleSnpRegion();  // one-time set-ups (timers, loggers) first
    size_t failures = 0;
    for (long failing = 0;; ++failing) {
        failAsOutOfMemory = true;
        allocationsBeforeFailure = failing;
        bool thrown = false;
        try {
            assembleSnpRegion();
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        const bool reached = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        ASSERT_EQ(thrown, reached) << "failing allocation " << failing;
        if (!reached) break;
        ++failures;
    }
    EXPECT_GT(failures, 1000u);
}

// --- Qualities of a read over its overlapping mate ---

namespace {
struct MateCase {
    const char* name;
    size_t length;  // of each read; the overlap is the first read's last 5 bases
};
class ReadThreadingMateOverlap : public testing::TestWithParam<MateCase> {};
}  // namespace

TEST_P(ReadThreadingMateOverlap, SharedBasesKeepAtMostTwentyOrGetZero) {
    const size_t n = GetParam().length;
    TestRead first("pair", randomBases(11, n), 30);
    TestRead second("pair", randomBases(12, n), 35);
    // The second read starts with the first's last five bases, two of them
    // changed; one shared base of the first has quality 12.
    for (size_t j = 0; j < 5; ++j) second.bases[j] = first.bases[n - 5 + j];
    second.bases[1] = second.bases[1] == 'A' ? 'C' : 'A';
    second.bases[3] = second.bases[3] == 'G' ? 'T' : 'G';
    first.quals[n - 1] = 12;
    first.quals[n - 7] = 25;  // outside the overlap
    ReadGroup group;
    group.id = "RG7";
    first.read.read_group = &group;
    std::vector<ReadClip> clips(2);
    clips[0] = ReadClip{&first.read, 0, int32_t(n), 0, int32_t(n), &clips[1], int32_t(n) - 5, 5, 0, int32_t(n)};
    clips[1] = ReadClip{&second.read, 0, int32_t(n), int32_t(n) - 5, int32_t(2 * n - 5), &clips[0], 0, 5, 0, 0};

    ThreadedRegion region(randomBases(13, 40));
    char* text = nullptr;
    size_t size = 0;
    FILE* debug = open_memstream(&text, &size);
    auto input = region.assembler.buildAssemblyInput(clips, *region.ref, {}, debug);
    fclose(debug);
    const std::string shown(text, size);
    free(text);

    std::string firstQ(n, char(30 + 33));
    firstQ[n - 7] = char(25 + 33);
    const std::string firstOverlap = {char(20 + 33), '!', char(20 + 33), '!', char(12 + 33)};
    firstQ.replace(n - 5, 5, firstOverlap);
    std::string secondQ(n, char(35 + 33));
    secondQ.replace(0, 5, firstOverlap.substr(0, 4) + char(20 + 33));
    const std::string expected = "sorted read clips : \nRG7 0:1:pair\n" + first.bases + " Q:" + firstQ + "\n" +
                                 " 1:" + std::to_string(n - 4) + ":pair\n" + second.bases + " Q:" + secondQ + "\n";
    EXPECT_EQ(shown, expected);
    // The read's own qualities stay as they were.
    EXPECT_EQ(first.quals[n - 4], 30);
    EXPECT_EQ(second.quals[1], 35);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadThreadingMateOverlap,
                         testing::Values(MateCase{"Short", 60}, MateCase{"LongerThan1024", 1500}),
                         [](const testing::TestParamInfo<MateCase>& info) { return info.param.name; });

// --- Cleaning and the reference check ---

TEST(ReadThreadingAssembler, AGraphOfTheReferenceAloneGetsAnEmptyEndVertex) {
    ThreadedRegion region(randomBases(14, 60));
    auto input = region.input();
    auto result = region.assembler.assembleOneKmerSize(*input, *region.ref, 10, false, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, ASSEMBLY_STATUS_ASSEMBLED);
    const GRAPH::SeqGraph& graph = *result->graph;
    ASSERT_EQ(boost::num_vertices(graph), 2u);
    ASSERT_EQ(boost::num_edges(graph), 1u);
    const auto edge = *boost::edges(graph).first;
    EXPECT_EQ(graph.vertexData(boost::source(edge, graph)).sequence, region.bases);
    EXPECT_EQ(graph.vertexData(boost::target(edge, graph)).sequence, "");
    EXPECT_EQ(graph.vertexData(boost::target(edge, graph)).info, "");
    EXPECT_TRUE(graph.edgeData(edge).isRef);
    EXPECT_EQ(graph.edgeData(edge).multiplicity, 0);
    EXPECT_NO_THROW(ReadThreadingAssembler::checkReferencePath(graph, *region.ref));
}

namespace {
int32_t withoutReferenceIds = 0;
// A cleaned graph of read edges only: it has no reference source or sink.
std::unique_ptr<GRAPH::SeqGraph> graphWithoutReference() {
    auto graph = std::make_unique<GRAPH::SeqGraph>(10, &withoutReferenceIds);
    const auto a = graph->addVertex();
    const auto b = graph->addVertex();
    const auto c = graph->addVertex();
    graph->vertexData(a) = {"", "ACGTACGTAC", graph->nextId()};
    graph->vertexData(b) = {"", "G", graph->nextId()};
    graph->vertexData(c) = {"", "T", graph->nextId()};
    graph->addEdge(a, b, GRAPH::SimpleEdge(false, 3));
    graph->addEdge(a, c, GRAPH::SimpleEdge(false, 2));
    return graph;
}
}  // namespace

TEST(ReadThreadingAssembler, AGraphWithoutReferenceEndsGetsStatusOne) {
    auto graph = graphWithoutReference();
    ReadThreadingAssembler assembler;
    EXPECT_EQ(assembler.cleanupSequenceGraph(*graph), ASSEMBLY_STATUS_NO_REFERENCE_ENDS);
}

// A status-1 result is neither checked (the check would log that it has no
// reference source) nor searched; the assembled one beside it is both.
TEST(ReadThreadingAssembler, OnlyAssembledResultsAreCheckedAndSearched) {
    ThreadedRegion region(randomBases(14, 60));
    auto input = region.input();
    std::vector<std::unique_ptr<AssemblyResult>> results;
    results.push_back(std::make_unique<AssemblyResult>(ASSEMBLY_STATUS_NO_REFERENCE_ENDS, graphWithoutReference()));
    results.push_back(region.assembler.assembleOneKmerSize(*input, *region.ref, 10, false, false));
    ASSERT_EQ(results[1]->status, ASSEMBLY_STATUS_ASSEMBLED);
    std::map<const GRAPH::SeqGraph*, AssemblyResult*> resultOfGraph;
    testing::internal::CaptureStderr();
    const std::vector<GRAPH::SeqGraph*> graphs =
        ReadThreadingAssembler::checkedGraphs(results, *region.ref, resultOfGraph);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(graphs, std::vector<GRAPH::SeqGraph*>{results[1]->graph.get()});
    EXPECT_EQ(resultOfGraph.size(), 1u);
    EXPECT_EQ(resultOfGraph[results[1]->graph.get()], results[1].get());
}

namespace {
struct ReferenceCheckCase {
    const char* name;
    std::vector<std::string> referenceChain;  // vertices joined by reference edges
    const char* error;                        // none: the check passes
};
const std::vector<ReferenceCheckCase> referenceCheckCases = {
    {"SpellsTheReference", {"ACGTAC", "GTT", "CA"}, nullptr},
    {"LongerThanTheReference", {"ACGTAC", "GTT", "CAGG"}, nullptr},
    {"Mismatch", {"ACGTAC", "GAT", "CA"},
     "Mismatch between the reference haplotype and the reference path. for graph SeqBaseGraph_kmerSize=5_ "
     "graph = ACGTACGATCA haplotype = ACGTACGTTCA"},
    {"Shorter", {"ACGTAC", "GTT"},
     "Mismatch between the reference haplotype and the reference path. for graph SeqBaseGraph_kmerSize=5_ "
     "graph = ACGTACGTT haplotype = ACGTACGTTCA"},
    {"NoReferenceEdge", {"ACGTACGTTCA"}, "reference source vertex is NULL_Vertex"},
};
class ReadThreadingReferenceCheck : public testing::TestWithParam<ReferenceCheckCase> {};
}  // namespace

TEST_P(ReadThreadingReferenceCheck, WalksTheReferenceEdges) {
    const ReferenceCheckCase& c = GetParam();
    int32_t ids = 0;
    GRAPH::SeqGraph graph(5, &ids);
    GRAPH::SeqGraph::Vertex previous = nullptr;
    for (const std::string& bases : c.referenceChain) {
        const auto v = graph.addVertex();
        graph.vertexData(v) = {"", bases, graph.nextId()};
        if (previous) graph.addEdge(previous, v, GRAPH::SimpleEdge(true, 1));
        previous = v;
    }
    // A non-reference vertex beside the start must not be walked.
    const auto side = graph.addVertex();
    graph.vertexData(side) = {"", "TTTT", graph.nextId()};
    if (c.referenceChain.size() > 1) {
        graph.addEdge(*boost::vertices(graph).first, side, GRAPH::SimpleEdge(false, 9));
    }
    ThreadedRegion region("ACGTACGTTCA");
    if (!c.error) {
        EXPECT_NO_THROW(ReadThreadingAssembler::checkReferencePath(graph, *region.ref));
        return;
    }
    try {
        ReadThreadingAssembler::checkReferencePath(graph, *region.ref);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, ReadThreadingReferenceCheck, testing::ValuesIn(referenceCheckCases),
                         [](const testing::TestParamInfo<ReferenceCheckCase>& info) { return info.param.name; });

TEST(ReadThreadingAssembler, AStatusWithoutAGraphIsThrownAsText) {
    EXPECT_NO_THROW(AssemblyResult(ASSEMBLY_STATUS_FAILED, nullptr));
    for (int32_t status : {1, 2}) {
        try {
            AssemblyResult result(status, nullptr);
            ADD_FAILURE() << "nothing thrown";
        } catch (const char* text) {
            EXPECT_EQ(std::string(text), "graph is NULL, status is " + std::to_string(status));
        }
    }
}

TEST(ReadThreadingAssembler, AnEmptyReferenceGivesTheReferenceAlone) {
    ThreadedRegion region("");
    region.addReads(4, 0, 'A');
    auto input = region.input();
    AssemblyResultSet set;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    region.assembler.localAssemble(*input, *region.ref, set);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(set.haplotypes.size(), 1u);
}

// --- Debug output ---

namespace {
// Runs in an empty working directory of its own.
class InTempDir {
public:
    InTempDir() : previous(std::filesystem::current_path()) { std::filesystem::current_path(dir.path()); }
    ~InTempDir() { std::filesystem::current_path(previous); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    std::filesystem::path previous;
};

const std::vector<std::string> dumpNames = {
    "chr1:1000-1120-sequenceGraph.10.0.0.pruneLowWeightChains.dot",
    "chr1:1000-1120-sequenceGraph.10.0.0.raw_readthreading_graph.dot",
    "chr1:1000-1120-sequenceGraph.10.0.0.recoverDanglingHeads.dot",
    "chr1:1000-1120-sequenceGraph.10.0.0.recoverDanglingTails.dot",
    "chr1:1000-1120-sequenceGraph.10.0.1.cleaned_readthreading_graph.dot",
    "chr1:1000-1120-sequenceGraph.10.0.1.initial_seqgraph.dot",
    "chr1:1000-1120-sequenceGraph.10.0.2.initial_seqgraph.dot",
    "sequenceGraph.10.1.dot",
    "sequenceGraph.10.2.zipped.dot",
    "sequenceGraph.10.3.pruned.dot",
    "sequenceGraph.10.3.removeSingletonOrphanVertices.dot",
    "sequenceGraph.10.4.merged.dot",
    "sequenceGraph.10.5.final.dot",
};

struct DebugRun {
    std::string out, err;
    std::vector<std::string> files;
};

DebugRun assembleWithDebug(int debugFlags, bool graphFiles) {
    InTempDir here;
    ThreadedRegion region(randomBases(6, 120));
    region.addReads(8, 60, region.bases[60] == 'A' ? 'C' : 'A');
    region.assembler.debugFlags = debugFlags;
    region.assembler.debugGraphFiles = graphFiles;
    auto input = region.input();
    DebugRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = region.assembler.assembleOneKmerSize(*input, *region.ref, 10, false, false);
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    run.files = here.files();
    return run;
}
}  // namespace

TEST(ReadThreadingAssembler, DebugBitFourWritesEachDotTextAfterItsNameAndNoFile) {
    const DebugRun run = assembleWithDebug(4, false);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty());
    for (const std::string& name : dumpNames)
        EXPECT_NE(run.err.find(name + "\ndigraph assemblyGraphs {\n"), std::string::npos) << name;
}

TEST(ReadThreadingAssembler, GraphFilesWithoutDebugBitWriteTheFilesOnly) {
    const DebugRun run = assembleWithDebug(0, true);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find("digraph"), std::string::npos);
    for (const std::string& name : dumpNames)
        EXPECT_NE(std::find(run.files.begin(), run.files.end(), name), run.files.end()) << name;
}

TEST(ReadThreadingAssembler, WithoutDebugNothingIsWritten) {
    const DebugRun run = assembleWithDebug(0, false);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.files.empty());
}
