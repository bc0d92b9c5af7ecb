#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "readdata/genome/Allele.h"
#include "readdata/reads/ReadClip.h"

class Haplotype;
class PairHMM;
class thread_coop;

// The pieces of a haplotype caller's region before its sites are called:
// the events that the candidate haplotypes carry against the reference, and
// the likelihood of every read clip against every haplotype.

// One event of one haplotype, as the site calling reads it.
struct RegionEvent {
    int32_t haplotype = 0;          // index in the region's haplotype alleles
    const char* refBases = nullptr;  // into the reference haplotype
    int32_t refLength = 0;
    const char* altBases = nullptr;  // into the haplotype
    int32_t altLength = 0;
    // Nonzero for insertions and deletions; the site calling replaces it by
    // the number of reference bases it appends to the allele.
    int32_t indel = 0;
};

// Events by 0-based reference start, visited in ascending order.
using EventTable = std::map<uint32_t, std::vector<RegionEvent>>;

// One allele per haplotype in list order (its bases, length and reference
// flag), and the events of every haplotype against
// refHaplotype. An event with a base other than A, C, G or T is left out;
// events of one haplotype at one start become one record as wide as the
// widest of them (a SNV then an indel anchored on it: the haplotype's bases
// from there on).
void buildEventTable(const std::vector<const Haplotype*>& haplotypes, const Haplotype& refHaplotype,
                     std::vector<Allele>& alleles, EventTable& events);

// The work of one region's likelihood matrix and how it is cut.
struct LikelihoodJob {
    PairHMM* pairHmm = nullptr;
    thread_coop* pool = nullptr;  // none: everything on the calling thread
    int32_t chunkCells = 0;       // reads x haplotypes per task; below 1 never cut
    int debugSelector = 0;        // -1 prints every cell's lines
    // With a debug file, the chunk line names the region.
    FILE* debugOut = nullptr;
    const char* contig = "";
    uint32_t begin = 0, end = 0;
};

// Fills the rows of matrix (clips x alleles, row-major, log10, sized by the
// caller) whose first value is not NaN; the caller marks the rows it leaves
// out with NaN first. Cut into tasks of whole rows on the pool when there is
// one and the cells exceed chunkCells, or finer when pool threads sleep for
// want of tasks; the calling thread runs its own tasks first, then others'
// while it waits. Every task has ended before this returns or throws, and a
// task's failure is rethrown here: rows it left unfilled would read as
// certainty. Returns the number of tasks (0 for one call on the calling
// thread).
size_t computeLikelihoodRows(const LikelihoodJob& job, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& alleles, std::vector<double>& matrix);
