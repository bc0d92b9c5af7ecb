#include "algo/vcall/HaplotypeLikelihoods.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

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

namespace {
// One task's rows of a region's matrix. The work of a pool job must not
// throw: a failure waits in its slot until every chunk has ended.
struct RowChunk {
    RowChunk() : task(&RowChunk::run, this) {}
    static void run(void* context) noexcept {
        RowChunk& chunk = *static_cast<RowChunk*>(context);
        try {
            chunk.job->pairHmm->computeLikelihoods(*chunk.clips, *chunk.alleles, chunk.matrix, chunk.begin, chunk.end,
                                                   chunk.job->debugSelector);
        } catch (...) {
            chunk.failure = std::current_exception();
        }
    }

    const LikelihoodJob* job = nullptr;
    const std::vector<ReadClip>* clips = nullptr;
    const std::vector<Allele>* alleles = nullptr;
    double* matrix = nullptr;
    unsigned begin = 0, end = 0;
    std::exception_ptr failure;
    thread_coop::Job task;
};

// Below this many reads x haplotypes a task costs more to hand over and wait
// for than the share of the region it takes off the caller.
constexpr size_t MIN_SHARED_CELLS = 256;

// Rows per task, 0 for one call on the calling thread: ceil(chunkCells /
// haplotypes) when the matrix holds more cells than chunkCells. Threads
// asleep for want of tasks (their Walkers found no piece left: the run's
// last pieces) take an equal share of a region that the chunk size would
// leave whole or cut too coarse for them all; the caller has its share too.
size_t rowsPerTask(const LikelihoodJob& job, size_t rows, size_t columns) {
    if (job.chunkCells < 1 || !job.pool) return 0;
    const bool whole = uint64_t(rows) * columns <= uint64_t(job.chunkCells);
    size_t perTask = whole ? rows : (size_t(job.chunkCells) + columns - 1) / columns;
    const int idle = job.pool->idle_threads();
    if (idle > 0) {
        const size_t shares = size_t(idle) + 1;
        const size_t fewest = (MIN_SHARED_CELLS + columns - 1) / columns;
        perTask = std::min(perTask, std::max((rows + shares - 1) / shares, fewest));
    }
    return whole && perTask >= rows ? 0 : perTask;
}
}  // namespace

size_t computeLikelihoodRows(const LikelihoodJob& job, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& alleles, std::vector<double>& matrix) {
    const size_t rows = clips.size(), columns = alleles.size();
    if (rows == 0 || columns == 0) return 0;
    // Decoded here, on the calling thread: a first decode may move the
    // record's data, and a task reads its rows' mates too.
    for (size_t r = 0; r < rows; ++r) clips[r].read->getSeq();
    const size_t perTask = rowsPerTask(job, rows, columns);
    if (perTask == 0) {
        job.pairHmm->computeLikelihoods(clips, alleles, matrix.data(), 0, unsigned(rows), job.debugSelector);
        return 0;
    }
    const size_t count = (rows + perTask - 1) / perTask;
    std::unique_ptr<RowChunk[]> chunks(new RowChunk[count]);
    size_t queued = 0;
    std::exception_ptr failure;
    try {
        for (; queued < count; ++queued) {
            RowChunk& chunk = chunks[queued];
            chunk.job = &job;
            chunk.clips = &clips;
            chunk.alleles = &alleles;
            chunk.matrix = matrix.data();
            chunk.begin = unsigned(queued * perTask);
            chunk.end = unsigned(std::min(rows, (queued + 1) * perTask));
            job.pool->queue(chunk.task, thread_coop::BACKGROUND);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The caller runs one task itself: the others are for the threads woken.
    if (queued > 1) job.pool->wake(int(std::min<size_t>(queued - 1, size_t(std::numeric_limits<int>::max()))));
    if (job.debugOut && !failure)
        fprintf(job.debugOut, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", job.contig, job.begin, job.end,
                static_cast<unsigned long>(rows), static_cast<unsigned long>(columns),
                static_cast<unsigned long>(count));
    // The woken threads take the tasks from the first; the caller runs its
    // own from the last back, so that it never runs another engine's task
    // while one of its own still waits in the queue, and the last of its
    // rows are not left to a thread that starts on them last.
    for (size_t i = queued; i-- > 0;) job.pool->run_if_queued(chunks[i].task);
    // Every queued task points at this call's matrix and clips: all of them
    // end before anything leaves. Meanwhile the caller runs others' tasks.
    for (size_t i = 0; i < queued; ++i) job.pool->wait_taking_tasks(chunks[i].task);
    for (size_t i = 0; i < queued && !failure; ++i) failure = chunks[i].failure;
    if (failure) std::rethrow_exception(failure);
    return count;
}
