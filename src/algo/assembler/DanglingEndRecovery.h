#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/SmithWaterman.h"
#include "algo/assembler/graph/KMerFactory.h"
#include "algo/assembler/graph/SeqKmerGraph.h"

// One attempt at reconnecting a dangling end: the branch and the reference
// stretch, both starting at the vertex where the branch meets the reference,
// their bases, and the alignment of the branch's bases against the
// reference's.
struct DanglingMerge {
    std::vector<GRAPH::SeqKmerGraph::Vertex> danglingPath;
    std::vector<GRAPH::SeqKmerGraph::Vertex> referencePath;
    std::string danglingBases;
    std::string referenceBases;
    Cigar cigar;
};

// Reconnects branches of a kmer graph that leave the reference and never
// come back (tails) or come from nowhere into it (heads), by aligning each
// branch with the reference stretch beside it and adding one edge where
// the alignment says the branch rejoins. Heads may first grow upwards by
// vertices for kmers made of reference bases, which go into the factory.
// The graph must be free of cycles.
class DanglingEndRecovery {
public:
    using Vertex = GRAPH::SeqKmerGraph::Vertex;
    using Edge = GRAPH::SeqKmerGraph::Edge;

    DanglingEndRecovery(int32_t headMismatches, KMerFactory& kmers, GRAPH::SeqKmerGraph& kmerGraph)
        : maxHeadMismatches(headMismatches), factory(&kmers), graph(&kmerGraph) {}

    // Every sink that is not the reference sink, in vertex order.
    void recoverDanglingTails(int pruneFactor, int minDanglingBranchLength);
    // Every source that is not the reference source, listed before any is
    // tried since recovery may add vertices.
    void recoverDanglingHeads(int pruneFactor, int minDanglingBranchLength);

    // True when an edge was added for the tail at v. Throws
    // std::runtime_error "recover dangling tail for vertex out-degree > 0"
    // when v has an out-edge.
    bool recoverDanglingTail(Vertex v, int pruneFactor, int minDanglingBranchLength);
    bool recoverDanglingHead(Vertex v, int pruneFactor, int minDanglingBranchLength);
    // The edge the alignment calls for. They throw std::runtime_error "The
    // last cigar is not M" and "The first Cigar element is not M" for
    // alignments the callers above never pass on.
    bool mergeDanglingTail(DanglingMerge& merge);
    bool mergeDanglingHead(DanglingMerge& merge);
    // The last position below length at which the two strings differ, or -1
    // when they agree throughout, when length <= 0 or when they differ in
    // more places than a head may (maxHeadMismatches when above 0, else one
    // per kmer length, at least one).
    int prefixMatch(const std::string& reference, const std::string& alternate, int length) const;

    // The edge source -> target: an existing one unchanged, else a new copy of
    // the template.
    Edge addEdgeIfAbsent(Vertex source, Vertex target, const GRAPH::MultiSampleEdge& templateEdge);

    int32_t maxHeadMismatches;
    KMerFactory* factory;
    GRAPH::SeqKmerGraph* graph;

private:
    bool pathUpToBranchPoint(Vertex v, int pruneFactor, std::vector<Vertex>& path) const;
    bool pathDownToReference(Vertex v, int pruneFactor, std::vector<Vertex>& path) const;
    bool alignDanglingTail(Vertex v, int pruneFactor, int minLength, DanglingMerge& merge);
    bool alignDanglingHead(Vertex v, int pruneFactor, int minLength, DanglingMerge& merge);
    Vertex nextReferenceVertex(Vertex v, bool allowNonReference, const std::vector<Edge>& excluded) const;
    std::string tailFormBases(const std::vector<Vertex>& path) const;
    std::string headFormBases(const std::vector<Vertex>& path) const;
    void align(DanglingMerge& merge);
    bool extendDanglingPath(DanglingMerge& merge, int64_t count);

    SMITHWATERMAN::SWPairwiseAlignment aligner{FROM_START};
};
