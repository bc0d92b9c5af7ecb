#pragma once
#include "algo/metrics/ReadMetricsAlgo.h"

// Insert-size statistics per pair orientation, and the histogram of the
// reported orientations.
//   --algo InsertSizeMetricAlgo OUTPUT
class InsertSizeMetricAlgo : public ReadMetricsAlgo {
public:
    InsertSizeMetricAlgo(ShardContext* ctx, int argc, char** argv);
};

// Registers the "InsertSizeMetricAlgo" builder; part of the start-up sequence.
void register_insert_size_metric_algo();
