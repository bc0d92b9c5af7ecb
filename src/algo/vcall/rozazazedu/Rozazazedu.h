#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphParams.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/pairhmm/PairHMM.h"
#include "algo/vcall/ActivityTracker.h"
#include "algo/vcall/DebugRegions.h"
#include "algo/vcall/DepthWindow.h"
#include "algo/vcall/RegionOwnership.h"
#include "algo/vcall/SiteAlleles.h"
#include "algo/vcall/rozazazedu/RefConfidence.h"
#include "algo/vcall/RegionAssembly.h"
#include "algo/vcall/rozazazedu/RegionLikelihoods.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "readdata/genome/Interval.h"

class AssemblyResultSet;
class Haplotype;
class Logger;

// The haplotype-based germline caller: an activity pass scores every
// position for evidence of variation, the scores are smoothed into active
// regions of at most 300 bases, and each region's reads are assembled into
// candidate haplotypes, trimmed to the span of variation and handed to the
// region's genotyping. In "gvcf" mode every other position of the run's
// intervals gets reference-confidence blocks.
//
//   Rozazazedu [-d|--dbsnp KNOWN] [--emit_mode variant|confident|all|gvcf]
//              [--call_conf X] [--emit_conf Y] [--gq_bands TEXT] [--ploidy P]
//              [--min_base_qual Q] [--assemble_mode M] [... see options] OUTPUT
//   Rozazazedu --merge OUTPUT PARTIAL...      (no reference, no reads)
//
// The environment variable dbgloc ("REGION,REGION#LEVEL", "*" for every
// region) prints the regions it overlaps on standard error: level bit value
// 2 adds the clips, 4 the assembly and trimming.
class Rozazazedu : public VariantCallAlgo {
public:
    // The options; every engine keeps a copy. The feature-graph block is
    // the assembler's own record, handed to it by reference.
    struct Param {
        int32_t prune_factor = 2;
        int32_t min_base_qual = 10;
        int32_t max_alt_alleles = 0;
        int32_t ploidy = 2;
        int32_t phasing = -1;  // -1 automatic, 0 off, above 0 on
        int32_t phmm_chunk_size = 12800;
        int32_t pcr_indel_model = 3;
        int32_t assemble_mode = 1;
        int32_t resample_depth = 10000;
        int32_t resample_read_len = 100;
        FeatureGraphParams fg;
    };

    // The largest ploidy whose tables and per-position rows stay a
    // sensible size.
    static constexpr int32_t MAX_PLOIDY = 1024;

    class Engine;

    Rozazazedu(ShardContext* ctx, int argc, char** argv);
    ~Rozazazedu() override;

    void list_files(RunInputFiles& files) const override;
    void setup() override;
    void close() override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int index) override;

    // max_alt_alleles 0 becomes one less than the smallest m >= 2 for which
    // C(ploidy + m, ploidy) exceeds a million: the genotype count of a site
    // stays below that.
    static int32_t default_max_alt_alleles(int32_t ploidy);

    Param param;
    RefConfTable refConfTable;
    std::vector<std::string> partialFiles;

private:
    void parse_options(int argc, char** argv);
};

// The debug regions from the environment variable dbgloc, set once before
// any engine runs and read without a lock afterwards.
DebugRegions& rozazazedu_debug_regions();
Logger& rozazazedu_logger();

// Per clip "R<index>\t<name>\t<start+1>\t<bases>[\t<qualities+33>]\n"; an
// overlap with the mate's clip shows the qualities the callers use there.
void dumpClips(FILE* out, const std::vector<ReadClip>& clips);

class Rozazazedu::Engine : public VariantCallAlgo::Engine, public Rozazazedu::Param {
public:
    // Reads of every step: not unmapped, secondary, QC-failed or
    // duplicates, and mapped with quality MIN_MAPPING_QUALITY or more.
    static constexpr uint32_t READ_MASK = 0x704;
    // Reference and reads around a region or stretch, on either side.
    static constexpr Locus PADDING = 100;

    Engine(ShardContext* ctx, Rozazazedu* algo);
    ~Engine() override;

    void begin() override;
    void advance_to(Locus from, Locus to) override;
    std::unique_ptr<Algo::Result> finish_piece() override;
    // While records are held for phasing, variant records and the blocks
    // after them wait in pendingRecords.
    void write_record(VariantContext& record) override;
    void write_block(const GQBlock& block, const char* sample) override;

    // The activity of [start, end): evidence, probabilities, tracker, depth.
    void calcActivity(Locus from, Locus to);
    // Processes the regions the tracker can cut by now that this piece
    // owns (RegionOwnership), and in "gvcf" mode the stretches between them.
    void processPendingRegions();
    // The parts of [begin, end) inside the run's intervals, cut into pieces
    // of at most 300 bases.
    std::vector<Interval> splitByIntervals(Locus begin, Locus end) const;
    void processRegion(const Interval& region);
    // Reference confidence for a stretch between active regions.
    void calcInactive(Locus begin, Locus end);
    int dbglocLevel(Locus begin, Locus end) const;

    ActivityTracker tracker;
    // Which of the tracker's regions this piece processes.
    RegionOwnership ownership;
    DepthWindow depthWindow;
    PairHMM pairHmm;
    const RefConfTable* table;
    int32_t activityPloidy;  // max(2, ploidy): the activity rows' copies
    size_t samples;

    // Per-position buffers of the current span, shared by the activity pass
    // and reference confidence; every user resets them first.
    size_t capacity = 0;
    size_t sampleStride = 0;      // doubles per sample matrix
    std::vector<double> matrix;   // per sample, per position, activityPloidy + 1
    std::vector<uint32_t> coverage;  // depth, bit 31 the non-reference flag
    std::vector<int32_t> extents;    // soft-clip counts, then activity extents
    std::vector<double> probabilities;  // soft-clip means, then activity

    std::vector<char> refBuffer;
    Locus refStart = 0, refEnd = 0;
    Locus doneStart = 0, doneEnd = 0;
    std::vector<Allele> activityAlleles;
    std::vector<GenotypeLikelihoods> sampleLikelihoods;

    bool bufferRecords = false;
    std::vector<VariantContext> pendingRecords;

    // The calls of a region with haplotypes: its events, the reads'
    // likelihoods against the haplotypes (in tasks on the run's pool), the
    // reads realigned to their best haplotypes, then the records of its
    // sites with, in "gvcf" mode, the reference confidence of the active
    // region [doneStart, doneEnd) around them.
    void calcRegion(const GenomeLoc& trimmed, const GenomeLoc& padded, const Haplotype& refHaplotype,
                    const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& flankClips,
                    ReadList& regionReads);

    // What the site calling of one region reads.
    struct RegionCalls {
        const GenomeLoc& trimmed;
        const GenomeLoc& padded;
        std::vector<Allele>& haplotypeAlleles;
        EventTable& events;
        const std::vector<double>& matrix;  // working clips x haplotypes
        std::vector<ReadClip>& working;     // realigned
        std::vector<ReadClip>& regionClips;
        std::vector<ReadClip>& flankClips;
        ReadList& reads;
    };
    void callRegion(RegionCalls& calls);
    // The site's alleles from the events at one position (as wide as the
    // widest), each with the haplotypes that carry it (list 0: the
    // reference); "<NON_REF>" last in gvcf mode. True when every event is a
    // single-base substitution.
    bool buildSiteAlleles(std::vector<RegionEvent>& records, int32_t widest, std::vector<std::vector<int>>& lists,
                          std::vector<uint8_t>& marks);
    // Per working clip the likelihood of each site allele: its best
    // haplotype's, NaN for a clip away from the site or without a row; the
    // alleles' scores.
    void fillAlleleLikelihoods(const RegionCalls& calls, Locus p, int32_t widest,
                               const std::vector<std::vector<int>>& lists);
    // Keeps the max_alt_alleles best-scoring alternatives (NON_REF stays).
    void limitAlleles(std::vector<std::vector<int>>& lists);
    void fillGenotypeLikelihoods(const RegionCalls& calls, size_t alleles);
    void pendingRefConfidence(RegionCalls& calls);
    // Reference blocks of [from, to) from the buffers of the active region.
    void addPendingBlocks(Locus from, Locus to);
    void dumpRealignment(const std::vector<const Haplotype*>& haplotypes, const std::vector<ReadClip>& working,
                         const std::vector<double>& matrix);
    // Called once per region with haplotypes, right after its working clips
    // are realigned (the realigned entries' reads are RealignedRead): does
    // nothing; a test engine overrides it to write the realigned reads out.
    virtual void realignedClips(const GenomeLoc& /*trimmed*/, const std::vector<const Haplotype*>& /*haplotypes*/,
                                const std::vector<ReadClip>& /*working*/, const std::vector<double>& /*matrix*/) {}

    // The current site: its alternative alleles (refSuffix holds each one's
    // reference bases at its end until the trim), their bases, per working clip the
    // alleles' likelihoods (column 0 the reference), the alleles' scores and
    // each sample's genotype likelihoods.
    std::vector<Allele> siteAlleles;
    // Rewritten alleles of the current region; they never move.
    StableBytes alleleBases;
    std::vector<int> alleleRecords;
    std::vector<double> alleleTable;
    std::vector<double> scores;
    std::vector<GenotypeLikelihoods> siteLikelihoods;

    // The steps of the above, each on the engine's buffers; the tests call
    // them one by one.
    void resetPositionBuffers(size_t positions);
    // The evidence of the reads of the span: depth, likelihood rows, the
    // non-reference flags and soft-clip means.
    void addActivityEvidence(Locus from, Locus to);
    void calcActiveProbabilities(Locus from, Locus to);
    // Reference and reads (mapping quality 20 or more) of [begin, end);
    // false when the reference has no bases there.
    bool fetchRegion(Locus begin, Locus end);
    void assembleReads(const Interval& x, const Haplotype& refHaplotype, uint32_t depth, AssemblyResultSet& set);
    RefConfArrays refConfArrays();
    // Reference confidence of [begin, end) from the clips, into GQ blocks;
    // the per-position buffers start at begin.
    void addRefConfidence(Locus begin, Locus end, Locus fetchEnd, const std::vector<ReadClip>& fromClips);

    const Interval* interval = nullptr;  // the piece's run interval
    ReadList reads;
    std::vector<ReadClip> clips;
    RefConfidence refConfidence;

private:
    const std::vector<int32_t> kmerSizes_{10, 25};
};

void register_rozazazedu();
