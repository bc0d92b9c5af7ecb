#pragma once
#include <string>

#include "algo/varcal/eval/VariantEvaluator.h"

// The report of a finished evaluation as GATKReport v1.1 text: the header
// line with the number of tables, then per evaluator its table: the format
// line, the name line, the column header, one row per counted cell (in the
// order of the strata, the last stratifier varying fastest) and an empty
// line. Fields are separated by single tabs and not padded.
std::string formatEvaluationReport(const VariantEvaluator& evaluator);
