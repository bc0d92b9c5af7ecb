// The records of a VAredodureva region: per called site REF and ALT
// trimmed to the event's own alleles, the tumor and normal values (AF, AD,
// base-quality sums, read-pair orientation counts), tandem repeats, known
// variants and filters; then the region's event count and distances, the
// filters that depend on them, and the records written in site order.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "algo/assembler/align/Haplotype.h"
#include "algo/onco/varedodureva/SomaticSupport.h"
#include "algo/onco/varedodureva/VAredodureva.h"

namespace {
// The read support of one sample at a record (see addReadSupport).
struct SampleSupport {
    // Depths count the reads whose likelihoods favour the allele, before mapping quality or
    // pairing is looked at, so they can exceed the sum of the orientation counts below.
    int refDepth = 0, altDepth = 0;
    // Sums of one base quality per read, taken at the record's first base.
    int refQuality = 0, altQuality = 0;
    int altF1R2 = 0, altF2R1 = 0, refF1R2 = 0, refF2R1 = 0;
};

// Mapping quality 0 and 255 are turned down unless the caller accepts any value. The tumor call
// passes false and the normal call true.
bool trusted_mapq(const Read& read, bool anyMappingQuality) {
    return anyMappingQuality || (read.mapq >= 1 && read.mapq <= 254);
}
}  // namespace

// Appends the record of the site that scoreSite has just scored and accepted. It reads the
// alleles, scores, fractions and clip bits scoreSite left in the engine, so it must run before the
// next site is scored, and called_alt must not be negative.
void VAredodureva::Engine::addSiteRecord(uint32_t p, const Haplotype& refHaplotype, int level) {
    // Alternates are numbered from 0 in alt_alleles, alt_events and tumor_fractions. The scores,
    // likelihood rows and allele_haps hold the reference at 0, so alternate 1 is found there at
    // index 2.
    const int k = called_alt, a = k + 1, alleles = int(alt_alleles.size()) + 1;
    const RegionEvent& event = *alt_events[size_t(k)];
    // Both odds are positive when the call looks somatic: the tumor's is alternate minus
    // reference, the normal's reference minus alternate.
    const double tlod = tumor_gls[size_t(a)] - tumor_gls[0];
    const double nlod = normal_gls[0] - normal_gls[size_t(a)];
    // The two lists grow together, because writeRegionRecords pairs a record with its filter names
    // by index.
    site_records.emplace_back();
    site_filters.emplace_back();
    VariantContext& record = site_records.back();
    std::set<std::string>& names = site_filters.back().names;
    record.chrom = ctx->piece.contig;
    // Positions are zero-based and the end is exclusive: p = 100 with three reference bases spans
    // 100 to 103.
    record.pos = int(p);
    record.end = int(p) + event.refLength;
    record.qual = std::numeric_limits<double>::quiet_NaN();
    // The event's own alleles, without the tail the site frame gave them.
    if (event.indel == 0) {
        record.ref = Allele{event.refBases, event.refLength, 0};
        record.alts.push_back(Allele{event.altBases, event.altLength, 0});
    } else {
        // The reference text is read from the region's bases at p's offset, and the same number of
        // tail bases is taken off both alleles. With max_ref_len 4, indel 3 and altLength 5, the
        // reference keeps 1 base and the alternate 2.
        record.ref = Allele{ref_bases.data() + (p - ref_start), max_ref_len - event.indel, 0};
        record.alts.push_back(Allele{event.altBases, event.altLength - event.indel, 0});
    }
    record.alts.back().refTail = 0;
    if (normal_lod_threshold > nlod) names.insert("germline_risk");
    // At least one alternate passed for this call to happen, so any count but 1 means two or more.
    if (passing_alts != 1) names.insert("triallelic_site");
    record.addInfoInt("HCNT", int(allele_haps[size_t(a)].size()));
    record.addInfoFloat("NLOD", nlod);
    record.addInfoFloat("TLOD", tlod);

    // The reads the sample values count: near the site, likelihoods kept
    // or never computed, aligned over the record.
    for (size_t r = 0; r < realigned_clips.size(); ++r) {
        const int s = clipstatus[r];
        const Read& read = *realigned_clips[r].read;
        const bool filtered = !(s & CLIP_PASS_BASE_FILTER) || (s & CLIP_PASS_MODEL_FILTER);
        // A clip that passed the base filter but fits the haplotypes poorly is left out. One that
        // failed the base filter gets the bit too, but its likelihood row is NaN, so
        // addReadSupport skips it. The overlap test uses the read's extent, not the clip's.
        // scoreSite drops the bit again at the next site.
        if ((s & CLIP_NEAR_SITE) && filtered && int64_t(read.pos) < record.end && record.pos < int64_t(read.end))
            clipstatus[r] |= CLIP_ANNOTATE;
    }
    if (level & 256) {
        fputs("recover filtered reads\n", stderr);
        for (size_t r = 0; r < realigned_clips.size(); ++r)
            if ((clipstatus[r] & CLIP_NEAR_SITE) && !(clipstatus[r] & CLIP_PASS_BASE_FILTER)) printClipLine(r);
        fputs("annotation read likelihoods per allele\n", stderr);
        printClipsWithRows(CLIP_ANNOTATE);
    }

    record.addFormat("TUMOR", "GT", "0/1");
    record.addFormat("TUMOR", "AF", "%0.3f", tumor_fractions[size_t(k)]);
    int tumorAltQuality = 0;
    addReadSupport(record, algo->tumor_sample_index, "TUMOR", false, tumorAltQuality);

    TandemRepeat repeat;
    const Allele& siteAlt = alt_alleles[size_t(k)];
    // Equal lengths in the site frame mean no inserted or deleted bases, so there is no repeat
    // change to look for.
    if (max_ref_len != siteAlt.length) {
        // Offset of the base after p in the reference haplotype: with the haplotype starting at
        // 1000 and p = 1050 the context begins at 51. Past the haplotype's end the context length
        // becomes 0.
        const size_t from = p + 1 - uint32_t(refHaplotype.genomeLoc.start);
        const char* context = refHaplotype.bases + from;
        const int contextLength = from < refHaplotype.length ? int(refHaplotype.length - from) : 0;
        if (tandemRepeat(site_ref, max_ref_len, siteAlt.bases, siteAlt.length, context, contextLength, repeat)) {
            record.addInfo("RU", "%s", repeat.unit.c_str());
            record.setInfoFlag("STR", true);
            record.addInfo("RPA", "%d,%d", repeat.refUnits, repeat.altUnits);
        } else {
            // The unit is tested again for str_contraction, so nothing may remain from a search
            // that found no repeat.
            repeat.unit.clear();
        }
    }

    int normalAlt = 0, normalRef = 0, normalAltQuality = 0;
    double normalFraction = 0;
    if (algo->normal_sample_index != -1) {
        for (size_t r = 0; r < realigned_clips.size(); ++r) {
            // The normal's AF counts votes left after downsampling and the mate rule. Its AD comes
            // from addReadSupport, which tests neither, so AF need not equal the ratio of the AD
            // values.
            if (!isNormal(r) || !(clipstatus[r] & CLIP_PASS_OVERLAP)) continue;
            const double* row = allele_likelihoods.data() + r * size_t(alleles);
            const int vote = alleleVote(row, a);
            if (vote < 0) continue;
            ++(vote == 0 ? normalRef : normalAlt);
        }
        record.addFormat("NORMAL", "GT", "0/0");
        // Without a vote the AF field is omitted, which also avoids dividing by zero, and the
        // fraction stays 0 for the filter below.
        if (normalRef + normalAlt > 0) {
            normalFraction = double(normalAlt) / double(normalRef + normalAlt);
            record.addFormat("NORMAL", "AF", "%0.3f", normalFraction);
        }
        site_filters.back().normal_alt_count = normalAlt;
        addReadSupport(record, algo->normal_sample_index, "NORMAL", true, normalAltQuality);
    }
    // scoreSite admitted the site by min_init_tumor_lod; this second threshold merely labels it.
    // With 4 and 6 as the two limits, a site at 5 is written with the filter.
    if (tlod < double(min_tumor_lod)) names.insert("t_lod_fstar");
    if (!detect_pon) {
        known_records.clear();
        for (auto& reader : pon_vcfs) reader->fetch(uint32_t(record.pos), uint32_t(record.pos) + 1, known_records);
        if (!known_records.empty()) names.insert("panel_of_normals");
        // Count or fraction has to reach its limit, and the quality sum must also exceed its own.
        if ((uint32_t(normalAlt) >= max_normal_alt_cnt || normalFraction >= max_normal_alt_frac) &&
            uint32_t(normalAltQuality) > max_normal_alt_qsum)
            names.insert("alt_allele_in_normal");
        // Applies to units of two bases or more that lose exactly one copy, such as 7 units in the
        // reference and 6 in the alternate. Single-base repeats are not labelled.
        if (repeat.unit.size() > 1 && repeat.refUnits - repeat.altUnits == 1) names.insert("str_contraction");
    }
    if (dbsnp) {
        known_records.clear();
        dbsnp->fetch(p, p + 1, known_records);
        const std::vector<Allele> alts{siteAlt};
        // The comparison uses the alleles in the site's common frame, not the trimmed ones stored
        // in the record.
        if (const VCFRecord* known = find_dbsnp_match(known_records, p, Allele{site_ref, max_ref_len, 0}, alts)) {
            record.id = known->column(VCFRecord::ID);
            record.setInfoFlag("DB", true);
        }
    }
}

void VAredodureva::Engine::addReadSupport(VariantContext& record, int32_t sampleIndex, const char* sample,
                                          bool anyMappingQuality, int& altQuality) {
    const int alleles = int(alt_alleles.size()) + 1, called = called_alt + 1;
    SampleSupport support;
    for (size_t r = 0; r < realigned_clips.size(); ++r) {
        const double* row = allele_likelihoods.data() + r * size_t(alleles);
        const Read& read = *realigned_clips[r].read;
        // CLIP_ANNOTATE must have been set by addSiteRecord for this site. A NaN row belongs to a
        // clip that was no candidate here.
        if (std::isnan(row[0]) || !(clipstatus[r] & CLIP_ANNOTATE) || read_sample_index(read) != sampleIndex)
            continue;
        const int best = informativeAllele(row, alleles);
        const bool isRef = best == 0, isAlt = best == called;
        // A read that favours another alternate, or none clearly, counts for neither side.
        if (!isRef && !isAlt) continue;
        ++(isRef ? support.refDepth : support.altDepth);
        // Unpaired reads and those with a refused mapping quality keep their depth but add neither
        // orientation nor base quality.
        if (!trusted_mapq(read, anyMappingQuality) || !(read.flag & 0x1)) continue;
        // F1R2: a forward first read or a reverse second read.
        const bool f1r2 = bool(read.flag & 0x10) != bool(read.flag & 0x40);
        if (isRef)
            ++(f1r2 ? support.refF1R2 : support.refF2R1);
        else
            ++(f1r2 ? support.altF1R2 : support.altF2R1);
        int begin = 0, end = 0;
        // One base stands for the whole event, even for an insertion or deletion. The bounds keep
        // the index inside the read's qualities.
        if (int64_t(read.end) > record.pos && read.qual &&
            read.getAlignment(Locus(record.pos), Locus(record.end), begin, end) && begin >= 0 && begin < read.len)
            (isRef ? support.refQuality : support.altQuality) += read.qual[begin];
    }
    if (realigned_clips.empty()) support = SampleSupport{};
    record.addFormat(sample, "ALT_F1R2", "%d", support.altF1R2);
    record.addFormat(sample, "ALT_F2R1", "%d", support.altF2R1);
    record.addFormat(sample, "REF_F1R2", "%d", support.refF1R2);
    record.addFormat(sample, "REF_F2R1", "%d", support.refF2R1);
    const int altOriented = support.altF1R2 + support.altF2R1;
    if (!realigned_clips.empty() && altOriented > 0 && record.ref.length == 1 && record.alts[0].length == 1) {
        // The oxidation artefact shows as the alternate on one pair
        // orientation; which one depends on the strand of the G.
        const char base = record.ref.bases[0];
        // With reference C, 3 alternate reads in F2R1 and 1 in F1R2 give 0.750; with reference G
        // the same counts give 0.250.
        const int biased = base == 'A' || base == 'C' ? support.altF2R1 : support.altF1R2;
        record.addFormat(sample, "FOXOG", "%.3f", double(biased) / double(altOriented));
    }
    record.addFormat(sample, "QSS", "%d,%d", support.refQuality, support.altQuality);
    record.addFormat(sample, "AD", "%d,%d", support.refDepth, support.altDepth);
    altQuality = support.altQuality;
}

// Runs once per region after its sites are scored, since the event count and distances need the
// full list of positions.
void VAredodureva::Engine::writeRegionRecords() {
    std::vector<int> positions;
    for (const VariantContext& record : site_records) positions.push_back(record.pos);
    const EventDistances distances = eventDistances(positions);
    const int n = distances.count;
    for (size_t i = 0; i < site_records.size(); ++i) {
        VariantContext& record = site_records[i];
        std::set<std::string>& names = site_filters[i].names;
        record.addInfoInt("ECNT", n);
        // A single event has no neighbour to measure, so both distances are written as missing.
        if (n == 1) {
            record.addInfo("MIN_ED", ".");
            record.addInfo("MAX_ED", ".");
        } else {
            record.addInfoInt("MIN_ED", distances.minDistance);
            record.addInfoInt("MAX_ED", distances.maxDistance);
        }
        // Region filters may add names, so they come before the test for PASS. The set then yields
        // the names sorted and without duplicates.
        if (!detect_pon) addRegionFilters(names, site_filters[i].normal_alt_count, distances);
        if (names.empty()) record.addFilter("PASS");
        for (const std::string& name : names) record.addFilter(name.c_str());
        // An open block covers positions ahead of this record and has to be written first to keep
        // the output in order. Without one, the region's record may be the first output, which
        // firstBlock then remembers.
        if (currentBlock.start < currentBlock.end) {
            flush_gq_block();
        } else if (firstBlock.start == UINT32_MAX) {
            firstBlock.start = firstBlock.end = uint32_t(record.pos);
        }
        write_record(record);
        // Equal start and end leave an empty block at the record's end, so a directly following
        // record does not flush again.
        currentBlock.start = currentBlock.end = uint32_t(record.end);
    }
    site_records.clear();
    site_filters.clear();
}
