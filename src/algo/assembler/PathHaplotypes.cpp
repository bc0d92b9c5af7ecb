/*
 * Turns the best paths of each assembly graph into haplotypes aligned against the reference.
 * findHaplotypes takes the graphs one at a time and hands their paths to addHaplotypesFromPaths,
 * which drops duplicates, gives the reference a plain match CIGAR and aligns the rest. Small sets
 * are aligned one by one; larger ones are sorted so that each alignment can reuse matrix rows of
 * the one before. Either way a candidate reaches the result set only if its alignment spans the
 * whole reference.
 */
#include "algo/assembler/PathHaplotypes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <string>

#include <boost/format.hpp>

#include "algo/assembler/HCAssemblerLogger.h"
#include "base/ProfileStat.h"

namespace {
// Fewer reference bases than this make no plausible haplotype.
constexpr int64_t MIN_REFERENCE_BASES = 30;

// A workspace that a batch makes for itself when its assembler lends none.
struct LocalWorkspace {
    SWWorkspace workspace;
    LocalWorkspace() = default;
    LocalWorkspace(const LocalWorkspace&) = delete;
    LocalWorkspace& operator=(const LocalWorkspace&) = delete;
    // Releases the block that prepareSWWorkspace put here, also when the batch throws. Copying is
    // disabled because two copies would free the same block.
    ~LocalWorkspace() { free(workspace.block); }
};

// Insertions do not count towards the reference length, deletions do: for 100 reference bases,
// 60M4I40M and 60M5D35M both pass, while 60M35M fails.
bool plausible(bool computed, const Cigar& cigar, uint64_t refLength) {
    if (!computed || cigar.empty()) return false;
    int64_t referenceBases = 0;
    for (const CigarElement& e : cigar) {
        if (e.op == CigarOperator::N) return false;
        if (e.op->consumesReferenceBases) referenceBases += e.length;
    }
    return referenceBases >= MIN_REFERENCE_BASES && uint64_t(referenceBases) == refLength;
}

void addAccepted(const Haplotype& candidate, AssemblyResult* result, AssemblyResultSet& resultSet,
                 int32_t kmerSize, const PathHaplotypeSettings& settings) {
    resultSet.add(&candidate, result);
    if (settings.debugGraphFiles)
        hc_assembler_logger().log(
            Logger::INFO,
            (boost::format("Adding haplotype %s from graph with kmer %d") % candidate.cigar.toString() % kmerSize)
                .str()
                .c_str());
}

size_t commonPrefix(const Haplotype& a, const Haplotype& b) {
    const size_t shorter = std::min(a.length, b.length);
    size_t n = 0;
    while (n < shorter && a.bases[n] == b.bases[n]) ++n;
    return n;
}

// Can overlap the common prefix: AAA against AAAA gives 3 for both. sharedRowsWithNext limits the
// overlap.
size_t commonSuffix(const Haplotype& a, const Haplotype& b) {
    const size_t shorter = std::min(a.length, b.length);
    size_t n = 0;
    while (n < shorter && a.bases[a.length - 1 - n] == b.bases[b.length - 1 - n]) ++n;
    return n;
}

std::vector<SharedRows> sharedRows(const std::vector<Haplotype*>& sorted) {
    std::vector<SharedRows> shared(sorted.size());  // the last shares nothing
    // Entry k compares candidate k with k + 1, so it describes what the alignment of k leaves for
    // its successor. Writing k + 1 < size keeps an empty list from wrapping around.
    for (size_t k = 0; k + 1 < sorted.size(); ++k) shared[k] = sharedRowsWithNext(*sorted[k], *sorted[k + 1]);
    return shared;
}

// Sorted, neighbours share prefixes and suffixes, and the aligner fills only
// the rows between them. A candidate that is not accepted breaks the chain:
// the next one starts from row 0. So does an empty one, whose CIGAR takes no
// alignment and so fills no row.
void alignBatch(std::vector<Haplotype*>& candidates, uint64_t longest, AssemblyResult* result,
                AssemblyResultSet& resultSet, const char* refBases, uint64_t refLength, int32_t kmerSize,
                const PathHaplotypeSettings& settings) {
    constexpr uint64_t alignable = uint64_t(INT32_MAX) - 2 * SW_PAD_LENGTH;
    // Rows are counted in int32_t and include a pad on both sides, so longer input would overflow
    // the casts below. findHaplotypes passes std::bad_alloc on to its caller instead of logging
    // it.
    if (refLength > alignable || longest > alignable) throw std::bad_alloc();
    LocalWorkspace local;
    SWWorkspace& ws = settings.workspace ? *settings.workspace : local.workspace;
    // Prepared once, for the longest candidate, because rows must survive from one alignment to
    // the next.
    CigarUtils::prepareSWWorkspace(ws.capacity, ws.block, uint32_t(refLength), uint32_t(longest), ws.regions);
    // Has to precede sharedRows, which only compares neighbours.
    std::sort(candidates.begin(), candidates.end(), haplotypeLexicalLess);
    const std::vector<SharedRows> shared = sharedRows(candidates);
    // The first candidate has no predecessor, so no rows can be reused.
    int32_t prefixRows = 0, validSuffixRows = 1;
    for (size_t k = 0; k < candidates.size(); ++k) {
        Haplotype& c = *candidates[k];
        const int32_t suffixRows = int32_t(shared[k].suffix);
        // The row where the suffix shared with the next candidate begins. With length 100 and 20
        // shared suffix bases, suffixRows is SW_PAD_LENGTH + 20 and the junction is SW_PAD_LENGTH
        // + 80.
        const int32_t junctionRow = int32_t(c.length) + 2 * SW_PAD_LENGTH - suffixRows;
        const bool computed = CigarUtils::computeCigarWithWorkspace(
            refBases, refLength, c.bases, c.length, prefixRows, junctionRow, validSuffixRows, suffixRows,
            int32_t(longest), c.cigar, ws.regions);
        const bool accepted = plausible(computed, c.cigar, refLength);
        if (accepted) addAccepted(c, result, resultSet, kmerSize, settings);
        const bool rowsFilled = c.length > 0;
        // Set only after the alignment, which still needed the values left by the previous
        // candidate; these are for the next one.
        prefixRows = accepted && rowsFilled ? int32_t(shared[k].prefix) : 0;
        validSuffixRows = accepted && rowsFilled ? suffixRows : 1;
    }
}
}  // namespace

// Strict order by bytes, a prefix before its extension: AC, ACG, AG. Equal bases compare as not
// less, as std::sort requires.
bool haplotypeLexicalLess(const Haplotype* a, const Haplotype* b) {
    const int order = memcmp(a->bases, b->bases, std::min(a->length, b->length));
    if (order != 0) return order < 0;
    return a->length < b->length;
}

SharedRows sharedRowsWithNext(const Haplotype& candidate, const Haplotype& next) {
    SharedRows shared;
    shared.prefix = SW_PAD_LENGTH + int64_t(commonPrefix(candidate, next));
    // Keeps prefix and suffix from claiming the same rows. If the pad were 10, lengths 100 and 103
    // with 40 shared leading and 50 shared trailing bases would give a prefix of 50, a bound of 49
    // and a suffix of 59. A negative bound leaves only the pad as suffix.
    const int64_t bound = std::min(int64_t(candidate.length), int64_t(next.length)) - 1 - shared.prefix;
    shared.suffix = SW_PAD_LENGTH + std::min(int64_t(commonSuffix(candidate, next)), std::max<int64_t>(bound, 0));
    return shared;
}

void addHaplotypesFromPaths(AssemblyResult* result, std::vector<GRAPH::ScoredPath>& paths,
                            AssemblyResultSet& resultSet, const GenomeLoc& refLoc, const char* refBases,
                            uint64_t refLength, int32_t kmerSize, const PathHaplotypeSettings& settings) {
    // Owns every candidate until return; seen and candidates hold plain pointers into it, which
    // stay valid because the haplotypes are allocated separately.
    std::vector<std::unique_ptr<Haplotype>> made;
    std::set<const Haplotype*, HaplotypeBasesLess> seen;
    std::vector<Haplotype*> candidates;
    uint64_t longest = 0;
    made.reserve(paths.size());
    for (GRAPH::ScoredPath& path : paths) {
        made.emplace_back(Haplotype::view(path.bases.data(), path.bases.size(), path.isRef));
        Haplotype& candidate = *made.back();
        candidate.score = path.score;
        candidate.genomeLoc = refLoc;
        // Skips what the result set already holds and repeats within paths. The first of several
        // equal paths wins, and with it its score and isRef.
        if (resultSet.holds(&candidate) || !seen.insert(&candidate).second) continue;
        if (candidate.isRef) {
            // The reference matches itself, so 250 bases give 250M with no alignment and no
            // plausibility check.
            candidate.cigar.push_back({int32_t(refLength), CigarOperator::M});
            resultSet.add(&candidate, result);
            continue;
        }
        candidates.push_back(&candidate);
        longest = std::max(longest, candidate.length);
    }
    // A threshold of 4 aligns four candidates singly and five as a batch. A negative value acts as
    // 0; cast directly to size_t it would become huge and turn batching off.
    if (candidates.size() > size_t(std::max(settings.batchedCigarThreshold, 0))) {
        alignBatch(candidates, longest, result, resultSet, refBases, refLength, kmerSize, settings);
        return;
    }
    // Adds in path order, whereas alignBatch adds in lexical order.
    for (Haplotype* candidate : candidates) {
        const bool computed =
            CigarUtils::computeCigar(refBases, refLength, candidate->bases, candidate->length, candidate->cigar);
        if (plausible(computed, candidate->cigar, refLength))
            addAccepted(*candidate, result, resultSet, kmerSize, settings);
    }
}

void findHaplotypes(const PathHaplotypeSettings& settings, const std::vector<GRAPH::SeqGraph*>& graphs,
                    const Haplotype& refHaplotype,
                    const std::map<const GRAPH::SeqGraph*, AssemblyResult*>& resultOfGraph,
                    AssemblyResultSet& resultSet) {
    static ProfileStat* const cigarStat = get_profile_stat("\"assemble_computecigar\"");
    Logger& logger = hc_assembler_logger();
    if (refHaplotype.length == 0) {
        logger.log(Logger::WARN, "Warning in Smith-Waterman: zero ref length");
        return;
    }
    std::vector<GRAPH::ScoredPath> paths;
    for (GRAPH::SeqGraph* graph : graphs) {
        if (!graph) continue;
        try {
            GRAPH::findBestPaths(*graph, settings.maxPathsPerGraph, paths, (settings.debugFlags & 4) != 0);
            const auto found = resultOfGraph.find(graph);
            // A graph without an entry still contributes haplotypes, with a null result.
            AssemblyResult* result = found == resultOfGraph.end() ? nullptr : found->second;
            // Started after the path search, so it covers deduplication and alignment but not
            // findBestPaths.
            ScopedTimer timer(cigarStat);
            addHaplotypesFromPaths(result, paths, resultSet, refHaplotype.genomeLoc, refHaplotype.bases,
                                   refHaplotype.length, graph->kmerSize, settings);
        } catch (const std::bad_alloc&) {
            // This handler must stay ahead of the std::exception one, which would also match.
            throw;  // out of memory is the caller's to handle, not a graph's failure
        } catch (const std::exception& e) {
            // The loop goes on with the next graph; haplotypes this graph added before failing
            // stay in resultSet.
            logger.log(Logger::ERROR, e.what());
        }
    }
}
