// Walks every contig of an indexed VCF with VCFCache copies on threads, as
// Walkers do: the genome is cut into as many disjoint regions as threads,
// each walked in steps (advance, then fetch). Prints the records that start
// in each step, summed: every record once.
//
//   vcf_read_bench FILE REFERENCE.fai THREADS [STEP]
// The contig lengths come from the reference's .fai (an index holds none).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "readdata/vcf/VCFCache.h"

namespace {
struct Region {
    std::string contig;
    uint32_t begin, end;
};

// Cuts the indexed contigs into n stretches of about equal length.
std::vector<std::vector<Region>> cut(const VCFCache& cache, const std::map<std::string, uint32_t>& lengths, int n) {
    std::vector<Region> contigs;
    uint64_t total = 0;
    for (const Contig& contig : cache.genomeIndex().contigs()) {
        auto length = lengths.find(contig.name);
        if (!cache.genomeIndex().find(contig.name) || length == lengths.end()) continue;
        contigs.push_back({contig.name, 0, length->second});
        total += length->second;
    }
    std::vector<std::vector<Region>> parts(static_cast<size_t>(n));
    const uint64_t share = (total + uint64_t(n) - 1) / uint64_t(n);
    size_t part = 0;
    uint64_t used = 0;
    for (const Region& contig : contigs) {
        for (uint32_t at = contig.begin; at < contig.end;) {
            const uint64_t room = share - used;
            const uint32_t to = uint32_t(std::min<uint64_t>(contig.end, at + room));
            parts[part].push_back({contig.contig, at, to});
            used += to - at;
            at = to;
            if (used >= share && part + 1 < parts.size()) {
                ++part;
                used = 0;
            }
        }
    }
    return parts;
}

long walk(VCFCache& cache, const std::vector<Region>& regions, uint32_t step) {
    long count = 0;
    std::vector<const VCFRecord*> records;
    for (const Region& region : regions) {
        cache.setContig(region.contig.c_str());
        for (uint32_t from = region.begin; from < region.end; from += step) {
            const uint32_t to = std::min(region.end, from + step);
            cache.advance(from, to);
            records.clear();
            cache.fetch(from, to, records);
            for (const VCFRecord* record : records) count += record->pos >= int64_t(from);
        }
    }
    return count;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fputs("usage: vcf_read_bench FILE REFERENCE.fai THREADS [STEP]\n", stderr);
        return 2;
    }
    std::map<std::string, uint32_t> lengths;
    if (FILE* fai = fopen(argv[2], "r")) {
        char name[4096];
        unsigned long length;
        while (fscanf(fai, "%4095s %lu %*[^\n]", name, &length) == 2) lengths[name] = uint32_t(length);
        fclose(fai);
    }
    const int threads = atoi(argv[3]);
    const uint32_t step = argc > 4 ? uint32_t(atoi(argv[4])) : 1000;
    VCFCache main_cache(argv[1]);
    const std::vector<std::vector<Region>> parts = cut(main_cache, lengths, threads);
    std::vector<long> counts(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            VCFCache copy(main_cache);
            counts[size_t(t)] = walk(copy, parts[size_t(t)], step);
        });
    for (std::thread& worker : workers) worker.join();
    long total = 0;
    for (long n : counts) total += n;
    printf("%ld\n", total);
    // The regions, one per line, for the peer: CONTIG:BEGIN-END (1-based).
    if (getenv("VCF_READ_BENCH_REGIONS"))
        for (int t = 0; t < threads; ++t)
            for (const Region& r : parts[size_t(t)])
                fprintf(stderr, "%d %s:%u-%u\n", t, r.contig.c_str(), r.begin + 1, r.end);
    return 0;
}
