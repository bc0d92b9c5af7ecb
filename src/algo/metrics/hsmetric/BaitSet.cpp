/*
 * Works out the fixed figures of a capture design once, in the constructor: the summed lengths of
 * both interval lists, the genome size and the GC share of each target. Targets are taken contig
 * by contig; each contig is looked up by name in the reference before its bases are fetched. A
 * missing contig or a failed fetch throws, so no half-filled object is left.
 */
#include "algo/metrics/hsmetric/BaitSet.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "readdata/genome/FastaReference.h"
#include "readdata/genome/IntervalList.h"

namespace {
// Entries are added as listed, so bases shared by two entries count twice.
int64_t territory(const IntervalList& list) {
    int64_t total = 0;
    for (const auto& contig : list.getTargets())
        for (const IntervalListEntry& entry : contig) total += int64_t(entry.end) - int64_t(entry.begin);
    return total;
}

// The share of C and G among the target's bases on its contig; 0.5 when none
// of it lies on the contig.
double gc_fraction(FastaReference& ref, const Contig& contig, const IntervalListEntry& target, std::string& bases) {
    const Locus begin = target.begin;
    // A target from 900 to 1100 on a contig of 1000 bases is measured over its first 100 bases.
    const Locus end = std::min(target.end, contig.length);
    if (begin >= end) return 0.5;
    // Positions the fetch leaves unfilled stay NUL. Like N they are not C or G but still count in
    // the length, so "GCNN" gives 0.5.
    bases.assign(end - begin, '\0');
    const int fetched = ref.fetch(contig.name, begin, end, bases.data());
    if (fetched < 0) throw std::runtime_error(std::string("cannot fetch ref in contig ") + contig.name);
    int64_t gc = 0;
    for (char base : bases) gc += base == 'C' || base == 'G' || base == 'c' || base == 'g';
    return double(gc) / double(bases.size());
}
}  // namespace

// Directories first: a dotted directory name ("/data.v2/kit") must not cut
// the name.
std::string BaitSet::nameOf(const std::string& path) {
    std::string name = path;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

BaitSet::BaitSet(const std::string& baitPath, const IntervalList& baits, const IntervalList& targets,
                 FastaReference& ref, const std::vector<Contig>& refContigs)
    : BAIT_SET(nameOf(baitPath)), BAIT_TERRITORY(territory(baits)), TARGET_TERRITORY(territory(targets)) {
    // The genome size comes from the bait list's header, not from refContigs.
    for (const Contig& contig : baits.headerContigs) GENOME_SIZE += contig.length;
    const IntervalList::Entries& entries = targets.getTargets();
    // Contigs without targets keep an empty vector, so targetGC[c][t] belongs to entries[c][t].
    targetGC.resize(entries.size());
    std::string bases;
    for (size_t c = 0; c < entries.size(); ++c) {
        if (entries[c].empty()) continue;
        // The first entry's contig name stands for the whole group.
        const char* name = entries[c][0].contig;
        auto contig = std::find_if(refContigs.begin(), refContigs.end(),
                                   [&](const Contig& candidate) { return strcmp(candidate.name, name) == 0; });
        if (contig == refContigs.end()) throw std::runtime_error(std::string("cannot fetch ref in contig ") + name);
        for (const IntervalListEntry& target : entries[c]) targetGC[c].push_back(gc_fraction(ref, *contig, target, bases));
    }
}
