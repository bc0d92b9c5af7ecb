// Start-up fills the read-format registry before anything reads from it,
// and makes the per-unit loggers after the log sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "algo/assembler/ActiveRegionTrimmer.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/HCAssemblerLogger.h"
#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/GraphDiffCheck.h"
#include "algo/assembler/graph/KmerGraphBuilder.h"
#include "algo/assembler/graph/SeqGraphUtilLogger.h"
#include "base/Logger.h"
#include "driver/StartUp.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMHandle.h"
#include "readdata/index/BamIndex.h"

// Calls static_startup itself, as the other tests here do, so that it also passes when run alone.
// The counts are asserted first because at() throws on a missing key.
TEST(StartUp, RegistersTheCursorFactories) {
    static_startup();
    const auto& registry = fetch_state_registry();
    ASSERT_EQ(registry.count("BAM"), 1u);
    EXPECT_EQ(registry.at("BAM"), &create_bam_fetch_state);
    ASSERT_EQ(registry.count("CRAM"), 1u);
    EXPECT_EQ(registry.at("CRAM"), &create_cram_fetch_state);
    BAMHandle handle("unused.bam");
    std::unique_ptr<BamImpl::FetchState> cursor = create_fetch_state(&handle);
    // The cast gives null for a cursor of another type, so this shows that the lookup by handle
    // ends at the BAM factory.
    EXPECT_NE(dynamic_cast<BAMHandle::FetchState*>(cursor.get()), nullptr);
    // Follows the environment of the test run: the variable turns the pseudo bin off by being set,
    // even to an empty value.
    EXPECT_EQ(bam_pseudo_bin_enabled(), getenv("disable_bam_max_bin") == nullptr);
}

TEST(StartUp, BuildsTheCigarOperatorsAndTheGraphDumpCheck) {
    static_startup();
    // Asserted, since the pointer is dereferenced next.
    ASSERT_NE(CigarOperator::M, nullptr);
    EXPECT_EQ(CigarOperator::M->text, "M");
    EXPECT_EQ(CigarOperator::X->character, 'X');
    EXPECT_TRUE(checkGraphDiff().directoryPrefix.empty());
    EXPECT_FALSE(checkGraphDiff().enabled);
}

// The two arrays run in parallel, so a logger and its tag must keep the same index. Engines are
// compared by address: the five loggers must share the one process engine, not equal copies.
TEST(StartUp, MakesTheAssemblerLoggersAtTheSinkLevel) {
    static_startup();
    const Logger* loggers[] = {&hc_assembler_logger(), &kmer_graph_builder_logger(), &seq_graph_util_logger(),
                               &trimmer_logger(), &feature_graph_assembler_logger()};
    const char* tags[] = {"HCAssembler", "KmerGraphBuilder", "SeqGraphUtil", "Trimmer", "FeatureGraphAssembler"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(loggers[i]->tag, tags[i]);
        EXPECT_EQ(loggers[i]->level, 2) << tags[i];
        EXPECT_EQ(loggers[i]->engine, &FileLoggerEngine::process_engine()) << tags[i];
    }
}
