/*
 * Turns the reads of one region into a sequence graph per kmer size and hands the usable graphs to
 * the haplotype search. The input is built first and then read by each kmer size; a size goes from
 * kmer graph through pruning and end recovery to a sequence graph, which is cleaned and given a
 * status. Only graphs with the assembled status that still spell the reference are searched. The
 * results are owned by a local vector and their graphs are passed on as raw pointers, so a guard
 * sorts out at the end which results the set has taken over.
 */
#include "algo/assembler/ReadThreadingAssembler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>

#include <boost/format.hpp>

#include "algo/assembler/DanglingEndRecovery.h"
#include "algo/assembler/ClipQualities.h"
#include "algo/assembler/HCAssemblerLogger.h"
#include "algo/assembler/PathHaplotypes.h"
#include "algo/assembler/graph/GraphCleaning.h"
#include "algo/assembler/graph/GraphSimplification.h"
#include "algo/assembler/graph/KMerFactory.h"
#include "algo/assembler/graph/KmerGraphBuilder.h"
#include "base/Logger.h"
#include "base/ProfileStat.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/ReadClip.h"

namespace {
const char* const UNNAMED_SAMPLE = "XXX_UNNAMED_XXX";
void logError(const char* text) { hc_assembler_logger().log(Logger::ERROR, text); }

// The results the set took are the set's; the others die here, on every way
// out of the assembly.
class UnclaimedResults {
public:
    // Both arguments are kept by reference, so the vector and the set must outlive this object.
    // Declared after the vector in localAssemble, it is destroyed first and finds the results
    // still there.
    UnclaimedResults(std::vector<std::unique_ptr<AssemblyResult>>& results, const AssemblyResultSet& set)
        : results_(results), set_(set) {}
    UnclaimedResults(const UnclaimedResults&) = delete;
    UnclaimedResults& operator=(const UnclaimedResults&) = delete;
    ~UnclaimedResults() {
        for (auto& result : results_) {
            if (!result) continue;
            // The set files results by kmer size, so a hit may be a different result of the same
            // size. Only the same pointer proves that the set took this one; releasing it keeps
            // the vector from deleting what the set still points to.
            const auto held = set_.resultsByKmerSize.find(result->kmerSize());
            if (held != set_.resultsByKmerSize.end() && held->second == result.get()) result.release();
        }
        results_.clear();
    }

private:
    std::vector<std::unique_ptr<AssemblyResult>>& results_;
    const AssemblyResultSet& set_;
};
}  // namespace

std::unique_ptr<AssemblyInput> ReadThreadingAssembler::buildAssemblyInput(
    const std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
    const std::vector<const Haplotype*>& givenHaplotypes, FILE* debugOut) {
    static ProfileStat* const addReadStat = get_profile_stat("\"assemble_addRead\"");
    ScopedTimer timer(addReadStat);
    int32_t minKmer = 0;
    // One input serves all the sizes, the larger retry sizes included, so it is built for the
    // smallest of them. With no sizes the value stays 0.
    if (kmerSizes && !kmerSizes->empty()) minKmer = *std::min_element(kmerSizes->begin(), kmerSizes->end());
    auto input = std::make_unique<AssemblyInput>(minKmer, minBaseQuality);
    input->addSequence("ref", UNNAMED_SAMPLE, refHaplotype.bases, 0, int32_t(refHaplotype.length), 1, true);
    for (size_t n = 0; n < givenHaplotypes.size(); ++n) {
        const Haplotype& given = *givenHaplotypes[n];
        input->addSequence("activeAllele" + std::to_string(n), UNNAMED_SAMPLE, given.bases, 0,
                           int32_t(given.length), 1000, false);
    }
    if (debugOut) fputs("sorted read clips : \n", debugOut);
    // One buffer is shared by all clips, so the qualities of a clip are used only within its own
    // turn of the loop.
    std::vector<uint8_t> scratch;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& clip = clips[i];
        Read& read = *clip.read;
        const uint8_t* qualities = clipQualities(clip, scratch);
        if (debugOut) {
            const char* group = read.read_group && read.read_group->id ? read.read_group->id : "";
            fprintf(debugOut, "%s %d:%u:%s\n", group, int(i), unsigned(clip.ref_start) + 1, read.name ? read.name : "");
            fwrite(read.getSeq() + clip.start, 1, size_t(clip.end - clip.start), debugOut);
            fputs(" Q:", debugOut);
            // Qualities are indexed by the position in the read, not in the clip, and printed as
            // Phred+33 text: 30 becomes character 63, a question mark.
            for (int32_t p = clip.start; p < clip.end; ++p) fputc(qualities[p] + 33, debugOut);
            fputc('\n', debugOut);
        }
        input->addReadPieces(read, clip.start, clip.end, qualities);
    }
    return input;
}

void ReadThreadingAssembler::localAssemble(const AssemblyInput& input, const Haplotype& refHaplotype,
                                           AssemblyResultSet& resultSet) {
    static ProfileStat* const assembleStat = get_profile_stat("\"assemble\"");
    static ProfileStat* const checkStat = get_profile_stat("\"checkGraph\"");
    static ProfileStat* const findStat = get_profile_stat("\"findHaplotype\"");
    // Added before any assembly, so the set has the reference even when no graph comes out of the
    // kmer sizes.
    resultSet.add(&refHaplotype);
    std::vector<std::unique_ptr<AssemblyResult>> results;
    {
        ScopedTimer timer(assembleStat);
        results = assembleAllKmerSizes(input, refHaplotype);
    }
    // From here on the set may take raw pointers to results. The guard also runs when the search
    // throws, so results already taken survive and the others are freed.
    UnclaimedResults unclaimed(results, resultSet);
    std::vector<GRAPH::SeqGraph*> graphs;
    std::map<const GRAPH::SeqGraph*, AssemblyResult*> resultOfGraph;
    {
        ScopedTimer timer(checkStat);
        graphs = checkedGraphs(results, refHaplotype, resultOfGraph);
    }
    PathHaplotypeSettings settings;
    settings.maxPathsPerGraph = maxPathsPerGraph;
    settings.batchedCigarThreshold = batchedCigarThreshold;
    settings.workspace = &workspace;
    settings.debugFlags = debugFlags;
    settings.debugGraphFiles = debugGraphFiles;
    ScopedTimer timer(findStat);
    findHaplotypes(settings, graphs, refHaplotype, resultOfGraph, resultSet);
}

std::vector<GRAPH::SeqGraph*> ReadThreadingAssembler::checkedGraphs(
    const std::vector<std::unique_ptr<AssemblyResult>>& results, const Haplotype& refHaplotype,
    std::map<const GRAPH::SeqGraph*, AssemblyResult*>& resultOfGraph) {
    std::vector<GRAPH::SeqGraph*> graphs;
    for (const auto& result : results) {
        if (result->status != ASSEMBLY_STATUS_ASSEMBLED) continue;
        try {
            checkReferencePath(*result->graph, refHaplotype);
        } catch (const std::bad_alloc&) {
            // std::bad_alloc is itself a std::exception, so without this earlier handler the next
            // one would log it and carry on with the remaining graphs.
            throw;
        } catch (const std::exception& e) {
            logError(e.what());
            continue;
        }
        // Reached only after the check passed, so each listed graph has its entry in the map. Both
        // hold bare pointers; the results keep ownership.
        resultOfGraph[result->graph.get()] = result.get();
        graphs.push_back(result->graph.get());
    }
    return graphs;
}

std::vector<std::unique_ptr<AssemblyResult>> ReadThreadingAssembler::assembleAllKmerSizes(
    const AssemblyInput& input, const Haplotype& refHaplotype) {
    std::vector<std::unique_ptr<AssemblyResult>> results;
    // A kmer size's failure skips that size; memory exhaustion is no such
    // failure and ends the region.
    auto attempt = [&](int32_t kmerSize, bool allowLowComplexity, bool allowNonUniqueKmers) {
        try {
            std::unique_ptr<AssemblyResult> result =
                assembleOneKmerSize(input, refHaplotype, kmerSize, allowLowComplexity, allowNonUniqueKmers);
            if (!result) return false;
            results.push_back(std::move(result));
            return true;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            logError(e.what());
            return false;
        }
    };
    if (!kmerSizes || kmerSizes->empty()) return results;
    // When no larger sizes will be tried, this pass is the only chance, so low complexity is
    // accepted at once. The return value is not needed: every size in the list is tried, whatever
    // the others gave.
    for (int32_t kmerSize : *kmerSizes)
        attempt(kmerSize, dontIncreaseKmerSizes, allowNonUniqueKmersInReference);
    // A result of any status ends the search, a failed one included: when a size exceeds the
    // reference, larger sizes would not fit either.
    if (!results.empty() || dontIncreaseKmerSizes) return results;
    const int32_t largest = *std::max_element(kmerSizes->begin(), kmerSizes->end());
    constexpr int RETRIES = 6;
    // With sizes 10 and 25 the retries are 35, 45, 55, 65, 75 and 85, stopping at the first that
    // gives a result. Only the last, 85, accepts low complexity, and it also allows non-unique
    // reference kmers whatever the setting.
    for (int n = 1; n <= RETRIES; ++n) {
        const bool last = n == RETRIES;
        if (attempt(largest + 10 * n, last, last || allowNonUniqueKmersInReference)) break;
    }
    return results;
}

std::unique_ptr<AssemblyResult> ReadThreadingAssembler::assembleOneKmerSize(const AssemblyInput& input,
                                                                            const Haplotype& refHaplotype,
                                                                            int32_t kmerSize,
                                                                            bool allowLowComplexity,
                                                                            bool allowNonUniqueKmers) {
    static ProfileStat* const buildStat = get_profile_stat("\"assemble_buildGraph\"");
    static ProfileStat* const op1Stat = get_profile_stat("\"assemble_kg_op1\"");
    static ProfileStat* const op2Stat = get_profile_stat("\"assemble_kg_op2\"");
    static ProfileStat* const op3Stat = get_profile_stat("\"assemble_kg_op3\"");
    static ProfileStat* const createStat = get_profile_stat("\"assemble_sg_create\"");
    static ProfileStat* const cleanStat = get_profile_stat("\"assemble_sg_clean\"");
    // A reference shorter than one kmer gives a result without a graph, unlike the refusals below,
    // which give no result at all. A reference of exactly kmerSize bases goes on.
    if (int64_t(refHaplotype.length) < int64_t(kmerSize))
        return std::make_unique<AssemblyResult>(ASSEMBLY_STATUS_FAILED, nullptr);
    // The graph points into the factory's kmers: the factory is declared
    // first so that it goes last.
    KMerFactory factory(lastKmerCount);
    KmerGraphBuilder builder(kmerSize, numPruningSamples, factory, input);
    builder.allowNonUniqueKmersInReference = allowNonUniqueKmers;
    builder.startOnlyAtExistingVertex = !recoverDanglingBranches;
    builder.increaseCountsBackward = true;
    builder.increaseCountsThroughBranches = false;
    builder.refSourceKmer = -1;
    // Zero and negative sizes pass the length test above, so they are stopped here; the exception
    // is logged in assembleAllKmerSizes and only this size is lost.
    if (kmerSize < 1) throw std::runtime_error("bad minkKmerSize");
    const std::string dumpPrefix =
        dumping() ? (boost::format("%s-sequenceGraph.%d.") % refHaplotype.genomeLoc.toString() % kmerSize).str()
                  : std::string();
    std::unique_ptr<GRAPH::SeqKmerGraph> kmerGraph;
    {
        ScopedTimer timer(buildStat);
        kmerGraph = builder.buildKmerGraph(&kmerVertexIds, debugFlags);
        // Taken before the null test, so that even a failed build gives the next factory its
        // starting size.
        lastKmerCount = factory.kmerCount();
        if (!kmerGraph) return nullptr;
        writeGraphFile(*kmerGraph, dumpPrefix + "0.0.raw_readthreading_graph.dot");
    }
    {
        ScopedTimer timer(op1Stat);
        // Tested before pruning, so a cycle made only of weak chains refuses the size too.
        if (GRAPH::hasCycles(*kmerGraph)) {
            if (debugGraphFiles)
                hc_assembler_logger().log(
                    Logger::INFO,
                    (boost::format("Not using kmer size of %d in read threading assembler because it contains a cycle") %
                     kmerSize)
                        .str()
                        .c_str());
            return nullptr;
        }
        if (!allowLowComplexity) {
            const size_t n = builder.repeatCounts.size();
            size_t repeated = 0, unique = 0;
            for (size_t i = 0; i < n; ++i) {
                if (builder.repeatCounts[i] != 0) ++repeated;
                if (i < builder.uniqueVertices.size() && builder.uniqueVertices[i]) ++unique;
            }
            // At least four unique entries are needed for each repeated one: with 10 repeated, 40
            // unique pass and 39 refuse the size. With none repeated the test cannot refuse it.
            if (unique < 4 * repeated) return nullptr;
        }
        if (pruneFactor > 0) GRAPH::pruneLowWeightChains(*kmerGraph, pruneFactor);
        writeGraphFile(*kmerGraph, dumpPrefix + "0.0.pruneLowWeightChains.dot");
    }
    {
        ScopedTimer timer(op2Stat);
        // Works on what pruning left, and before paths outside the reference are removed, so that
        // step judges branches that have already been joined back.
        if (recoverDanglingBranches) {
            DanglingEndRecovery recovery(-1, factory, *kmerGraph);
            recovery.recoverDanglingTails(pruneFactor, minDanglingBranchLength);
            writeGraphFile(*kmerGraph, dumpPrefix + "0.0.recoverDanglingTails.dot");
            recovery.recoverDanglingHeads(pruneFactor, minDanglingBranchLength);
            writeGraphFile(*kmerGraph, dumpPrefix + "0.0.recoverDanglingHeads.dot");
        }
    }
    {
        ScopedTimer timer(op3Stat);
        if (removePathsNotOnReference) {
            GRAPH::removePathsOutsideReference(*kmerGraph);
            writeGraphFile(*kmerGraph, dumpPrefix + "0.1.cleaned_readthreading_graph.dot");
        }
    }
    std::unique_ptr<GRAPH::SeqGraph> sequenceGraph;
    {
        ScopedTimer timer(createStat);
        sequenceGraph = GRAPH::toSequenceGraph(*kmerGraph, &sequenceVertexIds);
        writeGraphFile(*sequenceGraph, dumpPrefix + "0.1.initial_seqgraph.dot");
    }
    // The kmer graph is done with; the factory stays until the end, as the
    // kmer graph's vertices point into it.
    kmerGraph.reset();
    // The graph counts as assembled here without trimming or a test of its reference ends;
    // checkedGraphs still compares its reference path before it is searched.
    if (skipSequenceGraphCleaning)
        return std::make_unique<AssemblyResult>(ASSEMBLY_STATUS_ASSEMBLED, std::move(sequenceGraph));
    ScopedTimer timer(cleanStat);
    if (debugGraphFiles)
        hc_assembler_logger().log(
            Logger::INFO,
            (boost::format("Using kmer size of %d in read threading assembler") % sequenceGraph->kmerSize)
                .str()
                .c_str());
    writeGraphFile(*sequenceGraph, dumpPrefix + "0.2.initial_seqgraph.dot");
    GRAPH::trimOutsideReferenceSpan(*sequenceGraph);
    const int32_t status = cleanupSequenceGraph(*sequenceGraph);
    return std::make_unique<AssemblyResult>(status, std::move(sequenceGraph));
}

int32_t ReadThreadingAssembler::cleanupSequenceGraph(GRAPH::SeqGraph& graph) {
    const bool debug = (debugFlags & 4) != 0;
    const std::string prefix = dumping() || debug ? "sequenceGraph." + std::to_string(graph.kmerSize) + "." : "";
    writeGraphFile(graph, prefix + "1.dot");
    GRAPH::joinLinearChains(graph);
    writeGraphFile(graph, prefix + "2.zipped.dot");
    GRAPH::removeSingletonOrphanVertices(graph);
    writeGraphFile(graph, prefix + "3.removeSingletonOrphanVertices.dot");
    GRAPH::keepReferenceComponent(graph);
    writeGraphFile(graph, prefix + "3.pruned.dot");
    // The simplification's own guard bounds the cycles.
    constexpr int32_t UNBOUNDED_CYCLES = 2147483647;
    GRAPH::runSimplification(debug, graph, prefix + "1_", UNBOUNDED_CYCLES, debugGraphFiles);
    writeGraphFile(graph, prefix + "4.merged.dot");
    // The cleaning above may have cost the graph an end. Without both there is no reference path
    // to measure the other paths against, so the steps below are skipped.
    if (!graph.referenceSource() || !graph.referenceSink()) return ASSEMBLY_STATUS_NO_REFERENCE_ENDS;
    GRAPH::removePathsOutsideReference(graph);
    // Removing paths can leave vertices that now merge, so the simplification is run once more,
    // with its own dump prefix.
    GRAPH::runSimplification(debug, graph, prefix + "2_", UNBOUNDED_CYCLES, debugGraphFiles);
    if (boost::num_vertices(graph) == 1) {
        // A graph of the reference alone still needs a path with an edge.
        const GRAPH::SeqGraph::Vertex only = *boost::vertices(graph).first;
        // The new end gets an id and a reference edge but no bases, so the reference path becomes
        // two vertices long and spells the same text.
        const GRAPH::SeqGraph::Vertex end = graph.addVertex();
        graph.vertexData(end).id = graph.nextId();
        graph.addEdge(only, end, GRAPH::SimpleEdge(true, 0));
    }
    writeGraphFile(graph, prefix + "5.final.dot");
    return ASSEMBLY_STATUS_ASSEMBLED;
}

void ReadThreadingAssembler::checkReferencePath(const GRAPH::SeqGraph& graph, const Haplotype& refHaplotype) {
    const GRAPH::SeqGraph::Vertex source = graph.referenceSource();
    if (!source) throw std::runtime_error("reference source vertex is NULL_Vertex");
    const GRAPH::SeqGraph::Vertex sink = graph.referenceSink();
    if (!sink) throw std::runtime_error("reference sink vertex is NULL_Vertex");
    std::string path = graph.vertexData(source).sequence;
    GRAPH::SeqGraph::Vertex v = source;
    // A reference cycle would never reach the sink: no walk is longer than
    // the graph.
    for (size_t steps = boost::num_vertices(graph); v != sink && steps > 0; --steps) {
        GRAPH::SeqGraph::Vertex next = nullptr;
        for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it) {
            if (!graph.edgeData(*it).isRef) continue;
            next = boost::target(*it, graph);
            break;
        }
        if (!next) break;
        v = next;
        path += graph.vertexData(v).sequence;
    }
    const size_t length = size_t(refHaplotype.length);
    // Only the first length bases must agree: for haplotype ACGT a path ACGTA passes, while ACG is
    // too short and ACCT differs.
    if (path.size() < length || path.compare(0, length, refHaplotype.bases, length) != 0)
        throw std::runtime_error((boost::format("Mismatch between the reference haplotype and the reference path. "
                                                "for graph %s graph = %s haplotype = %s") %
                                  ("SeqBaseGraph_kmerSize=" + std::to_string(graph.kmerSize) + "_") % path %
                                  std::string(refHaplotype.bases, length))
                                     .str());
}

void ReadThreadingAssembler::writeDotText(const std::string& dot, const std::string& fileName) const {
    if (debugGraphFiles) {
        // An existing file of the same name is replaced.
        std::ofstream file(fileName, std::ios::out | std::ios::trunc);
        if (file) file << dot;
    }
    if (debugFlags & 4) {
        fprintf(stderr, "%s\n", fileName.c_str());
        fwrite(dot.data(), 1, dot.size(), stderr);
        fflush(stderr);
    }
}
