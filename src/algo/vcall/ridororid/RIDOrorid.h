#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/ridororid/GenotypeMerge.h"
#include "algo/vcall/VariantCallAlgo.h"

// Joint genotyping of gVCF files: every input is one or more samples'
// genotype likelihoods with reference blocks, as the haplotype caller writes
// them in gvcf mode. At each position where some input has a record starting,
// the inputs' alleles are merged into one list, every sample's likelihoods
// are carried over onto it, and all samples are genotyped together into one
// multi-sample VCF.
//
//   RIDOrorid -v GVCF [-v GVCF...] [-d|--dbsnp KNOWN] [--call_conf X]
//             [--emit_conf Y] [--emit_mode variant|all] OUTPUT
//
// Sharded runs write partial files that "Rozazazedu --merge" joins.
class RIDOrorid : public VariantCallAlgo {
public:
    class Engine;

    RIDOrorid(ShardContext* ctx, int argc, char** argv);
    ~RIDOrorid() override;

    void list_files(RunInputFiles& files) const override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int index) override;

    // Reports, once per input and run, that some of its sample values could
    // not be genotyped; the first engine to meet a fault there names it.
    void warn_unusable_values(size_t input, const char* contig, uint32_t pos);
    // The same, once per input, for records whose sample columns are not
    // those its header names.
    void warn_sample_columns(size_t input, const char* contig, uint32_t pos);

    // In command-line order, one entry per "-v".
    std::vector<std::string> inputPaths;
    std::vector<std::vector<int>> sampleMaps;
    std::vector<std::unique_ptr<VCFCache>> inputReaders;

private:
    void parse_options(int argc, char** argv);
    // Opens every input, refuses one that is no gVCF and merges its header
    // and samples into the output header.
    void merge_input_headers();
    void warn_repeated_samples(const VCFHeader& input, const std::vector<int>& sampleMap,
                               const std::string& path) const;
    // Opens one more input reader; running out of file descriptors names
    // the limit.
    void open_input(const std::string& path);

    std::unique_ptr<std::atomic<bool>[]> warned;
    std::unique_ptr<std::atomic<bool>[]> warnedColumns;
};

// What keeps a gVCF header from giving its samples' columns, as bcftools
// refuses it: no column line, no sample in it, an empty sample name, a
// sample named twice. Empty when there is nothing.
std::string gvcf_columns_fault(const VCFHeader& header);

// The per-thread worker: per step window, the positions where some input's
// record starts become joint sites.
class RIDOrorid::Engine : public VariantCallAlgo::Engine {
public:
    Engine(ShardContext* ctx, RIDOrorid* algo);
    ~Engine() override;

    void begin() override;
    void advance_to(Locus from, Locus to) override;

private:
    // Picks, per input, the record of every position where a record starts.
    void choose_records(Locus from, Locus end);
    void call_site(uint32_t pos, const VCFRecord* const* chosen);
    // The inputs' alleles merged into mergedAlts around mergedRef; false
    // when the site has no allele to genotype.
    bool merge_alleles(uint32_t pos);
    // Sets mergedRef to the reference over [pos, pos + length), fetched
    // past the window when it ends before; the contig's end cuts it.
    void reference_ref(uint32_t pos, int length);
    // The trailing bases that REF and every kept allele share, to be cut;
    // false when no allele is left to write.
    bool trim(int result, int& trimmed);
    // The samples' FORMAT values and the merged INFO values of the site.
    void add_attributes(uint32_t pos);

    RIDOrorid* joint;
    std::vector<std::vector<int>> sampleMaps;
    std::vector<std::unique_ptr<VCFCache>> readers;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    std::vector<char> refBases;
    std::vector<char> refBeyond;  // the merged REF where it outruns the window
    Allele mergedRef;
    int longestRef = 1;
    bool snpPrior = false;
    std::vector<Allele> mergedAlts;
    std::vector<GenotypeLikelihoods> likelihoods;
    std::vector<char> extension;

    // Per window: the fetched records of each input, the positions where
    // one starts and, per such position, one chosen record per input.
    std::vector<std::vector<const VCFRecord*>> fetched;
    std::vector<size_t> firstLive;
    std::vector<uint32_t> sitePositions;
    std::vector<const VCFRecord*> siteRecords;
    std::vector<JointEvent> events;
    std::vector<int32_t> alleleMap;
    GenotypeScratch scratch;
    std::vector<GenotypeAttr> attributes;
    VariantAttr info;
};

void register_ridororid();
