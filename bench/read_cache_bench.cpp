// Walks BAM files through read caches as Walkers do, for
// bench/read_cache.sh.
//   read_cache_bench STEP PIECE WALKERS HELPERS READ_AHEAD FILE...
// WALKERS threads take pieces of PIECE bases of every contig of the merged
// header in turn, each with its own handles and cache, and walk each piece
// in windows of STEP bases (advance, then getReads over the window); the
// unplaced reads come last, in batches of 100000. The threads run on one
// pool, with HELPERS more threads that only run its tasks; with READ_AHEAD
// 1 the handles inflate blocks ahead of the reader on that pool.
// Prints the number of reads (each counted in the window where it starts), a
// checksum of their positions and flags, and the heap allocations made by our
// code during the walk (malloc, calloc and realloc of the static libraries,
// wrapped at link time, plus operator new): in all, and after the first tenth
// of the reads, when the pool of views has grown to the window's depth; so
// that the steady state can be seen to allocate nothing per read.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/index/BamIndex.h"
#include "readdata/reads/ReadCache.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __wrap_malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_realloc(p, size);
}
}

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __real_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {
struct Piece {
    const char* contig;
    Locus beg;
    Locus end;
};

struct Shared {
    std::vector<std::unique_ptr<BamIndex>> indexes;
    std::vector<BAMHandle*> opened;  // the inputs as opened, which the Walkers clone
    std::vector<Piece> pieces;
    std::atomic<size_t> next_piece{0};
    std::atomic<uint64_t> count{0}, sum{0};
    Locus step = 1000;
    thread_coop* pool = nullptr;
    bool read_ahead = false;
    uint64_t tenth = 0;
    std::atomic<uint64_t> warm{0};  // allocations when the first tenth was walked
};

// One Walker: its own clones of the inputs and its own cache, as the run
// gives each Walker, pieces until none is left.
void walk(Shared& shared, bool unplaced) {
    std::vector<std::unique_ptr<BamImpl>> handles;
    std::vector<BamImpl*> inputs;
    for (BAMHandle* opened : shared.opened) {
        handles.push_back(opened->clone());
        if (shared.read_ahead) handles.back()->set_thread_pool(shared.pool);
        inputs.push_back(handles.back().get());
    }
    ReadCache cache(inputs);
    ReadList out;
    out.reserve(1 << 16);
    uint64_t count = 0, sum = 0;
    for (size_t p; (p = shared.next_piece++) < shared.pieces.size();) {
        const Piece& piece = shared.pieces[p];
        cache.setContig(piece.contig);
        for (Locus beg = piece.beg; beg < piece.end; beg = std::min<Locus>(piece.end, beg + shared.step)) {
            const Locus end = std::min<Locus>(beg + shared.step, piece.end);
            cache.advance(beg, end);
            out.clear();
            cache.getReads(beg, end, 0, out);
            for (const Read* read : out) {
                if (read->pos < beg) continue;
                ++count;
                sum += read->pos + read->flag;
            }
            if (!shared.warm && shared.count + count >= shared.tenth) shared.warm = allocations.load();
        }
        shared.count += count;
        shared.sum += sum;
        count = sum = 0;
    }
    if (!unplaced) return;
    cache.setContig(nullptr);
    while (cache.loadNoCoorReads(100000) > 0) {
        out.clear();
        shared.count += cache.getAllReads(0, out);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: read_cache_bench STEP PIECE WALKERS HELPERS READ_AHEAD FILE...\n");
        return 2;
    }
    Shared shared;
    shared.step = Locus(std::strtoul(argv[1], nullptr, 10));
    const Locus piece_length = Locus(std::strtoul(argv[2], nullptr, 10));
    const int walkers = std::atoi(argv[3]);
    const int helpers = std::atoi(argv[4]);
    shared.read_ahead = std::atoi(argv[5]) != 0;
    if (shared.step == 0 || piece_length == 0 || walkers < 1 || helpers < 0) {
        std::fprintf(stderr, "read_cache_bench: STEP, PIECE and WALKERS must be positive\n");
        return 2;
    }
    try {
        register_bam_format();
        std::vector<std::unique_ptr<BAMHandle>> headers;
        std::vector<BamImpl*> inputs;
        for (int i = 6; i < argc; ++i) {
            shared.indexes.push_back(std::make_unique<BamIndex>(argv[i], 0, "0"));
            shared.indexes.back()->load(argv[i]);
            headers.push_back(std::make_unique<BAMHandle>(argv[i]));
            headers.back()->open("r");
            headers.back()->set_index(shared.indexes.back().get());
            inputs.push_back(headers.back().get());
            shared.opened.push_back(headers.back().get());
        }
        // The pieces of the merged header's contigs, in order.
        ReadCache layout(inputs);
        shared.tenth = uint64_t(layout.getTotalReadCount()) / 10;
        for (const Contig& contig : layout.header.contigs)
            for (uint64_t beg = 0; beg < contig.length; beg += piece_length)
                shared.pieces.push_back(
                    Piece{contig.name, Locus(beg), Locus(std::min<uint64_t>(beg + piece_length, contig.length))});

        thread_coop pool;
        shared.pool = &pool;
        const uint64_t before = allocations.load();
        // The first Walker also takes the unplaced reads at the end. All
        // start together once every thread exists, as a run's Walkers do.
        std::vector<std::function<void()>> mains;
        for (int w = 0; w < walkers; ++w) mains.emplace_back([&shared, w] { walk(shared, w == 0); });
        for (int h = 0; h < helpers; ++h) mains.emplace_back([] {});
        pool.spawn_all(std::move(mains));
        pool.join_all();
        const uint64_t after = allocations.load();
        const uint64_t warm = shared.warm ? shared.warm.load() : after;
        std::printf("%llu %llu %llu %llu\n", (unsigned long long)shared.count, (unsigned long long)shared.sum,
                    (unsigned long long)(after - before), (unsigned long long)(after - warm));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read_cache_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
