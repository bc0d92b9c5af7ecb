// Base-quality recalibration through the real binary: its option checks,
// counting runs over the bundled example, the sharded runs and their merge,
// the plot of tables, and the read groups it cannot count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/deduzoz/DeduZoz.h"
#include "algo/deduzoz/RecalTables.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"
#include "DeduZozExamples.h"

namespace {
using deduzoz_examples::examples;
using deduzoz_examples::reference;
using deduzoz_examples::sample;
// The counting runs pass this VCF to -k, and one test copies it with its .tbi index to a place
// where overwriting would do no harm.
const std::string known = test_data("realign_known.vcf.gz");

// The driver's options come before --algo and the group after the algorithm's name, so a test
// picks the parser an option reaches by the list it puts it in. An empty driver gives a run
// without reference or reads, which is how the tests launch merges and plots. The status is left
// for the caller to check.
ProcessResult run_korvinta(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("DeduZoz");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// A counting run over the example; the table's bytes, "" when the run failed.
std::string count_table(const TempDir& dir, const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> driver{"-r", reference, "-i", sample};
    driver.insert(driver.end(), extra.begin(), extra.end());
    const std::string out = dir.file(name);
    const ProcessResult r = run_korvinta(driver, {"-k", known, out});
    // ASSERT needs a function returning void, so a failed run is recorded here and "" goes back.
    // Callers assert that their table is not empty before comparing with it.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? read_file(out) : "";
}

TEST(DeduZozOptions, RefusalsAndTheirMessages) {
    TempDir dir;
    const std::string out = dir.file("out.table");
    const std::string part = dir.file("part");
    // The file exists but holds no counts, so a case that got past the option checks to loading
    // would fail with some other message than the one expected.
    write_file(part, "not a part file");
    const std::vector<std::string> both{"-r", reference, "-i", sample};
    struct Case {
        std::vector<std::string> driver;
        std::vector<std::string> group;
        std::string message;
    };
    // Several rows break more than one rule and fix which complaint wins. With --merge and --plot
    // together, a run that has -r and -i hears about its inputs, while one without them hears that
    // the options exclude each other, even when the parts are missing too. An unknown option wins
    // over a missing output, and an extra argument over a missing --merge or --plot.
    const std::vector<Case> cases = {
        {both, {"--bogus", out}, "DeduZoz: unknown option --bogus"},
        {both, {}, "DeduZoz: missing output file"},
        {both, {out, part}, "DeduZoz: extra argument after output"},
        {{}, {out, part}, "DeduZoz: extra argument after output"},
        {{}, {out}, "DeduZoz: --merge or --plot option is expected, or missing input reference and bam files"},
        {{}, {"--merge", "--plot", out, part}, "DeduZoz: --merge and --plot options are mutally exclusive"},
        {{}, {"--merge", out}, "DeduZoz: no partial files for merge"},
        {{}, {"--plot", out}, "DeduZoz: no input for plot"},
        {both, {"--merge", out, part}, "DeduZoz: --merge must not have input reference or bam files"},
        {both, {"--plot", "--before", part, out}, "DeduZoz: --plot must not have input reference or bam files"},
        {{"-r", reference}, {out}, "DeduZoz: missing bam input"},
        {{"-i", sample}, {out}, "DeduZoz: missing reference"},
        // The order of the checks.
        {both, {"--bogus"}, "DeduZoz: unknown option --bogus"},
        {{}, {"--merge", "--plot", out}, "DeduZoz: --merge and --plot options are mutally exclusive"},
        {{}, {"--plot", out, part}, "DeduZoz: extra argument after output"},
        {both, {"--merge", "--plot", out, part}, "DeduZoz: --merge must not have input reference or bam files"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_korvinta(c.driver, c.group);
        EXPECT_EQ(r.status, 1) << c.message;
        // The newline ties the match to the end of the message, so a longer text does not pass,
        // while other output around it is allowed.
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << c.message << "\n" << r.err;
        // The cases share one output path, so a file left by an accepted run would also show up in
        // the cases after it.
        EXPECT_FALSE(exists(out)) << c.message;
    }
}

// The known sites must fit the reference: a VCF naming chr17 with another
// length is refused before anything is written.
TEST(DeduZozOptions, KnownSitesOfAnotherReference) {
    TempDir dir;
    const std::string vcf = dir.file("other.vcf");
    // The contig's name matches and its length does not, and the record at position 100 lies
    // within either length, so the header's length is what has to cause the refusal.
    write_file(vcf,
               "##fileformat=VCFv4.2\n##contig=<ID=chr17,length=5000>\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr17\t100\t.\tA\tC\t.\t.\t.\n");
    const std::string out = dir.file("out.table");
    const ProcessResult r = run_korvinta({"-r", reference, "-i", sample}, {"-k", vcf, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DeduZoz: Contigs in vcf " + vcf + " are not compatible with reference\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(out));
}

// An output that is a file the run reads would destroy it.
TEST(DeduZozOptions, OutputThatIsAnInputIsRefused) {
    TempDir dir;
    const std::string vcf = dir.file("known.vcf.gz");
    std::filesystem::copy_file(known, vcf);
    std::filesystem::copy_file(known + ".tbi", vcf + ".tbi");
    // The bytes are taken before the runs, because an error message alone would not show that the
    // file had been left untouched.
    const std::string vcfBytes = read_file(vcf), indexBytes = read_file(vcf + ".tbi");
    // The second turn names the index as output. It is not on the command line as an input; the
    // run has to derive it from the name of the VCF given to -k.
    for (const std::string& out : {vcf, vcf + ".tbi"}) {
        const ProcessResult r = run_korvinta({"-r", reference, "-i", sample}, {"-k", vcf, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Cannot write " + out), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(vcf), vcfBytes);
    EXPECT_EQ(read_file(vcf + ".tbi"), indexBytes);

    // A real part, of a sharded run over a stretch without reads.
    const std::string part = dir.file("part_0");
    ProcessResult r = run_korvinta({"-r", reference, "-i", sample, "--shard", "chr20:1-1000"}, {part});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string partBytes = read_file(part);
    // The first path after --merge is the output and the rest are parts, so this one file is both.
    // It has to be a part that loads, or the merge could fail for its content instead.
    r = run_korvinta({}, {"--merge", part, part});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write " + part), std::string::npos) << r.err;
    EXPECT_EQ(read_file(part), partBytes);
}

// The read groups of the merged header, each with its warnings. The driver
// refuses inputs without read groups, so the algorithm meets such a header
// only here, with a cache of no inputs.
TEST(DeduZozReadGroups, WarningsPerReadGroup) {
    FastaReference fasta(reference.c_str());
    // The warnings are compared with the whole of stderr, so their order and number matter as well
    // as their text.
    struct Case {
        std::vector<std::map<std::string, std::string>> groups;
        std::string warnings;
        size_t tableRows;
    };
    const std::string noName = "Warning: Missing read group name for DeduZoz!\n";
    const std::string noPlatform = "Warning: Missing platform information for DeduZoz!\n";
    // An empty list gives one message for the whole run, while a group without ID and PL gives
    // two, the name first. In the last case the groups are a, b, a: b lacks a platform and warns
    // once, and the repeated a adds nothing. The row count is 0 throughout because no read is
    // passed to the algorithm between setup and close.
    const std::vector<Case> cases = {
        {{}, "Warning: No read group or platform information. DeduZoz is skipped!\n", 0},
        {{{{"SM", "s"}}}, noName + noPlatform, 0},
        {{{{"PL", "ILLUMINA"}}}, noName, 0},
        {{{{"ID", "a"}}}, noPlatform, 0},
        {{{{"ID", "a"}, {"PL", "SOLID"}}},
         "Warning: Unsupported platform: SOLID, no recalibration will be performed. \n", 0},
        {{{{"ID", "a"}, {"PL", "ILLUMINA"}}, {{"ID", "b"}}, {{"ID", "a"}, {"PL", "ILLUMINA"}}}, noPlatform, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ReadCache cache(std::vector<BamImpl*>{});
        for (const auto& attributes : cases[i].groups) {
            ReadGroup group;
            group.attributes = attributes;
            // The size before the push is the position the group will take, so the first gets
            // index 0 and the second 1.
            group.index = int32_t(cache.header.read_groups.size());
            cache.header.read_groups.push_back(group);
        }
        ShardContext ctx;
        ctx.mode = MODE_TRAVERSAL;
        ctx.ref = &fasta;
        ctx.cache = &cache;
        TempDir dir;
        std::vector<std::string> args{"DeduZoz", dir.file("out.table")};
        std::vector<char*> argv;
        // The pointers lead into the strings held by args, so args must not grow or go away while
        // argv is in use.
        for (std::string& arg : args) argv.push_back(arg.data());
        // The closing null follows the convention of main and is not counted: the argument count
        // comes from args, not argv.
        argv.push_back(nullptr);
        // Capture begins before construction and ends after the inner block has destroyed the
        // algorithm, so a message from any stage of its life is compared.
        testing::internal::CaptureStderr();
        {
            DeduZoz algo(&ctx, int(args.size()), argv.data());
            algo.setup();
            algo.close();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), cases[i].warnings) << i;
        // Read back from disk once the algorithm is gone, so the check sees what the run left in
        // the file rather than its state in memory.
        RecalTables tables(dir.file("out.table"), true);
        EXPECT_EQ(tables.readGroupTable.size(), cases[i].tableRows) << i;
    }
}

// Neither reference nor reads in a traversal: the driver never starts one
// so, only a caller of the algorithm can.
TEST(DeduZozOptions, TraversalWithoutReferenceOrReads) {
    // The reference and the cache of the context are left as constructed; the mode is what makes
    // this a traversal that needs them.
    ShardContext ctx;
    ctx.mode = MODE_SHARDED;
    TempDir dir;
    std::vector<std::string> args{"DeduZoz", dir.file("out.table")};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // EXPECT_THROW would check the type alone, and the text matters here. The constructor itself
    // has to throw, since setup is not called; an exception of another type escapes and fails the
    // test.
    try {
        DeduZoz algo(&ctx, int(args.size()), argv.data());
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "DeduZoz: missing reference and bam input");
    }
}

// A plot run records its tables in the order before, after, qcal, and loads
// them when it closes: a table that is not there fails the close, and the
// plot begun goes.
TEST(DeduZozOptions, PlotInputsAreRecordedInOrder) {
    ShardContext ctx;
    ctx.mode = MODE_NON_TRAVERSAL;
    TempDir dir;
    // QCal is named ahead of Before and After is left out, so the expected list shows both the
    // reordering and that an absent table takes no entry. The names t1 and t3 need no files behind
    // them until close.
    std::vector<std::string> args{"DeduZoz", "--plot", "--qcal", "t3", "--before", "t1", dir.file("plot.csv")};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    DeduZoz algo(&ctx, int(args.size()), argv.data());
    algo.setup();
    const std::vector<std::pair<std::string, std::string>> expected = {{"t1", "Before"}, {"t3", "QCal"}};
    EXPECT_EQ(algo.plotInputs(), expected);
    testing::internal::CaptureStderr();
    EXPECT_THROW(algo.close(), std::invalid_argument);
    // The text is dropped; capturing it keeps the expected failure out of the test log.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists(dir.file("plot.csv")));
}

// A table of one quality row and one context row, the others empty.
const char* const SMALL_TABLE =
    "#:KORVINTA_QCAL_TABLE.V1:5\n"
    "#:KORVINTA_QCAL_TABLE:2:0:\n#:KORVINTA_QCAL_TABLE:Arguments:\nArgument\tValue\n\n"
    "#:KORVINTA_QCAL_TABLE:3:0:\n#:KORVINTA_QCAL_TABLE:Quantized:\nQualityScore\tCount\tQuantizedScore\n\n"
    "#:KORVINTA_QCAL_TABLE:6:0:\n#:KORVINTA_QCAL_TABLE:RecalTable0:\nReadGroup\tEventType\n\n"
    "#:KORVINTA_QCAL_TABLE:6:1:\n#:KORVINTA_QCAL_TABLE:RecalTable1:\nReadGroup\tQualityScore\n"
    "rg1\t30\tM\t30\t100\t1\n\n"
    "#:KORVINTA_QCAL_TABLE:8:1:\n#:KORVINTA_QCAL_TABLE:RecalTable2:\nReadGroup\tQualityScore\n"
    "rg1\t30\tAC\tContext\tM\t30\t100\t1\n\n";

// One line of ten columns, split over two literals. The last column, Recalibration, holds the
// label Before, After or QCal.
const std::string PLOT_HEADER =
    "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
    "AverageReportedQuality,Accuracy,Recalibration\n";

// The same table given twice: its rows first labelled Before, then After.
TEST(DeduZozPlot, InputsInOptionOrderWithTheirLabels) {
    TempDir dir;
    const std::string table = dir.file("t.table"), out = dir.file("plot.csv");
    write_file(table, SMALL_TABLE);
    // After is given first on purpose: the rows must follow the fixed order of the labels, not
    // that of the command line.
    const ProcessResult r = run_korvinta({}, {"--plot", "--after", table, "--before", table, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The prefixes stop ahead of the computed qualities. They show what the plot makes of the
    // table's fields: event M becomes Base Substitution, and the error count 1 is written 1.00.
    const std::string context = "rg1,AC,Context,Base Substitution,100,1.00,";
    const std::string quality = "rg1,30,QualityScore,Base Substitution,100,1.00,";
    std::vector<std::string> starts;
    std::stringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) starts.push_back(line);
    // The header plus two rows for each of two labels makes five lines. This is an ASSERT because
    // the checks below index up to 4. The context row comes before the quality row, the reverse of
    // their order in the table file.
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(starts[0] + "\n", PLOT_HEADER);
    // A match at position 0 with the search starting there means the line begins with the prefix.
    EXPECT_EQ(starts[1].rfind(context, 0), 0u) << starts[1];
    EXPECT_EQ(starts[2].rfind(quality, 0), 0u) << starts[2];
    // Equal input must give equal numbers, so the After rows are the Before rows with the label at
    // the end of the line exchanged.
    EXPECT_EQ(starts[3], std::regex_replace(starts[1], std::regex("Before$"), "After"));
    EXPECT_EQ(starts[4], std::regex_replace(starts[2], std::regex("Before$"), "After"));
    EXPECT_TRUE(starts[1].ends_with(",Before") && starts[2].ends_with(",Before"));
}

// A plot that cannot be finished fails the run and leaves no file behind.
TEST(DeduZozPlot, FailuresLeaveNoPlot) {
    TempDir dir;
    const std::string table = dir.file("t.table"), bad = dir.file("bad.table"), out = dir.file("plot.csv");
    write_file(table, SMALL_TABLE);
    // The opening line is a proper one, but none of the tables follow it.
    write_file(bad, "#:KORVINTA_QCAL_TABLE.V1:5\n");
    const std::string missingDir = dir.file("missing/plot.csv");
    struct Case {
        std::vector<std::string> group;
        std::string output;
        std::string message;
    };
    // In the last two cases a good table comes before the failing one, so the failure arises with
    // part of the input already usable, and still no plot may remain.
    const std::vector<Case> cases = {
        {{"--plot", "--before", table, missingDir}, missingDir,
         "Cannot write " + missingDir + " for DeduZoz output: folder " + dir.file("missing") +
             ": No such file or directory\n"},
        {{"--plot", "--before", table, "--after", dir.file("none.table"), out}, out,
         "Error: DeduZoz failed to load table file " + dir.file("none.table") + "\n"},
        {{"--plot", "--before", table, "--qcal", bad, out}, out,
         "Error: DeduZoz failed to load table file " + bad + "\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_korvinta({}, c.group);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(c.output)) << c.message;
    }
    // A write that fails removes the plot, but never a device named as it.
    const std::string full = full_device(dir, "full");
    // Without such a device the rest is skipped, and the test passes on the cases above.
    if (full.empty()) return;
    const ProcessResult r = run_korvinta({}, {"--plot", "--before", table, full});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: failed to write csv file " + full), std::string::npos) << r.err;
    EXPECT_TRUE(exists(full));
}

// Counting the example is slow, so it is done once for the suite and the tests share its folder
// and table text. They compare against both and must not alter them: each test writes under file
// names of its own, apart from one.table. A failed count leaves the text empty, hence the ASSERT
// that opens each test.
class DeduZozCountingSlow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // The folder has to exist first, as count_table writes one.table into it; the tests later
        // open that file by name as well as using the text kept here.
        table_ = new std::string(count_table(*dir_, "one.table", {}));
    }
    static void TearDownTestSuite() {
        delete table_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::string* table_;
};
TempDir* DeduZozCountingSlow::dir_ = nullptr;
std::string* DeduZozCountingSlow::table_ = nullptr;

TEST_F(DeduZozCountingSlow, TableLoadsWithoutAMessage) {
    ASSERT_FALSE(table_->empty());
    testing::internal::CaptureStderr();
    // The capture wraps just the constructor, which does the loading, so a complaint about the
    // table's form would be caught there.
    RecalTables tables(dir_->file("one.table"), true);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, "");
    EXPECT_FALSE(tables.readGroupTable.empty());
    EXPECT_FALSE(tables.qualityTable.empty());
    EXPECT_FALSE(tables.contextTable.empty());
    EXPECT_FALSE(tables.cycleTable.empty());
}

TEST_F(DeduZozCountingSlow, ThreadsAndPiecesDoNotChangeTheTable) {
    ASSERT_FALSE(table_->empty());
    // One thread, many threads, and three threads with pieces of another size. Each result must
    // equal the default run's table byte for byte, so neither scheduling nor the cuts between
    // pieces may show in the counts or in the order of rows.
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "3", "--shard_param", "10000/1000"}};
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(count_table(*dir_, "run" + std::to_string(i) + ".table", runs[i]), *table_) << runs[i][1];
}

TEST_F(DeduZozCountingSlow, MergedShardsMakeTheOneRunTable) {
    ASSERT_FALSE(table_->empty());
    const std::string first = dir_->file("first.part"), second = dir_->file("second.part");
    // The ranges meet at 40000 and 40001 without gap or overlap and run to the last base of chr17.
    // For the merged table to match, a read lying across the cut must be counted once between the
    // two parts.
    const std::vector<std::pair<std::string, std::string>> shards = {{"chr17:1-40000", first},
                                                                     {"chr17:40001-81188", second}};
    for (const auto& [shard, part] : shards) {
        const ProcessResult r =
            run_korvinta({"-r", reference, "-i", sample, "--shard", shard}, {"-k", known, part});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The order of the parts on the command line must not reach the table, so both orders are
    // merged and held against the same bytes.
    const std::vector<std::vector<std::string>> orders = {{first, second}, {second, first}};
    for (size_t i = 0; i < orders.size(); ++i) {
        const std::string out = dir_->file("merged" + std::to_string(i) + ".table");
        const ProcessResult r = run_korvinta({}, {"--merge", out, orders[i][0], orders[i][1]});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), *table_) << i;
    }
}

// The table counted from the example, plotted against itself.
TEST_F(DeduZozCountingSlow, PlotOfTheCountedTable) {
    ASSERT_FALSE(table_->empty());
    const std::string table = dir_->file("one.table"), out = dir_->file("plot.csv");
    const ProcessResult r = run_korvinta({}, {"--plot", "--before", table, "--after", table, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plot = read_file(out);
    // An ASSERT, as the lines below cut the header off by its length and would otherwise start in
    // the middle of a row.
    ASSERT_EQ(plot.rfind(PLOT_HEADER, 0), 0u);
    std::map<std::string, size_t> rows;
    std::stringstream lines(plot.substr(PLOT_HEADER.size()));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.rfind(',');
        ASSERT_NE(comma, std::string::npos) << line;
        // The label is whatever follows the last comma, so the rows are counted by label without
        // parsing the other columns.
        ++rows[line.substr(comma + 1)];
    }
    EXPECT_GT(rows["Before"], 0u);
    EXPECT_EQ(rows["After"], rows["Before"]);
    // Both labels have entries by now, since looking one up creates it. A size above 2 therefore
    // means that some row ended in another label.
    EXPECT_EQ(rows.size(), 2u);
    // The commas on both sides make the name match a whole field rather than a part of one.
    for (const char* covariate : {",Context,", ",Cycle,", ",QualityScore,"})
        EXPECT_NE(plot.find(covariate), std::string::npos) << covariate;
}

// A part that cannot be read fails the merge: a table without its counts
// would pass for the whole run's.
TEST(DeduZozFiles, MergeRefusesAPartItCannotLoad) {
    TempDir dir;
    const std::string bad = dir.file("bad.part");
    write_file(bad, "not a part file at all");
    const std::string out = dir.file("out.table");
    // One part exists with unusable content and the other does not exist. Both must fail the merge
    // with the part's name in the message and leave no table.
    for (const std::string& part : {bad, dir.file("missing.part")}) {
        const ProcessResult r = run_korvinta({}, {"--merge", out, part});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

TEST(DeduZozFiles, TableThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    // A real part to merge: a sharded run over a stretch without reads.
    const std::string part = dir.file("part");
    ProcessResult r = run_korvinta({"-r", reference, "-i", sample, "--shard", "chr20:1-1000"}, {part});
    ASSERT_EQ(r.status, 0) << r.err;
    // Refused before the counting, which the table is written only after.
    const std::string out = dir.file("missing/out.table");
    // The merge and the sharded count below are held to this same text, so both have to check the
    // output folder in the same way.
    const std::string refusal = "Cannot write " + out + " for DeduZoz output: folder " + dir.file("missing") +
                                ": No such file or directory\n";
    // The part is a real one, which leaves the missing folder as the cause of the failure.
    r = run_korvinta({}, {"--merge", out, part});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    r = run_korvinta({"-r", reference, "-i", sample, "--shard", "chr20:1-1000"}, {out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
}

// Small BAM inputs of reads copied from the example reference, with the
// read-group header lines given.
class DeduZozReadGroupsPeer : public testing::Test {
protected:
    // The chr17 bases of the example reference.
    static std::string chr17() {
        std::ifstream in(reference);
        std::string line, bases;
        bool inside = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '>') {
                // The next header after chr17 ends the search, so the contigs that follow are not
                // read.
                if (inside) break;
                // The name must end the line or be followed by a space: ">chr17" and ">chr17 text"
                // match, while ">chr170" does not.
                inside = line.compare(1, 5, "chr17") == 0 && (line.size() == 6 || line[6] == ' ');
                continue;
            }
            if (inside) bases += line;
        }
        return bases;
    }

    // A BAM of 30 reads of 100 bases (one mismatch each) and, with a
    // length, one more read of that many bases; rg tags the reads.
    std::string make_bam(const std::string& headerLines, const std::string& rg, int longRead = 0) {
        // Static, so the reference is read once for all the BAMs made. Had it not been readable,
        // the string would be empty and the substr below would throw.
        static const std::string bases = chr17();
        std::ostringstream sam;
        sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr17\tLN:81188\n@SQ\tSN:chr20\tLN:700000\n" << headerLines;
        // The position is 1-based as in SAM, hence the minus one for substr. The length must be
        // above 50, as base 50 is changed.
        auto add = [&](int i, int pos, int length) {
            std::string seq = bases.substr(size_t(pos - 1), size_t(length));
            seq[50] = seq[50] == 'A' ? 'C' : 'A';
            sam << "r" << i << "\t0\tchr17\t" << pos << "\t60\t" << length << "M\t*\t0\t0\t" << seq << '\t'
                << std::string(size_t(length), 'I') << (rg.empty() ? "" : "\tRG:Z:" + rg) << '\n';
        };
        // Starts run from 2001 in steps of 37 to 3074, and the long read follows at 4001. They
        // have to ascend, because the header declares coordinate order and samtools index needs
        // it.
        for (int i = 0; i < 30; ++i) add(i, 2001 + 37 * i, 100);
        if (longRead) add(30, 4001, longRead);
        // The names are fixed, so a second call in the same test replaces the first BAM; finish
        // the runs on one before making the next.
        const std::string samPath = dir_.file("in.sam"), bamPath = dir_.file("in.bam");
        write_file(samPath, sam.str());
        const std::string samtools = find_program("samtools");
        ProcessResult r = run_process(samtools, {"view", "-b", "-o", bamPath, samPath});
        EXPECT_EQ(r.status, 0) << r.err;
        r = run_process(samtools, {"index", bamPath});
        EXPECT_EQ(r.status, 0) << r.err;
        return bamPath;
    }

    TempDir dir_;
};

TEST_F(DeduZozReadGroupsPeer, UnsupportedPlatformIsNotCounted) {
    // The reads all carry solid1, and ill1 stands in the header without reads. An empty read-group
    // table then shows both that the SOLID reads were not counted and that a group without reads
    // gets no row.
    const std::string bam = make_bam("@RG\tID:solid1\tSM:s\tPL:SOLID\n@RG\tID:ill1\tSM:s\tPL:ILLUMINA\n", "solid1");
    const std::string out = dir_.file("out.table");
    const ProcessResult r = run_korvinta({"-r", reference, "-i", bam}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: Unsupported platform: SOLID, no recalibration will be performed. \n"),
              std::string::npos)
        << r.err;
    RecalTables tables(out, true);
    EXPECT_TRUE(tables.readGroupTable.empty());
}

TEST_F(DeduZozReadGroupsPeer, MissingNameOrPlatformWarns) {
    // The group has an ID and no PL. That earns a warning and not a refusal, so the run still ends
    // with status 0.
    const std::string bam = make_bam("@RG\tID:rg1\tSM:s\n", "rg1");
    const ProcessResult r = run_korvinta({"-r", reference, "-i", bam}, {dir_.file("out.table")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: Missing platform information for DeduZoz!\n"), std::string::npos) << r.err;
}

// A read longer than the cycle covariate can hold ends the run in the
// worker thread, with nothing written.
TEST_F(DeduZozReadGroupsPeer, ReadLongerThanTheCyclesFailsTheRun) {
    // The long read has 600 bases against a limit of 500 cycles, and the thirty reads of 100 bases
    // come before it in the file.
    const std::string bam = make_bam("@RG\tID:rg1\tSM:s\tPL:ILLUMINA\n", "rg1", 600);
    const std::string out = dir_.file("out.table");
    const ProcessResult r = run_korvinta({"-r", reference, "-i", bam}, {out});
    // This failure ends with status 255, unlike the refusals of options and files, which end with
    // 1.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Error: cycle 600 exceeding the maximum allowed: 500\n"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));

    // The same reads without the long one are counted.
    const std::string counted = make_bam("@RG\tID:rg1\tSM:s\tPL:ILLUMINA\n", "rg1");
    // The same output path is used again, and the header and short reads are unchanged, so the
    // long read alone accounts for the failure above.
    const ProcessResult ok = run_korvinta({"-r", reference, "-i", counted}, {out});
    ASSERT_EQ(ok.status, 0) << ok.err;
    RecalTables tables(out, true);
    EXPECT_EQ(tables.readGroupTable.count("rg1"), 1u);
}

}  // namespace
