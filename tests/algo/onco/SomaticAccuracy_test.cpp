// The somatic callers' accuracy where the truth tests of their folders do
// not look: the shared tumor/normal pair as the generator leaves it, with
// its duplicates unmarked (figures printed beside those of the marked runs,
// not asserted: a user who skips the marking gets these), and a pair whose
// somatic alleles stand at fractions of 0.06-0.20, most of them 0.15 or
// less, in an 80x tumor beside a 40x normal (tests/data/lowfrac_*, made by
// make-lowfrac-pair.sh), where the calls after our duplicate marking must
// find the alleles at 0.10 and above without false calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "driver/SomaticTruth.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
using caller_test::peer_ok;
using somatic_truth::Score;
using somatic_truth::Variant;
using Variants = std::map<Variant, std::vector<std::string>>;

struct Pair {
    std::string reference, tumor, normal;
    std::vector<std::string> options;  // the callers' options the pair needs beside the samples
};

struct CallerCase {
    const char* algo;
    bool indels;            // calls indels too, so they count in its figures
    double minRecall;       // at allele fractions of 0.10 and above, on the low-fraction pair
    bool wholeSharedPair;   // cheap enough to run over the whole shared pair
};

const CallerCase kCallers[] = {{"VAredodureva", true, 0.9, false}, {"TNsnv", false, 0.8, true}};

// The caller's PASS records of both samples, normalised as the truth is and
// kept inside regions (a BED), as plain VCF text.
std::string passing_calls(const TempDir& dir, const CallerCase& caller, const Pair& pair, const std::string& regions,
                          const std::string& name, const std::vector<std::string>& driver = {}) {
    const std::string out = dir.file(name + ".vcf.gz"), pass = dir.file(name + ".pass.vcf.gz");
    std::vector<std::string> args = {"-r", pair.reference, "-i", pair.tumor, "-i", pair.normal, "-t", "2",
                                     "--progress", "0"};
    args.insert(args.end(), driver.begin(), driver.end());
    args.insert(args.end(), {"--algo", caller.algo, "--tumor_sample", "tumor1", "--normal_sample", "normal1"});
    args.insert(args.end(), pair.options.begin(), pair.options.end());
    args.push_back(out);
    const ProcessResult r = run_process(KORVINTA_BINARY, args);
    EXPECT_EQ(r.status, 0) << caller.algo << ": " << r.err;
    peer_ok("bcftools", {"view", "-f", "PASS", "-Oz", "-o", pass, out});
    caller_test::normalise_calls(pair.reference, regions, pass, dir.file(name + ".norm.vcf"));
    return read_file(dir.file(name + ".norm.vcf"));
}

// The variants of a normalised text that the caller calls.
Variants called_kinds(const std::string& text, const CallerCase& caller) {
    Variants variants = somatic_truth::variants_of(text, true);
    if (caller.indels) variants.merge(somatic_truth::variants_of(text, false));
    return variants;
}

void print_score(const std::string& label, const Score& s) {
    printf("%s: TP %zu FP %zu FN %zu precision %.4f recall %.4f F1 %.4f\n", label.c_str(), s.tp, s.fp, s.fn,
           s.precision(), s.recall(), s.f1());
}

double truth_vaf(const std::vector<std::string>& record) {
    return std::strtod(somatic_truth::info_value(record[7], "VAF").c_str(), nullptr);
}
}  // namespace

// Both callers on the shared pair without duplicate marking, SNVs and
// indels apart; the figures are for reading beside the marked runs'.
// VAredodureva takes two minutes of CPU over the whole pair, so it runs
// over chr17, chr20:1-120000 and 500 bases around every truth site: every
// truth site counts in its recall, a quarter of the genome in its
// precision. TNsnv runs over the whole pair.
TEST(SomaticAccuracySlow, UnmarkedSharedPair) {
    const std::string reference = shared_data("ref.fa");
    if (reference.empty()) return;
    const Pair pair{reference, shared_data("tumor.bam"), shared_data("normal.bam"),
                    {"--dbsnp", shared_data("known_sites.vcf.gz")}};
    const std::string highconf = shared_data("highconf.bed"), truthIn = shared_data("somatic_truth.vcf.gz");
    TempDir dir;
    // The windows stay clear of the whole stretches, so that no base is
    // listed twice.
    std::string part = "chr17\t0\t81188\nchr20\t0\t120000\n";
    for (const std::string& line : split_text(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\n", truthIn}), '\n')) {
        if (line.empty()) continue;
        const std::vector<std::string> f = split_text(line, '\t');
        const int pos = std::stoi(f[1]);
        if (f[0] == "chr20" && pos - 500 >= 120000)
            part += f[0] + "\t" + std::to_string(pos - 500) + "\t" + std::to_string(pos + 500) + "\n";
    }
    write_file(dir.file("part.bed"), part);
    caller_test::normalise_calls(reference, highconf, truthIn, dir.file("truth.norm.vcf"));
    const std::string truthText = read_file(dir.file("truth.norm.vcf"));
    std::vector<std::string> calls(std::size(kCallers));
    std::vector<std::thread> runs;
    for (size_t i = 0; i < calls.size(); ++i)
        runs.emplace_back([&, i] {
            std::vector<std::string> driver;
            if (!kCallers[i].wholeSharedPair) driver = {"--interval", dir.file("part.bed")};
            calls[i] = passing_calls(dir, kCallers[i], pair, highconf, kCallers[i].algo, driver);
        });
    for (std::thread& run : runs) run.join();
    for (size_t i = 0; i < calls.size(); ++i)
        for (bool snvs : {true, false}) {
            if (!snvs && !kCallers[i].indels) continue;
            const Variants truth = somatic_truth::variants_of(truthText, snvs);
            ASSERT_EQ(truth.size(), snvs ? 40u : 10u);
            print_score(std::string(kCallers[i].algo) + (snvs ? " SNV" : " indel") + " PASS, duplicates unmarked" +
                            (kCallers[i].wholeSharedPair ? "" : ", part of the genome"),
                        somatic_truth::score(truth, somatic_truth::variants_of(calls[i], snvs)));
        }
}

// Both callers on the low-fraction pair after our duplicate marking: the
// share of the truth at expected fractions of 0.10 and above that PASS
// (VAredodureva's SNVs and indels, TNsnv's SNVs), the precision over all
// PASS calls of the kinds each calls, and no PASS call at a germline site
// of the patient. Every miss and false call is printed with its fraction.
TEST(SomaticAccuracySlow, LowFractionPair) {
    const std::string reference = test_data("lowfrac_ref.fa"), windows = test_data("lowfrac_windows.bed");
    TempDir dir;
    const Pair pair{reference, dir.file("tumor.bam"), dir.file("normal.bam"), {}};
    std::thread markTumor([&] {
        caller_test::mark_duplicates(reference, test_data("lowfrac_tumor.bam"), dir.file("t.score"), pair.tumor);
    });
    caller_test::mark_duplicates(reference, test_data("lowfrac_normal.bam"), dir.file("n.score"), pair.normal);
    markTumor.join();
    if (::testing::Test::HasFatalFailure()) return;
    caller_test::normalise_calls(reference, windows, test_data("lowfrac_truth.vcf"), dir.file("truth.norm.vcf"));
    const std::string truthText = read_file(dir.file("truth.norm.vcf"));

    for (const CallerCase& caller : kCallers) {
        SCOPED_TRACE(caller.algo);
        const Variants truth = called_kinds(truthText, caller);
        ASSERT_EQ(truth.size(), caller.indels ? 50u : 40u);
        const Variants calls = called_kinds(passing_calls(dir, caller, pair, windows, caller.algo), caller);
        const Score all = somatic_truth::score(truth, calls);
        size_t high = 0, highFound = 0;
        for (const auto& [v, record] : truth) {
            const bool found = calls.count(v) > 0;
            if (truth_vaf(record) >= 0.10) {
                ++high;
                highFound += found;
            }
            if (!found)
                printf("  %s FN %s:%d %s>%s VAF %.4f\n", caller.algo, v.contig.c_str(), v.pos, v.ref.c_str(),
                       v.alt.c_str(), truth_vaf(record));
        }
        for (const auto& [v, record] : calls)
            if (!truth.count(v))
                printf("  %s FP %s:%d %s>%s %s\n", caller.algo, v.contig.c_str(), v.pos, v.ref.c_str(),
                       v.alt.c_str(), record[7].c_str());
        const double highRecall = high ? double(highFound) / double(high) : 0;
        print_score(std::string(caller.algo) + " PASS, low fractions", all);
        printf("%s recall at VAF >= 0.10: %zu of %zu, %.4f\n", caller.algo, highFound, high, highRecall);
        EXPECT_GE(highRecall, caller.minRecall);
        EXPECT_GE(all.precision(), 0.95);
        somatic_truth::expect_no_call_at_germline_sites(test_data("lowfrac_germline.vcf"),
                                                        dir.file(std::string(caller.algo) + ".pass.vcf.gz"));
    }
}
