#pragma once
#include "algo/metrics/ReadMetricsAlgo.h"

// The mean base quality per sequencing cycle; second-of-pair reads continue
// after the longest read's last cycle.
//   --algo MeanQualityByCycle OUTPUT
class MeanQualityByCycle : public ReadMetricsAlgo {
public:
    MeanQualityByCycle(ShardContext* ctx, int argc, char** argv);
};

// Registers the "MeanQualityByCycle" builder; part of the start-up sequence.
void register_mean_quality_by_cycle();
