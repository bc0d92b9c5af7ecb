// TNsnv on the shared tumor/normal pair, both through our duplicate marking
// first: the PASS SNVs against the somatic truth (sensitivity per VAF
// group, precision, no call at a germline site of the patient) beside the
// bcftools call baseline any user can run; the depth tracks against
// samtools' view of the reads under the caller's read rules; the tumor read
// counts at the truth sites against bcftools' AD; the same outputs cut
// into small pieces, as bcftools and tabix read them. Skipped without
// ../shared/data.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "driver/SomaticTruth.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
using caller_test::peer_ok;
using somatic_truth::info_value;
using somatic_truth::Score;
using somatic_truth::snvs_of;
using Snv = somatic_truth::Variant;

// The call-stats rows by (contig, 1-based position).
std::map<std::pair<std::string, int>, std::vector<std::string>> call_rows(const std::string& text) {
    std::map<std::pair<std::string, int>, std::vector<std::string>> rows;
    for (const std::string& line : split_text(text, '\n')) {
        // Drops the comment lines and the column header, so that std::stoi below meets a number in
        // the second field. A text without data rows gives an empty map.
        if (line.empty() || line[0] == '#' || line.starts_with("contig\t")) continue;
        std::vector<std::string> f = split_text(line, '\t');
        // The key holds the place alone, without alleles, so a second row at the same place would
        // replace the first.
        rows[{f[0], std::stoi(f[1])}] = f;
    }
    return rows;
}

// A fixedStep track's values by (contig, position).
std::map<std::pair<std::string, int>, int> track(const std::string& text) {
    std::map<std::pair<std::string, int>, int> values;
    std::string contig;
    int position = 0;
    for (const std::string& line : split_text(text, '\n')) {
        if (line.empty() || line.starts_with("track ")) continue;
        if (line.starts_with("fixedStep ")) {
            // Both markers are six characters long, hence the same offset. The contig runs up to
            // the next space, and std::stoi stops by itself at the first character after the
            // number.
            const size_t chrom = line.find("chrom=") + 6, start = line.find("start=") + 6;
            contig = line.substr(chrom, line.find(' ', chrom) - chrom);
            position = std::stoi(line.substr(start));
            continue;
        }
        // The counter moves on with each value line, so one header serves a whole run: after
        // "start=11" three values land at 11, 12 and 13.
        values[{contig, position++}] = std::stoi(line);
    }
    return values;
}

// Labels for the printed summary. The fields themselves are read through the fixed indices below,
// without a look at the table's header, so a column added ahead of them means changing those
// numbers too.
const char* const kCallStatsColumns[] = {"t_ref_count", "t_alt_count"};
constexpr int T_REF_COUNT = 25, T_ALT_COUNT = 26, FAILURE_REASONS = 49;  // 0-based columns
}  // namespace

TEST(TNsnvTruthSlow, SomaticSnvsAgainstTruthAndBaseline) {
    const std::string reference = shared_data("ref.fa");
    if (reference.empty()) return;
    const std::string tumorIn = shared_data("tumor.bam"), normalIn = shared_data("normal.bam");
    const std::string truthIn = shared_data("somatic_truth.vcf.gz"), germline = shared_data("normal_germline.vcf.gz");
    const std::string known = shared_data("known_sites.vcf.gz"), highconf = shared_data("highconf.bed");
    TempDir dir;
    std::string tumor, normal;
    // Marks both samples at the same time. The thread fills tumor while this one fills normal, two
    // separate strings, and tumor may be read only after the join.
    std::thread markTumor([&] { tumor = caller_test::marked_duplicates(reference, tumorIn).bam; });
    normal = caller_test::marked_duplicates(reference, normalIn).bam;
    markTumor.join();

    // Ours, whole (shared with the other tests that score it) and in small
    // pieces.
    const somatic_truth::TnsnvRun whole = somatic_truth::shared_tnsnv_run(reference, tumor, normal, known);
    // A fatal assertion inside a helper leaves just that helper, so the test has to ask for it
    // before it uses the paths in whole.
    if (HasFatalFailure()) return;
    {
        // The same inputs cut into small pieces must give the same text in the table, both depth
        // tracks and the VCF. A value lost, doubled or reordered at a piece border would show in
        // the comparison below.
        const ProcessResult r = run_process(
            KORVINTA_BINARY, {"-r", reference, "-i", tumor, "-i", normal, "-t", "2", "--shard_param", "7919/1000",
                              "--algo", "TNsnv", "--tumor_sample", "tumor1", "--normal_sample", "normal1", "--dbsnp",
                              known, "--call_stats_out", dir.file("pieces.calls.txt"), "--tumor_depth_out",
                              dir.file("pieces.td.wig"), "--normal_depth_out", dir.file("pieces.nd.wig"),
                              dir.file("pieces.vcf.gz")});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const auto& [suffix, path] : {std::pair{".calls.txt", whole.callStats}, std::pair{".td.wig", whole.tumorDepth},
                                       std::pair{".nd.wig", whole.normalDepth}, std::pair{".vcf.gz", whole.vcf}})
        EXPECT_TRUE(same_text(output_text(dir.file(std::string("pieces") + suffix)), output_text(path))) << suffix;
    const std::string piecesText = output_text(dir.file("pieces.vcf.gz"));
    caller_test::expect_tabix_agrees(dir, dir.file("pieces.vcf.gz"), piecesText);
    // A record written by two neighbouring pieces would come up twice; insert then reports false
    // and the line is named.
    std::set<std::string> seen;
    for (const std::string& line : caller_test::data_lines(piecesText)) EXPECT_TRUE(seen.insert(line).second) << line;

    // The baseline: bcftools call on both samples, kept where the tumor is
    // not 0/0 and the normal is.
    const std::string baselineCalls = somatic_truth::shared_bcftools_baseline(reference, tumor, normal);

    peer_ok("bcftools", {"view", "-f", "PASS", "-Oz", "-o", dir.file("pass.vcf.gz"), whole.vcf});
    // Our calls, the baseline and the truth go through the same normalisation and the same
    // highconf regions, so that the three sets can be compared by key.
    caller_test::normalise_calls(reference, highconf, dir.file("pass.vcf.gz"), dir.file("pass.norm.vcf"));
    caller_test::normalise_calls(reference, highconf, baselineCalls, dir.file("base.norm.vcf"));
    caller_test::normalise_calls(reference, highconf, truthIn, dir.file("truth.norm.vcf"));
    const auto truth = snvs_of(read_file(dir.file("truth.norm.vcf")));
    const auto ours = snvs_of(read_file(dir.file("pass.norm.vcf")));
    const auto baseline = snvs_of(read_file(dir.file("base.norm.vcf")));
    // Fatal, because the limits further down mean something else with another number of truth
    // SNVs.
    ASSERT_EQ(truth.size(), 40u);
    const Score mine = somatic_truth::score(truth, ours), theirs = somatic_truth::score(truth, baseline);
    printf("PASS SNVs: TP %zu FP %zu FN %zu precision %.4f recall %.4f F1 %.4f\n", mine.tp, mine.fp, mine.fn,
           mine.precision(), mine.recall(), mine.f1());
    printf("bcftools baseline: TP %zu FP %zu FN %zu precision %.4f recall %.4f F1 %.4f\n", theirs.tp, theirs.fp,
           theirs.fn, theirs.precision(), theirs.recall(), theirs.f1());
    // Keyed by the text of the VAF field, so the groups print in string order, not in numeric
    // order.
    std::map<std::string, std::pair<int, int>> byVaf;  // found, all
    for (const auto& [snv, info] : truth) {
        std::pair<int, int>& group = byVaf[info_value(info, "VAF")];
        group.first += ours.count(snv) ? 1 : 0;
        ++group.second;
    }
    for (const auto& [vaf, counts] : byVaf) printf("  VAF %s: %d of %d\n", vaf.c_str(), counts.first, counts.second);
    const auto rows = call_rows(read_file(whole.callStats));
    // Looks the row up by place, so it can explain a missed truth SNV as well as a false call. The
    // row may be absent, and that is reported instead of failing.
    auto reasons = [&](const Snv& snv) {
        auto row = rows.find({snv.contig, snv.pos});
        return row == rows.end() ? std::string("no call-stats line") : "reasons: " + row->second[FAILURE_REASONS];
    };
    for (const auto& [snv, info] : ours)
        if (!truth.count(snv)) printf("  FP %s:%d %s>%s %s\n", snv.contig.c_str(), snv.pos, snv.ref.c_str(), snv.alt.c_str(), reasons(snv).c_str());
    for (const auto& [snv, info] : truth)
        if (!ours.count(snv)) printf("  FN %s:%d %s>%s VAF %s %s\n", snv.contig.c_str(), snv.pos, snv.ref.c_str(), snv.alt.c_str(), info_value(info, "VAF").c_str(), reasons(snv).c_str());
    // Of 40 truth SNVs, 38 found give exactly 0.95 and pass; 37 give 0.925 and fail.
    EXPECT_GE(mine.recall(), 0.95);
    EXPECT_GE(mine.precision(), 0.95);
    // Ours may trail the baseline's F1 by at most 0.01.
    EXPECT_GE(mine.f1(), theirs.f1() - 0.01);

    // No PASS call at a germline site of the patient.
    somatic_truth::expect_no_call_at_germline_sites(germline, dir.file("pass.vcf.gz"));

    // The tumor's reference and alternate reads at the truth sites, as
    // bcftools counts them (AD with mapping quality >= 1, base quality >= 5).
    std::string sites;
    for (const auto& [snv, info] : truth) sites += snv.contig + "\t" + std::to_string(snv.pos) + "\n";
    write_file(dir.file("sites.txt"), sites);
    // The pipe's exit status is that of bcftools query, and mpileup's messages are dropped. If
    // mpileup stops early, it shows as missing lines, which the check of compared against the
    // truth's size notices.
    const std::string ad = peer_ok("sh", {"-c", "bcftools mpileup -a AD -q 1 -Q 5 -R '" + dir.file("sites.txt") +
                                                    "' -f '" + reference + "' '" + tumor +
                                                    "' 2>/dev/null | bcftools query -f '%CHROM\\t%POS\\t%ALT\\t[%AD]\\n'"});
    size_t close = 0, compared = 0;
    for (const std::string& line : split_text(ad, '\n')) {
        if (line.empty()) continue;
        const std::vector<std::string> f = split_text(line, '\t');
        const std::vector<std::string> alts = split_text(f[2], ','), depths = split_text(f[3], ',');
        // Empty alleles sort ahead of real ones, so the search lands on the truth SNV at this
        // place without knowing its alleles.
        auto truthSnv = truth.lower_bound({f[0], std::stoi(f[1]), "", ""});
        // Counted before the lookup can skip the line, so a truth site without a call-stats row
        // weighs against the share of close sites.
        ++compared;
        auto row = rows.find({f[0], std::stoi(f[1])});
        if (row == rows.end() || truthSnv == truth.end()) continue;
        int altDepth = 0;
        // AD starts with the reference count, so the count of alternate a is at a + 1: with ALT
        // "T,<*>" and AD "30,5,0" a truth allele T gets 5. An allele that bcftools doesn't list
        // keeps 0.
        for (size_t a = 0; a < alts.size(); ++a)
            if (alts[a] == truthSnv->first.alt) altDepth = std::stoi(depths[a + 1]);
        const int refOurs = std::stoi(row->second[T_REF_COUNT]), altOurs = std::stoi(row->second[T_ALT_COUNT]);
        const bool near = std::abs(refOurs - std::stoi(depths[0])) <= 2 && std::abs(altOurs - altDepth) <= 2;
        close += near;
        if (!near)
            printf("  AD %s:%s bcftools %s,%d ours %d,%d\n", f[0].c_str(), f[1].c_str(), depths[0].c_str(), altDepth,
                   refOurs, altOurs);
    }
    printf("%s/%s within 2 reads of bcftools AD at %zu of %zu truth sites\n", kCallStatsColumns[0],
           kCallStatsColumns[1], close, compared);
    EXPECT_EQ(compared, truth.size());
    // At 40 sites this asks for 38 where both counts are within 2 reads.
    EXPECT_GE(double(close), 0.95 * double(compared));

    // The depth tracks on chr17 against samtools' pileup of the same reads
    // under the caller's read rules; the oracle also checks that its plain
    // count is samtools depth's and names the rules that part them.
    const std::string oracle = std::string(KORVINTA_SOURCE_DIR) + "/tests/algo/onco/tnsnv/tnsnv_depth_oracle.py";
    const std::tuple<std::string, std::string, std::string> samples[] = {{"tumor", tumor, whole.tumorDepth},
                                                                         {"normal", normal, whole.normalDepth}};
    std::vector<std::thread> oracles;
    // Name and bam are copied into each thread; what is captured by reference outlives the join
    // below. The file names start with the sample's name, so the two threads don't write over each
    // other.
    for (const auto& [name, bam, wig] : samples)
        oracles.emplace_back([&, name = name, bam = bam] {
            const std::string mpileup = dir.file(name + ".mpileup"), view = dir.file(name + ".sam");
            // Turns off samtools' own filtering: orphans are kept, there is no BAQ and no overlap
            // handling, both quality limits are 0 and depth has no cap. The oracle can then apply
            // the caller's rules itself to the full pileup.
            peer_ok("sh", {"-c", "samtools mpileup -A -B -x -Q 0 -q 0 -d 0 -a --output-QNAME -s --output-extra FLAG "
                                 "-r chr17 -f '" + reference + "' '" + bam + "' 2>/dev/null > '" + mpileup + "'"});
            // 0x704 leaves out unmapped, secondary, QC-failed and duplicate reads, the same flags
            // that mpileup skips by default, so both files describe the same reads.
            peer_ok("sh", {"-c", "samtools view -F 0x704 '" + bam + "' chr17 > '" + view + "'"});
            peer_ok("python3", {oracle, name, mpileup, view, dir.file(name + ".oracle")});
        });
    for (std::thread& thread : oracles) thread.join();
    for (const auto& [name, bam, wig] : samples) {
        SCOPED_TRACE(name);
        const std::string expected = dir.file(name + ".oracle");
        // In samtools depth -Q is the mapping quality and -q the base quality, the reverse of
        // mpileup. These are the same limits as in the AD command above.
        const std::string depth = peer_ok("samtools", {"depth", "-a", "-Q", "1", "-q", "5", "-r", "chr17", bam});
        const auto ourDepth = track(read_file(wig));
        std::map<int, int> samtoolsDepth;
        for (const std::string& line : split_text(depth, '\n'))
            if (!line.empty()) samtoolsDepth[std::stoi(split_text(line, '\t')[1])] = std::stoi(split_text(line, '\t')[2]);
        size_t positions = 0, equal = 0, plainEqual = 0;
        std::map<std::string, long> rules;
        for (const std::string& line : split_text(read_file(expected), '\n')) {
            if (line.empty()) continue;
            const std::vector<std::string> f = split_text(line, '\t');
            const int position = std::stoi(f[1]), want = std::stoi(f[2]), plain = std::stoi(f[3]);
            auto got = ourDepth.find({f[0], position});
            // A position that the track leaves out counts as depth 0.
            const int value = got == ourDepth.end() ? 0 : got->second;
            ++positions;
            equal += value == want;
            // The third number of an oracle line is its plain count. Indexing the map gives 0
            // where samtools depth printed nothing.
            plainEqual += plain == samtoolsDepth[position];
            // The difference is the number of mismatches so far, this one included, so the first
            // ten are printed.
            if (value != want && positions - equal <= 10)
                printf("  %s depth chr17:%d ours %d rules %d samtools %d %s\n", name.c_str(), position, value, want,
                       plain, f.size() > 4 ? f[4].c_str() : "");
            // The optional fifth field holds items such as "rule=3" separated by spaces; their
            // counts are summed per rule over the contig.
            if (f.size() > 4)
                for (const std::string& item : split_text(f[4], ' '))
                    if (!item.empty()) rules[item.substr(0, item.find('='))] += std::stol(item.substr(item.find('=') + 1));
        }
        printf("%s depth: %zu of %zu chr17 positions as the rules give; bases samtools depth counts and the rules "
               "do not:", name.c_str(), equal, positions);
        for (const auto& [rule, count] : rules) printf(" %s %ld", rule.c_str(), count);
        printf("\n");
        // Guards the checks below: an empty or short oracle file would otherwise pass them with
        // few positions or none.
        EXPECT_EQ(positions, 81188u);
        EXPECT_EQ(plainEqual, positions);
        // Of 81188 positions at most 81 may differ.
        EXPECT_GE(double(equal), 0.999 * double(positions));
    }
}
