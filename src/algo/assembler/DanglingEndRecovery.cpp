/*
 * Repairs dead ends in a kmer graph in three stages: walk from the loose end to the vertex where
 * the branch meets the rest, align the branch's bases with the reference stretch from that same
 * vertex, then turn the alignment into one new edge. A DanglingMerge carries the paths, bases and
 * cigar from stage to stage. Both paths begin at the meeting vertex, so tail strings run down the
 * graph and head strings run up it. That shared layout lets an index into the bases serve as an
 * index into the path, which the merge methods depend on.
 */
#include "algo/assembler/DanglingEndRecovery.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

using GRAPH::MultiSampleEdge;

namespace {

// The alignment may end in a deletion the branch has no bases for.
void dropTrailingDeletion(Cigar& cigar) {
    if (!cigar.empty() && cigar.back().op == CigarOperator::D) cigar.resize(cigar.size() - 1);
}

}  // namespace

void DanglingEndRecovery::recoverDanglingTails(int pruneFactor, int minDanglingBranchLength) {
    // Only edges are added here, so the walk over the vertices stays valid.
    for (auto [it, end] = boost::vertices(*graph); it != end; ++it) {
        if (graph->outDegree(*it) == 0 && !graph->isReferenceSink(*it))
            recoverDanglingTail(*it, pruneFactor, minDanglingBranchLength);
    }
}

void DanglingEndRecovery::recoverDanglingHeads(int pruneFactor, int minDanglingBranchLength) {
    // The collected vertices stay usable while the list is worked through, because head recovery
    // adds vertices and removes edges but deletes no vertex.
    std::vector<Vertex> heads;
    for (auto [it, end] = boost::vertices(*graph); it != end; ++it)
        if (graph->inDegree(*it) == 0 && !graph->isReferenceSource(*it)) heads.push_back(*it);
    for (Vertex v : heads) recoverDanglingHead(v, pruneFactor, minDanglingBranchLength);
}

bool DanglingEndRecovery::recoverDanglingTail(Vertex v, int pruneFactor, int minDanglingBranchLength) {
    if (graph->outDegree(v) > 0) throw std::runtime_error("recover dangling tail for vertex out-degree > 0");
    DanglingMerge merge;
    if (!alignDanglingTail(v, pruneFactor, minDanglingBranchLength, merge)) return false;
    const Cigar& cigar = merge.cigar;
    // The merge is anchored on the last M, so a cigar such as 5M1D4M may pass while 5M2I is turned
    // down here, before mergeDanglingTail would throw. More than three elements means more than
    // one indel or a clumsier alignment, and the tail is left alone.
    if (cigar.size() < 1 || cigar.size() > 3 || cigar.back().op != CigarOperator::M) return false;
    return mergeDanglingTail(merge);
}

bool DanglingEndRecovery::recoverDanglingHead(Vertex v, int pruneFactor, int minDanglingBranchLength) {
    DanglingMerge merge;
    if (!alignDanglingHead(v, pruneFactor, minDanglingBranchLength, merge)) return false;
    const Cigar& cigar = merge.cigar;
    // Mirror image of the tail check: head strings start at the meeting vertex, so the block that
    // counts is the first one.
    if (cigar.size() < 1 || cigar.size() > 3 || cigar.front().op != CigarOperator::M) return false;
    return mergeDanglingHead(merge);
}

// Climbs single in-edges from the loose end and returns the path with the branch point first. An
// edge below pruneFactor discards what was gathered beneath it. For B->a->b->v with a->b weak, v
// is collected and dropped again, then a and B are added, giving B, a.
bool DanglingEndRecovery::pathUpToBranchPoint(Vertex v, int pruneFactor, std::vector<Vertex>& path) const {
    path.clear();
    Vertex u = v;
    // A ring of single links has no branch point; the bound ends the walk.
    for (size_t steps = 0; graph->inDegree(u) == 1 && graph->outDegree(u) <= 1; ++steps) {
        if (steps > boost::num_vertices(*graph)) return false;
        const Edge in = *boost::in_edges(u, *graph).first;
        // Below a weak edge the branch starts afresh.
        if (graph->edgeData(in).pruningWeight() < pruneFactor) {
            path.clear();
        } else {
            path.push_back(u);
        }
        u = boost::source(in, *graph);
    }
    path.push_back(u);
    // The climb also stops at a vertex with no in-edge or several of them; without a second way
    // out there is no parallel stretch to align the branch with.
    if (graph->outDegree(u) < 2) return false;
    std::reverse(path.begin(), path.end());
    return true;
}

// Follows single out-edges down to the first reference vertex and returns that vertex first and
// the upper end last. A weak edge drops everything above it, so for v->a->b->R with a->b weak the
// result is R, b. A fork or a dead end before the reference makes it fail.
bool DanglingEndRecovery::pathDownToReference(Vertex v, int pruneFactor, std::vector<Vertex>& path) const {
    path.clear();
    Vertex u = v;
    for (size_t steps = 0; !graph->isReferenceVertex(u) && graph->outDegree(u) == 1; ++steps) {
        if (steps > boost::num_vertices(*graph)) return false;
        const Edge out = *boost::out_edges(u, *graph).first;
        if (graph->edgeData(out).pruningWeight() < pruneFactor) {
            path.clear();
        } else {
            path.push_back(u);
        }
        u = boost::target(out, *graph);
    }
    path.push_back(u);
    std::reverse(path.begin(), path.end());
    return graph->isReferenceVertex(u);
}

// A reference edge wins over the others, even one listed in excluded. Without one, and if allowed,
// the walk goes on only when exactly one edge is left after the exclusions, since two candidates
// give no ground for a choice. Null ends the caller's stretch.
DanglingEndRecovery::Vertex DanglingEndRecovery::nextReferenceVertex(Vertex v, bool allowNonReference,
                                                                     const std::vector<Edge>& excluded) const {
    if (graph->outDegree(v) == 0) return nullptr;
    for (auto [it, end] = boost::out_edges(v, *graph); it != end; ++it)
        if (graph->edgeData(*it).isRef) return boost::target(*it, *graph);
    if (!allowNonReference) return nullptr;
    Vertex only = nullptr;
    int remaining = 0;
    for (auto [it, end] = boost::out_edges(v, *graph); it != end; ++it) {
        if (std::find(excluded.begin(), excluded.end(), *it) != excluded.end()) continue;
        only = boost::target(*it, *graph);
        ++remaining;
    }
    return remaining == 1 ? only : nullptr;
}

// One base per vertex, so position i of the string belongs to path[i]; mergeDanglingTail uses
// alignment positions directly as path indexes.
std::string DanglingEndRecovery::tailFormBases(const std::vector<Vertex>& path) const {
    std::string bases;
    bases.reserve(path.size());
    for (Vertex v : path) bases += graph->vertexData(v).lastBase();
    return bases;
}

// A vertex without in-edges adds its whole kmer, so the string can be longer than the path. With
// kmers of length 3 and a path of three vertices whose last is the source ACG, that vertex adds G,
// C, A and the string has five bases. Index i still belongs to path[i] as long as i is below the
// path's size.
std::string DanglingEndRecovery::headFormBases(const std::vector<Vertex>& path) const {
    std::string bases;
    for (Vertex v : path) {
        const GRAPH::MultiSampleKmerVertex& data = graph->vertexData(v);
        if (graph->inDegree(v) > 0) {
            bases += data.lastBase();
        } else {
            // Head paths run upwards from the meeting vertex, so a whole kmer
            // is read backwards too.
            for (uint64_t i = data.kmer->length; i > 0; --i) bases += data.kmer->bases[i - 1];
        }
    }
    return bases;
}

void DanglingEndRecovery::align(DanglingMerge& merge) {
    merge.cigar.clear();
    SWAlignmentResult result{&merge.cigar, -1, 0, -1, -1};
    aligner.align(result, merge.referenceBases.data(), static_cast<int32_t>(merge.referenceBases.size()),
                  merge.danglingBases.data(), static_cast<int32_t>(merge.danglingBases.size()),
                  DANGLING_END_SW_PARAMETERS);
    dropTrailingDeletion(merge.cigar);
}

bool DanglingEndRecovery::alignDanglingTail(Vertex v, int pruneFactor, int minLength, DanglingMerge& merge) {
    std::vector<Vertex>& dangling = merge.danglingPath;
    if (!pathUpToBranchPoint(v, pruneFactor, dangling)) return false;
    if (graph->isReferenceSource(dangling[0])) return false;
    // The path includes the branch point, hence the added one: a minimum of 4 needs 5 vertices.
    // The lower bound of 1 guarantees that dangling[1], read just below, exists.
    if (static_cast<int64_t>(dangling.size()) < std::max(1, minLength) + 1) return false;
    // The reference stretch may not turn into the branch itself.
    std::vector<Edge> excluded;
    for (auto [it, end] = boost::in_edges(dangling[1], *graph); it != end; ++it) excluded.push_back(*it);
    std::vector<Vertex>& reference = merge.referencePath;
    reference.assign(1, dangling[0]);
    for (Vertex next = nextReferenceVertex(dangling[0], true, excluded); next;
         next = nextReferenceVertex(next, true, excluded)) {
        if (reference.size() > boost::num_vertices(*graph)) return false;  // only a cycle walks this far
        reference.push_back(next);
    }
    merge.referenceBases = tailFormBases(reference);
    merge.danglingBases = tailFormBases(dangling);
    align(merge);
    return true;
}

bool DanglingEndRecovery::alignDanglingHead(Vertex v, int pruneFactor, int minLength, DanglingMerge& merge) {
    std::vector<Vertex>& dangling = merge.danglingPath;
    if (!pathDownToReference(v, pruneFactor, dangling)) return false;
    if (graph->isReferenceSink(dangling[0])) return false;
    if (static_cast<int64_t>(dangling.size()) < static_cast<int64_t>(minLength) + 1) return false;
    std::vector<Vertex>& reference = merge.referencePath;
    reference.assign(1, dangling[0]);
    // Climbs along reference edges until a vertex has none coming in; that vertex closes the
    // stretch.
    for (;;) {
        Vertex previous = nullptr;
        for (auto [it, end] = boost::in_edges(reference.back(), *graph); it != end; ++it) {
            if (!graph->edgeData(*it).isRef) continue;
            previous = boost::source(*it, *graph);
            break;
        }
        if (!previous) break;
        if (reference.size() > boost::num_vertices(*graph)) return false;  // only a cycle walks this far
        reference.push_back(previous);
    }
    merge.referenceBases = headFormBases(reference);
    merge.danglingBases = headFormBases(dangling);
    align(merge);
    return true;
}

// Joins the branch vertex just before the matching end to the reference vertex where that match
// begins. With reference GACTT, branch GCCTT and cigar 5M, lastRefIndex is 4 and the last three
// bases match. altIndex becomes 5 - 3 - 1 = 1 and refIndex 4 - 3 + 1 = 2, so the branch's
// differing C leads into the reference's C.
bool DanglingEndRecovery::mergeDanglingTail(DanglingMerge& merge) {
    const Cigar& cigar = merge.cigar;
    if (cigar.empty() || cigar.back().op != CigarOperator::M) throw std::runtime_error("The last cigar is not M");
    const std::string& alternate = merge.danglingBases;
    const std::string& reference = merge.referenceBases;
    const int64_t lastRefIndex = cigar.getReferenceLength() - 1;
    if (lastRefIndex >= static_cast<int64_t>(reference.size())) return false;
    // How many bases the branch's end shares with the reference ending at
    // the alignment's last reference base.
    const int64_t altLength = static_cast<int64_t>(alternate.size());
    int64_t suffixMatch = altLength;
    for (int64_t k = 1; k <= altLength; ++k) {
        const int64_t refPos = lastRefIndex - k + 1;
        if (refPos < 0 || alternate[altLength - k] != reference[refPos]) {
            suffixMatch = k - 1;
            break;
        }
    }
    // Matches are counted no further than the last M block, because beyond an indel the two
    // strings are paired at a different shift.
    const int64_t matched = std::min<int64_t>(cigar.back().length, suffixMatch);
    if (matched == 0) return false;
    const int64_t altIndex = std::max<int64_t>(0, getReadLength(cigar) - matched - 1);
    int64_t refIndex = lastRefIndex - matched + 1;
    // For 2D3M with all three bases matching, altIndex is clamped to 0, which is itself the first
    // matched base and not the one before it. The target therefore moves on by one as well, from
    // reference index 2 to 3.
    if (cigar.front().op == CigarOperator::D && cigar.front().length + matched == lastRefIndex + 1) ++refIndex;
    if (refIndex == 0) return false;  // the edge would lead back to the meeting vertex
    if (altIndex >= static_cast<int64_t>(merge.danglingPath.size()) ||
        refIndex >= static_cast<int64_t>(merge.referencePath.size()))
        return false;
    addEdgeIfAbsent(merge.danglingPath[altIndex], merge.referencePath[refIndex], graph->createEdge(false, 1));
    return true;
}

int DanglingEndRecovery::prefixMatch(const std::string& reference, const std::string& alternate, int length) const {
    const int perKmer = graph->kmerSize > 0 ? length / graph->kmerSize : length;
    // With no fixed limit, 50 compared bases and kmers of 25 allow 2 mismatches, while 10 bases
    // still allow 1.
    const int maxMismatches = maxHeadMismatches > 0 ? maxHeadMismatches : std::max(1, perKmer);
    if (length <= 0) return -1;
    const int64_t compared = std::min<int64_t>({length, static_cast<int64_t>(reference.size()),
                                                static_cast<int64_t>(alternate.size())});
    int mismatches = 0;
    int last = -1;
    for (int64_t j = 0; j < compared; ++j) {
        if (reference[j] == alternate[j]) continue;
        if (++mismatches > maxMismatches) return -1;
        last = static_cast<int>(j);
    }
    return last;
}

// The farthest mismatch from the meeting vertex inside the first M block decides the place. Above
// it the strings agree again within that block, so the reference vertex one step higher is made to
// lead into the branch vertex at the mismatch. With a mismatch at 2, the edge runs from
// referencePath[3] to danglingPath[2].
bool DanglingEndRecovery::mergeDanglingHead(DanglingMerge& merge) {
    const Cigar& cigar = merge.cigar;
    if (cigar.empty() || cigar.front().op != CigarOperator::M)
        throw std::runtime_error("The first Cigar element is not M");
    const int64_t i = prefixMatch(merge.referenceBases, merge.danglingBases, cigar.front().length);
    const int64_t referenceCount = static_cast<int64_t>(merge.referencePath.size());
    // Index 0 is the meeting vertex itself, -1 covers both no mismatch and too many, and i + 1
    // must still be a reference vertex.
    if (i <= 0 || i >= referenceCount - 1) return false;
    const int64_t danglingCount = static_cast<int64_t>(merge.danglingPath.size());
    // The mismatch can lie among the extra bases of the source's kmer, which have no vertices yet.
    // With 4 branch vertices and i = 5, a count of 3 leaves 4 - 1 + 3 = 6 vertices, so index 5 is
    // the new top.
    if (i >= danglingCount && !extendDanglingPath(merge, i - danglingCount + 2)) return false;
    if (i >= static_cast<int64_t>(merge.danglingPath.size())) return false;
    addEdgeIfAbsent(merge.referencePath[i + 1], merge.danglingPath[i], graph->createEdge(false, 1));
    return true;
}

// Replaces the branch's top vertex by count new ones whose kmers slide upwards into reference
// bases. With count 2, reference kmer ACGT and top kmer TTGA the text is ACTTGA, giving vertices
// TTGA and then CTTG. The reference kmer is that of referencePath[j], the vertex mergeDanglingHead
// then links to the new top.
bool DanglingEndRecovery::extendDanglingPath(DanglingMerge& merge, int64_t count) {
    std::vector<Vertex>& dangling = merge.danglingPath;
    const int64_t j = static_cast<int64_t>(dangling.size()) - 1 + count;
    if (j >= static_cast<int64_t>(merge.referencePath.size())) return false;
    const Vertex top = dangling.back();
    const Kmer* topKmer = graph->vertexData(top).kmer;
    const Kmer* referenceKmer = graph->vertexData(merge.referencePath[j]).kmer;
    // Nothing to hang the new vertices on, or fewer reference bases than
    // asked for: the head stays as it is.
    if (!topKmer || !referenceKmer || graph->outDegree(top) == 0 ||
        static_cast<int64_t>(referenceKmer->length) < count)
        return false;
    dangling.pop_back();
    const uint64_t kmerLength = topKmer->length;
    auto text = std::make_unique<std::string>(referenceKmer->bases, static_cast<size_t>(std::max<int64_t>(count, 0)));
    text->append(topKmer->bases, kmerLength);
    // Taken before the move below. Moving the pointer leaves the string object in place, so its
    // characters keep their address even when the text is short.
    const char* extension = text->data();
    factory->addExtensionText(std::move(text));
    // The vertex below and the multiplicity must be read before removeEdge, since they are found
    // through the edge it deletes.
    const Vertex below = boost::target(*boost::out_edges(top, *graph).first, *graph);
    const int32_t multiplicity = graph->edgeData(*boost::out_edges(top, *graph).first).multiplicity;
    graph->removeEdge(top, below);
    Vertex previous = below;
    // Starts with the window that equals the old top kmer and works upwards, each new vertex
    // pointing at the one made before it. Pushing in this order keeps danglingPath running away
    // from the meeting vertex.
    for (int64_t k = count; k >= 1; --k) {
        const char* bases = extension + k;
        const uint64_t number = factory->findOrAdd(bases, kmerLength, kmerHash(bases, kmerLength));
        const Vertex v = graph->addVertex();
        GRAPH::MultiSampleKmerVertex& data = graph->vertexData(v);
        data.kmer = factory->kmer(number);
        data.id = graph->nextId();
        data.builderNumber = static_cast<int32_t>(number);
        graph->edgeData(addEdgeIfAbsent(v, previous, graph->createEdge(false, 1))).multiplicity = multiplicity;
        dangling.push_back(v);
        previous = v;
    }
    return true;
}

DanglingEndRecovery::Edge DanglingEndRecovery::addEdgeIfAbsent(Vertex source, Vertex target,
                                                               const MultiSampleEdge& templateEdge) {
    auto [existing, found] = graph->edgeBetween(source, target);
    if (found) return existing;
    return graph->addEdge(source, target, templateEdge);
}
