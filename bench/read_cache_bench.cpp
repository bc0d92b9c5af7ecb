// Walks BAM files through one ReadCache as a Walker does, for
// bench/read_cache.sh.
//   read_cache_bench STEP FILE...
// Every contig of the merged header in windows of STEP bases (advance, then
// getReads over the window), then the unplaced reads in batches of 100000.
// Prints the number of reads (each counted in the window where it starts), a
// checksum of their positions and flags, and the heap allocations made by our
// code during the walk (malloc, calloc and realloc of the static libraries,
// wrapped at link time, plus operator new): in all, and after the first tenth
// of the reads, when the pool of views has grown to the window's depth; so
// that the steady state can be seen to allocate nothing per read.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: read_cache_bench STEP FILE...\n");
        return 2;
    }
    const Locus step = Locus(std::strtoul(argv[1], nullptr, 10));
    if (step == 0) {
        std::fprintf(stderr, "read_cache_bench: STEP must be positive\n");
        return 2;
    }
    try {
        register_bam_format();
        std::vector<std::unique_ptr<BamIndex>> indexes;
        std::vector<std::unique_ptr<BAMHandle>> handles;
        std::vector<BamImpl*> inputs;
        for (int i = 2; i < argc; ++i) {
            indexes.push_back(std::make_unique<BamIndex>(argv[i], 0, "0"));
            indexes.back()->load(argv[i]);
            handles.push_back(std::make_unique<BAMHandle>(argv[i]));
            handles.back()->open("r");
            handles.back()->set_index(indexes.back().get());
            inputs.push_back(handles.back().get());
        }
        ReadCache cache(inputs);
        ReadList out;
        out.reserve(1 << 16);
        uint64_t count = 0, sum = 0;
        const uint64_t tenth = uint64_t(cache.getTotalReadCount()) / 10;
        const uint64_t before = allocations.load();
        uint64_t warm = 0;  // allocations when the first tenth was walked
        for (const Contig& contig : cache.header.contigs) {
            cache.setContig(contig.name);
            for (uint64_t beg = 0; beg < contig.length; beg += step) {
                const Locus end = Locus(std::min<uint64_t>(beg + step, contig.length));
                cache.advance(Locus(beg), end);
                out.clear();
                cache.getReads(Locus(beg), end, 0, out);
                for (const Read* read : out) {
                    if (read->pos < beg) continue;
                    ++count;
                    sum += read->pos + read->flag;
                }
                if (!warm && count >= tenth) warm = allocations.load();
            }
        }
        cache.setContig(nullptr);
        while (cache.loadNoCoorReads(100000) > 0) {
            out.clear();
            count += cache.getAllReads(0, out);
        }
        const uint64_t after = allocations.load();
        if (!warm) warm = after;
        std::printf("%llu %llu %llu %llu\n", (unsigned long long)count, (unsigned long long)sum,
                    (unsigned long long)(after - before), (unsigned long long)(after - warm));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read_cache_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
