// The algorithms a user can name: every one the program registers appears in
// the usage and in the answer to a mistyped name, and nothing else does.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "driver/StartUp.h"

#include "support/TestSupport.h"

namespace {
// The program's algorithms. A name marked `later` is built on its own branch
// and is registered once that lands: until then it may be absent; once it is
// registered, drop the mark so that losing it again fails here.
struct Known {
    const char* name;
    bool later;
};
const Known program_algorithms[] = {
    {"AlignmentStat", false},    {"ApplyVarCal", false},      {"CoverageMetrics", false},
    {"DeduZoz", false},          {"Dedup", false},            {"GCBias", false},
    {"Genotyper", false},        {"HsMetricAlgo", false},     {"InsertSizeMetricAlgo", false},
    {"MeanQualityByCycle", false}, {"QualDistribution", false}, {"RIDOrorid", false},
    {"ReadWriter", false},       {"Realigner", false},        {"Rozazazedu", false},
    {"TNsnv", false},            {"VAredodureva", false},     {"VarCal", false},
    {"VariantEvaluator", false}, {"ZuvirAdadodevu", false},
};

// The names under "Available algos:" in a message, in their order.
std::vector<std::string> listed_algos(const std::string& err) {
    const std::string head = "\nAvailable algos:\n";
    const size_t at = err.find(head);
    if (at == std::string::npos) return {};
    std::vector<std::string> names;
    std::istringstream lines(err.substr(at + head.size()));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) break;
        names.push_back(line.substr(2));
    }
    return names;
}

std::vector<std::string> registered_names() {
    static_startup();
    std::vector<std::string> names;
    for (const auto& entry : algo_registry()) names.push_back(entry.first);
    return names;
}
}  // namespace

TEST(AlgoList, UsageAndUnknownNameListTheRegistry) {
    const std::vector<std::string> registered = registered_names();
    ASSERT_TRUE(std::is_sorted(registered.begin(), registered.end()));

    const ProcessResult usage = run_process(KORVINTA_BINARY, {});
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(listed_algos(usage.err), registered) << usage.err;

    const ProcessResult unknown = run_process(KORVINTA_BINARY, {"--algo", "Dedupe", "out.bam"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err.rfind("Unknown algo Dedupe\n", 0), 0u) << unknown.err;
    EXPECT_EQ(listed_algos(unknown.err), registered) << unknown.err;
    EXPECT_EQ(unknown.err.find("Usage: "), std::string::npos) << unknown.err;
}

TEST(AlgoList, TheRegistryHoldsTheProgramsAlgorithms) {
    const std::vector<std::string> registered_list = registered_names();
    const std::set<std::string> registered(registered_list.begin(), registered_list.end());
    std::set<std::string> known;
    for (const Known& algorithm : program_algorithms) {
        known.insert(algorithm.name);
        if (!algorithm.later) {
            EXPECT_EQ(registered.count(algorithm.name), 1u) << algorithm.name << " is not registered";
        } else if (registered.count(algorithm.name)) {
            std::printf("%s is registered now: its 'later' mark can go\n", algorithm.name);
        }
    }
    EXPECT_EQ(known.size(), 20u);
    for (const std::string& name : registered)
        EXPECT_EQ(known.count(name), 1u) << name << " is registered but not among the program's algorithms";
}
