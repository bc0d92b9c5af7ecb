/*
 * Turns one VCF record into what the evaluators count: REF, the first ALT allele, a mask of the
 * types among the ALT alleles and, read separately, a genotype class per sample with tallies. The
 * tests on pairs work from the mask and counts the constructor leaves, and allelesConcordant walks
 * the ALT column again when it needs the whole list. The filter and whole-list tests need a side
 * with a record.
 */
#include "algo/varcal/eval/TrackVariant.h"

#include <cstring>

namespace {
// A symbolic allele ("<DEL>", "<NON_REF>") keeps its own text: the
// evaluators only ever compare alleles for equality, and distinct names
// stay distinct without a table of codes that a file with many names
// ("<CN0>" ... "<CN40>") could exhaust.
bool isSymbolicText(const Allele& allele) {
    return allele.length > 2 && allele.bases[0] == '<' && allele.bases[allele.length - 1] == '>';
}

bool isNoAllele(const Allele& allele) { return allele.length == 1 && allele.bases[0] == '.'; }

// "%d" as scanf reads it: blanks, a sign, digits; false without a digit.
bool scanInteger(const char*& at, const char* end, long& value) {
    while (at < end && (*at == ' ' || (*at >= '\t' && *at <= '\r'))) ++at;
    bool negative = false;
    if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
    if (at == end || *at < '0' || *at > '9') return false;
    long result = 0;
    // Once the value reaches 1000000000 further digits are consumed but not added, so a long run
    // is passed over without growing the result.
    for (; at < end && *at >= '0' && *at <= '9'; ++at)
        if (result < 1000000000L) result = result * 10 + (*at - '0');
    value = negative ? -result : result;
    return true;
}

// A transition has the purine or pyrimidine partner.
char transitionPartner(char base) {
    switch (base) {
        case 'A': return 'G';
        case 'G': return 'A';
        case 'C': return 'T';
        case 'T': return 'C';
        default: return 0;
    }
}
}  // namespace

GenotypeClass genotypeClass(const char* begin, const char* end) {
    // Three characters decide, so ./.:0:0 is a no-call too. A lone . and a half call such as 0/.
    // fail the number scans below and are UNPARSED.
    if (end - begin >= 3 && begin[0] == '.' && (begin[1] == '/' || begin[1] == '|') && begin[2] == '.')
        return GenotypeClass::NO_CALL;
    const char* at = begin;
    long first = 0, second = 0;
    if (!scanInteger(at, end, first) || at == end) return GenotypeClass::UNPARSED;
    const char separator = *at++;
    if (!scanInteger(at, end, second)) return GenotypeClass::UNPARSED;
    if (separator != '/' && separator != '|') return GenotypeClass::UNPARSED;
    if (first != second) return GenotypeClass::HET;
    return first == 0 ? GenotypeClass::HOM_REF : GenotypeClass::HOM_VAR;
}

void GenotypeTally::read(const VCFRecord& record) {
    classes.clear();
    noCalls = homRefs = homVars = hets = 0;
    const char* column = record.column(VCFRecord::FIRST_SAMPLE);
    firstSampleGiven = *column != '\0' && *column != '\t';
    for (;;) {
        const char* stop = std::strchr(column, '\t');
        const char* end = stop ? stop : column + std::strlen(column);
        const GenotypeClass type = genotypeClass(column, end);
        // Each column gets an entry, UNPARSED ones too, so classes stays in step with the samples
        // while the tallies may add up to less.
        classes.push_back(type);
        switch (type) {
            case GenotypeClass::NO_CALL: ++noCalls; break;
            case GenotypeClass::HOM_REF: ++homRefs; break;
            case GenotypeClass::HOM_VAR: ++homVars; break;
            case GenotypeClass::HET: ++hets; break;
            case GenotypeClass::UNPARSED: break;
        }
        if (!stop) return;
        column = stop + 1;
    }
}

TrackVariant::TrackVariant(const VCFRecord* record, int track) : record(record), track(track) {
    const char* refText = record->column(VCFRecord::REF);
    ref = Allele{refText, int(std::strlen(refText)), 0};
    bool first = true;
    forEachAltAllele(*this, [&](const Allele& allele) {
        if (first) alt = allele;
        first = false;
        if (isNoAllele(allele)) return true;
        ++altCount;
        if (allele == ref) return true;
        // Symbolic text is tested before length, or its name would pass for an indel. REF A with
        // ALT G,AT sets SNP and INDEL, mask 3, with altCount 2.
        if (isSymbolicText(allele))
            typeMask |= SYMBOLIC;
        else if (allele.length != ref.length)
            typeMask |= INDEL;
        else
            typeMask |= ref.length == 1 ? SNP : MNP;
        return true;
    });
}

int compareAlleles(const TrackVariant& eval, const TrackVariant& comp) {
    if (eval.typeMask == 0 || comp.typeMask == 0) return 1;
    if (eval.typeMask != comp.typeMask) return 0;
    // Only the first ALT allele is compared: REF A with ALT G,T against REF A with ALT G scores 2.
    if (!(eval.alt == comp.alt) || eval.ref.length != comp.ref.length) return 1;
    return eval.ref == comp.ref ? 2 : 1;
}

bool isUnfiltered(const TrackVariant& side) {
    const char* filter = side.filter();
    return filter[0] == '\0' || std::strcmp(filter, ".") == 0 || std::strcmp(filter, "PASS") == 0;
}

bool allelesConcordant(const TrackVariant& eval, const TrackVariant& comp) {
    if (eval.altCount == 1 && comp.altCount == 1) {
        const bool refMatches = eval.ref == comp.ref || eval.ref == comp.alt;
        const bool altMatches = eval.alt == comp.ref || eval.alt == comp.alt;
        return refMatches && altMatches;
    }
    return forEachAllele(eval, [&](const Allele& allele) {
        // The inner visit returns false at the first match, so the negation means found. The test
        // is one-sided: A and G are all among A, G and T, but not the other way round.
        return !forEachAllele(comp, [&](const Allele& other) { return !(other == allele); });
    });
}

bool isTransition(const Allele& alt, const Allele& ref) {
    if (alt.length < 1 || ref.length < 1) return false;
    const char partner = transitionPartner(ref.bases[0]);
    return partner != 0 && alt.bases[0] == partner;
}
