// The joint genotyper through the real binary on the hand-made gVCFs of
// make-ridororid.sh: its option messages, the merged header, and the joint
// records of the worked cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/OutputText.h"
#include "RIDOroridFixtures.h"
#include "support/TestSupport.h"

namespace {
using ridororid_fixtures::inputA;
using ridororid_fixtures::inputB;
using ridororid_fixtures::inputC;
using ridororid_fixtures::inputDup;
using ridororid_fixtures::reference;
// The input that the cases below expect to be refused as not being a gVCF.
const std::string plain = test_data("ridororid_plain.vcf.gz");

// Driver arguments go before --algo and the algorithm's own after it. Nothing is added for the
// caller, neither reference nor output path, so a case can leave either one out or put an argument
// after the output.
ProcessResult run_joint(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("RIDOrorid");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// With header true this returns the lines starting with '#', with false the others, in file order.
// Empty lines are dropped either way.
std::vector<std::string> lines_of(const std::string& text, bool header) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && (line[0] == '#') == header) out.push_back(line);
    return out;
}

}  // namespace

TEST(RIDOrorid, OptionsAndInputsFailWithTheirMessages) {
    TempDir dir;
    const std::string out = dir.file("joint.vcf.gz");
    const std::vector<std::string> withRef = {"-r", reference};
    const std::string badContigs = dir.file("bad_contigs.g.vcf");
    std::string text = read_file(test_data("ridororid_A.g.vcf"));
    // The 26 is the length of the searched line, so exactly that contig line is swapped. If the
    // fixture lost the line, find would give npos and replace would throw, so the test cannot go
    // on with unchanged contigs.
    text.replace(text.find("##contig=<ID=c2,length=60>"), 26, "##contig=<ID=c3,length=60>");
    write_file(badContigs, text);
    const std::string unindexed = dir.file("unindexed.g.vcf.gz");
    // The .tbi is deliberately not copied along, which leaves a valid gVCF without its index.
    std::filesystem::copy_file(inputA, unindexed);
    // The message is the whole of stderr, newlines included, not a part of it: an extra warning
    // fails the case too.
    struct Case {
        std::vector<std::string> driver, group;
        std::string message;
    };
    const std::vector<Case> cases = {
        {withRef, {out}, "RIDOrorid: missing input vcf files\n"},
        {{}, {"-v", inputA, out}, "RIDOrorid: missing reference\n"},
        {withRef, {"-v", inputA}, "RIDOrorid: missing output file\n"},
        {withRef, {"-v", inputA, out, "more"}, "RIDOrorid: extra argument after output\n"},
        {withRef, {"--no_such_option", out}, "RIDOrorid: unknown option --no_such_option\n"},
        {withRef, {"-v", inputA, "--emit_mode", "confident", out}, "RIDOrorid: unknown emit mode confident\n"},
        {withRef, {"-v", inputA, "--emit_mode", "gvcf", out}, "RIDOrorid: unknown emit mode gvcf\n"},
        {withRef, {"-v", plain, out}, "RIDOrorid: Input file " + plain + " is not a gvcf file\n"},
        {withRef, {"-v", badContigs, out},
         "Contig c3 from the vcf file " + badContigs + " is not present in the reference\n"
         "RIDOrorid: Contigs in vcf " + badContigs + " are not compatible with reference\n"},
        // Contigs are checked as each option comes: the bad input before the
        // bad emit mode after it.
        {withRef, {"-v", badContigs, "--emit_mode", "x", out},
         "Contig c3 from the vcf file " + badContigs + " is not present in the reference\n"
         "RIDOrorid: Contigs in vcf " + badContigs + " are not compatible with reference\n"},
    };
    // All cases share one output path, so a file left behind by one run would also fail the cases
    // after it.
    for (const Case& c : cases) {
        const ProcessResult result = run_joint(c.driver, c.group);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
    // The reader's own messages name the file.
    for (const std::string& path : {unindexed, dir.file("absent.g.vcf.gz")}) {
        const ProcessResult result = run_joint(withRef, {"-v", path, out});
        EXPECT_EQ(result.status, 1) << path;
        // Only the path is looked for, so the rest of the wording may change freely.
        EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << path;
    }
    // The output may not be an input.
    const std::string copy = dir.file("copy.g.vcf.gz");
    std::filesystem::copy_file(inputA, copy);
    // With its index beside it the copy is a usable input, so the refusal can only come from
    // naming it as output as well.
    std::filesystem::copy_file(inputA + ".tbi", copy + ".tbi");
    const ProcessResult same = run_joint(withRef, {"-v", copy, copy});
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("Cannot write " + copy), std::string::npos) << same.err;
    // The refusal must come before the output is opened for writing; otherwise the input would
    // already be truncated.
    EXPECT_EQ(read_file(copy), read_file(inputA));
}

TEST(RIDOrorid, HeaderMergesSamplesAndDropsTheGvcfLines) {
    TempDir dir;
    const std::string out = dir.file("joint.vcf.gz");
    // The duplicate sits between B and C, so a column of its own would show up in the expected
    // sample order. The mode is given in capitals here, and the run must accept it.
    const ProcessResult result = run_joint({"-r", reference}, {"-v", inputA, "-v", inputB, "-v", inputDup, "-v",
                                                               inputC, "--emit_mode", "ALL", out});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> header = lines_of(output_text(out), true);
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.back(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsA\tsB\tsC");
    for (const std::string& line : header) {
        // The comma after an ID keeps it from matching longer IDs. MLEAC is matched with its
        // description, so only the definition worded this way has to be gone.
        for (const char* gone : {"##GVCFBlock", "ID=NON_REF,", "ID=END,", "ID=MIN_DP,", "ID=SB,",
                                        "ID=RAW_MQ,", "ID=MLEAC,Number=A,Type=Integer,Description=\"Maximum "
                                                      "likelihood expectation for the allele counts\""})
            EXPECT_EQ(line.find(gone), std::string::npos) << line;
    }
    // The inputs' own definitions stay; the annotations' lines are added.
    std::string text;
    for (const std::string& line : header) text += line + "\n";
    // Here too the comma matters: "ID=MQ," is not satisfied by the MQRankSum line.
    for (const char* kept : {"##FORMAT=<ID=PGT,", "##INFO=<ID=MQRankSum,", "##INFO=<ID=DP,",
                                    "##INFO=<ID=AC,", "##INFO=<ID=ExcessHet,", "##INFO=<ID=InbreedingCoeff,",
                                    "##INFO=<ID=MQ,", "##INFO=<ID=FS,", "##INFO=<ID=SOR,", "##INFO=<ID=QD,"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    for (const char* absent : {"##INFO=<ID=MQ0,", "##INFO=<ID=ReadPosRankSum,", "##INFO=<ID=ClippingRankSum,"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

// The header defines LowQual only when call_conf is strictly above emit_conf: 30 over 10 has the
// line, while 10 under 30 and the equal 30 and 30 do not.
TEST(RIDOrorid, LowQualFilterOnlyWhenCallingAboveEmission) {
    struct Case {
        std::string call, emit;
        bool lowQual;
    };
    for (const Case& c : std::vector<Case>{{"10", "30", false}, {"30", "30", false}, {"30", "10", true}}) {
        // A fresh directory for each pair, so no run can be judged by the output of the one
        // before.
        TempDir dir;
        const std::string out = dir.file("joint.vcf.gz");
        const ProcessResult result =
            run_joint({"-r", reference}, {"-v", inputA, "--call_conf", c.call, "--emit_conf", c.emit, out});
        ASSERT_EQ(result.status, 0) << result.err;
        // This looks at the header definition alone; whether a record carries the filter is not
        // checked here.
        EXPECT_EQ(output_text(out).find("##FILTER=<ID=LowQual") != std::string::npos, c.lowQual)
            << c.call << "/" << c.emit;
    }
}
