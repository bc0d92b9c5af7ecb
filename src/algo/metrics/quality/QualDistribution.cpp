#include "algo/metrics/quality/QualDistribution.h"

#include "algo/metrics/quality/QualityDistributionMetric.h"

QualDistribution::QualDistribution(ShardContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    // No options: a word starting with "-" is an argument like any other.
    const std::string output = outputArgument(argc, argv, 1);
    checkReferenceAndReads();
    setOutput(output);
    addFactory(std::make_unique<QualityDistributionMetricBuilder>(false));
    addFactory(std::make_unique<QualityDistributionMetricBuilder>(true));
}

void register_qual_distribution() {
    static TemplateAlgoBuilder<QualDistribution> builder("QualDistribution");
}
