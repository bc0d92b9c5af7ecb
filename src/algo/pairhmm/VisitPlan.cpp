/*
 * Plans the reuse of backward columns in one sweep over the visits and two passes that need the
 * finished sweep. For each visit, build() works out prefix, suffix and split against the previous
 * haplotype, then searches the earlier visits for a longer shared ending and assigns slots. A slot
 * may thus be given to a column of a visit already passed, so markWholeCopies() and listKeeps()
 * run last, in that order: the second reads flags the first sets. Per-visit column data lies in
 * flat arrays, with visit v's column 0 at first_[v].
 */
#include "algo/pairhmm/VisitPlan.h"

namespace {
// Lengths are not tested here or in shared_ending(): limit must not exceed either allele's length.
// Callers cap it by columns each haplotype really has.
int shared_start(const Allele& a, const Allele& b, int limit) {
    int k = 0;
    while (k < limit && a.bases[k] == b.bases[k]) ++k;
    return k;
}

int shared_ending(const Allele& a, const Allele& b, int limit) {
    int s = 0;
    while (s < limit && a.bases[a.length - 1 - s] == b.bases[b.length - 1 - s]) ++s;
    return s;
}
}  // namespace

void VisitPlan::clear() {
    visits_.clear();
    owners_.clear();
    slotOf_.clear();
    reach_.clear();
    first_.clear();
    copySlots_.clear();
    copyWhole_.clear();
    slotWhole_.clear();
    keeps_.clear();
    slots_ = 0;
}

void VisitPlan::build(const std::vector<Allele>& haplotypes, const std::vector<int>& order, int maxSlots) {
    clear();
    int forwardCols = 0, backwardCols = 0;
    const Allele* prev = nullptr;
    for (size_t v = 0; v < order.size(); ++v) {
        const Allele& hap = haplotypes[size_t(order[v])];
        const int m = hap.length;
        // The predecessor plan exactly as the engine makes it per read.
        int b = 0, s = 0;
        if (prev) {
            b = shared_start(hap, *prev, m < forwardCols ? m : forwardCols);
            s = shared_ending(hap, *prev, m < backwardCols ? m : backwardCols);
        }
        int g = b, f = s;
        // The uncovered middle is halved, the odd column going forward: m = 100, b = 40, s = 30
        // gives g = 40 + 31 / 2 = 55 and f = 45. If prefix and suffix already cover the haplotype,
        // nothing is computed.
        if (b + s < m) {
            g = b + (m - b - s + 1) / 2;
            f = m - g;
        }
        const size_t first = owners_.size();
        first_.push_back(first);
        owners_.resize(first + size_t(f) + 1, int(v));
        slotOf_.resize(first + size_t(f) + 1, -1);
        // Column 0 is never copied: it is recomputed from the read.
        for (int c = 1; c <= s; ++c) owners_[first + size_t(c)] = owners_[first_[v - 1] + size_t(c)];

        int copiedTo = s;
        size_t source = v;
        // Only a strictly longer ending replaces the source, so the earliest visit wins a tie.
        // Columns past f are not needed, hence the cap.
        for (size_t u = 0; u < v; ++u) {
            const int limit = reach_[u] < f ? reach_[u] : f;
            if (limit <= copiedTo) continue;
            const int n = shared_ending(hap, haplotypes[size_t(order[u])], limit);
            if (n > copiedTo) {
                copiedTo = n;
                source = u;
            }
        }
        auto ownerOf = [this, &source](int c) { return size_t(owners_[first_[source] + size_t(c)]); };
        // Slots are recorded at the visit that computed the column, not at one that copied it, so
        // all copies of a column share one slot.
        auto slotOf = [this, &ownerOf](int c) -> int& { return slotOf_[first_[ownerOf(c)] + size_t(c)]; };
        if (source < v) {
            int needed = 0;
            // Columns that already have a slot cost nothing. The copy is taken whole or not at
            // all: with 6 of 8 slots used, 3 new columns drop it.
            for (int c = s + 1; c <= copiedTo; ++c) needed += slotOf(c) < 0;
            if (slots_ + needed > maxSlots) copiedTo = s;
        }
        visits_.push_back(Visit{hap.bases, m, b, s, copiedTo, int(copySlots_.size()), 0, 0});
        for (int c = s + 1; c <= copiedTo; ++c) {
            int& slot = slotOf(c);
            if (slot < 0) slot = slots_++;
            copySlots_.push_back(slot);
            owners_[first + size_t(c)] = int(ownerOf(c));
        }
        reach_.push_back(f);
        forwardCols = g;
        backwardCols = f;
        prev = &hap;
    }
    markWholeCopies();
    listKeeps();
}

// A column stays in place while every later visit's suffix reaches it; a
// visit that copies nothing reads its suffix's last column whole, as the
// start of its backward pass or as its split.
void VisitPlan::markWholeCopies() {
    copyWhole_.assign(copySlots_.size(), 0);
    slotWhole_.assign(size_t(slots_), 0);
    for (size_t v = 0; v < visits_.size(); ++v) {
        const Visit& visit = visits_[v];
        if (visit.copiedTo == visit.suffix) continue;
        auto whole = [this, &visit](int c) -> char& {
            return copyWhole_[copyIndex(visit, c)];
        };
        // The backward pass goes on from this column, or the sum splits at it when it is the last.
        whole(visit.copiedTo) = 1;
        int inPlace = visit.copiedTo;
        for (size_t u = v + 1; u < visits_.size() && inPlace > visit.suffix; ++u) {
            const Visit& later = visits_[u];
            // Later visits overwrite what lies past their suffix. After a copy of columns 11..20,
            // a visit with suffix 15 that copies nothing needs 15 whole; a following suffix of 8
            // ends the search.
            if (later.suffix < inPlace) inPlace = later.suffix;
            if (inPlace > visit.suffix && later.suffix == inPlace && later.copiedTo == later.suffix) whole(inPlace) = 1;
        }
        for (int c = visit.suffix + 1; c <= visit.copiedTo; ++c) {
            // One whole copy is enough to make the slot's keep whole, since other copies may share
            // it.
            if (whole(c)) slotWhole_[size_t(copySlot(visit, c))] = 1;
        }
    }
}

void VisitPlan::listKeeps() {
    for (size_t v = 0; v < visits_.size(); ++v) {
        Visit& visit = visits_[v];
        visit.keepFirst = int(keeps_.size());
        // Columns up to copiedTo were computed by earlier visits, which keep them.
        for (int c = visit.copiedTo + 1; c <= reach_[v]; ++c) {
            const int slot = slotOf_[first_[v] + size_t(c)];
            if (slot >= 0) keeps_.push_back(Keep{c, slot, slotWhole_[size_t(slot)] != 0});
        }
        visit.keepCount = int(keeps_.size()) - visit.keepFirst;
    }
}
