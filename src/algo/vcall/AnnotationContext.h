#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "readdata/genome/Allele.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

class VariantContext;
class VCFHeader;
struct ShardContext;

// Emit modes of the variant callers.
enum EmitMode : int32_t { EMIT_VARIANT = 0, EMIT_CONFIDENT = 1, EMIT_ALL = 2, EMIT_GVCF = 3 };

// The annotation keys one algorithm asked for: the annotators write only
// these into that algorithm's records.
using AnnotationKeys = std::set<std::string, std::less<>>;

// Variant-type bits of a site's kept ALT alleles.
enum VariantTypeBit : int32_t { VARIANT_SNP = 1, VARIANT_LENGTH_CHANGE = 2, VARIANT_MNP = 4 };

// Everything the genotype fields and the annotators read of one emitted
// site. Built on the stack per site by emit_variant.
//
// Read likelihoods: one row per entry of reads, one column per allele (REF,
// then every ALT). A row whose first entry is NaN is not used for
// genotyping: with the sign bit set the read overlaps the site, clear it
// does not.
struct AnnotationContext {
    uint32_t pos = 0;  // 0-based
    const Allele* ref = nullptr;
    // An ALT whose length is 0 is dropped: neither written nor genotyped.
    const std::vector<Allele>* alts = nullptr;
    double qual = 0;  // NaN: missing
    // One per header sample; fill_genotypes empties the vector of a sample
    // it leaves uncalled, and the annotators see that.
    std::vector<GenotypeLikelihoods>* likelihoods = nullptr;
    const ReadList* pileup = nullptr;  // reads around the site in start order, or null
    const std::vector<ReadClip>* reads = nullptr;
    const double* readLikelihoods = nullptr;
    int32_t emitMode = EMIT_VARIANT;
    int32_t variantType = 0;  // VariantTypeBit set of the kept ALTs
    // Per sample the allele counts of its best genotype (REF first); empty
    // for an uncalled sample.
    std::vector<std::vector<int32_t>> bestGenotypes;
    double gqMean = 0;    // NaN without any GQ
    double gqStdDev = 0;  // NaN with fewer than two
    const AlleleCountResult* alleleCounts = nullptr;
    const VCFHeader* header = nullptr;
    const ShardContext* context = nullptr;
    // The emitting algorithm's keys; none when null. Several callers of one
    // run share the annotators, never their keys.
    const AnnotationKeys* enabledKeys = nullptr;

    // Variant type; CHROM, POS, end, REF, the kept ALTs and QUAL.
    void fill_record(VariantContext& record);
    // GT, PL, GQ, AD, DP, SB (and the PGT fix) per sample; the best genotypes
    // and the GQ statistics.
    void fill_genotypes(VariantContext& record);
};

// Narrows [begin, end) to the part of read inside its sequenced fragment.
void clip_to_fragment(const Read& read, uint32_t& begin, uint32_t& end);
// The allele (raw index, REF 0) with the highest likelihood in row, over all
// alleles; diff := best - second. -1 for a NaN row.
int best_allele(const std::vector<Allele>& alts, const double* row, double& diff);
// The same over the kept alleles only.
int best_kept_allele(const std::vector<Allele>& alts, const double* row, double& diff);
std::string format_unsigned(unsigned value);
