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
    // In a VariantContext: refTail, the number of trailing REF bases written
    // after the allele's own text. In a haplotype list: non-zero for the
    // reference haplotype (see isReference).
    int refTail = 0;

    bool isSymbolic() const { return length == 1 && static_cast<unsigned char>(bases[0]) < 32; }
    bool isReference() const { return refTail != 0; }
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
