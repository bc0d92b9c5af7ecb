/*
 * Assembles candidate haplotypes for a region from the alleles its reads show. runFeatureAssembly
 * collects a table of features, optionally extends soft clips, and splits the selected positions
 * into features to choose between and single ones. With two or more features, scaffolds (allele
 * choices with their support) are merged greedily into colours, and a colour's choice spells out
 * one haplotype. A choice holds one allele index per feature, with -1 for undecided. Haplotypes
 * gather in a local set beside the reference and reach the caller's results in sorted order.
 */
#include "algo/assembler/FeatureGraphAssembler.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "algo/assembler/FeatureCollection.h"
#include "algo/assembler/SoftclipExtension.h"
#include "algo/assembler/align/CigarUtils.h"
#include "base/Logger.h"
#include "readdata/reads/ReadClip.h"

Logger& feature_graph_assembler_logger() {
    static Logger logger("FeatureGraphAssembler");
    return logger;
}

// Adds to each choice the half-open range of its decided entries, so later loops can skip the
// undecided ends. {-1, 2, -1, 0, -1} gets first 1 and last 4; a choice with nothing decided keeps
// -1 for both.
std::vector<Scaffold> scaffoldList(const ScaffoldMap& scaffolds) {
    std::vector<Scaffold> list;
    list.reserve(scaffolds.size());
    for (const auto& [choice, count] : scaffolds) {
        Scaffold s{choice, count, -1, -1};
        for (size_t k = 0; k < choice.size(); ++k) {
            if (choice[k] == -1) continue;
            if (s.first < 0) s.first = int32_t(k);
            s.last = int32_t(k) + 1;
        }
        list.push_back(std::move(s));
    }
    return list;
}

namespace {

// An undecided entry on either side agrees with anything, so a scaffold that shares no decided
// feature with a colour is compatible too. The colour must have at least s.last entries.
bool compatible(const Scaffold& s, const FeatureChoice& colour) {
    for (int32_t k = s.first; k < s.last; ++k)
        if (s.choice[k] != -1 && colour[k] != -1 && s.choice[k] != colour[k]) return false;
    return true;
}

// The compatible colour of the highest score, the earlier on a tie; none
// when no colour is compatible.
ScoredFeatureSet* bestColour(std::vector<ScoredFeatureSet>& colours, const Scaffold& s) {
    // The result points into the vector and is valid only until a colour is added; colourFeatures
    // uses it at once and appends only when it is null.
    ScoredFeatureSet* best = nullptr;
    for (ScoredFeatureSet& c : colours)
        if (compatible(s, c.choice) && (!best || c.score > best->score)) best = &c;
    return best;
}

void mergeInto(ScoredFeatureSet& colour, const Scaffold& s) {
    for (int32_t k = s.first; k < s.last; ++k) {
        if (s.choice[k] == -1) continue;
        // Cannot happen for a colour chosen by bestColour, which has already ruled out conflicting
        // entries.
        if (colour.choice[k] != -1 && colour.choice[k] != s.choice[k])
            throw std::runtime_error("coloring result is not compatiable");
        colour.choice[k] = s.choice[k];
    }
    colour.score += s.support;
}

}  // namespace

// Greedy merging, from the leftmost first feature to the right. Take {0,0,-1} with support 5,
// {1,1,-1} with 3 and {-1,0,1} with 4. The first two conflict and open two colours; the third fits
// the first colour, which becomes {0,0,1} with score 9. A scaffold joins one colour only, so its
// support is counted once.
std::vector<ScoredFeatureSet> colourFeatures(std::vector<Scaffold> scaffolds, size_t featureCount,
                                             int32_t maxHaplotype) {
    std::vector<ScoredFeatureSet> colours;
    // The list is in map order, hence by first feature: each group is a run.
    auto group = scaffolds.begin();
    while (group != scaffolds.end()) {
        auto groupEnd =
            std::find_if(group, scaffolds.end(), [&](const Scaffold& s) { return s.first != group->first; });
        // Strong scaffolds go first within a group, so they shape the colours that weaker ones
        // must then fit. The tie on choice makes the outcome independent of the input order.
        std::stable_sort(group, groupEnd, [](const Scaffold& a, const Scaffold& b) {
            return a.support != b.support ? a.support > b.support : a.choice > b.choice;
        });
        for (auto s = group; s != groupEnd; ++s) {
            // Scaffolds with nothing decided carry no information, and a range beyond featureCount
            // would not match the feature list.
            if (s->first < 0 || size_t(s->last) > featureCount) continue;
            if (ScoredFeatureSet* best = bestColour(colours, *s))
                mergeInto(*best, *s);
            else
                colours.push_back(ScoredFeatureSet{s->choice, double(s->support)});
        }
        group = groupEnd;
    }
    std::stable_sort(colours.begin(), colours.end(), [](const ScoredFeatureSet& a, const ScoredFeatureSet& b) {
        if (a.score != b.score) return a.score > b.score;
        return featureChoiceLess(b.choice, a.choice);
    });
    // A negative maximum means no limit. Cutting after the sort drops the lowest scores.
    if (maxHaplotype >= 0 && size_t(maxHaplotype) < colours.size()) colours.resize(size_t(maxHaplotype));
    return colours;
}

// Merges two lists, both in ascending position, copying reference bases between them; an allele
// replaces the single reference base at its position. From start 100 with reference ACGT, an empty
// allele at 101 and GGT at 103 give A, nothing, G and GGT, hence AGGGT. An undecided feature
// leaves the reference base in place.
std::unique_ptr<Haplotype> buildHaplotype(const std::vector<Feature>& features, const FeatureChoice& choice,
                                          const std::vector<Feature>& singleFeatures, Locus start, Locus stop,
                                          const char* refBases) {
    std::string bases;
    bases.reserve(stop - start + 16);
    Locus cursor = start;
    // A single feature rules out a reference haplotype from the start; otherwise the flag survives
    // as long as the chosen alleles equal their reference base.
    bool isRef = singleFeatures.empty();
    auto apply = [&](Locus pos, const std::string& allele) {
        if (pos < cursor || pos >= stop) return;
        bases.append(refBases + (cursor - start), pos - cursor);
        bases += allele;
        cursor = pos + 1;
    };
    size_t f = 0, s = 0;
    while (f < features.size() || s < singleFeatures.size()) {
        // A position is either open to choice or settled, so finding it in both lists means the
        // inputs contradict each other.
        if (f < features.size() && s < singleFeatures.size() && features[f].pos == singleFeatures[s].pos)
            throw std::runtime_error("p_scaffold == p_singleFeature");
        if (s < singleFeatures.size() && (f == features.size() || singleFeatures[s].pos < features[f].pos)) {
            apply(singleFeatures[s].pos, singleFeatures[s].alleles.front().text);
            ++s;
            continue;
        }
        const int32_t chosen = f < choice.size() ? choice[f] : -1;
        if (chosen != -1) {
            const std::string& allele = features[f].alleles[size_t(chosen)].text;
            if (!(allele.size() == 1 && allele[0] == features[f].refBase)) isRef = false;
            apply(features[f].pos, allele);
        }
        ++f;
    }
    if (cursor < stop) bases.append(refBases + (cursor - start), stop - cursor);

    auto haplotype = std::make_unique<Haplotype>(bases.data(), bases.size(), isRef);
    // A refused alignment leaves the padded alignment behind, which does not
    // describe the haplotype against the region: no CIGAR instead.
    if (!CigarUtils::computeCigar(refBases, stop - start, haplotype->bases, haplotype->length, haplotype->cigar))
        haplotype->cigar.clear();
    return haplotype;
}

// Sorts reference haplotypes first, then by higher score, shorter length and byte order. Scores
// are compared as whole millionths, so 3.0000001 and 3.0000002 tie; comparing truncated integers
// keeps the order consistent, which a tolerance between two doubles would not.
bool featureHaplotypeLess(const Haplotype* a, const Haplotype* b) {
    if (a->isRef != b->isRef) return a->isRef;
    // In 64 bits: a score of a few thousand reads already passes 2^31
    // millionths.
    const int64_t scoreA = int64_t(a->score * 1e6), scoreB = int64_t(b->score * 1e6);
    if (scoreA != scoreB) return scoreA > scoreB;
    if (a->length != b->length) return a->length < b->length;
    return std::string_view(a->bases, a->length) < std::string_view(b->bases, b->length);
}

namespace {

void printFeature(const char* label, const char* contig, const Feature& f, const std::vector<int32_t>* counts) {
    fprintf(stderr, "%s%s:%u(%c,%d) ", label, contig, f.pos, f.refBase, f.depth);
    for (size_t j = 0; j < f.alleles.size(); ++j) {
        const int32_t count = counts ? (*counts)[j] : f.alleles[j].count;
        if (f.alleles[j].text.empty())
            fprintf(stderr, "-(%d) ", count);
        else
            fprintf(stderr, "%s(%d) ", f.alleles[j].text.c_str(), count);
    }
    fputc('\n', stderr);
}

void printExtensions(const char* kind, const char* contig, Locus pos, const std::vector<SoftclipExtension>& list) {
    for (const SoftclipExtension& e : list) {
        fprintf(stderr, "%s softclip at %s:%u %s generates ", kind, contig, pos, e.clip.c_str());
        for (const SoftclipEvent& event : e.events) fprintf(stderr, "%d:%s ", event.pos, event.allele.c_str());
        fputc('\n', stderr);
    }
}

// Per allele of every feature, the support of the scaffolds whose first
// compatible colour exists.
void dumpColourCoverage(const char* contig, const std::vector<Feature>& features,
                        const std::vector<Scaffold>& scaffolds, const std::vector<ScoredFeatureSet>& colours) {
    std::vector<std::vector<int32_t>> counts(features.size());
    for (size_t k = 0; k < features.size(); ++k) counts[k].assign(features[k].alleles.size(), 0);
    for (const Scaffold& s : scaffolds) {
        if (s.first < 0) continue;
        // A scaffold can fit no colour once colourFeatures has cut the list to its maximum; its
        // support is then missing from the printed counts.
        const bool covered = std::any_of(colours.begin(), colours.end(),
                                         [&](const ScoredFeatureSet& c) { return compatible(s, c.choice); });
        if (!covered) continue;
        for (int32_t k = s.first; k < s.last; ++k)
            if (s.choice[k] != -1) counts[size_t(k)][size_t(s.choice[k])] += s.support;
    }
    fputs("Features covered by color:\n", stderr);
    for (size_t k = 0; k < features.size(); ++k) printFeature("Features at ", contig, features[k], &counts[k]);
}

// Entries no scaffold decided take the feature's last allele.
void completeColours(std::vector<ScoredFeatureSet>& colours, const std::vector<Feature>& features) {
    for (size_t k = 0; k < features.size(); ++k) {
        // Picks the highest index whose count is above zero, or 0 when no allele after the first
        // has one. With counts 7, 3, 0 the result is 1.
        int32_t last = 0;
        for (size_t j = 1; j < features[k].alleles.size(); ++j)
            if (features[k].alleles[j].count > 0) last = int32_t(j);
        for (ScoredFeatureSet& c : colours)
            if (c.choice[k] == -1) c.choice[k] = last;
    }
}

}  // namespace

void FeatureGraphAssembler::dumpFeatures(const Haplotype& ref, const std::vector<Feature>& features,
                                         const std::vector<Feature>& singleFeatures,
                                         const std::vector<SoftclipExtensionSite>& extensions) const {
    const char* contig = ref.genomeLoc.contig;
    const Locus start = Locus(ref.genomeLoc.start);
    if (params->fg_extend_softclip) {
        for (size_t i = 0; i < extensions.size(); ++i) {
            printExtensions("leading", contig, start + Locus(i), extensions[i].leading);
            printExtensions("trailing", contig, start + Locus(i), extensions[i].trailing);
        }
    }
    for (const Feature& f : features) printFeature("Features at ", contig, f, nullptr);
    for (const Feature& f : singleFeatures) printFeature("Single Features at ", contig, f, nullptr);
}

std::vector<ScoredFeatureSet> FeatureGraphAssembler::colourScaffolds(
    const Haplotype& ref, Locus start, Locus stop, const std::vector<ReadClip>& reads,
    const std::vector<Feature>& features, const std::vector<SoftclipExtensionSite>& extensions,
    size_t& scaffoldCount) const {
    ScaffoldMap scaffoldMap;
    buildScaffolds(start, stop, reads, params->fg_min_base_qual, features, extensions, scaffoldMap,
                   params->fg_min_scaffold_support, params->fg_extend_softclip);
    if (dumping())
        for (const auto& [choice, count] : scaffoldMap)
            fprintf(stderr, "%s(%d)\n", scaffoldText(choice, features).c_str(), count);
    const std::vector<Scaffold> scaffolds = scaffoldList(scaffoldMap);
    // colourFeatures takes the list by value and reorders its own copy, so the coverage dump and
    // the count below still see the full list.
    std::vector<ScoredFeatureSet> colours = colourFeatures(scaffolds, features.size(), params->fg_max_haplotype);
    // Has to come before completeColours: once the undecided entries are filled in, a scaffold
    // that was compatible with a colour might conflict with it.
    if (debugFlags != 0) dumpColourCoverage(ref.genomeLoc.contig, features, scaffolds, colours);
    completeColours(colours, features);
    scaffoldCount = scaffolds.size();
    return colours;
}

void FeatureGraphAssembler::runFeatureAssembly(const Haplotype& ref, const std::vector<ReadClip>& reads,
                                               AssemblyResultSet& results) {
    const Locus start = Locus(std::max(ref.genomeLoc.start, 0));
    // Never past the reference bases the caller handed over.
    const Locus stop = Locus(std::clamp<int64_t>(ref.genomeLoc.stop, start, int64_t(start) + int64_t(ref.length)));
    const char* refBases = ref.bases;
    AssemblyResultSet local;
    local.add(&ref);

    std::vector<Feature> table;
    std::vector<SoftclipSite> softclips;
    collectFeatures(start, stop, reads, refBases, table, softclips, params->fg_min_base_qual,
                    params->fg_extend_softclip);
    std::vector<SoftclipExtensionSite> extensions;
    // Comes before selectFeatures because both work with the same table; without extension the
    // sites stay an empty vector, which is still passed on.
    if (params->fg_extend_softclip)
        extendSoftclips(start, stop, refBases, softclips, table, extensions, params->fg_extend_softclip_thresh);
    std::vector<Feature> features, singleFeatures;
    selectFeatures(table, features, singleFeatures, *params);
    if (dumping()) dumpFeatures(ref, features, singleFeatures, extensions);

    auto addHaplotype = [&](const FeatureChoice& choice, double score) {
        std::unique_ptr<Haplotype> haplotype = buildHaplotype(features, choice, singleFeatures, start, stop, refBases);
        haplotype->genomeLoc = GenomeLoc{0, int32_t(start), int32_t(stop), ref.genomeLoc.contig};
        haplotype->score = score;
        if (dumping()) fprintf(stderr, "haplotype: %s \n", haplotype->toString().c_str());
        local.add(haplotype.get());
    };
    // With no open feature there is one haplotype, carrying just the single features. With one,
    // each allele gives its own haplotype, as there is nothing to link. Scaffolds matter from two
    // features on, where reads show which alleles occur together; only these haplotypes get a
    // score other than 0.
    if (features.empty()) {
        addHaplotype({}, 0);
    } else if (features.size() == 1) {
        for (size_t j = 0; j < features[0].alleles.size(); ++j) addHaplotype({int32_t(j)}, 0);
    } else {
        size_t scaffoldCount = 0;
        const std::vector<ScoredFeatureSet> colours =
            colourScaffolds(ref, start, stop, reads, features, extensions, scaffoldCount);
        for (const ScoredFeatureSet& colour : colours) addHaplotype(colour.choice, colour.score);
        if (dumping()) {
            char line[128];
            snprintf(line, sizeof line, "%lu features, %lu scaffolds, %lu colors", (unsigned long)features.size(),
                     (unsigned long)scaffoldCount, (unsigned long)colours.size());
            feature_graph_assembler_logger().log(Logger::INFO, line);
        }
    }
    if (dumping()) fprintf(stderr, "total haplotype: %d \n", int(local.haplotypes.size()));

    // Sorts a copy of the pointer list and leaves local as it is. The stable sort keeps haplotypes
    // that compare equal in the order they were added, and local must live until the loop below
    // has passed them on.
    std::vector<Haplotype*> ordered = local.haplotypes;
    std::stable_sort(ordered.begin(), ordered.end(), featureHaplotypeLess);
    for (const Haplotype* haplotype : ordered) results.add(haplotype);
    if (dumping()) {
        fprintf(stderr, "select %d haplotypes\n", int(results.haplotypes.size()));
        for (size_t i = 0; i < results.haplotypes.size(); ++i)
            fprintf(stderr, "haplotype %d : %s \n", int(i), results.haplotypes[i]->toString().c_str());
    }
}
