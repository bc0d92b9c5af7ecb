/*
 * Sets up the alignment metrics run from its command line: the options settle the adapter list,
 * the index returned by parseOptions leads to the output argument, and the adapters go into the
 * one metric factory added.
 */
#include "algo/metrics/AlignmentStat.h"

#include <string>
#include <vector>

#include "algo/metrics/AlignmentSummaryMetric.h"
#include "base/StringSplit.h"

namespace {
const char* const default_adapters[] = {
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
};
constexpr int32_t max_insert_size = 100000;
}  // namespace

AlignmentStat::AlignmentStat(ShardContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    // Copied into a vector so that the option can replace the list; without the option these
    // sequences apply.
    std::vector<std::string> adapters(std::begin(default_adapters), std::end(default_adapters));
    static const option options[] = {
        {"adapter_seq", required_argument, nullptr, 0},
        {nullptr, 0, nullptr, 0},
    };
    const int first = parseOptions(argc, argv, options, [&](int, const char* value) {
        // Each occurrence replaces the list; an empty value leaves none.
        adapters.clear();
        split_string(value, ",", adapters);
    });
    const std::string output = outputArgument(argc, argv, first);
    checkReferenceAndReads();
    setOutput(output);
    // Added after option parsing, since the k-mers are built from the final adapter list.
    addFactory(std::make_unique<MultiCategroyAlignmentSummaryMetricBuilder>(
        AlignmentSummaryMetricBuilder(buildAdapterKmers(adapters), max_insert_size)));
}

void register_alignment_stat() {
    // Being static, the builder is constructed on the first call only and outlives the function.
    static TemplateAlgoBuilder<AlignmentStat> builder("AlignmentStat");
}
