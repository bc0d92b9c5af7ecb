/*
 * Turns the known-site records and aligned reads of a contig range into realignment targets.
 * createTargets keeps one evidence record per position in loci_: sites are entered first and reads
 * second, then emitTargets walks the positions upwards and folds each event into the last target
 * if it starts before that target's end. The range test and the position test share the interval
 * cursor intervalIndex_, which only moves forward within a piece, so beginPiece must come first
 * and ranges must follow in ascending order.
 */
#include "algo/preprocess/realign/RealignTargets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/preprocess/realign/RealignDebug.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The first allele that names a sequence sets the class and a different one turns it to
// ALLELE_MIXED, which no single allele has, so it stays mixed. With refLength 1, "A,AT" gives
// ALLELE_MIXED and 2 alleles, while "A,<DEL>" gives ALLELE_SNP and 1.
AlleleClass classifyCounting(size_t refLength, const char* alt, int& alleles) {
    AlleleClass result = ALLELE_NONE;
    alleles = 0;
    for (const char* p = alt;;) {
        const char* comma = strchr(p, ',');
        const size_t length = comma ? size_t(comma - p) : strlen(p);
        if (!namesNoSequence(std::string_view(p, length))) {
            const AlleleClass c = classifyAllele(refLength, length);
            result = alleles == 0 || result == c ? c : ALLELE_MIXED;
            ++alleles;
        }
        if (!comma) break;
        p = comma + 1;
    }
    return result;
}

// Never lowers the end, so the order in which reads are added does not matter.
void raiseFarest(LocusEvidence& locus, int64_t end) {
    if (locus.farestPos < end) locus.farestPos = int32_t(end);
}

}  // namespace

bool namesNoSequence(std::string_view allele) {
    // An empty allele is tested before its first character is read; it counts as a sequence of
    // length 0, which classifyAllele calls an indel.
    if (allele == "*" || (!allele.empty() && allele[0] == '<')) return true;
    return allele.find_first_of("[]") != std::string_view::npos;
}

AlleleClass classifyAllele(size_t refLength, size_t alleleLength) {
    // Only lengths decide: REF 1 against ALT 1 is a SNP, 2 against 2 an MNP, 3 against 1 or 1
    // against 3 an indel.
    if (refLength == 1) return alleleLength == 1 ? ALLELE_SNP : ALLELE_INDEL;
    return alleleLength == refLength ? ALLELE_MNP : ALLELE_INDEL;
}

AlleleClass classifyAlleles(size_t refLength, const char* alt) {
    int alleles;
    return classifyCounting(refLength, alt, alleles);
}

// A point-only event keeps eventStart and eventStop at -1 and an indel-only event has no points;
// merge relies on both.
TargetEvent::TargetEvent(const char* contigName, Locus start, Locus stop, int32_t farest, int32_t eventType,
                         bool fromKnownSite)
    : contig(contigName),
      locationStart(start),
      locationStop(stop),
      farestPos(farest),
      eventStart(eventType & TARGET_INDEL ? int32_t(start) : -1),
      eventStop(eventType & TARGET_INDEL ? int32_t(stop) : -1),
      type(eventType),
      byEvent(fromKnownSite) {
    if (eventType & TARGET_POINT) points.push_back(start);
}

// Relies on events arriving in ascending position, since eventStop and farestPos are assigned from
// e without a comparison. farestPos can therefore also go down. The location and type stay those
// of the first event.
void TargetEvent::merge(const TargetEvent& e) {
    byEvent = byEvent || e.byEvent;
    if (e.type & TARGET_INDEL) {
        if (eventStart == -1) eventStart = e.eventStart;
        eventStop = e.eventStop;
        farestPos = e.farestPos;
    }
    if (e.type & TARGET_POINT) {
        const Locus q = e.points.front();
        // Two points at most 9 apart form an event span even without an indel: points 100 and 105
        // give eventStart 100 and eventStop 105. A point further away, or the first one in the
        // target, is recorded but leaves farestPos as it is.
        if (!points.empty() && int64_t(q) - int64_t(points.back()) <= 9) {
            const int32_t last = int32_t(points.back());
            farestPos = e.farestPos;
            eventStop = std::max(eventStop, int32_t(q));
            // If e is also an indel, the block above may just have set eventStart to e's own
            // position; the minimum moves it back to the previous point.
            eventStart = eventStart == -1 ? last : std::min(eventStart, last);
        }
        points.push_back(q);
    }
}

void TargetFinder::beginPiece(bool hasIntervalList, const std::vector<Interval>* contigIntervals) {
    hasIntervalList_ = hasIntervalList;
    // A null pointer has two meanings, told apart by hasIntervalList_: no restriction without a
    // list, no targets at all with one.
    contigIntervals_ = hasIntervalList ? contigIntervals : nullptr;
    intervalIndex_ = 0;
}

// Skips intervals that end at or before from, which needs them sorted. With [100,200) and
// [300,400), the range [250,300) moves the cursor to the second interval and gives false, as 300
// is not beyond its begin.
bool TargetFinder::reachesIntervals(Locus from, Locus to) {
    if (!hasIntervalList_) return true;
    if (!contigIntervals_) return false;
    const std::vector<Interval>& intervals = *contigIntervals_;
    if (intervalIndex_ >= intervals.size()) return false;
    if (from >= intervals[intervalIndex_].end) {
        size_t i = intervalIndex_ + 1;
        while (i < intervals.size() && intervals[i].end <= from) ++i;
        intervalIndex_ = i;
        if (i == intervals.size()) return false;
    }
    return to > intervals[intervalIndex_].begin;
}

bool TargetFinder::debugAt(int64_t p) const {
    return realignDebug(REALIGN_DEBUG_LOCUS) && p >= int64_t(pieceStart_) && p < int64_t(pieceEnd_);
}

void TargetFinder::addKnownSite(const VCFRecord& site, Locus from, Locus to) {
    const int64_t pos = site.pos;
    const char* ref = site.column(VCFRecord::REF);
    const char* alt = site.column(VCFRecord::ALT);
    const char* id = site.column(VCFRecord::ID);
    const int64_t refLength = int64_t(strlen(ref));
    // A record that starts before the range but whose END reaches into it
    // is fetched too: its start has no locus here.
    const bool startInRange = pos >= int64_t(from) && pos < int64_t(to);
    // Plain one-base substitution. The point alone sets no farestPos, so emitTargets drops the
    // locus unless a read or another record supplies an end. "*" also has length 1 but must go on
    // to be classed as ALLELE_NONE.
    if (refLength == 1 && strlen(alt) == 1 && alt[0] != '*') {
        if (!startInRange) return;
        LocusEvidence& locus = loci_[size_t(pos - from)];
        if (debugAt(pos)) fprintf(stderr, "locus:%d set point event by event %s\n", int(pos + 1), id);
        locus.flags |= LOCUS_POINT;
        if (locus.flags & LOCUS_INDEL) {
            locus.farestPos = int32_t(pos + 1);
            if (debugAt(pos)) fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", int(pos + 1), id, int(pos + 1));
        }
        return;
    }
    int alleles;
    const AlleleClass c = classifyCounting(size_t(refLength), alt, alleles);
    // A single insertion is held by the one base before it: pos 99 with REF "A" and ALT "ATT"
    // marks locus 99 with farestPos 100. With two or more such alleles the loop below handles the
    // record and sets no LOCUS_INSERTION.
    if (c == ALLELE_INDEL && refLength == 1 && alleles == 1) {
        if (!startInRange) return;
        LocusEvidence& locus = loci_[size_t(pos - from)];
        locus.flags |= LOCUS_INDEL | LOCUS_INSERTION | LOCUS_BY_EVENT;
        locus.farestPos = int32_t(pos + 1);
        if (debugAt(pos))
            fprintf(stderr, "locus:%d set insert by event %s farestPos=%d\n", int(pos + 1), id, int(pos + 1));
        return;
    }
    // Clipped to the range because loci_ has entries for [from, to) only. A REF of 4 bases at pos
    // 100 marks loci 100 to 103, each with farestPos 104 even if the range ends sooner.
    const int64_t first = std::max(pos, int64_t(from));
    const int64_t last = std::min(pos + refLength, int64_t(to));
    for (int64_t p = first; p < last; ++p) {
        // Assigned, not raised: a later record may lower it.
        LocusEvidence& locus = loci_[size_t(p - from)];
        const bool debug = debugAt(p);
        if (c == ALLELE_SNP || c == ALLELE_MIXED) {
            if (debug) fprintf(stderr, "locus:%d set point event by event %s\n", int(p + 1), id);
            locus.flags |= LOCUS_POINT;
            if (c == ALLELE_SNP && (locus.flags & LOCUS_INDEL)) {
                locus.farestPos = int32_t(p + 1);
                if (debug) fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", int(p + 1), id, int(p + 1));
            }
        }
        if (c == ALLELE_INDEL || c == ALLELE_MIXED) {
            locus.flags |= LOCUS_INDEL | LOCUS_BY_EVENT;
            locus.farestPos = int32_t(pos + refLength);
            if (debug)
                fprintf(stderr, "locus:%d set indel by event %s farestPos=%d\n", int(p + 1), id,
                        int(pos + refLength));
        }
        // These classes add no flag of their own; they only move the end of a locus that an
        // earlier record marked as an indel.
        if ((c == ALLELE_MNP || c == ALLELE_NONE) && (locus.flags & LOCUS_INDEL)) {
            locus.farestPos = int32_t(pos + refLength);
            if (debug)
                fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", int(p + 1), id, int(pos + refLength));
        }
    }
}

void TargetFinder::addReadEvidence(const Read& read, Locus from, Locus to) {
    CigarBlock block;
    read.initBlocks(&block, from, to, CIGAR_CLASS_MATCH | CIGAR_CLASS_INSERTION | CIGAR_CLASS_DELETION);
    // A pair shorter than its reads reads through into the adapter: the
    // bases past the mate's end are no evidence.
    const int64_t t = read.isize;
    const bool reverse = read.flag & 0x10, mateReverse = read.flag & 0x20;
    // The flag test wants a paired read with itself and its mate mapped. Only the upper side of t
    // is bounded, so a reverse read with a negative isize passes at any length; if its mate starts
    // left of it, raising region_start to mpos cuts nothing.
    if (t != 0 && t <= 100 && (read.flag & 0xD) == 1 && reverse != mateReverse) {
        if (reverse) {
            if (int64_t(read.mpos) + 1 < int64_t(read.end))
                block.region_start = std::max(block.region_start, read.mpos);
        } else if (int64_t(read.pos) <= int64_t(read.mpos) + t) {
            // A forward read at pos 1000 with isize 60 has its region end at 1061 or earlier.
            block.region_end = Locus(std::min(int64_t(block.region_end), int64_t(read.pos) + std::abs(t) + 1));
        }
    }
    const int64_t readEnd = read.end;
    while (read.nextBlock(&block)) {
        const Locus blockStart = block.ref_start, blockEnd = block.ref_end;
        if (blockStart >= to || blockEnd <= from) continue;
        const Locus first = std::max(blockStart, from), last = std::min(blockEnd, to);
        if (block.op_class == CIGAR_CLASS_DELETION) {
            for (Locus p = first; p < last; ++p) {
                loci_[p - from].flags |= LOCUS_INDEL;
                // The end is that of the whole read, not of the block or the trimmed region.
                raiseFarest(loci_[p - from], readEnd);
                if (debugAt(p))
                    fprintf(stderr, "locus:%d set del by read %s farestPos=%d\n", int(p + 1), read.name,
                            int(readEnd));
            }
        } else if (block.op_class == CIGAR_CLASS_MATCH) {
            // Aligned bases set no flag, only the end. This is what lets a known point with no end
            // of its own become a target.
            for (Locus p = first; p < last; ++p) {
                if (loci_[p - from].farestPos >= readEnd) continue;
                raiseFarest(loci_[p - from], readEnd);
                if (debugAt(p))
                    fprintf(stderr, "locus:%d update farestPos by read %s farestPos=%d\n", int(p + 1), read.name,
                            int(readEnd));
            }
        }
        // The insertion belongs to the last base before it: with from 1000, a block [1000,1050)
        // marks loci_[49]. The skip above ensures blockEnd > from and the test here blockEnd <=
        // to, so the index stays inside loci_.
        if (block.next_class == CIGAR_CLASS_INSERTION && blockEnd <= to) {
            LocusEvidence& locus = loci_[blockEnd - 1 - from];
            locus.flags |= LOCUS_INDEL | LOCUS_INSERTION;
            raiseFarest(locus, readEnd);
            if (debugAt(blockEnd - 1))
                fprintf(stderr, "locus:%d set insertion by read %s farestPos=%d\n", int(blockEnd), read.name,
                        int(readEnd));
        }
    }
}

void TargetFinder::printEvent(const TargetEvent& event) const {
    // Positions are printed 1-based, and -1 is kept as the mark for no event.
    fprintf(stderr, "locus:%s:%d-%d indel:%c point:%c insertion:%c farestPos:%d\n", event.contig,
            int(event.locationStart + 1), int(event.locationStop + 1), event.type & TARGET_INDEL ? 't' : 'f',
            event.type & TARGET_POINT ? 't' : 'f', event.locationStop > event.locationStart ? 't' : 'f',
            event.farestPos);
    fprintf(stderr, "Event: start=%d stop=%d farestPos:%d\n", event.eventStart == -1 ? -1 : event.eventStart + 1,
            event.eventStop == -1 ? -1 : event.eventStop + 1, event.farestPos);
}

// Needs contigIntervals_ to be non-null and p to ascend from call to call.
bool TargetFinder::underIntervals(Locus p) {
    const std::vector<Interval>& intervals = *contigIntervals_;
    if (intervalIndex_ >= intervals.size()) return false;
    if (p >= intervals[intervalIndex_].end) {
        size_t i = intervalIndex_ + 1;
        while (i < intervals.size() && intervals[i].end <= p) ++i;
        intervalIndex_ = i;
        if (i == intervals.size()) return false;
    }
    return p >= intervals[intervalIndex_].begin;
}

void TargetFinder::emitTargets(Locus from, Locus to, const char* contig, std::vector<TargetEvent>& targets) {
    for (Locus p = from; p < to; ++p) {
        if (contigIntervals_ && !underIntervals(p)) continue;
        const LocusEvidence& locus = loci_[p - from];
        // farestPos is still -1 for a known point that no read covers; it gives no target.
        if (!(locus.flags & (LOCUS_INDEL | LOCUS_POINT)) || locus.farestPos == -1) continue;
        const bool indel = locus.flags & LOCUS_INDEL, point = locus.flags & LOCUS_POINT;
        const int32_t type = indel && point ? TARGET_BOTH : indel ? TARGET_INDEL : TARGET_POINT;
        TargetEvent event(contig, p, locus.flags & LOCUS_INSERTION ? p + 1 : p, locus.farestPos, type,
                          locus.flags & LOCUS_BY_EVENT);
        if (realignDebug(REALIGN_DEBUG_EVENT) && p >= pieceStart_ && p < pieceEnd_) printEvent(event);
        // With a last target reaching to 150, a locus at 149 merges and one at 150 starts a new
        // target. That target may come from the previous range, so it can grow across range
        // borders. The contig is not compared: targets must hold one contig only.
        if (!targets.empty() && event.locationStart < uint32_t(targets.back().farestPos))
            targets.back().merge(event);
        else
            targets.push_back(std::move(event));
    }
}

void TargetFinder::createTargets(Locus from, Locus to, const char* contig, std::span<const VCFRecord* const> sites,
                                 std::span<Read* const> reads, std::vector<TargetEvent>& targets) {
    if (to < from + 1 || !reachesIntervals(from, to)) return;
    loci_.assign(to - from, LocusEvidence{});
    // Sites go before reads because they assign farestPos while reads only raise it; the other way
    // round, a site could cut back an end that a read had set.
    for (const VCFRecord* site : sites)
        if (from < site->end && site->pos < int64_t(to)) addKnownSite(*site, from, to);
    for (Read* read : reads)
        if (!read->excludedBy(TARGET_READ_EXCLUSION_MASK)) addReadEvidence(*read, from, to);
    emitTargets(from, to, contig, targets);
}

void TargetFinder::createTargets(Locus from, Locus to, const char* contig,
                                 const std::vector<std::unique_ptr<VCFCache>>& known, ReadCache& cache,
                                 std::vector<TargetEvent>& targets) {
    // Tested before fetching to spare the readers and the cache. The other overload repeats the
    // test, which gives the same answer because the cursor has already settled.
    if (to < from + 1 || !reachesIntervals(from, to)) return;
    sites_.clear();
    for (const auto& reader : known) reader->fetch(from, to, sites_);
    reads_.clear();
    cache.getReads(from, to, TARGET_READ_EXCLUSION_MASK, reads_);
    createTargets(from, to, contig, sites_, reads_, targets);
}
