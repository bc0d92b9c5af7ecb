// The pileup caller: its option messages through the real binary, the
// likelihood table's rows, and SNP calls on the caller fixture that do not
// depend on threads or steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/genotyper/Genotyper.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
// Inputs shared by the tests below. The runs write into a TempDir of their own, and the fixtures
// turn up as output paths only in the cases that must be refused.
const std::string ref_slice = test_data("ref_slice.fa");
const std::string caller_bam = test_data("caller_sample.bam");
const std::string known = test_data("caller_known.vcf.gz");

// Puts the driver's options before --algo and the caller's group after it, so the group carries
// both the algorithm's options and, as its last word, the output path. The status is left
// unchecked because failing runs are tested through here too.
ProcessResult run_genotyper(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("Genotyper");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// Keeps the record lines only, so comparisons ignore the header. Each kept line gets its newline
// back, which makes a text with no final newline equal to one that has it.
std::string data_text(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
}

// Compares the whole of stderr, newline included, so an extra warning fails a case as surely as a
// wrong message.
TEST(GenotyperOptions, BadInputFailsWithItsMessage) {
    TempDir dir;
    const std::string out = dir.file("out.vcf.gz");
    const std::vector<std::string> both = {"-r", ref_slice, "-i", caller_bam};
    // Declares chr17 with length 999, which is not the reference's. The header alone has to
    // trigger the message, as there are no records.
    const std::string badContigs = dir.file("bad_contigs.vcf");
    write_file(badContigs,
               "##fileformat=VCFv4.2\n##contig=<ID=chr17,length=999>\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    struct Case {
        std::vector<std::string> driver, group;
        std::string message;
    };
    // The numeric cases sit just outside the accepted ranges: -1 and 256 around base qualities 0
    // to 255, and ploidy 0 and 33. An invalid type is put beside a missing input or output on
    // purpose: whichever message appears shows which check ran first.
    const std::vector<Case> cases = {
        {both, {"--no_such_option", "1", out}, "Genotyper: unknown option --no_such_option\n"},
        {both, {out, "--ploidy"}, "Genotyper: unknown option --ploidy without a value\n"},
        {both, {"--dbsnp", badContigs, out},
         "Contig chr17 has different size in the vcf file " + badContigs + " than in the reference\n"
         "Genotyper: Contigs in vcf " + badContigs + " are not compatible with reference\n"},
        {both, {"--emit_mode", "gvcf", out}, "Genotyper: unknown emit mode gvcf\n"},
        {both, {"--emit_mode", "every", out}, "Genotyper: unknown emit mode every\n"},
        {both, {"--min_base_qual", "256", out}, "Genotyper: invalid min_base_qual 256\n"},
        {both, {"--min_base_qual", "-1", out}, "Genotyper: invalid min_base_qual -1\n"},
        {both, {"--ploidy", "0", out}, "Genotyper: invalid ploidy 0\n"},
        {both, {"--ploidy", "33", out}, "Genotyper: invalid ploidy 33\n"},
        // The output, reference and reads are checked before the type.
        {both, {"--var_type", "0"}, "Genotyper: missing output file\n"},
        {both, {"--var_type", "foo", out, out}, "Genotyper: extra argument after output\n"},
        {{}, {"--var_type", "0", out}, "Genotyper: missing reference and bam input\n"},
        {{"-i", caller_bam}, {"--var_type", "0", out}, "Genotyper: missing reference\n"},
        {{"-r", ref_slice}, {"--var_type", "0", out}, "Genotyper: missing bam input\n"},
        {both, {"--var_type", "0", out}, "Genotyper: invalid variant type\n"},
        {both, {"--var_type", "foo", out}, "Genotyper: invalid variant type\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run_genotyper(c.driver, c.group);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
    }
    // The only entry is the VCF written above, so no failed case may leave an output or a
    // temporary file behind.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"bad_contigs.vcf"});
}

TEST(GenotyperOptions, BadFilesFailAndLeaveNothing) {
    TempDir dir;
    const std::string out = dir.file("out.vcf.gz");
    const std::vector<std::string> both = {"-r", ref_slice, "-i", caller_bam};
    // Copies the bytes of the known sites but not the .tbi beside them, giving a readable file
    // whose only fault is the absent index.
    const std::string unindexed = dir.file("unindexed.vcf.gz");
    write_file(unindexed, read_file(known));
    // Each group ends with its output path. The first two have a missing or unindexed known-sites
    // file, the third an output folder that does not exist, and the rest name an input or its
    // index as the output, which must be refused before anything is written over it.
    const std::vector<std::vector<std::string>> groups = {
        {"--dbsnp", dir.file("none.vcf.gz"), out},
        {"--dbsnp", unindexed, out},
        {dir.file("no/such/out.vcf.gz")},
        {caller_bam},
        {test_data("caller_sample.bam.bai")},
        {"--dbsnp", known, known},
        {"--dbsnp", known, known + ".tbi"},
    };
    for (const auto& group : groups) {
        const ProcessResult result = run_genotyper(both, group);
        EXPECT_EQ(result.status, 1) << group.back() << "\n" << result.err;
        EXPECT_NE(result.err, "");
        // Checked after each group rather than once at the end, so the first failure names the
        // group that left something.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"unindexed.vcf.gz"}) << group.back();
    }
}

TEST(GenotyperOptions, AcceptedValues) {
    TempDir dir;
    const std::vector<std::string> both = {"-r", ref_slice, "-i", caller_bam};
    // Takes the two ends of the base quality range, type names in mixed case, a type given as a
    // number, and an odd ploidy. Only the exit status is checked, not the calls.
    const std::vector<std::vector<std::string>> groups = {
        {"--min_base_qual", "0", "--var_type", "snp"},
        {"--min_base_qual", "255", "--var_type", "Both"},
        {"--var_type", "2", "--emit_mode", "CONFIDENT", "--ploidy", "1"},
        {"-d", known, "--call_conf", "10", "--emit_conf", "5", "--ploidy", "3"},
    };
    for (size_t i = 0; i < groups.size(); ++i) {
        std::vector<std::string> group = groups[i];
        // The output must come last, since a word after it is read as an extra argument. The index
        // gives every group a file of its own.
        group.push_back(dir.file("out" + std::to_string(i) + ".vcf.gz"));
        const ProcessResult result =
            run_genotyper({"-r", ref_slice, "-i", caller_bam, "--interval", "chr20:1-2000"}, group);
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

TEST(GenotyperTable, StridesAndRows) {
    // Four bases taken with repetition give 4, 10, 20 and 35 genotypes at ploidies 1 to 4. The
    // stride at ploidy 4 is 36, one more than the genotypes, so code that walks the rows must step
    // by the stride and not by the genotype count.
    const int strides[] = {4, 10, 20, 36};
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
        BaseLikelihoodTable table;
        table.init_lookup({1, 17, ploidy});
        EXPECT_EQ(table.stride, strides[ploidy - 1]);
        // Rows for two bases at once exist for diploids only; callers have to ask before using
        // pair().
        EXPECT_EQ(table.has_pairs(), ploidy == 2);
    }
    BaseLikelihoodTable haploid;
    haploid.init_lookup({1, 17, 1});
    // No mixing without a second copy: the observed base is right or one
    // particular wrong base.
    const double* row = haploid.single(30, 2);
    // Quality 30 is an error of 0.001 and base 2 is G, so G has log10(0.999), about -0.0004, and
    // each other base a third of the error, log10(0.001 / 3), about -3.48.
    EXPECT_DOUBLE_EQ(row[2], std::log10(1 - 1e-3));
    EXPECT_DOUBLE_EQ(row[0], -3 - std::log10(3.0));
    // Quality 0 means an error of 1: the observed base has probability 0, whose logarithm is minus
    // infinity, and the table must hold that value rather than a floor.
    EXPECT_EQ(haploid.single(0, 1)[1], -INFINITY);

    BaseLikelihoodTable diploid;
    diploid.init_lookup({1, 17, 2});
    // AA, AC, CC, AG, CG, GG, AT, CT, GT, TT: a G favours GG, then AG.
    row = diploid.single(30, 2);
    // The genotype of bases a <= b is at b * (b + 1) / 2 + a, so GG is 2 * 3 / 2 + 2 = 5, the one
    // index left out here.
    for (int g : {0, 1, 2, 3, 4, 6, 7, 8, 9}) EXPECT_LT(row[g], row[5]) << g;
    // Half the reads of AG come from each copy: 0.5 * 0.999 + 0.5 * 0.001 / 3 is 0.49967, within
    // the tolerance of one half once in log10.
    EXPECT_NEAR(row[3], std::log10(0.5), 1e-3);
    // A pair row with one quality 0 is the other base's row but for the mixing.
    EXPECT_NEAR(diploid.pair(0, 30, 1, 2)[5], row[5], 1e-4);
}

TEST(GenotyperRun, SnpCallsDoNotDependOnThreadsOrSteps) {
    TempDir dir;
    std::string first;
    // The first run, on one thread with the default steps, is the baseline. 7919 and 997 are both
    // primes, so their cuts fall at other places than those of 1000/250.
    const std::vector<std::vector<std::string>> drivers = {
        {"-t", "1"},
        {"-t", "3", "--shard_param", "1000/250"},
        {"-t", "2", "--shard_param", "7919/997"},
    };
    for (size_t i = 0; i < drivers.size(); ++i) {
        std::vector<std::string> driver = {"-r", ref_slice, "-i", caller_bam};
        driver.insert(driver.end(), drivers[i].begin(), drivers[i].end());
        const std::string out = dir.file("out" + std::to_string(i) + ".vcf.gz");
        const ProcessResult result = run_genotyper(driver, {"--var_type", "SNP", out});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string text = data_text(output_text(out));
        if (i == 0) {
            first = text;
            // Without a minimum count, runs that all wrote nothing would compare equal and pass.
            EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 5) << text;
        } else {
            EXPECT_EQ(text, first) << i;
        }
    }
}
}  // namespace

namespace {
TEST(GenotyperRun, AllModeWritesEveryPosition) {
    TempDir dir;
    const std::string out = dir.file("all.vcf.gz");
    const ProcessResult result = run_genotyper({"-r", ref_slice, "-i", caller_bam, "--interval", "chr17:1001-1100"},
                                               {"--emit_mode", "all", out});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(data_text(output_text(out)));
    int expected = 1001;
    // The tab after the number matters: without it 1001 would also match 10010. A skipped or
    // doubled position puts every later line out of step.
    for (std::string line; std::getline(lines, line); ++expected)
        EXPECT_EQ(line.rfind("chr17\t" + std::to_string(expected) + "\t", 0), 0u) << line;
    // 1001 plus 100 lines. This catches a text that ends early or runs past the interval, which
    // the loop alone would not.
    EXPECT_EQ(expected, 1101);
}
}  // namespace

namespace {
// The shared sample at about 30x: enough depth for indel candidates, which
// the small fixture does not have.
TEST(GenotyperSlow, BothIsSnpAndIndelRecordsWhateverTheCut) {
    const std::string sharedReference = shared_data("ref.fa");
    const std::string sample = shared_data("sample.bam");
    // Without both shared files the test ends here and checks nothing.
    if (sharedReference.empty() || sample.empty()) return;
    TempDir dir;
    auto call = [&](const std::vector<std::string>& driver, const std::string& type) {
        std::vector<std::string> args = {"-r", sharedReference, "-i", sample};
        args.insert(args.end(), driver.begin(), driver.end());
        // The name is made of the type and the number of driver words, which keeps the four runs
        // apart: BOTH2, BOTH4, SNP2 and INDEL2. A further run with the same type and word count
        // would overwrite one of them.
        const std::string out = dir.file(type + std::to_string(driver.size()) + ".vcf.gz");
        const ProcessResult result = run_genotyper(args, {"--var_type", type, out});
        EXPECT_EQ(result.status, 0) << result.err;
        return data_text(output_text(out));
    };
    const std::string both = call({"-t", "1"}, "BOTH");
    EXPECT_EQ(call({"-t", "8", "--shard_param", "7919/997"}, "BOTH"), both);
    // Merged by position, the SNP record first at a shared position.
    std::istringstream snpLines(call({"-t", "3"}, "SNP")), indelLines(call({"-t", "3"}, "INDEL"));
    std::string merged, snp, indel;
    bool haveSnp = bool(std::getline(snpLines, snp)), haveIndel = bool(std::getline(indelLines, indel));
    int indels = 0;
    // Sorts by contig name as text, then by position as a number. That gives the output's order
    // for chr17 and chr20, but would not for contigs listed as chr2, chr10.
    auto position = [](const std::string& line) {
        const size_t tab = line.find('\t');
        return std::make_pair(line.substr(0, tab), std::stol(line.substr(tab + 1)));
    };
    while (haveSnp || haveIndel) {
        // The <= gives a tie to the SNP. The tests of haveSnp and haveIndel must come first,
        // because position() of an exhausted, empty line would make std::stol throw.
        if (haveSnp && (!haveIndel || position(snp) <= position(indel))) {
            merged += snp + "\n";
            haveSnp = bool(std::getline(snpLines, snp));
        } else {
            merged += indel + "\n";
            ++indels;
            haveIndel = bool(std::getline(indelLines, indel));
        }
    }
    // Makes sure the merge had real work to do; with no indels the comparison would only show that
    // SNP and BOTH agree.
    EXPECT_GT(indels, 100);
    EXPECT_EQ(merged, both);
}
}  // namespace
