/*
 * Builds two tables with one entry per region position, both indexed by position minus start: the
 * alleles seen there and the soft clips that border it. For each eligible read, collectFeatures
 * first settles the qualities to use, then lets AlleleWalker report aligned, inserted and deleted
 * bases. Clip bases outside the alignment go to the soft-clip sites when extension is wanted.
 * Buffers for qualities, clip text and alleles are reused from read to read.
 */
#include "algo/assembler/FeatureCollection.h"

#include <algorithm>

#include "algo/assembler/ClipQualities.h"

int32_t Feature::alleleIndex(std::string_view text) const {
    for (size_t i = 0; i < alleles.size(); ++i)
        if (alleles[i].text == text) return int32_t(i);
    return -1;
}

void Feature::addAllele(std::string_view text, int32_t count) {
    const int32_t index = alleleIndex(text);
    if (index >= 0)
        alleles[size_t(index)].count += count;
    else
        alleles.push_back(FeatureAllele{std::string(text), count});
    ++depth;
}

bool isFeatureGraphRead(const ReadClip& clip, Locus start, Locus end) {
    return clip.end - clip.start > 9 && clip.read->mapq > 19 && !(clip.read->filter & READ_FILTER_MATE_OTHER_CONTIG) &&
           int64_t(clip.ref_start) < int64_t(end) && int64_t(clip.ref_end) > int64_t(start);
}

namespace {

void addClip(ClipReadMap& map, const std::string& text, const Read* read) {
    map.try_emplace(text).first->second.push_back(read);
}

// The run of good bases of the leading soft clip, from the base next to the
// alignment outwards and no further than the region start, into the site at
// the alignment start.
void recordLeadingClip(const ReadClip& clip, const uint8_t* quals, Locus start, Locus lo, int32_t minBaseQual,
                       std::vector<SoftclipSite>& softclips, std::string& text) {
    const Read& read = *clip.read;
    const char* bases = const_cast<Read&>(read).getSeq();
    // The clip's reference range counts soft-clipped bases as if they were aligned. With
    // clip.start 0, ref_start 95, an alignment at 100 and lo at 97, first is 2 and last is 4, so
    // offsets 4, 3 and 2 are read in that order.
    const int64_t first = int64_t(clip.start) + int64_t(lo) - clip.ref_start;
    const int64_t last = int64_t(clip.start) + int64_t(read.pos) - clip.ref_start - 1;
    text.clear();
    for (int64_t offset = last; offset >= first && offset >= 0; --offset) {
        if (offset >= read.len || int32_t(quals[offset]) <= minBaseQual) break;
        text.push_back(bases[offset]);
    }
    if (!text.empty()) addClip(softclips[read.pos - start].leading, text, &read);
}

// The same for the trailing soft clip from its first base inside the region
// forwards, into the site at q.
void recordTrailingClip(const ReadClip& clip, const uint8_t* quals, Locus start, Locus q, Locus hi, int32_t minBaseQual,
                        std::vector<SoftclipSite>& softclips, std::string& text) {
    const Read& read = *clip.read;
    const char* bases = const_cast<Read&>(read).getSeq();
    // Counted back from the clip's end, so indels earlier in the read do not matter: with clip.end
    // 50 and ref_end 1060, position 1055 is read offset 45.
    const int64_t shift = int64_t(clip.end) - clip.ref_end;
    const int64_t first = int64_t(q) + shift;
    const int64_t stop = int64_t(hi) + shift;
    text.clear();
    for (int64_t offset = first; offset < stop && offset < read.len; ++offset) {
        if (offset < 0 || int32_t(quals[offset]) <= minBaseQual) break;
        text.push_back(bases[offset]);
    }
    if (!text.empty()) addClip(softclips[q - start].trailing, text, &read);
}

}  // namespace

void collectFeatures(Locus start, Locus end, const std::vector<ReadClip>& reads, const char* refBases,
                     std::vector<Feature>& features, std::vector<SoftclipSite>& softclips, int32_t minBaseQual,
                     bool extendSoftclip) {
    features.clear();
    softclips.clear();
    if (start >= end) return;
    const size_t n = end - start;
    features.resize(n);
    softclips.resize(n);
    for (size_t i = 0; i < n; ++i) {
        features[i].pos = start + Locus(i);
        features[i].refBase = refBases[i];
    }

    std::vector<uint8_t> mateQuals;
    std::string clipText;
    AlleleWalker walker;
    for (const ReadClip& clip : reads) {
        if (!isFeatureGraphRead(clip, start, end)) continue;
        const Read& read = *clip.read;
        // This may point into mateQuals, which the next clip overwrites, so it must not be kept
        // beyond this pass.
        const uint8_t* quals = clipQualities(clip, mateQuals);
        const Locus lo = std::max<int64_t>(start, clip.ref_start);
        const Locus hi = std::min<int64_t>(end, clip.ref_end);
        // The site is indexed by read.pos - start, so the alignment has to begin inside the
        // region; lo < read.pos also means that the region holds clipped bases.
        if (extendSoftclip && lo < read.pos && read.pos < end)
            recordLeadingClip(clip, quals, start, lo, minBaseQual, softclips, clipText);
        walker.walk(read, quals, lo, hi, end, minBaseQual,
                    [&](std::string_view text, Locus pos) { features[pos - start].addObservation(text); });
        // A read whose alignment ends before the region has its clip recorded at the first
        // position, which keeps the index from going below zero.
        const Locus q = std::max(start, read.end);
        if (extendSoftclip && q < hi) recordTrailingClip(clip, quals, start, q, hi, minBaseQual, softclips, clipText);
    }
}
