/*
 * Holds constant tables of the header lines for the caller's own annotation keys, and looks a key
 * up in them. Each annotator points to an array of rows closed by a null id; a lookup walks the
 * arrays in order and hands back both the annotator and the matching row.
 */
#include "algo/onco/varedodureva/TumorNormalAnnotators.h"

#include <iterator>

namespace {
// The leading number tells the caller's setup where to declare the key: non-zero for FORMAT, 0 for
// INFO.
const HeaderDef OXOG_READ_COUNTS[] = {
    {1, "ALT_F1R2", "1", "Integer", "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {1, "ALT_F2R1", "1", "Integer", "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {1, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {1, "REF_F1R2", "1", "Integer", "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {1, "REF_F2R1", "1", "Integer", "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const HeaderDef BASE_QUAL_SUM_PER_ALLELE[] = {
    {1, "QSS", "A", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Has just the closing row, so the lookup passes over it without a match.
const HeaderDef DEPTH_PER_ALLELE[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};

const HeaderDef TANDEM_REPEAT[] = {
    {0, "RPA", ".", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {0, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {0, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const TumorNormalAnnotator ANNOTATORS[] = {
    {"OxoGReadCountsAnnotator", OXOG_READ_COUNTS},
    {"BaseQualSumPerAlleleAnnotator", BASE_QUAL_SUM_PER_ALLELE},
    {"DepthPerAlleleAnnotator", DEPTH_PER_ALLELE},
    {"TandemRepeatAnnotator", TANDEM_REPEAT},
};
}  // namespace

const TumorNormalAnnotator* tumor_normal_annotators(size_t& count) {
    count = std::size(ANNOTATORS);
    return ANNOTATORS;
}

// row is written on a match alone; after a null result it still holds whatever the caller put
// there.
const TumorNormalAnnotator* find_tumor_normal_annotator(std::string_view key, const HeaderDef*& row) {
    // As in the shared registry, a later declaration of a key would win.
    const TumorNormalAnnotator* found = nullptr;
    for (const TumorNormalAnnotator& annotator : ANNOTATORS)
        for (const HeaderDef* def = annotator.definitions; def->id; ++def)
            if (key == def->id) {
                found = &annotator;
                row = def;
            }
    return found;
}
