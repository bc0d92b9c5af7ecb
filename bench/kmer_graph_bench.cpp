// Kmer factories and kmer graphs over assembly windows, for
// bench/kmer_graph.sh.
//
//   kmer_graph_bench prepare BAM WINDOWS.tsv TEXTS.fa
//     WINDOWS.tsv holds "contig<TAB>start<TAB>end<TAB>reference bases" per
//     window (0-based, end exclusive, sorted). Writes the assembly input of
//     every window as FASTA: the reference, then the good pieces (quality 10
//     or more, no 'N', at least 10 bases) of each read's part in the window;
//     each record holds the bases from the read's window start to the piece's
//     end, its header "W<window> <piece start> <reference flag> <sample>".
//   kmer_graph_bench factory|build TEXTS.fa THREADS
//     factory: per window one kmer factory at k = 25 over every text of at
//     least 25 usable bases, as the builder feeds it. build: per window the
//     kmer graphs at k = 10 and 25 with the cleaning passes of the assembler
//     (pruning at 2, paths outside the reference, conversion, span trim).
//     Windows are shared out to THREADS threads. Prints the kmer positions,
//     the seconds of the work alone and the named stats.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/graph/GraphCleaning.h"
#include "algo/assembler/graph/KmerGraphBuilder.h"
#include "base/ProfileStat.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/index/BamIndex.h"
#include "readdata/reads/ReadCache.h"

namespace {

struct Text {
    std::string bases;
    int32_t start = 0;
    bool isRef = false;
    std::string sample;
};

using Window = std::vector<Text>;

int prepare(const char* bamPath, const char* windowsPath, const char* outPath) {
    register_bam_format();
    BamIndex index(bamPath, 0, "0");
    BAMHandle bam(bamPath);
    bam.open("r");
    index.load(bamPath);
    bam.set_index(&index);
    bam.get_header();
    ReadCache cache({&bam});
    std::ifstream windows(windowsPath);
    FILE* out = fopen(outPath, "w");
    if (!out) throw std::runtime_error(std::string("cannot write ") + outPath);
    std::string contig, reference;
    Locus start, end;
    ReadList reads;
    for (int number = 0; windows >> contig >> start >> end >> reference; ++number) {
        cache.setContig(contig.c_str());
        cache.advance(start, end);
        reads.clear();
        cache.getReads(start, end, 0, reads);
        AssemblyInput input(10, 10);
        input.addSequence("ref", "XXX_UNNAMED_XXX", reference.data(), 0, int32_t(reference.size()), 1, true);
        for (Read* read : reads) {
            int from = 0, to = 0;
            if (!read->getAlignment(start, end, from, to) || from >= to) continue;
            auto* view = static_cast<BAMRead*>(read);
            input.addReadPieces(*view, from, to, view->getQual());
        }
        for (const InputSequence& s : input.sequences) {
            fprintf(out, ">W%d %d %d %s\n", number, s.start, s.isRef ? 1 : 0, s.sample.c_str());
            fwrite(s.bases, 1, size_t(s.stop), out);
            fputc('\n', out);
        }
    }
    if (fclose(out) != 0) throw std::runtime_error(std::string("cannot write ") + outPath);
    return 0;
}

std::vector<Window> loadTexts(const char* path) {
    std::vector<Window> windows;
    std::ifstream in(path);
    std::string header, bases;
    int current = -1;
    while (std::getline(in, header) && std::getline(in, bases)) {
        std::istringstream fields(header.substr(2));
        int window;
        Text text;
        int isRef;
        fields >> window >> text.start >> isRef >> text.sample;
        text.isRef = isRef != 0;
        text.bases = std::move(bases);
        if (window != current) {
            windows.emplace_back();
            current = window;
        }
        windows.back().push_back(std::move(text));
    }
    return windows;
}

uint64_t positions(const Window& window, int k) {
    uint64_t count = 0;
    for (const Text& text : window)
        if (int(text.bases.size()) - text.start >= k) count += text.bases.size() - k + 1;
    return count;
}

uint64_t factoryOnly(const Window& window) {
    KMerFactory factory;
    for (const Text& text : window)
        if (int(text.bases.size()) - text.start >= 25)
            factory.sequencePath(text.bases.data(), int(text.bases.size()), 25, text.isRef);
    return positions(window, 25);
}

uint64_t buildAndClean(const Window& window) {
    AssemblyInput input(10, 10);
    for (const Text& text : window)
        input.addSequence("s", text.sample, text.bases.data(), text.start, int32_t(text.bases.size()), 1, text.isRef);
    uint64_t count = 0;
    int32_t kmerIds = 0, sequenceIds = 0;
    for (int k : {10, 25}) {
        count += positions(window, k);
        KMerFactory factory;
        KmerGraphBuilder builder(k, 1, factory, input);
        std::unique_ptr<GRAPH::SeqKmerGraph> graph = builder.buildKmerGraph(&kmerIds, 0);
        if (!graph || GRAPH::hasCycles(*graph)) continue;
        GRAPH::pruneLowWeightChains(*graph, 2);
        GRAPH::removePathsOutsideReference(*graph);
        std::unique_ptr<GRAPH::SeqGraph> sequences = GRAPH::toSequenceGraph(*graph, &sequenceIds);
        graph.reset();
        GRAPH::trimOutsideReferenceSpan(*sequences);
    }
    return count;
}

int run(bool build, const char* textsPath, int threads) {
    const std::vector<Window> windows = loadTexts(textsPath);
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> total{0};
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            uint64_t mine = 0;
            for (size_t w; (w = next.fetch_add(1)) < windows.size();)
                mine += build ? buildAndClean(windows[w]) : factoryOnly(windows[w]);
            total += mine;
        });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    printf("windows %zu positions %llu seconds %.3f\n", windows.size(), (unsigned long long)total.load(), seconds);
    print_profile_stats(std::cout, false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "prepare" && argc == 5) return prepare(argv[2], argv[3], argv[4]);
        if ((mode == "factory" || mode == "build") && argc == 4) return run(mode == "build", argv[2], atoi(argv[3]));
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    fputs("usage: kmer_graph_bench prepare BAM WINDOWS.tsv TEXTS.fa | factory|build TEXTS.fa THREADS\n", stderr);
    return 2;
}
