/*
 * Builds the display names and labels of graph payloads and keeps a kmer edge's per-sample counts.
 * A new edge puts its first count both in the kept heap and in the running count; addCount raises
 * the latter, and flushSampleCount moves it into the heap once per sample.
 */
#include "algo/assembler/graph/GraphPayloads.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace GRAPH {

std::string SeqStringVertex::name() const {
    return "SV_" + std::to_string(id) + "_" + sequence;
}

std::string MultiSampleKmerVertex::name() const {
    std::string text = "MV_" + std::to_string(id) + "_";
    if (kmer) text.append(kmer->bases, kmer->length);
    return text;
}

std::string MultiSampleKmerVertex::shownBases(bool hasInEdges) const {
    if (!kmer || kmer->length == 0) return {};
    if (hasInEdges) return std::string(1, lastBase());
    return std::string(kmer->bases, kmer->length);
}

std::string SimpleEdge::labelText() const {
    return std::to_string(multiplicity);
}

MultiSampleEdge::MultiSampleEdge(bool ref, int32_t count, int64_t capacity) {
    reset(ref, count, capacity);
}

MultiSampleEdge::MultiSampleEdge(const MultiSampleEdge& other) : SimpleEdge() {
    reset(other.isRef, other.multiplicity, other.singleSampleCapacity);
}

MultiSampleEdge& MultiSampleEdge::operator=(const MultiSampleEdge& other) {
    // Without the guard, self-assignment would reset the edge and lose its kept per-sample counts.
    if (this != &other) reset(other.isRef, other.multiplicity, other.singleSampleCapacity);
    return *this;
}

void MultiSampleEdge::reset(bool ref, int32_t count, int64_t capacity) {
    if (capacity <= 0) throw std::runtime_error("singleSampleCapacity <= 0");
    isRef = ref;
    multiplicity = count;
    singleSampleCapacity = capacity;
    spilledCounts.clear();
    if (!countsInline()) spilledCounts.push_back(count);
    countData()[0] = count;
    countSize = 1;
    currentSampleCount = count;
}

void MultiSampleEdge::flushSampleCount() {
    if (countsInline()) {
        inlineCounts[countSize] = currentSampleCount;
    } else {
        spilledCounts.push_back(currentSampleCount);
    }
    ++countSize;
    // Fetched only after the push_back, which may have moved the vector's storage.
    int64_t* const counts = countData();
    std::push_heap(counts, counts + countSize, std::greater<int64_t>());
    currentSampleCount = 0;
    // With capacity 1, an edge made with count 1 and raised by 2 holds {1} and a running 3: the
    // push gives {1, 3}, the pop drops 1, and pruningWeight becomes 3.
    if (countSize == singleSampleCapacity + 1) {
        std::pop_heap(counts, counts + countSize, std::greater<int64_t>());
        --countSize;
        if (!countsInline()) spilledCounts.pop_back();
    }
}

std::string MultiSampleEdge::labelText() const {
    return std::to_string(multiplicity) + "/" + std::to_string(pruningWeight());
}

}  // namespace GRAPH
