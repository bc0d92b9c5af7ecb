// The evaluators of indel lengths and of records with several ALT alleles.
#include <cinttypes>
#include <cstdlib>

#include "algo/varcal/eval/EvaluatorCounters.h"
#include "algo/varcal/eval/Evaluators.h"
#include "algo/varcal/eval/ReportText.h"

namespace {
using Columns = EvaluatorColumns;

}  // namespace

// ---- IndelLengthHistogram ----

namespace {
// One counter per length difference -10..10; the slot of difference 0,
// which no counted record has, holds the number of records counted.
constexpr int HISTOGRAM_SLOTS = 2 * IndelLengthHistogram::MAX_LENGTH + 1;
constexpr size_t TOTAL = IndelLengthHistogram::MAX_LENGTH;
using HistogramCounters = CounterArray<int64_t, HISTOGRAM_SLOTS>;

// The row's length difference: -10..-1, then 1..10.
int rowDifference(int row) {
    // Row 9 gives -1 and row 10 gives 1: the + 1 steps over difference 0, whose slot holds the
    // total.
    return row < IndelLengthHistogram::MAX_LENGTH ? row - IndelLengthHistogram::MAX_LENGTH
                                                  : row - IndelLengthHistogram::MAX_LENGTH + 1;
}
}  // namespace

void IndelLengthHistogram::update(EvaluatorCell& cell, const VariantPair& pair) const {
    const TrackVariant& eval = pair.eval;
    // The mask is compared whole, so a record that mixes an indel with another kind is left out.
    if (!eval.record || eval.typeMask != TrackVariant::INDEL || eval.altCount != 1) return;
    const Allele& ref = eval.ref;
    const Allele& alt = eval.alt;
    // The length tests come first because bases[0] is read only when both alleles have a base.
    if (ref.length < 1 || alt.length < 1 || ref.bases[0] != alt.bases[0]) return;
    // With neither allele a single base, as in REF "AT" and ALT "ATG", the record is no simple
    // insertion or deletion.
    if (ref.length != 1 && alt.length != 1) return;
    const int difference = alt.length - ref.length;
    // Keeps the index inside the array, and keeps 0 away from the slot of the total. Longer indels
    // are missing from the total too, so the shares are of the indels within range.
    if (difference == 0 || std::abs(difference) > MAX_LENGTH) return;
    // Created only for a record that counts; a stratum without one keeps an empty cell and gets no
    // rows.
    HistogramCounters& c = countersIn<HistogramCounters>(cell);
    // REF "A" and ALT "ATG" give difference 2 and slot 12.
    ++c[size_t(difference + MAX_LENGTH)];
    ++c[TOTAL];
}

// An empty mine is created zeroed, but other is dereferenced untested and must hold counters of
// this type.
void IndelLengthHistogram::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    addCounters<HistogramCounters>(mine, other);
}

// The formats are only quoted in the table's format line; printRow formats the values itself and
// must append them in this order.
const Columns& IndelLengthHistogram::getColumns() const {
    static const Columns columns = {{"Length", "%d"}, {"Freq", "%.2f"}};
    return columns;
}

void IndelLengthHistogram::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const {
    const HistogramCounters& c = countersOf<HistogramCounters>(cell);
    const int difference = rowDifference(row);
    appendf(out, "\t%d", difference);
    // A fraction, not a percentage: 3 of 12 counted indels give 0.25.
    appendFixed2(out, ratio(double(c[size_t(difference + MAX_LENGTH)]), double(c[TOTAL])));
}

// ---- IndelSummary ----

namespace {
// INS1 to INS3 and DEL1 to DEL3 must stay consecutive, since countIndelAllele computes their index
// from the length. The last name is the array size and must stay last.
enum IndelSummaryCounter {
    SUMMARY_SNPS, SINGLETON_SNPS, INDELS, SINGLETON_INDELS, GOLD_STANDARD, INDEL_SITES, MULTIALLELIC_INDEL_SITES,
    NOVEL_INDELS, SUMMARY_INSERTIONS, SUMMARY_DELETIONS, LARGE_DELETIONS, LARGE_INSERTIONS, FRAMESHIFT, IN_FRAME,
    SNP_HETS, SNP_HOMS, INDEL_HETS, INDEL_HOMS, INS1, INS2, INS3, DEL1, DEL2, DEL3, INDEL_SUMMARY_COUNTERS
};
using IndelSummaryCounters = CounterArray<int64_t, INDEL_SUMMARY_COUNTERS>;
// Longer indels than this are large.
constexpr int LARGE_INDEL = 10;

// Sorts one ALT allele by its length against REF; an allele of equal length adds nothing.
void countIndelAllele(IndelSummaryCounters& c, const Allele& allele, const Allele& ref) {
    const int difference = allele.length - ref.length;
    if (difference > 0) {
        ++c[SUMMARY_INSERTIONS];
        // Strictly longer: a difference of 10 is not large, 11 is.
        if (difference > LARGE_INDEL) ++c[LARGE_INSERTIONS];
        // A difference of 2 gives INS1 + 1, which is INS2; longer insertions have no counter of
        // their own.
        if (difference <= 3) ++c[size_t(INS1 + difference - 1)];
    } else if (difference < 0) {
        ++c[SUMMARY_DELETIONS];
        if (difference < -LARGE_INDEL) ++c[LARGE_DELETIONS];
        // The difference is negative, so subtracting it moves forward: -3 gives DEL1 + 3 - 1,
        // which is DEL3.
        if (difference >= -3) ++c[size_t(DEL1 - difference - 1)];
    }
}
}  // namespace

void IndelSummary::update(EvaluatorCell& cell, const VariantPair& pair) const {
    const TrackVariant& eval = pair.eval;
    if (!eval.record) return;
    // Created before the type is looked at: every stratum with an
    // evaluation record has a row.
    IndelSummaryCounters& c = countersIn<IndelSummaryCounters>(cell);
    // genotypes is read without a test, so an evaluation record must come with its genotype
    // counts.
    const int hets = eval.genotypes->hets, homs = eval.genotypes->homVars;
    // Exactly one heterozygous sample and no homozygous one carries the variant.
    const bool singleton = homs == 0 && hets == 1;
    // Any mask other than pure SNP or pure indel adds nothing below, but its cell now exists and
    // prints a row.
    if (eval.typeMask == TrackVariant::SNP) {
        c[SNP_HETS] += hets;
        c[SNP_HOMS] += homs;
        // Counts ALT alleles, not records: a SNP record with two of them adds 2.
        c[SUMMARY_SNPS] += eval.altCount;
        if (singleton) ++c[SINGLETON_SNPS];
    } else if (eval.typeMask == TrackVariant::INDEL) {
        // Counts records, as the base of the multiallelic percentage; INDELS below counts alleles
        // and is the base of the novelty rate.
        ++c[INDEL_SITES];
        c[INDEL_HETS] += hets;
        c[INDEL_HOMS] += homs;
        if (eval.altCount == 1) {
            countIndelAllele(c, eval.alt, eval.ref);
        } else {
            forEachAltAllele(eval, [&](const Allele& allele) {
                countIndelAllele(c, allele, eval.ref);
                // True lets the walk go on to the next allele.
                return true;
            });
            ++c[MULTIALLELIC_INDEL_SITES];
        }
        const int64_t alleles = eval.altCount;
        c[INDELS] += alleles;
        if (singleton) c[SINGLETON_INDELS] += alleles;
        // Novel means that the pair has no comparison record at all; the alleles are not compared.
        // A record with three ALT alleles adds 3.
        if (!pair.comp.record) c[NOVEL_INDELS] += alleles;
    }
}

void IndelSummary::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    addCounters<IndelSummaryCounters>(mine, other);
}

// printRow appends one value per column by position, so a column added or moved here needs the
// same change there.
const Columns& IndelSummary::getColumns() const {
    static const Columns columns = {
        {"n_SNPs", "%d"},
        {"n_singleton_SNPs", "%d"},
        {"n_indels", "%d"},
        {"n_singleton_indels", "%d"},
        {"n_indels_matching_gold_standard", "%d"},
        {"gold_standard_matching_rate", "%s"},
        {"n_multiallelic_indel_sites", "%s"},
        {"percent_of_sites_with_more_than_2_alleles", "%s"},
        {"SNP_to_indel_ratio", "%s"},
        {"SNP_to_indel_ratio_for_singletons", "%s"},
        {"n_novel_indels", "%d"},
        {"indel_novelty_rate", "%s"},
        {"n_insertions", "%s"},
        {"n_deletions", "%s"},
        {"insertion_to_deletion_ratio", "%s"},
        {"n_large_deletions", "%s"},
        {"n_large_insertions", "%s"},
        {"insertion_to_deletion_ratio_for_large_indels", "%s"},
        {"n_coding_indels_frameshifting", "%s"},
        {"n_coding_indels_in_frame", "%s"},
        {"frameshift_rate_for_coding_indels", "%s"},
        {"SNP_het_to_hom_ratio", "%s"},
        {"indel_het_to_hom_ratio", "%s"},
        {"ratio_of_1_and_2_to_3_bp_insertions", "%s"},
        {"ratio_of_1_and_2_to_3_bp_deletions", "%s"}};
    return columns;
}

void IndelSummary::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int) const {
    const IndelSummaryCounters& c = countersOf<IndelSummaryCounters>(cell);
    // Percentages: 5 of 20 give 25.
    auto share = [&](IndelSummaryCounter part, double whole) { appendFixed2(out, ratio(double(c[part]), whole) * 100); };
    auto rate = [&](double a, double b) { appendFixed2(out, ratio(a, b)); };
    appendCount(out, c[SUMMARY_SNPS]);
    appendCount(out, c[SINGLETON_SNPS]);
    appendCount(out, c[INDELS]);
    appendCount(out, c[SINGLETON_INDELS]);
    appendCount(out, c[GOLD_STANDARD]);
    share(GOLD_STANDARD, double(c[INDELS]));
    appendCount(out, c[MULTIALLELIC_INDEL_SITES]);
    share(MULTIALLELIC_INDEL_SITES, double(c[INDEL_SITES]));
    // A zero denominator counts as 1, so 7 SNPs without an indel give 7.
    rate(double(c[SUMMARY_SNPS]), double(c[INDELS]));
    rate(double(c[SINGLETON_SNPS]), double(c[SINGLETON_INDELS]));
    appendCount(out, c[NOVEL_INDELS]);
    share(NOVEL_INDELS, double(c[INDELS]));
    appendCount(out, c[SUMMARY_INSERTIONS]);
    appendCount(out, c[SUMMARY_DELETIONS]);
    rate(double(c[SUMMARY_INSERTIONS]), double(c[SUMMARY_DELETIONS]));
    appendCount(out, c[LARGE_DELETIONS]);
    appendCount(out, c[LARGE_INSERTIONS]);
    rate(double(c[LARGE_INSERTIONS]), double(c[LARGE_DELETIONS]));
    appendCount(out, c[FRAMESHIFT]);
    appendCount(out, c[IN_FRAME]);
    share(FRAMESHIFT, double(c[FRAMESHIFT] + c[IN_FRAME]));
    rate(double(c[SNP_HETS]), double(c[SNP_HOMS]));
    rate(double(c[INDEL_HETS]), double(c[INDEL_HOMS]));
    // One- and two-base insertions together against three-base ones: counts of 4, 2 and 3 give 2.
    rate(double(c[INS1] + c[INS2]), double(c[INS3]));
    rate(double(c[DEL1] + c[DEL2]), double(c[DEL3]));
}

// ---- MultiallelicSummary ----

namespace {
// The counters from M_TI to KNOWN_COMPLETE are filled from multiallelic SNP records only.
enum MultiallelicCounter { M_SNPS, MULTI_SNPS, M_INDELS, MULTI_INDELS, M_TI, M_TV, KNOWN_PARTIAL, KNOWN_COMPLETE,
                           MULTIALLELIC_COUNTERS };
using MultiallelicCounters = CounterArray<int64_t, MULTIALLELIC_COUNTERS>;

// How many of the evaluation record's ALT alleles the comparison record
// has too, and how many it has in all.
void knownAlleles(const TrackVariant& eval, const TrackVariant& comp, int& found, int& alleles) {
    found = alleles = 0;
    forEachAltAllele(eval, [&](const Allele& allele) {
        ++alleles;
        // The inner walk stops with false at the first equal allele, so false means found and an
        // allele counts once. ALT G,T against a comparison ALT of T gives found 1 of 2.
        if (!forEachAltAllele(comp, [&](const Allele& other) { return !(other == allele); })) ++found;
        return true;
    });
}
}  // namespace

void MultiallelicSummary::update(EvaluatorCell& cell, const VariantPair& pair) const {
    const TrackVariant& eval = pair.eval;
    // Returns before the cell is created, so records of other or mixed kinds alone produce no row,
    // unlike in IndelSummary.
    if (!eval.record || (eval.typeMask != TrackVariant::SNP && eval.typeMask != TrackVariant::INDEL)) return;
    MultiallelicCounters& c = countersIn<MultiallelicCounters>(cell);
    const bool snp = eval.typeMask == TrackVariant::SNP;
    ++c[snp ? M_SNPS : M_INDELS];
    // Biallelic records matter only as the denominator of the variant ratios.
    if (eval.altCount == 1) return;
    if (!snp) {
        ++c[MULTI_INDELS];
        return;
    }
    ++c[MULTI_SNPS];
    forEachAltAllele(eval, [&](const Allele& allele) {
        // Counted per allele: REF A with ALT G,T adds one transition and one transversion.
        ++c[isTransition(allele, eval.ref) ? M_TI : M_TV];
        return true;
    });
    if (!pair.comp.record) return;
    int found = 0, alleles = 0;
    knownAlleles(eval, pair.comp, found, alleles);
    // All alleles known is complete, some is partial. With none found neither counter moves, and
    // the record stays novel in the last column.
    if (found == alleles)
        ++c[KNOWN_COMPLETE];
    else if (found > 0)
        ++c[KNOWN_PARTIAL];
}

void MultiallelicSummary::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    addCounters<MultiallelicCounters>(mine, other);
}

// The order must match the appends in printRow.
const Columns& MultiallelicSummary::getColumns() const {
    static const Columns columns = {
        {"nProcessedLoci", "%d"},           {"nSNPs", "%d"},        {"nMultiSNPs", "%d"},
        {"processedMultiSnpRatio", "%.5f"}, {"variantMultiSnpRatio", "%.3f"},
        {"nIndels", "%d"},                  {"nMultiIndels", "%d"}, {"processedMultiIndelRatio", "%.5f"},
        {"variantMultiIndelRatio", "%.3f"}, {"nTi", "%d"},          {"nTv", "%d"},
        {"TiTvRatio", "%.2f"},              {"knownSNPsPartial", "%d"}, {"knownSNPsComplete", "%d"},
        {"SNPNoveltyRate", "%s"}};
    return columns;
}

void MultiallelicSummary::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int) const {
    const MultiallelicCounters& c = countersOf<MultiallelicCounters>(cell);
    // Read through the pointer at printing time, so the walk over the loci must have finished its
    // count by then.
    const double loci = double(*processedLoci_);
    appendf(out, "\t%" PRIu64, *processedLoci_);
    appendCount(out, c[M_SNPS]);
    appendCount(out, c[MULTI_SNPS]);
    appendf(out, "\t%.5f", ratio(double(c[MULTI_SNPS]), loci));
    appendf(out, "\t%.3f", ratio(double(c[MULTI_SNPS]), double(c[M_SNPS])));
    appendCount(out, c[M_INDELS]);
    appendCount(out, c[MULTI_INDELS]);
    appendf(out, "\t%.5f", ratio(double(c[MULTI_INDELS]), loci));
    appendf(out, "\t%.3f", ratio(double(c[MULTI_INDELS]), double(c[M_INDELS])));
    appendCount(out, c[M_TI]);
    appendCount(out, c[M_TV]);
    appendFixed2(out, ratio(double(c[M_TI]), double(c[M_TV])));
    appendCount(out, c[KNOWN_PARTIAL]);
    appendCount(out, c[KNOWN_COMPLETE]);
    // A partly known record counts as known: of 10 multiallelic SNPs, 3 partial and 2 complete
    // give 100 - 50 = 50. Without any such SNP the result is 100.
    appendFixed2(out, 100 - ratio(double(c[KNOWN_PARTIAL] + c[KNOWN_COMPLETE]), double(c[MULTI_SNPS])) * 100);
}
