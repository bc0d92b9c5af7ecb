// VarCal's command line through the real binary: every refusal in the
// order of the checks, with its message and status 1, nothing left behind;
// the numbers read strictly; the model sizes that the variant type chooses.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"

using namespace varcal_test;

namespace {
// Input files of one test, written to its own folder on construction. dir is declared first
// because the constructor passes it to writeVcf, and members are built in the order they are
// declared. The strings keep the paths that the command lines name.
struct Inputs {
    TempDir dir;
    std::string calls, truth, known;
    Inputs() {
        // Both calls carry QD and MQ, the two annotations that group() asks for. The truth file
        // lists both sites, so each call can be matched by the resource that trains the model.
        calls = writeVcf(dir, "calls", {"chr1\t101\t.\tA\tG\t50\tPASS\tQD=3;MQ=60", "chr1\t201\t.\tC\tT\t50\tPASS\tQD=5;MQ=50"});
        truth = writeVcf(dir, "truth", {"chr1\t101\t.\tA\tG\t.\tPASS\t.", "chr1\t201\t.\tC\tT\t.\tPASS\t."});
        // Only the first call's site. The valid run does not use this file; cases add it as a
        // second resource, and one case names its .tbi as an output.
        known = writeVcf(dir, "known", {"chr1\t101\t.\tA\tG\t.\tPASS\t."});
    }
    // The group of a valid run, with extra options before the output.
    std::vector<std::string> group(const std::vector<std::string>& extra = {}) const {
        // Everything a run needs but the output path, which is positional and has to come from the
        // caller as the last item of extra. With no extra the group is therefore the case of a
        // missing output file. The two annotations also set a bound: 2 less one is 1, so
        // --prior_counts 1 is refused as not above 1.
        std::vector<std::string> args{"--algo", "VarCal", "-v", calls, "--resource", truth, "--resource_param",
                                      "truth,known=false,training=true,truth=true,prior=15", "--annotation", "QD",
                                      "--annotation", "MQ", "--tranches_file", dir.file("out.tranches")};
        // The extra options go after the valid ones. A case can thus repeat an option already
        // given, such as a second --tranches_file, and a lone --partsize ends the command line
        // with no value behind it.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// Runs the binary once, with the driver's options ahead of the algorithm's group, and returns its
// exit status and standard error for the caller to judge. No check is made here, so a refusal and
// a success come back alike.
ProcessResult korvinta(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// Each row of the table is one command line and one line it must print. The bad numbers are added
// to an otherwise valid group, so nothing else is there to be refused. The groups spelled out by
// hand leave out several things at once and expect only the first to be named: the one without
// resources also lacks --tranches_file, which pins the order of the checks.
TEST(VarCalOptions, RefusalsNameTheirCauseAndLeaveNothing) {
    Inputs in;
    const std::string ref = reference();
    const std::string out = in.dir.file("out.recal.vcf.gz");
    // Written with write_file alone, so neither a .idx nor a .tbi lies beside it. The same file is
    // tried as the -v input and as a resource, and both must give the same message.
    const std::string noIndex = in.dir.file("noindex.vcf");
    write_file(noIndex, "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t5\t.\tA\tG\t.\t.\t.\n");
    // The text is spelled out to its end because the loop compares whole lines; a part of the
    // message would not match.
    const std::string noIndexMessage = "Failed to find the index of " + noIndex + ": looked for " + noIndex +
                                       ".idx and " + noIndex + ".tbi; a plain VCF needs its .idx, or compress it and "
                                       "index that instead: bgzip -c " + noIndex + " > " + noIndex +
                                       ".gz && tabix -p vcf " + noIndex + ".gz";
    // Two ways for a header to disagree with the reference: this one names a contig the reference
    // lacks, while the next one gives chr1 another length. Each has its own message, and the extra
    // contig is reported twice, by name and then for the file as a whole.
    const std::string foreign = writeVcf(in.dir, "foreign", {"chrX\t5\t.\tA\tG\t.\t.\t."}, {{"chr1", 11600}, {"chrX", 500}});
    const std::string shorter = writeVcf(in.dir, "shorter", {"chr1\t5\t.\tA\tG\t.\t.\t."}, {{"chr1", 11000}});
    const std::string truthParam = "truth,training=true,truth=true,prior=15";
    // NOREF as the first driver item is a marker for the loop below and never reaches the binary:
    // it drops the -r option. Two rows may hold the same command line with different messages, as
    // the two rows on the foreign file do, when one refusal prints two lines.
    struct Case {
        std::vector<std::string> driver;  // after -r REF
        std::vector<std::string> group;
        std::string message;  // a line of standard error
    } cases[] = {
        {{}, in.group({"--bogus", "1", out}), "VarCal: unknown option --bogus"},
        {{}, in.group({"--partsize"}), "VarCal: unknown option --partsize without a value"},
        // The numbers, strictly and with their ranges.
        {{}, in.group({"--partsize", "0", out}), "VarCal: invalid partsize 0"},
        {{}, in.group({"--partsize", "12abc", out}), "VarCal: invalid partsize 12abc"},
        {{}, in.group({"--partsize", " 5", out}), "VarCal: invalid partsize  5"},
        {{}, in.group({"--kmeans_iter", "4294967297", out}), "VarCal: invalid kmeans_iter 4294967297"},
        {{}, in.group({"--max_gaussians", "0", out}), "VarCal: invalid max_gaussians 0"},
        {{}, in.group({"--max_neg_gaussians", "0", out}), "VarCal: invalid max_neg_gaussians 0"},
        {{}, in.group({"--plot_simu_steps", "0", out}), "VarCal: invalid plot_simu_steps 0"},
        {{}, in.group({"--iter_for_marginal", "-2", out}), "VarCal: invalid iter_for_marginal -2"},
        {{}, in.group({"--min_iter", "0", out}), "VarCal: invalid min_iter 0"},
        {{}, in.group({"--max_iter", "3", "--min_iter", "5", out}), "VarCal: invalid min_iter 5: above max_iter 3"},
        {{}, in.group({"--plot_sample_size", "-1", out}), "VarCal: invalid plot_sample_size -1"},
        {{}, in.group({"--prior_counts", "1", out}), "VarCal: invalid prior_counts 1: must be above 1, the number of annotations less one"},
        {{}, in.group({"--shrinkage", "x", out}), "VarCal: invalid shrinkage x"},
        {{}, in.group({"--dirichlet", "inf", out}), "VarCal: invalid dirichlet inf"},
        {{}, in.group({"--max_mq", "1e999", out}), "VarCal: invalid max_mq 1e999"},
        {{}, in.group({"--dirichlet", "0x10", out}), "VarCal: invalid dirichlet 0x10"},
        {{}, in.group({"--tranche", "0", out}), "VarCal: invalid tranche 0"},
        {{}, in.group({"--tranche", "100.5", out}), "VarCal: invalid tranche 100.5"},
        {{}, in.group({"--srand", "9223372036854775808", out}), "VarCal: invalid srand 9223372036854775808"},
        {{}, in.group({"--min_bad_variants", "many", out}), "VarCal: invalid min_bad_variants many"},
        // Counts that would only run out of memory or time: refused above
        // their bounds, before any input is read.
        {{}, in.group({"--max_gaussians", "2147483647", out}), "VarCal: invalid max_gaussians 2147483647: at most 100"},
        {{}, in.group({"--max_gaussians", "101", out}), "VarCal: invalid max_gaussians 101: at most 100"},
        {{}, in.group({"--max_neg_gaussians", "101", out}), "VarCal: invalid max_neg_gaussians 101: at most 100"},
        {{}, in.group({"--plot_simu_steps", "10000", out}), "VarCal: invalid plot_simu_steps 10000: at most 200"},
        {{}, in.group({"--plot_simu_steps", "201", out}), "VarCal: invalid plot_simu_steps 201: at most 200"},
        {{}, in.group({"--kmeans_iter", "2000000000", out}), "VarCal: invalid kmeans_iter 2000000000: at most 1000"},
        {{}, in.group({"--kmeans_iter", "1001", out}), "VarCal: invalid kmeans_iter 1001: at most 1000"},
        {{}, in.group({"--max_iter", "1001", out}), "VarCal: invalid max_iter 1001: at most 1000"},
        {{}, in.group({"--iter_for_marginal", "100000000", out}),
         "VarCal: invalid iter_for_marginal 100000000: at most 1000"},
        {{}, in.group({"--iter_for_marginal", "1001", out}), "VarCal: invalid iter_for_marginal 1001: at most 1000"},
        // Prior weights of 0 or below: a division by 0, the digamma's poles.
        {{}, in.group({"--shrinkage", "0", out}), "VarCal: invalid shrinkage 0: must be above 0"},
        {{}, in.group({"--shrinkage", "-1", out}), "VarCal: invalid shrinkage -1: must be above 0"},
        {{}, in.group({"--dirichlet", "0", out}), "VarCal: invalid dirichlet 0: must be above 0"},
        {{}, in.group({"--dirichlet", "-1", out}), "VarCal: invalid dirichlet -1: must be above 0"},
        {{}, in.group({"--dirichlet", "-0", out}), "VarCal: invalid dirichlet -0: must be above 0"},
        // A variant type that would select no record.
        {{}, in.group({"--var_type", "snps", out}), "VarCal: invalid var_type snps"},
        {{}, in.group({"--var_type", "4", out}), "VarCal: invalid var_type 4"},
        {{}, in.group({"--var_type", "0", out}), "VarCal: invalid var_type 0"},
        // The pairs and lists.
        {{}, in.group({"--annotation", "QD", out}), "VarCal: --annotation QD duplicated"},
        {{}, in.group({"--resource", in.known, "--resource", in.known, out}), "VarCal: --resource_param need follow --resource"},
        {{}, in.group({"--resource_param", "x,prior=2", out}), "VarCal: --resource_param need follow --resource"},
        {{}, in.group({"--resource", in.known, out}), "VarCal: --resource_param need follow --resource"},
        // The checks after the options, in their order.
        {{}, in.group(), "VarCal: missing output file"},
        {{}, in.group({out, out + "2"}), "VarCal: extra argument after output"},
        {{"NOREF"}, in.group({out}), "VarCal: missing reference"},
        {{}, {"--algo", "VarCal", "--resource", in.truth, "--resource_param", truthParam, out}, "VarCal: missing input vcf file"},
        {{}, {"--algo", "VarCal", "-v", in.calls, "--annotation", "QD", out}, "VarCal: missing options --resource and --resource_param"},
        {{}, {"--algo", "VarCal", "-v", in.calls, "--resource", in.truth, "--resource_param", truthParam, out},
         "VarCal: missing option --tranches_file"},
        {{}, {"--algo", "VarCal", "-v", in.calls, "--resource", in.truth, "--resource_param", truthParam, "--tranches_file",
              in.dir.file("t"), out}, "VarCal: missing option --annotation"},
        // The inputs.
        {{}, {"--algo", "VarCal", "-v", in.dir.file("absent.vcf.gz"), out}, "Cannot open file " + in.dir.file("absent.vcf.gz")},
        {{}, {"--algo", "VarCal", "-v", foreign, out}, "Contig chrX from the vcf file " + foreign + " is not present in the reference"},
        {{}, {"--algo", "VarCal", "-v", foreign, out}, "VarCal: Contigs in vcf " + foreign + " are not compatible with reference"},
        {{}, in.group({"--resource", shorter, "--resource_param", "s,known=true", out}),
         "Contig chr1 has different size in the vcf file " + shorter + " than in the reference"},
        {{}, in.group({"-v", noIndex, out}), noIndexMessage},
        {{}, in.group({"--resource", noIndex, "--resource_param", "n,known=true", out}), noIndexMessage},
        {{}, in.group({"--resource", in.known, "--resource_param", "dbsnp", out}), "cannot parse training data source dbsnp"},
        {{}, in.group({"--resource", in.known, "--resource_param", "dbsnp,prior=0", out}),
         "invalid prior=0 in training data source dbsnp,prior=0: the prior must be a number above 0"},
        {{}, in.group({"--resource", in.known, "--resource_param", "dbsnp,training=TRUE", out}),
         "invalid training=TRUE in training data source dbsnp,training=TRUE: a label is true or false"},
        {{}, in.group({"--resource", in.known, "--resource_param", "dbsnp,known=true,traning=true", out}),
         "unknown key traning in training data source dbsnp,known=true,traning=true: the keys are known, training, "
         "bad, truth, consensus and prior"},
        // Outputs that are inputs; a run of shards.
        {{}, in.group({in.calls}), "Cannot write " + in.calls + ": it is the input file " + in.calls},
        {{}, in.group({"--tranches_file", in.truth, out}), "Cannot write " + in.truth + ": it is the input file " + in.truth},
        {{}, in.group({"--plot_file", in.known + ".tbi", "--resource", in.known, "--resource_param", "k,known=true", out}),
         "Cannot write " + in.known + ".tbi: it is the input file " + in.known + ".tbi"},
        {{"--shard", "chr1:1-5000"}, in.group({out}), "Algo VarCal does not support sharded traversal mode"},
    };
    // Taken after the last input file is written and before the first run, so that any difference
    // found later comes from a run. Inputs added below this line would make every case fail.
    const std::vector<std::string> before = folder_entries(in.dir.path());
    // Cases of the same command line (two lines of one refusal) share its
    // run: an instrumented start costs more than the refusal.
    std::map<std::vector<std::string>, ProcessResult> runs;
    for (const Case& c : cases) {
        // The reference is given by default, and a row's own driver options follow it. The test
        // for an empty list has to come first, since driver[0] is read only when there is one.
        std::vector<std::string> driver{"-r", ref};
        if (!c.driver.empty() && c.driver[0] == "NOREF")
            driver.clear();
        else
            driver.insert(driver.end(), c.driver.begin(), c.driver.end());
        // The key is the full argument list, driver part included, so a run is shared only by rows
        // that agree in every argument.
        std::vector<std::string> commandLine = driver;
        commandLine.insert(commandLine.end(), c.group.begin(), c.group.end());
        auto found = runs.find(commandLine);
        // The process starts only when the key is new; emplace then returns the position of the
        // stored result. References into a std::map stay valid as more runs are added.
        if (found == runs.end()) found = runs.emplace(commandLine, korvinta(driver, c.group)).first;
        const ProcessResult& r = found->second;
        const std::string command = c.group.size() > 2 ? c.group[c.group.size() - 2] + " " + c.group.back() : "";
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        // The newline put before the output lets its first line match too, and the ones around the
        // message demand a whole line. So "VarCal: invalid partsize 0" does not pass if the
        // program prints more text after the 0.
        EXPECT_NE(("\n" + r.err).find("\n" + c.message + "\n"), std::string::npos)
            << "expected: " << c.message << "\ngot:\n" << r.err;
        // The snapshot is not renewed and nothing is cleaned up between cases, so a file left by
        // one run fails its own case and those after it. The first failure reported is the one to
        // look at.
        EXPECT_EQ(folder_entries(in.dir.path()), before) << c.message;
    }
}

// Without --max_gaussians the size is 8, or 4 for indels, whether the type is given as a name in
// any of the letter cases tried or as the number 2. A size above 0 wins over the type: INDEL with
// 6 gives 6. A negative one, -7, falls back to 8, although 0 is refused in the test above.
TEST(VarCalOptions, VarTypeChoosesTheModelSize) {
    // Built before the table, since its last row names the truth file. All rows share this folder
    // and write to the same output paths.
    Inputs in;
    struct Case {
        std::vector<std::string> options;
        const char* line;
    } cases[] = {
        {{}, "maxGaussians = 8"},
        {{"--var_type", "indel"}, "maxGaussians = 4"},
        {{"--var_type", "Both"}, "maxGaussians = 8"},
        {{"--var_type", "2"}, "maxGaussians = 4"},
        {{"--var_type", "INDEL", "--max_gaussians", "6"}, "maxGaussians = 6"},
        {{"--max_gaussians", "-7"}, "maxGaussians = 8"},
        {{"--max_gaussians", "3", "--max_gaussians", "5"}, "maxGaussians = 5"},  // the last one given
        {{"--srand", "-1", "--std_thresh", "inf"}, "maxGaussians = 8"},  // no outlier at all
        {{"--srand", "0"}, "maxGaussians = 8"},  // a seed from the random device
        // The largest counts and the smallest weights taken.
        {{"--max_gaussians", "100", "--max_neg_gaussians", "100", "--kmeans_iter", "1000", "--max_iter", "1000",
          "--iter_for_marginal", "1000", "--plot_simu_steps", "200", "--shrinkage", "1e-300", "--dirichlet", "1e-300"},
         "maxGaussians = 100"},
        {{"--resource", in.truth, "--resource_param",
          "t,known=false,training=true,truth=true,bad=false,consensus=false,prior=15"},
         "maxGaussians = 8"},
    };
    for (const Case& c : cases) {
        // A copy, because the rows are const. The output path is appended last, as group()
        // requires. The two --tranche values make a list, and 100 is accepted here where 100.5 is
        // refused above.
        std::vector<std::string> options = c.options;
        // Options that change no output in this part of the run are taken.
        options.insert(options.end(), {"--all_poly", "true", "--target_titv", "2.1", "--min_bad_variants", "10",
                                       "--tranche", "99.5", "--tranche", "100", in.dir.file("out.recal.vcf.gz")});
        const ProcessResult r = korvinta({"-r", reference()}, in.group(options));
        // Accepted: the run reaches its data. Whether a model can be fitted
        // to two points is no matter of the options.
        EXPECT_NE(r.err.find("\ndata size = "), std::string::npos) << r.err;
        // A refused option prints "VarCal: ", not "VarCal failed: ", so it does not satisfy this
        // check, and neither does a run that dies without a message.
        EXPECT_TRUE(r.status == 0 || r.err.find("\nVarCal failed: ") != std::string::npos) << r.err;
        // The newline closes the number: "maxGaussians = 8" must not be satisfied by 80.
        EXPECT_NE(r.err.find(std::string(c.line) + "\n"), std::string::npos) << c.line << "\n" << r.err;
    }
}
}  // namespace
