// The sites of a VAredodureva region: per event position the alleles in
// the widest event's frame, which reads speak for the site, their allele
// likelihoods, contamination downsampling, the overlapping-mate rule, the
// tumor and normal log-odds and the passing alternate.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "algo/assembler/align/Haplotype.h"
#include "algo/onco/varedodureva/SomaticSupport.h"
#include "algo/onco/varedodureva/VAredodureva.h"
#include "base/ProfileStat.h"

namespace {
// Marks the allele likelihoods of clips that are no candidates at the site.
constexpr double SITE_NAN = std::numeric_limits<double>::quiet_NaN();
// Start value for a maximum. An allele carried by no haplotype would keep it.
constexpr double SITE_MINUS_INFINITY = -std::numeric_limits<double>::infinity();
// The threshold of a run without a normal: nothing can fall below it but 0
// and less.
constexpr double NO_NORMAL_THRESHOLD = 2.2250738585072014e-308;
// A clip needs all three bits to speak at a site: it passed the base filter, fits some haplotype
// and lies near the position.
constexpr int CANDIDATE_MASK = CLIP_PASS_BASE_FILTER | CLIP_PASS_MODEL_FILTER | CLIP_NEAR_SITE;
// Reads whose full extent comes this close to the site speak for it.
constexpr uint32_t NEAR_SITE_MARGIN = 2;

// Texts sorted in byte order, a prefix before its extensions.
bool allele_text_less(const std::pair<std::string, int>& a, const std::pair<std::string, int>& b) {
    // Compares the text alone, so under a stable sort equal texts keep their allele order.
    return a.first < b.first;
}
}  // namespace

// Walks the events inside the active span in position order, adds a record for each site that
// scoreSite accepts and writes them at the end. Records are held back because their event count
// and distances depend on the whole region.
void VAredodureva::Engine::callSites(const Interval& activeSpan, const Haplotype& refHaplotype, int level) {
    static ProfileStat* const stat = get_profile_stat("call_region");
    ScopedTimer timer(stat);
    alt_bases.clear();
    site_records.clear();
    site_filters.clear();
    // One mark per haplotype, lent to build_site_alleles as working space.
    hap_marks.assign(hap_alleles.size(), 0);
    for (auto it = events_by_pos.lower_bound(activeSpan.begin);
         it != events_by_pos.end() && it->first < activeSpan.end; ++it) {
        if (!scoreSite(it->first, it->second, level)) continue;
        addSiteRecord(it->first, refHaplotype, level);
    }
    writeRegionRecords();
}

// Scores one position and returns whether an alternate passed. The stages depend on one another:
// each sets a clip bit that the next one requires, from near the site through downsampling to the
// mate rule, and the scores use what is left.
bool VAredodureva::Engine::scoreSite(uint32_t p, std::vector<RegionEvent>& records, int level) {
    const bool debug = level & 256;
    site_pos = p;
    // The longest reference allele sets the frame in which the site's alleles are compared. Beside
    // a deletion ACGT to A, a change of A to T reads as ACGT to TCGT.
    max_ref_len = widest_event(records);
    site_ref = nullptr;
    for (const RegionEvent& e : records)
        if (e.refLength == max_ref_len) {
            site_ref = e.refBases;
            break;
        }
    build_site_alleles(records, max_ref_len, alt_bases, alt_alleles, alt_first_records, allele_haps, hap_marks);
    alt_events.clear();
    // Points into the region's event table, in step with alt_alleles. addSiteRecord follows these
    // pointers after this function returns, so the records must not be moved in between.
    for (int index : alt_first_records) alt_events.push_back(&records[size_t(index)]);
    allele_texts.clear();
    allele_texts.emplace_back(std::string(site_ref, size_t(max_ref_len)), 0);
    for (size_t k = 0; k < alt_alleles.size(); ++k)
        allele_texts.emplace_back(std::string(alt_alleles[k].bases, size_t(alt_alleles[k].length)), int(k + 1));
    // Sorting starts after the first entry, which keeps the reference in front. The number stored
    // with a text still leads back to its likelihood column.
    std::stable_sort(allele_texts.begin() + 1, allele_texts.end(), allele_text_less);
    if (debug) {
        fprintf(stderr, "Events at loc %d\n[%s*", int(p + 1), allele_texts[0].first.c_str());
        for (const Allele& alt : alt_alleles) fprintf(stderr, ", %.*s", alt.length, alt.bases);
        fputs("]\n", stderr);
        for (const std::vector<int>& haps : allele_haps) {
            for (size_t i = 0; i < haps.size(); ++i) fprintf(stderr, i ? " %d" : "%d", haps[i]);
            fputc('\n', stderr);
        }
    }

    const size_t rows = realigned_clips.size(), columns = hap_alleles.size();
    const int alleles = int(alt_alleles.size()) + 1;
    for (size_t r = 0; r < rows; ++r) {
        // Keeps the two bits that hold for the whole region and drops those the previous site set,
        // including the annotation bit of its record.
        clipstatus[r] &= CLIP_PASS_BASE_FILTER | CLIP_PASS_MODEL_FILTER;
        if (read_near_site(realigned_clips[r], p, max_ref_len, NEAR_SITE_MARGIN)) clipstatus[r] |= CLIP_NEAR_SITE;
    }
    allele_likelihoods.assign(rows * size_t(alleles), SITE_NAN);
    for (size_t r = 0; r < rows; ++r) {
        if ((clipstatus[r] & CANDIDATE_MASK) != CANDIDATE_MASK) continue;
        const double* row = hap_likelihoods.data() + r * columns;
        double* out = allele_likelihoods.data() + r * size_t(alleles);
        for (int a = 0; a < alleles; ++a) {
            double best = SITE_MINUS_INFINITY;
            // An allele is as likely as the best haplotype that carries it: values of -7.5 and
            // -3.0 give -3.0.
            for (int h : allele_haps[size_t(a)]) best = std::max(best, row[h]);
            out[a] = best;
        }
    }
    if (debug) {
        fputs("org read likelihoods per allele\n", stderr);
        printClipsWithRows(CANDIDATE_MASK);
    }

    // Downsampling, the normal first.
    const int32_t normalIndex = algo->normal_sample_index;
    for (int side = 0; side < 2; ++side) {
        const bool tumor = side == 1;
        const double fraction = tumor ? tumor_contamination_frac : normal_contamination_frac;
        // contaminationDownsample sets the downsample bit for the clips it keeps. With no
        // contamination to allow for, the loop below gives it to each candidate of that sample.
        if (fraction > 0) {
            contaminationDownsample(realigned_clips, clipstatus, CANDIDATE_MASK, tumor, fraction, debug, allele_texts);
            continue;
        }
        for (size_t r = 0; r < rows; ++r)
            if ((tumor ? isTumor(r) : isNormal(r)) && (clipstatus[r] & CANDIDATE_MASK) == CANDIDATE_MASK)
                clipstatus[r] |= CLIP_PASS_DOWNSAMPLE;
    }
    if (debug) {
        fputs("read filtered by contamination downsample\n", stderr);
        for (size_t r = 0; r < rows; ++r)
            if ((clipstatus[r] & CANDIDATE_MASK) == CANDIDATE_MASK && !(clipstatus[r] & CLIP_PASS_DOWNSAMPLE))
                printClipLine(r);
    }

    // Overlapping mates: one vote per pair at the site.
    for (size_t r = 0; r < rows; ++r) {
        if (!(clipstatus[r] & CLIP_PASS_DOWNSAMPLE)) continue;
        const double* rowR = allele_likelihoods.data() + r * size_t(alleles);
        // The downsample bit is given to candidates, whose rows were filled above, so NaN here
        // means the bits and the likelihoods no longer agree.
        if (std::isnan(rowR[0]))
            throw std::logic_error("src/algo/onco/varedodureva: VAredodureva::Engine::calcRegion: Assertion "
                                   "`!std::isnan(*t)' failed.");
        // The clip is accepted first and may lose the bit again below, or later when its mate's
        // turn comes.
        clipstatus[r] |= CLIP_PASS_OVERLAP;
        const int m = mate_index[r];
        // A pair is judged at the clip with the higher index. Judging it at the lower one would
        // not last, since the line above would give the bit back to the later mate.
        if (m < 0 || size_t(m) >= r || !(clipstatus[size_t(m)] & CLIP_PASS_DOWNSAMPLE)) continue;
        const ReadClip& a = realigned_clips[r];
        const ReadClip& b = realigned_clips[size_t(m)];
        // Both clips must cover the position itself. Mates that merely come near it do not overlap
        // there, and both keep their votes.
        if (!(int64_t(a.ref_start) <= int64_t(p) && int64_t(p) < int64_t(a.ref_end) &&
              int64_t(b.ref_start) <= int64_t(p) && int64_t(p) < int64_t(b.ref_end)))
            continue;
        bool keepR = true, keepM = true;
        overlapRule(rowR, allele_likelihoods.data() + size_t(m) * size_t(alleles), alleles, isTumor(r), keepR, keepM);
        if (!keepR) clipstatus[r] &= ~CLIP_PASS_OVERLAP;
        if (!keepM) clipstatus[size_t(m)] &= ~CLIP_PASS_OVERLAP;
    }
    if (debug) {
        fputs("tumor read filtered by overlapping reads\n", stderr);
        for (size_t r = 0; r < rows; ++r)
            if (isTumor(r) && (clipstatus[r] & CLIP_PASS_DOWNSAMPLE) && !(clipstatus[r] & CLIP_PASS_OVERLAP))
                printClipLine(r);
    }

    // The list holds pointers into allele_likelihoods, which must not be resized until the scores
    // are computed.
    voting_rows.clear();
    for (size_t r = 0; r < rows; ++r)
        if (isTumor(r) && (clipstatus[r] & CLIP_PASS_OVERLAP))
            voting_rows.push_back(allele_likelihoods.data() + r * size_t(alleles));
    tumorScores(voting_rows, alleles, tumor_fractions, tumor_gls);
    voting_rows.clear();
    for (size_t r = 0; r < rows; ++r) {
        if (!isNormal(r) || !(clipstatus[r] & CLIP_PASS_OVERLAP)) continue;
        // A pair's mapping quality is its later mate's when that mate's
        // clip got likelihoods.
        int mapq = realigned_clips[r].read->mapq;
        const int m = mate_index[r];
        if (m != -1 && size_t(m) > r && (clipstatus[size_t(m)] & CLIP_PASS_BASE_FILTER))
            mapq = realigned_clips[size_t(m)].read->mapq;
        // Applies to the normal, whose clips pass the base filter at any mapping quality. A clip
        // of quality 60 whose later mate has 0 is left out, while one of 0 whose later mate has 60
        // votes.
        if (mapq == 0) continue;
        voting_rows.push_back(allele_likelihoods.data() + r * size_t(alleles));
    }
    normalScores(voting_rows, alleles, normal_gls);
    if (debug) {
        fputs("Calculated allelic fraction :", stderr);
        for (double f : tumor_fractions) fprintf(stderr, "\t%.6f", f);
        fputs("\nCalculated tumorGLs :", stderr);
        for (double g : tumor_gls) fprintf(stderr, "\t%.6f", g);
        fputs("\nnormal read filtered by overlapping reads\n", stderr);
        for (size_t r = 0; r < rows; ++r)
            if (isNormal(r) && (clipstatus[r] & CLIP_PASS_DOWNSAMPLE) && !(clipstatus[r] & CLIP_PASS_OVERLAP))
                printClipLine(r);
        fputs("Calculated normalGLs :", stderr);
        for (double g : normal_gls) fprintf(stderr, "\t%.6f", g);
        fputc('\n', stderr);
    }

    // The normal LOD a germline site must clear.
    if (normalIndex == -1) {
        normal_lod_threshold = NO_NORMAL_THRESHOLD;
    } else {
        // The records are shared working space, emptied before each lookup so that a hit belongs
        // to the source being asked.
        known_records.clear();
        bool inDbsnp = false, inCosmic = false;
        if (dbsnp) {
            dbsnp->fetch(p, p + 1, known_records);
            inDbsnp = !known_records.empty();
        }
        for (auto& reader : cosmic_vcfs) {
            known_records.clear();
            reader->fetch(p, p + 1, known_records);
            inCosmic = inCosmic || !known_records.empty();
        }
        const bool germlineRisk = inDbsnp && !inCosmic;
        // A known variant is more likely to be inherited, so it has its own limit unless COSMIC
        // also lists the position. Any record at the position counts; the alleles are not
        // compared.
        normal_lod_threshold = germlineRisk ? double(min_normal_lod_dbsnp) : min_normal_lod;
        if (debug)
            fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c NORMAL_LOD_THRESHOLD %.6f\n", inDbsnp ? 't' : 'f',
                    inCosmic ? 't' : 'f', germlineRisk ? 't' : 'f', normal_lod_threshold);
    }

    // The called alternate is the last that passes.
    passing_alts = 0;
    called_alt = -1;
    for (int k = 0; k + 1 < alleles; ++k) {
        const double tlod = tumor_gls[size_t(k + 1)] - tumor_gls[0];
        const double nlod = normal_gls[0] - normal_gls[size_t(k + 1)];
        // Both limits are inclusive. If alternates 0 and 2 pass, passing_alts is 2 and called_alt
        // is 2, and addSiteRecord then adds triallelic_site.
        if (tlod >= double(min_init_tumor_lod) && nlod >= min_init_normal_lod) {
            ++passing_alts;
            called_alt = k;
        }
    }
    if (debug) fprintf(stderr, "numPass %d call_alt_idx %d\n", passing_alts, std::max(called_alt, 0));
    return called_alt >= 0;
}

// Removes a share of one sample's informative reads, spread over the alleles by downsampleTarget,
// and sets the downsample bit on the candidates that stay. It reads the current site's
// allele_likelihoods, so these must be filled first.
void VAredodureva::Engine::contaminationDownsample(const std::vector<ReadClip>& reads, std::vector<int>& status,
                                                   int mask, bool tumor, double fraction, bool debug,
                                                   const std::vector<std::pair<std::string, int>>& texts) {
    const size_t nRead = status.size();
    const int nAllele = int(alt_alleles.size()) + 1;
    if (allele_likelihoods.size() != nRead * size_t(nAllele))
        throw std::logic_error("src/algo/onco/varedodureva: VAredodureva::Engine::contaminationDownsample: "
                               "Assertion `readLikelihoods.size() == nRead * nAllele' failed.");
    const int32_t sample = tumor ? algo->tumor_sample_index : algo->normal_sample_index;
    std::vector<int> best(nRead, -1), counts(size_t(nAllele), 0);
    std::vector<size_t> candidates;
    int total = 0;
    for (size_t r = 0; r < nRead; ++r) {
        if ((status[r] & mask) != mask || read_sample_index(*reads[r].read) != sample) continue;
        candidates.push_back(r);
        const int allele = informativeAllele(allele_likelihoods.data() + r * size_t(nAllele), nAllele);
        // A read that favours no allele stays a candidate but is in neither the counts nor the
        // total. It cannot be removed and gets the bit below.
        if (allele < 0) continue;
        best[r] = allele;
        ++counts[size_t(allele)];
        ++total;
    }
    // The fraction is cut down to whole reads: 50 reads at 0.05 give 2.5 and so 2, while 19 reads
    // give 0.95 and nothing is removed.
    const int toRemove = int(double(total) * fraction);
    if (debug) {
        fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n",
                (tumor ? algo->tumor_sample_name : algo->normal_sample_name).c_str(), fraction, nAllele);
        for (const auto& [text, allele] : texts) {
            fprintf(stderr, "reads for allele %s%s", text.c_str(), allele == 0 ? "*\n" : "\n");
            for (size_t r : candidates)
                if (best[r] == allele)
                    fprintf(stderr, "%s\t%u\t%d\t%s\n", reads[r].read->name, unsigned(reads[r].ref_start + 1),
                            int(reads[r].end - reads[r].start), reads[r].read->getCigarString().c_str());
        }
        fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, toRemove);
    }
    std::vector<int> order;
    // The alleles are passed in text order, with the reference first, not in the order of their
    // numbers.
    for (const auto& entry : texts) order.push_back(entry.second);
    const std::vector<int> target = downsampleTarget(counts, total, toRemove, order);
    if (debug && toRemove > 0) {
        fputs("Allele:", stderr);
        for (const auto& [text, allele] : texts) fprintf(stderr, "\t%s%s", text.c_str(), allele == 0 ? "*" : "");
        fputs("\ncounts:", stderr);
        for (const auto& entry : texts) fprintf(stderr, "\t%d", counts[size_t(entry.second)]);
        fputs("\ntarget:", stderr);
        for (const auto& entry : texts) fprintf(stderr, "\t%d", target[size_t(entry.second)]);
        fputc('\n', stderr);
    }
    std::vector<int> removed(size_t(nAllele), 0);
    std::vector<DownsampleDraw> draws;
    // One draw per allele, built from its read count and the number to remove: 10 reads with a
    // target of 8 give a quota of 2.
    for (int a = 0; a < nAllele; ++a) draws.emplace_back(counts[size_t(a)], counts[size_t(a)] - target[size_t(a)]);
    for (size_t r : candidates) {
        const int a = best[r];
        bool remove = false;
        if (a >= 0) {
            const int quota = counts[size_t(a)] - target[size_t(a)];
            // In a nonzero mode the allele's draw decides, asked once for each read in its count.
            // In mode 0 the first reads in clip order go until the quota is filled, so the result
            // depends on how the clips are ordered.
            if (contamination_downsample_mode != 0) {
                remove = draws[size_t(a)].next();
            } else if (removed[size_t(a)] < quota) {
                ++removed[size_t(a)];
                remove = true;
            }
        }
        if (!remove) status[r] |= CLIP_PASS_DOWNSAMPLE;
    }
}
