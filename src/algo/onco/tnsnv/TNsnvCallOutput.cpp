/*
 * Formats a judged candidate as a line of the call-stats table and as a VCF record. Both forms
 * take the same SiteCandidate and AltCandidate, and both read the verdict from the failure bits:
 * none set means the call is kept. The small helpers supply single columns, such as the reference
 * context, the panel count and the list of reasons. Positions come in counted from 0; the table
 * prints them from 1.
 */
#include "algo/onco/tnsnv/TNsnvCallOutput.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/onco/tnsnv/QualityTables.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VariantContext.h"

namespace {
// Entry n names bit 1 << n of AltCandidate::failures, so the order must follow the bit numbers.
const char* const kFailureNames[FAILURE_BITS] = {
    "fstar_tumor_lod",
    "nearby_gap_events",
    "possible_contamination",
    "germline_risk",
    "normal_lod",
    "alt_allele_in_normal",
    "clustered_read_position",
    "strand_artifact",
    "poor_mapping_region_mapq0",
    "poor_mapping_region_alternate_allele_mapq",
    "seen_in_panel_of_normals",
    "triallelic_site",
};

// printf onto the end of line; the fields of a call are short, names aside.
__attribute__((format(printf, 2, 3))) void appendf(std::string& line, const char* fmt, ...) {
    char local[512];
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy, taken beforehand.
    va_copy(again, args);
    const int length = vsnprintf(local, sizeof local, fmt, args);
    va_end(args);
    // vsnprintf returns the full length without the final zero: 511 characters still fit in local,
    // 512 take the second pass. A negative length, an encoding error, appends nothing.
    if (length > 0 && size_t(length) < sizeof local) {
        line.append(local, size_t(length));
    } else if (length > 0) {
        const size_t at = line.size();
        // One byte extra holds the zero that vsnprintf writes, and the second resize cuts it off
        // again: 600 characters grow the line by 601, then leave 600.
        line.resize(at + size_t(length) + 1);
        vsnprintf(line.data() + at, size_t(length) + 1, fmt, again);
        line.resize(at + size_t(length));
    }
    va_end(again);
}

const char* site_kind(uint8_t flags) {
    const bool dbsnp = flags & LocusState::DBSNP_SITE, cosmic = flags & LocusState::COSMIC_SITE;
    if (dbsnp && cosmic) return "DBSNP+COSMIC";
    if (cosmic) return "COSMIC";
    return dbsnp ? "DBSNP" : "NOVEL";
}

void append_offset_statistics(std::string& line, double median, double mad) {
    // A negative median marks missing statistics; both columns still get a value so that the later
    // ones stay in place.
    if (median < 0)
        line += "n/a\tn/a\t";
    else
        appendf(line, "%.6f\t%.6f\t", median, mad);
}
}  // namespace

// Writes three bases on either side of p with 'x' at p itself, plus a final zero. Positions before
// the contig give '-', those outside the loaded window 'N'. For p = 1 and a window from 0 the
// result is "--", base 0, 'x', then bases 2 to 4.
void call_context(char context[8], Locus p, const char* refBases, Locus refStart, Locus refLength) {
    for (int i = 0; i < 7; ++i) {
        // 64-bit arithmetic lets the position go below 0 near the contig start without trouble.
        const int64_t at = int64_t(p) + i - 3;
        if (i == 3)
            context[i] = 'x';
        else if (at < 0)
            context[i] = '-';
        else if (at < int64_t(refStart) || at >= int64_t(refStart) + refLength)
            context[i] = 'N';
        else
            context[i] = refBases[at - refStart];
    }
    context[7] = '\0';
}

// Adds up the comma-separated values of the INFO key AC, or gives 0 without that key:
// "AC=3,2;AN=10" gives 5. In "MLEAC=4;AC=2" the first match follows an 'E' rather than a ';' and
// is passed over, so the result is 2.
int observed_in_normals_count(const char* info) {
    // The key AC itself, not the end of another key such as MLEAC.
    const char* key = info;
    while ((key = strstr(key, "AC=")) && key != info && key[-1] != ';') key += 3;
    if (!key) return 0;
    const char* end = strchr(key, ';');
    if (!end) end = key + strlen(key);  // the last key: its values run to the end
    // Each value and the sum kept within int: a damaged panel holds any
    // digits.
    int64_t count = 0;
    for (const char* value = key + 3; value < end;) {
        // strtol stops by itself at the comma or semicolon, yields 0 for a "." and saturates on
        // too many digits, so the clamp sees a defined number.
        const int64_t number = std::clamp<int64_t>(strtol(value, nullptr, 10), -INT32_MAX, INT32_MAX);
        count = std::clamp<int64_t>(count + number, INT32_MIN, INT32_MAX);
        // The search is bounded by end, so a comma in a later key is not taken for another value.
        const char* comma = static_cast<const char*>(memchr(value, ',', size_t(end - value)));
        if (!comma) break;
        value = comma + 1;
    }
    return int(count);
}

// Lists the names of the set bits from the lowest up: failures 5, bits 0 and 2, gives
// "fstar_tumor_lod,possible_contamination". With 0 nothing is added.
void append_failure_reasons(std::string& line, int32_t failures) {
    bool first = true;
    for (int bit = 0; bit < FAILURE_BITS; ++bit) {
        if (!(failures & (1 << bit))) continue;
        if (!first) line += ',';
        line += kFailureNames[bit];
        first = false;
    }
}

// Appends one complete row. The fields must keep the order of kCallStatsHeader, as nothing but
// position ties a value to its column; each group ends with a tab so the next can follow directly.
void append_call_stats_line(std::string& line, const CallNames& names, Locus p, const char* context,
                            const SiteCandidate& site, const AltCandidate& alt) {
    const LocusState& locus = site.locus;
    // The score column is a constant 0, and a null normal sample is printed as "none".
    appendf(line, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t", names.contig, int(p + 1), context, locus.refBase,
            alt.altBase, names.tumorSample, names.normalSample ? names.normalSample : "none", 0,
            site_kind(locus.flags));
    appendf(line, "%s\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%d\t",
            locus.flags & LocusState::COVERED ? "COVERED" : "UNCOVERED", site.power, site.tumor_power,
            site.normal_power, site.normal_power_nsp, site.normal_power_wsp, int(site.total_reads));
    appendf(line, "%d\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", int(site.map_Q0_reads), alt.init_t_lod,
            alt.t_lod_fstar, alt.t_lod_fstar_forward, alt.t_lod_fstar_reverse, alt.tumor_f,
            double(names.contaminationFraction), alt.contaminant_lod);
    appendf(line, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t", int(locus.tumorQ20), int(alt.t_ref_count),
            int(alt.t_alt_count), int(alt.t_ref_sum), int(alt.t_alt_sum), int(alt.t_ref_max_mapq),
            int(alt.t_alt_max_mapq), int(site.t_ins_count), int(site.t_del_count));
    // normal_best_gt must be 0..9, numbered as by genotypeIndex(): C and G, 1 and 2, give 2 * 3 /
    // 2 + 1 = 4, "CG".
    const char* genotype = GENOTYPE_BASES[alt.normal_best_gt];
    appendf(line, "%c%c\t%.6f\t%.6f\t%d\t%d\t%d\t%d\t%d\t%.6f\t", genotype[0], genotype[1], alt.init_n_lod,
            alt.normal_f, int(locus.normalQ20), int(alt.n_ref_count), int(alt.n_alt_count), int(alt.n_ref_sum),
            int(alt.n_alt_sum), alt.power_to_detect_positive_strand_artifact);
    appendf(line, "%.6f\t(%d,%d,%d,%d)\t", alt.power_to_detect_negative_strand_artifact, int(alt.forwardRef),
            int(alt.reverseRef), int(alt.forwardAlt), int(alt.reverseAlt));
    append_offset_statistics(line, alt.fpirMedian, alt.fpirMad);
    append_offset_statistics(line, alt.rpirMedian, alt.rpirMad);
    appendf(line, "%d\t", locus.ponRecord ? observed_in_normals_count(locus.ponRecord->column(VCFRecord::INFO)) : 0);
    append_failure_reasons(line, alt.failures);
    // The tab closes the reasons column, which is empty for a kept call.
    line += alt.failures ? "\tREJECT\n" : "\tKEEP\n";
}

void fill_call_record(VariantContext& record, const CallNames& names, Locus p, const char* refBase,
                      const char* altBase, const SiteCandidate& site, const AltCandidate& alt) {
    const LocusState& locus = site.locus;
    const bool pass = alt.failures == 0;
    const bool dbsnp = locus.flags & LocusState::DBSNP_SITE;
    // The caller uses one record for call after call, so the fields of the last one must go before
    // alts, filters and formats are added.
    record.clear();
    record.chrom = names.contig;
    record.pos = int(p);
    // A half-open interval of one base: p = 99 gives pos 99 and end 100.
    record.end = int(p + 1);
    if (dbsnp && locus.dbsnpId) record.id = locus.dbsnpId;
    record.ref = Allele{refBase, 1, 0};
    record.alts.push_back(Allele{altBase, 1, 0});
    record.addFilter(pass ? "PASS" : "REJECT");
    if (dbsnp) record.setInfoFlag("DB", true);
    // VT and SOMATIC are set on accepted calls only; a rejected record still carries its sample
    // fields.
    if (pass) {
        record.addInfo("VT", "%s", "SNP");
        record.setInfoFlag("SOMATIC", true);
    }
    const char* tumor = names.tumorSample;
    record.addFormat(tumor, "GT", "%s", "0/1");
    record.addFormat(tumor, "AD", "%d,%d", int(alt.t_ref_count), int(alt.t_alt_count));
    record.addFormat(tumor, "FA", "%0.3f", alt.tumor_f);
    record.addFormatInt(tumor, "DP", int(alt.t2Count));
    // The mean base quality, cut to a whole number: a sum of 95 over 3 reads gives 31. Without
    // alternate reads the field is left out, which also avoids dividing by 0.
    if (alt.t_alt_count > 0) record.addFormatInt(tumor, "BQ", int(alt.t_alt_sum / alt.t_alt_count));
    // 2 is somatic in the header's SS definition; the normal sample gets 0, wildtype, below.
    if (pass) record.addFormatInt(tumor, "SS", 2);
    if (!names.normalSample) return;
    const char* normal = names.normalSample;
    record.addFormat(normal, "GT", "%s", "0");
    record.addFormat(normal, "AD", "%d,%d", int(alt.n_ref_count), int(alt.n_alt_count));
    record.addFormat(normal, "FA", "%0.3f", alt.normal_f);
    // The normal depth is the count kept in the locus, whereas the tumor depth above is the
    // alternate's t2Count.
    record.addFormatInt(normal, "DP", int(locus.normalCount));
    record.addFormat(normal, "BQ", "%s", ".");
    if (pass) record.addFormatInt(normal, "SS", 0);
}
