#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "algo/assembler/align/Cigar.h"

// A span of one contig, [start, stop).
struct GenomeLoc {
    int32_t contigIndex = 0;
    int32_t start = 0;
    int32_t stop = 0;
    const char* contig = "";  // not owned; "" when unset

    std::string toString() const;
};

struct HaplotypeEvent;
using EventMap = std::list<HaplotypeEvent>;

// A candidate sequence of one region with its CIGAR against the reference
// haplotype. Deleted through a Haplotype pointer only.
class Haplotype {
public:
    char* bases = nullptr;
    uint64_t length = 0;
    GenomeLoc genomeLoc;
    bool isRef = false;
    double score = 0;
    Cigar cigar;
    bool ownsBases = false;

    // An owning haplotype with a private copy of the bases.
    Haplotype(const char* bases, uint64_t length, bool isRef);
    // A private copy of the bases of source with its location, flag, score
    // and CIGAR.
    static Haplotype* storageCopy(const Haplotype& source);
    // Points into bases owned by someone else.
    static Haplotype* view(char* bases, uint64_t length, bool isRef);

    Haplotype(const Haplotype&) = delete;
    Haplotype& operator=(const Haplotype&) = delete;
    virtual ~Haplotype();

    void eventsFromCigar(const Haplotype& ref, EventMap& out) const;
    std::string toString() const;

private:
    Haplotype() = default;
};

// Named apart from the recalibration's EVENT_* (algo/deduzoz/RecalEntry.h):
// the driver's units see both headers, and so does a unity batch.
enum HaplotypeEventType : int32_t { HAPLOTYPE_SUBSTITUTION = 0, HAPLOTYPE_INSERTION = 1, HAPLOTYPE_DELETION = 2 };

// One variant implied by a haplotype's CIGAR; the alternate allele is
// haplotype->bases[offset, offset + length). Indels carry the reference base
// before them as their anchor.
struct HaplotypeEvent {
    int32_t type;
    GenomeLoc loc;
    const Haplotype* haplotype;
    int32_t offset;
    int32_t length;
};

// Shorter first; equal lengths by their bases. Two haplotypes with the same
// bases are equivalent, so a set keeps the first one inserted.
struct HaplotypeBasesLess {
    bool operator()(const Haplotype* a, const Haplotype* b) const;
};

// hap's description and its events against ref, without a line end.
void printHaplotypes(FILE* out, const Haplotype& hap, const Haplotype& ref);

// A new array of len + 1 characters: at most len characters of src (a NUL
// in src stops the copy and the rest is NUL), then a NUL. Freed with delete[].
char* copyBases(const char* src, size_t len);
