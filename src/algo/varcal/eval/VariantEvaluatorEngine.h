#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/varcal/eval/VariantEvaluator.h"

// The per-thread worker: per step, the records of every track that start in
// the step are paired position by position and counted into the piece's
// cells. Every buffer is kept from step to step.
class VariantEvaluator::Engine : public Algo::Engine {
public:
    Engine(ShardContext* ctx, VariantEvaluator* algo);
    ~Engine() override;

    void begin() override;
    void advance_to(Locus from, Locus to) override;
    std::unique_ptr<Algo::Result> finish_piece() override;

private:
    // One record that starts in the step, in the order pairing visits
    // them: by position, evaluation tracks before comparison tracks, track
    // by track, file order within a track.
    struct Entry {
        uint32_t pos;
        uint32_t order;
        const VCFRecord* record;
        int track;
        bool eval;
    };

    void collect(std::vector<std::unique_ptr<VCFCache>>& readers, bool eval, Locus from, Locus to);
    // Makes a pair of every entry, its own side filled.
    void makePairs();
    // Pairs and counts the records of one position, entries [first, last).
    void evaluatePosition(size_t first, size_t last);
    void count(const VariantPair& pair);

    VariantEvaluator& algo_;
    std::vector<std::unique_ptr<VCFCache>> evalReaders_, compReaders_;
    std::vector<Cell> cells_;
    uint64_t processedLoci_ = 0;

    std::vector<const VCFRecord*> fetched_;
    std::vector<Entry> entries_;
    std::vector<VariantPair> pairs_;
    // One per entry; only grows, so that the classes vectors keep their room.
    std::vector<GenotypeTally> tallies_;
    std::vector<std::vector<char>> bits_;  // per stratifier
    std::vector<std::vector<int>> setBits_;
    std::vector<size_t> digits_;
    std::vector<size_t> compEntries_;  // of the position under way, per comparison track in turn
};
