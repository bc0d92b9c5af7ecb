#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/graph/AssemblyInput.h"
#include "algo/assembler/graph/SeqBaseGraph.h"

struct ReadClip;

// Statuses of an assembly result.
enum : int32_t {
    ASSEMBLY_STATUS_FAILED = 0,              // no graph: the reference is shorter than the kmer
    ASSEMBLY_STATUS_NO_REFERENCE_ENDS = 1,   // the cleaned graph lost its reference source or sink
    ASSEMBLY_STATUS_ASSEMBLED = 2,           // the graph is worth searching for haplotypes
};

// Assembles the reads of one active region into candidate haplotypes: per
// kmer size a kmer graph of the reference and the read pieces, pruned,
// with its dangling ends recovered, turned into a sequence graph and
// simplified; the graphs that still spell the reference are searched for
// haplotypes. One assembler serves one region: the callers set the fields
// by name, build the input, assemble, and drop both.
class ReadThreadingAssembler {
public:
    ReadThreadingAssembler() = default;
    ReadThreadingAssembler(const ReadThreadingAssembler&) = delete;
    ReadThreadingAssembler& operator=(const ReadThreadingAssembler&) = delete;
    // The workspace block goes with the assembler.
    ~ReadThreadingAssembler() { free(workspace.block); }

    // Scratch of the batched CIGAR computation, reused by every kmer size.
    SWWorkspace workspace;
    int32_t batchedCigarThreshold = 16;
    // Dot files of every step in the working directory, and log lines on
    // the kmer sizes taken and refused.
    bool debugGraphFiles = false;
    // Bit value 4: debug text (dot texts among it) on standard error; the
    // kmer-graph builder also reads bit value 32.
    int32_t debugFlags = 0;
    int32_t maxPathsPerGraph = 128;
    bool recoverDanglingBranches = true;
    int32_t minDanglingBranchLength = 4;
    uint8_t minBaseQuality = 10;
    // Chains whose edges all weigh less are pruned; also the dotted-edge
    // limit of the dot texts.
    int32_t pruneFactor = 2;
    const std::vector<int32_t>* kmerSizes = nullptr;  // the caller's; tried in order
    bool dontIncreaseKmerSizes = false;
    int32_t numPruningSamples = 1;
    bool removePathsNotOnReference = true;
    bool skipSequenceGraphCleaning = false;
    bool allowNonUniqueKmersInReference = false;
    int32_t kmerVertexIds = 0;
    int32_t sequenceVertexIds = 0;

    // The reference, the given haplotypes and the good pieces of every clip
    // (clips that overlap their mate get the mate's verdict on the shared
    // bases); a trace of the clips on debugOut when given.
    std::unique_ptr<AssemblyInput> buildAssemblyInput(const std::vector<ReadClip>& clips,
                                                      const Haplotype& refHaplotype,
                                                      const std::vector<const Haplotype*>& givenHaplotypes,
                                                      FILE* debugOut);
    // Adds the reference and the haplotypes of every usable graph to the
    // set, which keeps the results of the graphs that gave them. A kmer
    // size's failure is logged and the others go on; running out of memory
    // and the set's own errors reach the caller, leaking nothing.
    void localAssemble(const AssemblyInput& input, const Haplotype& refHaplotype, AssemblyResultSet& resultSet);

    // One result per kmer size that gave one; when none did, larger sizes
    // are tried until one does.
    std::vector<std::unique_ptr<AssemblyResult>> assembleAllKmerSizes(const AssemblyInput& input,
                                                                      const Haplotype& refHaplotype);
    // None when the kmer graph could not be built, has a cycle or (unless
    // allowed) too little complexity.
    std::unique_ptr<AssemblyResult> assembleOneKmerSize(const AssemblyInput& input, const Haplotype& refHaplotype,
                                                        int32_t kmerSize, bool allowLowComplexity,
                                                        bool allowNonUniqueKmers);
    int32_t cleanupSequenceGraph(GRAPH::SeqGraph& graph);
    // Throws std::runtime_error when the reference edges from the source do
    // not spell the reference haplotype.
    static void checkReferencePath(const GRAPH::SeqGraph& graph, const Haplotype& refHaplotype);
    // The graphs to search: those of the assembled results (status 2) whose
    // reference path spells the reference, each mapped to its result. One
    // that fails the check is logged at level 0 and left out; results of the
    // other statuses are neither checked nor listed.
    static std::vector<GRAPH::SeqGraph*> checkedGraphs(
        const std::vector<std::unique_ptr<AssemblyResult>>& results, const Haplotype& refHaplotype,
        std::map<const GRAPH::SeqGraph*, AssemblyResult*>& resultOfGraph);

    // Under debugGraphFiles the graph's dot text into the file name (nothing
    // when it cannot be made); under bit value 4 the name, a newline and the
    // dot text on standard error.
    template <class V, class E>
    void writeGraphFile(const GRAPH::SeqBaseGraph<V, E>& graph, const std::string& fileName) const;

private:
    // The kmers the last kmer size's reads gave: the next size's factory
    // starts at about that size instead of growing to it.
    uint64_t lastKmerCount = 0;

    bool dumping() const { return debugGraphFiles || (debugFlags & 4) != 0; }
    void writeDotText(const std::string& dot, const std::string& fileName) const;
};

template <class V, class E>
void ReadThreadingAssembler::writeGraphFile(const GRAPH::SeqBaseGraph<V, E>& graph,
                                            const std::string& fileName) const {
    if (!dumping()) return;
    std::ostringstream dot;
    graph.writeDot(dot, pruneFactor, true);
    writeDotText(dot.str(), fileName);
}
