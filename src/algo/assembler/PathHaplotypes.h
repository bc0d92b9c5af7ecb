#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/align/CigarUtils.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/graph/BestPaths.h"
#include "base/Logger.h"

// What the haplotype search takes from its read-threading assembler.
struct PathHaplotypeSettings {
    int32_t maxPathsPerGraph = 128;
    // More new candidates than this in one graph are aligned as a sorted
    // batch sharing rows in the workspace; fewer one by one.
    int32_t batchedCigarThreshold = 16;
    // The assembler's; kept across graphs and kmer sizes. Without one, a
    // batch gets a workspace of its own.
    SWWorkspace* workspace = nullptr;
    int32_t debugFlags = 0;  // bit value 4: best-path dump on standard error
    bool debugGraphFiles = false;  // logs each haplotype added
};

// The best paths of each graph, in list order, become candidate haplotypes
// that are aligned to the reference haplotype; the accepted ones join the
// set with their graph's result. An empty reference haplotype gives one WARN
// line and nothing else. A std::exception of one graph is logged as an ERROR
// and the next graph follows; running out of memory is not caught.
void findHaplotypes(const PathHaplotypeSettings& settings, const std::vector<GRAPH::SeqGraph*>& graphs,
                    const Haplotype& refHaplotype,
                    const std::map<const GRAPH::SeqGraph*, AssemblyResult*>& resultOfGraph,
                    AssemblyResultSet& resultSet);

// One graph's paths, best first: new reference paths are added at once with
// one M over the reference; the other new ones are aligned (in path order,
// or sorted when there are more than the batch threshold) and added when
// the alignment is plausible.
void addHaplotypesFromPaths(AssemblyResult* result, std::vector<GRAPH::ScoredPath>& paths,
                            AssemblyResultSet& resultSet, const GenomeLoc& refLoc, const char* refBases,
                            uint64_t refLength, int32_t kmerSize, const PathHaplotypeSettings& settings);

// The sort order of a batch: bytewise over the shorter length, then the
// shorter first.
bool haplotypeLexicalLess(const Haplotype* a, const Haplotype* b);

// The rows of the padded sequences that a candidate of a sorted batch shares
// with the next one: the prefix, and the suffix cut so that it never meets
// that prefix. Both count the pad.
struct SharedRows {
    int64_t prefix = 0;
    int64_t suffix = 0;
};
SharedRows sharedRowsWithNext(const Haplotype& candidate, const Haplotype& next);
