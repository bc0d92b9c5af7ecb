// The timed steps of the run summary, through the real binaries: a step shows
// a line only in a run that took it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

// Runs each command line of a table as its own process and searches its stderr for the summary's
// step lines, comparing their presence with the row's two flags. Status and read count are
// asserted first, so a failed run ends the test before its flags are compared.
TEST(RunSummary, StepLinesOnlyForStepsTaken) {
    TempDir dir;
    const std::string reference = std::string(KORVINTA_SOURCE_DIR) + "/examples/ref.fa";
    const std::string input = test_data("cache_sample.bam");  // with unplaced reads
    // Options go before --algo, outside the ReadWriter group. Every row built here names the same
    // out.bam, so the runs must stay sequential.
    auto read_writer = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"-r", reference, "-i", input, "-t", "2"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--algo", "ReadWriter", dir.file("out.bam")});
        return args;
    };
    struct Case {
        const char* label;
        const char* binary;
        std::vector<std::string> args;
        bool unplaced_walked;  // an "exec_no_coor: 1 calls" line
        bool stepped;          // an "advance" line
    };
    const std::vector<Case> cases = {
        {"whole genome and the unplaced reads", KORVINTA_BINARY, read_writer({}), true, true},
        {"unplaced reads skipped", KORVINTA_BINARY, read_writer({"--skip_no_coor"}), false, true},
        {"only the unplaced reads", KORVINTA_BINARY, read_writer({"--interval", "NO_COOR:"}), true, false},
        {"non-traversal", KORVINTA_TEST_DRIVER,
         {"--passthru", "-i", input, "--algo", "TestWriter", dir.file("out.txt")}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = run_process(c.binary, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The same total is expected in every row, even with unplaced reads skipped; the newlines
        // keep 4970 from matching.
        ASSERT_NE(r.err.find("\nreads: 497\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\nexec_no_coor: 1 calls ") != std::string::npos, c.unplaced_walked) << r.err;
        // Where no line is expected, this also rejects one with another count, such as "2 calls",
        // which the check above would let pass.
        EXPECT_EQ(r.err.find("\nexec_no_coor: ") != std::string::npos, c.unplaced_walked) << r.err;
        EXPECT_EQ(r.err.find("\nadvance: ") != std::string::npos, c.stepped) << r.err;
    }
}
