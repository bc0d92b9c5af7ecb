#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tnsnv/DiploidModels.h"
#include "algo/onco/tnsnv/PowerCalculators.h"
#include "algo/onco/tnsnv/QualityTables.h"
#include "algo/onco/tnsnv/TNsnvCallOutput.h"
#include "algo/onco/tnsnv/TNsnvLocus.h"
#include "algo/onco/tnsnv/TNsnvOptions.h"
#include "algo/onco/tnsnv/TNsnvReads.h"
#include "algo/onco/tnsnv/TNsnvSamples.h"
#include "algo/onco/tnsnv/WiggleState.h"
#include "algo/vcall/DebugRegions.h"
#include "base/Algo.h"
#include "base/CheckedFile.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"

// The tumor/normal SNV caller: a pileup caller of somatic single-nucleotide
// variants from one tumor and, optionally, one normal sample, whose reads
// come together as the run's inputs and are told apart by their read
// groups' samples.
//
//   TNsnv --tumor_sample T [--normal_sample N] [--dbsnp VCF] [--cosmic VCF]...
//         [--pon VCF]... --call_stats_out TABLE [--stdcov_out WIG]
//         [--q20cov_out WIG] [--power_out WIG] [--tumor_depth_out WIG]
//         [--normal_depth_out WIG] [thresholds...] OUTPUT.vcf[.gz]
//
// Seven outputs: the call-stats table, the VCF and five coverage tracks in
// the wiggle fixedStep format. Each engine writes a piece into temporary
// files beside the outputs ("<output>_<piece>"); the merge appends them in
// genome order; close() finishes them all. Each TNsnv owns its tables,
// models and power calculators, read-only once built and shared by its
// engines.
class TNsnv : public Algo {
public:
    enum OutputIndex {
        CALL_STATS = 0,
        VCF = 1,
        STDCOV = 2,
        Q20COV = 3,
        POWER = 4,
        TUMOR_DEPTH = 5,
        NORMAL_DEPTH = 6,
        OUTPUT_COUNT = 7,
    };
    static constexpr int FIRST_TRACK = STDCOV;

    // The values of one position in the five coverage tracks.
    struct TrackValues {
        bool covered = false;
        bool q20Covered = false;
        double power = 0;
        int64_t tumorDepth = 0;
        int64_t normalDepth = 0;
    };

    // One piece: its temporary files, the VCF index of its records and where
    // its coverage-track lines start and end.
    class Result : public Algo::Result, public VCFWriter::Result {
    public:
        std::array<std::string, OUTPUT_COUNT> paths;
        WiggleState tracks;
    };

    class Engine;

    TNsnv(ShardContext* ctx, int argc, char** argv);
    ~TNsnv() override;

    void list_files(RunInputFiles& files) const override;
    void setup() override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    void close() override;
    void discard() override;

    // The option that names output i, for messages.
    static const char* outputOption(int index);

    TNsnvOptions param;
    TNsnvSamples samples;
    std::unique_ptr<const QualityTables> tables;
    TumorPowerCalculator tumorPower;
    StrandArtifactPowerCalculator strandArtifactPower;
    NormalPowerCalculator normalPower;
    NormalPowerCalculator dbsnpNormalPower;
    VarAlleleDiploidModelWithCache germlineModel;
    VarAlleleDiploidModelWithCache contaminantModel;
    DebugRegions debugRegions;  // from dbgloc; none without it

    // Opened by setup; the engines read through copies.
    std::unique_ptr<VCFCache> dbsnp;
    std::vector<std::unique_ptr<VCFCache>> cosmic;
    std::vector<std::unique_ptr<VCFCache>> pon;

    VCFHeader header;
    std::unique_ptr<VCFWriter> writer;  // none without a VCF output

private:
    // Refuses two outputs that are one file, or an output among another's
    // piece files: the run would write over its own results.
    void checkOutputsApart() const;
    void buildModels();
    void openOutputs();
    void writeHeaders();
    void buildVcfHeader();
    // Appends a piece's temporary file to output i and removes it.
    void appendPieceFile(int i, const std::string& path);

    std::array<std::unique_ptr<CheckedFile>, OUTPUT_COUNT> files;  // index VCF unused
    WiggleState tracks;  // of the merged outputs
    std::vector<char> copyBuffer;
};

// The worker of one Walker: per piece, begin() opens the piece's temporary
// files, the steps write into them, finish_piece() closes them into a
// Result for the merge.
//
// A step narrows its window down in three stages of growing cost: stage 1
// counts the bases of every position and keeps the alternates with enough
// tumor fraction, stage 2 adds their tumor LOD from the tumor reads, stage 3
// builds pileups at the positions left and judges them. The working vectors
// live across steps and pieces.
class TNsnv::Engine : public Algo::Engine {
public:
    Engine(ShardContext* ctx, TNsnv* algo);
    ~Engine() override;

    void begin() override;
    void advance_to(Locus from, Locus to) override;
    std::unique_ptr<Algo::Result> finish_piece() override;

    // Writes the coverage-track values of position (in ascending order
    // within the piece) into every open track file.
    void writeTrackValues(Locus position, const TrackValues& values);

    TNsnv* caller;
    const TNsnvOptions& param;
    const QualityTables& tables;
    std::unique_ptr<VCFWriter> tempWriter;  // none without a VCF output
    std::unique_ptr<VCFCache> dbsnp;
    std::vector<std::unique_ptr<VCFCache>> cosmic;
    std::vector<std::unique_ptr<VCFCache>> pon;

private:
    // The room each pileup keeps between steps.
    static constexpr size_t PILEUP_ROOM = 1000;
    enum Side : int8_t { NO_SIDE = -1, TUMOR_SIDE = 0, NORMAL_SIDE = 1 };
    // The bits of the per-position work arrays of a mate pair.
    enum MateWork : uint8_t { FIRST_BASE = 1, SECOND_BASE = 2, FIRST_DELETED = 0x40, SECOND_DELETED = 0x80 };

    bool unplacedPiece() const;
    // Writes the gathered text of track i into its piece file.
    void flushTrack(int i);
    Side sideOf(const Read& read) const;
    char refAt(Locus p) const;

    // The step (TNsnvStep.cpp), in its order.
    void fetchReference();
    void fetchKnownSites();
    void startLoci();
    void markKnownSites();
    void printStepReads() const;
    void countCoverage(Read& read);
    void countCoveragePairs(Read& first, Read& second);
    void countBase(Side side, uint8_t base, uint8_t quality, LocusState& locus) const;
    void screenCandidates();
    void writeCoverageTracks(const LocusState& locus);
    bool touches(const Read& read, const std::vector<int32_t>& prefix) const;
    void accumulateInitLod(Read& read);
    void accumulateInitLodPairs(Read& first, Read& second);
    void updateInitLod(LocusState& locus, int r, int b, int q);
    void selectInitLodCandidates();
    // What the two mates of a pair show at one position of the window.
    struct MateSlot {
        uint8_t work = 0;  // MateWork bits
        uint8_t base[2] = {};
        uint8_t quality[2] = {};
    };
    // Marks the bases and deletions of mate 0 (the first) or 1 over
    // [start, end) in the slots; with candidatesOnly only at the candidates
    // of list 1, else also touching the positions.
    void markMate(Read& read, int mate, Locus start, Locus end, bool candidatesOnly);
    static MateObservation mateAt(const MateSlot& slot, int mate);

    // Stage 3 (TNsnvPileups.cpp).
    void buildPileups();
    void addPileupElements(Read& read, Side side);

    // The judgement (TNsnvEvaluate.cpp).
    void evaluateCandidates();
    void evaluatePosition(Locus p);
    // The listings of a position at debug bit 1.
    void printPositionPileups(Locus p, const std::vector<PileupElement>& tumor,
                              const std::vector<PileupElement>& normal);
    void dedupPileup(std::vector<PileupElement>& pileup, int r, bool dropDisagreeing);
    void tallyPileups(const std::vector<PileupElement>& tumor, const std::vector<PileupElement>& normal);
    void evaluateAlt(Locus p, int r, int k, std::vector<PileupElement>& tumor,
                     const std::vector<PileupElement>& normal);
    void contaminantTest(Locus p, int r, int k, const std::vector<PileupElement>& tumor, AltCandidate& alt) const;
    void normalTest(Locus p, int r, int k, const std::vector<PileupElement>& normal, AltCandidate& alt);
    bool t2Test(Locus p, int r, int k, const std::vector<PileupElement>& tumor, AltCandidate& alt);
    void readPositionTest(Locus p, int r, int k, const std::vector<PileupElement>& tumor, AltCandidate& alt);
    void setFailures(AltCandidate& alt) const;
    void computePowers();
    void writeCalls(Locus p);
    void writeCall(Locus p, const AltCandidate& alt);
    void appendCallStatsLine(std::string& line, Locus p, const AltCandidate& alt) const;
    // The elements with every bit of mask, after title (none: no title).
    void printPileup(const char* title, Locus p, const std::vector<PileupElement>& pileup, uint32_t mask);
    double tumorPowerAt(int64_t depth);
    double normalPowerAt(int64_t depth, bool dbsnpSite);

    std::array<std::string, OUTPUT_COUNT> tempPaths;
    std::array<std::unique_ptr<CheckedFile>, OUTPUT_COUNT> tempFiles;  // index VCF unused
    WiggleState tracks;
    std::string stepLine;  // reused for the "fixedStep" lines
    std::array<std::string, OUTPUT_COUNT> trackText;  // not yet written, by track
    bool pieceOpen = false;
    CallNames names{};

    // The step's window and inputs.
    Locus winFrom = 0, winTo = 0;
    bool debugWindow = false;  // a debug region meets the window
    ReadList reads, singles, pairs;
    std::vector<const VCFRecord*> dbsnpRecords, cosmicRecords, ponRecords;
    Locus refStart = 0;
    std::vector<char> refBases;  // the reference window from refStart

    // The screening state of the window, by position - winFrom.
    std::vector<LocusState> loci;
    std::vector<int32_t> skip;  // SkipCode bits
    // prefix[i]: candidates before winFrom + i; the lists end with winTo.
    std::vector<int32_t> prefix1, prefix2;
    std::vector<Locus> candidates1, candidates2;
    std::vector<MateSlot> mateSlots;  // of the pair in hand, by position - winFrom
    std::vector<uint8_t> indelContext;

    // Stage 3: one tumor and one normal pileup per position of list 2.
    std::vector<std::vector<PileupElement>> tumorPileups, normalPileups;
    SiteCandidate site;
    std::vector<int64_t> forwardOffsets, reverseOffsets;
    std::string callLine;
    VariantContext record;
    PowerCache tumorPowerCache, normalPowerCache, dbsnpNormalPowerCache;
    LodTermCache lodTerms;
};

// "fixedStep chrom=<contig> start=<position + 1> step=1\n" into line.
void tnsnv_fixed_step_line(std::string& line, const std::string& contig, Locus position);

void register_tnsnv();
