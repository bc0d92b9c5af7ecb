// The evaluators of whole records: overlap with the comparison track,
// record and genotype classes, Ti/Tv, and the validation matrix.
//
// Counters are 64 bits wide throughout: a whole-genome dbSNP track has
// close to a billion records, and every one is counted.
#include <cinttypes>

#include "algo/varcal/eval/EvaluatorCounters.h"
#include "algo/varcal/eval/Evaluators.h"
#include "algo/varcal/eval/ReportText.h"

namespace {
using Columns = EvaluatorColumns;

// The single int64_t signature accepts a literal 0; with appendCount's signed and unsigned
// overloads an int argument would be ambiguous.
void appendSigned(std::string& out, int64_t value) { appendf(out, "\t%" PRId64, value); }
}  // namespace

// ---- CompOverlap ----

namespace {
// Each counter counts a subset of the one before it: AT_COMP never exceeds EVAL, nor CONCORDANT
// AT_COMP. The unsigned subtraction in printRow relies on this.
enum CompOverlapCounter { EVAL, AT_COMP, CONCORDANT, COMP_OVERLAP_COUNTERS };
using CompOverlapCounters = CounterArray<uint64_t, COMP_OVERLAP_COUNTERS>;
}  // namespace

void CompOverlap::update(EvaluatorCell& cell, const VariantPair& pair) const {
    if (!pair.eval.record) return;
    CompOverlapCounters& c = countersIn<CompOverlapCounters>(cell);
    ++c[EVAL];
    // A filtered comparison record is treated as absent, so its site ends up among the novel ones
    // in printRow.
    if (!pair.comp.record || !isUnfiltered(pair.comp)) return;
    ++c[AT_COMP];
    if (allelesConcordant(pair.eval, pair.comp)) ++c[CONCORDANT];
}

void CompOverlap::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    addCounters<CompOverlapCounters>(mine, other);
}

const Columns& CompOverlap::getColumns() const {
    static const Columns columns = {{"nEvalVariants", "%d"}, {"novelSites", "%d"},  {"nVariantsAtComp", "%d"},
                                    {"compRate", "%.2f"},    {"nConcordant", "%d"}, {"concordantRate", "%.2f"}};
    return columns;
}

void CompOverlap::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int) const {
    const CompOverlapCounters& c = countersOf<CompOverlapCounters>(cell);
    // With EVAL 200, AT_COMP 150 and CONCORDANT 120 the row reads 200, 50, 150, 75.00, 120, 80.00.
    // The last rate is over the sites at a comparison record, not over all evaluated ones.
    appendCount(out, c[EVAL]);
    appendCount(out, c[EVAL] - c[AT_COMP]);
    appendCount(out, c[AT_COMP]);
    appendFixed2(out, ratio(double(c[AT_COMP]), double(c[EVAL])) * 100);
    appendCount(out, c[CONCORDANT]);
    appendFixed2(out, ratio(double(c[CONCORDANT]), double(c[AT_COMP])) * 100);
}

// ---- CountVariants ----

namespace {
// A called locus lands in exactly one of REF_LOCI, SYMBOLIC and VARIANT_LOCI, and a variant locus
// in exactly one of SNPS, MNPS, INSERTIONS, DELETIONS, COMPLEX and MIXED. A new type has to keep
// both sums.
enum CountVariantsCounter {
    CALLED_LOCI, REF_LOCI, VARIANT_LOCI, SNPS, MNPS, INSERTIONS, DELETIONS, SYMBOLIC, MIXED, COMPLEX,
    NO_CALLS, HETS, HOM_REF, HOM_VAR, SINGLETONS, HOM_DERIVED, COUNT_VARIANTS_COUNTERS
};
using CountVariantsCounters = CounterArray<uint64_t, COUNT_VARIANTS_COUNTERS>;

// An indel record with one ALT allele whose first base is REF's: an
// insertion when REF is that base alone, a deletion when ALT is; any other
// indel record is complex.
CountVariantsCounter indelKind(const TrackVariant& eval) {
    const Allele& ref = eval.ref;
    const Allele& alt = eval.alt;
    // The length tests come first so that bases[0] is read only from a non-empty allele. altCount
    // matters because alt holds just the first ALT allele. REF AT with ALT ATTT starts alike but
    // has no allele of one base, so it is complex.
    if (ref.length < 1 || alt.length < 1 || ref.bases[0] != alt.bases[0] || eval.altCount != 1) return COMPLEX;
    if (ref.length == 1) return INSERTIONS;
    if (alt.length == 1) return DELETIONS;
    return COMPLEX;
}
}  // namespace

void CountVariants::update(EvaluatorCell& cell, const VariantPair& pair) const {
    const TrackVariant& eval = pair.eval;
    if (!eval.record) return;
    CountVariantsCounters& c = countersIn<CountVariantsCounters>(cell);
    const GenotypeTally& genotypes = *eval.genotypes;
    c[NO_CALLS] += uint64_t(genotypes.noCalls);
    c[HOM_REF] += uint64_t(genotypes.homRefs);
    c[HOM_VAR] += uint64_t(genotypes.homVars);
    c[HETS] += uint64_t(genotypes.hets);
    // One ALT allele over the samples means one HET and no HOM_VAR. Only SNP and MNP records use
    // the flag.
    const bool singleton = genotypes.altAlleles() == 1;
    ++c[CALLED_LOCI];
    // The mask is compared whole, so a case matches only records with that one type. SNP with
    // INDEL gives 1 | 2 = 3 and falls to default, as does a symbolic allele next to a SNP (9).
    // Symbolic alleles alone do not make a variant locus.
    switch (eval.typeMask) {
        case 0: ++c[REF_LOCI]; break;
        case TrackVariant::SNP:
            ++c[VARIANT_LOCI];
            ++c[SNPS];
            if (singleton) ++c[SINGLETONS];
            break;
        case TrackVariant::INDEL:
            ++c[VARIANT_LOCI];
            ++c[indelKind(eval)];
            break;
        case TrackVariant::MNP:
            ++c[VARIANT_LOCI];
            ++c[MNPS];
            if (singleton) ++c[SINGLETONS];
            break;
        case TrackVariant::SYMBOLIC: ++c[SYMBOLIC]; break;
        default:
            ++c[VARIANT_LOCI];
            ++c[MIXED];
            break;
    }
}

void CountVariants::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    addCounters<CountVariantsCounters>(mine, other);
}

const Columns& CountVariants::getColumns() const {
    static const Columns columns = {
        {"nProcessedLoci", "%d"},   {"nCalledLoci", "%d"},           {"nRefLoci", "%d"},
        {"nVariantLoci", "%d"},     {"variantRate", "%.8f"},         {"variantRatePerBp", "%.8f"},
        {"nSNPs", "%d"},            {"nMNPs", "%d"},                 {"nInsertions", "%d"},
        {"nDeletions", "%d"},       {"nComplex", "%d"},              {"nSymbolic", "%d"},
        {"nMixed", "%d"},           {"nNoCalls", "%d"},              {"nHets", "%d"},
        {"nHomRef", "%d"},          {"nHomVar", "%d"},               {"nSingletons", "%d"},
        {"nHomDerived", "%d"},      {"heterozygosity", "%.2e"},      {"heterozygosityPerBp", "%.2f"},
        {"hetHomRatio", "%.2f"},    {"indelRate", "%.2e"},           {"indelRatePerBp", "%.2f"},
        {"insertionDeletionRatio", "%.2f"}};
    return columns;
}

void CountVariants::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int) const {
    const CountVariantsCounters& c = countersOf<CountVariantsCounters>(cell);
    // Read through the pointer at print time, so the total has to be complete before a row is
    // printed.
    const uint64_t loci = *processedLoci_;
    // Complex records count in both indel rates, but on neither side of the insertion/deletion
    // ratio.
    const double indels = double(c[INSERTIONS] + c[DELETIONS] + c[COMPLEX]);
    appendCount(out, loci);
    appendCount(out, c[CALLED_LOCI]);
    appendCount(out, c[REF_LOCI]);
    appendCount(out, c[VARIANT_LOCI]);
    // The two rates are inverses: 3000 variants in 3000000 loci give 0.00100000 and 1000.00000000.
    // With no variants the second reads as the number of loci, since ratio then divides by 1.
    appendf(out, "\t%.8f", ratio(double(c[VARIANT_LOCI]), double(loci)));
    appendf(out, "\t%.8f", ratio(double(loci), double(c[VARIANT_LOCI])));
    // The list follows the columns, not the enum, where COMPLEX stands after SYMBOLIC and MIXED.
    for (CountVariantsCounter counter :
         {SNPS, MNPS, INSERTIONS, DELETIONS, COMPLEX, SYMBOLIC, MIXED, NO_CALLS, HETS, HOM_REF, HOM_VAR, SINGLETONS,
          HOM_DERIVED})
        appendCount(out, c[counter]);
    appendf(out, "\t%.2e", ratio(double(c[HETS]), double(loci)));
    appendFixed2(out, ratio(double(loci), double(c[HETS])));
    appendFixed2(out, ratio(double(c[HETS]), double(c[HOM_VAR])));
    appendf(out, "\t%.2e", ratio(indels, double(loci)));
    appendFixed2(out, ratio(double(loci), indels));
    appendFixed2(out, ratio(double(c[INSERTIONS]), double(c[DELETIONS])));
}

// ---- TiTvVariantEvaluator ----

namespace {
enum TiTvCounter { TI, TV, TI_IN_COMP, TV_IN_COMP, TI_DERIVED, TV_DERIVED, TITV_COUNTERS };
using TiTvCounters = CounterArray<uint64_t, TITV_COUNTERS>;

// The type alone is not enough: REF A with ALT G,T is also of type SNP, but isTransition is given
// only the first ALT allele.
bool isBiallelicSnp(const TrackVariant& side) {
    return side.record && side.typeMask == TrackVariant::SNP && side.altCount == 1;
}
}  // namespace

void TiTvVariantEvaluator::update(EvaluatorCell& cell, const VariantPair& pair) const {
    // The sides are counted independently: one pair can add to both, and a pair without an
    // evaluation record still adds to the comparison's counters.
    if (isBiallelicSnp(pair.eval))
        ++countersIn<TiTvCounters>(cell)[isTransition(pair.eval.alt, pair.eval.ref) ? TI : TV];
    if (isBiallelicSnp(pair.comp))
        ++countersIn<TiTvCounters>(cell)[isTransition(pair.comp.alt, pair.comp.ref) ? TI_IN_COMP : TV_IN_COMP];
}

void TiTvVariantEvaluator::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    addCounters<TiTvCounters>(mine, other);
}

const Columns& TiTvVariantEvaluator::getColumns() const {
    static const Columns columns = {{"nTi", "%d"},       {"nTv", "%d"},        {"tiTvRatio", "%.2f"},
                                    {"nTiInComp", "%d"}, {"nTvInComp", "%d"},  {"TiTvRatioStandard", "%.2f"},
                                    {"nTiDerived", "%d"}, {"nTvDerived", "%d"}, {"tiTvDerivedRatio", "%.2f"}};
    return columns;
}

void TiTvVariantEvaluator::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int) const {
    const TiTvCounters& c = countersOf<TiTvCounters>(cell);
    // Three columns per pair of counters: 20 transitions and 10 transversions print 20, 10, 2.00.
    // Without transversions the ratio reads as the transition count.
    for (const auto& [ti, tv] : {std::pair{TI, TV}, std::pair{TI_IN_COMP, TV_IN_COMP}, std::pair{TI_DERIVED, TV_DERIVED}}) {
        appendCount(out, c[ti]);
        appendCount(out, c[tv]);
        appendFixed2(out, ratio(double(c[ti]), double(c[tv])));
    }
}

// ---- ValidationReport ----

namespace {
constexpr int STATES = 4;
using ValidationCounters = CounterArray<int64_t, STATES * STATES>;  // [comparison state][evaluation state]
}  // namespace

ValidationReport::State ValidationReport::state(const TrackVariant& side) {
    // The order of the tests decides: a record with no type is a no-call even when filtered, and a
    // filtered one stays FILTERED whatever its genotypes.
    if (!side.record || side.typeMask == 0) return NO_CALL;
    if (!isUnfiltered(side)) return FILTERED;
    // Monomorphic needs evidence from the samples: a record without sample columns has no ALT
    // alleles tallied either, but counts as polymorphic.
    if (side.genotypes->firstSampleGiven && side.genotypes->altAlleles() == 0) return MONOMORPHIC;
    return POLYMORPHIC;
}

void ValidationReport::update(EvaluatorCell& cell, const VariantPair& pair) const {
    // A missing evaluation record is not skipped: state gives it NO_CALL, so a miss at a
    // polymorphic comparison site becomes a false negative. Comparison state 2 and evaluation
    // state 1 go to counter 2 * 4 + 1 = 9.
    if (!pair.comp.record) return;
    ++countersIn<ValidationCounters>(cell)[size_t(state(pair.comp) * STATES + state(pair.eval))];
}

void ValidationReport::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    addCounters<ValidationCounters>(mine, other);
}

const Columns& ValidationReport::getColumns() const {
    // The CompMono and CompPoly names depend on the numbering of State, because printRow walks the
    // evaluation states from 0 to 3.
    static const Columns columns = {
        {"nComp", "%d"},  {"TP", "%d"}, {"FP", "%d"}, {"FN", "%d"}, {"TN", "%d"},
        {"sensitivity", "%.2f"}, {"specificity", "%.2f"}, {"PPV", "%.2f"}, {"FDR", "%.2f"},
        {"CompMonoEvalNoCall", "%d"}, {"CompMonoEvalFiltered", "%d"}, {"CompMonoEvalMono", "%d"},
        {"CompMonoEvalPoly", "%d"}, {"CompPolyEvalNoCall", "%d"}, {"CompPolyEvalFiltered", "%d"},
        {"CompPolyEvalMono", "%d"}, {"CompPolyEvalPoly", "%d"}, {"CompFiltered", "%d"},
        {"nDifferentAlleleSites", "%d"}};
    return columns;
}

void ValidationReport::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int) const {
    const ValidationCounters& c = countersOf<ValidationCounters>(cell);
    auto m = [&](int comp, int eval) { return c[size_t(comp * STATES + eval)]; };
    int64_t rowSums[STATES] = {};
    int64_t all = 0;
    for (int comp = 0; comp < STATES; ++comp)
        for (int eval = 0; eval < STATES; ++eval) rowSums[comp] += m(comp, eval);
    for (int64_t sum : rowSums) all += sum;
    // FN and TN are the remainders of their rows, so no-call and filtered evaluation records fall
    // there too. With 90 polymorphic sites, 80 of them tp, and 20 monomorphic, 5 of them fp: FN
    // 10, TN 15, sensitivity 88.89, specificity 75.00, PPV 94.12, FDR 5.88.
    const int64_t monomorphic = rowSums[MONOMORPHIC], polymorphic = rowSums[POLYMORPHIC];
    const int64_t tp = m(POLYMORPHIC, POLYMORPHIC), fp = m(MONOMORPHIC, POLYMORPHIC);
    appendSigned(out, all);
    appendSigned(out, tp);
    appendSigned(out, fp);
    appendSigned(out, polymorphic - tp);
    appendSigned(out, monomorphic - fp);
    // An empty denominator reads as a perfect score, 100 or, for FDR, 0; ratio would give 0
    // throughout.
    appendFixed2(out, polymorphic < 1 ? 100.0 : double(tp) * 100 / double(polymorphic));
    appendFixed2(out, monomorphic < 1 ? 100.0 : double(monomorphic - fp) * 100 / double(monomorphic));
    appendFixed2(out, tp + fp < 1 ? 100.0 : double(tp) * 100 / double(tp + fp));
    appendFixed2(out, tp + fp < 1 ? 0.0 : 100 - double(tp) * 100 / double(tp + fp));
    for (int comp : {MONOMORPHIC, POLYMORPHIC})
        for (int eval = 0; eval < STATES; ++eval) appendSigned(out, m(comp, eval));
    appendSigned(out, rowSums[FILTERED]);
    appendSigned(out, 0);
}
