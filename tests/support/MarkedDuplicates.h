#pragma once
// Our duplicate marking of a sample, as the callers' tests take their input;
// for test programs that define KORVINTA_BINARY.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/BuildTreeCache.h"
#include "support/TestSupport.h"

// The duplicates of input marked as a user's pipeline marks them: the
// score-info pass, then Dedup into output, with its metrics when named.
inline void mark_duplicates(const std::string& reference, const std::string& input, const std::string& score,
                            const std::string& output, const std::string& metrics = "") {
    const std::vector<std::string> driver = {"-r", reference, "-i", input, "-t", "8", "--progress", "0"};
    std::vector<std::string> args = driver;
    args.insert(args.end(), {"--algo", "ZuvirAdadodevu", score});
    ProcessResult r = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    args = driver;
    args.insert(args.end(), {"--algo", "Dedup", "--score_info", score});
    if (!metrics.empty()) args.insert(args.end(), {"--metrics", metrics});
    args.push_back(output);
    r = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct MarkedReads {
    std::string bam, metrics;  // the BAM has its index beside it
};

// input's duplicates marked as mark_duplicates marks them, with the metrics,
// made once per build for all the tests of every program that mark the same
// file (several mark the shared samples, each in a process of its own) and
// kept in the build tree until the program or a file it reads changes.
// The files are shared: a test reads them and writes elsewhere.
inline MarkedReads marked_duplicates(const std::string& reference, const std::string& input) {
    const std::string name = "marked-" + std::filesystem::path(input).stem().string() + "-" +
                             std::to_string(std::hash<std::string>{}(reference + "\n" + input));
    const std::string folder =
        build_tree_cache(name, {KORVINTA_BINARY, reference, input}, [&](const std::string& made) {
            mark_duplicates(reference, input, made + "/score", made + "/marked.bam", made + "/metrics.txt");
        });
    return {folder + "/marked.bam", folder + "/metrics.txt"};
}
