#pragma once
#include "algo/metrics/ReadMetricsAlgo.h"

// How many bases carry each quality value, no-calls left out.
//   --algo QualDistribution OUTPUT
class QualDistribution : public ReadMetricsAlgo {
public:
    QualDistribution(ShardContext* ctx, int argc, char** argv);
};

// Registers the "QualDistribution" builder; part of the start-up sequence.
void register_qual_distribution();
