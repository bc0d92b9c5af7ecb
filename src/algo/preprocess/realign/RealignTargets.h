#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/Locus.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFRecord.h"

class ReadCache;
class VCFCache;

// Evidence bits of one position.
enum : uint32_t {
    LOCUS_INDEL = 1,
    LOCUS_POINT = 2,
    LOCUS_INSERTION = 4,
    LOCUS_BY_EVENT = 8,  // from a known-sites record
};

// The evidence gathered at one position of a scanned range.
struct LocusEvidence {
    uint32_t flags = 0;
    int32_t farestPos = -1;  // furthest exclusive end the evidence reaches; -1 none
};

// Classes of a known-sites record's alternate alleles.
enum AlleleClass : int32_t {
    ALLELE_NONE = 0,
    ALLELE_SNP = 1,
    ALLELE_MNP = 2,
    ALLELE_INDEL = 3,
    ALLELE_MIXED = 4,
};

// Target types.
enum : int32_t {
    TARGET_POINT = 1,
    TARGET_INDEL = 2,
    TARGET_BOTH = 3,
};

// Symbolic alleles ("<DEL>"), breakends and "*" name no bases: no
// insertion to flag at a known site, no sequence to put into a window.
bool namesNoSequence(std::string_view allele);
// The class of one allele of length alleleLength against a REF of refLength
// bases.
AlleleClass classifyAllele(size_t refLength, size_t alleleLength);
// The class of a comma-separated ALT column. Symbolic alleles ("<DEL>",
// breakends) and "*" name no sequence and count as no allele.
AlleleClass classifyAlleles(size_t refLength, const char* alt);

// One realignment target: a short stretch around indel and point evidence.
struct TargetEvent {
    TargetEvent(const char* contig, Locus locationStart, Locus locationStop, int32_t farestPos, int32_t type,
                bool byEvent);

    // Takes e, which starts before this target's furthest end, into it.
    void merge(const TargetEvent& e);

    const char* contig;
    Locus locationStart;
    Locus locationStop;
    int32_t farestPos;
    int32_t eventStart;  // -1: no indel part
    int32_t eventStop;
    int32_t type;
    std::vector<Locus> points;
    bool byEvent;
};

// The reads that give no evidence: unmapped, secondary, QC-failed,
// duplicates, mates on another contig, mapping quality 0 or 255.
constexpr uint32_t TARGET_READ_EXCLUSION_MASK = 0xD0704;

// Scans ranges of one contig for indel evidence and turns it into targets.
// One per engine; the locus records are reused from range to range.
class TargetFinder {
public:
    // Starts a piece: with an interval list, targets are made only under the
    // contig's intervals (none when the contig has no entry).
    void beginPiece(bool hasIntervalList, const std::vector<Interval>* contigIntervals);

    // Scans [from, to) with the known-sites records and reads given and
    // appends the targets found to targets, merging into its last one.
    void createTargets(Locus from, Locus to, const char* contig, std::span<const VCFRecord* const> sites,
                       std::span<Read* const> reads, std::vector<TargetEvent>& targets);
    // The same with the records of the readers and the reads of the cache.
    void createTargets(Locus from, Locus to, const char* contig, const std::vector<std::unique_ptr<VCFCache>>& known,
                       ReadCache& cache, std::vector<TargetEvent>& targets);

    // Debug lines are written for positions of [start, end) only.
    void setPieceBounds(Locus start, Locus end) {
        pieceStart_ = start;
        pieceEnd_ = end;
    }

    const std::vector<LocusEvidence>& loci() const { return loci_; }
    size_t intervalIndex() const { return intervalIndex_; }

private:
    // False when no interval of the contig reaches into [from, to).
    bool reachesIntervals(Locus from, Locus to);
    void addKnownSite(const VCFRecord& site, Locus from, Locus to);
    void addReadEvidence(const Read& read, Locus from, Locus to);
    // False for a position outside the intervals.
    bool underIntervals(Locus p);
    void emitTargets(Locus from, Locus to, const char* contig, std::vector<TargetEvent>& targets);
    bool debugAt(int64_t p) const;
    void printEvent(const TargetEvent& event) const;

    bool hasIntervalList_ = false;
    const std::vector<Interval>* contigIntervals_ = nullptr;
    size_t intervalIndex_ = 0;
    Locus pieceStart_ = 0;
    Locus pieceEnd_ = LOCUS_MAX;
    std::vector<LocusEvidence> loci_;
    std::vector<const VCFRecord*> sites_;
    ReadList reads_;
};
