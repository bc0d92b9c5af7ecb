#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct Allele;

// The genotype likelihoods of one sample at one site: log10 likelihoods of
// every genotype of its ploidy over the site's alleles (REF first, then
// every ALT), in VCF genotype order. An empty vector: the sample is not
// called.
struct GenotypeLikelihoods {
    int32_t tag = 0;  // the caller's own; never read here
    int32_t ploidy = 2;
    std::vector<double> likelihoods;
};

// A genotype as copies per allele (REF first) and its position in VCF order.
struct GenotypeIndex {
    int32_t index = -1;  // -1: stale
    int32_t ploidy = 0;
    std::vector<int32_t> counts;

    // counts[allele] := count; the index goes stale. Throws std::logic_error
    // "c >= 0" for a negative count.
    void set(size_t allele, int count);
    // The all-reference genotype of ploidy: every count 0 but REF's, index
    // 0 (-1 for ploidy 0).
    void reset(int32_t newPloidy);
    // Ploidy := the sum of the counts; the index of the genotype in VCF order
    // (diploid j <= k: k(k+1)/2 + j). An empty or all-zero vector only sets
    // the ploidy.
    void recalc();
};

// Advances counts (copies per allele, REF first, over `alleles` alleles) to
// the next genotype of the same ploidy in VCF order: one REF copy moves to
// allele 1 while REF has copies; otherwise the first allele k >= 1 holding
// copies keeps one, moved to k + 1, and gives the rest back to REF. False
// after the last genotype (every copy on the last allele).
bool next_genotype(int32_t* counts, int alleles);

// What the allele-count models find at a site. log10 values; the likelihood
// and posterior pairs are each normalised so they sum to 1 in linear space.
struct AlleleCountResult {
    double likelihoodNoAlt = 0;   // AC = 0
    double likelihoodSomeAlt = 0; // AC > 0
    double priorNoAlt = 0;
    double priorSomeAlt = 0;
    double posteriorNoAlt = 0;
    double posteriorSomeAlt = 0;
    std::vector<int32_t> mleCounts;      // per ALT: the most likely count of copies (MLEAC)
    std::vector<double> altPosteriors;   // per ALT: log10 posterior that it is absent
    // Chromosomes of the samples the site-wide run took in; 0 when no
    // sample's likelihoods could tell the counts apart.
    int32_t chromosomes = 0;
};

// The exact allele-count recursion over samples with a heterozygosity
// prior. Preconditions broken by a caller throw std::logic_error with the
// condition's text ("alts == 1", "log10Priors.size() >= numChr+1",
// "gl.size() == ploidy+1"). Samples whose likelihoods sum to -0.1 or more
// carry no information and are left out.
struct BiAllelicDiploidACModel {
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};
struct BiAllelicACModel {
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};
struct MultiAllelicDiploidACModel {
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};
struct MultiAllelicACModel {
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& likelihoods,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};

// The log10 allele-count priors of n chromosomes: entry i = log10(theta / i)
// for i >= 1, entry 0 = log10(1 - their sum); theta 0.001 for SNPs, 0.000125
// for indels. A sum above 1 prints the heterozygosity line on standard error
// and throws std::runtime_error "Invalid sum of priors".
std::vector<double> make_log10_priors(int n, bool isSnp);
// The same priors for a heterozygosity theta of the caller's choice.
std::vector<double> heterozygosity_log10_priors(int n, double theta);

// log10 priors by number of chromosomes; each engine keeps its own copy.
using PriorCache = std::map<int32_t, std::vector<double>>;

// The cached priors of n chromosomes, made on first use.
const std::vector<double>& log10_priors(PriorCache& cache, int n, bool isSnp);

// Genotypes one site: runs the allele-count model of its called samples into
// result (priors from the SNP or indel cache), counts the ALTs whose absence
// has a phred posterior above emitConf and, except in emit mode "gvcf",
// drops the others (length 0). qual := the phred posterior of no ALT when
// one passes, else of some ALT; where no called sample informs the model,
// the posteriors are the priors. Returns the number of ALTs that pass, -1 for
// a site to be emitted as non-variant, 0 for one not to be emitted.
int genotype_site(std::vector<Allele>& alts, const std::vector<GenotypeLikelihoods>& likelihoods, double& qual,
                  int emitMode, bool isSnp, double callConf, double emitConf, PriorCache& snpPriors,
                  PriorCache& indelPriors, AlleleCountResult& result);
