// Drives the pair-HMM over the sorted lists of bench/make_pairhmm_lists.py.
// List cells are read bases x haplotype bases of every pair, whether the
// engine recomputed them or reused its predecessor's columns.
// every engine on 1, 2 and 8 threads taking chunks of reads from one queue,
// all threads under one MXCSR (flush-to-zero, set before they start), and
// full computations (each read against one haplotype, nothing reused) on
// one thread. Prints cells per second, the ratio to "frh" ("drh" for the
// double engines), the share of cells the double twin recomputed, the share
// of a full computation spent in the serial sum, and peak memory.
//
//   pairhmm_bench LISTS [SECONDS_PER_FIGURE]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/pairhmm/EngineFactory.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/InstructionSets.h"
#include "base/Log10Tables.h"
#include "readdata/reads/Read.h"

double avx_float_mul_add_rate();

namespace {
// A read of the lists, with its view.
struct ListRead : Read {
    std::string nameText, bases;
    std::vector<uint8_t> quals;
};

struct Window {
    std::vector<std::string> haps;
    std::vector<Allele> alleles;
    std::vector<std::unique_ptr<ListRead>> reads;
    std::vector<ReadClip> clips;
    double cells = 0;  // read bases x haplotype bases, summed
};

std::vector<Window> load(const char* path) {
    std::ifstream in(path);
    std::vector<Window> windows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string kind, a, b, c;
        f >> kind >> a >> b >> c;
        if (kind == "WINDOW") windows.emplace_back();
        if (kind == "HAP") windows.back().haps.push_back(a);
        if (kind == "READ") {
            auto r = std::make_unique<ListRead>();
            r->nameText = a;
            r->bases = b;
            for (char q : c) r->quals.push_back(uint8_t(q - 33));
            r->name = r->nameText.data();
            r->seq = r->bases.data();
            r->qual = r->quals.data();
            r->len = int32_t(b.size());
            r->mapq = 60;
            windows.back().reads.push_back(std::move(r));
        }
    }
    for (Window& w : windows) {
        double hapBases = 0;
        for (const auto& h : w.haps) {
            w.alleles.push_back({h.data(), int(h.size()), 0});
            hapBases += double(h.size());
        }
        for (auto& r : w.reads) {
            ReadClip clip;
            clip.read = r.get();
            clip.end = r->len;
            w.clips.push_back(clip);
            w.cells += double(r->len) * hapBases;
        }
    }
    return windows;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct ListRun {
    double cellsPerSecond = 0;
    double twinShare = 0;
};

// Every window's reads in chunks of 8 on `threads` threads with "phmm" set
// to engine; the best of the repeats that fit in the time given.
ListRun run_lists(std::vector<Window>& windows, const char* engine, int threads, double seconds) {
    setenv("phmm", engine, 1);
    struct Chunk {
        size_t window;
        unsigned first, last;
    };
    std::vector<Chunk> chunks;
    double cells = 0;
    for (size_t w = 0; w < windows.size(); ++w) {
        cells += windows[w].cells;
        for (unsigned first = 0; first < windows[w].clips.size(); first += 8)
            chunks.push_back({w, first, std::min<unsigned>(first + 8, unsigned(windows[w].clips.size()))});
    }
    std::vector<std::vector<double>> matrices(windows.size());
    for (size_t w = 0; w < windows.size(); ++w) matrices[w].resize(windows[w].clips.size() * windows[w].haps.size());
    const PairHMM hmm(45, 10);
    ListRun best;
    const double deadline = now() + seconds;
    do {
        std::atomic<size_t> next{0};
        for (auto& m : matrices) std::fill(m.begin(), m.end(), 0.0);
        const double start = now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (size_t c; (c = next.fetch_add(1)) < chunks.size();) {
                    Window& w = windows[chunks[c].window];
                    const_cast<PairHMM&>(hmm).computeLikelihoods(w.clips, w.alleles, matrices[chunks[c].window].data(),
                                                                 chunks[c].first, chunks[c].last, 0);
                }
            });
        }
        for (auto& t : pool) t.join();
        best.cellsPerSecond = std::max(best.cellsPerSecond, cells / (now() - start));
    } while (now() < deadline);
    if (engine[0] == 'f') {
        double low = 0, all = 0;
        for (const auto& m : matrices) {
            for (double v : m) low += v < -64.12;
            all += double(m.size());
        }
        best.twinShare = low / all;
    }
    return best;
}

struct FullRun {
    double cellsPerSecond = 0;
    double sumShare = 0;
};

// Each read against its window's haplotypes one at a time, each computed
// in full; then the same haplotype again, which reuses every column and
// leaves only the serial sum.
FullRun run_full(std::vector<Window>& windows, const char* engine, double seconds) {
    std::unique_ptr<PairHMM::Engine> e = PairHMM::createEngine(engine);
    const PairHMM hmm(45, 10);
    FullRun best;
    const double deadline = now() + seconds;
    do {
        double cells = 0, full = 0, sums = 0;
        for (size_t index = 0; index < windows.size(); index += 4) {  // every fourth window
            Window& w = windows[index];
            int maxHap = 0;
            for (const auto& h : w.haps) maxHap = std::max(maxHap, int(h.size()));
            e->initialize(150, maxHap, 150);
            for (const ReadClip& clip : w.clips) {
                for (size_t h = 0; h < w.haps.size(); h += 4) {
                    hmm.model().setupRead(&clip, e.get(), false);
                    const Allele& hap = w.alleles[h];
                    const double a = now();
                    e->compute(clip.end, clip.read->seq, hap.length, hap.bases, false);
                    const double b = now();
                    e->compute(clip.end, clip.read->seq, hap.length, hap.bases, false);
                    const double c = now();
                    full += b - a;
                    sums += c - b;
                    cells += double(clip.end) * hap.length;
                }
            }
        }
        if (cells / full > best.cellsPerSecond) best = {cells / full, sums / full};
    } while (now() < deadline);
    return best;
}

bool runs_here(const char* name) {
    const InstructionSets& sets = processor_instruction_sets();
    if (std::string(name).find("avx") != std::string::npos) return sets.avx;
    if (std::string(name).find("sse") != std::string::npos) return sets.sse41;
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pairhmm_bench LISTS [SECONDS_PER_FIGURE]\n");
        return 1;
    }
    const double seconds = argc > 2 ? atof(argv[2]) : 2.0;
    init_log10_tables();
    init_default_indel_quals();
    set_flush_to_zero();  // one MXCSR for every thread started below
    std::vector<Window> windows = load(argv[1]);
    size_t reads = 0, haps = 0;
    for (const Window& w : windows) {
        reads += w.reads.size();
        haps += w.haps.size();
    }
    printf("%zu windows, %zu reads, %zu haplotypes\n", windows.size(), reads, haps);
    double peak = 0;
    if (processor_instruction_sets().avx) {
        peak = avx_float_mul_add_rate();
        printf("8-lane float multiplies and adds: %.1f G lane operations/s\n", peak / 1e9);
    }
    printf("%-7s %7s %14s %9s %7s %14s %9s %7s\n", "engine", "threads", "list Mcells/s", "vs frh", "twin", "full Mcells/s",
           "vs frh", "sum");
    std::map<std::string, double> listBase, fullBase;
    for (const char* engine : ENGINE_NAMES) {
        if (!runs_here(engine)) {
            printf("%-7s not supported here\n", engine);
            continue;
        }
        const std::string base = engine[0] == 'd' ? "drh" : "frh";
        const FullRun full = run_full(windows, engine, seconds);
        if (engine == base) fullBase[base] = full.cellsPerSecond;
        for (int threads : {1, 2, 8}) {
            const ListRun list = run_lists(windows, engine, threads, seconds);
            const std::string key = base + std::to_string(threads);
            if (engine == base) listBase[key] = list.cellsPerSecond;
            printf("%-7s %7d %14.1f %9.2f %6.2f%% %14.1f %9.2f %6.1f%%\n", engine, threads, list.cellsPerSecond / 1e6,
                   list.cellsPerSecond / listBase[key], 100 * list.twinShare, full.cellsPerSecond / 1e6,
                   full.cellsPerSecond / fullBase[base], 100 * full.sumShare);
        }
        if (peak > 0 && std::string(engine) == "fhravx") {
            printf("fhravx full computations use %.1f%% of the multiply/add peak (11 per cell)\n",
                   100 * full.cellsPerSecond * 11 / peak);
        }
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak memory: %ld MB\n", usage.ru_maxrss / 1024);
    return 0;
}
