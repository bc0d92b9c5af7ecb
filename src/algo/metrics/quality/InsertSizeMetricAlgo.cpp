#include "algo/metrics/quality/InsertSizeMetricAlgo.h"

#include "algo/metrics/quality/InsertSizeMetric.h"

InsertSizeMetricAlgo::InsertSizeMetricAlgo(ShardContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    // No options: a word starting with "-" is an argument like any other.
    const std::string output = outputArgument(argc, argv, 1);
    checkReferenceAndReads();
    setOutput(output);
    addFactory(std::make_unique<InsertSizeMetricBuilder>());
}

void register_insert_size_metric_algo() {
    static TemplateAlgoBuilder<InsertSizeMetricAlgo> builder("InsertSizeMetricAlgo");
}
