#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/graph/Kmer.h"

// Every distinct kmer of one region's sequences for one kmer size, stored
// once and numbered 0, 1, 2... in the order first seen. Kmer records come
// 256 to a block and never move, so graph vertices and map keys may point at
// them for the factory's whole life.
class KMerFactory {
public:
    static constexpr size_t recordsPerBlock = 256;
    static constexpr size_t blockBytes = recordsPerBlock * sizeof(Kmer);  // 6144

    // expectedKmers sizes the index and the records' list up front (a
    // guess; they still grow past it), so that a region's next kmer size
    // need not grow them step by step again.
    explicit KMerFactory(uint64_t expectedKmers = 0);
    KMerFactory(const KMerFactory&) = delete;
    KMerFactory& operator=(const KMerFactory&) = delete;

    // The number of the kmer of `length` bytes at `bases`, whose kmer hash the
    // caller supplies; a new kmer gets the next number.
    uint64_t findOrAdd(const char* bases, uint64_t length, uint64_t hash);

    // The numbers of the kmers of size k at positions 0 to stop - k of bases.
    // The reference is looked up kmer by kmer and refreshes the successor
    // cache; other sequences follow the cache wherever it already knows the
    // next kmer. Requires k >= 1 and stop >= k.
    std::vector<uint64_t> sequencePath(const char* bases, int stop, int k, bool isRef);
    // The same numbers appended to path, so that one buffer serves every
    // sequence of a region.
    void appendSequencePath(const char* bases, int stop, int k, bool isRef, std::vector<uint64_t>& path);

    // Keeps made-up bases alive for the kmers that point into them.
    void addExtensionText(std::unique_ptr<std::string> text);

    uint64_t kmerCount() const { return kmerCount_; }
    size_t blockCount() const { return blocks.size(); }
    const std::vector<KmerEntry>& entries() const { return entries_; }
    const Kmer* kmer(uint64_t number) const { return entries_[number].kmer; }

private:
    struct FreeBlock {
        void operator()(Kmer* block) const { std::free(block); }
    };

    // A place of the kmer index: the kmer's hash and number, -1 when free.
    struct IndexSlot {
        uint64_t hash;
        int64_t number;
    };

    void allocateBuff();
    // Steps freeSlot to the next unused record after a kmer was stored.
    void takeNextFreeSlot();
    // Doubles the index, placing every kmer again.
    void growIndex();
    size_t firstSlot(uint64_t hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> indexShift); }

    std::vector<std::unique_ptr<Kmer, FreeBlock>> blocks;
    uint64_t usedInBlock = 0;
    Kmer* currentBlock = nullptr;
    // Open addressing with linear probing, at most half full; a power of two
    // of places, found from the top bits of the mixed hash.
    std::vector<IndexSlot> kmerIndex;
    int indexShift = 64;
    Kmer* freeSlot = nullptr;
    std::vector<KmerEntry> entries_;
    uint64_t kmerCount_ = 0;
    std::vector<std::unique_ptr<std::string>> extensionTexts;
};
