/*
 * Builds the evaluators in the order that becomes both the table order of the report and each
 * one's index within a combination's cells. processedLoci is only stored here, so the count must
 * live until the last row is printed.
 */
#include "algo/varcal/eval/Evaluators.h"

std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> makeEvaluators(const uint64_t* processedLoci) {
    std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> evaluators;
    evaluators.push_back(std::make_unique<CompOverlap>());
    evaluators.push_back(std::make_unique<CountVariants>(processedLoci));
    evaluators.push_back(std::make_unique<IndelLengthHistogram>());
    evaluators.push_back(std::make_unique<IndelSummary>());
    evaluators.push_back(std::make_unique<MultiallelicSummary>(processedLoci));
    evaluators.push_back(std::make_unique<TiTvVariantEvaluator>());
    evaluators.push_back(std::make_unique<ValidationReport>());
    evaluators.push_back(std::make_unique<VariantSummary>(processedLoci));
    return evaluators;
}
