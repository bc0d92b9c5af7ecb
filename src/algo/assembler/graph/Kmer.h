#pragma once
#include <cstdint>
#include <cstring>

// One kmer: `length` bases starting at `bases`, which point into a sequence
// the assembler owns elsewhere (a haplotype, a read, or an extension text of
// the kmer factory); the bases are not terminated.
struct Kmer {
    uint64_t length;
    const char* bases;
    uint64_t hash;
};

// The multiply-by-33 hash over the bytes taken as signed 8-bit values, modulo
// 2^64: "A" is 65, "AC" 2212, "ACGT" 2411295.
inline uint64_t kmerHashStep(uint64_t hash, char base) {
    return hash * 33 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(base)));
}

inline uint64_t kmerHash(const char* bases, uint64_t length) {
    uint64_t hash = 0;
    for (uint64_t i = 0; i < length; ++i) hash = kmerHashStep(hash, bases[i]);
    return hash;
}

// The factory's record per kmer number: the kmer and, per code of the next
// base (BaseCodes.h), the number of the kmer that follows it, -1 until seen.
struct KmerEntry {
    const Kmer* kmer;
    int32_t next[5];
};
