/*
 * Marks the strata one pair belongs to: each stratifier resizes and clears the bits for its own
 * strata, so one vector can serve them in turn. Novelty sets two bits, the others at most one; a
 * track out of range sets none.
 */
#include "algo/varcal/eval/Stratifiers.h"

namespace {
// Only the track's own bit: a side always carries the track it is counted
// under, with or without a record.
void setTrackBit(int track, size_t tracks, std::vector<char>& bits) {
    bits.assign(tracks, 0);
    if (track >= 0 && size_t(track) < tracks) bits[size_t(track)] = 1;
}
}  // namespace

void CompRod::stratify(const VariantPair& pair, std::vector<char>& bits) const {
    setTrackBit(pair.comp.track, names_.size(), bits);
}

void EvalRod::stratify(const VariantPair& pair, std::vector<char>& bits) const {
    setTrackBit(pair.eval.track, names_.size(), bits);
}

const std::vector<std::string>& JexlExpression::getStrata() const {
    static const std::vector<std::string> strata = {"none"};
    return strata;
}

void JexlExpression::stratify(const VariantPair&, std::vector<char>& bits) const { bits.assign(1, 1); }

const std::vector<std::string>& Novelty::getStrata() const {
    static const std::vector<std::string> strata = {"all", "known", "novel"};
    return strata;
}

void Novelty::stratify(const VariantPair& pair, std::vector<char>& bits) const {
    bits.assign(3, 0);
    bits[ALL] = 1;
    const int track = pair.comp.track;
    // The range tests must stand before the lookup in known_. A pair lacking either record is
    // novel.
    const bool known = pair.eval.record && pair.comp.record && track >= 0 && size_t(track) < known_.size() &&
                       known_[size_t(track)];
    bits[known ? KNOWN : NOVEL] = 1;
}
