/*
 * Parses the command line of the hybrid-selection metrics, loads the capture design and registers
 * it with the metrics framework. The constructor settles both list paths first, then hands them to
 * addDesign, which loads the lists, checks their contigs against the reference and builds the bait
 * set from them. Lists and bait set end up in one HsMetricBuilder added as a factory. Bad options,
 * unreadable lists and mismatched contigs end in exceptions, so no factory is added for them.
 */
#include "algo/metrics/hsmetric/HsMetricAlgo.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "algo/metrics/hsmetric/HsMetric.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/genome/IntervalList.h"
#include "base/RunInputFiles.h"
#include "readdata/reads/ReadCache.h"

HsMetricAlgo::HsMetricAlgo(ShardContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    std::string targetPath, baitPath;
    static const option options[] = {
        {"targets_list", required_argument, nullptr, 0},
        {"baits_list", required_argument, nullptr, 0},
        {nullptr, 0, nullptr, 0},
    };
    // The index is the position in the options table: 0 is targets_list, and the other entry falls
    // to the bait path. Reordering the table would swap the lists.
    const int first = parseOptions(argc, argv, options, [&](int index, const char* value) {
        (index == 0 ? targetPath : baitPath) = value;
    });
    const std::string output = outputArgument(argc, argv, first);
    checkReferenceAndReads();
    if (targetPath.empty() && baitPath.empty())
        throw std::invalid_argument(name + ": missing options --targets_list and --baits_list");
    if (targetPath.empty()) targetPath = baitPath;
    if (baitPath.empty()) baitPath = targetPath;
    setOutput(output, name + ": ");
    addDesign(targetPath, baitPath);
    // Stored after the fallback above, so with a single list given its path appears twice here and
    // list_files adds it twice.
    list_paths_ = {targetPath, baitPath};
}

void HsMetricAlgo::list_files(RunInputFiles& files) const {
    ReadMetricsAlgo::list_files(files);
    for (const std::string& path : list_paths_) files.add_input(path);
}

void HsMetricAlgo::addDesign(const std::string& targetPath, const std::string& baitPath) {
    IntervalList targets, baits;
    loadList(targetPath, targets);
    loadList(baitPath, baits);
    std::vector<Contig> refContigs;
    std::map<std::string, int> numbers;
    ctx->ref->getContigs(refContigs, numbers);
    if (!targets.checkContigs(refContigs, 0))
        throw std::runtime_error(name + ": the contig lists in target list and reference file are not matched");
    if (!baits.checkContigs(refContigs, 0))
        throw std::runtime_error(name + ": the contig lists in baits list and reference file are not matched");
    // The bait set must be built before the next statement, which moves both lists away and leaves
    // them unfit for use.
    auto baitSet = std::make_unique<BaitSet>(baitPath, baits, targets, *ctx->ref, refContigs);
    addFactory(std::make_unique<HsMetricBuilder>(std::move(targets), std::move(baits), std::move(baitSet),
                                                 ctx->cache->header.contigs));
}

void HsMetricAlgo::loadList(const std::string& path, IntervalList& list) const {
    if (!list.load(path)) throw std::invalid_argument(name + ": cannot open interval list file " + path);
    if (list.type != IntervalList::PICARD) throw std::invalid_argument(name + ": invalid interval list file " + path);
}

void register_hs_metric_algo() {
    static TemplateAlgoBuilder<HsMetricAlgo> builder("HsMetricAlgo");
}
