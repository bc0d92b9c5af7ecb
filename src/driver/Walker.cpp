#include "driver/Walker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/ProfileStat.h"
#include "base/SystemInfo.h"
#include "base/thread_coop.h"
#include "driver/DriverOptions.h"
#include "driver/RunEnding.h"
#include "driver/RunInputs.h"
#include "driver/ShardScheduler.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"

void fatal_thread_error(const char* message) { end_run_from_thread(message, 255); }

void fatal_thread_out_of_memory(const char* what) {
    char message[256];
    snprintf(message, sizeof message, "Out of memory while %s", what);
    fatal_thread_error(message);
}

namespace {
// Unplaced reads reach the engines in batches of this many.
constexpr int NO_COOR_BATCH = 100000;

using Engines = std::vector<std::unique_ptr<Algo::Engine>>;

// The piece's contig as the read cache knows it, which also points the cache
// at it; the run's own list when there is no cache.
const Contig& piece_contig(const RunInputs& run_inputs, ReadCache* cache, const char* name) {
    const Contig* cached = cache ? cache->setContig(name) : nullptr;
    if (cached) return *cached;
    auto number = run_inputs.contig_numbers.find(name);
    if (number == run_inputs.contig_numbers.end())
        throw std::runtime_error(std::string("Unknown contig ") + name);
    return run_inputs.contigs[size_t(number->second)];
}

// Starts every engine on the piece. The reads to fetch span the piece and
// whatever the engines widened their windows to.
void begin_engines(Engines& engines, Locus& fetch_start, Locus& fetch_end) {
    for (auto& engine : engines) {
        engine->begin();
        fetch_start = std::min(fetch_start, engine->start);
        fetch_end = std::max(fetch_end, engine->end);
    }
}

// A placed piece, step by step: the cache reads ahead, then every engine
// advances over the step.
void advance_through_piece(const ShardPiece& piece, const Contig& contig, uint32_t step,
                           ReadCache* cache, Engines& engines, Locus fetch_start, Locus fetch_end) {
    fetch_start = std::max(fetch_start, contig.start);
    fetch_end = std::min(fetch_end, Locus(contig.start + contig.length));
    for (uint64_t from = piece.start; from < piece.end; from += step) {
        const Locus to = Locus(std::min<uint64_t>(from + step, piece.end));
        {
            // Named at first use: a run without steps shows no line for them.
            static ProfileStat* const advance_stat = get_profile_stat("advance");
            ScopedTimer timer(advance_stat);
            // Only the last step reads up to the engines' widened end.
            const Locus step_fetch_end = to == piece.end ? fetch_end : to;
            if (cache && step_fetch_end > fetch_start) cache->advance(fetch_start, step_fetch_end);
            for (auto& engine : engines) engine->advance_to(Locus(from), to);
        }
        // An engine whose needed range is empty needs no reads (VarCal reads
        // only VCFs): when no engine needs any, none are read.
        bool reads_needed = false;
        fetch_start = to;
        for (auto& engine : engines) {
            if (engine->start >= engine->end) continue;
            reads_needed = true;
            fetch_start = std::min(fetch_start, engine->start);
        }
        if (!reads_needed) fetch_start = std::max(fetch_end, piece.end);
    }
}

// The unplaced reads, batch by batch, to every engine.
void process_unplaced_reads(ReadCache* cache, Engines& engines) {
    // Named here: only a run that walks the unplaced reads shows their line.
    static ProfileStat* const no_coor_stat = get_profile_stat("exec_no_coor");
    ScopedTimer timer(no_coor_stat);
    while (cache->loadNoCoorReads(NO_COOR_BATCH) > 0)
        for (auto& engine : engines) engine->process_no_coor();
}

void print_piece_debug_line(const ShardPiece& piece, int32_t debug, double seconds, long reads) {
    const int memory = int(get_peak_memory() >> 20);
    if (debug > 10)
        fprintf(stderr, "%d: %s:%u-%u finished in %.3f s, mem = %dM\n", piece.number,
                piece.contig, piece.start, piece.end, seconds, memory);
    else
        fprintf(stderr, "%d: %s:%u-%u finished in %.3f s, %ld reads, mem = %dM\n",
                piece.number, piece.contig, piece.start, piece.end, seconds, reads, memory);
}
}  // namespace

void Walker::operator()() {
    try {
        run();
    } catch (const std::bad_alloc&) {
        char what[160];
        if (piece_.number < 0)
            snprintf(what, sizeof what, "%s", stage_);
        else
            snprintf(what, sizeof what, "%s piece %d (%s:%u-%u)", stage_, piece_.number,
                     piece_.contig ? piece_.contig : "", piece_.start, piece_.end);
        fatal_thread_out_of_memory(what);
    } catch (const std::exception& e) {
        fatal_thread_error(e.what());
    } catch (...) {
        fatal_thread_error("Unknown error in a worker thread");
    }
}

void Merger::operator()() {
    try {
        run();
    } catch (const std::bad_alloc&) {
        char what[96];
        if (merging_ < 0)
            snprintf(what, sizeof what, "%s", stage_);
        else
            snprintf(what, sizeof what, "merging the results of piece %d", merging_);
        fatal_thread_out_of_memory(what);
    } catch (const std::exception& e) {
        fatal_thread_error(e.what());
    } catch (...) {
        fatal_thread_error("Unknown error in the merging thread");
    }
}

void Walker::run() {
    const DriverOptions& options = *shared_.options;

    ShardContext ctx;
    ctx.mode = options.mode;
    ctx.intervals = options.interval_list.get();
    ctx.command_line = options.command_line;
    ctx.pool = shared_.pool;
    stage_ = "opening a worker thread's inputs";
    std::unique_ptr<FastaReference> ref;
    if (options.ref) {
        ref = std::make_unique<FastaReference>(*options.ref);
        ctx.ref = ref.get();
    }
    WalkerInputs inputs;
    if (!open_walker_inputs(*shared_.inputs, ref.get(), shared_.pool, inputs))
        end_run_from_thread(nullptr, 1);  // the checks printed why; the inputs no longer fit the run
    ctx.cache = inputs.cache.get();

    stage_ = "creating a worker thread's engines";
    Engines engines;
    for (size_t j = 0; j < shared_.algorithms.size(); ++j)
        engines.push_back(shared_.algorithms[j]->create_engine(&ctx, int(j)));
    int64_t loaded_before = 0;
    stage_ = "walking";
    while (shared_.scheduler->take_piece(ctx.piece)) {
        piece_ = ctx.piece;
        walk_piece(ctx, engines, loaded_before);
    }
    piece_.number = -1;
    stage_ = "releasing a worker thread's engines";
    for (size_t j = 0; j < engines.size(); ++j)
        shared_.algorithms[j]->release_engine(std::move(engines[j]));
    ctx.cache = nullptr;
}

void Walker::walk_piece(ShardContext& ctx, std::vector<std::unique_ptr<Algo::Engine>>& engines,
                        int64_t& loaded_before) {
    const DriverOptions& options = *shared_.options;
    const ShardPiece& piece = ctx.piece;
    ReadCache* cache = ctx.cache;
    const ScopedTimer::Sample piece_start = ScopedTimer::take_sample();
    const double debug_start = options.debug ? get_wall_time() : 0;

    const Contig& contig = piece_contig(*shared_.inputs, cache, piece.contig);
    ctx.contig = &contig;
    Locus fetch_start = piece.end, fetch_end = piece.start;
    begin_engines(engines, fetch_start, fetch_end);
    // A cache that walked another piece of this contig has freed the reads
    // behind its window. A piece whose engines reach back before that window
    // starts the cache over: otherwise its reads would depend on which
    // pieces its thread happened to run before it.
    if (cache && fetch_start < cache->getWindowStart()) cache->clear();
    if (strcmp(piece.contig, "NO_COOR") != 0)
        advance_through_piece(piece, contig, options.step, cache, engines, fetch_start, fetch_end);
    else if (cache)
        process_unplaced_reads(cache, engines);

    std::vector<std::unique_ptr<Algo::Result>> results;
    for (auto& engine : engines) results.push_back(engine->finish_piece());
    const ScopedTimer::Sample piece_end = ScopedTimer::take_sample();
    const int64_t loaded_now = cache ? cache->getLoadedCount() : 0;
    const long reads = long(loaded_now - loaded_before);
    loaded_before = loaded_now;
    if (options.debug)
        print_piece_debug_line(piece, options.debug, get_wall_time() - debug_start, reads);

    shared_.scheduler->add_finished(piece, std::move(results),
                                    int64_t(piece_end.user - piece_start.user),
                                    int64_t(piece_end.sys - piece_start.sys));
    shared_.pool->run_pending();
}

void Merger::run() {
    std::vector<FinishedPiece> batch;
    while (scheduler_->collect_mergeable(batch, pool_)) {
        for (FinishedPiece& finished : batch) {
            merging_ = finished.piece.number;
            for (size_t j = 0; j < algorithms_.size(); ++j)
                if (finished.results[j])
                    algorithms_[j]->merge(&finished.piece, std::move(finished.results[j]));
        }
        merging_ = -1;
    }
    stage_ = "finishing the outputs";
    for (Algo* algo : algorithms_) algo->finish();
}
