#pragma once
#include <cstddef>
#include <vector>

#include "readdata/genome/Allele.h"

// Which backward columns a haplotype-by-read engine copies instead of
// computing them, for one list of haplotypes visited in one order by every
// read. Backward column c depends on the read and the haplotype's last c
// bases alone: any haplotype visited earlier with the same last c bases,
// whose columns reached c, had the same values. The predecessor's columns
// are reused in place; a longer shared ending with an earlier haplotype is
// copied from a kept slot. The split column that fixes how a result is
// summed stays the predecessor plan's, so every result keeps its bits.
// Of a column below the split the sum reads the deletion value of the first
// read row alone: a copied or kept column carries the whole read only where
// a backward pass starts from it or the sum splits at it, in the visit that
// copies it or a later one that still finds it in place.
// (Forward columns gain nothing so: in the sorted order no earlier
// haplotype shares more computed columns than the predecessor.) The plan
// depends on the list and the order alone: it is made once and serves every
// read.
class VisitPlan {
public:
    // The backward columns of a visit: 1..suffix are the predecessor's (the
    // suffix the engine finds per read, beside the prefix),
    // suffix + 1..copiedTo come from kept slots (copySlots from copyFirst
    // on, in column order), the rest up to the split are computed; keeps
    // from keepFirst on are the computed ones a later visit copies.
    struct Visit {
        const char* hap = nullptr;
        int length = 0;
        int prefix = 0, suffix = 0;
        int copiedTo = 0, copyFirst = 0, keepFirst = 0, keepCount = 0;
    };
    struct Keep {
        int column, slot;
        bool whole;
    };

    // The visits of haplotypes in order, keeping at most maxSlots columns;
    // a copy that would need more is left to computing.
    void build(const std::vector<Allele>& haplotypes, const std::vector<int>& order, int maxSlots);
    void clear();
    // Visit v, or null past the list.
    const Visit* visit(size_t v) const { return v < visits_.size() ? &visits_[v] : nullptr; }
    int slots() const { return slots_; }
    int copySlot(const Visit& visit, int column) const {
        return copySlots_[size_t(visit.copyFirst + column - visit.suffix - 1)];
    }
    // Whether the copy of column must carry the whole read; if not, only the
    // first read row's deletion value is read before the column is
    // overwritten.
    bool copyWhole(const Visit& visit, int column) const {
        return copyWhole_[copyIndex(visit, column)] != 0;
    }
    const Keep* keeps(const Visit& visit) const { return keeps_.data() + visit.keepFirst; }

private:
    void markWholeCopies();
    static size_t copyIndex(const Visit& visit, int column) {
        return size_t(visit.copyFirst + column - visit.suffix - 1);
    }
    void listKeeps();

    std::vector<Visit> visits_;
    // Per visit its columns 0..reach: the visit that computed each and the
    // slot it is kept in (-1: none), from first_[v] on.
    std::vector<int> owners_, slotOf_, reach_;
    std::vector<size_t> first_;
    std::vector<int> copySlots_;
    std::vector<char> copyWhole_, slotWhole_;
    std::vector<Keep> keeps_;
    int slots_ = 0;
};
