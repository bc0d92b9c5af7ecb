#pragma once
#include <cstdint>
#include <vector>

#include "algo/assembler/FeatureGraphParams.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/ReadClip.h"

class AssemblyResultSet;
class Haplotype;
class Logger;

// The assembly step of a haplotype caller's active region: which of the two
// assemblers run, with which settings, and the region's debug text of it.
// The germline and the somatic caller differ only in the settings.

// The assemblers an assemble mode chooses: 0 read threading, 1 by the
// region's depth (feature graph from resampleDepth on), 2 feature graph,
// 3 both, any other none.
struct AssemblerChoice {
    bool featureGraph = false;
    bool readThreading = false;
};
AssemblerChoice chooseAssemblers(int32_t assembleMode, uint32_t depth, int32_t resampleDepth);

struct RegionAssembly {
    int32_t assembleMode = 1;
    int32_t resampleDepth = 10000;
    int32_t pruneFactor = 2;
    // The read-threading assembler's recovery of dangling ends.
    int32_t minDanglingBranchLength = 4;
    const FeatureGraphParams* featureGraph = nullptr;
    const std::vector<int32_t>* kmerSizes = nullptr;
    // The caller's logger, for the INFO lines of debug regions.
    Logger* logger = nullptr;
    // The bits of the window's dbgloc level that the read-threading
    // assembler gets as its debug flags: the germline caller hands it the
    // whole level, the somatic caller only the on/off switch of its debug
    // text (bit value 4), since its bit value 32 means the clip listing
    // there and the assembler would dump a kmer graph per threaded read.
    int32_t readThreadingDebugBits = ~0;

    // Fills set from the clips of window, whose reference is refHaplotype;
    // depth is the region's minimum mean depth, debugLevel the window's
    // dbgloc level (bit 4: the debug text on standard error).
    void assemble(const Interval& window, const Haplotype& refHaplotype, const std::vector<ReadClip>& clips,
                  uint32_t depth, int debugLevel, AssemblyResultSet& set) const;
};

// A reference haplotype first, then the higher score (to a millionth), the
// shorter, the lower bases; never less than itself.
bool haplotypeDebugLess(const Haplotype* a, const Haplotype* b);
