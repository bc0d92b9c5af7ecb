// Merges sorted partial files with VcfMerger on a pool of THREADS threads,
// as a run's Merger does at its end: the files are added in order, then
// merge() runs on one pool thread while the others take the group tasks.
//
//   vcfmerge_bench OUTPUT REFERENCE.fai THREADS MAX_LINES FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPool.h"
#include "base/thread_coop.h"
#include "readdata/genome/Contig.h"
#include "readdata/vcf/VcfMerger.h"

int main(int argc, char** argv) {
    if (argc < 6) {
        fputs("usage: vcfmerge_bench OUTPUT REFERENCE.fai THREADS MAX_LINES FILE...\n", stderr);
        return 2;
    }
    std::vector<std::string> names;
    std::vector<uint32_t> lengths;
    if (FILE* fai = fopen(argv[2], "r")) {
        char name[4096];
        unsigned long length;
        while (fscanf(fai, "%4095s %lu %*[^\n]", name, &length) == 2) {
            names.push_back(name);
            lengths.push_back(uint32_t(length));
        }
        fclose(fai);
    }
    std::vector<Contig> contigs;
    for (size_t i = 0; i < names.size(); ++i) contigs.push_back({names[i].c_str(), 0, lengths[i]});
    const int threads = atoi(argv[3]);
    VcfMerger merger(&contigs, argv[1], atoi(argv[4]));
    thread_coop pool;
    merger.pool = &pool;
    return runOnPool(pool, threads, [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 5; i < argc; ++i)
            if (merger.add(argv[i]) != 0) throw std::runtime_error(std::string("cannot read ") + argv[i]);
        const auto added = std::chrono::steady_clock::now();
        merger.merge();
        const auto merged = std::chrono::steady_clock::now();
        // The split tells whether the serial adding or the group tasks bound the run.
        fprintf(stderr, "vcfmerge_bench: add %.2f s, merge %.2f s\n",
                std::chrono::duration<double>(added - start).count(),
                std::chrono::duration<double>(merged - added).count());
        return 0;
    });
}
