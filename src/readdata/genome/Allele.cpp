/*
 * Supplies the two constant alleles over static bytes, so their pointers never dangle.
 */
#include "readdata/genome/Allele.h"

const Allele& non_ref_allele() {
    static const char code = Allele::NON_REF_CODE;
    static const Allele allele{&code, 1, 0};
    return allele;
}

const Allele& star_allele() {
    static const Allele allele{"*", 1, 0};
    return allele;
}
