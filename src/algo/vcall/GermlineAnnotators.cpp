// The seven annotators of the germline callers: allele counts, depth and
// mapping quality, GQ statistics, inbreeding, MAPQ-0 reads, rank sums and
// strand bias. Each is one process-wide object; annotate() runs on every
// Walker thread at once, so it keeps all its state on the stack.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/AnnotationStats.h"
#include "algo/vcall/Annotator.h"
#include "algo/vcall/SiteReads.h"
#include "base/Log10Tables.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace {

using StrandTable = std::array<int32_t, 4>;  // REF fwd, REF rev, ALT fwd, ALT rev

const std::vector<std::string>& sample_names(const AnnotationContext& context) { return context.header->samples; }

int32_t ploidy_of(const AnnotationContext& context, size_t s) { return (*context.likelihoods)[s].ploidy; }

// Copies of allele a in the sample's best genotype.
int32_t copies_of(const AnnotationContext& context, size_t s, size_t a) {
    if (s >= context.bestGenotypes.size()) return 0;
    const std::vector<int32_t>& counts = context.bestGenotypes[s];
    return a < counts.size() ? counts[a] : 0;
}

int first_int(const VariantContext::ValueList& values) { return std::atoi(values.front().c_str()); }

bool has_info(const VariantContext& record, const char* key) { return record.info.find(key) != record.info.end(); }

// A pileup read that covers the site, in list order while reads start at or
// before it; f(read) for each.
template <class F>
void for_covering_pileup_reads(const AnnotationContext& context, F&& f) {
    for (Read* read : *context.pileup) {
        if (read->pos > context.pos) break;
        if (read->end > context.pos) f(*read);
    }
}

void add_table(StrandTable& to, const StrandTable& from) {
    for (size_t i = 0; i < 4; ++i) to[i] += from[i];
}

int64_t table_total(const StrandTable& table) { return int64_t(table[0]) + table[1] + table[2] + table[3]; }

// ---------------------------------------------------------------------------

const HeaderDef ALLELE_COUNT_DEFS[] = {
    {0, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {0, "AC", "A", "Integer", "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {0, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {0, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as "
     "listed\""},
    {0, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as "
     "listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

class AlleleCountAnnotator final : public Annotator {
public:
    AlleleCountAnnotator() : Annotator(ALLELE_COUNT_DEFS) {}

    // With AN 0 (no sample called) a frequency has no value: AF and MLEAF
    // are left out while AC, AN and MLEAC are written.
    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        const std::vector<Allele>& alts = *context.alts;
        if (alts.empty()) return;
        const size_t samples = context.likelihoods->size();
        int32_t an = 0;
        for (size_t s = 0; s < samples; ++s)
            if (sample_called(context, s)) an += ploidy_of(context, s);
        const std::vector<int32_t>* mle = context.alleleCounts ? &context.alleleCounts->mleCounts : nullptr;
        if (mle && mle->size() < alts.size()) mle = nullptr;
        for (size_t a = 1; a <= alts.size(); ++a) {
            if (!allele_kept(context, a)) continue;
            int32_t ac = 0;
            for (size_t s = 0; s < samples; ++s)
                if (sample_called(context, s)) ac += copies_of(context, s, a);
            add_info_int(record, context, "AC", ac);
            if (an > 0) add_info(record, context, "AF", "%.3f", double(ac) / an);
            if (!mle) continue;
            add_info_int(record, context, "MLEAC", (*mle)[a - 1]);
            if (an > 0) add_info(record, context, "MLEAF", "%.3f", double((*mle)[a - 1]) / an);
        }
        add_info_int(record, context, "AN", an);
    }
};

// ---------------------------------------------------------------------------

const HeaderDef COVERAGE_DEFS[] = {
    {0, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {0, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {0, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {0, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// What the coverage pass gathers: the combined depth, the mapping-quality
// sums (count -1: no RMS value), the variant depth taken from AD and, per
// sample, a depth mark: AD total - 1 where AD is known, else -1 minus the
// reads of a called non-REF sample.
struct Coverage {
    int32_t depth = 0;
    int64_t mapped = 0;
    double squares = 0;
    int64_t variantDepth = 0;
};

class CoverageAnnotator final : public Annotator {
public:
    CoverageAnnotator() : Annotator(COVERAGE_DEFS) {}

    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        const size_t samples = sample_names(context).size();
        SiteTable<int64_t> marks(samples, -1);
        Coverage coverage;
        mark_allele_depths(record, context, marks, coverage);
        if (context.pileup) {
            count_pileup(context, marks, coverage);
            if (coverage.depth == 0) return;
        } else if (context.reads) {
            count_reads(context, marks, coverage);
        } else {
            take_joint_values(record, context, marks, coverage);
        }
        add_info_int(record, context, "DP", coverage.depth);
        if (context.emitMode == EMIT_GVCF)
            add_info_float(record, context, "RAW_MQ", coverage.squares);
        else if (coverage.mapped == 0)
            add_info_float(record, context, "MQ", 0.0);
        else if (coverage.mapped > 0)
            add_info_float(record, context, "MQ", std::sqrt(coverage.squares / double(coverage.mapped)));
        write_qd(record, context, marks, coverage.variantDepth);
    }

private:
    static bool counts_variant_reads(const AnnotationContext& context, int s) {
        return s >= 0 && sample_called(context, size_t(s)) && !sample_ref_only(context, size_t(s));
    }

    // The AD totals of called non-REF samples; those with more than one
    // non-REF read make the variant depth.
    static void mark_allele_depths(const VariantContext& record, const AnnotationContext& context,
                                   SiteTable<int64_t>& marks, Coverage& coverage) {
        const std::vector<std::string>& names = sample_names(context);
        for (size_t s = 0; s < names.size(); ++s) {
            if (!counts_variant_reads(context, int(s))) continue;
            const VariantContext::ValueList& ad = record.getFormat(names[s].c_str(), "AD");
            if (ad.empty()) continue;
            int64_t total = 0;
            for (const std::string& value : ad) total += std::atoi(value.c_str());
            if (total > first_int(ad) + 1) coverage.variantDepth += total;
            marks[s] = total - 1;
        }
    }

    static void count_read(const AnnotationContext& context, const Read& read, SiteTable<int64_t>& marks,
                           Coverage& coverage, size_t samples) {
        ++coverage.depth;
        if (read.mapq != 255) {
            ++coverage.mapped;
            coverage.squares += double(read.mapq) * double(read.mapq);
        }
        const int s = read_sample(read, samples);
        if (counts_variant_reads(context, s) && marks[size_t(s)] < 0) --marks[size_t(s)];
    }

    static void count_pileup(const AnnotationContext& context, SiteTable<int64_t>& marks, Coverage& coverage) {
        const size_t samples = sample_names(context).size();
        for_covering_pileup_reads(context, [&](const Read& read) {
            if (fragment_covers(read, context.pos)) count_read(context, read, marks, coverage, samples);
        });
    }

    // A read whose row says it does not overlap the site counts nowhere.
    static void count_reads(const AnnotationContext& context, SiteTable<int64_t>& marks, Coverage& coverage) {
        const size_t samples = sample_names(context).size();
        const std::vector<ReadClip>& reads = *context.reads;
        for (size_t r = 0; r < reads.size(); ++r)
            if (!row_outside_site(read_row(context, r))) count_read(context, *reads[r].read, marks, coverage, samples);
    }

    // Joint genotyping of gVCF inputs: the inputs' depth and RAW_MQ make the
    // RMS mapping quality, less the reference blocks' minimum depths; the
    // per-sample depths stand in for reads. RAW_MQ and MIN_DP are spent.
    static void take_joint_values(VariantContext& record, const AnnotationContext& context,
                                  SiteTable<int64_t>& marks, Coverage& coverage) {
        coverage.mapped = -1;
        coverage.squares = 0;
        if (!has_info(record, "MQ") && !record.getInfo("DP").empty() && !record.getInfo("RAW_MQ").empty()) {
            coverage.mapped = first_int(record.getInfo("DP"));
            coverage.squares = std::atof(record.getInfo("RAW_MQ").front().c_str());
        }
        record.eraseInfo("RAW_MQ");
        const std::vector<std::string>& names = sample_names(context);
        for (size_t s = 0; s < names.size(); ++s) {
            const char* name = names[s].c_str();
            const bool called = sample_called(context, s);
            const bool refOnly = called && sample_ref_only(context, s);
            const VariantContext::ValueList& minDepth = record.getFormat(name, "MIN_DP");
            if (called && refOnly && coverage.mapped >= 0 && !minDepth.empty()) coverage.mapped -= first_int(minDepth);
            const VariantContext::ValueList& depth = record.getFormat(name, "DP");
            if (called && !refOnly && marks[s] < 0 && !depth.empty()) marks[s] -= first_int(depth);
            record.eraseFormat(name, "MIN_DP");
        }
    }

    // Without a variant depth from AD the depth marks stand in: AD totals
    // and read counts of the called non-REF samples.
    void write_qd(VariantContext& record, const AnnotationContext& context, const SiteTable<int64_t>& marks,
                  int64_t variantDepth) const {
        if (variantDepth == 0)
            for (size_t s = 0; s < sample_names(context).size(); ++s) variantDepth += std::llabs(marks[s] + 1);
        if (variantDepth < 1 || context.variantType == 0 || std::isnan(context.qual)) return;
        double qd = context.qual / (double(variantDepth) * length_factor(context));
        // Deep sites of high quality all read alike: their QD is capped.
        if (qd >= 35) qd = 30;
        add_info_float(record, context, "QD", qd);
    }

    // The pileup genotyper's indels: a long indel earns its QUAL over more
    // than one base, so the depth is weighted by a third of the mean length
    // change of the called ALT copies.
    static double length_factor(const AnnotationContext& context) {
        if (context.variantType == VARIANT_SNP || !context.pileup || !context.reads) return 1.0;
        const std::vector<Allele>& alts = *context.alts;
        const Allele& ref = *context.ref;
        int64_t copies = 0;
        double weighted = 0;
        for (size_t a = 1; a <= alts.size(); ++a) {
            if (!allele_kept(context, a)) continue;
            int64_t c = 0;
            for (size_t s = 0; s < context.likelihoods->size(); ++s)
                if (sample_called(context, s)) c += copies_of(context, s, a);
            const Allele& alt = alts[a - 1];
            int64_t length = std::abs(ref.length - alt.length);
            if (length == 0)
                for (int i = 0; i < ref.length; ++i) length += ref.bases[i] != alt.bases[i];
            weighted += double(length) * double(c);
            copies += c;
        }
        return copies == 0 ? 1.0 : std::max(1.0, weighted / double(copies) / 3);
    }
};

// ---------------------------------------------------------------------------

const HeaderDef GQ_STAT_DEFS[] = {
    {0, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {0, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {0, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {0, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// CCC is defined for the header only; no value is ever written for it.
class GQStatAnnotator final : public Annotator {
public:
    GQStatAnnotator() : Annotator(GQ_STAT_DEFS) {}

    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        int32_t uncalled = 0;
        for (size_t s = 0; s < sample_names(context).size(); ++s)
            if (!sample_called(context, s)) ++uncalled;
        add_info_int(record, context, "NCC", uncalled);
        if (!std::isnan(context.gqMean)) add_info_float(record, context, "GQ_MEAN", context.gqMean);
        if (!std::isnan(context.gqStdDev)) add_info_float(record, context, "GQ_STDDEV", context.gqStdDev);
    }
};

// ---------------------------------------------------------------------------

const HeaderDef INBREEDING_DEFS[] = {
    {0, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the "
     "Hardy-Weinberg expectation\""},
    {0, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Genotype probabilities summed and rounded over the called diploid samples.
struct GenotypeTally {
    int32_t samples = 0;
    double refSum = 0, hetSum = 0, homVarSum = 0;
    int32_t refCount = 0, hetCount = 0, homVarCount = 0;
};

// A probability as a count of 0 or 1; nothing for a NaN of a sample whose
// likelihoods were all minus infinity.
int32_t rounded(double p) { return std::isfinite(p) ? int32_t(std::lround(p)) : 0; }

class InbreedingAnnotator final : public Annotator {
public:
    InbreedingAnnotator() : Annotator(INBREEDING_DEFS) {}

    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        const size_t alleles = context.alts->size() + 1;
        size_t keptAlleles = 0;
        for (size_t a = 0; a < alleles; ++a) keptAlleles += allele_kept(context, a);
        SiteTable<double> probabilities(keptAlleles * (keptAlleles + 1) / 2, 0.0);
        GenotypeTally tally;
        for (size_t s = 0; s < context.likelihoods->size(); ++s)
            if (sample_called(context, s) && ploidy_of(context, s) == 2) tally_sample(context, s, probabilities, tally);
        const int32_t n = tally.samples;
        if (n >= 10) {
            const double p =
                (0.5 * tally.hetSum + tally.refSum) / (tally.refSum + tally.hetSum + tally.homVarSum);
            // A site where every copy is REF, or none, has no heterozygosity
            // to compare with.
            if (p > 0 && p < 1) add_info(record, context, "InbreedingCoeff", "%.4f", 1 - tally.hetSum / (2.0 * n * p * (1 - p)));
        }
        if (n >= 1) {
            const double q = hwe_excess_het_pvalue(tally.refCount, tally.hetCount, tally.homVarCount);
            add_info(record, context, "ExcessHet", "%.4f", q == 0 ? 2147483647.0 : -10 * std::log10(q));
        }
    }

private:
    static void tally_sample(const AnnotationContext& context, size_t s, SiteTable<double>& probabilities,
                             GenotypeTally& tally) {
        ++tally.samples;
        // The two alleles of the best genotype among the kept alleles.
        int32_t pair[2] = {0, 0};
        int32_t found = 0;
        const size_t alleles = context.alts->size() + 1;
        for (size_t a = 0, kept = 0; a < alleles; ++a) {
            if (!allele_kept(context, a)) continue;
            for (int32_t c = copies_of(context, s, a); c > 0 && found < 2; --c) pair[found++] = int32_t(kept);
            ++kept;
        }
        const int32_t low = pair[0], high = pair[1];
        if (low > 0 && high > 0 && low != high) {
            ++tally.homVarCount;
            tally.homVarSum += 1;
            return;
        }
        // The likelihoods of the genotypes over kept alleles in VCF order.
        const std::vector<double>& gl = (*context.likelihoods)[s].likelihoods;
        size_t m = 0;
        for (size_t k = 0; k < alleles; ++k) {
            if (!allele_kept(context, k)) continue;
            for (size_t j = 0; j <= k; ++j) {
                if (!allele_kept(context, j)) continue;
                const size_t index = k * (k + 1) / 2 + j;
                probabilities[m++] = index < gl.size() ? gl[index] : -std::numeric_limits<double>::infinity();
            }
        }
        normalize_log10(probabilities.data(), probabilities.data() + m, false, false);
        // Without a kept ALT only REF/REF is there: no het or hom-var mass.
        const size_t x = high == 0 ? 1 : size_t(high);
        const size_t het = x * (x + 1) / 2, homVar = x + x * (x + 1) / 2;
        const double p0 = probabilities[0];
        const double ph = het < m ? probabilities[het] : 0.0;
        const double pv = homVar < m ? probabilities[homVar] : 0.0;
        tally.refSum += p0;
        tally.hetSum += ph;
        tally.homVarSum += pv;
        tally.refCount += rounded(p0);
        tally.hetCount += rounded(ph);
        tally.homVarCount += rounded(pv);
    }
};

// ---------------------------------------------------------------------------

const HeaderDef MQ_ZERO_DEFS[] = {
    {0, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

class MQZeroAnnotator final : public Annotator {
public:
    MQZeroAnnotator() : Annotator(MQ_ZERO_DEFS) {}

    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        int32_t zero = 0;
        if ((context.variantType == 0 || context.variantType == VARIANT_SNP) && context.pileup) {
            int32_t counted = 0;
            for_covering_pileup_reads(context, [&](const Read& read) {
                if (!fragment_covers(read, context.pos)) return;
                ++counted;
                zero += read.mapq == 0;
            });
            if (counted == 0) return;
        } else if (context.reads) {
            const std::vector<ReadClip>& reads = *context.reads;
            for (size_t r = 0; r < reads.size(); ++r)
                if (!row_outside_site(read_row(context, r))) zero += reads[r].read->mapq == 0;
        }
        add_info_int(record, context, "MQ0", zero);
    }
};

// ---------------------------------------------------------------------------

const HeaderDef RANK_SUM_DEFS[] = {
    {0, "BaseQRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {0, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {0, "MQRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {0, "ReadPosRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The four tests' values of one site, ALT group and REF group each. Kept by
// each thread from site to site so that the lists stop growing.
struct RankValues {
    enum Test { BASE_QUAL, CLIPPING, MAP_QUAL, READ_POS, TESTS };
    std::vector<double> alt[TESTS], ref[TESTS];

    void clear() {
        for (int t = 0; t < TESTS; ++t) {
            alt[t].clear();
            ref[t].clear();
        }
    }
    std::vector<double>* group(bool isAlt) { return isAlt ? alt : ref; }
};

bool usable_mapq(const Read& read) { return read.mapq >= 1 && read.mapq <= 254; }

// Distance of the offset from the nearer read end, counted from the start
// up to half the read.
double read_position(const Read& read, int32_t offset) {
    return offset > read.len / 2 ? double(read.len - offset) : double(offset);
}

class RankSumAnnotator final : public Annotator {
public:
    RankSumAnnotator() : Annotator(RANK_SUM_DEFS) {}

    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        if (context.variantType == 0) return;
        thread_local RankValues values;
        values.clear();
        if (context.reads)
            collect_reads(context, values);
        else if (context.pileup)
            collect_pileup(context, values);
        static const char* const KEYS[RankValues::TESTS] = {"BaseQRankSum", "ClippingRankSum", "MQRankSum",
                                                           "ReadPosRankSum"};
        for (int t = 0; t < RankValues::TESTS; ++t) {
            const double z = rank_sum_z(values.alt[t], values.ref[t]);
            if (!std::isnan(z)) add_info(record, context, KEYS[t], "%.3f", z);
        }
    }

private:
    // Reads with allele likelihoods go to the group of the allele they
    // prefer (a dropped ALT is still ALT).
    static void collect_reads(const AnnotationContext& context, RankValues& values) {
        const std::vector<ReadClip>& reads = *context.reads;
        for (size_t r = 0; r < reads.size(); ++r) {
            Read& read = *reads[r].read;
            if (!usable_mapq(read)) continue;
            double diff = 0;
            const int best = best_allele(*context.alts, read_row(context, r), diff);
            if (best < 0 || diff <= ALLELE_MARGIN) continue;
            std::vector<double>* group = values.group(best != 0);
            int32_t offset;
            if (read_offset_at(read, context.pos, 1 | 4, offset) && offset >= 0 && offset < read.len) {
                group[RankValues::BASE_QUAL].push_back(read.qual[offset]);
                group[RankValues::MAP_QUAL].push_back(read.mapq);
                group[RankValues::READ_POS].push_back(read_position(read, offset));
            }
            if (!context.pileup)
                group[RankValues::CLIPPING].push_back(double(read.len - reads[r].end + reads[r].start));
        }
    }

    // A pileup alone: the base at the site decides, REF when it is the
    // REF's first base; bases of quality 5 or less take no part.
    static void collect_pileup(const AnnotationContext& context, RankValues& values) {
        const char refBase = context.ref->bases[0];
        for_covering_pileup_reads(context, [&](Read& read) {
            if (!usable_mapq(read)) return;
            int32_t offset;
            char base;
            if (!read_base_at(read, context.pos, offset, base) || read.qual[offset] <= 5) return;
            std::vector<double>* group = values.group(base != refBase);
            group[RankValues::BASE_QUAL].push_back(read.qual[offset]);
            group[RankValues::MAP_QUAL].push_back(read.mapq);
            group[RankValues::READ_POS].push_back(read_position(read, offset));
        });
    }
};

// ---------------------------------------------------------------------------

const HeaderDef STRAND_BIAS_DEFS[] = {
    {0, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {0, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The site's summed tables: every sample with a read adds to the odds
// ratio's table, a sample with more than two reads to Fisher's.
struct StrandTables {
    StrandTable oddsRatio{};
    StrandTable fisher{};
    StrandTable fisherFiltered{};  // pileup: reads whose base and mapping quality both exceed 16
};

class StrandBiasAnnotator final : public Annotator {
public:
    StrandBiasAnnotator() : Annotator(STRAND_BIAS_DEFS) {}

    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        StrandTables tables;
        double p;
        if (context.variantType == VARIANT_SNP && context.pileup) {
            count_pileup(context, tables);
            StrandTable all = tables.fisher, filtered = tables.fisherFiltered;
            p = std::max(fisher_exact_pvalue(filtered.data()), fisher_exact_pvalue(all.data()));
        } else if (context.reads) {
            count_reads(context, tables);
            p = fisher_exact_pvalue(tables.fisher.data());
        } else {
            if (!take_sample_tables(record, context, tables)) return;
            p = fisher_exact_pvalue(tables.fisher.data());
        }
        add_info(record, context, "FS", "%.3f", std::max(0.0, -10 * std::log10(p)));
        add_info(record, context, "SOR", "%.3f", strand_odds_ratio(tables.oddsRatio.data()));
    }

private:
    static void add_sample(StrandTables& tables, const StrandTable& table) {
        const int64_t total = table_total(table);
        if (total > 0) add_table(tables.oddsRatio, table);
        if (total > 2) add_table(tables.fisher, table);
    }

    // The REF or ALT column pair of a read, or -1: a base is ALT when it is
    // the first base of a kept ALT.
    static int pileup_column(const AnnotationContext& context, char base) {
        if (base == context.ref->bases[0]) return 0;
        const std::vector<Allele>& alts = *context.alts;
        for (const Allele& alt : alts)
            if (alt.length > 0 && alt.bases[0] == base) return 2;
        return -1;
    }

    static void count_pileup(const AnnotationContext& context, StrandTables& tables) {
        const size_t samples = sample_names(context).size();
        SiteTable<StrandTable> all(samples, StrandTable{}), filtered(samples, StrandTable{});
        for_covering_pileup_reads(context, [&](Read& read) {
            if (!usable_mapq(read)) return;
            const int s = read_sample(read, samples);
            if (s < 0) return;
            int32_t offset;
            char base;
            if (!read_base_at(read, context.pos, offset, base)) return;
            const uint8_t quality = read.qual[offset];
            if (quality < 6) return;
            const int column = pileup_column(context, base);
            if (column < 0) return;
            const int cell = column + ((read.flag & 0x10) ? 1 : 0);
            ++all[size_t(s)][size_t(cell)];
            if (std::min<int>(read.mapq, quality) > 16) ++filtered[size_t(s)][size_t(cell)];
        });
        for (size_t s = 0; s < samples; ++s) {
            add_sample(tables, all[s]);
            if (table_total(filtered[s]) > 2) add_table(tables.fisherFiltered, filtered[s]);
        }
    }

    static void count_reads(const AnnotationContext& context, StrandTables& tables) {
        const size_t samples = sample_names(context).size();
        SiteTable<StrandTable> perSample(samples, StrandTable{});
        const std::vector<ReadClip>& reads = *context.reads;
        for (size_t r = 0; r < reads.size(); ++r) {
            const Read& read = *reads[r].read;
            const int s = read_sample(read, samples);
            if (s < 0) continue;
            double diff = 0;
            const int best = best_allele(*context.alts, read_row(context, r), diff);
            if (best < 0 || diff <= ALLELE_MARGIN || !allele_kept(context, size_t(best))) continue;
            ++perSample[size_t(s)][size_t((best == 0 ? 0 : 2) + ((read.flag & 0x10) ? 1 : 0))];
        }
        for (size_t s = 0; s < samples; ++s) add_sample(tables, perSample[s]);
    }

    // Joint genotyping of gVCF inputs: the samples' own SB tables, spent
    // once read. False when no called sample had one.
    static bool take_sample_tables(VariantContext& record, const AnnotationContext& context, StrandTables& tables) {
        const std::vector<std::string>& names = sample_names(context);
        int32_t found = 0;
        for (size_t s = 0; s < names.size(); ++s) {
            const char* name = names[s].c_str();
            const VariantContext::ValueList& sb = record.getFormat(name, "SB");
            if (sample_called(context, s) && !sb.empty()) {
                StrandTable table{};
                const char* text = sb.front().c_str();
                for (size_t i = 0; i < 4; ++i) {
                    char* next;
                    const long value = std::strtol(text, &next, 10);
                    if (next == text) break;
                    table[i] = int32_t(value);
                    text = *next == ',' ? next + 1 : next;
                }
                add_sample(tables, table);
                ++found;
            }
            record.eraseFormat(name, "SB");
        }
        return found > 0;
    }
};
}  // namespace

void register_germline_annotators() {
    // Built on the first call, in this order: a key that a later annotator
    // registers again is served by the later one.
    static AlleleCountAnnotator alleleCount;
    static CoverageAnnotator coverage;
    static GQStatAnnotator gqStat;
    static InbreedingAnnotator inbreeding;
    static MQZeroAnnotator mqZero;
    static RankSumAnnotator rankSum;
    static StrandBiasAnnotator strandBias;
}
