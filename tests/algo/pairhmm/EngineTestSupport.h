#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "algo/pairhmm/PairHMM.h"
#include "base/Log10Tables.h"

// A read as the engines see it: bases and, per base, the four qualities.
struct EngineRead {
    std::string bases;
    std::vector<int> qual, ins, del;
    int gcp = 10;

    int size() const { return int(bases.size()); }
};

// A read with the same qualities everywhere.
inline EngineRead uniform_read(const std::string& bases, int qual, int ins = 45, int del = 45, int gcp = 10) {
    const size_t n = bases.size();
    return {bases, std::vector<int>(n, qual), std::vector<int>(n, ins), std::vector<int>(n, del), gcp};
}

// A read whose qualities vary along it, deterministically from a seed.
inline EngineRead varied_read(const std::string& bases, unsigned seed) {
    EngineRead read{bases, {}, {}, {}, 10};
    unsigned state = seed * 2654435761u + 12345;
    for (size_t i = 0; i < bases.size(); ++i) {
        state = state * 1103515245u + 12345;
        read.qual.push_back(8 + int((state >> 16) % 33));
        read.ins.push_back(25 + int((state >> 8) % 21));
        read.del.push_back(25 + int((state >> 4) % 21));
    }
    return read;
}

inline void load_read(PairHMM::Engine& engine, const EngineRead& read) {
    for (int i = 0; i < read.size(); ++i)
        engine.setPositionProbabilities(read.size(), i, read.qual[i], read.ins[i], read.del[i], read.gcp);
}

inline void build_tables() { init_log10_tables(); }

// The textbook forward algorithm of a pair HMM (Durbin et al., ch. 4) in
// long double, with its own transitions from the qualities: states M, I, D;
// start in any haplotype column with weight 1/m, end in M or I after the last
// read base; no scaling, no reuse, no split.
inline double oracle_log10(const EngineRead& read, const std::string& hap) {
    const int n = read.size(), m = int(hap.size());
    auto err = [](int q) { return powl(10.0L, -(long double)q / 10.0L); };
    std::vector<long double> M((n + 1) * (m + 1), 0), I(M.size(), 0), D(M.size(), 0);
    auto at = [m](int i, int k) { return size_t(i) * size_t(m + 1) + size_t(k); };
    for (int k = 0; k <= m; ++k) D[at(0, k)] = 1.0L / m;
    for (int i = 1; i <= n; ++i) {
        const long double gapCont = err(read.gcp), ins = err(read.ins[i - 1]), del = err(read.del[i - 1]);
        const long double t0 = 1 - (ins + del), t1 = 1 - gapCont;
        const long double baseErr = err(read.qual[i - 1]);
        for (int k = 1; k <= m; ++k) {
            const char r = read.bases[i - 1], h = hap[k - 1];
            const long double prior = (r != h && r != 'N' && h != 'N') ? baseErr / 3 : 1 - baseErr;
            M[at(i, k)] = prior * (t0 * M[at(i - 1, k - 1)] + t1 * (I[at(i - 1, k - 1)] + D[at(i - 1, k - 1)]));
            I[at(i, k)] = ins * M[at(i - 1, k)] + gapCont * I[at(i - 1, k)];
            D[at(i, k)] = del * M[at(i, k - 1)] + gapCont * D[at(i, k - 1)];
        }
    }
    long double sum = 0;
    for (int k = 1; k <= m; ++k) sum += M[at(n, k)] + I[at(n, k)];
    return double(log10l(sum));
}
