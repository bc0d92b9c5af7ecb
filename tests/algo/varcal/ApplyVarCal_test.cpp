// ApplyVarCal through the real binary: the filter decision and the record
// rewrite on a table of records, the header, records that pass unchanged,
// the same output for any thread count, piece size and sharding, the
// records outside the intervals, every refusal (status 1, no output left),
// bcftools re-filtering a VarCal run's calls by its recal and tranches
// files as the oracle of every FILTER column, and calls whose truth is
// known: the false ones filtered, the true ones passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"
#include "support/OutputText.h"

using namespace varcal_test;

namespace {
const char* const TRANCHES_HEADER =
    "# Variant quality score tranches file\n# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n";

// Four tranches of a model: 90 from 1, 99 from 0, 99.9 from -1, 100 from -2.
std::string snpTranches(const std::string& model = "SNP") {
    // In the rows below, each capital M stands for the model and is replaced in both the filter
    // name and the model column. With "BOTH" the third row is named VQSRTrancheBOTH99.00to99.90. A
    // row added here must hold no other capital M, or that letter would be replaced too.
    std::string text = TRANCHES_HEADER;
    for (const char* line : {"90.00,1,1,0,0,1.0000,VQSRTrancheM0.00to90.00,M,4,3,0.75\n",
                             "99.00,1,1,0,0,0.0000,VQSRTrancheM90.00to99.00,M,4,3,0.75\n",
                             "99.90,1,1,0,0,-1.0000,VQSRTrancheM99.00to99.90,M,4,3,0.75\n",
                             "100.00,1,1,0,0,-2.0000,VQSRTrancheM99.90to100.00,M,4,3,0.75\n"})
        for (const char* c = line; *c; ++c) text += *c == 'M' ? model : std::string(1, *c);
    return text;
}

// Builds a record as VarCal's recal file holds it: a symbolic ALT, so the extent of the call is
// known only from END. The score is passed as text, because the tests expect it back in the output
// exactly as written, "0.0000" staying "0.0000". The extra text is appended as it is and must
// bring its own leading semicolon.
std::string recalLine(const std::string& contig, int pos, int end, const std::string& vqslod,
                      const std::string& extra = ";culprit=FS") {
    return contig + "\t" + std::to_string(pos) + "\t.\tN\t<VQSR>\t.\t.\tEND=" + std::to_string(end) +
           ";VQSLOD=" + vqslod + extra;
}

// The data lines of a VCF output, without the header.
std::vector<std::string> dataLines(const std::string& path) {
    // Keeps the file's order, which the tests compare record by record. The empty piece that
    // splitting leaves after the last newline is skipped, so the size is the number of records.
    std::vector<std::string> lines;
    for (const std::string& line : split_text(output_text(path), '\n'))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

std::vector<std::string> headerLines(const std::string& path) {
    // The complement of dataLines, also in file order. The #CHROM line counts as a header line
    // here and is expected to be the last one.
    std::vector<std::string> lines;
    for (const std::string& line : split_text(output_text(path), '\n'))
        if (!line.empty() && line[0] == '#') lines.push_back(line);
    return lines;
}

// One set of input files in a folder of its own. The tests also put their outputs and damaged
// variants into that folder, so comparing its entries before and after a run shows whatever the
// run left behind. The paths are open to change: a test that needs its own VCF header points calls
// at another file.
struct Fixture {
    TempDir dir;
    std::string calls, recal, tranches;

    // The tranches default to the SNP model, which goes with running ApplyVarCal without
    // --var_type. A test of another kind has to pass tranches of that model or override the file
    // in its options.
    Fixture(const std::vector<std::string>& callLines, const std::vector<std::string>& recalLines,
            const std::string& tranchesText = snpTranches()) {
        calls = writeVcf(dir, "calls", callLines);
        recal = writeVcf(dir, "recal", recalLines);
        tranches = dir.file("in.tranches");
        write_file(tranches, tranchesText);
    }

    // Places the driver's arguments before --algo and the algorithm's options after the fixture's
    // own inputs. An option given again in options, such as --tranches_file, therefore comes
    // second on the command line, and the tests count on the later one being used. The output goes
    // last, since it is a positional argument and another one after it is refused.
    ProcessResult run(const std::vector<std::string>& driver, const std::vector<std::string>& options,
                      const std::string& output) const {
        std::vector<std::string> args{"-r", reference()};
        args.insert(args.end(), driver.begin(), driver.end());
        args.insert(args.end(), {"--algo", "ApplyVarCal", "-v", calls, "--recal", recal, "--tranches_file", tranches});
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(output);
        return run_process(KORVINTA_BINARY, args);
    }
};

// One input record, its recal record (none: ""), and the line written with
// --sensitivity 99 over the four SNP tranches.
struct RecordCase {
    const char* why;
    std::string input;
    std::string recal;
    // Left empty, the output must equal the input line byte for byte, so even unsorted INFO keys
    // have to survive.
    std::string expected;  // "": the input line unchanged
};

// The thresholds are 0 for level 99, -1 for 99.9 and -2 for 100. A score of 0 reaches the 99
// threshold and passes. -0.5 misses it but reaches -1, so the record is named 99.00to99.90, and -1
// itself gets the same name because the lower bound is inclusive. -1.5 reaches only -2 and is
// named 99.90to100.00. -7 reaches none and takes that last name with a "+".
std::vector<RecordCase> recordCases() {
    // A rewritten INFO is the union of the input's keys and the recal record's, in byte order,
    // which puts the lower-case culprit after VQSLOD. The recal record's END is not carried over;
    // only an END the input already had appears. An INFO of "." vanishes once there is a key to
    // write. In FILTER, "." and "PASS" in either case give way to the verdict, while any other
    // name stays in front of it.
    return {
        {"at the 99 threshold: passes", "chr1\t100\t.\tA\tC\t50\t.\tDP=10", recalLine("chr1", 100, 100, "0.0000"),
         "chr1\t100\t.\tA\tC\t50\tPASS\tDP=10;VQSLOD=0.0000;culprit=FS"},
        {"between 99.9 and 99", "chr1\t200\t.\tA\tC\t50\tPASS\tDP=10", recalLine("chr1", 200, 200, "-0.5"),
         "chr1\t200\t.\tA\tC\t50\tVQSRTrancheSNP99.00to99.90\tDP=10;VQSLOD=-0.5;culprit=FS"},
        {"at the 99.9 threshold", "chr1\t300\t.\tA\tC\t50\tpass\t.", recalLine("chr1", 300, 300, "-1"),
         "chr1\t300\t.\tA\tC\t50\tVQSRTrancheSNP99.00to99.90\tVQSLOD=-1;culprit=FS"},
        {"between 100 and 99.9", "chr1\t400\t.\tA\tC\t50\t.\tDP=1", recalLine("chr1", 400, 400, "-1.5"),
         "chr1\t400\t.\tA\tC\t50\tVQSRTrancheSNP99.90to100.00\tDP=1;VQSLOD=-1.5;culprit=FS"},
        {"below every tranche", "chr1\t500\t.\tA\tC\t50\t.\tDP=1", recalLine("chr1", 500, 500, "-7"),
         "chr1\t500\t.\tA\tC\t50\tVQSRTrancheSNP99.90to100.00+\tDP=1;VQSLOD=-7;culprit=FS"},
        {"another input filter is kept", "chr1\t600\t.\tA\tC\t50\tLowQual\tDP=1", recalLine("chr1", 600, 600, "3"),
         "chr1\t600\t.\tA\tC\t50\tLowQual;PASS\tDP=1;VQSLOD=3;culprit=FS"},
        {"a name already there is not added twice", "chr1\t700\t.\tA\tC\t50\tVQSRTrancheSNP99.90to100.00;Q\t.",
         recalLine("chr1", 700, 700, "-1.5"), "chr1\t700\t.\tA\tC\t50\tVQSRTrancheSNP99.90to100.00;Q\tVQSLOD=-1.5;culprit=FS"},
        {"the input's VQSLOD wins, its keys sorted, a repeated key keeps its last value",
         "chr1\t800\t.\tA\tC\t50\t.\tVQSLOD=5;DP=3;AC=1;DP=4;FLAG", recalLine("chr1", 800, 800, "-9"),
         "chr1\t800\t.\tA\tC\t50\tPASS\tAC=1;DP=4;FLAG;VQSLOD=5;culprit=FS"},
        {"the input's VQSLOD without a recal record", "chr1\t900\t.\tA\tC\t50\t.\tVQSLOD=-0.5", "",
         "chr1\t900\t.\tA\tC\t50\tVQSRTrancheSNP99.00to99.90\tVQSLOD=-0.5"},
        {"no recal record: unchanged, keys unsorted", "chr1\t1000\t.\tA\tC\t50\t.\tDP=3;AC=1", "", ""},
        {"an indel with --var_type SNP: unchanged", "chr1\t1300\t.\tAT\tA\t50\t.\tDP=3",
         recalLine("chr1", 1300, 1301, "-5"), ""},
        {"ALT equal to REF: unchanged, not dropped", "chr1\t1400\t.\tA\tA\t50\t.\tDP=3", "", ""},
        {"the input's own END is kept", "chr1\t1500\t.\tACG\tTCA\t50\t.\tEND=1502;DP=2",
         recalLine("chr1", 1500, 1502, "-0.5", ";NEGATIVE_TRAIN_SITE"),
         "chr1\t1500\t.\tACG\tTCA\t50\tVQSRTrancheSNP99.00to99.90\tDP=2;END=1502;NEGATIVE_TRAIN_SITE;VQSLOD=-0.5"},
        {"sample columns kept", "chr2\t100\t.\tC\tT\t50\t.\tDP=3\tGT:AD\t0/1:3,4",
         recalLine("chr2", 100, 100, "1"), "chr2\t100\t.\tC\tT\t50\tPASS\tDP=3;VQSLOD=1;culprit=FS\tGT:AD\t0/1:3,4"},
    };
}

TEST(ApplyVarCalRecords, FilterAndInfoOfEachRecordAndTheHeader) {
    const std::vector<RecordCase> cases = recordCases();
    std::vector<std::string> inputs, recals;
    for (const RecordCase& c : cases) {
        inputs.push_back(c.input);
        // A case without a recal record adds nothing to the recal file, which is how records
        // without a score arise. Splitting at newlines lets one case supply several recal records.
        if (!c.recal.empty())
            for (const std::string& line : split_text(c.recal, '\n')) recals.push_back(line);
    }
    const Fixture f(inputs, recals);
    const std::string out = f.dir.file("out.vcf.gz");
    const ProcessResult r = f.run({"-t", "2"}, {"--sensitivity", "99"}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = dataLines(out);
    // Checked before the loop because the lines are paired with the cases by index. A dropped
    // record would otherwise shift all later pairs and hide the real difference.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const RecordCase& c = cases[i];
        EXPECT_EQ(lines[i], c.expected.empty() ? c.input : c.expected) << c.why;
    }
    // The 100 and 99.9 tranches and the line below all; the 99 tranche
    // passes and 90 is not kept. The FILTER lines before the INFO lines.
    const std::vector<std::string> header = headerLines(out);
    std::vector<std::string> filters;
    for (const std::string& line : header)
        if (line.rfind("##FILTER", 0) == 0) filters.push_back(line);
    // The order is part of the check. It is the byte order of the lines, which puts the "+" name
    // before the plain one, since '+' sorts before the ',' that ends the shorter ID. The ranges
    // are half open, matching the record at exactly -1 that falls in the upper of the two.
    EXPECT_EQ(filters, (std::vector<std::string>{
                           "##FILTER=<ID=VQSRTrancheSNP99.00to99.90,Description=\"Truth sensitivity tranche level for "
                           "SNP model at VQS Lod: -1.000000 <= x < 0.000000\">",
                           "##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"Truth sensitivity tranche level "
                           "for SNP model at VQS Lod < -2.000000\">",
                           "##FILTER=<ID=VQSRTrancheSNP99.90to100.00,Description=\"Truth sensitivity tranche level "
                           "for SNP model at VQS Lod: -2.000000 <= x < -1.000000\">"}));
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    // The same form is used throughout for header lines and filter names.
    EXPECT_EQ(header.back().rfind("#CHROM", 0), 0u);
    // The index answers a region as the records lie.
    EXPECT_TRUE(std::filesystem::exists(out + ".tbi"));
}

TEST(ApplyVarCalRecords, CutOffByDefaultAndGivenAndTheOtherKind) {
    // The scores are -0.25 for the first SNP, -3 for the indel and 0.75 for the second SNP. The
    // indel comes in as PASS and the SNPs as ".", so a record that was left alone can be told from
    // one that was judged: where only SNPs are processed the indel's PASS is its old value, and
    // where only indels are, the SNPs keep their ".".
    const Fixture f({"chr1\t100\t.\tA\tC\t50\t.\tDP=1", "chr1\t200\t.\tAT\tA\t50\tPASS\tDP=1",
                     "chr1\t300\t.\tA\tC\t50\t.\t."},
                    {recalLine("chr1", 100, 100, "-0.25"), recalLine("chr1", 200, 201, "-3"),
                     recalLine("chr1", 300, 300, "0.75")});
    // With the default cut-off of 0 only -0.25 fails. With 1, 0.75 fails as well. With both kinds
    // the indel's -3 is below 0 and fails too. With indels alone and a cut-off of -4, -3 passes
    // although it is negative.
    struct Case {
        std::vector<std::string> options;
        std::string headerLine;
        std::vector<std::string> filters;  // of the three records
    } cases[] = {
        {{}, "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\">", {"LOW_VQSLOD", "PASS", "PASS"}},
        {{"--vqslod_cutoff", "1"}, "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 1.000000\">",
         {"LOW_VQSLOD", "PASS", "LOW_VQSLOD"}},
        {{"--var_type", "BOTH"}, "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\">",
         {"LOW_VQSLOD", "LOW_VQSLOD", "PASS"}},
        // A cut-off needs no tranche: the files of the other kinds are empty.
        {{"--var_type", "INDEL", "--vqslod_cutoff", "-4"},
         "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < -4.000000\">", {".", "PASS", "."}},
    };
    const std::string empty = f.dir.file("empty.tranches");
    write_file(empty, TRANCHES_HEADER);
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        // The fixture's tranches are of the SNP model, and a tranche of another model than the
        // run's is refused. These cases therefore get a file with the header only. The test looks
        // at the first option alone, so a new case of another kind must name --var_type first.
        if (!options.empty() && options[0] == "--var_type") options.insert(options.end(), {"--tranches_file", empty});
        const std::string out = f.dir.file("cut.vcf.gz");
        const ProcessResult r = f.run({"-t", "1"}, options, out);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> header = headerLines(out);
        EXPECT_NE(std::find(header.begin(), header.end(), c.headerLine), header.end()) << c.headerLine;
        std::vector<std::string> filters;
        // Column 6, counted from 0, is FILTER: CHROM, POS, ID, REF, ALT and QUAL come before it.
        for (const std::string& line : dataLines(out)) filters.push_back(split_text(line, '\t')[6]);
        EXPECT_EQ(filters, c.filters) << c.headerLine;
    }
}

// The input's FILTER definition of a name the run writes is replaced, not
// repeated; its definitions of other names stay.
TEST(ApplyVarCalRecords, InputFilterDefinitionOfAWrittenNameIsReplaced) {
    // The fixture's calls stay empty and are replaced below, because this test needs FILTER lines
    // in the input's header, which a list of record lines cannot give. The fixture is not const
    // for that reason.
    Fixture f({}, {recalLine("chr1", 100, 100, "-0.5")});
    const std::string old = "Description=\"from an earlier run\"";
    // The contig length is that of the first reference contig, which has to be chr1 for this
    // header to be right.
    write_file(f.dir.file("old.vcf"),
               "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" + std::to_string(referenceContigs()[0].second) +
                   ">\n##FILTER=<ID=LOW_VQSLOD," + old + ">\n##FILTER=<ID=VQSRTrancheSNP99.00to99.90," + old +
                   ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\t.\tA\tC\t50\t.\tDP=1\n");
    // Pointing calls at the new file makes run() pass it with -v; the fixture's recal and tranches
    // files remain in use.
    f.calls = f.dir.file("old.vcf.gz");
    indexVcfFile(f.dir.file("old.vcf").c_str(), f.calls.c_str(), nullptr);
    // One score serves both cases. -0.5 is below the default cut-off of 0 and gives LOW_VQSLOD;
    // with --sensitivity 99 it lies between -1 and 0 and gives the 99.00to99.90 tranche. Each case
    // writes the name the other does not, so the input's two definitions take turns at being
    // replaced and being kept.
    const struct {
        std::vector<std::string> options;
        std::string written, other;  // the filter name the run writes and the one it does not
    } cases[] = {{{}, "LOW_VQSLOD", "VQSRTrancheSNP99.00to99.90"},
                 {{"--sensitivity", "99"}, "VQSRTrancheSNP99.00to99.90", "LOW_VQSLOD"}};
    for (const auto& c : cases) {
        const std::string out = f.dir.file("replaced.vcf.gz");
        const ProcessResult r = f.run({"-t", "1"}, c.options, out);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> written, other;
        for (const std::string& line : headerLines(out)) {
            // The comma closes the ID, so a longer name that begins with this one, such as a
            // tranche name with "+", would not be counted.
            if (line.rfind("##FILTER=<ID=" + c.written + ",", 0) == 0) written.push_back(line);
            if (line.rfind("##FILTER=<ID=" + c.other + ",", 0) == 0) other.push_back(line);
        }
        ASSERT_EQ(written.size(), 1u) << c.written;
        EXPECT_EQ(written[0].find("from an earlier run"), std::string::npos) << written[0];
        // The definition the run has no use for must come through unchanged, down to its old
        // description.
        EXPECT_EQ(other, std::vector<std::string>{"##FILTER=<ID=" + c.other + "," + old + ">"});
        ASSERT_EQ(dataLines(out).size(), 1u);
        EXPECT_EQ(split_text(dataLines(out)[0], '\t')[6], c.written);
    }
}

// Many small pieces, threads, shards joined by bcftools concat: one output.
struct ApplyVarCalPeer : testing::Test {};

TEST_F(ApplyVarCalPeer, SameOutputForThreadsPiecesShardsAndIntervals) {
    std::vector<std::string> recals;
    const std::vector<std::string> calls = syntheticCalls(7);
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::vector<std::string> f = split_text(calls[i], '\t');
        // Drops every fifth record, the ones with i = 4, 9, 14 and so on. They are expected to
        // pass through without making the run fail.
        if (i % 5 == 4) continue;  // some records without a score
        const int pos = std::stoi(f[1]);
        // END is the last base that REF covers: a REF of three bases at 100 ends at 102. Another
        // END would not pair with the call. The scores run from -3 to 2 in steps of 0.125, so i =
        // 16 gives exactly -1, the 99.9 threshold, and i = 8 exactly -2. Every possible verdict is
        // thus within the range.
        recals.push_back(recalLine(f[0], pos, pos + int(f[3].size()) - 1, std::to_string(double(i % 41) / 8 - 3)));
    }
    // The tranches must be of the BOTH model to go with --var_type BOTH in the options below.
    const Fixture f(calls, recals, snpTranches("BOTH"));
    const std::vector<std::string> options{"--sensitivity", "99.9", "--var_type", "BOTH"};
    const std::string whole = f.dir.file("t1.vcf.gz");
    const ProcessResult first = f.run({"-t", "1"}, options, whole);
    ASSERT_EQ(first.status, 0) << first.err;
    // The whole text is kept, header included, so the header may not depend on the thread count or
    // the piece size either.
    const std::string expected = output_text(whole);
    EXPECT_EQ(dataLines(whole).size(), calls.size());
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "8"}, std::vector<std::string>{"-t", "4", "--shard_param", "1000/100"}}) {
        const std::string out = f.dir.file("t.vcf.gz");
        ASSERT_EQ(f.run(driver, options, out).status, 0);
        EXPECT_EQ(output_text(out), expected) << driver[1];
    }
    // Shards, each its own output, joined.
    const std::vector<std::vector<std::string>> shards{{"chr1:1-5000"}, {"chr1:5001-", "chr2:1-9000"},
                                                       {"chr2:9001-", "chr3", "chr4"}};
    std::vector<std::string> parts;
    // The shards meet without a gap or an overlap, at 5000 and 5001 on chr1 and at 9000 and 9001
    // on chr2, so each record is written by one shard only. The second shard spans two contigs and
    // is given as two --shard options.
    for (size_t i = 0; i < shards.size(); ++i) {
        std::vector<std::string> driver{"-t", "3", "--shard_param", "2000/500"};
        for (const std::string& shard : shards[i]) driver.insert(driver.end(), {"--shard", shard});
        parts.push_back(f.dir.file("part" + std::to_string(i) + ".vcf.gz"));
        const ProcessResult r = f.run(driver, options, parts.back());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Without its option for overlapping files, bcftools concat joins the parts in the order they
    // are given, so they must be listed in genome order, as the loop above made them.
    std::vector<std::string> concat{"concat", "-Oz", "-o", f.dir.file("joined.vcf.gz")};
    concat.insert(concat.end(), parts.begin(), parts.end());
    const ProcessResult joined = run_process(find_program("bcftools"), concat);
    ASSERT_EQ(joined.status, 0) << joined.err;
    // Only the records are compared, because bcftools adds lines of its own to the header.
    EXPECT_EQ(dataLines(f.dir.file("joined.vcf.gz")), dataLines(whole));

    // With intervals the records outside them pass as read, the others as
    // in the whole run.
    const std::string bed = f.dir.file("in.bed");
    // BED starts count from 0 and ends are exclusive, so "2000 4000" covers the VCF positions 2001
    // to 4000. The comparison below therefore uses pos > 2000 and pos <= 4000.
    write_file(bed, "chr1\t2000\t4000\nchr2\t0\t100\nchr2\t9000\t12000\nchr4\t500\t600\n");
    const std::string limited = f.dir.file("limited.vcf.gz");
    const ProcessResult r = f.run({"-t", "4", "--interval", bed}, options, limited);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = dataLines(limited), all = dataLines(whole);
    ASSERT_EQ(got.size(), calls.size());
    size_t changed = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const std::vector<std::string> fields = split_text(calls[i], '\t');
        const int pos = std::stoi(fields[1]);
        // Must repeat the intervals of the BED file; changing one means changing the other. The
        // expectation goes by POS alone, whatever length REF has.
        const bool inside = (fields[0] == "chr1" && pos > 2000 && pos <= 4000) ||
                            (fields[0] == "chr2" && (pos <= 100 || (pos > 9000 && pos <= 12000))) ||
                            (fields[0] == "chr4" && pos > 500 && pos <= 600);
        EXPECT_EQ(got[i], inside ? all[i] : calls[i]) << calls[i];
        // Adds 1 for each record that differs from its input. The bound after the loop keeps the
        // comparison from holding merely because hardly any record lay inside the intervals and
        // was rewritten.
        changed += got[i] != calls[i];
    }
    EXPECT_GT(changed, 100u);
    // The output's index is tabix's.
    const ProcessResult region = run_process(find_program("tabix"), {limited, "chr2:9001-12000"});
    ASSERT_EQ(region.status, 0) << region.err;
    EXPECT_FALSE(region.out.empty());
}

TEST(ApplyVarCalFaults, EveryRefusalEndsWithStatus1AndNoOutput) {
    // The two calls and their recal records fit together and the default tranches are sound, so
    // each case below brings in the one fault it is about.
    const Fixture f({"chr1\t100\t.\tA\tC\t50\t.\tDP=1", "chr1\t200\t.\tA\tG\t50\t.\tDP=1"},
                    {recalLine("chr1", 100, 100, "1"), recalLine("chr1", 200, 200, "-1")});
    const std::string out = f.dir.file("out.vcf.gz");
    auto tranchesFile = [&](const std::string& name, const std::string& text) {
        const std::string path = f.dir.file(name);
        write_file(path, text);
        return path;
    };
    const std::string indel = tranchesFile("indel.tranches", std::string(TRANCHES_HEADER) +
                                                                 "99.00,1,1,0,0,0.0000,VQSRTrancheINDEL0.00to99.00,"
                                                                 "INDEL,4,3,0.75\n");
    const std::string empty = tranchesFile("empty.tranches", TRANCHES_HEADER);
    // Its highest level is 99, so a request for 99.5 has no tranche that could serve it.
    const std::string low = tranchesFile("low.tranches", std::string(TRANCHES_HEADER) +
                                                             "90.00,1,1,0,0,1.0000,VQSRTrancheSNP0.00to90.00,SNP,4,3,0.75\n"
                                                             "99.00,1,1,0,0,0.0000,VQSRTrancheSNP90.00to99.00,SNP,4,3,0.75\n");
    const std::string damaged = tranchesFile("damaged.tranches", snpTranches() + "99.50,1,1,0,0,x,F,SNP,4,3,0.75\n");
    // This row has ten fields instead of eleven: the final truthSensitivity is left out.
    const std::string missing = tranchesFile("missing.tranches", snpTranches() + "99.50,1,1,0,0,0,F,SNP,4,3\n");
    // The second recal record ends at 201, but the call at 200 has a one-base REF and ends at 200.
    // The position alone would match, so this shows that END takes part in the pairing.
    const std::string mismatched = writeVcf(f.dir, "mismatched", {recalLine("chr1", 100, 100, "1"),
                                                                   recalLine("chr1", 200, 201, "-1")});
    // Has a record on chr3, where there are no calls. The call at chr1:200 is left without a score
    // here, which is no error in itself; only a recal record without a call is refused.
    const std::string elsewhere = writeVcf(f.dir, "elsewhere", {recalLine("chr1", 100, 100, "1"),
                                                                 recalLine("chr3", 10, 10, "-1")});
    const std::string full = full_device(f.dir, "full");
    // The options follow the fixture's own, so a case that repeats --recal or --tranches_file
    // replaces the good file with its faulty one.
    struct Case {
        std::vector<std::string> options;  // after the inputs; OUT=path replaces the output
        std::string message;
    } cases[] = {
        {{"--sensitivity", "99.5", "--tranches_file", low},
         "ApplyVarCal: --sensitivity 99.5 is above every tranche of " + low + ", which range from 90 to 99"},
        {{"--sensitivity", "-1"}, "ApplyVarCal: invalid --sensitivity -1: a truth sensitivity is a percentage"},
        {{"--sensitivity", "1", "--vqslod_cutoff", "0"}, "ApplyVarCal: cannot set both --sensitivity and --vqslod_cutoff"},
        {{"--sensitivity", "99", "--tranches_file", empty},
         "ApplyVarCal: no tranche in the tranches file " + empty + " for --sensitivity 99"},
        {{"--tranches_file", indel}, "Tranche file " + indel + ", line 4: a tranche of the INDEL model, not of SNP"},
        {{"--tranches_file", damaged}, "Unsupported tranche file " + damaged + ", line 8"},
        {{"--tranches_file", missing}, "Unsupported tranche file " + missing + ", line 8"},
        {{"--recal", mismatched},
         "ApplyVarCal: 1 records of the recal file " + mismatched + " match no record of " + f.calls +
             " (position and END), the first at chr1:200 END=201"},
        {{"--recal", elsewhere}, "the first at chr3:10 END=10"},
        {{"--bogus", "1"}, "ApplyVarCal: unknown option"},
        {{"OUT=" + f.calls}, "Cannot write " + f.calls + ": it is the input file"},
        {{"OUT=" + f.recal}, "Cannot write " + f.recal + ": it is the input file"},
        {{"OUT=" + f.tranches}, "Cannot write " + f.tranches + ": it is the input file"},
        {{"OUT=" + full}, "ApplyVarCal: failed to"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options;
        std::string output = out;
        // An element starting with OUT= names the output and is not passed on as an option. A path
        // after it replaces the default output, which lets a case aim at one of the run's own
        // inputs.
        for (const std::string& option : c.options)
            if (option.rfind("OUT=", 0) == 0)
                output = option.substr(4);
            else
                options.push_back(option);
        if (output.empty()) continue;  // no device node here
        // Comparing the folder's whole list of entries, and not just asking for the output, also
        // catches temporary files and indexes left under another name.
        const std::vector<std::string> before = folder_entries(f.dir.path());
        const ProcessResult r = f.run({"-t", "2"}, options, output);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot:\n" << r.err;
        EXPECT_EQ(folder_entries(f.dir.path()), before) << c.message;
    }
    // The group's own errors.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--algo", "ApplyVarCal", "-v", f.calls, "--recal", f.recal, "--tranches_file", f.tranches},
              "ApplyVarCal: missing output file"},
             {{"--algo", "ApplyVarCal", "-v", f.calls, "--recal", f.recal, "--tranches_file", f.tranches, out, out},
              "ApplyVarCal: extra argument after output"},
             {{"--algo", "ApplyVarCal", "--recal", f.recal, "--tranches_file", f.tranches, out},
              "ApplyVarCal: missing input vcf file"},
             {{"--algo", "ApplyVarCal", "-v", f.calls, "--tranches_file", f.tranches, out},
              "ApplyVarCal: missing option --recal"},
             {{"--algo", "ApplyVarCal", "-v", f.calls, "--recal", f.recal, out}, "ApplyVarCal: missing option --tranches_file"},
         }) {
        // The command line is built by hand here because Fixture::run always supplies the inputs
        // and one output, and these cases leave one of them out or give the output twice.
        std::vector<std::string> full_args{"-r", reference()};
        full_args.insert(full_args.end(), args.begin(), args.end());
        const ProcessResult r = run_process(KORVINTA_BINARY, full_args);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << "expected: " << message << "\ngot:\n" << r.err;
    }
}

// A multi-allelic site split into one record per ALT: VarCal wrote one
// recal record per record it scored, in input order, all of one position
// and END. Each takes its own; a site whose records do not pair one to one
// is refused as a recal file of other calls is.
TEST(ApplyVarCalRecords, RecordsOfASplitSiteTakeTheirOwnScores) {
    // A case fills either expected or refusal. When refusal is set the run has to fail and
    // expected is not looked at.
    struct Case {
        const char* why;
        std::vector<std::string> options;  // after --sensitivity 99
        std::vector<std::string> inputs;
        std::vector<std::string> recals;
        std::vector<std::string> expected;  // FILTER and INFO of each record
        // Holds the words RECAL and CALLS in place of the two paths, which are known only once the
        // fixture has made the files.
        std::string refusal = "";           // instead, when not empty
    };
    const std::string site = "chr1\t100\t.\t";
    // The number of recal records at a position and END shows which calls were scored. With C
    // filtered as LowQual and G passing, one recal record means that only G was scored, and G
    // takes it. Two mean that the filter was ignored, so C takes the first and G the second.
    // Likewise two recal records for one insertion and one SNP mean a run of both kinds: the first
    // score, -5, belongs to the insertion, which a SNP run leaves alone.
    const std::vector<Case> cases = {
        {"two SNPs", {}, {site + "A\tC\t50\t.\t.", site + "A\tG\t50\t.\t."},
         {recalLine("chr1", 100, 100, "2"), recalLine("chr1", 100, 100, "-5")},
         {"PASS\tVQSLOD=2;culprit=FS", "VQSRTrancheSNP99.90to100.00+\tVQSLOD=-5;culprit=FS"}},
        {"an insertion of the same END between them, not scored by a SNP run", {},
         {site + "A\tC\t50\t.\t.", site + "A\tAT\t50\t.\t.", site + "A\tG\t50\t.\t."},
         {recalLine("chr1", 100, 100, "-0.5"), recalLine("chr1", 100, 100, "1")},
         {"VQSRTrancheSNP99.00to99.90\tVQSLOD=-0.5;culprit=FS", ".\t.", "PASS\tVQSLOD=1;culprit=FS"}},
        {"a recal file of both kinds: the insertion first", {},
         {site + "A\tAT\t50\t.\t.", site + "A\tC\t50\t.\t."},
         {recalLine("chr1", 100, 100, "-5"), recalLine("chr1", 100, 100, "1")},
         {".\t.", "PASS\tVQSLOD=1;culprit=FS"}},
        {"a filtered record was no data point", {},
         {site + "A\tC\t50\tLowQual\t.", site + "A\tG\t50\tPASS\t."}, {recalLine("chr1", 100, 100, "-1.5")},
         {"LowQual\t.", "VQSRTrancheSNP99.90to100.00\tVQSLOD=-1.5;culprit=FS"}},
        {"unless its filter was ignored", {"--ignore_input_filters", "LowQual"},
         {site + "A\tC\t50\tLowQual\t.", site + "A\tG\t50\tPASS\t."},
         {recalLine("chr1", 100, 100, "-1.5"), recalLine("chr1", 100, 100, "3")},
         {"LowQual;VQSRTrancheSNP99.90to100.00\tVQSLOD=-1.5;culprit=FS", "PASS\tVQSLOD=3;culprit=FS"}},
        {"a filter VarCal ignored, not named here", {},
         {site + "A\tC\t50\tLowQual\t.", site + "A\tG\t50\tPASS\t."},
         {recalLine("chr1", 100, 100, "-1.5"), recalLine("chr1", 100, 100, "3")},
         {"LowQual;VQSRTrancheSNP99.90to100.00\tVQSLOD=-1.5;culprit=FS", "PASS\tVQSLOD=3;culprit=FS"}},
        // Two records scored fit both a SNP run that ignored the filters and
        // a run of both kinds that let them count: the run of these kinds wins.
        {"a SNP run that ignored the filters, not a run of both kinds", {},
         {site + "A\tC\t50\tLowQual\t.", site + "A\tG\t50\tPASS\t.", site + "A\tAT\t50\tPASS\t.",
          site + "A\tATT\t50\tLowQual\t."},
         {recalLine("chr1", 100, 100, "-0.5"), recalLine("chr1", 100, 100, "1")},
         {"LowQual;VQSRTrancheSNP99.00to99.90\tVQSLOD=-0.5;culprit=FS", "PASS\tVQSLOD=1;culprit=FS", "PASS\t.",
          "LowQual\t."}},
        {"another END at the position is another site", {},
         {site + "A\tC\t50\t.\t.", site + "AT\tA\t50\t.\t.", site + "A\tG\t50\t.\t."},
         {recalLine("chr1", 100, 101, "-9"), recalLine("chr1", 100, 100, "2"), recalLine("chr1", 100, 100, "0")},
         {"PASS\tVQSLOD=2;culprit=FS", ".\t.", "PASS\tVQSLOD=0;culprit=FS"}},
        {"two recal records for one record", {}, {site + "A\tC\t50\t.\t."},
         {recalLine("chr1", 100, 100, "2"), recalLine("chr1", 100, 100, "-5")}, {},
         "2 records of the recal file RECAL match no record of CALLS (position and END), the first at chr1:100 "
         "END=100 (2 records of the recal file for 1 there)"},
        {"one recal record for two records", {}, {site + "A\tC\t50\t.\t.", site + "A\tG\t50\t.\t."},
         {recalLine("chr1", 100, 100, "2")}, {},
         "1 records of the recal file RECAL match no record of CALLS (position and END), the first at chr1:100 "
         "END=100 (1 records of the recal file for 2 there)"},
    };
    for (const Case& c : cases) {
        const Fixture f(c.inputs, c.recals);
        // The case's options are added after the sensitivity, which all cases share.
        std::vector<std::string> options{"--sensitivity", "99"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::string out = f.dir.file("out.vcf.gz");
        const ProcessResult r = f.run({"-t", "2"}, options, out);
        if (!c.refusal.empty()) {
            std::string message = "ApplyVarCal: " + c.refusal;
            // Both words have to occur in the refusal text: find would otherwise return npos, and
            // replace throws for a position past the end.
            message.replace(message.find("RECAL"), 5, f.recal);
            message.replace(message.find("CALLS"), 5, f.calls);
            EXPECT_EQ(r.status, 1) << c.why;
            // The message is checked up to the reason that follows the counts, so the totals, the
            // first position and the number of records at the site all have to be right.
            EXPECT_NE(r.err.find(message + ": the recalibration was not made from this input"), std::string::npos)
                << c.why << "\nexpected: " << message << "\ngot:\n" << r.err;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.why;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.why << "\n" << r.err;
        std::vector<std::string> got;
        for (const std::string& line : dataLines(out)) {
            const std::vector<std::string> fields = split_text(line, '\t');
            // FILTER and INFO together show which score a record took, since the scores within a
            // case differ.
            got.push_back(fields[6] + "\t" + fields[7]);
        }
        EXPECT_EQ(got, c.expected) << c.why;
    }
}

// Recal records whose VQSLOD is no number, or that have none: strtod would
// read "abc" as 0, and NaN fails every threshold. Each refused by the
// record, as a worker thread ends a run (status 255); an infinite score is
// still a score.
TEST(ApplyVarCalFaults, RecalRecordsWithoutANumberForVQSLODAreRefused) {
    // A VQSLOD given twice counts with its last value, as for the input's keys, so 1 followed by
    // nan is refused. The row with INFO "." has no END at all, yet the message still says END=200,
    // because the one-base REF N at 200 ends there.
    const struct {
        std::string info;     // of the recal record at chr1:200
        std::string refusal;  // after "has"; empty: accepted
    } cases[] = {
        {"END=200;VQSLOD=nan;culprit=FS", "VQSLOD=nan, which is not a number"},
        {"END=200;VQSLOD=NaN", "VQSLOD=NaN, which is not a number"},
        {"END=200;VQSLOD=abc;culprit=FS", "VQSLOD=abc, which is not a number"},
        {"END=200;VQSLOD=1.5x", "VQSLOD=1.5x, which is not a number"},
        {"END=200;VQSLOD=;culprit=FS", "VQSLOD=, which is not a number"},
        {"END=200;VQSLOD;culprit=FS", "VQSLOD without a value"},
        {"END=200;VQSLOD=1;VQSLOD=nan", "VQSLOD=nan, which is not a number"},
        {"END=200;culprit=FS", "no VQSLOD"},
        {".", "no VQSLOD"},
        {"END=200;VQSLOD=inf;culprit=FS", ""},
        {"END=200;VQSLOD=-inf;culprit=FS", ""},
    };
    for (const auto& c : cases) {
        // The first recal record is sound and the second is the one under test, so the message
        // must name chr1:200 and not merely the file.
        const Fixture f({"chr1\t100\t.\tA\tC\t50\t.\tDP=1", "chr1\t200\t.\tA\tG\t50\t.\tDP=1"},
                        {recalLine("chr1", 100, 100, "1"), "chr1\t200\t.\tN\t<VQSR>\t.\t.\t" + c.info});
        const std::string out = f.dir.file("out.vcf.gz");
        const ProcessResult r = f.run({"-t", "2"}, {"--sensitivity", "99"}, out);
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 0) << c.info << "\n" << r.err;
            const std::string filter = split_text(dataLines(out)[1], '\t')[6];
            // Minus infinity is below the lowest threshold, -2, and takes the "+" name; plus
            // infinity is above the 99 threshold of 0 and passes.
            EXPECT_EQ(filter, c.info.find("-inf") != std::string::npos ? "VQSRTrancheSNP99.90to100.00+" : "PASS");
            continue;
        }
        const std::string message =
            "ApplyVarCal: the record chr1:200 END=200 of the recal file " + f.recal + " has " + c.refusal + "\n";
        // These records are found faulty while the run is under way and end it with 255. The
        // faults in options and tranches files are found earlier and end with 1, which the other
        // tests expect.
        EXPECT_EQ(r.status, 255) << c.info;
        EXPECT_NE(r.err.find(message), std::string::npos) << "expected: " << message << "got:\n" << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.info;
    }
}

// Tranche lines that would filter wrongly or break the FILTER column: each
// refused before anything is written, by file and line.
TEST(ApplyVarCalFaults, DamagedTrancheLinesAreRefusedByFileAndLine) {
    // The call and its recal record match, so only the tranche file can make these runs fail.
    const Fixture f({"chr1\t100\t.\tA\tC\t50\t.\tDP=1"}, {recalLine("chr1", 100, 100, "1")});
    const std::string header = TRANCHES_HEADER;
    const std::string t90 = "90.00,1,1,0,0,1.0000,VQSRTrancheSNP0.00to90.00,SNP,4,3,0.75\n";
    const std::string t99 = "99.00,1,1,0,0,0.0000,VQSRTrancheSNP90.00to99.00,SNP,4,3,0.75\n";
    // Level 99.5 with a threshold of 0.5 is in order both alone and after t90, whose threshold is
    // 1. The name is then the only thing left to refuse.
    auto named = [](const std::string& name) { return "99.50,1,1,0,0,0.5000," + name + ",SNP,4,3,0.75\n"; };
    const struct {
        std::string lines;  // after the header, from line 4
        std::string message;
    } cases[] = {
        {t90 + "99.00,1,1,0,0,nan,F,SNP,4,3,0.75\n", "line 5: minVQSLod nan is not a finite number"},
        {"99.00,1,1,0,0,inf,F,SNP,4,3,0.75\n", "line 4: minVQSLod inf is not a finite number"},
        {"99.00,1,1,0,0,-inf,F,SNP,4,3,0.75\n", "line 4: minVQSLod -inf is not a finite number"},
        {"99.00,1,1,0,0,1e400,F,SNP,4,3,0.75\n", "line 4: minVQSLod 1e400 is not a finite number"},
        {"99.00,1,1,0,0,-1e999,F,SNP,4,3,0.75\n", "line 4: minVQSLod -1e999 is not a finite number"},
        {"100.01,1,1,0,0,0,F,SNP,4,3,0.75\n", "line 4: Target false discovery rate(FDS) is unreasonable 100.010000"},
        {"inf,1,1,0,0,0,F,SNP,4,3,0.75\n", "line 4: Target false discovery rate(FDS) is unreasonable inf"},
        // A higher level holds more truth sites, so its threshold is lower.
        {t90 + "99.00,1,1,0,0,1.5000,F,SNP,4,3,0.75\n",
         "line 5: minVQSLod 1.5 of level 99 is above the 1 of the lower level 90 on line 4: thresholds fall as "
         "levels rise"},
        {"99.90,1,1,0,0,2.0000,F,SNP,4,3,0.75\n" + t99 + t90,
         "line 4: minVQSLod 2 of level 99.9 is above the 0 of the lower level 99 on line 5: thresholds fall as "
         "levels rise"},
        {t90 + t99 + "99.90,1,1,0,0,0.0001,F,SNP,4,3,0.75\n",
         "line 6: minVQSLod 0.0001 of level 99.9 is above the 0 of the lower level 99 on line 5: thresholds fall "
         "as levels rise"},
        {t90 + named("PASS"), "line 5: the filter name \"PASS\" is a FILTER value of its own, not a name"},
        {named("Pass"), "line 4: the filter name \"Pass\" is a FILTER value of its own, not a name"},
        {named("."), "line 4: the filter name \".\" is a FILTER value of its own, not a name"},
        {named("Low Q"), "line 4: the filter name \"Low Q\" holds a blank, which a FILTER column cannot hold"},
        {named("Low\tQ"), "line 4: the filter name \"Low\\tQ\" holds a tab, which a FILTER column cannot hold"},
        {named("Low;Q"), "line 4: the filter name \"Low;Q\" holds a ';', which a FILTER column cannot hold"},
        {named("LowQ\r"),
         "line 4: the filter name \"LowQ\\r\" holds a control character, which a FILTER column cannot hold"},
    };
    bool cutOff = false;  // the file is read, and refused, whichever filter is asked
    for (const auto& c : cases) {
        const std::string tranches = f.dir.file("damaged.tranches");
        write_file(tranches, header + c.lines);
        const std::string out = f.dir.file("out.vcf.gz");
        // Taken after the damaged file is written, so that file is not mistaken for something the
        // run left behind.
        const std::vector<std::string> before = folder_entries(f.dir.path());
        // Flips with each case, so the first is run with a cut-off, the second with a sensitivity,
        // and so on in turn. Inserting a case changes which filter the later ones are run with.
        cutOff = !cutOff;
        const std::vector<std::string> options{cutOff ? "--vqslod_cutoff" : "--sensitivity", cutOff ? "1" : "99",
                                               "--tranches_file", tranches};
        const ProcessResult r = f.run({"-t", "2"}, options, out);
        // Ending with the newline makes sure nothing follows the message on its line.
        const std::string message = "Tranche file " + tranches + ", " + c.message + "\n";
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(message), std::string::npos) << "expected: " << message << "got:\n" << r.err;
        EXPECT_EQ(folder_entries(f.dir.path()), before) << c.message;
    }
}

// VarCal's recal and tranches files applied by us, and by bcftools (the
// recal file's VQSLOD as a CHROM/POS table: annotate pairs no record with
// the recal file's symbolic ones) with awk deciding FILTER from the
// tranches file's thresholds: the same FILTER on every record.
TEST_F(ApplyVarCalPeer, FilterColumnsEqualBcftoolsRefiltering) {
    TempDir dir;
    const SyntheticInputs in(dir);
    std::vector<std::string> args{"-r", reference(), "-t", "4", "--algo", "VarCal"};
    // The algorithm's inputs and options, shared with the VarCal tests; only the tranches file and
    // the output are added here.
    const std::vector<std::string> group = modelGroup(in);
    args.insert(args.end(), group.begin(), group.end());
    const std::string tranches = dir.file("out.tranches"), recal = dir.file("out.recal.vcf.gz");
    args.insert(args.end(), {"--tranches_file", tranches, recal});
    const ProcessResult varcal = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(varcal.status, 0) << varcal.err;

    const std::string ours = dir.file("ours.vcf.gz");
    // Takes the same calls, with the recal and tranches files just written. The oracle below
    // starts from these same three files, so any difference lies in how they are applied.
    const ProcessResult r = run_process(KORVINTA_BINARY, {"-r", reference(), "-t", "4", "--algo", "ApplyVarCal", "-v",
                                                          in.calls, "--recal", recal, "--tranches_file", tranches,
                                                          "--var_type", "BOTH", "--sensitivity", "99", ours});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string bcftools = find_program("bcftools");
    const std::string table = dir.file("vqslod.tsv"), packed = dir.file("vqslod.tsv.gz");
    const ProcessResult query = run_process(bcftools, {"query", "-f", "%CHROM\t%POS\t%INFO/VQSLOD\n", recal});
    ASSERT_EQ(query.status, 0) << query.err;
    write_file(table, query.out);
    // bgzip replaces the table by one with .gz added to its name, which is the path held in
    // packed.
    ASSERT_EQ(run_process(find_program("bgzip"), {"-f", table}).status, 0);
    // Column 1 is the contig and column 2 both the start and the end, so each row is indexed as a
    // single base.
    ASSERT_EQ(run_process(find_program("tabix"), {"-s1", "-b2", "-e2", packed}).status, 0);
    const std::string headerFile = dir.file("vqslod.hdr");
    // The synthetic calls' own keys too: annotate refuses a record with a
    // key its header lacks.
    std::string definitions = "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"score\">\n";
    // The keys and the two filters must cover what the synthetic calls use. A new annotation there
    // needs its definition here, or annotate fails before anything is compared.
    for (const char* key : {"DP", "QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"})
        definitions += std::string("##INFO=<ID=") + key + ",Number=.,Type=String,Description=\"value\">\n";
    definitions += "##FILTER=<ID=LowQual,Description=\"low\">\n##FILTER=<ID=SB,Description=\"bias\">\n";
    write_file(headerFile, definitions);
    const std::string annotated = dir.file("annotated.vcf");
    // The table has no REF or ALT column, so the score is carried over by contig and position
    // alone.
    const ProcessResult annotate = run_process(
        bcftools, {"annotate", "-a", packed, "-c", "CHROM,POS,INFO/VQSLOD", "-h", headerFile, "-o", annotated, in.calls});
    ASSERT_EQ(annotate.status, 0) << annotate.err;
    // Tranches of level 99 and above, descending: the last passes, each
    // other names the scores from its own minimum up, the first with "+"
    // below all.
    const std::string filter = R"AWK(
        FNR == NR { if ($0 !~ /^#/ && $0 !~ /^target/) { split($0, t, ","); if (t[1] + 0 >= 99) { n++; lvl[n] = t[1] + 0; lod[n] = t[6] + 0; nm[n] = t[7] } } next }
        FNR == 1 { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (lvl[j] > lvl[i]) {
                       x = lvl[i]; lvl[i] = lvl[j]; lvl[j] = x; x = lod[i]; lod[i] = lod[j]; lod[j] = x; x = nm[i]; nm[i] = nm[j]; nm[j] = x } }
        /^#/ { next }
        { v = ""; k = split($8, kv, ";"); for (i = 1; i <= k; i++) if (kv[i] ~ /^VQSLOD=/) v = substr(kv[i], 8)
          if (v == "") { print $1 "\t" $2 "\t" $7; next }
          v += 0
          if (v >= lod[n]) d = "PASS"; else { d = nm[1] "+"; for (i = n - 1; i >= 1; i--) if (v >= lod[i]) { d = nm[i]; break } }
          if ($7 == "." || $7 == "" || toupper($7) ~ /^PASS(;|$)/) f = d
          else { f = $7; m = split($7, have, ";"); seen = 0; for (i = 1; i <= m; i++) if (have[i] == d) seen = 1; if (!seen) f = f ";" d }
          print $1 "\t" $2 "\t" f })AWK";
    // The tranches file must come first: FNR equals NR only while awk reads its first file, and
    // that is where the levels from 99 up are collected. They are sorted from high to low on the
    // first line of the second file. With 100, 99.9 and 99 at -2, -1 and 0, a score of -1.5 misses
    // 0, the pass mark, then misses -1 and reaches -2, so it takes the name of the 100 tranche.
    // Records without a score keep their FILTER.
    const ProcessResult theirs = run_process(find_program("awk"), {"-F", "\t", filter, tranches, annotated});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    std::string mine;
    size_t filtered = 0;
    for (const std::string& line : dataLines(ours)) {
        const std::vector<std::string> fields = split_text(line, '\t');
        // The same three columns awk prints, so the two texts can be compared whole, which checks
        // the order of the records too.
        mine += fields[0] + "\t" + fields[1] + "\t" + fields[6] + "\n";
        // Counts only records whose FILTER begins with a tranche name; one that kept an earlier
        // filter in front is left out. The bound below makes sure the two sides agreed on real
        // decisions and not just on PASS.
        filtered += fields[6].rfind("VQSRTranche", 0) == 0;
    }
    EXPECT_EQ(mine, theirs.out);
    EXPECT_GT(filtered, 10u);
    EXPECT_EQ(dataLines(ours).size(), in.callLines.size());
}
}  // namespace

namespace {
// One call of a set whose truth is known.
struct KnownCall {
    std::string line;
    bool real = false;
    bool training = false;    // its position is in the training resource
    bool splitFirst = false;  // the first of a split site's two records, the next one the other
};

// Calls on chr1 and chr2 every 30 bases: true ones with the annotations of
// good calls, false ones with a low QD and a high FS and SOR (strand bias);
// every tenth site split in two records, a true and a false ALT in either
// order. Half of the true single-record sites are in the training
// resource; the split sites never are (resources match by position, so
// the false ALT would train the good model).
std::vector<KnownCall> knownCalls() {
    // The fixed seed makes every run on one platform use the same calls. The standard does not lay
    // down how normal_distribution draws its values, so they may differ between libraries; the
    // test built on them checks rates and not single values.
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    // QD centres on 20 for true calls and 4 for false ones, FS stays close to 0 against about 25,
    // and SOR is about 0.7 against 3. With spreads this much smaller than the gaps, the two groups
    // hardly meet, so a sound model can be expected to tell them apart.
    const auto annotations = [&](bool real) {
        char info[128];
        if (real)
            snprintf(info, sizeof info, "QD=%.3f;FS=%.3f;SOR=%.3f", 20 + 4 * normal(rng), std::fabs(2 * normal(rng)),
                     0.7 + 0.2 * normal(rng));
        else
            snprintf(info, sizeof info, "QD=%.3f;FS=%.3f;SOR=%.3f", 4 + 1.5 * normal(rng), 25 + 8 * normal(rng),
                     3 + 0.5 * normal(rng));
        return std::string(info);
    };
    const std::string bases = "ACGT";
    std::vector<KnownCall> calls;
    for (const auto& [contig, length] : referenceContigs()) {
        if (contig != "chr1" && contig != "chr2") continue;
        // Stays 50 bases clear of both ends of the contig. The sum pos + 50 is compared with the
        // length, because subtracting from an unsigned length could wrap around on a short contig.
        for (uint32_t pos = 50; pos + 50 < length; pos += 30) {
            // Of the ten values, 0 to 6 make a single true call, 7 and 8 a single false one, and 9
            // a split site.
            const uint32_t kind = rng() % 10;
            // The REF base is drawn at random and not read from the reference, so it need not
            // agree with the sequence there.
            const size_t ref = rng() % 4;
            const std::string site = contig + "\t" + std::to_string(pos) + "\t.\t" + bases[ref] + "\t";
            // The shift has to be 1, 2 or 3 so that ALT differs from REF. With REF T, index 3, a
            // shift of 1 wraps to index 0 and gives A.
            const auto record = [&](size_t shift, bool real) {
                return site + bases[(ref + shift) % 4] + "\t50\tPASS\t" + annotations(real);
            };
            if (kind == 9) {
                const bool realFirst = rng() % 2 == 0;
                // The two records are added one right after the other, so the partner of a
                // splitFirst entry is always at the next index. Their shifts of 1 and 2 give them
                // different ALT bases, by which the test can tell them apart.
                calls.push_back({record(1, realFirst), realFirst, false, true});
                calls.push_back({record(2, !realFirst), !realFirst, false, false});
            } else {
                const bool real = kind < 7;
                // A shift of 1 + kind % 3 stays within 1 to 3. The training draw is made only for
                // true calls, because && stops at a false one.
                calls.push_back({record(1 + kind % 3, real), real, real && rng() % 2 == 0, false});
            }
        }
    }
    return calls;
}

// VarCal trained on the known calls, ApplyVarCal at 99% truth sensitivity:
// nearly every false call is filtered, nearly every true call outside the
// training set passes, and each record of a split site takes its own
// verdict: the true ALT passes where the false one at its position does not.
TEST(ApplyVarCalTruth, FalseCallsAreFilteredTrueCallsPass) {
    TempDir dir;
    const std::vector<KnownCall> calls = knownCalls();
    std::vector<std::string> lines, trainingLines;
    for (const KnownCall& call : calls) {
        lines.push_back(call.line);
        // Cuts the line at its last tab, which stands before INFO, and writes "." instead. The
        // resource therefore says only where the true calls are and holds none of their
        // annotations.
        if (call.training) trainingLines.push_back(call.line.substr(0, call.line.rfind('\t')) + "\t.");
    }
    const std::string input = writeVcf(dir, "calls", lines), training = writeVcf(dir, "training", trainingLines);
    const std::string recal = dir.file("out.recal.vcf.gz"), tranches = dir.file("out.tranches");
    // One resource serves as both training and truth set, so the tranche thresholds are set by the
    // same true calls that train the model.
    std::vector<std::string> args{"-r", reference(), "-t", "2", "--algo", "VarCal", "-v", input, "--resource",
                                  training, "--resource_param", "truth,training=true,truth=true,prior=12",
                                  "--max_gaussians", "2", "--max_neg_gaussians", "1", "--tranches_file", tranches};
    for (const char* annotation : {"QD", "FS", "SOR"}) args.insert(args.end(), {"--annotation", annotation});
    // Level 99 is the one ApplyVarCal is asked for below. The levels above it provide the names
    // for the calls that do not pass.
    for (const char* level : {"90", "99", "99.9", "100"}) args.insert(args.end(), {"--tranche", level});
    args.push_back(recal);
    const ProcessResult varcal = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(varcal.status, 0) << varcal.err;

    const std::string out = dir.file("filtered.vcf.gz");
    const ProcessResult apply =
        run_process(KORVINTA_BINARY, {"-r", reference(), "-t", "2", "--algo", "ApplyVarCal", "-v", input, "--recal",
                                      recal, "--tranches_file", tranches, "--sensitivity", "99", out});
    ASSERT_EQ(apply.status, 0) << apply.err;
    const std::vector<std::string> written = dataLines(out);
    ASSERT_EQ(written.size(), calls.size());

    size_t falseCalls = 0, falsePassing = 0, heldOut = 0, heldOutFiltered = 0, splitSites = 0, splitWrong = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::vector<std::string> f = split_text(written[i], '\t');
        // ALT tells the two records of a split site apart, so records written in the other order
        // are noticed here instead of being counted as swapped verdicts.
        ASSERT_EQ(f[4], split_text(calls[i].line, '\t')[4]) << "record " << i << " out of order";
        // All calls come in as PASS, so a false call that was given no verdict would count as
        // passing and show up in the rates below.
        const bool passes = f[6] == "PASS";
        if (!calls[i].real) {
            ++falseCalls;
            falsePassing += passes;
        } else if (!calls[i].training) {
            // True calls from the training resource are left out, since the model has seen them.
            // Only the others show how it judges new calls.
            ++heldOut;
            heldOutFiltered += !passes;
        }
        if (calls[i].splitFirst) {
            ++splitSites;
            const bool nextPasses = split_text(written[i + 1], '\t')[6] == "PASS";
            // A split site is right only if its true record passes and its false one does not.
            // Both passing or both filtered counts as wrong, just as a swap does.
            splitWrong += calls[i].real ? !(passes && !nextPasses) : !(!passes && nextPasses);
        }
    }
    // These floors make sure that each rate below rests on enough calls, so a change to knownCalls
    // cannot empty a group and leave its check with nothing to test.
    EXPECT_GT(falseCalls, 150u);
    EXPECT_GT(heldOut, 300u);
    EXPECT_GT(splitSites, 50u);
    // A twentieth allows 5 percent, rounded down by integer division: 151 false calls would allow
    // 7. At 99% sensitivity about one true call in a hundred is expected to miss the threshold, so
    // the same bound leaves room for that among the held-out calls.
    EXPECT_LE(falsePassing, falseCalls / 20) << falsePassing << " of " << falseCalls << " false calls pass";
    EXPECT_LE(heldOutFiltered, heldOut / 20) << heldOutFiltered << " of " << heldOut << " true calls filtered";
    EXPECT_LE(splitWrong, splitSites / 20)
        << splitWrong << " of " << splitSites << " split sites with the verdicts swapped";
}
}  // namespace
