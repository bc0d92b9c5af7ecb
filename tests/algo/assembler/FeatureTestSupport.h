#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/AssemblerTestReads.h"
#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/FeatureCollection.h"
#include "readdata/reads/ReadClip.h"

using assembler_test::TestRead;

// The feature tests' CIGARs are built before any test runs.
inline const bool cigarOperatorsBuilt = (init_cigar_operators(), true);

// The reference of the hand-made regions: 30 bases from position 100.
inline const std::string REFERENCE = "ACGTTGCAAGCTTGGCATGCCTAGGATCCA";

inline std::string ref(Locus from, Locus to) { return REFERENCE.substr(from - 100, to - from); }

inline std::string withBase(std::string bases, size_t at, char base) {
    bases[at] = base;
    return bases;
}

// A region of the reference from position 100 with hand-made reads over it.
struct FeatureRegion {
    explicit FeatureRegion(std::string referenceBases, Locus regionStart = 100)
        : ref(std::move(referenceBases)), start(regionStart), end(regionStart + Locus(ref.size())) {}

    // A read of quality 30 aligned at pos; its clip counts soft clips as
    // aligned.
    TestRead& add(const std::string& bases, Locus pos, const std::string& cigar, uint8_t mapq = 60) {
        reads.push_back(std::make_unique<TestRead>("r" + std::to_string(reads.size()), bases, 30));
        return reads.back()->align(pos, cigar, mapq);
    }

    static ReadClip clipOf(TestRead& t) {
        ReadClip clip;
        clip.read = &t.read;
        clip.start = 0;
        clip.end = t.read.len;
        int32_t leading = 0, trailing = 0;
        const auto& words = t.cigarWords;
        if (!words.empty() && bam_cigar_op(words.front()) == BAM_CSOFT_CLIP)
            leading = int32_t(bam_cigar_oplen(words.front()));
        if (words.size() > 1 && bam_cigar_op(words.back()) == BAM_CSOFT_CLIP)
            trailing = int32_t(bam_cigar_oplen(words.back()));
        clip.ref_start = int32_t(t.read.pos) - leading;
        clip.ref_end = int32_t(t.read.end) + trailing;
        clip.align_start = int32_t(t.read.pos);
        clip.align_end = int32_t(t.read.end);
        return clip;
    }

    std::vector<ReadClip> clips() {
        std::vector<ReadClip> out;
        for (auto& r : reads) out.push_back(clipOf(*r));
        return out;
    }

    void collect(int32_t minBaseQual = 15, bool extendSoftclip = true) {
        const std::vector<ReadClip> all = clips();
        collectFeatures(start, end, all, ref.data(), features, softclips, minBaseQual, extendSoftclip);
    }

    std::string ref;
    Locus start, end;
    std::vector<std::unique_ptr<TestRead>> reads;
    std::vector<Feature> features;
    std::vector<SoftclipSite> softclips;
};

// "pos:allele(count),..." per position that holds alleles, "-" for an empty
// allele, positions separated by a blank.
inline std::string describeFeatures(const std::vector<Feature>& features) {
    std::string text;
    for (const Feature& f : features) {
        if (f.alleles.empty()) continue;
        if (!text.empty()) text += ' ';
        text += std::to_string(f.pos) + ":";
        for (size_t i = 0; i < f.alleles.size(); ++i) {
            if (i) text += ',';
            text +=
                (f.alleles[i].text.empty() ? "-" : f.alleles[i].text) + "(" + std::to_string(f.alleles[i].count) + ")";
        }
    }
    return text;
}
