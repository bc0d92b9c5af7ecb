/*
 * Pools the events of all haplotypes into one map, derives a single set of spans from it, and cuts
 * each haplotype to the resulting padded span, so the spans must be complete before the first cut.
 * Intervals are half-open: an event starting at the region's stop lies outside, and a length is
 * stop minus start. A haplotype that throws is logged and skipped in either pass, while running
 * out of memory ends the call. The caller's outputs are written last, once nothing more can fail
 * on the way to them.
 */
#include "algo/assembler/ActiveRegionTrimmer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>

#include "base/Logger.h"

// Constructed by the first call; initialisation of a function-local static is thread-safe, so
// concurrent first calls share one logger.
Logger& trimmer_logger() {
    static Logger logger("Trimmer");
    return logger;
}

namespace {
// Three checks in trimHaplotype throw this text, so a logged line alone does not tell which one
// rejected the haplotype.
const char* const alignmentSpanError = "aln_start < 0 || aln_end < 0";

struct TrimmingSpans {
    GenomeLoc callable;
    // The width picked from the settings, before any clamping; the report prints this value, not
    // the padding finally applied.
    int32_t padding = 0;
    GenomeLoc maxSpan;
    GenomeLoc extended;
    GenomeLoc trimmed;
    GenomeLoc padded;
};

GenomeLoc spanOn(const GenomeLoc& region, int32_t start, int32_t stop) {
    GenomeLoc span;
    span.contigIndex = region.contigIndex;
    span.contig = region.contig;
    span.start = start;
    span.stop = stop;
    return span;
}

int32_t notBelowZero(int32_t position) { return position < 0 ? 0 : position; }

// A failing haplotype is logged and passed over; running out of memory is
// no fault of one haplotype and reaches the caller.
template <typename Step>
void forEachHaplotype(const std::vector<Haplotype*>& haplotypes, Step step) {
    for (const Haplotype* hap : haplotypes) {
        try {
            step(*hap);
        } catch (const std::bad_alloc&) {
            // Must come before the std::exception handler, which would otherwise catch bad_alloc
            // too, as its base class.
            throw;
        } catch (const std::exception& e) {
            trimmer_logger().log(Logger::ERROR, e.what());
        }
    }
}

// Example with default settings: active region [1000,1300), reference [900,1400) and one
// substitution at [1100,1101) give callable [1100,1101), maxSpan [975,1325) and extended
// [1080,1121). Without reference confidence, trimmed and padded both equal extended; with it,
// trimmed is [1100,1101) and padded is [1080,1121), provided maxRegionPadding is at least 20.
TrimmingSpans computeSpans(const GenomeLoc& activeRegion, int maxRegionPadding, const TrimmingSettings& settings,
                           const Haplotype& ref, const EventMap& events, bool emitRefConfidence) {
    const int32_t refStart = ref.genomeLoc.start;
    const int32_t refStop = ref.genomeLoc.stop;
    TrimmingSpans spans;

    // These bounds stand only if no event overlaps; callable is then the whole active region,
    // clipped to the reference.
    int32_t start = activeRegion.start;
    int32_t stop = activeRegion.stop;
    bool overlapping = false;
    bool hasIndel = false;
    for (const HaplotypeEvent& event : events) {
        if (event.loc.start >= activeRegion.stop || event.loc.stop <= activeRegion.start) continue;
        // The first overlapping event replaces the region's bounds and later ones widen them; a
        // plain min and max from the start could never shrink the region.
        start = overlapping ? std::min(start, event.loc.start) : event.loc.start;
        stop = overlapping ? std::max(stop, event.loc.stop) : event.loc.stop;
        overlapping = true;
        hasIndel = hasIndel || event.type != HAPLOTYPE_SUBSTITUTION;
    }
    spans.callable = spanOn(activeRegion, std::max(start, refStart), std::min(stop, refStop));
    const GenomeLoc& callable = spans.callable;

    spans.padding = hasIndel ? settings.indelPadding : settings.snpPadding;
    spans.maxSpan = spanOn(activeRegion,
                           std::max(notBelowZero(activeRegion.start - settings.maxRegionExtension), refStart),
                           std::min(activeRegion.stop + settings.maxRegionExtension, refStop));
    // The outer min and max keep callable inside extended even where an event reaches past
    // maxSpan, as a long deletion can.
    spans.extended =
        spanOn(activeRegion,
               std::min(callable.start, std::max(spans.maxSpan.start, notBelowZero(callable.start - spans.padding))),
               std::max(callable.stop, std::min(spans.maxSpan.stop, callable.stop + spans.padding)));

    // With reference confidence the trimmed region is the variation alone;
    // the padding still reaches the padded region below.
    const GenomeLoc& chosen = emitRefConfidence ? callable : spans.extended;
    spans.trimmed = spanOn(activeRegion, std::max(activeRegion.start, chosen.start),
                           std::min(activeRegion.stop, chosen.stop));
    // The larger of the two sides' shortfalls pads both sides. If trimmed is [1000,1255) and
    // extended [975,1255), the 25 missing on the left also moves the right end to 1280, reference
    // permitting.
    const int32_t regionPadding =
        std::min(maxRegionPadding, std::max({0, spans.trimmed.start - spans.extended.start,
                                             spans.extended.stop - spans.trimmed.stop}));
    spans.padded = spanOn(activeRegion, std::max(refStart, notBelowZero(spans.trimmed.start - regionPadding)),
                          std::min(refStop, spans.trimmed.stop + regionPadding));
    return spans;
}

bool isIndel(const CigarElement& e) { return e.op == CigarOperator::I || e.op == CigarOperator::D; }

// The haplotype and its CIGAR over the padded region; null when the cut
// CIGAR begins or ends with an indel, which would leave an event without
// its anchor.
std::unique_ptr<Haplotype> trimHaplotype(const Haplotype& hap, const GenomeLoc& padded) {
    // Offsets along the reference from the haplotype's start, comparable with refPos below.
    const int32_t trimStart = padded.start - hap.genomeLoc.start;
    const int32_t trimEnd = padded.stop - hap.genomeLoc.start;
    if (hap.cigar.empty() || trimEnd < 1) throw std::runtime_error(alignmentSpanError);

    Cigar cut;
    int32_t refPos = 0;
    int64_t hapPos = 0;
    int64_t alnStart = -1;
    int64_t alnEnd = -1;
    // Matches advance both positions, deletions only refPos, insertions only hapPos. Example:
    // 10M2D10M cut to offsets 5 to 18 becomes 5M2D6M, with alnStart 5 and alnEnd 16, so 11 bases
    // remain.
    for (const CigarElement& e : hap.cigar) {
        if (refPos >= trimEnd) break;
        const int32_t n = e.length;
        const bool deletion = e.op == CigarOperator::D;
        if (deletion || isMatchingOperator(e.op)) {
            const int32_t end = refPos + n;
            if (trimStart < end) {
                const int32_t cutStart = std::max(0, trimStart - refPos);
                const int32_t cutEnd = std::max(0, end - trimEnd);
                cut.push_back({n - cutStart - cutEnd, e.op});
                if (refPos + cutStart == trimStart) alnStart = hapPos + (deletion ? 0 : cutStart);
                if (end - cutEnd == trimEnd) alnEnd = hapPos + (deletion ? 0 : n - cutEnd);
            }
            refPos = end;
            if (!deletion) hapPos += n;
        } else if (e.op == CigarOperator::I) {
            // An insertion exactly at the left edge is kept, becomes the first element and so
            // rejects the haplotype below; one at the right edge is left out, as the loop has
            // already stopped.
            if (trimStart <= refPos) cut.push_back(e);
            hapPos += n;
        } else {
            throw std::runtime_error("Unsupported cigar operator in trimCigar");
        }
    }
    // Must precede the front and back calls: both values are set only after an element was pushed,
    // so cut is not empty past this point.
    if (alnStart < 0 || alnEnd < 0) throw std::runtime_error(alignmentSpanError);
    if (isIndel(cut.front()) || isIndel(cut.back())) return nullptr;
    // A CIGAR that does not fit the haplotype's bases gives no span to copy.
    if (alnEnd < alnStart || uint64_t(alnEnd) > hap.length) throw std::runtime_error(alignmentSpanError);

    auto trimmed = std::make_unique<Haplotype>(hap.bases + alnStart, uint64_t(alnEnd - alnStart), hap.isRef);
    trimmed->genomeLoc = padded;
    trimmed->cigar = std::move(cut);
    return trimmed;
}

void writeReport(FILE* out, const TrimmingSpans& spans, const Haplotype& ref,
                 const std::vector<const Haplotype*>& trimmedHaplotypes) {
    fputs("after trimm :\n", out);
    fprintf(out, "callableSpan : %s\n", spans.callable.toString().c_str());
    fprintf(out, "padding      : %d\n", spans.padding);
    fprintf(out, "maxSpan      : %s\n", spans.maxSpan.toString().c_str());
    fprintf(out, "extendedSpan : %s\n", spans.extended.toString().c_str());
    fprintf(out, "active region %s\n", spans.trimmed.toString().c_str());
    fprintf(out, "extened active region %s\n", spans.padded.toString().c_str());

    const int32_t length = spans.padded.stop - spans.padded.start;
    // The padded span was clamped to the reference, so this offset and length stay within its
    // bases.
    std::unique_ptr<Haplotype> refView(
        Haplotype::view(ref.bases + (spans.padded.start - ref.genomeLoc.start), uint64_t(length), true));
    refView->genomeLoc = spans.padded;
    refView->cigar.push_back({length, CigarOperator::M});
    fputs("refHaplotype : ", out);
    printHaplotypes(out, *refView, ref);
    fputc('\n', out);
    for (size_t i = 0; i < trimmedHaplotypes.size(); ++i) {
        fprintf(out, "%d : ", int(i));
        printHaplotypes(out, *trimmedHaplotypes[i], ref);
        fputc('\n', out);
    }
}
}  // namespace

void trimActiveRegion(const GenomeLoc& activeRegion, int maxRegionPadding, const TrimmingSettings& settings,
                      const Haplotype* refHaplotype,
                      const std::vector<Haplotype*>& haplotypes, GenomeLoc& trimmedRegion,
                      GenomeLoc& paddedRegion, std::vector<const Haplotype*>& trimmedHaplotypes,
                      bool emitRefConfidence, FILE* debugOut) {
    // Without assembly the list is empty and there is no reference haplotype.
    if (haplotypes.empty() || refHaplotype == nullptr) return;
    const Haplotype& ref = *refHaplotype;

    EventMap events;
    forEachHaplotype(haplotypes, [&](const Haplotype& hap) { hap.eventsFromCigar(ref, events); });
    if (events.empty()) return;
    const TrimmingSpans spans = computeSpans(activeRegion, maxRegionPadding, settings, ref, events, emitRefConfidence);

    // The first haplotype in input order wins among equal bases, with its
    // CIGAR and reference flag.
    std::set<const Haplotype*, HaplotypeBasesLess> kept;
    std::vector<std::unique_ptr<Haplotype>> owned;
    // Room for every haplotype up front, so push_back cannot throw after kept has taken the raw
    // pointer.
    owned.reserve(haplotypes.size());
    forEachHaplotype(haplotypes, [&](const Haplotype& hap) {
        std::unique_ptr<Haplotype> trimmed = trimHaplotype(hap, spans.padded);
        // A null or duplicate result is not moved, and is freed when the lambda returns.
        if (trimmed && kept.insert(trimmed.get()).second) owned.push_back(std::move(trimmed));
    });

    // The last allocation before ownership is given up: if it throws, owned still frees the
    // haplotypes, and the insert below needs no new memory.
    trimmedHaplotypes.reserve(trimmedHaplotypes.size() + kept.size());
    for (std::unique_ptr<Haplotype>& hap : owned) hap.release();  // now the caller's, through kept
    // Appends in the set's order, leaving entries already in the list in place.
    trimmedHaplotypes.insert(trimmedHaplotypes.end(), kept.begin(), kept.end());
    // Both regions are set even when no haplotype survived the cut.
    trimmedRegion = spans.trimmed;
    paddedRegion = spans.padded;

    if (debugOut && trimmedHaplotypes.size() >= 2) writeReport(debugOut, spans, ref, trimmedHaplotypes);
}
