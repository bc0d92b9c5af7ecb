// The per-site and per-sample summary of SNPs, indels and structural
// variants.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "algo/varcal/eval/EvaluatorCounters.h"
#include "algo/varcal/eval/Evaluators.h"
#include "algo/varcal/eval/ReportText.h"

namespace {
// The categories SNP, INDEL and SV are used directly as indexes into a block of this size, so
// their values must stay within 0..2; NONE is filtered out before any indexing.
constexpr int CATEGORIES = 3;

// Used for sites and for samples alike, but known is raised only in site records and dp only in
// sample records.
struct SummaryRecord {
    int64_t count = 0;
    int64_t known = 0;
    int64_t ti = 0;
    int64_t tv = 0;
    int64_t dp = 0;

    void add(const SummaryRecord& other) {
        count += other.count;
        known += other.known;
        ti += other.ti;
        tv += other.tv;
        dp += other.dp;
    }
};

// Records 0..2: the sites of each category; then, per sample s, record
// 3 + 3s + category. The vector grows when a record with more samples comes.
struct SummaryCounters : VariantEvaluator::Evaluation {
    std::vector<SummaryRecord> records;

    // The first block belongs to the sites, hence the subtraction: 12 records are 12 / 3 - 1 = 3
    // samples. The vector must hold at least that first block, which update() ensures when it
    // makes the counters.
    size_t samples() const { return records.size() / CATEGORIES - 1; }
    const SummaryRecord& sample(size_t s, int category) const {
        return records[CATEGORIES + CATEGORIES * s + size_t(category)];
    }
};

// Insertions and deletions are treated alike, and a difference equal to the limit is not over it:
// with a length of 50, a difference of 50 gives false and 51 gives true.
bool differsByMoreThan(const Allele& allele, const Allele& ref, int length) {
    return std::abs(allele.length - ref.length) > length;
}

// Adds one variant to a record: with a flag (a biallelic SNP), as a
// transition (1) or transversion (0).
void count(SummaryRecord& record, int flag) {
    ++record.count;
    // A negative flag counts the variant without a substitution class, so ti + tv may be smaller
    // than count.
    if (flag < 0) return;
    record.ti += flag;
    record.tv += 1 - flag;
}
}  // namespace

VariantSummary::Category VariantSummary::category(const TrackVariant& eval) {
    // Compares the whole mask rather than single bits, so any value other than these three ends as
    // NONE and update() leaves it out.
    switch (eval.typeMask) {
        case TrackVariant::SNP: return SNP;
        case TrackVariant::SYMBOLIC: return SV;
        case TrackVariant::INDEL: {
            if (eval.altCount == 1) return differsByMoreThan(eval.alt, eval.ref, MAX_INDEL_LENGTH) ? SV : INDEL;
            // With several ALT alleles the record is an INDEL only if all of them stay within the
            // limit; one longer allele makes the whole record an SV.
            const bool shortOnly = forEachAltAllele(
                eval, [&](const Allele& allele) { return !differsByMoreThan(allele, eval.ref, MAX_INDEL_LENGTH); });
            return shortOnly ? INDEL : SV;
        }
        default: return NONE;
    }
}

void VariantSummary::update(EvaluatorCell& cell, const VariantPair& pair) const {
    const TrackVariant& eval = pair.eval;
    // Comparison records that were counted alone have no evaluation side. Returning before
    // countersIn() leaves the cell null if nothing else is counted there.
    if (!eval.record) return;
    const Category kind = category(eval);
    if (kind == NONE) return;
    const std::vector<GenotypeClass>& classes = eval.genotypes->classes;
    SummaryCounters& c = countersIn<SummaryCounters>(cell);
    // Two samples need 3 + 3 * 2 = 9 records. The resize must precede the references taken below,
    // which a reallocation would invalidate; it never shrinks, so a record with fewer samples
    // keeps the counts of the others.
    const size_t needed = CATEGORIES + CATEGORIES * classes.size();
    if (c.records.size() < needed) c.records.resize(needed);

    const int flag = kind == SNP && eval.altCount == 1 ? int(isTransition(eval.alt, eval.ref)) : -1;
    SummaryRecord& site = c.records[size_t(kind)];
    count(site, flag);
    // The engine also pairs records that agree only in type, so known does not require equal
    // alleles.
    if (pair.comp.record) ++site.known;
    // Decided once per record. In the samples' records dp therefore counts variant calls whose
    // FORMAT mentions DP; it is not a sum of depths.
    const bool depth = std::strstr(eval.record->column(VCFRecord::FORMAT), "DP") != nullptr;
    for (size_t s = 0; s < classes.size(); ++s) {
        if (classes[s] == GenotypeClass::NO_CALL || classes[s] == GenotypeClass::HOM_REF) continue;
        SummaryRecord& record = c.records[CATEGORIES + CATEGORIES * s + size_t(kind)];
        count(record, flag);
        if (depth) ++record.dp;
    }
}

void VariantSummary::merge(EvaluatorCell& mine, EvaluatorCell& other) const {
    if (!mine) {
        std::swap(mine, other);
        return;
    }
    // The longer vector becomes the target so that every index of the other exists in it. Addition
    // is symmetric, so the exchange does not change the sums. Both cells must be non-null here.
    if (static_cast<SummaryCounters&>(*mine).records.size() < static_cast<SummaryCounters&>(*other).records.size())
        std::swap(mine, other);
    std::vector<SummaryRecord>& into = static_cast<SummaryCounters&>(*mine).records;
    const std::vector<SummaryRecord>& from = static_cast<const SummaryCounters&>(*other).records;
    for (size_t i = 0; i < from.size(); ++i) into[i].add(from[i]);
}

const EvaluatorColumns& VariantSummary::getColumns() const {
    // The order must match the sequence of values that printRow() appends, since nothing else ties
    // a value to its column.
    static const EvaluatorColumns columns = {
        {"nSamples", "%d"},         {"nProcessedLoci", "%d"},     {"nSNPs", "%d"},
        {"TiTvRatio", "%.2f"},      {"SNPNoveltyRate", "%s"},     {"nSNPsPerSample", "%d"},
        {"TiTvRatioPerSample", "%.2f"}, {"SNPDPPerSample", "%.1f"}, {"nIndels", "%d"},
        {"IndelNoveltyRate", "%s"}, {"nIndelsPerSample", "%d"},   {"IndelDPPerSample", "%.1f"},
        {"nSVs", "%d"},             {"SVNoveltyRate", "%s"},      {"nSVsPerSample", "%d"}};
    return columns;
}

void VariantSummary::printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int) const {
    const SummaryCounters& c = countersOf<SummaryCounters>(cell);
    const size_t samples = c.samples();
    const int64_t n = int64_t(samples);
    SummaryRecord perSample[CATEGORIES];
    double sampleTiTv = 0;
    for (size_t s = 0; s < samples; ++s) {
        for (int k = 0; k < CATEGORIES; ++k) perSample[k].add(c.sample(s, k));
        // Sums one ratio per sample, to be averaged below, rather than dividing the totals.
        // Samples with 4 to 2 and 3 to 3 give (2 + 1) / 2 = 1.5, where the totals would give 7 / 5
        // = 1.4.
        sampleTiTv += ratio(double(c.sample(s, SNP).ti), double(c.sample(s, SNP).tv));
    }
    auto novelty = [&](int k) {
        const SummaryRecord& site = c.records[size_t(k)];
        // Novelty is the share without a comparison record, in percent: 90 known of 120 sites
        // print 25.00.
        appendf(out, "\t%.2f", 100 - ratio(double(site.known), double(site.count)) * 100);
    };
    appendf(out, "\t%" PRId64 "\t%" PRIu64, n, *processedLoci_);
    appendf(out, "\t%" PRId64, c.records[SNP].count);
    appendf(out, "\t%.2f", ratio(double(c.records[SNP].ti), double(c.records[SNP].tv)));
    novelty(SNP);
    // Integer division drops the fraction: 7 calls over 2 samples print 3. The depth columns
    // divide as doubles and keep one decimal.
    appendf(out, "\t%" PRId64, perSample[SNP].count / n);
    appendf(out, "\t%.2f", sampleTiTv / double(n));
    appendf(out, "\t%.1f", double(perSample[SNP].dp) / double(n));
    appendf(out, "\t%" PRId64, c.records[INDEL].count);
    novelty(INDEL);
    appendf(out, "\t%" PRId64, perSample[INDEL].count / n);
    appendf(out, "\t%.1f", double(perSample[INDEL].dp) / double(n));
    appendf(out, "\t%" PRId64, c.records[SV].count);
    novelty(SV);
    appendf(out, "\t%" PRId64, perSample[SV].count / n);
}
