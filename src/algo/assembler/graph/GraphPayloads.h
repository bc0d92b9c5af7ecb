#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/graph/Kmer.h"

namespace GRAPH {

// A sequence-graph vertex: its bases and the text shown after them in dot
// labels.
struct SeqStringVertex {
    std::string info;
    std::string sequence;
    int32_t id = -1;

    // "SV_<id>_<sequence>"
    std::string name() const;
    // The bases a dot label shows.
    const std::string& shownBases(bool /*hasInEdges*/) const { return sequence; }
};

// A kmer-graph vertex: it points at the kmer factory's record instead of
// holding bases; builderNumber is the kmer's number in that factory. Kept
// small: a graph vertex with its edge vectors then stays within the size the
// heap recycles fastest, and every build makes and frees thousands of them.
struct MultiSampleKmerVertex {
    std::string info;
    const Kmer* kmer = nullptr;
    int32_t id = -1;
    int32_t builderNumber = -1;

    // "MV_<id>_<kmer bases>"
    std::string name() const;
    // A vertex with a predecessor adds only its last base to a path.
    std::string shownBases(bool hasInEdges) const;
    char lastBase() const { return kmer->bases[kmer->length - 1]; }
};

class SimpleEdge {
public:
    SimpleEdge() = default;
    SimpleEdge(bool ref, int32_t count) : multiplicity(count), isRef(ref) {}
    virtual ~SimpleEdge() = default;
    SimpleEdge(const SimpleEdge&) = default;
    SimpleEdge& operator=(const SimpleEdge&) = default;

    virtual std::string labelText() const;

    int32_t multiplicity = 0;
    bool isRef = false;
};

// A kmer-graph edge: besides its total it counts the sample being threaded
// and keeps the largest per-sample counts seen, so that pruning can ask for
// support within single samples.
class MultiSampleEdge : public SimpleEdge {
public:
    // Throws std::runtime_error "singleSampleCapacity <= 0" for a capacity
    // below 1.
    MultiSampleEdge(bool ref, int32_t count, int64_t capacity);
    // A copy starts afresh from the source's flag, total and capacity; the
    // per-sample counts stay with the source.
    MultiSampleEdge(const MultiSampleEdge& other);
    MultiSampleEdge& operator=(const MultiSampleEdge& other);

    std::string labelText() const override;

    void addCount(int64_t count) {
        multiplicity = static_cast<int32_t>(multiplicity + count);
        currentSampleCount += count;
    }
    // Ends the current sample: its count joins the kept ones, of which only
    // the singleSampleCapacity largest stay.
    void flushSampleCount();
    // The smallest of the kept per-sample counts.
    int32_t pruningWeight() const { return static_cast<int32_t>(countData()[0]); }
    std::vector<int64_t> sampleCounts() const { return {countData(), countData() + countSize}; }

    int64_t currentSampleCount = 0;
    int64_t singleSampleCapacity = 0;

private:
    // Counts kept in the edge itself while capacity + 1 of them fit (one
    // sample at a time, the usual case): no edge then allocates.
    static constexpr int64_t inlineCapacity = 3;

    void reset(bool ref, int32_t count, int64_t capacity);
    bool countsInline() const { return singleSampleCapacity + 1 <= inlineCapacity; }
    const int64_t* countData() const { return countsInline() ? inlineCounts : spilledCounts.data(); }
    int64_t* countData() { return countsInline() ? inlineCounts : spilledCounts.data(); }

    // The kept counts as a min-heap of countSize entries.
    int64_t countSize = 0;
    int64_t inlineCounts[inlineCapacity] = {};
    std::vector<int64_t> spilledCounts;
};

}  // namespace GRAPH
