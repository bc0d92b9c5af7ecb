#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/genome/Contig.h"

class FastaReference;
class IntervalList;

// The capture design as the hybrid-selection table describes it: its name,
// territories, genome size and the GC content of every target.
class BaitSet {
public:
    // The name of a bait list: its file name without directories, cut before
    // its last "." ("/data/exome_kit.interval_list" gives "exome_kit").
    static std::string nameOf(const std::string& path);

    // refContigs are the reference's, in the order the lists were checked
    // against. Throws std::runtime_error naming the contig when a target's
    // bases cannot be fetched.
    BaitSet(const std::string& baitPath, const IntervalList& baits, const IntervalList& targets,
            FastaReference& ref, const std::vector<Contig>& refContigs);

    std::string BAIT_SET;
    int64_t BAIT_TERRITORY = 0;
    int64_t TARGET_TERRITORY = 0;
    int64_t GENOME_SIZE = 0;
    // Per contig of the target list, per target: the fraction of C and G.
    std::vector<std::vector<double>> targetGC;
};
