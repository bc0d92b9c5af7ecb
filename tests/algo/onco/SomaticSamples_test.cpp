// Both somatic callers through the binary on the small caller inputs
// (sample1 and normal1, and edges as a sample too many): a sample choice
// that does not fit the inputs ends the run naming what was given and
// every sample the inputs hold, in one wording for both callers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
// Crosses a table of sample choices with both callers, each pair in its own process and output
// folder. A row holds the inputs, the sample options and the expected complaint without the
// caller's name, so one table serves both callers. A run passes when it exits with 1, prints that
// complaint and leaves its folder empty.
TEST(SomaticSamples, RefusalNamesTheSamplesGivenAndHeld) {
    // Input order, not alphabetical: the rows pass caller_sample.bam before caller_normal.bam, and
    // a third input's sample is appended as ", edges".
    const std::string both = "sample1, normal1";
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::string> options;
        std::string message;  // after "<caller>: "
    } cases[] = {
        {"misspelt tumor", {"caller_sample.bam", "caller_normal.bam"},
         {"--tumor_sample", "smaple1", "--normal_sample", "normal1"},
         "unmatched sample name sample1 (read group sample1.L1): --tumor_sample smaple1, --normal_sample normal1; "
         "the inputs hold the samples " + both},
        {"no tumor sample given", {"caller_sample.bam", "caller_normal.bam"}, {"--normal_sample", "normal1"},
         "unmatched sample name sample1 (read group sample1.L1): no --tumor_sample given, --normal_sample normal1; "
         "the inputs hold the samples " + both},
        {"no normal sample given", {"caller_sample.bam", "caller_normal.bam"}, {"--tumor_sample", "sample1"},
         "unmatched sample name normal1 (read group normal1.L1): --tumor_sample sample1, no --normal_sample given; "
         "the inputs hold the samples " + both},
        {"a third sample", {"caller_sample.bam", "caller_normal.bam", "metric_edges.bam"},
         {"--tumor_sample", "sample1", "--normal_sample", "normal1"},
         "unmatched sample name edges (read group edges): --tumor_sample sample1, --normal_sample normal1; the "
         "inputs hold the samples " + both + ", edges"},
        {"one name for both", {"caller_sample.bam", "caller_normal.bam"},
         {"--tumor_sample", "sample1", "--normal_sample", "sample1"},
         "the tumor and the normal sample are both sample1: --tumor_sample sample1, --normal_sample sample1; the "
         "inputs hold the samples " + both},
    };
    // The name is used twice: as the value of --algo and as the prefix of the expected message.
    for (const char* caller : {"TNsnv", "VAredodureva"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(caller) + ", " + c.name);
            // Made anew for each run, since a file left by one run would fail the emptiness check
            // of the next.
            TempDir dir;
            std::vector<std::string> args = {"-r", test_data("ref_slice.fa"), "--progress", "0"};
            for (const std::string& input : c.inputs) args.insert(args.end(), {"-i", test_data(input)});
            args.insert(args.end(), {"--algo", caller});
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(dir.file("out.vcf"));
            const ProcessResult r = run_process(KORVINTA_BINARY, args);
            EXPECT_EQ(r.status, 1);
            // A search, so other text on standard error is allowed; the closing newline still pins
            // the end, so a list running on past normal1 would not match "sample1, normal1".
            EXPECT_NE(r.err.find(std::string(caller) + ": " + c.message + "\n"), std::string::npos) << r.err;
            // Checks the whole folder rather than out.vcf alone, so a leftover under another name
            // fails too.
            EXPECT_TRUE(folder_entries(dir.path()).empty());
        }
    }
}
}  // namespace
