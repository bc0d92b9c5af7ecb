/*
 * Reduces a table of allele counts to the well-supported ones and then records, read by read,
 * which of them occur together. selectFeatures splits the table into features that distinguish
 * reads and single features that do not. buildScaffolds passes the clips of each eligible read
 * through one ScaffoldBuilder, which turns positions into feature indices and writes allele
 * indices into a shared choice; closing the read counts that choice in the map. The indices refer
 * to the filtered alleles, so the same feature list must serve for building and for printing.
 */
#include "algo/assembler/FeatureScaffolds.h"

#include <algorithm>
#include <cstdio>

#include "algo/assembler/ClipQualities.h"

// Only the common length is compared, so choices must have equal length to be told apart reliably.
// {1, 0} sorts before {1, -1}, and both sort before {-1, 0}.
bool featureChoiceLess(const FeatureChoice& a, const FeatureChoice& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        if (a[k] == b[k]) continue;
        if (b[k] == -1) return true;
        return a[k] != -1 && a[k] < b[k];
    }
    return false;
}

namespace {

// One-character alleles, the reference base included, use the SNP limits; every other length, zero
// included, uses the indel limits. Both the count and the ratio must hold: at depth 250 and ratio
// 0.01 the bound is 2.5, so a count of 2 fails even with a minimum support of 2.
bool accepted(const FeatureAllele& allele, int32_t depth, const FeatureGraphParams& params) {
    if (allele.text.size() == 1)
        return allele.count >= params.fg_min_snp_support && double(depth) * params.fg_min_snp_ratio <= allele.count;
    return allele.count >= params.fg_min_indel_support && double(depth) * params.fg_min_indel_ratio <= allele.count;
}

}  // namespace

void selectFeatures(const std::vector<Feature>& table, std::vector<Feature>& features,
                    std::vector<Feature>& singleFeatures, const FeatureGraphParams& params) {
    for (const Feature& record : table) {
        if (record.depth < params.fg_min_depth) continue;
        Feature kept;
        kept.pos = record.pos;
        kept.refBase = record.refBase;
        // Keeps the full depth, rejected alleles included, so it can exceed the sum of the kept
        // counts.
        kept.depth = record.depth;
        for (const FeatureAllele& allele : record.alleles)
            if (accepted(allele, record.depth, params)) kept.addAllele(allele.text, allele.count);
        if (kept.alleles.size() >= 2) {
            features.push_back(std::move(kept));
        } else if (kept.alleles.size() == 1) {
            const std::string& only = kept.alleles.front().text;
            if (!(only.size() == 1 && only[0] == kept.refBase)) singleFeatures.push_back(std::move(kept));
        }
    }
}

void setChoice(const std::vector<Feature>& features, FeatureChoice& choice, size_t k, std::string_view text) {
    const int32_t index = features[k].alleleIndex(text);
    if (index >= 0) choice[k] = index;
}

std::string scaffoldText(const FeatureChoice& choice, const std::vector<Feature>& features) {
    std::string text;
    char head[32];
    for (size_t k = 0; k < choice.size() && k < features.size(); ++k) {
        if (choice[k] == -1) continue;
        // Two ints of at most 11 characters, two separators and the terminator need 25 bytes, so
        // nothing is cut off.
        snprintf(head, sizeof head, "%d:%d_", int(k), int(features[k].pos));
        text += head;
        const std::string& allele = features[k].alleles[size_t(choice[k])].text;
        text += allele.empty() ? "-" : allele;
        text += '+';
    }
    return text;
}

namespace {

// The position-to-feature index and the choice under construction.
class ScaffoldBuilder {
public:
    // Needs start < end, which buildScaffolds checks first. Features outside the region get no
    // index entry and so stay undecided.
    ScaffoldBuilder(Locus start, Locus end, const std::vector<Feature>& features)
        : start_(start), features_(features), featureAt_(end - start, -1), choice_(features.size(), -1) {
        for (size_t k = 0; k < features.size(); ++k) {
            const Locus pos = features[k].pos;
            if (pos >= start && pos < end) featureAt_[pos - start] = int32_t(k);
        }
    }

    void record(std::string_view text, int64_t pos) {
        // Signed arithmetic lets a position before the region come out negative: 998 with start
        // 1000 gives -2 and is ignored.
        const int64_t index = pos - int64_t(start_);
        if (index < 0 || size_t(index) >= featureAt_.size()) return;
        const int32_t k = featureAt_[size_t(index)];
        if (k >= 0) setChoice(features_, choice_, size_t(k), text);
    }

    // The events of the first extension at the site that the read carries.
    void applyExtension(const std::vector<SoftclipExtension>& site, const Read* read) {
        for (const SoftclipExtension& extension : site) {
            if (!extension.carries(read)) continue;
            for (const SoftclipEvent& event : extension.events) record(event.allele, event.pos);
            return;
        }
    }

    // Counts the choice when it covers a feature and starts a new one.
    void close(ScaffoldMap& scaffolds) {
        // A read that decided no feature is not counted, and the choice is then already blank for
        // the next read.
        if (std::all_of(choice_.begin(), choice_.end(), [](int32_t c) { return c == -1; })) return;
        ++scaffolds[choice_];
        std::fill(choice_.begin(), choice_.end(), -1);
    }

private:
    Locus start_;
    // Held by reference, so the list must outlive the builder and keep its order.
    const std::vector<Feature>& features_;
    std::vector<int32_t> featureAt_;
    FeatureChoice choice_;
};

}  // namespace

void buildScaffolds(Locus start, Locus end, const std::vector<ReadClip>& reads, int32_t minBaseQual,
                    const std::vector<Feature>& features, const std::vector<SoftclipExtensionSite>& extensions,
                    ScaffoldMap& scaffolds, int32_t minScaffoldSupport, bool extendSoftclip) {
    if (start >= end) return;
    ScaffoldBuilder builder(start, end, features);
    std::vector<uint8_t> mateQuals;
    AlleleWalker walker;
    const Read* previous = nullptr;
    for (const ReadClip& clip : reads) {
        if (!isFeatureGraphRead(clip, start, end)) continue;
        const Read& read = *clip.read;
        // Closes on a change of read, not per clip. Skipped clips leave previous alone, so they do
        // not split a read, but clips of one read separated by another eligible read would count
        // twice.
        if (previous && previous != &read) builder.close(scaffolds);
        const uint8_t* quals = clipQualities(clip, mateQuals);
        const Locus lo = std::max<int64_t>(start, clip.ref_start);
        const Locus hi = std::min<int64_t>(end, clip.ref_end);
        // True when the clip reaches in front of the read's first aligned base. As lo is at least
        // start, the offset is positive: with start 1000 and read.pos 1010 the site is 10. The
        // size test also covers an empty extension list.
        if (extendSoftclip && lo < read.pos && read.pos < end && read.pos - start < extensions.size())
            builder.applyExtension(extensions[read.pos - start].leading, &read);
        walker.walk(read, quals, lo, hi, end, minBaseQual,
                    [&](std::string_view text, Locus pos) { builder.record(text, pos); });
        // A read that ends before the region uses the first site: read.end 990 with start 1000
        // gives offset 0.
        const Locus q = std::max(start, read.end);
        if (extendSoftclip && q < hi && q - start < extensions.size())
            builder.applyExtension(extensions[q - start].trailing, &read);
        previous = &read;
    }
    // The last read has no successor to close it.
    builder.close(scaffolds);
    // Filtering has to wait until all reads are counted. Each count is at least 1, so a minimum of
    // 1 or less drops nothing counted here.
    std::erase_if(scaffolds, [&](const auto& entry) { return entry.second < minScaffoldSupport; });
}
