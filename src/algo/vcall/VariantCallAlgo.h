#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/Annotator.h"
#include "base/Algo.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/ReferenceLines.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VariantContext.h"

class FastaReference;

// Base of every variant-calling algorithm. It owns what the callers share:
// the output header, the requested annotations and the annotators that serve
// them, the calling and emission thresholds, the emit mode, the gVCF GQ
// bands, the dbSNP reader and the output writer. Engines write each piece
// into a temporary file beside the output; merge() appends those files in
// genome order, joining gVCF blocks at the piece borders.
//
// A derived algorithm parses its options into these fields in its
// constructor, names its files in list_files (this base's names the output,
// its index, the piece files and the dbSNP file), and creates engines
// derived from VariantCallAlgo::Engine.
class VariantCallAlgo : public Algo {
public:
    // One piece's records: its temporary file, its index entries and the
    // gVCF blocks at its two borders.
    class Result : public Algo::Result, public GVCFWriter::Result {
    public:
        // The border blocks count: one that spans the piece holds a few
        // bytes per base.
        int64_t size() const override;

        std::string path;
    };

    class Engine;

    VariantCallAlgo(ShardContext* ctx, const char* name);
    ~VariantCallAlgo() override;

    void list_files(RunInputFiles& files) const override;
    void setup() override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    void close() override;
    void discard() override;

    // The options every caller shares. A dbSNP file must name the
    // reference's contigs alike; an emit mode is one of "variant",
    // "confident", "all" and, where the caller writes reference confidence,
    // "gvcf", in any case. Both throw std::invalid_argument with the
    // caller's message.
    void set_dbsnp(const char* path);
    void set_emit_mode(const char* text, bool gvcfAllowed);

    void add_annotation(const char* name);
    void remove_annotation(const char* name);
    // Enables the requested keys for this algorithm and adds their header
    // lines; an unknown name is reported on standard error and skipped.
    void resolve_annotations();
    // Parses "LOW[-HIGH[/STEP]],..." into ascending band bounds ending with
    // 2147483647; false for a text that is not such a list, or one with a
    // band starting past MAX_GQ_BAND_START (so at most that many bands; the
    // last HIGH may be larger). A null text gives only the last bound.
    static bool parse_gq_bands(std::vector<int32_t>& bands, const char* text);
    static constexpr int64_t MAX_GQ_BAND_START = 100;
    // Writes the output by joining whole partial outputs in genome order
    // (by their first lines, whatever the order given); partial files that
    // overlap are refused.
    void merge_partial_files(int count, const char* const* paths);
    // Throws std::runtime_error name + ": failed to open file P, <reason>"
    // for the first partial file that cannot be opened.
    void check_partial_files_open(int count, const char* const* paths) const;
    // The paths by the contig (in header's order) and position of their
    // first lines; files without lines last. Ties keep the given order.
    static std::vector<const char*> partial_files_in_order(const VCFHeader& header, int count,
                                                           const char* const* paths);

    VCFHeader header;
    std::set<Annotator*> activeAnnotators;
    // The requested keys that an annotator serves: what this algorithm's
    // records get.
    AnnotationKeys enabledAnnotations;
    std::set<std::string> requestedAnnotations;
    double callConf = 30.0;
    double emitConf = 30.0;
    int32_t emitMode = EMIT_VARIANT;
    std::unique_ptr<GVCFWriter> writer;
    std::vector<int32_t> gqBands;
    // The run only joins partial outputs (Rozazazedu --merge): the one
    // thing a caller does in the non-traversal mode.
    bool mergeOnly = false;
    std::string outputPath;
    std::string dbsnpPath;
    std::unique_ptr<VCFCache> dbsnp;
    PriorCache snpPriors;
    PriorCache indelPriors;

protected:
    // Opens the output writer and writes the header; for a derived caller
    // that builds its header its own way.
    void open_writer();

private:
    // The gVCF header lines; throws for a sample count other than one.
    void add_gvcf_definitions();
    // The writer's own copy of the run's reference, else, for a merge of
    // partial files, the reference the first file's header names when it
    // opens with its index; null when there is neither.
    std::unique_ptr<FastaReference> writer_reference(const VCFHeader* partial) const;

    // Read on the Merger thread only, hence a copy of its own.
    std::unique_ptr<FastaReference> writerReference;
};

// The first of the known records (in file order) at pos whose REF is ref and
// one of whose ALT items names one of alts; records before pos are set to
// null on the way, a record after pos ends the search.
const VCFRecord* find_dbsnp_match(std::vector<const VCFRecord*>& known, uint32_t pos, const Allele& ref,
                                  const std::vector<Allele>& alts);

// The per-thread worker base of the variant callers. Per piece: begin(),
// then in ascending position order any mix of add_ref_confidence and
// genotype_site/emit_variant, then finish_piece().
class VariantCallAlgo::Engine : public Algo::Engine {
public:
    Engine(ShardContext* ctx, VariantCallAlgo* algo);
    ~Engine() override;

    void begin() override;
    std::unique_ptr<Algo::Result> finish_piece() override;
    // The piece of unplaced reads, which a run walks for other algorithms:
    // a caller has nothing to write there.
    bool unplaced_piece() const;
    // Writes one record to the piece's temporary file with its index entry.
    virtual void write_record(VariantContext& record);
    // Writes one finished reference-confidence block as write_record writes
    // its record, formatted straight from the block.
    virtual void write_block(const GQBlock& block, const char* sample);

    // Closes the current reference-confidence block.
    void flush_gq_block();
    // Grows the reference-confidence blocks over [from, to): per position
    // its reference base, depth and n+1 log10 genotype likelihoods (hom-ref
    // first).
    void add_ref_confidence(uint32_t from, uint32_t to, const char* bases, const int32_t* depths,
                            const double* likelihoods, int n);

    // genotype_site (AlleleCount.h) with the engine's prior caches and result.
    int genotype_site(std::vector<Allele>& alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                      double& qual, int emitMode, bool isSnp, double callConf, double emitConf);
    const std::vector<double>& log10_priors(int n, bool isSnp);

    // Writes one genotyped site: genotype fields, annotations, "LowQual",
    // dbSNP membership, gVCF blocks around it.
    void emit_variant(uint32_t pos, const Allele* ref, const std::vector<Allele>& alts,
                      std::vector<GenotypeLikelihoods>& likelihoods, const ReadList* pileup, double qual,
                      const std::vector<ReadClip>* reads, const double* readLikelihoods);

    VariantCallAlgo* caller;
    const VCFHeader* header;
    const std::set<Annotator*>* activeAnnotators;
    const AnnotationKeys* enabledAnnotations;
    std::string tempPrefix;
    std::string tempName;
    double callConf;
    double emitConf;
    int32_t emitMode;
    std::unique_ptr<VCFWriter> tempWriter;
    const std::vector<int32_t>* gqBands;
    GQBlock currentBlock;
    GQBlock firstBlock;  // start 4294967295: none held yet
    PriorCache snpPriors;
    PriorCache indelPriors;
    AlleleCountResult alleleCounts;
    VariantContext record;
    std::unique_ptr<VCFCache> dbsnp;
    // Known variants near the current site in position order, filled by the
    // derived engine; emit_variant consumes them.
    std::vector<const VCFRecord*> dbsnpRecords;

private:
    // One position of add_ref_confidence: its GQ band, depth and likelihoods.
    void add_position(uint32_t pos, char base, int32_t depth, const double* likelihoods, size_t count);
    // After a line went to out: its index entry, or the write's failure.
    void record_written(IOHandle* out, const VcfLineKey& line);
};
