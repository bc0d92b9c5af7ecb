#pragma once
// The target of the evaluation's reading of VCF records: types, allele
// lists, FILTER and genotype columns as VariantEvaluator counts them.
#include "fuzz/FuzzTarget.h"

// Damaged VCF data lines, each paired with the line before it as the
// comparison record and counted by all eight evaluators: no read past a
// column, a type mask of the four type bits, genotype tallies that add up,
// and every counted cell printing its rows.
void run_evaluation_records_target(ByteView input, FuzzContext& context);
