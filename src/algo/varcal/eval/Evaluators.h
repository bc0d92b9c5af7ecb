#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/varcal/eval/VariantEvaluator.h"

// The eight evaluators of VariantEvaluator, in report order. Each counts a
// pair into its own counters in the cell of the pair's strata and prints one
// report row per cell (IndelLengthHistogram twenty). Ratios divide by 1
// where the denominator is 0.
using EvaluatorBase = VariantEvaluator::Evaluator;
using EvaluatorCell = VariantEvaluator::Cell;
using EvaluatorColumns = std::vector<VariantEvaluator::ColumnDef>;

// How many evaluation records were at a comparison record and agreed with
// its alleles.
class CompOverlap : public EvaluatorBase {
public:
    const char* getName() const override { return "CompOverlap"; }
    const char* getDescription() const override { return "The overlap between eval and comp sites"; }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;
};

// Record types and genotypes of the evaluation records.
class CountVariants : public EvaluatorBase {
public:
    // processedLoci: the run's count of bases walked, read when printing.
    explicit CountVariants(const uint64_t* processedLoci) : processedLoci_(processedLoci) {}
    const char* getName() const override { return "CountVariants"; }
    const char* getDescription() const override { return "Counts different classes of variants in the sample"; }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;

private:
    const uint64_t* processedLoci_;
};

// The share of each indel length from -10 to 10 among the simple biallelic
// indels (one of REF and ALT a single base, the first bases shared).
class IndelLengthHistogram : public EvaluatorBase {
public:
    static constexpr int MAX_LENGTH = 10;
    static constexpr int ROWS = 2 * MAX_LENGTH;

    const char* getName() const override { return "IndelLengthHistogram"; }
    const char* getDescription() const override { return "Indel length histogram"; }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    int getRowCount() const override { return ROWS; }
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;
};

// Indel counts, sizes and ratios against the SNPs.
class IndelSummary : public EvaluatorBase {
public:
    const char* getName() const override { return "IndelSummary"; }
    const char* getDescription() const override { return "Evaluation summary for indels"; }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;
};

// SNP and indel records with more than one ALT allele.
class MultiallelicSummary : public EvaluatorBase {
public:
    explicit MultiallelicSummary(const uint64_t* processedLoci) : processedLoci_(processedLoci) {}
    const char* getName() const override { return "MultiallelicSummary"; }
    const char* getDescription() const override { return "Evaluation summary for multi-allelic variants"; }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;

private:
    const uint64_t* processedLoci_;
};

// Transitions and transversions of the biallelic SNPs of both sides.
class TiTvVariantEvaluator : public EvaluatorBase {
public:
    const char* getName() const override { return "TiTvVariantEvaluator"; }
    const char* getDescription() const override { return "Ti/Tv Variant Evaluator"; }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;
};

// The comparison records as a validation assay: no call, filtered,
// monomorphic or polymorphic on each side.
class ValidationReport : public EvaluatorBase {
public:
    enum State { NO_CALL = 0, FILTERED = 1, MONOMORPHIC = 2, POLYMORPHIC = 3 };

    const char* getName() const override { return "ValidationReport"; }
    const char* getDescription() const override {
        return "Assess site accuracy and sensitivity of callset against follow-up validation assay";
    }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;

    static State state(const TrackVariant& side);
};

// SNPs, indels and structural variants per site and per sample.
class VariantSummary : public EvaluatorBase {
public:
    enum Category { NONE = -1, SNP = 0, INDEL = 1, SV = 2 };
    // An indel longer than this is a structural variant.
    static constexpr int MAX_INDEL_LENGTH = 50;

    explicit VariantSummary(const uint64_t* processedLoci) : processedLoci_(processedLoci) {}
    const char* getName() const override { return "VariantSummary"; }
    const char* getDescription() const override { return "1000 Genomes Phase I summary of variants table"; }
    void update(EvaluatorCell& cell, const VariantPair& pair) const override;
    void merge(EvaluatorCell& mine, EvaluatorCell& other) const override;
    const EvaluatorColumns& getColumns() const override;
    void printRow(std::string& out, const VariantEvaluator::Evaluation& cell, int row) const override;

    static Category category(const TrackVariant& eval);

private:
    const uint64_t* processedLoci_;
};

// The eight evaluators in report order; the three that print the run's
// processed loci read them at processedLoci.
std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> makeEvaluators(const uint64_t* processedLoci);
