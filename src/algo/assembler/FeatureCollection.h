#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/Locus.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

// One allele the reads show at a position. The text is empty for a deletion,
// one letter for a base, and inserted bases followed by the base for an
// insertion before it (soft-clip extensions write the base first).
struct FeatureAllele {
    std::string text;
    int32_t count = 0;
};

// What the reads show at one reference position. A position holds only a
// few alleles, so a scan over them is the lookup by text; alleles keep the
// order in which their texts were first seen.
struct Feature {
    Locus pos = 0;
    char refBase = 0;
    int32_t depth = 0;
    std::vector<FeatureAllele> alleles;

    // Index of the allele with this text, -1 when there is none.
    int32_t alleleIndex(std::string_view text) const;
    // One read more behind text.
    void addObservation(std::string_view text) { addAllele(text, 1); }
    // count reads more behind text; the depth grows by one whatever count is.
    void addAllele(std::string_view text, int32_t count);
};

// Longer texts first, equal lengths byte-wise: the order in which clips are
// merged and extended.
struct ClipTextLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};

// Clip text to the reads that carry it, in the order the reads were met.
using ClipReadMap = std::map<std::string, std::vector<const Read*>, ClipTextLess>;

// The soft clips bordering one position: leading clips end just before an
// alignment starting here and read outwards (reversed), trailing clips start
// here, just after an alignment's end, in reference order.
struct SoftclipSite {
    ClipReadMap leading;
    ClipReadMap trailing;
};

// Whether a clip takes part in the feature graph of the region [start, end):
// more than 9 bases, mapping quality above 19, mate not on another contig,
// and overlapping the region.
bool isFeatureGraphRead(const ReadClip& clip, Locus start, Locus end);

// One entry per position of [start, end) in both tables, filled from the
// eligible reads; tables that hold entries are cleared first. Nothing for an
// empty region.
void collectFeatures(Locus start, Locus end, const std::vector<ReadClip>& reads, const char* refBases,
                     std::vector<Feature>& features, std::vector<SoftclipSite>& softclips, int32_t minBaseQual,
                     bool extendSoftclip);

// The walk over a read's aligned, inserted and deleted bases in [lo, hi) of
// the region [start, end) that turns them into one allele per position: an
// insertion joins the next aligned base (whatever its quality), a deleted
// position gives an empty text, an aligned base of quality at or below
// minBaseQual gives nothing. record(text, pos) receives each allele; text
// lives in the walker's buffer until the next one.
class AlleleWalker {
public:
    template <class Record>
    void walk(const Read& read, const uint8_t* quals, Locus lo, Locus hi, Locus end, int32_t minBaseQual,
              Record&& record);

private:
    static constexpr Locus NONE = LOCUS_MAX;
    std::string pending_;  // reused from read to read
};

template <class Record>
void AlleleWalker::walk(const Read& read, const uint8_t* quals, Locus lo, Locus hi, Locus end, int32_t minBaseQual,
                        Record&& record) {
    Locus pendingPos = NONE;
    pending_.clear();
    auto flush = [&] {
        if (pendingPos != NONE) record(std::string_view(pending_), pendingPos);
    };
    const char* bases = const_cast<Read&>(read).getSeq();
    CigarBlock block;
    read.initBlocks(&block, lo, hi, CIGAR_CLASS_MATCH | CIGAR_CLASS_INSERTION | CIGAR_CLASS_DELETION);
    while (read.nextBlock(&block)) {
        if (block.op_class == CIGAR_CLASS_DELETION) {
            for (Locus p = block.ref_start; p < block.ref_end && p < end; ++p) {
                if (p == pendingPos) continue;
                flush();
                pending_.clear();
                pendingPos = p;
            }
        } else if (block.op_class == CIGAR_CLASS_INSERTION) {
            const Locus at = block.ref_start;
            if (at >= end) break;
            if (at != pendingPos) {
                flush();
                pending_.clear();
                pendingPos = at;
            }
            pending_.append(bases + block.read_start, size_t(block.read_end - block.read_start));
        } else {
            for (Locus p = block.ref_start; p < block.ref_end && p < end; ++p) {
                const int32_t offset = block.read_start + int32_t(p - block.ref_start);
                if (offset >= read.len) break;
                if (p == pendingPos) {
                    pending_.push_back(bases[offset]);
                    continue;
                }
                flush();
                if (int32_t(quals[offset]) > minBaseQual) {
                    pending_.assign(1, bases[offset]);
                    pendingPos = p;
                } else {
                    pendingPos = NONE;
                }
            }
        }
    }
    flush();
}
