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

// The hash functor of the factory's map: the stored hash as it is; the map
// mixes it into buckets itself.
struct HashForKmerPtr {
    size_t operator()(const Kmer* kmer) const { return kmer->hash; }
};

// The map calls the functor with the kmer being looked up first, so its length
// decides how many bytes are compared. Bases never hold a zero byte, so the
// early stop of strncmp never cuts a comparison short.
struct EqualForKmerPtr {
    bool operator()(const Kmer* lookedUp, const Kmer* stored) const {
        return lookedUp->bases == stored->bases ||
               std::strncmp(lookedUp->bases, stored->bases, lookedUp->length) == 0;
    }
};

// The factory's record per kmer number: the kmer and, per code of the next
// base (BaseCodes.h), the number of the kmer that follows it, -1 until seen.
struct KmerEntry {
    const Kmer* kmer;
    int32_t next[5];
};
