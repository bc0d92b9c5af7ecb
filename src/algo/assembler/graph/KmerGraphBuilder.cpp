/*
 * Turns the input sequences into a kmer graph. Sequences are first cut into kmer numbers and
 * grouped by sample, then kmers that repeat inside a sequence are counted, and last each sequence
 * is threaded as a walk that reuses or adds vertices and edges. A kmer without repeats gets one
 * shared vertex in uniqueVertices, while a repeated one may get several. The arrays indexed by
 * kmer number are sized after grouping, when the factory has numbered every kmer, so the phases
 * must keep this order.
 */
#include "algo/assembler/graph/KmerGraphBuilder.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <unordered_map>

#include "base/Logger.h"
#include "base/ProfileStat.h"

Logger& kmer_graph_builder_logger() {
    static Logger logger("KmerGraphBuilder");
    return logger;
}

std::unique_ptr<GRAPH::SeqKmerGraph> KmerGraphBuilder::buildKmerGraph(int32_t* idCounter, int debugFlags) {
    static ProfileStat* const prepareStat = get_profile_stat("\"assemble_kg_build_prepare\"");
    static ProfileStat* const countStat = get_profile_stat("\"assemble_kg_build_calcsize\"");
    static ProfileStat* const clearStat = get_profile_stat("\"assemble_kg_build_clear\"");
    static ProfileStat* const threadStat = get_profile_stat("\"assemble_kg_build_threading\"");
    // State of an earlier build must go first: a refSourceKmer left set would make the next
    // reference path throw as a second source.
    refSourceKmer = -1;
    dumpCounter = 0;
    repeatCounts.clear();
    uniqueVertices.clear();
    groups.clear();
    pathKmers.clear();
    if (kmerSize < 1) throw std::runtime_error("kmerSize must >= 1");
    auto graph = std::make_unique<GRAPH::SeqKmerGraph>(kmerSize, idCounter, singleSampleCapacity);
    {
        ScopedTimer timer(prepareStat);
        // A null graph tells the caller that a sequence of the first sample group repeats a kmer
        // while such repeats are not allowed.
        if (groupBySample()) {
            groups.clear();
            return nullptr;
        }
        const size_t kmers = factory->kmerCount();
        uniqueVertices.reserve(2 * kmers);
        repeatCounts.assign(kmers, 0);
        uniqueVertices.assign(kmers, nullptr);
        // Filled anew for each graph, so no remembered pointer leads to an edge of an earlier one.
        lastEdgeInto.assign(kmers, EdgeInto());
    }
    {
        ScopedTimer timer(countStat);
        countRepeatedKmers();
    }
    {
        ScopedTimer timer(threadStat);
        threadGroups(*graph, debugFlags);
    }
    // Marks the shared vertices in their label text. This runs after threading, so the dumps made
    // along the way lack the mark.
    for (Vertex v : uniqueVertices)
        if (v) graph->vertexData(v).info += "+";
    ScopedTimer timer(clearStat);
    groups.clear();
    return graph;
}

// Cuts each long enough sequence into kmer numbers, all laid end to end in pathKmers, and files
// its path under its sample. Groups keep the order in which samples first appear. Returns true as
// soon as a disallowed repeat turns up, with the groups only partly filled.
bool KmerGraphBuilder::groupBySample() {
    std::unordered_map<std::string, size_t> groupOfSample;
    size_t total = 0;
    // Counted from position 0 rather than from start, as the path is cut that way: start 2, stop
    // 10 and kmer size 4 give 7 kmers. A kmer's index in its path is thus its position in the
    // bases.
    for (const InputSequence& sequence : input->sequences)
        if (sequence.stop - sequence.start >= kmerSize) total += size_t(sequence.stop - kmerSize + 1);
    pathKmers.reserve(total);
    for (const InputSequence& sequence : input->sequences) {
        if (sequence.stop - sequence.start < kmerSize) continue;
        // Reads come sample after sample: most share the last one's group.
        size_t group = groups.empty() ? 0 : groups.size() - 1;
        if (groups.empty() || groups[group].sample != sequence.sample) {
            auto found = groupOfSample.find(sequence.sample);
            // A new sample is mapped to the index its group is about to take, which the size test
            // below recognises.
            if (found == groupOfSample.end())
                found = groupOfSample.emplace(sequence.sample, groups.size()).first;
            group = found->second;
            if (group == groups.size()) groups.push_back(SampleGroup{sequence.sample, {}});
        }
        const size_t first = pathKmers.size();
        factory->appendSequencePath(sequence.bases, sequence.stop, kmerSize, sequence.isRef, pathKmers);
        // The path points at the input's own sequence, so input->sequences must not change until
        // threading is done.
        const SequencePath path{&sequence, first, pathKmers.size() - first};
        groups[group].paths.push_back(path);
        if (group == 0 && !allowNonUniqueKmersInReference && repeatsInside(kmersOf(path))) return true;
    }
    return false;
}

// Relies on seenInPath being all zero between calls. That is why the first loop marks every kmer
// even after a repeat is found, and the second clears them all again.
bool KmerGraphBuilder::repeatsInside(std::span<const uint64_t> kmers) {
    if (seenInPath.size() < factory->kmerCount()) seenInPath.resize(factory->kmerCount(), 0);
    bool repeated = false;
    for (uint64_t kmer : kmers) {
        repeated = repeated || seenInPath[kmer] != 0;
        seenInPath[kmer] = 1;
    }
    for (uint64_t kmer : kmers) seenInPath[kmer] = 0;
    return repeated;
}

// Sets repeatCounts to the number of paths that hold the kmer at least twice. For a path 4, 7, 4
// the counters reach 2 and 1; the first 4 raises repeatCounts[4] and zeroes its counter, so the
// second 4 adds nothing.
void KmerGraphBuilder::countRepeatedKmers() {
    // One scratch counter per kmer; each path clears only the counters it
    // raised, so a path costs its own length, not the number of kmers.
    std::vector<int32_t> seen(repeatCounts.size(), 0);
    for (const SampleGroup& group : groups) {
        for (const SequencePath& path : group.paths) {
            for (uint64_t kmer : kmersOf(path)) ++seen[kmer];
            for (uint64_t kmer : kmersOf(path)) {
                if (seen[kmer] >= 2) ++repeatCounts[kmer];
                seen[kmer] = 0;
            }
        }
    }
}

void KmerGraphBuilder::threadGroups(GRAPH::SeqKmerGraph& graph, int debugFlags) {
    for (const SampleGroup& group : groups) {
        for (const SequencePath& path : group.paths) {
            threadPath(graph, path);
            if (debugFlags & 32) {
                std::cerr << "threading_" << kmerSize << "." << dumpCounter++ << "." << group.sample << "."
                          << path.sequence->name << ".dot" << std::endl;
                graph.writeDot(std::cerr, 0, true);
            }
        }
        // Runs over the whole graph, so an edge the sample did not touch gets a count of 0 for it.
        // It has to follow the group's last path, or one sample would be split into several
        // counts.
        for (auto [it, end] = boost::edges(graph); it != end; ++it) graph.edgeData(*it).flushSampleCount();
    }
}

// Gives the position in the path where threading begins, or -1 to leave the sequence out. The
// reference begins at its first kmer even if that one repeats.
int64_t KmerGraphBuilder::findThreadingStart(const SequencePath& path) const {
    const InputSequence& sequence = *path.sequence;
    if (path.count == 0) return -1;
    if (sequence.isRef) return 0;
    // The last kmer is not tried, so a start has at least one kmer after it: with start 0, stop 10
    // and kmer size 4, positions 0 to 5 are tried out of 0 to 6.
    for (int64_t i = std::max<int64_t>(sequence.start, 0); i < sequence.stop - kmerSize; ++i) {
        const uint64_t kmer = pathKmers[path.first + static_cast<size_t>(i)];
        if (startOnlyAtExistingVertex ? uniqueVertices[kmer] != nullptr : repeatCounts[kmer] == 0) return i;
    }
    return -1;
}

KmerGraphBuilder::Vertex KmerGraphBuilder::makeVertex(GRAPH::SeqKmerGraph& graph, uint64_t kmer) {
    Vertex v = graph.addVertex();
    GRAPH::MultiSampleKmerVertex& data = graph.vertexData(v);
    data.kmer = factory->kmer(kmer);
    data.id = graph.nextId();
    data.builderNumber = static_cast<int32_t>(kmer);
    // Only the first vertex of a kmer without repeats is registered; later ones, and those of
    // repeated kmers, can be reached only through their edges.
    if (repeatCounts[kmer] == 0 && !uniqueVertices[kmer]) uniqueVertices[kmer] = v;
    return v;
}

// Walks the sequence from its start, raising the count of an edge that already leads to the next
// kmer and otherwise appending one. A repeated kmer's vertex is reused only when the current
// vertex already links to it.
void KmerGraphBuilder::threadPath(GRAPH::SeqKmerGraph& graph, const SequencePath& path) {
    const InputSequence& sequence = *path.sequence;
    const int64_t start = findThreadingStart(path);
    if (start < 0) return;
    const std::span<const uint64_t> kmers = kmersOf(path);
    const Vertex first = uniqueVertices[kmers[start]] ? uniqueVertices[kmers[start]] : makeVertex(graph, kmers[start]);
    if (increaseCountsBackward) raiseCountsBackward(graph, first, *graph.vertexData(first).kmer, sequence.count);
    Vertex v = first;
    for (size_t i = static_cast<size_t>(start) + 1; i < kmers.size(); ++i) {
        const uint64_t kmer = kmers[i];
        if (const Vertex sole = soleVertex(kmer)) {
            if (GRAPH::MultiSampleEdge* edge = edgeIntoSole(graph, v, kmer)) {
                edge->addCount(sequence.count);
                v = sole;
                continue;
            }
        } else {
            Vertex next = nullptr;
            for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it) {
                if (graph.vertexData(boost::target(*it, graph)).builderNumber != static_cast<int32_t>(kmer)) continue;
                graph.edgeData(*it).addCount(sequence.count);
                next = boost::target(*it, graph);
                break;
            }
            if (next) {
                v = next;
                continue;
            }
        }
        const GRAPH::SeqKmerGraph::Edge edge = appendKmerVertex(graph, v, sequence, kmer);
        const Vertex target = boost::target(edge, graph);
        // The remembered pointer is used for later sequences, so edge payloads must stay where
        // they are while the graph is being threaded.
        if (target == soleVertex(kmer)) lastEdgeInto[kmer] = EdgeInto{v, &graph.edgeData(edge)};
        v = target;
    }
    if (!sequence.isRef) return;
    if (refSourceKmer != -1) {
        throw std::runtime_error("Found two refSources! prev: " + std::to_string(refSourceKmer) + ", new: " +
                                 std::to_string(graph.vertexData(first).builderNumber) + " " +
                                 graph.vertexName(first));
    }
    // Set only once the whole reference is threaded; from then on appendKmerVertex treats this
    // kmer specially.
    refSourceKmer = static_cast<int32_t>(kmers[start]);
    graph.setReferenceSource(first);
    graph.setReferenceSink(v);
}

// Remembers one edge per kmer. The source alone identifies it because the target is fixed; another
// source triggers a search and, if an edge is found, replaces the entry. Null means that the
// caller has to append the edge.
GRAPH::MultiSampleEdge* KmerGraphBuilder::edgeIntoSole(GRAPH::SeqKmerGraph& graph, Vertex source, uint64_t kmer) {
    EdgeInto& last = lastEdgeInto[kmer];
    if (last.source == source) return last.edge;
    // The only vertex with the kmer's number is the sole one, so the first
    // out-edge to it is the one a search by number finds, and no other.
    const Vertex sole = uniqueVertices[kmer];
    for (auto [it, end] = boost::out_edges(source, graph); it != end; ++it) {
        if (boost::target(*it, graph) != sole) continue;
        last = EdgeInto{source, &graph.edgeData(*it)};
        return last.edge;
    }
    return nullptr;
}

GRAPH::SeqKmerGraph::Edge KmerGraphBuilder::appendKmerVertex(GRAPH::SeqKmerGraph& graph, Vertex prev,
                                                             const InputSequence& sequence, uint64_t kmer) {
    // A new edge to the reference's first kmer gets a separate vertex, so later sequences are not
    // linked back into the registered source vertex.
    Vertex existing = static_cast<int64_t>(kmer) == refSourceKmer ? nullptr : uniqueVertices[kmer];
    // The reference has to make its own vertices. It therefore must be threaded before other
    // sequences that would register the same kmers.
    if (existing && sequence.isRef) {
        char message[2048];
        std::snprintf(message, sizeof message, "unique vertex merged into the reference graph %s -> %s",
                      graph.vertexName(prev).c_str(), graph.vertexName(existing).c_str());
        throw std::runtime_error(message);
    }
    // threadPath found no edge from prev to a vertex of this kmer, so the
    // edge is new.
    const Vertex target = existing ? existing : makeVertex(graph, kmer);
    return graph.appendEdge(prev, target, graph.createEdge(existing ? false : sequence.isRef, sequence.count));
}

void KmerGraphBuilder::raiseCountsBackward(GRAPH::SeqKmerGraph& graph, Vertex v, const Kmer& kmer, int64_t count) {
    // Walks back from the start vertex while the predecessors spell the start
    // kmer's bases, one base further back per step; an explicit stack, as
    // branches may fan out when counts are raised through them.
    struct Step {
        Vertex vertex;
        int64_t base;
    };
    // The start vertex's last base is at kmerSize - 1, so its predecessor must end in the one
    // before. For ACGT the walk expects G, C and A at indexes 2, 1 and 0, then stops at -1. The
    // falling index also ends the walk in a cyclic graph.
    std::vector<Step> stack{{v, static_cast<int64_t>(kmerSize) - 2}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (step.base < 0) continue;
        const bool single = graph.inDegree(step.vertex) == 1;
        for (auto [it, end] = boost::in_edges(step.vertex, graph); it != end; ++it) {
            const Vertex source = boost::source(*it, graph);
            if (graph.vertexData(source).lastBase() != kmer.bases[step.base]) continue;
            // Unless counts may pass through branches, the walk ends at a vertex with several
            // predecessors, even if just one of them matches the base.
            if (!increaseCountsThroughBranches && !single) continue;
            graph.edgeData(*it).addCount(count);
            stack.push_back(Step{source, step.base - 1});
        }
    }
}
