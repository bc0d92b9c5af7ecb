#pragma once
#include "algo/metrics/ReadMetricsAlgo.h"

// The alignment summary table: read counts, alignment, mismatch, error and
// indel rates, pairing, strand balance, chimeras, adapter reads and bad
// cycles, one row per read category.
//   --algo AlignmentStat [--adapter_seq SEQ[,SEQ...]] OUTPUT
class AlignmentStat : public ReadMetricsAlgo {
public:
    AlignmentStat(ShardContext* ctx, int argc, char** argv);
};

// Registers the "AlignmentStat" builder; part of the start-up sequence.
void register_alignment_stat();
