/*
 * Turns the counters of an evaluation into report text, one table per evaluator.
 * formatEvaluationReport writes the header and has appendTable add each table, while
 * forEachCombination supplies both the cell index and the stratum names of a row. The cells lie in
 * one flat array with the evaluators of a combination side by side, so the digit order here must
 * be the one the cells were filled in.
 */
#include "algo/varcal/eval/EvaluationReport.h"

#include "algo/varcal/eval/ReportText.h"

namespace {
// Calls visit(combination, digits) for every combination of strata in
// mixed-radix order, the first stratifier the most significant digit.
template <class Visit>
void forEachCombination(const std::vector<std::vector<std::string>>& strata, Visit&& visit) {
    // Starts at 1, so that without stratifiers visit still runs once, with no digits.
    size_t combinations = 1;
    for (const auto& names : strata) combinations *= names.size();
    std::vector<size_t> digits(strata.size(), 0);
    for (size_t combination = 0; combination < combinations; ++combination) {
        size_t rest = combination;
        // Takes the last digit first: with strata of 2 and 3 names, combination 5 gives 5 % 3 = 2,
        // then 1 % 2 = 1, so the digits are {1, 2}.
        for (size_t s = strata.size(); s-- > 0;) {
            digits[s] = rest % strata[s].size();
            rest /= strata[s].size();
        }
        visit(combination, digits);
    }
}

void appendTable(std::string& out, const VariantEvaluator& algo, size_t index) {
    const VariantEvaluator::Evaluator& evaluator = *algo.evaluators[index];
    const size_t evaluatorCount = algo.evaluators.size();
    const auto& columns = evaluator.getColumns();
    const auto cell = [&](size_t combination) { return algo.totals.cells[combination * evaluatorCount + index].get(); };

    // The format line states the row count ahead of the rows, so the cells are walked once just to
    // count. The empty-cell test must match the one of the printing pass.
    size_t rows = 0;
    forEachCombination(algo.strata, [&](size_t combination, const std::vector<size_t>&) {
        if (cell(combination)) rows += size_t(evaluator.getRowCount());
    });
    // The extra 1 is the leading column with the evaluator's name.
    appendf(out, "#:GATKTable:%zu:%zu:", 1 + algo.stratifiers.size() + columns.size(), rows);
    for (size_t i = 0; i <= algo.stratifiers.size(); ++i) out += "%s:";
    for (const auto& column : columns) appendf(out, "%s:", column.format);
    out += ";\n";
    appendf(out, "#:GATKTable:%s:%s\n", evaluator.getName(), evaluator.getDescription());
    out += evaluator.getName();
    for (const auto& stratifier : algo.stratifiers) appendf(out, "\t%s", stratifier->getName());
    for (const auto& column : columns) appendf(out, "\t%s", column.name);
    out += '\n';

    forEachCombination(algo.strata, [&](size_t combination, const std::vector<size_t>& digits) {
        const VariantEvaluator::Evaluation* counters = cell(combination);
        if (!counters) return;
        for (int row = 0; row < evaluator.getRowCount(); ++row) {
            out += evaluator.getName();
            for (size_t s = 0; s < digits.size(); ++s) {
                out += '\t';
                out += algo.strata[s][digits[s]];
            }
            evaluator.printRow(out, *counters, row);
            out += '\n';
        }
    });
    out += '\n';
}
}  // namespace

std::string formatEvaluationReport(const VariantEvaluator& algo) {
    std::string out;
    appendf(out, "#:GATKReport.v1.1:%zu\n", algo.evaluators.size());
    for (size_t i = 0; i < algo.evaluators.size(); ++i) appendTable(out, algo, i);
    return out;
}
