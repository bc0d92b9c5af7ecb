#pragma once
// Picard's duplicate marking of a shared BAM, which several peer comparisons
// take as their input or oracle. For the suites labelled slow.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/BuildTreeCache.h"
#include "support/TestSupport.h"

struct PicardMarked {
    std::string bam, metrics;
};

// input through Picard MarkDuplicates with its default scoring and optical
// distance (named, so that no other default of a later Picard changes them),
// indexed by samtools: made once per build for all the tests of every
// program that ask (build_tree_cache), not once per test process. The files
// are shared: a test reads them and writes elsewhere.
inline PicardMarked picard_marked_duplicates(const std::string& input) {
    const std::string picard = find_program("PicardCommandLine"), samtools = find_program("samtools");
    const std::string name = "picard-marked-" + std::filesystem::path(input).stem().string() + "-" +
                             std::to_string(std::hash<std::string>{}(input));
    const std::string folder = build_tree_cache(name, {picard, input}, [&](const std::string& made) {
        const ProcessResult mark = run_process(
            picard, {"MarkDuplicates", "I=" + input, "O=" + made + "/marked.bam", "M=" + made + "/metrics.txt",
                     "DUPLICATE_SCORING_STRATEGY=SUM_OF_BASE_QUALITIES", "OPTICAL_DUPLICATE_PIXEL_DISTANCE=100"});
        ASSERT_EQ(mark.status, 0) << mark.err;
        const ProcessResult index = run_process(samtools, {"index", made + "/marked.bam"});
        ASSERT_EQ(index.status, 0) << index.err;
    });
    return {folder + "/marked.bam", folder + "/metrics.txt"};
}
