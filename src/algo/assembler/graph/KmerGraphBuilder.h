#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "algo/assembler/graph/AssemblyInput.h"
#include "algo/assembler/graph/KMerFactory.h"
#include "algo/assembler/graph/SeqKmerGraph.h"

class Logger;

// Builds the kmer graph of one kmer size: every sequence of the input becomes
// its list of kmer numbers, and the sequences are threaded through the graph
// sample after sample so that each edge carries a total and per-sample counts.
class KmerGraphBuilder {
public:
    using Vertex = GRAPH::SeqKmerGraph::Vertex;

    KmerGraphBuilder(int32_t kmer, int32_t capacity, KMerFactory& kmers, const AssemblyInput& sequences)
        : kmerSize(kmer), singleSampleCapacity(capacity), factory(&kmers), input(&sequences) {}

    // The graph, or none when a kmer repeats inside a sequence of the first
    // sample (the reference's) and allowNonUniqueKmersInReference is clear.
    // idCounter numbers the new vertices; bit value 32 of debugFlags dumps the
    // graph to standard error after each threaded sequence.
    std::unique_ptr<GRAPH::SeqKmerGraph> buildKmerGraph(int32_t* idCounter, int debugFlags);

    int32_t kmerSize;
    int32_t singleSampleCapacity;
    KMerFactory* factory;
    int32_t dumpCounter = 0;
    const AssemblyInput* input;
    // Per kmer number: in how many sequences the kmer occurs twice or more,
    // and the one vertex of a kmer that repeats nowhere, once made.
    std::vector<int32_t> repeatCounts;
    std::vector<Vertex> uniqueVertices;
    bool increaseCountsBackward = true;
    bool increaseCountsThroughBranches = false;
    int32_t refSourceKmer = -1;
    bool allowNonUniqueKmersInReference = false;
    bool startOnlyAtExistingVertex = false;

private:
    // A sequence's kmer numbers: count of them from first on in pathKmers.
    struct SequencePath {
        const InputSequence* sequence;
        size_t first;
        size_t count;
    };
    struct SampleGroup {
        std::string sample;
        std::vector<SequencePath> paths;
    };

    // True when it stopped at a kmer that repeats inside a path of the first
    // group while such repeats are refused: the reads' paths are then not
    // worth cutting.
    bool groupBySample();
    bool repeatsInside(std::span<const uint64_t> kmers);
    std::span<const uint64_t> kmersOf(const SequencePath& path) const {
        return {pathKmers.data() + path.first, path.count};
    }
    // How often each kmer repeats inside one path; a refused repeat in the
    // first group has already ended the build in groupBySample.
    void countRepeatedKmers();
    void threadGroups(GRAPH::SeqKmerGraph& graph, int debugFlags);
    int64_t findThreadingStart(const SequencePath& path) const;
    void threadPath(GRAPH::SeqKmerGraph& graph, const SequencePath& path);
    Vertex makeVertex(GRAPH::SeqKmerGraph& graph, uint64_t kmer);
    // The one vertex of a kmer that repeats nowhere, once made: no other
    // vertex carries its number (the reference's source kmer excepted, which
    // a read may enter again as a new vertex).
    Vertex soleVertex(uint64_t kmer) const {
        return static_cast<int64_t>(kmer) == refSourceKmer ? nullptr : uniqueVertices[kmer];
    }
    // The edge from source into the sole vertex of kmer, or none.
    GRAPH::MultiSampleEdge* edgeIntoSole(GRAPH::SeqKmerGraph& graph, Vertex source, uint64_t kmer);
    GRAPH::SeqKmerGraph::Edge appendKmerVertex(GRAPH::SeqKmerGraph& graph, Vertex prev,
                                               const InputSequence& sequence, uint64_t kmer);
    void raiseCountsBackward(GRAPH::SeqKmerGraph& graph, Vertex v, const Kmer& kmer, int64_t count);

    std::vector<SampleGroup> groups;
    // Every path's kmer numbers in one buffer, not one allocation per read.
    std::vector<uint64_t> pathKmers;
    std::vector<uint8_t> seenInPath;
    // Per kmer number: the last edge a path took into its sole vertex, and
    // where from. Reads follow one another along the same edges, and finding
    // the next vertex through the source's out-edges would read every
    // target vertex (one cache miss each); edges are never removed while
    // threading, so a remembered one stays valid.
    struct EdgeInto {
        Vertex source = nullptr;
        GRAPH::MultiSampleEdge* edge = nullptr;
    };
    std::vector<EdgeInto> lastEdgeInto;
};

// The logger of the kmer-graph builder's unit; made at start-up.
Logger& kmer_graph_builder_logger();
