#pragma once
#include <memory>

#include "algo/onco/tnsnv/QualityTables.h"

// A likelihood model of the 10 diploid genotypes (QualityTables.h), one
// read base at a time: update adds the base's log10 likelihood under each
// genotype to L[0..9]. r and b are base indexes 0..3, q a quality 0..256.
class DiploidLikelihoodModel {
public:
    virtual void update(unsigned r, unsigned b, unsigned q, double L[GENOTYPE_COUNT]) const = 0;
    virtual ~DiploidLikelihoodModel() = default;
};

// A heterozygous genotype that holds the reference expects its other allele
// in a fraction x of the reads (the allele fraction); homozygous genotypes
// and those without the reference weigh their two alleles alike. A base is
// read wrong with probability preErrorRate before sequencing, and with the
// error probability of its quality by the sequencer.
class VarAlleleDiploidModel : public DiploidLikelihoodModel {
public:
    VarAlleleDiploidModel(double alleleFraction, double preErrorRate);
    void update(unsigned r, unsigned b, unsigned q, double L[GENOTYPE_COUNT]) const override;

private:
    double firstWeight[4][GENOTYPE_COUNT];   // log10, by reference base
    double secondWeight[4][GENOTYPE_COUNT];  // log10, by reference base
    double preErrorRate;
};

// The same model with every (r, b, q) precomputed: an update is ten
// additions instead of the pow and log10 calls of each genotype.
class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
public:
    VarAlleleDiploidModelWithCache();
    // Computes every entry for allele fraction x.
    void fill(double x, double preErrorRate);
    void update(unsigned r, unsigned b, unsigned q, double L[GENOTYPE_COUNT]) const override;

private:
    // [r][b][q][genotype], what the plain model adds for that observation.
    struct Table {
        double entries[4][4][QualityTables::QUALITIES][GENOTYPE_COUNT];
    };
    std::unique_ptr<Table> table;
};

// log10(10^a + 10^b), computed: max + log10(1 + 10^(min - max)); minus
// infinity when both are.
double logSumLog10(double a, double b);
