#pragma once
#include <cstdint>
#include <vector>

#include "readdata/genome/Allele.h"
#include "readdata/vcf/VCFRecord.h"

// What the evaluators see of one VCF record of one track, and the tests on
// records that several of them share.

// The genotype of one sample column, read from the start of the column (GT
// must be the first FORMAT key).
enum class GenotypeClass : int8_t { UNPARSED = -1, NO_CALL = 0, HOM_REF = 1, HOM_VAR = 2, HET = 3 };

// The genotype classes of one record's sample columns with their tallies.
// A record without sample columns has one UNPARSED entry.
struct GenotypeTally {
    std::vector<GenotypeClass> classes;
    int noCalls = 0;
    int homRefs = 0;
    int homVars = 0;
    int hets = 0;
    // The first sample column holds text.
    bool firstSampleGiven = false;

    // Reads the sample columns of record; the vector keeps its room.
    void read(const VCFRecord& record);
    // ALT alleles over the samples: 2 per HOM_VAR, 1 per HET.
    int altAlleles() const { return 2 * homVars + hets; }
};

// The class of one sample column's text [begin, end).
GenotypeClass genotypeClass(const char* begin, const char* end);

// One record of one track as the evaluators see it; a side without a record
// has track -1 or the track it is counted under, and all else 0.
struct TrackVariant {
    enum TypeBits { SNP = 1, INDEL = 2, MNP = 4, SYMBOLIC = 8 };

    const VCFRecord* record = nullptr;
    int track = -1;
    int typeMask = 0;   // OR of TypeBits over the ALT alleles that differ from REF
    int altCount = 0;   // ALT alleles other than "."
    Allele ref;         // refTail always 0
    Allele alt;         // the first ALT allele, also when it is "."
    // The record's sample columns, filled by the engine before counting.
    const GenotypeTally* genotypes = nullptr;

    TrackVariant() = default;
    TrackVariant(const VCFRecord* record, int track);

    const char* filter() const { return record->column(VCFRecord::FILTER); }
};

// An evaluation side and a comparison side.
struct VariantPair {
    TrackVariant eval;
    TrackVariant comp;
};

// How well an evaluation record and a comparison record at one position
// match: 0 not at all (other types), 1 of one type, 2 the same REF and
// first ALT allele. 1 also when either has no type.
int compareAlleles(const TrackVariant& eval, const TrackVariant& comp);

// FILTER is empty, "." or "PASS".
bool isUnfiltered(const TrackVariant& side);

// Calls visit(allele) for REF and then for every piece of the ALT column
// split at "," ("." included); a symbolic piece is its text. Stops early
// when visit returns false; returns whether every call returned true.
template <class Visit>
bool forEachAllele(const TrackVariant& side, Visit&& visit);
// The same over the ALT pieces alone.
template <class Visit>
bool forEachAltAllele(const TrackVariant& side, Visit&& visit);

// Every allele of the evaluation record's list is among the comparison
// record's, or, when both have one ALT allele, REF and ALT of the
// evaluation record are each REF or ALT of the comparison record.
bool allelesConcordant(const TrackVariant& eval, const TrackVariant& comp);

// A transition by the first bases of the two alleles: A<->G or C<->T.
bool isTransition(const Allele& alt, const Allele& ref);

// An ALT piece of text and length: "." pieces are kept.
inline Allele allelePiece(const char* text, int length) { return Allele{text, length, 0}; }

template <class Visit>
bool forEachAltAllele(const TrackVariant& side, Visit&& visit) {
    const char* item = side.record->column(VCFRecord::ALT);
    for (;;) {
        const char* stop = item;
        while (*stop && *stop != ',') ++stop;
        if (!visit(allelePiece(item, int(stop - item)))) return false;
        if (!*stop) return true;
        item = stop + 1;
    }
}

template <class Visit>
bool forEachAllele(const TrackVariant& side, Visit&& visit) {
    if (!visit(side.ref)) return false;
    return forEachAltAllele(side, visit);
}
