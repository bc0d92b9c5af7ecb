// The driver's front door, through the real binaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/SystemInfo.h"

#include "support/TestSupport.h"

namespace {
// Starts the built binaries as child processes and holds their exit status, standard output and
// standard error against what a user should see. Simple cases are table rows that a loop runs one
// by one through a shared check; runs with longer output or several steps are written out after
// the tables. One binary is the product, the other the test driver, whose algorithm list also
// holds the Test* names the group and summary tests rely on. Tests that name output files put them
// in a temporary folder of their own, so no test depends on another having run.
const char* const usage_head = "Usage: ";

// Rows are filled by position, not by field name, so a field added or moved here changes the
// meaning of every row in both tables that use it.
struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out;          // exact standard output
    std::string err_has;      // standard error holds this
    // Checked both ways: false demands that the algorithm list is absent, so a row whose error
    // starts printing the list fails too.
    bool err_has_usage;
};

// Uses only EXPECT checks, so a failing row reports all its differences and the loop goes on to
// the next one; the trace gives the row's label with each failure.
void check(const std::string& binary, const Case& c) {
    SCOPED_TRACE(c.label);
    ProcessResult r = run_process(binary, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Compared whole, to the last character: the version rows expect no newline after the version,
    // and every error row expects nothing at all here.
    EXPECT_EQ(r.out, c.out);
    // An empty err_has is found at position 0 of any text, so rows that leave it empty are held
    // only by their status, their output and the list flag.
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    // The flag looks for the algorithm list, not for the "Usage: " line: the unknown algo row
    // expects the list straight after its message. The leading newline in the marker means that
    // some line has to come before the list.
    EXPECT_EQ(r.err.find("\nAvailable algos:\n") != std::string::npos, c.err_has_usage) << r.err;
}
}  // namespace

// Most rows name the algorithm X, which the binary does not list. They still expect the complaint
// about the driver option and no list, so they also fix the order of checks: option values are
// refused before the algorithm's name is looked up.
TEST(CommandLine, ProductBinary) {
    // Thread counts fail at two stages. 99999999999 does not fit 32 bits and is "Invalid";
    // 2147483647 is the largest signed 32-bit number, so it parses and is refused by the system's
    // limit instead. For 9999999999999G the digits alone fit 64 bits, but multiplied by G they
    // come to about 10^22, past the 1.8 * 10^19 that 64 bits hold, so the check has to cover the
    // product as well.
    const std::vector<Case> cases = {
        {"no argument", {}, 0, "", usage_head, true},
        {"version", {"--version"}, 0, "korvinta-genomics-201603.02", "", false},
        {"version ignores the rest", {"--version", "--bogus", "--algo"}, 0,
         "korvinta-genomics-201603.02", "", false},
        {"no algo", {"-t", "2"}, 1, "", "Pleae specify at least one algo.\nUsage: ", true},
        {"version is no driver option elsewhere", {"-t", "2", "--version", "--algo", "X"}, 1, "",
         "", true},
        // A mistyped name is answered with the names there are.
        {"unknown algo", {"--algo", "NoSuchAlgo", "out"}, 1, "",
         "Unknown algo NoSuchAlgo\n\nAvailable algos:\n", true},
        {"thread count 0", {"-t", "0", "--algo", "X"}, 1, "", "Invalid thread count 0\n", false},
        {"thread count text", {"-t", "abc", "--algo", "X"}, 1, "", "Invalid thread count abc\n",
         false},
        {"thread count overflow", {"-t", "99999999999", "--algo", "X"}, 1, "",
         "Invalid thread count 99999999999\n", false},
        // Counts no system could run are refused before a Walker is built
        // for each (memory ran out on the way), and before any input is read.
        {"thread count beyond the system", {"-r", "missing.fa", "-t", "2147483647", "--algo", "X"}, 1, "",
         "Cannot start 2147483647 threads: the system runs at most ", false},
        {"thread count far beyond the system", {"-r", "missing.fa", "-t", "200000000", "--algo", "X"}, 1, "",
         "Cannot start 200000000 threads: the system runs at most ", false},
        {"memory unit", {"--scheduler_memory_capacity", "10X", "--algo", "X"}, 1, "",
         "Invalid scheduler_memory_capacity 10X\n", false},
        {"memory negative", {"--scheduler_memory_capacity", "-1", "--algo", "X"}, 1, "",
         "Invalid scheduler_memory_capacity -1\n", false},
        {"memory overflow", {"--scheduler_memory_capacity", "9999999999999G", "--algo", "X"}, 1,
         "", "Invalid scheduler_memory_capacity 9999999999999G\n", false},
        {"capacity negative", {"--scheduler_capacity", "-5", "--algo", "X"}, 1, "",
         "Invalid scheduler_capacity -5\n", false},
        {"capacity overflow", {"--scheduler_capacity", "3000000000", "--algo", "X"}, 1, "",
         "Invalid scheduler_capacity 3000000000\n", false},
        {"zero piece length", {"--shard_param", "0/100", "--algo", "X"}, 1, "",
         "Invalid shard_param 0/100\n", false},
        {"zero step", {"--shard_param", "1000/0", "--algo", "X"}, 1, "",
         "Invalid shard_param 1000/0\n", false},
        // Numbers past 32 bits once wrapped: 4294967297 was a piece of one base.
        {"piece length past 32 bits", {"--shard_param", "4294967297/1000", "--algo", "X"}, 1, "",
         "Invalid shard_param 4294967297/1000\n", false},
        {"step past 32 bits", {"--shard_param", "1000/4294967296", "--algo", "X"}, 1, "",
         "Invalid shard_param 1000/4294967296\n", false},
        {"negative piece length", {"--shard_param", "-1000/100", "--algo", "X"}, 1, "",
         "Invalid shard_param -1000/100\n", false},
        {"negative step", {"--shard_param", "1000/-1", "--algo", "X"}, 1, "",
         "Invalid shard_param 1000/-1\n", false},
        {"text after a number", {"--shard_param", "1000k/100", "--algo", "X"}, 1, "",
         "Invalid shard_param 1000k/100\n", false},
        {"no number", {"--shard_param", "auto", "--algo", "X"}, 1, "", "Invalid shard_param auto\n", false},
        {"shard without traversal", {"--shard", "chr1", "--algo", "X"}, 1, "",
         "Non-sharded mode with --shard options\n", false},
        {"shard with passthru", {"-r", "ref.fa", "--passthru", "--shard", "chr1", "--algo", "X"},
         1, "", "Non-sharded mode with --shard options\n", false},
    };
    for (const Case& c : cases) check(KORVINTA_BINARY, c);

    // getopt_long's own diagnostic comes first, then ours and the usage.
    ProcessResult r = run_process(KORVINTA_BINARY, {"--bogus", "--algo", "X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unrecognized option"), std::string::npos) << r.err;
    // The newline before "Unknown option" makes the match fail if no other line was printed ahead
    // of it.
    EXPECT_NE(r.err.find("\nUnknown option\nUsage: "), std::string::npos) << r.err;
    // Groups are cut before the driver options are parsed: -t has no value.
    r = run_process(KORVINTA_BINARY, {"-t", "--algo", "X"});
    // If the words were not cut at --algo first, getopt would take "--algo" as the value of -t,
    // and the complaint would be about a thread count instead of a missing argument.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("requires an argument"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nUnknown option\nUsage: "), std::string::npos) << r.err;
    // A second input without its -i, before and after the options, is
    // refused rather than passed over.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i", "a.bam", "b.bam", "-t", "2", "--algo", "X"},
          {"-t", "2", "-i", "a.bam", "b.bam", "--algo", "X"}}) {
        r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 1);
        // The match begins at the colon, so the program name printed before it is left open. Both
        // orders of the words must give the same message.
        EXPECT_NE(r.err.find(": unexpected argument 'b.bam'\nUnknown option\nUsage: "), std::string::npos) << r.err;
    }
}

// The one test that holds the usage text in full, so a new driver option, or an algorithm
// registered in the test driver, needs its line here. Names are in byte order, where capitals come
// before small letters: DeduZoz stands before Dedup, and TNsnv before TestAssembly.
TEST(CommandLine, UsageText) {
    ProcessResult r = run_process(KORVINTA_TEST_DRIVER, {});
    // The macro is joined to the literals around it, so it must itself expand to a string literal.
    // The usage line shows the path the binary was started by.
    EXPECT_EQ(r.err,
              "Usage: " KORVINTA_TEST_DRIVER " options --algo $algo algo_options\n"
              "\nOptions:\n"
              "  -r, --reference\n"
              "  -i, --input\n"
              "  -q, --qual_cal\n"
              "  -t, --thread_count\n"
              "      --interval\n"
              "      --passthru\n"
              "      --skip_no_coor\n"
              "      --scheduler_capacity\n"
              "      --scheduler_memory_capacity\n"
              "      --shard\n"
              "      --shard_param\n"
              "      --debug\n"
              "      --progress\n"
              "      --cram_read_options\n"
              "\nAvailable algos:\n"
              "  AlignmentStat\n"
              "  ApplyVarCal\n"
              "  CountReads\n"
              "  CoverageMetrics\n"
              "  DeduZoz\n"
              "  Dedup\n"
              "  GCBias\n"
              "  Genotyper\n"
              "  HsMetricAlgo\n"
              "  InsertSizeMetricAlgo\n"
              "  MeanQualityByCycle\n"
              "  QualDistribution\n"
              "  RIDOrorid\n"
              "  ReadWriter\n"
              "  Realigner\n"
              "  Rozazazedu\n"
              "  TNsnv\n"
              "  TestAssembly\n"
              "  TestCaller\n"
              "  TestGvcf\n"
              "  TestPairHMM\n"
              "  TestRealigned\n"
              "  TestScoreInfo\n"
              "  TestTraversal\n"
              "  TestTraversalOnly\n"
              "  TestWriter\n"
              "  VAredodureva\n"
              "  VarCal\n"
              "  VarCalDump\n"
              "  VarCalScores\n"
              "  VariantEvaluator\n"
              "  ZuvirAdadodevu\n");
}

// Covers what may follow --algo: a name, the options of that algorithm, then exactly one output
// that is not empty.
TEST(CommandLine, AlgorithmGroups) {
    TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    const std::vector<Case> cases = {
        {"algorithm option error", {"--algo", "TestWriter", "--nope", a}, 1, "",
         "TestWriter: unknown option --nope\n", false},
        {"missing output", {"--algo", "TestWriter"}, 1, "", "TestWriter: missing output file\n",
         false},
        {"empty output", {"--algo", "TestWriter", ""}, 1, "",
         "TestWriter: empty output file name\n", false},
        {"extra argument", {"--algo", "TestWriter", a, b}, 1, "",
         "TestWriter: extra argument after output\n", false},
        {"mode not supported", {"--passthru", "--algo", "TestTraversalOnly"}, 1, "",
         "Algo TestTraversalOnly does not support non-traversal mode\n", false},
        {"-t after --algo belongs to the group", {"--algo", "TestWriter", "-t", "0", a}, 1, "",
         "TestWriter: unknown option -t\n-t is a driver option: driver options go before the first --algo\n",
         false},
        {"failed close", {"--algo", "TestWriter", "--fail_close", a}, 1, "",
         "TestWriter: cannot close " + a + "\n", false},
    };
    // Every row that names the first path is expected to fail, so the check after the loop that it
    // does not exist speaks for all of them, not just for the failed close.
    for (const Case& c : cases) check(KORVINTA_TEST_DRIVER, c);
    // A failed close happens after creation and makes no output.
    EXPECT_FALSE(std::filesystem::exists(a));
}

// Three runs: a full one with its exact summary, one that stops on a missing input, and one with
// nothing to do.
TEST(CommandLine, NonTraversalRun) {
    TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    // The summary below expects 497 reads from this file, so replacing it means changing that
    // number; its size is measured afresh on each run.
    const std::string input = test_data("cache_sample.bam");
    // Two groups of one algorithm, parsed independently (the second group's
    // options must not be affected by the first's getopt state), plus an
    // empty "--algo" group that is skipped.
    ProcessResult r = run_process(
        KORVINTA_TEST_DRIVER,
        {"-t", "3", "-i", input, "--passthru", "--algo", "TestWriter", "--text", "one", a,
         "--algo", "TestWriter", "--text", "two", b, "--algo"});
    // Stops the test here, since without a successful run there are no outputs worth reading.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(a), "one non-traversal\n");
    EXPECT_EQ(read_file(b), "two non-traversal\n");
    // The summary goes to standard error; standard output stays empty.
    EXPECT_EQ(r.out, "");
    // The whole run summary: the machine's lines come from the same sources
    // the driver reads, everything else is fixed. No "contig:" or "execute"
    // line in a non-traversal run.
    const std::string machine = build_sysinfo_text();
    // The expected summary is built with this same text, so a wrong or empty one could match
    // itself; this check stands apart from that. rfind from position 0 tests for a prefix without
    // searching the rest.
    EXPECT_EQ(machine.rfind("os version: ", 0), 0u);
    const std::string hardware_threads = std::to_string(std::thread::hardware_concurrency());
    // The first thread number is the one given with -t, the second the machine's. The algo line
    // names both groups and leaves no trace of the empty third one. "threads:" is appended
    // directly, so the machine text has to end in a newline.
    EXPECT_EQ(r.err, "sw version: korvinta-genomics-201603.02\n" + machine + "threads: 3 max " +
                         hardware_threads +
                         "\n"
                         "input file size: " +
                         std::to_string(std::filesystem::file_size(input)) +
                         "\n"
                         "algo: TestWriter TestWriter\n"
                         "reads: 497\n"
                         "idle: 0 calls 0.000 user 0.000 sys 0.000 real\n");

    // An input that cannot be opened is measured as -1 and ends the run.
    r = run_process(KORVINTA_TEST_DRIVER,
                    {"-i", input, "-i", dir.file("missing.bam"), "--algo", "TestWriter", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.bam"), std::string::npos) << r.err;
    // This is how the summary's first line begins, so its absence shows that the run ended before
    // any summary was printed.
    EXPECT_EQ(r.err.find("sw version"), std::string::npos) << r.err;

    // Only an empty group: a run without algorithms and without inputs.
    r = run_process(KORVINTA_TEST_DRIVER, {"--algo"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without -t the thread count is the machine's own, so both numbers are equal. With no inputs
    // and no algorithms those two lines end at the colon. The match stops after "0 calls ",
    // leaving the times open.
    EXPECT_NE(r.err.find("\nthreads: " + hardware_threads + " max " + hardware_threads +
                         "\ninput file size:\nalgo:\nreads: 0\nidle: 0 calls "),
              std::string::npos)
        << r.err;
}

// Every algorithm reads its numbers whole and within range: a value past 32
// bits used to wrap (4294967313 ran as 17, 4294967298 as 2), and text after
// the digits was dropped.
TEST(CommandLine, AlgorithmNumbersAreReadWhole) {
    TempDir dir;
    // Inputs that exist, so that a run cannot end over a missing file before it reaches the number
    // under test.
    const std::vector<std::string> inputs = {"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam")};
    const std::string gvcf = test_data("ridororid_A.g.vcf.gz");
    // The first word of a group is the algorithm, the rest its options. Besides the numbers past
    // 32 bits (4294967311 is 2^32 + 15), the rows try a value too large for a double (1e999), nan,
    // a trailing space and a hexadecimal number. The var_type message is the only one that does
    // not repeat the value.
    const struct {
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {{"Genotyper", "--min_base_qual", "4294967313"}, "Genotyper: invalid min_base_qual 4294967313"},
        {{"Genotyper", "--ploidy", "4294967298"}, "Genotyper: invalid ploidy 4294967298"},
        {{"Genotyper", "--var_type", "4294967297"}, "Genotyper: invalid variant type"},
        {{"Genotyper", "--call_conf", "30x"}, "Genotyper: invalid call_conf 30x"},
        {{"Rozazazedu", "--phmm_chunk_size", "4294967297"}, "Rozazazedu: invalid phmm_chunk_size 4294967297"},
        {{"Rozazazedu", "--emit_conf", "nan"}, "Rozazazedu: invalid emit_conf nan"},
        {{"Rozazazedu", "--fg_extend_softclip", "4294967297"}, "Rozazazedu: invalid fg_extend_softclip 4294967297"},
        {{"RIDOrorid", "--call_conf", "1e999", "-v", gvcf}, "RIDOrorid: invalid call_conf 1e999"},
        {{"ReadWriter", "--bam_compression", "4294967297"}, "ReadWriter: invalid bam_compression 4294967297"},
        {{"Dedup", "--readahead", "5 "}, "Dedup: invalid readahead 5 "},
        {{"ZuvirAdadodevu", "--score_info_reduce", "0x10"}, "ZuvirAdadodevu: invalid score_info_reduce 0x10"},
        {{"Realigner", "--chunk_size", "10k"}, "Realigner: invalid chunk_size 10k"},
        {{"CoverageMetrics", "--cov_thresh", "4294967311"}, "CoverageMetrics: invalid cov_thresh 4294967311"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = inputs;
        args.push_back("--algo");
        args.insert(args.end(), c.group.begin(), c.group.end());
        // The output is supplied so that the refusal cannot be about a missing one.
        args.push_back(dir.file("out"));
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 1);
        // Compared whole: one line, with neither usage text nor run summary around it.
        EXPECT_EQ(r.err, c.message + "\n");
    }
    // Looked at once after all rows: not one refused run may leave an output or a partial file
    // behind.
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// An option that an algorithm does not take is named as it was written,
// whatever the algorithm; a driver option written after "--algo" also gets
// the line that says where driver options go. "@" is the output.
TEST(CommandLine, UnknownOptionsAreNamed) {
    TempDir dir;
    const std::vector<std::string> inputs = {"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam")};
    // Begins with a space because the option, as written, goes in front of it. Kept apart from the
    // rows so that the loop can look for it in every one.
    const std::string driver_line = " is a driver option: driver options go before the first --algo\n";
    // Where the output stands matters: --adapter_seq comes after "@", as before it the output path
    // would be taken for its value. An unknown --bogus=1 is named without its value, while a known
    // flag given a value it does not take is named with it, as in --omit_base_output=1.
    const struct {
        std::vector<std::string> group;
        std::string message;  // the algorithm's line
        // Checked both ways, so an ordinary unknown option must not bring up the hint about driver
        // options.
        bool driver_option;
    } cases[] = {
        {{"Genotyper", "--bogus", "1", "@"}, "Genotyper: unknown option --bogus\n", false},
        {{"Genotyper", "-x", "@"}, "Genotyper: unknown option -x\n", false},
        // Inside a cluster only the letter tells, whatever came before.
        {{"Genotyper", "--ploidy=2", "-xd", "k", "@"}, "Genotyper: unknown option -x\n", false},
        {{"VarCal", "--bogus=1", "@"}, "VarCal: unknown option --bogus\n", false},
        {{"TNsnv", "-z", "@"}, "TNsnv: unknown option -z\n", false},
        {{"AlignmentStat", "@", "--adapter_seq"}, "AlignmentStat: unknown option --adapter_seq without a value\n",
         false},
        {{"CoverageMetrics", "--omit_base_output=1", "@"}, "CoverageMetrics: unknown option --omit_base_output=1\n",
         false},
        {{"Realigner", "--bogus", "@"}, "Realigner: unknown option --bogus\n", false},
        {{"Rozazazedu", "-t", "4", "@"}, "Rozazazedu: unknown option -t\n-t" + driver_line, true},
        {{"Genotyper", "--thread_count", "4", "@"},
         "Genotyper: unknown option --thread_count\n--thread_count" + driver_line, true},
        {{"DeduZoz", "--interval=chr1", "@"}, "DeduZoz: unknown option --interval\n--interval" + driver_line, true},
        {{"ReadWriter", "-r", "x", "@"}, "ReadWriter: unknown option -r\n-r" + driver_line, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = inputs;
        args.push_back("--algo");
        // The path is known only at run time, so the rows hold "@" and it is swapped in here,
        // wherever in the group it stands.
        for (const std::string& word : c.group) args.push_back(word == "@" ? dir.file("out") : word);
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 1);
        // Searched for rather than compared whole, so other text may stand around the message.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(driver_line) != std::string::npos, c.driver_option) << r.err;
    }
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}
