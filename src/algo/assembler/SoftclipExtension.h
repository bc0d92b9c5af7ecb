#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/FeatureCollection.h"
#include "algo/assembler/align/Cigar.h"

// One allele a soft-clip extension gives; an insertion is written as the
// base at pos followed by the inserted bases.
struct SoftclipEvent {
    int32_t pos = 0;
    std::string allele;
};

// One distinct clip at one site with the reads behind it (those of the
// shorter clips merged into it among them) and the events its alignment
// gave, none when it did not pass.
struct SoftclipExtension {
    SoftclipExtension(std::string clipText, std::vector<const Read*> clipReads)
        : clip(std::move(clipText)), reads(std::move(clipReads)) {
        sealReads();
    }

    std::string clip;                // as the site stores it: reversed for a leading clip
    std::vector<const Read*> reads;  // in the order met
    std::vector<SoftclipEvent> events;

    bool carries(const Read* read) const;
    // Fixes the membership lookup once the reads are complete.
    void sealReads();

private:
    std::vector<const Read*> lookup_;  // reads by address, for membership only
};

struct SoftclipExtensionSite {
    std::vector<SoftclipExtension> leading;
    std::vector<SoftclipExtension> trailing;
};

// Aligns every distinct clip of the soft-clip table against the reference
// beside it (the reference from the site outwards for a leading clip, from
// the site onwards for a trailing one) and, where the score reaches thresh
// per clipped base, adds its alleles to the feature table with the number of
// reads behind the clip. extensions gets one site per position of
// [start, end). Throws std::runtime_error on an alignment that the clip's
// events cannot follow.
void extendSoftclips(Locus start, Locus end, const char* refBases, const std::vector<SoftclipSite>& softclips,
                     std::vector<Feature>& features, std::vector<SoftclipExtensionSite>& extensions, int32_t thresh);

// The events of a passed alignment of the extension's clip at p, added to the
// features with the number of reads behind the clip and to the extension.
// A leading clip's alignment is the one of the reversed sequences; it must
// end at p ("pos != s + i"). Operators other than aligned, inserted and
// deleted ones throw "invalid cigar op ".
void addLeadingClipEvents(const Cigar& cigar, Locus start, Locus p, const char* refBases,
                          std::vector<Feature>& features, SoftclipExtension& extension);
void addTrailingClipEvents(const Cigar& cigar, Locus start, Locus p, const char* refBases,
                           std::vector<Feature>& features, SoftclipExtension& extension);
