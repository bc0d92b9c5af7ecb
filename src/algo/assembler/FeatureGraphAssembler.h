#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraphParams.h"
#include "algo/assembler/FeatureScaffolds.h"
#include "algo/assembler/align/Haplotype.h"

class Logger;
struct ReadClip;

// The logger of the feature-graph assembler, tagged "FeatureGraphAssembler";
// made at start-up.
Logger& feature_graph_assembler_logger();

// One counted scaffold with the span of features it covers, [first, last).
struct Scaffold {
    FeatureChoice choice;
    int32_t support = 0;
    int32_t first = 0;
    int32_t last = 0;
};

// A colour: the choice that the scaffolds merged into it make together, -1
// where none of them decided, and their summed support.
struct ScoredFeatureSet {
    FeatureChoice choice;
    double score = 0;
};

// Builds haplotypes for an active region from the alleles its reads show
// instead of a kmer graph: features, scaffolds of the features each read
// covers, scaffolds merged greedily into colours, one haplotype per colour.
// One assembler serves one call; it only reads the caller's parameters.
class FeatureGraphAssembler {
public:
    FeatureGraphAssembler(const FeatureGraphParams* parameters, int32_t regionDebugFlags)
        : params(parameters), debugFlags(regionDebugFlags) {}
    virtual ~FeatureGraphAssembler() = default;

    // Adds the reference and the haplotypes of the region to results, the
    // reference first. ref's location is the region and its bases the
    // region's reference. Bit value 4 of the debug flags dumps the steps on
    // standard error, any flag the colour coverage. Invariant failures
    // throw std::runtime_error before anything reaches results.
    void runFeatureAssembly(const Haplotype& ref, const std::vector<ReadClip>& reads, AssemblyResultSet& results);

    const FeatureGraphParams* params;
    int32_t debugFlags;

private:
    bool dumping() const { return (debugFlags & 4) != 0; }
    // The colours of the reads' scaffolds, best first, cut to
    // fg_max_haplotype and complete; scaffoldCount gets the scaffolds'.
    std::vector<ScoredFeatureSet> colourScaffolds(const Haplotype& ref, Locus start, Locus stop,
                                                  const std::vector<ReadClip>& reads,
                                                  const std::vector<Feature>& features,
                                                  const std::vector<SoftclipExtensionSite>& extensions,
                                                  size_t& scaffoldCount) const;
    void dumpFeatures(const Haplotype& ref, const std::vector<Feature>& features,
                      const std::vector<Feature>& singleFeatures,
                      const std::vector<SoftclipExtensionSite>& extensions) const;
};

// The scaffold map as a list in map order, each with its span.
std::vector<Scaffold> scaffoldList(const ScaffoldMap& scaffolds);

// Greedy colouring: per first feature, the scaffolds starting there by
// greater support (then the greater choice) each merge into the compatible
// colour of the highest score (the earlier on a tie) or open a colour.
// The colours come back by score, then the greater choice, cut to
// maxHaplotype when that is not negative; undecided entries stay -1.
// Throws std::runtime_error "coloring result is not compatiable" should a
// merge meet a decided entry that differs.
std::vector<ScoredFeatureSet> colourFeatures(std::vector<Scaffold> scaffolds, size_t featureCount,
                                             int32_t maxHaplotype);

// The haplotype of one complete choice over features with every single
// feature applied; its CIGAR against the reference, left empty when the
// alignment is refused. Throws std::runtime_error "p_scaffold ==
// p_singleFeature" when a single feature shares a feature's position.
std::unique_ptr<Haplotype> buildHaplotype(const std::vector<Feature>& features, const FeatureChoice& choice,
                                          const std::vector<Feature>& singleFeatures, Locus start, Locus stop,
                                          const char* refBases);

// The reference first, then the greater score in millionths, then the
// shorter, then the lesser bases.
bool featureHaplotypeLess(const Haplotype* a, const Haplotype* b);
