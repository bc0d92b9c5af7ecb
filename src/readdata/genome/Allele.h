#pragma once
#include <cstring>

// One allele as the variant callers and the variant files pass it around:
// a view of bytes owned elsewhere (the reference window, a haplotype, a
// reference-confidence block), its length and one more int whose meaning
// depends on the list that holds the allele.
//
// A single byte below 32 is not a base but a symbolic allele code (see
// readdata/vcf/SymbolicAllele.h); the two codes every caller needs are fixed.
struct Allele {
    static constexpr char STAR_DELETION_CODE = 4;  // "<*:DEL>"
    static constexpr char NON_REF_CODE = 14;       // "<NON_REF>"

    const char* bases = nullptr;
    int length = 0;
    // One int that each kind of list uses under its own name; a list writes
    // and reads only that one.
    union {
        // A VariantContext's allele: the number of trailing REF bases
        // written after the allele's own text.
        int refTail = 0;
        // A haplotype list: non-zero for the reference haplotype.
        int referenceFlag;
        // The Genotyper's indel candidate: the bases it adds to the
        // reference (negative for a deletion), from which the alleles are
        // trimmed to their common anchor.
        int lengthChange;
        // The Rozazazedu's site allele before the trim: the reference bases
        // at the end of its own bases that the trim may drop.
        int refSuffix;
        // A joint-genotyping input's allele: the number of the merged allele
        // it becomes (from 1), 0 for its NON_REF, -1 for none.
        int mergedNumber;
    };

    // An allele of a haplotype list.
    static Allele haplotype(const char* bases, int length, bool isReference) {
        Allele allele{bases, length, 0};
        allele.referenceFlag = isReference ? 1 : 0;
        return allele;
    }

    bool isSymbolic() const { return length == 1 && static_cast<unsigned char>(bases[0]) < 32; }
    bool isReference() const { return referenceFlag != 0; }
};

static_assert(sizeof(Allele) == 16, "alleles are copied by value in hot lists");

// Equal alleles have the same bytes; which list they came from (the third
// int) does not matter.
inline bool operator==(const Allele& a, const Allele& b) {
    return a.length == b.length && (a.length <= 0 || std::memcmp(a.bases, b.bases, size_t(a.length)) == 0);
}

// The process-wide constant alleles, built at start-up and valid for the
// whole run: the symbolic NON_REF allele and the spanning-deletion star "*".
const Allele& non_ref_allele();
const Allele& star_allele();

// Whether the allele is the symbolic NON_REF allele, by length and bytes.
inline bool isNonRefAllele(const Allele& allele) { return allele == non_ref_allele(); }
