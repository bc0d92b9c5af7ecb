#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/preprocess/realign/AlignedRead.h"
#include "algo/preprocess/realign/RealignTargets.h"
#include "base/Locus.h"
#include "readdata/reads/Read.h"

class FastaReference;
class VCFCache;
class thread_coop;

// What cleaning one target needs of its engine.
struct CleanSettings {
    const char* contig = nullptr;
    FastaReference* reference = nullptr;
    const std::vector<std::unique_ptr<VCFCache>>* knownSites = nullptr;  // positioned on the contig
    thread_coop* pool = nullptr;  // none: the search stays on the calling thread
    int32_t chunkSize = 10000;    // read-consensus pairs per task of the parallel search; <= 0 serial
    // The mate fixer's last forced flush (-1 none) and its maximum mate
    // distance: reads that close to a flush can no longer be moved.
    int32_t lastForcedFlush = -1;
    int32_t maxMateDistance = 3000;
    MoveBounds bounds;  // where an accepted move may put a read
};

// The outcome of cleaning one target: the accepted realignments, keyed by
// their read, and the reference window their output records are built
// against (NM and MD are recomputed there).
struct CleanResult {
    std::unordered_map<Read*, std::unique_ptr<AlignedRead>> realigned;
    std::string window;  // reference bases; zero bytes past the contig end
    Locus windowStart = 0;

    ReferenceWindow referenceWindow() const {
        return ReferenceWindow{window.data(), windowStart, Locus(window.size())};
    }
};

// Builds the alternate consensuses of the target's window (known indels
// first, then the reads' own single indels), finds the one that best
// explains the reads and, when it improves their mismatch qualities enough
// and leaves fewer messy columns, moves the reads that prefer it. reads are
// in coordinate order and not empty. Leaves result.realigned empty when
// nothing moves.
void cleanReads(const CleanSettings& settings, const TargetEvent& target, const std::vector<Read*>& reads,
                CleanResult& result);

// The window's reference with one indel put in at position start: REF of
// refLength bases replaced by alt. Throws std::runtime_error when the lengths
// are equal.
Consensus createConsensus(const std::string& window, Locus windowStart, Locus start, int32_t refLength,
                          const std::string& alt);
// The consensus the read's own single-indel alignment (its newCigar, from
// its newStart or start) describes; false when it does not fit the window,
// holds no or several indels, or inserts an 'N'.
bool createConsensusFromRead(const std::string& window, Locus windowStart, AlignedRead& read, Consensus& out);

// The best consensus for the reads and, for each read that prefers it, its
// index in altReads and the consensus index of its first unclipped base.
struct ConsensusChoice {
    int32_t best = -1;  // index into the consensus list; -1 none
    std::vector<std::pair<int32_t, int32_t>> pairs;
};
ConsensusChoice findBestCon(std::vector<Consensus>& consensuses,
                            const std::vector<std::unique_ptr<AlignedRead>>& altReads, Locus windowStart);
// The same result, split into tasks of about chunkSize read-consensus pairs
// on the pool; the calling thread runs queued tasks while it waits. With
// chunkSize <= 0, no altReads or fewer than two consensuses it searches on
// the calling thread alone.
ConsensusChoice findBestConCoop(std::vector<Consensus>& consensuses,
                                const std::vector<std::unique_ptr<AlignedRead>>& altReads, Locus windowStart,
                                thread_coop& pool, int32_t chunkSize);
