#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/assembler/FeatureCollection.h"
#include "algo/assembler/FeatureGraphParams.h"
#include "algo/assembler/SoftclipExtension.h"

// Per feature, the index of one of its alleles, or -1 when the choice says
// nothing about that feature.
using FeatureChoice = std::vector<int32_t>;

// At the first entry where the choices differ, a is less when b's entry is
// -1 or when neither is -1 and a's is smaller: -1 ranks above every allele,
// so choices that cover an earlier feature come first.
bool featureChoiceLess(const FeatureChoice& a, const FeatureChoice& b);

struct FeatureChoiceLess {
    bool operator()(const FeatureChoice& a, const FeatureChoice& b) const { return featureChoiceLess(a, b); }
};

// Each distinct choice that reads showed, with the number of reads.
using ScaffoldMap = std::map<FeatureChoice, int32_t, FeatureChoiceLess>;

// The well-supported alleles of the feature table: positions with two or
// more become features, positions whose one surviving allele is not the
// reference base become single features. Both lists are appended to.
void selectFeatures(const std::vector<Feature>& table, std::vector<Feature>& features,
                    std::vector<Feature>& singleFeatures, const FeatureGraphParams& params);

// choice[k] becomes the index of text among the alleles of features[k];
// unchanged when text is not one of them.
void setChoice(const std::vector<Feature>& features, FeatureChoice& choice, size_t k, std::string_view text);

// "k:pos_allele+" per decided feature, "-" for an empty allele.
std::string scaffoldText(const FeatureChoice& choice, const std::vector<Feature>& features);

// Counts the choice of every eligible read of [start, end) over the
// features: the leading clip's events, then the read's alleles, then the
// trailing clip's events, each overwriting the earlier; consecutive clips of
// one read make one choice. Choices with fewer reads than minScaffoldSupport
// are dropped. extensions may be empty when no extension ran.
void buildScaffolds(Locus start, Locus end, const std::vector<ReadClip>& reads, int32_t minBaseQual,
                    const std::vector<Feature>& features, const std::vector<SoftclipExtensionSite>& extensions,
                    ScaffoldMap& scaffolds, int32_t minScaffoldSupport, bool extendSoftclip);
