/*
 * Takes one output path and adds the same per-cycle metric twice, first over the base qualities,
 * then over the original qualities, where the metric only counts reads and leaves its table empty.
 */
#include "algo/metrics/quality/MeanQualityByCycle.h"

#include "algo/metrics/quality/MeanQualityByCycleMetric.h"

MeanQualityByCycle::MeanQualityByCycle(ShardContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    // No options: a word starting with "-" is an argument like any other.
    const std::string output = outputArgument(argc, argv, 1);
    checkReferenceAndReads();
    setOutput(output);
    addFactory(std::make_unique<MeanQualityByCycleMetricBuilder>(false));
    addFactory(std::make_unique<MeanQualityByCycleMetricBuilder>(true));
}

void register_mean_quality_by_cycle() {
    static TemplateAlgoBuilder<MeanQualityByCycle> builder("MeanQualityByCycle");
}
