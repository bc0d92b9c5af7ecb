// Every VCF input of every algorithm meets one check of its header against
// the reference: a contig of another length ends the run with one message,
// whatever the option, and leaves nothing; a contig the reference lacks is
// taken in a file of known sites, which may cover a whole genome of which
// the reference is a part.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/varcal/VarCalTestSupport.h"
#include "support/TestSupport.h"

namespace {
using Contigs = std::vector<std::pair<std::string, uint32_t>>;

// SLICE, GVCF_REF, TUMOR and NORMAL live at namespace scope, so the lambdas in rows() use them
// without capturing them.
const std::string SLICE = test_data("ref_slice.fa");  // chr17 and chr20, 15000 bases each
const std::string GVCF_REF = test_data("ridororid_ref.fa");
const std::string TUMOR = test_data("caller_sample.bam");
const std::string NORMAL = test_data("caller_normal.bam");

// Reads the reference's .fai index, one contig per line, and keeps the first two tab-separated
// fields, name and length, in index order. The index must already lie beside the FASTA.
Contigs contigsOf(const std::string& reference) {
    Contigs contigs;
    for (const std::string& line : split_text(read_file(reference + ".fai"), '\n')) {
        const std::vector<std::string> fields = split_text(line, '\t');
        // A line with fewer than two fields, such as an empty one, is skipped; otherwise fields[1]
        // would be read out of range.
        if (fields.size() > 1) contigs.emplace_back(fields[0], uint32_t(std::stoul(fields[1])));
    }
    return contigs;
}

// Two SNPs on the reference's first contig, annotated as calls are, under
// the given contig lines.
std::string sitesVcf(const TempDir& dir, const std::string& name, const std::string& reference,
                     const Contigs& contigs) {
    // The records take their contig from the reference's own index, not from the contigs argument.
    // A caller can therefore alter the header's contig lines while the records still name a contig
    // the reference has. The index must list at least one contig, or front() is undefined.
    const std::string contig = contigsOf(reference).front().first;
    std::vector<std::string> lines;
    for (const char* pos : {"101", "201"})
        lines.push_back(contig + "\t" + pos +
                        "\t.\tA\tG\t50\tPASS\tQD=3;MQ=60;FS=1;SOR=1;MQRankSum=0;ReadPosRankSum=0");
    return varcal_test::writeVcf(dir, name, lines, contigs);
}

// One VCF option of one algorithm: the whole command line with vcf given
// to the option, outputs in dir.
struct Row {
    // Printed with a failed check, to tell which option of which algorithm broke.
    std::string name;
    std::string reference;
    bool sites;  // known sites: a header contig the reference lacks is taken
    // Called once the VCF has been written. It may write further input files into dir, so a
    // listing of dir meant to show what the run itself leaves has to be taken after this call.
    std::function<std::vector<std::string>(const std::string& vcf, const TempDir& dir)> args;
};

// Over the tumor's reads; "" for the whole slice.
std::vector<std::string> onReads(const std::string& interval, std::vector<std::string> group) {
    std::vector<std::string> args{"-r", SLICE, "-i", TUMOR};
    // An empty interval adds no option at all instead of an --interval with an empty value.
    if (!interval.empty()) args.insert(args.end(), {"--interval", interval});
    args.push_back("--algo");
    args.insert(args.end(), group.begin(), group.end());
    return args;
}

// Command line of a tumor and normal pair over the first 1500 bases of chr17. Both BAM files are
// inputs of the one run, and the sample names tell which reads are which. The VCF under test goes
// to the given option, for instance --pon.
std::vector<std::string> somatic(const char* algo, const char* option, const std::string& vcf, const TempDir& dir) {
    std::vector<std::string> args{"-r", SLICE, "-i", TUMOR, "-i", NORMAL, "--interval", "chr17:1-1500", "--algo",
                                  algo, "--tumor_sample", "sample1", "--normal_sample", "normal1", option, vcf};
    // Of the algorithms sent through here, TNsnv alone gets this second output, also placed in
    // dir.
    if (std::string(algo) == "TNsnv") args.insert(args.end(), {"--call_stats_out", dir.file("calls.txt")});
    args.push_back(dir.file("out.vcf.gz"));
    return args;
}

// A VarCal run that fits its model on the synthetic calls, with more.
std::vector<std::string> varCal(const TempDir& dir, const std::vector<std::string>& more) {
    // The synthetic inputs are built on the first call and shared by the later ones. They stay out
    // of the caller's dir, which receives only the outputs. The folder is declared before the
    // inputs made in it, so it is destroyed after them.
    static const TempDir inputs;
    static const varcal_test::SyntheticInputs synthetic(inputs);
    std::vector<std::string> args{"-r", varcal_test::reference(), "--algo", "VarCal"};
    for (const std::string& arg : varcal_test::modelGroup(synthetic)) args.push_back(arg);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--tranches_file", dir.file("out.tranches"), dir.file("out.recal.vcf.gz")});
    return args;
}

// Table of the VCF options under test. Rows with sites false are run only by the test that expects
// a refusal; rows with sites true are run by both tests and so need a command line that can
// complete.
std::vector<Row> rows() {
    using Dir = const TempDir&;
    // A local variable, so the lambdas that use it capture a copy: they are called after this
    // function has returned.
    const std::string calls = varcal_test::reference();
    return {
        {"GenotyperDbsnp", SLICE, true,
         [](const std::string& vcf, Dir dir) { return onReads("chr17:1-3000", {"Genotyper", "-d", vcf, dir.file("o.vcf.gz")}); }},
        {"RozazazeduDbsnp", SLICE, true,
         [](const std::string& vcf, Dir dir) { return onReads("chr17:1-1500", {"Rozazazedu", "-d", vcf, dir.file("o.vcf.gz")}); }},
        {"DeduZozKnownSites", SLICE, true,
         [](const std::string& vcf, Dir dir) { return onReads("chr17:1-3000", {"DeduZoz", "-k", vcf, dir.file("o.table")}); }},
        {"RealignerKnownSites", SLICE, true,
         [](const std::string& vcf, Dir dir) { return onReads("", {"Realigner", "-k", vcf, dir.file("o.bam")}); }},
        {"RIDOroridDbsnp", GVCF_REF, true,
         [](const std::string& vcf, Dir dir) {
             return std::vector<std::string>{"-r", GVCF_REF, "--algo", "RIDOrorid", "-v",
                                             test_data("ridororid_A.g.vcf.gz"), "-d", vcf, dir.file("o.vcf.gz")};
         }},
        {"RIDOroridInput", GVCF_REF, false,
         [](const std::string& vcf, Dir dir) {
             return std::vector<std::string>{"-r", GVCF_REF, "--algo", "RIDOrorid", "-v", vcf, dir.file("o.vcf.gz")};
         }},
        {"VarCalCalls", calls, false,
         [calls](const std::string& vcf, Dir dir) {
             return std::vector<std::string>{"-r", calls, "--algo", "VarCal", "-v", vcf, dir.file("o.recal.vcf.gz")};
         }},
        {"VarCalResource", calls, true,
         [](const std::string& vcf, Dir dir) {
             // The VCF is one more resource, added to the options the model already gets from
             // varCal().
             return varCal(dir, {"--resource", vcf, "--resource_param", "extra,known=true,prior=2"});
         }},
        {"VarCalAggregate", calls, true,
         [](const std::string& vcf, Dir dir) { return varCal(dir, {"--aggregate_data", vcf}); }},
        {"ApplyVarCalInput", calls, false,
         [calls](const std::string& vcf, Dir dir) {
             return std::vector<std::string>{"-r", calls, "--algo", "ApplyVarCal", "-v", vcf, dir.file("o.vcf.gz")};
         }},
        {"ApplyVarCalRecal", calls, false,
         [calls](const std::string& vcf, Dir dir) {
             return std::vector<std::string>{"-r", calls, "--algo", "ApplyVarCal", "--recal", vcf, dir.file("o.vcf.gz")};
         }},
        {"VariantEvaluatorEval", SLICE, false,
         [](const std::string& vcf, Dir dir) {
             return std::vector<std::string>{"-r", SLICE, "--algo", "VariantEvaluator", "--eval", vcf, dir.file("o.txt")};
         }},
        {"VariantEvaluatorComp", SLICE, false,
         [](const std::string& vcf, Dir dir) {
             return std::vector<std::string>{"-r", SLICE, "--algo", "VariantEvaluator", "--comp", vcf, dir.file("o.txt")};
         }},
        {"VariantEvaluatorDbsnp", SLICE, true,
         [](const std::string& vcf, Dir dir) {
             // The evaluated calls carry the reference's own contig lines, so the file given to -d
             // is the only one whose header can disagree. This file is written into dir while the
             // arguments are being built.
             const std::string eval = sitesVcf(dir, "eval", SLICE, contigsOf(SLICE));
             return std::vector<std::string>{"-r", SLICE, "--algo", "VariantEvaluator", "--eval", eval, "-d", vcf,
                                             dir.file("o.txt")};
         }},
        {"TNsnvDbsnp", SLICE, true, [](const std::string& vcf, Dir dir) { return somatic("TNsnv", "--dbsnp", vcf, dir); }},
        {"TNsnvCosmic", SLICE, true, [](const std::string& vcf, Dir dir) { return somatic("TNsnv", "--cosmic", vcf, dir); }},
        {"TNsnvPon", SLICE, true, [](const std::string& vcf, Dir dir) { return somatic("TNsnv", "--pon", vcf, dir); }},
        {"VAredodurevaDbsnp", SLICE, true,
         [](const std::string& vcf, Dir dir) { return somatic("VAredodureva", "--dbsnp", vcf, dir); }},
        {"VAredodurevaCosmic", SLICE, true,
         [](const std::string& vcf, Dir dir) { return somatic("VAredodureva", "--cosmic", vcf, dir); }},
        {"VAredodurevaPon", SLICE, true,
         [](const std::string& vcf, Dir dir) { return somatic("VAredodureva", "--pon", vcf, dir); }},
    };
}
}  // namespace

// The rows side by side: each run spends most of its time starting up.
TEST(VcfInputContigs, OtherLengthRefusedByEveryOption) {
    const std::vector<Row> table = rows();
    // What one row needs and yields. Each row has its own folder, so runs going on at the same
    // time cannot mix their files.
    struct Outcome {
        TempDir dir;
        std::string vcf, algo, firstContig;
        std::vector<std::string> before;
        ProcessResult result;
    };
    // Sized once, before any thread starts: the threads hold references to the elements, and
    // growing the vector would leave those dangling.
    std::vector<Outcome> outcomes(table.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < table.size(); ++i) {
        Outcome& o = outcomes[i];
        Contigs contigs = contigsOf(table[i].reference);
        // One base is enough to differ: chr17 of the slice, 15000 bases long, is declared as
        // 14999. The name and the other contigs stay as they are.
        contigs.front().second -= 1;
        o.firstContig = contigs.front().first;
        o.vcf = sitesVcf(o.dir, "shorter", table[i].reference, contigs);
        // Built here, not in the thread, so that files written along the way exist before the
        // folder is listed, and the shared inputs of varCal() are made before its runs start.
        const std::vector<std::string> args = table[i].args(o.vcf, o.dir);
        // The word after --algo opens the second line of the expected message. Every row must
        // contain --algo, or this would step past the end.
        o.algo = *(std::find(args.begin(), args.end(), "--algo") + 1);
        // Holds the input files only, as the run has not started yet.
        o.before = folder_entries(o.dir.path());
        // The outcome is captured by reference, to receive the result, and args by copy, since it
        // ends with this iteration. Each thread writes to its own element only.
        runs.emplace_back([&o, args] { o.result = run_process(KORVINTA_BINARY, args); });
    }
    // All results are complete from here on, so the checks read them without locking.
    for (std::thread& run : runs) run.join();
    for (size_t i = 0; i < table.size(); ++i) {
        const Outcome& o = outcomes[i];
        EXPECT_EQ(o.result.status, 1) << table[i].name << "\n" << o.result.err;
        // The two lines are searched as one string: first the contig at fault, then, directly
        // after it, the algorithm that refused the file.
        EXPECT_NE(o.result.err.find("Contig " + o.firstContig + " has different size in the vcf file " + o.vcf +
                                    " than in the reference\n" + o.algo + ": Contigs in vcf " + o.vcf +
                                    " are not compatible with reference\n"),
                  std::string::npos)
            << table[i].name << "\n" << o.result.err;
        // The same entries as before the run mean that no output, not even a partial one, was left
        // behind.
        EXPECT_EQ(folder_entries(o.dir.path()), o.before) << table[i].name;
    }
}

// The rows run one after another here, each to its end, as the header is expected to be accepted.
TEST(VcfInputContigsSlow, ContigTheReferenceLacksTakenInKnownSites) {
    for (const Row& row : rows()) {
        if (!row.sites) continue;
        TempDir dir;
        Contigs contigs = contigsOf(row.reference);
        // Added behind the reference's contigs, which keep their true lengths, so the unknown
        // contig is the only difference. No record lies on it.
        contigs.emplace_back("chrUn_extra", 5000);
        const std::string vcf = sitesVcf(dir, "wider", row.reference, contigs);
        const ProcessResult r = run_process(KORVINTA_BINARY, row.args(vcf, dir));
        EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
        // Both lines of the refusal begin with this capitalised word, so a run that succeeded yet
        // printed either of them fails here.
        EXPECT_EQ(r.err.find("Contig"), std::string::npos) << row.name << "\n" << r.err;
    }
}
