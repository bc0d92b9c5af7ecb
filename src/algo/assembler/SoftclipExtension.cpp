/*
 * Aligns the soft-clipped ends of reads to the reference beside their site and adds the alleles
 * they support to the per-position features. extendSoftclips goes through the sites of the window;
 * the clips of a site are first merged, then each is aligned outwards from the site and, when the
 * score is good enough, turned into alleles and events by an EventBuilder. Leading clips are
 * handled reversed, against the reversed reference, so one alignment routine serves both sides.
 * Features are indexed from the window's start.
 */
#include "algo/assembler/SoftclipExtension.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "algo/assembler/align/SmithWaterman.h"

// Searches the sorted copy, so it answers for the reads as they were at the last sealReads; a read
// added later is not found until the extension is sealed again.
bool SoftclipExtension::carries(const Read* read) const {
    return std::binary_search(lookup_.begin(), lookup_.end(), read, std::less<const Read*>());
}

void SoftclipExtension::sealReads() {
    // The copy is sorted so that reads keeps its own order. std::less also orders unrelated
    // pointers, which plain < need not.
    lookup_ = reads;
    std::sort(lookup_.begin(), lookup_.end(), std::less<const Read*>());
}

namespace {

// The clip entries of one site after the shorter clips that begin a longer
// one were folded into it, in the site's order.
std::vector<SoftclipExtension> mergeClips(const ClipReadMap& clips) {
    std::vector<SoftclipExtension> merged;
    for (const auto& [text, reads] : clips) {
        // A clip can join only a longer one met earlier, so folding depends on the map giving
        // longer clips first. After GATTA, a clip GAT hands its reads over, while TTA does not
        // begin it and stays an entry.
        auto into = std::find_if(merged.begin(), merged.end(), [&](const SoftclipExtension& longer) {
            return longer.clip.size() > text.size() && std::string_view(longer.clip).starts_with(text);
        });
        if (into != merged.end()) {
            into->reads.insert(into->reads.end(), reads.begin(), reads.end());
        } else {
            merged.emplace_back(text, reads);
        }
    }
    for (SoftclipExtension& extension : merged) extension.sealReads();
    return merged;
}

// Turns an alignment into per-position alleles: each aligned clip base a
// one-base allele, each deleted reference base an empty one, inserted bases
// joined to the allele of the position before them.
class EventBuilder {
public:
    EventBuilder(Locus start, const char* refBases, std::vector<Feature>& features, SoftclipExtension& extension)
        : start_(start),
          refBases_(refBases),
          features_(features),
          extension_(extension),
          support_(int32_t(extension.reads.size())) {}

    // The elements in the order given, against clip (in reference order)
    // from pos on; returns the position after the last reference base.
    int64_t run(const Cigar& elements, const std::string& clip, int64_t pos) {
        // Each allele is held back until the next position begins, so that an insertion can still
        // be joined to it. Clip ACGT with 2M1I1M from 100 gives A at 100, CG at 101 and T at 102,
        // and returns 103.
        size_t cursor = 0;
        for (const CigarElement& element : elements) {
            if (isMatchingOperator(element.op) || element.op == CigarOperator::D) {
                const bool aligned = element.op != CigarOperator::D;
                for (int32_t k = 0; k < element.length; ++k) {
                    flush();
                    text_.clear();
                    if (aligned && cursor < clip.size()) text_.push_back(clip[cursor++]);
                    pendingPos_ = pos++;
                }
            } else if (element.op == CigarOperator::I) {
                // Happens only when the alignment starts with an insertion. At 105 in a window
                // from 100, inserted TT is put on 104 after the reference base there: G gives GTT.
                // At the window's start there is no base before, and the inserted bases stand
                // alone.
                if (pendingPos_ < 0) {
                    text_.clear();
                    if (pos > int64_t(start_)) {
                        text_.push_back(refBases_[pos - 1 - int64_t(start_)]);
                        pendingPos_ = pos - 1;
                    } else {
                        pendingPos_ = pos;
                    }
                }
                const size_t length = std::min(size_t(element.length), clip.size() - std::min(cursor, clip.size()));
                text_.append(clip, cursor, length);
                cursor += length;
            } else {
                throw std::runtime_error("invalid cigar op ");
            }
        }
        flush();
        return pos;
    }

private:
    void flush() {
        if (pendingPos_ < 0) return;
        const int64_t index = pendingPos_ - int64_t(start_);
        if (index >= 0 && size_t(index) < features_.size()) features_[size_t(index)].addAllele(text_, support_);
        extension_.events.push_back(SoftclipEvent{int32_t(pendingPos_), text_});
        pendingPos_ = -1;
    }

    Locus start_;
    const char* refBases_;
    std::vector<Feature>& features_;
    SoftclipExtension& extension_;
    int32_t support_;
    std::string text_;
    int64_t pendingPos_ = -1;
};

// The clip against reference, FROM_START with the dangling-end scores;
// false when the alignment is empty or scores below thresh per clip base.
bool alignClip(const std::string& clip, const char* reference, int64_t refLen, int32_t thresh, Cigar& cigar) {
    // A leading clip at the first site has no reference before it and ends here.
    if (refLen <= 0 || clip.empty()) return false;
    SMITHWATERMAN::SWPairwiseAlignmentWithAlterPath aligner(FROM_START);
    SWAlignmentResult result{&cigar, -1, 0, -1, -1};
    aligner.align(result, reference, int32_t(refLen), clip.data(), int32_t(clip.size()), DANGLING_END_SW_PARAMETERS);
    // With thresh 5 a clip of 8 bases needs a score of 40 or more.
    return !cigar.empty() && int64_t(result.score) >= int64_t(thresh) * int64_t(clip.size());
}

void extendLeading(Locus start, Locus end, size_t i, const std::string& revRef, const char* refBases,
                   std::vector<Feature>& features, SoftclipExtension& extension, int32_t thresh) {
    Cigar cigar;
    // Skipping n - i bases of the reversed window leaves the i bases before the site, nearest
    // first: for ACGTAC and i = 2 the reversed CATGCA gives CA.
    if (!alignClip(extension.clip, revRef.data() + (end - start - i), int64_t(i), thresh, cigar)) return;
    addLeadingClipEvents(cigar, start, start + Locus(i), refBases, features, extension);
}

void extendTrailing(Locus start, Locus end, size_t i, const char* refBases, std::vector<Feature>& features,
                    SoftclipExtension& extension, int32_t thresh) {
    Cigar cigar;
    if (!alignClip(extension.clip, refBases + i, int64_t(end - start - i), thresh, cigar)) return;
    addTrailingClipEvents(cigar, start, start + Locus(i), refBases, features, extension);
}

}  // namespace

void addLeadingClipEvents(const Cigar& cigar, Locus start, Locus p, const char* refBases,
                          std::vector<Feature>& features, SoftclipExtension& extension) {
    // The leading alignment ends just before p, so its first position is p less the reference
    // bases it uses: 5M1D3M at 120 starts at 111.
    int64_t consumed = 0;
    for (const CigarElement& element : cigar)
        if (isMatchingOperator(element.op) || element.op == CigarOperator::D) consumed += element.length;
    // The alignment ran on reversed sequences: read it backwards.
    Cigar backwards = cigar;
    backwards.reverse();
    const std::string forward(extension.clip.rbegin(), extension.clip.rend());
    EventBuilder events(start, refBases, features, extension);
    // The sum above and run must treat the same operators as using reference; the check throws if
    // they part.
    if (events.run(backwards, forward, int64_t(p) - consumed) != int64_t(p)) throw std::runtime_error("pos != s + i");
}

void addTrailingClipEvents(const Cigar& cigar, Locus start, Locus p, const char* refBases,
                           std::vector<Feature>& features, SoftclipExtension& extension) {
    EventBuilder events(start, refBases, features, extension);
    events.run(cigar, extension.clip, int64_t(p));
}

void extendSoftclips(Locus start, Locus end, const char* refBases, const std::vector<SoftclipSite>& softclips,
                     std::vector<Feature>& features, std::vector<SoftclipExtensionSite>& extensions, int32_t thresh) {
    extensions.clear();
    // An empty or inverted window leaves extensions empty; otherwise it gets one entry per
    // position, with clips or not.
    if (start >= end) return;
    const size_t n = end - start;
    extensions.resize(n);
    const std::string revRef(std::make_reverse_iterator(refBases + n), std::make_reverse_iterator(refBases));
    for (size_t i = 0; i < n && i < softclips.size(); ++i) {
        const SoftclipSite& site = softclips[i];
        if (!site.leading.empty()) {
            extensions[i].leading = mergeClips(site.leading);
            for (SoftclipExtension& extension : extensions[i].leading)
                extendLeading(start, end, i, revRef, refBases, features, extension, thresh);
        }
        if (!site.trailing.empty()) {
            extensions[i].trailing = mergeClips(site.trailing);
            for (SoftclipExtension& extension : extensions[i].trailing)
                extendTrailing(start, end, i, refBases, features, extension, thresh);
        }
    }
}
