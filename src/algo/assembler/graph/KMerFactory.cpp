#include "algo/assembler/graph/KMerFactory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "algo/assembler/graph/BaseCodes.h"
#include "base/ProfileStat.h"

KMerFactory::KMerFactory(uint64_t expectedKmers) {
    // The index stays at most half full: twice the expected kmers, in a
    // power of two of places, at least 1024.
    int bits = 10;
    while (bits < 40 && (uint64_t(1) << bits) < 2 * expectedKmers) ++bits;
    kmerIndex.assign(size_t(1) << bits, IndexSlot{0, -1});
    indexShift = 64 - bits;
    allocateBuff();
    freeSlot = currentBlock;
    usedInBlock = 1;
    entries_.reserve(std::max<uint64_t>(1024, expectedKmers));
}

void KMerFactory::allocateBuff() {
    static ProfileStat* const stat = get_profile_stat("\"KMerFactory::allocateBuff\"");
    ScopedTimer timer(stat);
    // Blocks are raw storage for the plain Kmer records; an allocation that
    // fails takes the ordinary out-of-memory path instead of handing out null.
    std::unique_ptr<Kmer, FreeBlock> block(static_cast<Kmer*>(std::malloc(blockBytes)));
    if (!block) throw std::bad_alloc();
    blocks.reserve(blocks.size() + 1);
    currentBlock = block.get();
    blocks.push_back(std::move(block));
    usedInBlock = 0;
}

void KMerFactory::takeNextFreeSlot() {
    // The record taken may be the last of its block; the next block is made
    // at once so that the following lookup finds room.
    freeSlot = currentBlock + usedInBlock;
    if (++usedInBlock == recordsPerBlock) allocateBuff();
}

void KMerFactory::growIndex() {
    std::vector<IndexSlot> bigger(kmerIndex.size() * 2, IndexSlot{0, -1});
    --indexShift;
    const size_t mask = bigger.size() - 1;
    for (const IndexSlot& slot : kmerIndex) {
        if (slot.number < 0) continue;
        size_t i = firstSlot(slot.hash);
        while (bigger[i].number >= 0) i = (i + 1) & mask;
        bigger[i] = slot;
    }
    kmerIndex.swap(bigger);
}

uint64_t KMerFactory::findOrAdd(const char* bases, uint64_t length, uint64_t hash) {
    if ((kmerCount_ + 1) * 2 > kmerIndex.size()) growIndex();
    const size_t mask = kmerIndex.size() - 1;
    size_t i = firstSlot(hash);
    // Equal bases have equal hashes; bases never hold a zero byte, so the
    // early stop of strncmp never cuts a comparison short.
    for (; kmerIndex[i].number >= 0; i = (i + 1) & mask) {
        if (kmerIndex[i].hash != hash) continue;
        const Kmer* stored = entries_[size_t(kmerIndex[i].number)].kmer;
        if (stored->bases == bases || std::strncmp(bases, stored->bases, length) == 0)
            return uint64_t(kmerIndex[i].number);
    }
    const uint64_t number = kmerCount_;
    *freeSlot = Kmer{length, bases, hash};
    entries_.push_back(KmerEntry{freeSlot, {-1, -1, -1, -1, -1}});
    kmerIndex[i] = IndexSlot{hash, int64_t(number)};
    ++kmerCount_;
    takeNextFreeSlot();
    return number;
}

std::vector<uint64_t> KMerFactory::sequencePath(const char* bases, int stop, int k, bool isRef) {
    std::vector<uint64_t> path;
    appendSequencePath(bases, stop, k, isRef, path);
    return path;
}

void KMerFactory::appendSequencePath(const char* bases, int stop, int k, bool isRef, std::vector<uint64_t>& path) {
    if (k < 1 || stop < k) return;  // the builder never asks; nothing to cut
    const size_t first = path.size();
    path.resize(first + static_cast<size_t>(stop - k + 1));
    uint64_t* const numbers = path.data() + first;
    const uint8_t* const codes = base_codes().index;
    uint64_t power = 1;  // 33^(k-1): the weight of the base that leaves the window
    for (int i = 1; i < k; ++i) power *= 33;
    uint64_t hash = kmerHash(bases, static_cast<uint64_t>(k));
    numbers[0] = findOrAdd(bases, static_cast<uint64_t>(k), hash);
    for (int i = 1; i <= stop - k; ++i) {
        const char incoming = bases[i + k - 1];
        const auto outgoing = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(bases[i - 1])));
        const uint8_t code = codes[static_cast<uint8_t>(incoming)];
        const uint64_t previous = numbers[i - 1];
        if (!isRef) {
            const int32_t cached = entries_[previous].next[code];
            if (cached >= 0) {
                numbers[i] = static_cast<uint64_t>(cached);
                continue;
            }
            hash = entries_[previous].kmer->hash;
        }
        hash = kmerHashStep(hash - power * outgoing, incoming);
        const uint64_t number = findOrAdd(bases + i, static_cast<uint64_t>(k), hash);
        entries_[previous].next[code] = static_cast<int32_t>(number);
        numbers[i] = number;
    }
}

void KMerFactory::addExtensionText(std::unique_ptr<std::string> text) {
    extensionTexts.push_back(std::move(text));
}
