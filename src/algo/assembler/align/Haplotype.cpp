/*
 * Manages the bases of haplotypes and turns their CIGARs into variant events. Constructed and
 * storage-copied haplotypes own a private array, while views borrow theirs, and ownsBases tells
 * the destructor which case applies. eventsFromCigar walks the CIGAR with one offset into each
 * sequence; its events point back at the haplotype and at the reference's contig name, so both
 * must outlive the event list.
 */
#include "algo/assembler/align/Haplotype.h"

#include <memory>

#include <boost/format.hpp>
#include <cmath>
#include <cstring>

std::string GenomeLoc::toString() const {
    if (contig[0] == '\0') return "unmapped";
    return (boost::format("%s:%d-%d") % contig % start % stop).str();
}

char* copyBases(const char* src, size_t len) {
    // An empty source still gets an array of its own, so delete[] applies to every result.
    char* out = new char[len == 0 ? 2 : len + 1];
    if (len == 0) {
        out[0] = out[1] = '\0';
        return out;
    }
    strncpy(out, src, len);
    out[len] = '\0';
    return out;
}

Haplotype::Haplotype(const char* source, uint64_t n, bool reference)
    : bases(copyBases(source, n)), length(n), isRef(reference), ownsBases(true) {}

Haplotype* Haplotype::storageCopy(const Haplotype& source) {
    // Held until complete: copying the CIGAR may run out of memory.
    std::unique_ptr<Haplotype> copy(new Haplotype(source.bases, source.length, source.isRef));
    copy->genomeLoc = source.genomeLoc;
    copy->score = source.score;
    copy->cigar = source.cigar;
    return copy.release();
}

// ownsBases keeps its default of false, so source must stay valid for as long as the view is used.
Haplotype* Haplotype::view(char* source, uint64_t n, bool reference) {
    Haplotype* h = new Haplotype();
    h->bases = source;
    h->length = n;
    h->isRef = reference;
    return h;
}

Haplotype::~Haplotype() {
    if (ownsBases && bases) delete[] bases;
}

namespace {
void appendEvent(EventMap& out, int32_t type, const Haplotype& ref, int32_t start, int32_t stop,
                 const Haplotype* hap, int32_t offset, int32_t length) {
    GenomeLoc loc;
    loc.contigIndex = ref.genomeLoc.contigIndex;
    loc.contig = ref.genomeLoc.contig;
    loc.start = start;
    loc.stop = stop;
    out.push_back({type, loc, hap, offset, length});
}
}  // namespace

void Haplotype::eventsFromCigar(const Haplotype& ref, EventMap& out) const {
    const int32_t refStart = ref.genomeLoc.start;
    // Offsets count from the reference haplotype's first base: a haplotype starting at 103 against
    // a reference starting at 100 begins at offset 3.
    int32_t refOffset = genomeLoc.start - refStart;
    int32_t hapOffset = 0;
    const size_t count = cigar.size();
    for (size_t i = 0; i < count; ++i) {
        const CigarElement& e = cigar[i];
        const int32_t n = e.length;
        if (isMatchingOperator(e.op)) {
            for (int32_t j = 0; j < n; ++j)
                if (bases[hapOffset + j] != ref.bases[refOffset + j])
                    appendEvent(out, HAPLOTYPE_SUBSTITUTION, ref, refStart + refOffset + j,
                                refStart + refOffset + j + 1, this, hapOffset + j, 1);
            refOffset += n;
            hapOffset += n;
        } else if (e.op == CigarOperator::I) {
            // An insertion at either end of the CIGAR has no anchor on both sides.
            if (refOffset > 0 && i != 0 && i + 1 != count)
                appendEvent(out, HAPLOTYPE_INSERTION, ref, refStart + refOffset - 1, refStart + refOffset, this,
                            hapOffset - 1, n + 1);
            hapOffset += n;
        } else if (e.op == CigarOperator::D) {
            // With both starts at 100, 5M2D5M gives the location 104-107 and the single anchor
            // base at offset 4. Unlike an insertion, a deletion that ends the CIGAR is reported
            // too.
            if (refOffset > 0)
                appendEvent(out, HAPLOTYPE_DELETION, ref, refStart + refOffset - 1, refStart + refOffset + n, this,
                            hapOffset - 1, 1);
            refOffset += n;
        } else {
            // Clips and skips give no event but must still move the offsets, or later elements
            // would compare the wrong bases.
            if (e.op->consumesReferenceBases) refOffset += n;
            if (e.op->consumesReadBases) hapOffset += n;
        }
    }
}

std::string Haplotype::toString() const {
    // The score is printed in whole thousandths: -0.5 appears as -500*.001.
    const double scaled = std::round(1000.0 * score);
    return (boost::format("bases=%s,len=%d,GenomeLoc=%s,isRef=%c,score=%d*.001,cigar=%s") %
            std::string(bases, length) % length % genomeLoc.toString() % (isRef ? 't' : 'f') %
            int32_t(scaled) % cigar.toString())
        .str();
}

// Comparing lengths first means strncmp only sees equally long sequences: TTTT sorts before AAAAA.
bool HaplotypeBasesLess::operator()(const Haplotype* a, const Haplotype* b) const {
    if (a == b) return false;
    if (a->length != b->length) return a->length < b->length;
    if (a->bases == b->bases) return false;
    return strncmp(a->bases, b->bases, a->length) < 0;
}

void printHaplotypes(FILE* out, const Haplotype& hap, const Haplotype& ref) {
    EventMap events;
    hap.eventsFromCigar(ref, events);
    fprintf(out, "%s,events=EventMap{", hap.toString().c_str());
    // An allele is a slice of the haplotype's bases without its own NUL, so the precision limits
    // what is printed.
    for (const HaplotypeEvent& e : events)
        fprintf(out, "%s/%.*s,", e.loc.toString().c_str(), e.length, e.haplotype->bases + e.offset);
    fputc('}', out);
}
