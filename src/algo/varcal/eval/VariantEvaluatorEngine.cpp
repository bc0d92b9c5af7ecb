/*
 * Each step runs through collect(), a sort, makePairs() and evaluatePosition(), which ends in
 * count(), the one place where cells are updated. After the sort, entries_, pairs_ and tallies_
 * run in parallel: index i stands for the same record in each, and a pair points at its tally.
 * begin() must come before the first step of a piece, since it points the readers at the contig
 * and makes the cells that finish_piece() later gives away.
 */
#include "algo/varcal/eval/VariantEvaluatorEngine.h"

#include <algorithm>

#include "base/ProfileStat.h"
#include "readdata/vcf/VCFCache.h"

VariantEvaluator::Engine::Engine(ShardContext* ctx, VariantEvaluator* algo) : Algo::Engine(ctx, algo), algo_(*algo) {
    // Every engine builds readers of its own from the algorithm's, since begin() and advance_to()
    // move them to this worker's contig and step.
    for (const auto& reader : algo->evalReaders) evalReaders_.push_back(std::make_unique<VCFCache>(*reader));
    for (const auto& reader : algo->compReaders) compReaders_.push_back(std::make_unique<VCFCache>(*reader));
    bits_.resize(algo->stratifiers.size());
    setBits_.resize(algo->stratifiers.size());
    digits_.resize(algo->stratifiers.size());
}

VariantEvaluator::Engine::~Engine() = default;

void VariantEvaluator::Engine::begin() {
    Algo::Engine::begin();
    for (auto& reader : evalReaders_) reader->setContig(ctx->piece.contig);
    for (auto& reader : compReaders_) reader->setContig(ctx->piece.contig);
    processedLoci_ = 0;
    cells_.clear();
    // Leaves each cell null until an evaluator counts into it. count() indexes this vector without
    // a check, so cellCount must cover the product of all strata sizes times the number of
    // evaluators.
    cells_.resize(size_t(algo_.cellCount));
}

void VariantEvaluator::Engine::advance_to(Locus from, Locus to) {
    // No reads are needed: the step's reads can go as soon as it is done,
    // whatever the other algorithms of the run keep.
    start = to;
    entries_.clear();
    {
        static ProfileStat* const stat = get_profile_stat("fetch");
        ScopedTimer timer(stat);
        // Evaluation tracks must be collected first: the order numbers given here put them ahead
        // of comparison tracks at the same position, and evaluatePosition() relies on that split.
        collect(evalReaders_, true, from, to);
        collect(compReaders_, false, from, to);
    }
    {
        static ProfileStat* const stat = get_profile_stat("eval");
        ScopedTimer timer(stat);
        // The order numbers are unique within a step, so no two entries compare equal and
        // std::sort gives one fixed result although it is not stable.
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.pos != b.pos ? a.pos < b.pos : a.order < b.order;
        });
        makePairs();
        for (size_t first = 0; first < entries_.size();) {
            size_t last = first + 1;
            while (last < entries_.size() && entries_[last].pos == entries_[first].pos) ++last;
            evaluatePosition(first, last);
            first = last;
        }
    }
    processedLoci_ += to - from;
}

// Only records that start in the step: one that starts before it was
// counted by the step that holds its start.
void VariantEvaluator::Engine::collect(std::vector<std::unique_ptr<VCFCache>>& readers, bool eval, Locus from,
                                       Locus to) {
    for (size_t track = 0; track < readers.size(); ++track) {
        VCFCache& reader = *readers[track];
        reader.advance(from, to);
        fetched_.clear();
        reader.fetch(from, to, fetched_);
        for (const VCFRecord* record : fetched_) {
            // The sign is tested before the cast, because a position of -1 would become 4294967295
            // as an unsigned number. The upper bound is exclusive, so a record at to belongs to
            // the next step.
            if (record->pos < 0 || uint32_t(record->pos) < from || uint32_t(record->pos) >= to) continue;
            // The entry keeps the bare pointer while fetched_ is reused for the next track, so the
            // record must stay alive in its reader until the step is counted.
            entries_.push_back({uint32_t(record->pos), uint32_t(entries_.size()), record, int(track), eval});
        }
    }
}

void VariantEvaluator::Engine::makePairs() {
    pairs_.resize(entries_.size());
    // Must grow before the loop: the pairs store addresses of tallies, and a later reallocation
    // would leave them dangling.
    if (tallies_.size() < entries_.size()) tallies_.resize(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        tallies_[i].read(*entry.record);
        TrackVariant side(entry.record, entry.track);
        side.genotypes = &tallies_[i];
        pairs_[i] = VariantPair();
        (entry.eval ? pairs_[i].eval : pairs_[i].comp) = side;
    }
}

// Within every evaluation track and, inside, every comparison track: each
// evaluation record takes the first comparison record of the same REF and
// first ALT allele, else the first of its type, and is counted; the
// comparison records that no evaluation record matched are counted alone.
void VariantEvaluator::Engine::evaluatePosition(size_t first, size_t last) {
    // Entries first..compFirst-1 are evaluation records, compFirst..last-1 comparison records;
    // either range may be empty.
    size_t compFirst = first;
    while (compFirst < last && entries_[compFirst].eval) ++compFirst;
    const int evalTracks = int(algo_.evalNames.size());
    const int compTracks = int(algo_.compNames.size());
    for (int v = 0; v < evalTracks; ++v) {
        for (int c = 0; c < compTracks; ++c) {
            compEntries_.clear();
            for (size_t j = compFirst; j < last; ++j) {
                if (entries_[j].track != c) continue;
                compEntries_.push_back(j);
                // Clears what the previous pair of tracks left behind. A null record on this side
                // means unmatched in the last loop below, while the track number still tells which
                // evaluation track the pair belongs to.
                pairs_[j].eval = TrackVariant();
                pairs_[j].eval.track = v;
            }
            for (size_t i = first; i < compFirst; ++i) {
                if (entries_[i].track != v) continue;
                VariantPair& pair = pairs_[i];
                pair.comp = TrackVariant();
                pair.comp.track = c;
                bool exact = false;
                for (size_t j : compEntries_) {
                    const int match = compareAlleles(pair.eval, pairs_[j].comp);
                    if (match == 0) continue;
                    // A result of 2 is the allele match and replaces an earlier weaker one, but
                    // only once. With results 1, 2, 2 the pair takes the first record, then the
                    // second, and keeps it; all three are still marked as matched, so none of them
                    // is counted alone.
                    if (!pair.comp.record || (match == 2 && !exact)) pair.comp = pairs_[j].comp;
                    if (match == 2) exact = true;
                    pairs_[j].eval = pair.eval;
                }
                count(pair);
            }
            for (size_t j : compEntries_)
                if (!pairs_[j].eval.record) count(pairs_[j]);
        }
    }
}

// Every combination of the strata the pair is in, the last stratifier
// varying fastest, gets the pair from every evaluator.
void VariantEvaluator::Engine::count(const VariantPair& pair) {
    const auto& stratifiers = algo_.stratifiers;
    const size_t layers = stratifiers.size();
    for (size_t s = 0; s < layers; ++s) {
        stratifiers[s]->stratify(pair, bits_[s]);
        setBits_[s].clear();
        for (size_t k = 0; k < bits_[s].size(); ++k)
            if (bits_[s][k]) setBits_[s].push_back(int(k));
        // A pair that is in no stratum of some stratifier is dropped whole; the update loop starts
        // only after all stratifiers have been asked.
        if (setBits_[s].empty()) return;
        digits_[s] = 0;
    }
    const auto& evaluators = algo_.evaluators;
    const size_t evaluatorCount = evaluators.size();
    for (;;) {
        // The strata indices are read as digits of a mixed-radix number. With two stratifiers of 2
        // and 3 strata, indices 1 and 2 give 1 * 3 + 2 = 5, and with 8 evaluators the cells start
        // at 40.
        size_t combination = 0;
        for (size_t s = 0; s < layers; ++s)
            combination = combination * algo_.strata[s].size() + size_t(setBits_[s][digits_[s]]);
        Cell* cells = &cells_[combination * evaluatorCount];
        for (size_t e = 0; e < evaluatorCount; ++e) evaluators[e]->update(cells[e], pair);
        // Steps the digits like an odometer: a digit that reaches the end of its list returns to 0
        // and carries to the left. With lists of 1 and 2 strata the digits go 0,0 then 0,1, and
        // the next carry runs off the left end, leaving s at 0.
        size_t s = layers;
        while (s > 0 && ++digits_[s - 1] == setBits_[s - 1].size()) digits_[--s] = 0;
        if (s == 0) return;
    }
}

std::unique_ptr<Algo::Result> VariantEvaluator::Engine::finish_piece() {
    auto result = std::make_unique<VariantEvaluator::Result>();
    result->processedLoci = processedLoci_;
    result->cells = std::move(cells_);
    // A moved-from vector has no specified content, so it is emptied explicitly. begin() has to
    // size it again before anything is counted.
    cells_.clear();
    processedLoci_ = 0;
    return result;
}
