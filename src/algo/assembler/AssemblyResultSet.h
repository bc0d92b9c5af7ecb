#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/graph/SeqBaseGraph.h"

// What assembling one kmer size gave: the assembler's status and the
// sequence graph, if any.
struct AssemblyResult {
    // Only a failure (status 0) comes without a graph; otherwise throws the
    // text "graph is NULL, status is <status>" as a C string.
    AssemblyResult(int32_t resultStatus, std::unique_ptr<GRAPH::SeqGraph> resultGraph)
        : status(resultStatus), graph(std::move(resultGraph)) {
        if (status != 0 && !graph) throwNullGraph(status);
    }

    // The graph's kmer size, -1 without a graph.
    int32_t kmerSize() const { return graph ? graph->kmerSize : -1; }

    int32_t status;
    std::unique_ptr<GRAPH::SeqGraph> graph;

private:
    [[noreturn]] static void throwNullGraph(int32_t status);
};

// Everything the assemblers find for one active region: one result per kmer
// size and one copy of each distinct candidate haplotype, the reference
// among them. The callers read haplotypes and refHaplotype directly. Misuse
// (null arguments, a second result for a kmer size) is reported by throwing
// the message itself as a C string; the failing call changes nothing.
class AssemblyResultSet {
public:
    AssemblyResultSet() = default;
    AssemblyResultSet(const AssemblyResultSet&) = delete;
    AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;
    // Deletes the results with their graphs, then the haplotypes.
    ~AssemblyResultSet();

    // Stores a copy unless one with the same bases is stored already.
    bool add(const Haplotype* haplotype);
    // Takes the result under its kmer size; false when this very result is
    // there already.
    bool add(AssemblyResult* result);
    // Both; a haplotype stored already is reported on debugOut.
    bool add(const Haplotype* haplotype, AssemblyResult* result);

    // Whether a haplotype with these bases is stored.
    bool holds(const Haplotype* haplotype) const { return haplotypeSet.count(haplotype) != 0; }

    void debugDump(std::ostream& out) const;

    std::map<int32_t, AssemblyResult*> resultsByKmerSize;  // owned
    std::set<const Haplotype*, HaplotypeBasesLess> haplotypeSet;
    std::vector<Haplotype*> haplotypes;  // owned, in the order added
    Haplotype* refHaplotype = nullptr;   // the first reference stored
    std::set<int32_t> kmerSizes;
    // Debug text of the set; null unless the region's debug flags ask for it.
    FILE* debugOut = nullptr;
};
