#include "algo/vcall/HaplotypeLikelihoods.h"

#include <algorithm>
#include <exception>
#include <future>
#include <limits>

#include "algo/assembler/align/Haplotype.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/thread_coop.h"

namespace {
bool plain_bases(const char* bases, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (bases[i] != 'A' && bases[i] != 'C' && bases[i] != 'G' && bases[i] != 'T') return false;
    return true;
}
}  // namespace

void buildEventTable(const std::vector<const Haplotype*>& haplotypes, const Haplotype& refHaplotype,
                     std::vector<Allele>& alleles, EventTable& events) {
    alleles.clear();
    events.clear();
    EventMap found;
    for (size_t h = 0; h < haplotypes.size(); ++h) {
        const Haplotype& hap = *haplotypes[h];
        alleles.push_back(Allele::haplotype(hap.bases, int(hap.length), hap.isRef));
        found.clear();
        hap.eventsFromCigar(refHaplotype, found);
        bool any = false;
        uint32_t lastStart = 0;
        for (const HaplotypeEvent& e : found) {
            RegionEvent event;
            event.haplotype = int32_t(h);
            event.refBases = refHaplotype.bases + (e.loc.start - refHaplotype.genomeLoc.start);
            event.refLength = e.loc.stop - e.loc.start;
            event.altBases = e.haplotype->bases + e.offset;
            event.altLength = e.length;
            event.indel = e.type == HAPLOTYPE_SUBSTITUTION ? 0 : 1;
            if (!plain_bases(event.refBases, event.refLength) || !plain_bases(event.altBases, event.altLength))
                continue;
            const uint32_t start = uint32_t(e.loc.start);
            if (any && lastStart == start) {
                RegionEvent& last = events[start].back();
                last.refLength = std::max(last.refLength, event.refLength);
                last.altLength = std::max(last.altLength, event.altLength);
                continue;
            }
            events[start].push_back(event);
            any = true;
            lastStart = start;
        }
    }
}

size_t computeLikelihoodRows(const LikelihoodJob& job, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& alleles, std::vector<double>& matrix) {
    const size_t rows = clips.size(), columns = alleles.size();
    if (rows == 0 || columns == 0) return 0;
    // Decoded here, on the calling thread: a first decode may move the
    // record's data, and a task reads its rows' mates too.
    for (size_t r = 0; r < rows; ++r) clips[r].read->getSeq();
    const uint64_t cells = uint64_t(rows) * columns;
    if (job.chunkCells < 1 || cells <= uint64_t(job.chunkCells) || !job.pool) {
        job.pairHmm->computeLikelihoods(clips, alleles, matrix.data(), 0, unsigned(rows), job.debugSelector);
        return 0;
    }
    const size_t perChunk = (size_t(job.chunkCells) + columns - 1) / columns;
    std::vector<std::future<void>> chunks;
    std::exception_ptr failure;
    try {
        for (size_t first = 0; first < rows; first += perChunk) {
            const unsigned begin = unsigned(first), end = unsigned(std::min(rows, first + perChunk));
            chunks.push_back(job.pool->submit([&job, &clips, &alleles, &matrix, begin, end] {
                job.pairHmm->computeLikelihoods(clips, alleles, matrix.data(), begin, end, job.debugSelector);
            }));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (job.debugOut && !failure)
        fprintf(job.debugOut, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", job.contig, job.begin, job.end,
                static_cast<unsigned long>(rows), static_cast<unsigned long>(columns),
                static_cast<unsigned long>(chunks.size()));
    // Every queued task points at this call's matrix and clips: all of them
    // end before anything leaves.
    job.pool->wait_rethrow(chunks.begin(), chunks.end(), failure);
    return chunks.size();
}
