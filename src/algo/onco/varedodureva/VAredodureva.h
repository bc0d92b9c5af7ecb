#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/ActiveRegionTrimmer.h"
#include "algo/assembler/FeatureGraphParams.h"
#include "algo/onco/varedodureva/TumorActivity.h"
#include "algo/pairhmm/PairHMM.h"
#include "algo/vcall/ActivityTracker.h"
#include "algo/vcall/DebugRegions.h"
#include "algo/vcall/DepthWindow.h"
#include "algo/vcall/HaplotypeLikelihoods.h"
#include "algo/vcall/RealignedRead.h"
#include "algo/vcall/RegionAssembly.h"
#include "algo/vcall/RegionOwnership.h"
#include "algo/vcall/SiteAlleles.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"

class Haplotype;
class Logger;

// The tumor/normal haplotype caller: somatic variants of one tumor sample,
// with or without a matched normal, by local assembly of the regions where
// the tumor reads show variation that the normal reads do not explain. The
// tumor and the normal reads come together as the run's inputs and are told
// apart by their read groups' samples.
//
//   VAredodureva --tumor_sample T [--normal_sample N] [-d|--dbsnp VCF]
//                [--cosmic VCF]... [--pon VCF]... [thresholds...] OUTPUT
//
// The output is a VCF with the sample columns TUMOR and NORMAL (both also
// without a normal): per active region the sites whose tumor LOD and
// normal LOD pass, filtered, written when the region is done. Without a
// normal every normal LOD is 0, so only a --min_init_normal_lod of 0 or
// less lets a site pass, and it is then at germline risk. The environment
// variable dbgloc ("REGION,...#LEVEL", "*" for every region) prints the
// active regions it overlaps on standard error; level bit 0x40 adds the
// activity of every position, 0x80 the observations of every read, 0x100
// every site's alleles, reads, downsampling and scores.
class VAredodureva : public VariantCallAlgo {
public:
    // The options; every engine keeps a copy of its own.
    struct Param {
        uint32_t prune_factor = 2;
        uint32_t min_base_qual = 10;
        uint32_t min_map_qual = 20;  // of the tumor reads of the activity pass; no option
        uint32_t phmm_chunk_size = 12800;
        int32_t pcr_indel_model = 1;
        int32_t assemble_mode = 1;
        int32_t resample_depth = 10000;
        uint32_t resample_read_len = 100;
        FeatureGraphParams fg;
        bool detect_pon = false;
        float min_tumor_allele_frac = 0.001f;
        float min_init_tumor_lod = 4.0f;
        float min_tumor_lod = 6.3f;
        float min_normal_lod_dbsnp = 5.5f;  // no option
        double min_normal_lod = double(2.2f);
        uint32_t max_normal_alt_cnt = 2;
        double max_normal_alt_frac = 0.03;
        uint32_t max_normal_alt_qsum = 20;
        double min_init_normal_lod = 0.5;
        double tumor_contamination_frac = 0;
        double normal_contamination_frac = 0;
        int32_t contamination_downsample_mode = 1;
    };

    // The assemblers an assemble_mode chooses: 0 read threading, 1 by
    // depth, 2 feature graph, 3 both.
    static constexpr int32_t MAX_ASSEMBLE_MODE = 3;

    class Engine;

    VAredodureva(ShardContext* ctx, int argc, char** argv);
    ~VAredodureva() override;

    void list_files(RunInputFiles& files) const override;
    void setup() override;
    void discard() override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int index) override;

    // The dbgloc level of the region: the level when a debug region
    // overlaps it (or is "*"), else 0.
    int debugLevel(const char* contig, Locus begin, Locus end) const {
        return debugRegions.levelOf(contig, begin, end);
    }

    Param param;
    std::string tumor_sample_name;
    std::string normal_sample_name;  // empty: tumor only
    int32_t tumor_sample_index = -1;
    int32_t normal_sample_index = -1;
    // The dbSNP reader is the base's (dbsnpPath, dbsnp).
    std::vector<std::string> cosmic_paths;
    std::vector<std::string> pon_paths;
    std::vector<std::unique_ptr<VCFCache>> cosmic_vcfs;
    std::vector<std::unique_ptr<VCFCache>> pon_vcfs;
    DebugRegions debugRegions;
    // This caller's own trimming: variation without indels padded by 50.
    TrimmingSettings trimming;

private:
    void parse_options(int argc, char** argv);
    // Which read groups are the tumor and which the normal.
    void identify_samples();
    void warn_tumor_only() const;
    void add_header_lines();
};

// The per-thread worker: per piece, the activity pass scores every position
// of the piece's needed range, the tracker smooths the scores into active
// regions, and each region the piece owns goes to the region pipeline.
class VAredodureva::Engine : public VariantCallAlgo::Engine, public VAredodureva::Param {
public:
    // Reads of every pass: not unmapped, secondary, QC-failed or duplicates.
    static constexpr uint32_t READ_MASK = 0x704;

    Engine(ShardContext* ctx, VAredodureva* algo);
    ~Engine() override;

    void begin() override;
    void advance_to(Locus from, Locus to) override;
    std::unique_ptr<Algo::Result> finish_piece() override;

    // The activity pass over [start, end): observations, the three tests,
    // the interval mask, then the tracker and the depth window.
    void computeActivity(Locus start, Locus end);
    // The regions the tracker can cut so far, cut by the run's intervals.
    void processRegions();
    void processRegion(const Interval& region);
    // Reference bases of [begin, end) into ref_bases and the reads over
    // them into region_reads; false when the reference has none.
    bool fetchRegion(Locus begin, Locus end);
    // The region's fetched reads as the debug listing shows them.
    void printFetchedReads(FILE* out) const;
    // The region's candidate events, read likelihoods, realignment and
    // model-fit test, on the trimmed span and its padded span.
    void calcRegion(const Interval& activeSpan, const Interval& paddedSpan, const Haplotype& refHaplotype,
                    const std::vector<const Haplotype*>& haplotypes, const ReadList& reads);
    // The haplotypes, then every clip that passed the model-fit test with
    // its likelihoods, normal clips first.
    void printLikelihoods(const std::vector<const Haplotype*>& haplotypes) const;
    int debugLevel(Locus begin, Locus end) const { return algo->debugLevel(ctx->piece.contig, begin, end); }

    // The sites of the region's trimmed span: per site its alleles and
    // scores, a record for a passing alternate; the region's records are
    // written when all its sites are done.
    void callSites(const Interval& activeSpan, const Haplotype& refHaplotype, int level);
    // The alleles, read status, allele likelihoods, downsampling, mate rule
    // and scores of the site at p; false when no alternate passes.
    bool scoreSite(uint32_t p, std::vector<RegionEvent>& records, int level);
    // Marks CLIP_PASS_DOWNSAMPLE on the candidate clips of one side (status
    // has all of mask) that survive the removal of fraction of its
    // informative reads.
    void contaminationDownsample(const std::vector<ReadClip>& reads, std::vector<int>& clipstatus, int mask,
                                 bool tumor, double fraction, bool debug,
                                 const std::vector<std::pair<std::string, int>>& allele_texts);
    // The record of the called alternate at p, kept until the region ends.
    void addSiteRecord(uint32_t p, const Haplotype& refHaplotype, int level);
    // FORMAT AD, QSS, the four orientation counts and, for a substitution
    // with alternate reads, FOXOG of one sample; altQuality gets the
    // sample's alternate base-quality sum.
    void addReadSupport(VariantContext& record, int32_t sampleIndex, const char* sample, bool anyMappingQuality,
                        int& altQuality);
    // The region-wide values and filters, then every record in site order.
    void writeRegionRecords();
    bool isTumor(size_t clip) const { return read_sample_index(*realigned_clips[clip].read) == algo->tumor_sample_index; }
    bool isNormal(size_t clip) const {
        return read_sample_index(*realigned_clips[clip].read) == algo->normal_sample_index;
    }
    // The debug lines of one clip and of its allele likelihoods.
    void printClipLine(size_t clip) const;
    void printAlleleRow(size_t clip) const;
    // The clips with all of mask set, normal clips then tumor clips.
    void printClipsWithRows(int mask) const;

    VAredodureva* algo;
    ActivityTracker tracker;
    DepthWindow depth_window;
    PairHMM pairhmm;
    std::vector<char> ref_bases;
    Locus ref_start = 0, ref_end = 0;
    // Which of the tracker's regions this piece processes.
    RegionOwnership ownership;
    // The dbSNP reader's copy is the base's (dbsnp).
    std::vector<std::unique_ptr<VCFCache>> cosmic_vcfs;
    std::vector<std::unique_ptr<VCFCache>> pon_vcfs;
    TumorActivity activity;
    ActivitySettings activitySettings;
    ReadList reads;
    // Per position of the window: activity, extents (all 0) and depth for
    // the tracker and the depth window.
    std::vector<double> probabilities;
    std::vector<int32_t> extents;
    std::vector<uint32_t> depths;
    // The current region's reads, clips and region calculation.
    ReadList region_reads;
    std::vector<ReadClip> region_clips;
    RegionAssembly assembly;
    std::vector<int32_t> kmer_sizes{10, 25};
    EventTable events_by_pos;
    std::vector<Allele> hap_alleles;
    std::vector<ReadClip> clips;
    std::vector<int> mate_index;
    std::vector<int> clipstatus;
    std::vector<double> hap_likelihoods;
    std::vector<ReadClip> realigned_clips;
    std::vector<std::unique_ptr<RealignedRead>> realigned;

    // The current site (see callSites); the rebuilt alternates of the whole
    // region stay where they are until the region ends.
    StableBytes alt_bases;
    uint32_t site_pos = 0;
    int32_t max_ref_len = 0;
    const char* site_ref = nullptr;
    std::vector<Allele> alt_alleles;
    std::vector<RegionEvent*> alt_events;
    std::vector<int> alt_first_records;
    std::vector<std::vector<int>> allele_haps;
    std::vector<uint8_t> hap_marks;
    std::vector<std::pair<std::string, int>> allele_texts;
    std::vector<double> allele_likelihoods;
    std::vector<double> tumor_fractions, tumor_gls, normal_gls;
    std::vector<const double*> voting_rows;
    double normal_lod_threshold = 0;
    int passing_alts = 0, called_alt = -1;
    // Per record of the region: whether the normal carries its alternate and
    // the record's filter names, in site order.
    struct SiteFilters {
        int32_t normal_alt_count = 0;
        std::set<std::string> names;
    };
    std::vector<VariantContext> site_records;
    std::vector<SiteFilters> site_filters;
    std::vector<const VCFRecord*> known_records;
};

// Status bits of a region's clips.
enum : int {
    CLIP_PASS_BASE_FILTER = 1,
    CLIP_PASS_MODEL_FILTER = 2,
    CLIP_NEAR_SITE = 4,
    CLIP_PASS_DOWNSAMPLE = 8,
    CLIP_PASS_OVERLAP = 16,
    CLIP_ANNOTATE = 64,
};

// Whether an event of the table starts inside span, where callSites looks
// for sites.
bool hasEventInside(const EventTable& events, const Interval& span);
// Whether a clip gets likelihoods: 30 bases or more; a clip not of the
// normal sample also needs mapping quality 20 and its mate on its contig.
bool passesBaseFilter(const ReadClip& clip, int32_t normalSampleIndex);
// Whether no haplotype explains the clip: no value of its row reaches -4
// per 50 bases (-8 from 51 bases on).
bool isPoorFit(const ReadClip& clip, const double* row, int haplotypes);
// Per clip "R<i>\t<N|T>\t<name>\t<start+1>\t<mapq>\t<bases>[\t<quals+33>]\n".
void printReadClips(FILE* out, const std::vector<ReadClip>& clips, int32_t normalSampleIndex);

void register_varedodureva();
Logger& varedodureva_logger();
