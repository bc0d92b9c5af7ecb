// The joint genotyper's engine: per step window, every position where some
// input has a record starting becomes a joint site. The inputs' alleles are
// merged around the longest REF, shorter records' alleles lengthened by the
// reference bases after their REF; "*" stands for deletions from upstream.
#include <algorithm>
#include <cstring>

#include "algo/vcall/ridororid/RIDOrorid.h"
#include "base/ProfileStat.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/SymbolicAllele.h"
#include "readdata/vcf/VCFRecord.h"

namespace {
// The length is tested before the first base is read, so an allele dropped to length 0 is not
// looked into.
bool is_star(const Allele& allele) { return allele.length == 1 && allele.bases[0] == '*'; }

bool is_code(const Allele& allele, char code) { return allele.length == 1 && allele.bases[0] == code; }

// The record's REF and ALT items; a symbolic item becomes its code.
void read_event(JointEvent& event, const VCFRecord* record, uint32_t pos) {
    event.record = record;
    event.alts.clear();
    // REF, refLength and startsAtSite keep the previous site's values when the input has no
    // record, so each user of an event tests event.record first.
    if (!record) return;
    event.ref = record->column(VCFRecord::REF);
    event.refLength = record->refLength;
    // False for a record that began upstream and merely reaches over the site; merge_alleles
    // treats its alleles quite differently.
    event.startsAtSite = record->pos >= 0 && uint32_t(record->pos) == pos;
    // A reference block, most inputs' record at most sites, is read without
    // touching its line.
    if (record->altIsNonRef) {
        static const char* const nonRef = lookupSymbolicAllele("<NON_REF>", 9);
        event.alts.push_back(Allele{nonRef, 1, 0});
        return;
    }
    const char* alts = record->column(VCFRecord::ALT);
    // No ALT leaves the list empty: the record adds no allele to the merge, but call_site still
    // passes it on for its samples.
    if (strcmp(alts, ".") == 0) return;
    // Items point into the record's own column text and are bounded by length, not by a
    // terminator. "G,<NON_REF>" gives G with length 1, then the symbolic code, also with length 1.
    for (const char* item = alts;;) {
        const char* comma = strchr(item, ',');
        const size_t length = comma ? size_t(comma - item) : strlen(item);
        if (length > 2 && item[0] == '<' && item[length - 1] == '>')
            event.alts.push_back(Allele{lookupSymbolicAllele(item, length), 1, 0});
        else
            event.alts.push_back(Allele{item, int(length), 0});
        if (!comma) return;
        item = comma + 1;
    }
}
}  // namespace

// Every engine copies the readers, because choose_records moves them along the contig. Likelihoods
// and attributes are sized by output sample; events, fetched and firstLive by input.
RIDOrorid::Engine::Engine(ShardContext* ctx, RIDOrorid* algo)
    : VariantCallAlgo::Engine(ctx, algo), joint(algo), sampleMaps(algo->sampleMaps) {
    for (const std::unique_ptr<VCFCache>& reader : algo->inputReaders)
        readers.push_back(std::make_unique<VCFCache>(*reader));
    likelihoods.resize(algo->header.samples.size());
    attributes.resize(algo->header.samples.size());
    events.resize(readers.size());
    fetched.resize(readers.size());
    firstLive.resize(readers.size());
}

RIDOrorid::Engine::~Engine() = default;

void RIDOrorid::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    if (unplaced_piece()) return;
    for (const std::unique_ptr<VCFCache>& reader : readers) reader->setContig(ctx->piece.contig);
}

// start moves first, so that it stands at the window's end after an early return too. The
// reference fetch may give fewer bases than asked for; the window is then cut to those, and known
// variants, records and sites are all taken from the cut window.
void RIDOrorid::Engine::advance_to(Locus from, Locus to) {
    start = to;
    if (to <= from) return;
    {
        static ProfileStat* const stat = get_profile_stat("fetch_ref");
        ScopedTimer timer(stat);
        refBases.resize(to - from);
        const int fetched = ctx->ref->fetch(ctx->piece.contig, from, to, refBases.data());
        if (fetched < 1) return;
        windowStart = from;
        windowEnd = from + Locus(fetched);
    }
    dbsnpRecords.clear();
    if (dbsnp) {
        static ProfileStat* const stat = get_profile_stat("fetch_db");
        ScopedTimer timer(stat);
        dbsnp->advance(windowStart, windowEnd);
        dbsnp->fetch(windowStart, windowEnd, dbsnpRecords);
    }
    {
        static ProfileStat* const stat = get_profile_stat("fetch_vc");
        ScopedTimer timer(stat);
        choose_records(windowStart, windowEnd);
    }
    static ProfileStat* const stat = get_profile_stat("call");
    ScopedTimer timer(stat);
    for (size_t i = 0; i < sitePositions.size(); ++i) call_site(sitePositions[i], &siteRecords[i * readers.size()]);
}

// Fills siteRecords as a table with one row per site and one column per input, which is why
// advance_to hands call_site the address of a row's first entry.
void RIDOrorid::Engine::choose_records(Locus from, Locus end) {
    const size_t inputs = readers.size();
    sitePositions.clear();
    for (size_t i = 0; i < inputs; ++i) {
        fetched[i].clear();
        readers[i]->advance(from, end);
        readers[i]->fetch(from, end, fetched[i]);
        firstLive[i] = 0;
        // A record reaching in from before the window can still be chosen as covering, but only a
        // start inside the window makes a site, so neighbouring windows do not call the same
        // position twice.
        for (const VCFRecord* record : fetched[i])
            if (record->pos >= 0 && uint32_t(record->pos) >= from && uint32_t(record->pos) < end)
                sitePositions.push_back(uint32_t(record->pos));
    }
    std::sort(sitePositions.begin(), sitePositions.end());
    sitePositions.erase(std::unique(sitePositions.begin(), sitePositions.end()), sitePositions.end());
    siteRecords.assign(sitePositions.size() * inputs, nullptr);
    for (size_t i = 0; i < inputs; ++i) {
        std::vector<const VCFRecord*>& records = fetched[i];
        size_t& live = firstLive[i];
        // Sites ascend, so a record that has ended by this one is over for all later ones: it is
        // nulled, and live skips the nulled front. A record starting at the site wins over one
        // that only covers it. With a block over [100, 200) and a record starting at 150, site 120
        // gets the block and site 150 the record.
        for (size_t site = 0; site < sitePositions.size(); ++site) {
            const int64_t pos = sitePositions[site];
            const VCFRecord* covering = nullptr;
            const VCFRecord* starting = nullptr;
            for (size_t q = live; q < records.size(); ++q) {
                const VCFRecord* record = records[q];
                if (!record) continue;
                if (int64_t(record->end) <= pos) {
                    records[q] = nullptr;
                    continue;
                }
                // Stopping here relies on the fetched records being in order of position.
                if (record->pos > pos) break;
                if (record->pos == pos) {
                    starting = record;
                    break;
                }
                if (!covering) covering = record;
            }
            while (live < records.size() && !records[live]) ++live;
            siteRecords[site * inputs + i] = starting ? starting : covering;
        }
    }
}

void RIDOrorid::Engine::call_site(uint32_t pos, const VCFRecord* const* chosen) {
    for (size_t i = 0; i < readers.size(); ++i) read_event(events[i], chosen[i], pos);
    if (!merge_alleles(pos)) return;
    for (size_t s = 0; s < likelihoods.size(); ++s) {
        likelihoods[s].likelihoods.clear();
        // A sample without a record here gets a diploid no-call, whatever
        // the engine's previous site was.
        likelihoods[s].ploidy = 2;
        attributes[s].reset();
    }
    // One entry for REF and one per merged allele. The back() below needs a non-empty list, which
    // merge_alleles has just confirmed by returning true.
    alleleMap.assign(mergedAlts.size() + 1, 0);
    // Looking at the last allele is enough, since merge_alleles appends "*" after all others and
    // never puts it elsewhere.
    scratch.starLast = is_star(mergedAlts.back());
    for (size_t i = 0; i < readers.size(); ++i) {
        if (!events[i].record) continue;
        if (mergeGenotypes(events[i], sampleMaps[i], alleleMap, scratch, likelihoods, attributes) > 0)
            joint->warn_unusable_values(i, ctx->piece.contig, pos);
        if (scratch.columnsDiffer) joint->warn_sample_columns(i, ctx->piece.contig, pos);
    }
    double qual = 0;
    const int result = genotype_site(mergedAlts, likelihoods, qual, emitMode, snpPrior, callConf, emitConf);
    if (result == 0) return;
    int trimmed = 0;
    if (!trim(result, trimmed)) return;
    // Runs before the cut below, so the attributes are matched against alleles at the full length
    // they were merged with.
    add_attributes(pos);
    mergedRef.length -= trimmed;
    // trim keeps the cut below the length of REF and of each allele shortened here, so at least
    // one base remains. Dropped and symbolic alleles have no bases to cut.
    for (Allele& alt : mergedAlts) {
        if (alt.length != 0 && !alt.isSymbolic()) alt.length -= trimmed;
        alt.refTail = 0;
    }
    emit_variant(pos, &mergedRef, mergedAlts, likelihoods, nullptr, qual, nullptr, nullptr);
}

// Works in two passes over the events: the first settles REF and the buffer size, the second
// lengthens, deduplicates and numbers the alleles. An allele's mergedNumber ends as its 1-based
// place in mergedAlts, 0 for NON_REF, or -1 when it has no place of its own.
bool RIDOrorid::Engine::merge_alleles(uint32_t pos) {
    mergedRef = Allele{&refBases[pos - windowStart], 1, 0};
    longestRef = 1;
    for (const JointEvent& event : events)
        if (event.record && event.startsAtSite) longestRef = std::max(longestRef, event.refLength);
    // First pass: the REF of the longest record with a real allele, the
    // room that the shorter records' lengthened alleles take, and whether
    // some allele stands for a deletion from upstream.
    int spanning = 0;
    size_t extensionBytes = 0;
    bool refFromRecord = false;
    for (JointEvent& event : events) {
        if (!event.record) continue;
        for (Allele& alt : event.alts) {
            if (is_code(alt, Allele::NON_REF_CODE)) continue;
            if (is_code(alt, Allele::STAR_DELETION_CODE)) alt = star_allele();
            if (alt.length == 0) continue;
            // Seen from upstream, an allele shorter than its REF is a deletion taken to span this
            // site; others say nothing here and are dropped. REF ATG with ALT A at 100 counts as
            // spanning at 101, since 1 < 3, while ALT GTG does not.
            if (!event.startsAtSite) {
                if (alt.length < event.refLength)
                    ++spanning;
                else
                    alt.length = 0;
            } else if (is_star(alt)) {
                ++spanning;
            } else if (event.refLength == longestRef) {
                mergedRef = Allele{event.ref, event.refLength, 0};
                refFromRecord = true;
            } else {
                extensionBytes += size_t(alt.length) + size_t(std::max(0, longestRef - event.refLength));
            }
        }
    }
    // The longest REF carries no real allele: the merged REF is the
    // reference under it, so that shorter records' alleles lengthen against
    // bases the site really has.
    if (!refFromRecord && longestRef > 1) {
        reference_ref(pos, longestRef);
        // The contig's end may have cut the reference, and the lengthening below must not read
        // past what was fetched.
        longestRef = mergedRef.length;
    }
    mergedAlts.clear();
    // Sized once, before any pointer into it is taken: growing it during the second pass could
    // move the bytes under alleles already merged.
    extension.resize(extensionBytes);
    size_t used = 0;
    snpPrior = false;
    for (JointEvent& event : events) {
        if (!event.record) continue;
        for (Allele& alt : event.alts) {
            if (is_code(alt, Allele::NON_REF_CODE)) {
                alt.mergedNumber = 0;
                continue;
            }
            if (!event.startsAtSite || is_star(alt) || alt.length == 0) {
                alt.mergedNumber = -1;
                continue;
            }
            // With REF AT as the longest, a record A to G lacks one base and its allele becomes
            // GT, the same change written against AT.
            const int lengthen = longestRef - event.refLength;
            // A symbolic allele stays its code: the lengthened bytes would
            // be no allele.
            if (lengthen > 0 && !alt.isSymbolic()) {
                char* into = extension.data() + used;
                memcpy(into, alt.bases, size_t(alt.length));
                memcpy(into + alt.length, mergedRef.bases + event.refLength, size_t(lengthen));
                used += size_t(alt.length + lengthen);
                alt = Allele{into, alt.length + lengthen, 0};
            }
            // The same allele from several inputs is stored once, and they all get its number.
            const Allele candidate{alt.bases, alt.length, 0};
            auto found = std::find(mergedAlts.begin(), mergedAlts.end(), candidate);
            if (found != mergedAlts.end()) {
                alt.mergedNumber = int(found - mergedAlts.begin()) + 1;
                continue;
            }
            mergedAlts.push_back(candidate);
            alt.mergedNumber = int(mergedAlts.size());
            // An allele as long as the merged REF is a substitution rather than an indel: GT
            // against AT sets the flag, A against AT does not.
            if (!snpPrior) snpPrior = candidate.length == longestRef;
        }
    }
    // One "*" serves however many spanning alleles were counted; those keep mergedNumber -1.
    if (spanning > 0) {
        mergedAlts.push_back(Allele{star_allele().bases, star_allele().length, 0});
        if (!snpPrior) snpPrior = longestRef == 1;
    }
    return !mergedAlts.empty();
}

void RIDOrorid::Engine::reference_ref(uint32_t pos, int length) {
    if (uint64_t(pos) + uint64_t(length) <= windowEnd) {
        mergedRef = Allele{&refBases[pos - windowStart], length, 0};
        return;
    }
    refBeyond.resize(size_t(length));
    // When nothing is fetched, mergedRef stays the single base that merge_alleles set at its
    // start.
    const int fetched = ctx->ref->fetch(ctx->piece.contig, pos, pos + Locus(length), refBeyond.data());
    if (fetched > 0) mergedRef = Allele{refBeyond.data(), fetched, 0};
}

bool RIDOrorid::Engine::trim(int result, int& trimmed) {
    // The cut starts at its largest, leaving one REF base, and each allele can only lower it. REF
    // ATT with GTT allows 2; adding AT lowers it to 1, which gives REF AT with GT and A.
    int t = mergedRef.length - 1;
    size_t kept = 0;
    if (result < 0) {
        // Nothing passed: the site is written without ALT, on its first
        // reference base.
        kept = mergedAlts.size();
    } else {
        for (const Allele& alt : mergedAlts) {
            if (alt.length == 0) continue;
            // "*" does not count as kept, so a site left with nothing else is not written.
            if (!is_star(alt)) ++kept;
            if (alt.isSymbolic()) continue;
            t = std::min(t, alt.length - 1);
            int same = 0;
            while (same < t && alt.bases[alt.length - 1 - same] == mergedRef.bases[mergedRef.length - 1 - same]) ++same;
            t = same;
        }
    }
    trimmed = std::max(t, 0);
    return kept > 0;
}

// Goes over the inputs that have a record here. The sample values come first because gatherInfo
// needs the depth sum they return, and the merged INFO is written only after the last input.
void RIDOrorid::Engine::add_attributes(uint32_t) {
    for (size_t i = 0; i < readers.size(); ++i) {
        const JointEvent& event = events[i];
        if (!event.record) continue;
        const int32_t depthSum =
            addSampleAttributes(record, header->samples, sampleMaps[i], mergedAlts, likelihoods, attributes);
        gatherInfo(info, event.record->column(VCFRecord::INFO), event.startsAtSite, depthSum);
    }
    annotateAttributes(record, info);
}
