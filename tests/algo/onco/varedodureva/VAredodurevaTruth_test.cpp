// VAredodureva on the shared tumor/normal pair, both through our duplicate
// marking first: bcftools reads the output, whose sample columns are TUMOR
// and NORMAL; every somatic truth site lies inside an active region cut by
// the tracker (from the dbgloc listing), whatever the thread count; the
// share of the genome the regions cover is printed. Skipped without
// ../shared/data. Also the peers' view of the output on the small fixtures,
// whole and in small pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "driver/SomaticTruth.h"
#include "support/BuildTreeCache.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
using caller_test::peer_ok;

struct Region {
    std::string contig;
    unsigned begin = 0, end = 0;  // 0-based, half open
    auto operator<=>(const Region&) const = default;
};

// The active regions of the dbgloc "*" listing: "@contig:start-end ...".
std::set<Region> listed_regions(const std::string& err) {
    std::set<Region> regions;
    for (const std::string& line : split_text(err, '\n')) {
        char contig[64];
        unsigned begin = 0, end = 0;
        if (sscanf(line.c_str(), "@%63[^:]:%u-%u", contig, &begin, &end) == 3) regions.insert({contig, begin - 1, end});
    }
    return regions;
}

// The shared tumor and normal reads through our duplicate marking, made once
// per build for the tests of this file and the other tests of the pair (each
// test runs in a process of its own), and a folder for each test's outputs.
struct MarkedPair {
    TempDir dir;
    std::string tumor, normal;
};

const MarkedPair& marked_pair(const std::string& reference) {
    static MarkedPair pair;
    static bool made = false;
    if (!made) {
        const std::string tumorIn = shared_data("tumor.bam"), normalIn = shared_data("normal.bam");
        std::thread markTumor([&] { pair.tumor = caller_test::marked_duplicates(reference, tumorIn).bam; });
        pair.normal = caller_test::marked_duplicates(reference, normalIn).bam;
        markTumor.join();
        made = !::testing::Test::HasFailure();
    }
    return pair;
}

// A run over the whole pair with the active regions listed (dbgloc, which
// changes no record; nor do the known sites change the regions), made once
// per build for the tests that share it. Its output and its standard error.
struct ListedRun {
    std::string vcf, err;
};

ListedRun listed_run(const std::string& name, const std::string& reference, const MarkedPair& pair,
                     const std::string& level, const std::string& threads, const std::vector<std::string>& options) {
    const std::string known = shared_data("known_sites.vcf.gz");
    const std::string folder = build_tree_cache(
        "varedodureva-" + name, {KORVINTA_BINARY, reference, pair.tumor, pair.normal, known},
        [&](const std::string& made) {
            std::vector<std::string> args = {"-r", reference, "-i", pair.tumor, "-i", pair.normal, "--progress",
                                             "0", "-t", threads, "--algo", "VAredodureva", "--tumor_sample", "tumor1"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {"--normal_sample", "normal1", made + "/out.vcf.gz"});
            setenv("dbgloc", level.c_str(), 1);
            const ProcessResult r = run_process(KORVINTA_BINARY, args);
            unsetenv("dbgloc");
            ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
            write_file(made + "/err.txt", r.err);
        });
    if (::testing::Test::HasFatalFailure()) return {};
    return {folder + "/out.vcf.gz", read_file(folder + "/err.txt")};
}

// At 8 threads with the known sites and every realigned clip checked too
// ("*#16"): the active regions at 8 threads, the realignment check and the
// calls at 8 threads.
ListedRun checked_run(const std::string& reference, const MarkedPair& pair) {
    return listed_run("checked", reference, pair, "*#16", "8", {"--dbsnp", shared_data("known_sites.vcf.gz")});
}

// At one thread with the known sites ("*"): the active regions at one
// thread and the calls at one thread.
ListedRun one_thread_run(const std::string& reference, const MarkedPair& pair) {
    return listed_run("one-thread", reference, pair, "*", "1", {"--dbsnp", shared_data("known_sites.vcf.gz")});
}

TEST(VAredodurevaTruthSlow, TruthSitesLieInActiveRegions) {
    const std::string reference = shared_data("ref.fa");
    if (reference.empty()) return;
    const std::string truth = shared_data("somatic_truth.vcf.gz");
    const MarkedPair& pair = marked_pair(reference);
    if (::testing::Test::HasFatalFailure()) return;
    const TempDir& dir = pair.dir;
    const std::string& tumor = pair.tumor;
    const std::string& normal = pair.normal;
    const ListedRun checked = checked_run(reference, pair);
    if (::testing::Test::HasFatalFailure()) return;
    const ListedRun one = one_thread_run(reference, pair);
    if (::testing::Test::HasFatalFailure()) return;

    setenv("dbgloc", "*", 1);
    auto run = [&](const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"-r", reference, "-i", tumor, "-i", normal, "--progress", "0", "-t", name};
        args.insert(args.end(), {"--algo", "VAredodureva", "--tumor_sample", "tumor1", "--normal_sample", "normal1"});
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.file(name + ".vcf.gz"));
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return listed_regions(r.err);
    };
    // At 8 threads, the listing of the checked run.
    const std::set<Region> regions = listed_regions(checked.err);
    const std::set<Region> oneThread = listed_regions(one.err);
    // Base qualities of 11 (one of this data's eight bins) are the noisiest
    // that the default min_base_qual of 10 still counts.
    const std::set<Region> above11 = run("4", {"--min_base_qual", "11"});
    unsetenv("dbgloc");
    EXPECT_TRUE(regions == oneThread) << "the active regions depend on the thread count";

    EXPECT_EQ(peer_ok("bcftools", {"query", "-l", checked.vcf}), "TUMOR\nNORMAL\n");

    uint64_t genome = 0;
    for (const std::string& line : split_text(read_file(reference + ".fai"), '\n'))
        if (!line.empty()) genome += std::stoull(split_text(line, '\t')[1]);
    for (const auto& [name, listed] : {std::pair{"default", &regions}, std::pair{"min_base_qual 11", &above11}}) {
        uint64_t covered = 0;
        for (const Region& r : *listed) covered += r.end - r.begin;
        printf("active regions (%s): %zu, %llu of %llu bases, %.2f%% of the genome\n", name, listed->size(),
               (unsigned long long)covered, (unsigned long long)genome, 100.0 * double(covered) / double(genome));
        if (listed == &above11) {
            EXPECT_LT(double(covered), 0.10 * double(genome));
        }
        size_t sites = 0;
        for (const std::string& line :
             split_text(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t%REF\n", truth}), '\n')) {
            if (line.empty()) continue;
            const std::vector<std::string> f = split_text(line, '\t');
            const unsigned begin = unsigned(std::stoul(f[1])) - 1, end = begin + unsigned(f[2].size());
            ++sites;
            const bool inside = std::any_of(listed->begin(), listed->end(), [&](const Region& r) {
                return r.contig == f[0] && r.begin <= begin && end <= r.end;
            });
            EXPECT_TRUE(inside) << name << ": " << line;
        }
        EXPECT_EQ(sites, 50u);
    }
}

// The calls against the somatic truth beside the bcftools baseline and
// TNsnv: PASS sensitivity per VAF group for SNVs and indels, precision, F1,
// every false call and missed site of ours with its filters; no PASS call
// at a germline site of the patient; the tumor AF against the truth VAF
// and the tumor AD against bcftools'. The records are the same at 1 and 8
// threads, in small pieces, and as three shards joined; tabix reads the
// pieces' output. Tumor only, every truth site is still called.
TEST(VAredodurevaTruthSlow, SomaticCallsAgainstTruthAndBaseline) {
    using somatic_truth::Variant;
    const std::string reference = shared_data("ref.fa");
    if (reference.empty()) return;
    const MarkedPair& pair = marked_pair(reference);
    if (::testing::Test::HasFatalFailure()) return;
    const TempDir& dir = pair.dir;
    const std::string known = shared_data("known_sites.vcf.gz"), highconf = shared_data("highconf.bed");
    const std::string truthIn = shared_data("somatic_truth.vcf.gz"), germline = shared_data("normal_germline.vcf.gz");
    auto run = [&](const std::string& name, const std::vector<std::string>& driver, bool normal = true) {
        std::vector<std::string> args = {"-r", reference, "-i", pair.tumor, "--progress", "0"};
        if (normal) args.insert(args.end(), {"-i", pair.normal});
        args.insert(args.end(), driver.begin(), driver.end());
        args.insert(args.end(), {"--algo", "VAredodureva", "--tumor_sample", "tumor1", "--dbsnp", known});
        if (normal) args.insert(args.end(), {"--normal_sample", "normal1"});
        // Without a normal nothing reaches the default initial normal LOD.
        else args.insert(args.end(), {"--min_init_normal_lod", "0"});
        args.push_back(dir.file(name + ".vcf.gz"));
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return caller_test::data_lines(output_text(dir.file(name + ".vcf.gz")));
    };
    // Before the threads below start: the runs set the environment.
    const ListedRun one = one_thread_run(reference, pair);
    if (::testing::Test::HasFatalFailure()) return;
    const ListedRun checked = checked_run(reference, pair);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> ours;
    std::string baselineFile;
    std::thread baseline(
        [&] { baselineFile = somatic_truth::shared_bcftools_baseline(reference, pair.tumor, pair.normal); });
    std::thread tumorOnly([&] { run("tumor_only", {"-t", "2"}, false); });
    ours = caller_test::data_lines(output_text(checked.vcf));
    EXPECT_EQ(caller_test::data_lines(output_text(one.vcf)), ours) << "the records depend on the thread count";
    const std::vector<std::string> pieces = run("pieces", {"-t", "4", "--shard_param", "7919/1000"});
    EXPECT_EQ(pieces, ours) << "the records depend on the pieces";
    caller_test::expect_tabix_agrees(dir, dir.file("pieces.vcf.gz"), output_text(dir.file("pieces.vcf.gz")));
    std::set<std::string> seen;
    for (const std::string& line : pieces) EXPECT_TRUE(seen.insert(line).second) << line;
    std::vector<std::string> joined;
    for (const char* shard : {"chr17", "chr20:1-350000", "chr20:350001-700000"}) {
        const std::vector<std::string> part = run("shard", {"-t", "4", "--shard", shard});
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, ours) << "three shards joined differ from one run";
    baseline.join();
    tumorOnly.join();

    auto normalised = [&](const std::string& input, const std::string& name) {
        caller_test::normalise_calls(reference, highconf, input, dir.file(name));
        return read_file(dir.file(name));
    };
    peer_ok("bcftools", {"view", "-f", "PASS", "-Oz", "-o", dir.file("pass.vcf.gz"), checked.vcf});
    const std::string truthText = normalised(truthIn, "truth.norm.vcf");
    const std::string passText = normalised(dir.file("pass.vcf.gz"), "pass.norm.vcf");
    const std::string allText = normalised(checked.vcf, "all.norm.vcf");
    const std::string baseText = normalised(baselineFile, "base.norm.vcf");
    // TNsnv's SNVs on the same pair, for its F1 beside ours: the run its own
    // tests score.
    {
        const std::string tnsnv = somatic_truth::shared_tnsnv_run(reference, pair.tumor, pair.normal, known).vcf;
        if (::testing::Test::HasFatalFailure()) return;
        peer_ok("bcftools", {"view", "-f", "PASS", "-Oz", "-o", dir.file("tnsnv.pass.vcf.gz"), tnsnv});
    }
    const std::string tnsnvText = normalised(dir.file("tnsnv.pass.vcf.gz"), "tnsnv.norm.vcf");

    for (bool snvs : {true, false}) {
        const char* kind = snvs ? "SNV" : "indel";
        const auto truth = somatic_truth::variants_of(truthText, snvs);
        const auto mine = somatic_truth::variants_of(passText, snvs);
        const auto every = somatic_truth::variants_of(allText, snvs);
        const auto theirs = somatic_truth::variants_of(baseText, snvs);
        ASSERT_EQ(truth.size(), snvs ? 40u : 10u);
        const somatic_truth::Score a = somatic_truth::score(truth, mine), b = somatic_truth::score(truth, theirs);
        printf("%s PASS: TP %zu FP %zu FN %zu precision %.4f sensitivity %.4f F1 %.4f\n", kind, a.tp, a.fp, a.fn,
               a.precision(), a.recall(), a.f1());
        printf("%s bcftools baseline: TP %zu FP %zu FN %zu precision %.4f sensitivity %.4f F1 %.4f\n", kind, b.tp,
               b.fp, b.fn, b.precision(), b.recall(), b.f1());
        std::map<std::string, std::pair<int, int>> byVaf;  // found, all
        for (const auto& [v, f] : truth) {
            std::pair<int, int>& group = byVaf[somatic_truth::info_value(f[7], "VAF")];
            group.first += mine.count(v) ? 1 : 0;
            ++group.second;
        }
        for (const auto& [vaf, counts] : byVaf) printf("  VAF %s: %d of %d\n", vaf.c_str(), counts.first, counts.second);
        for (const auto& [v, f] : mine)
            if (!truth.count(v)) printf("  FP %s:%d %s>%s %s\n", v.contig.c_str(), v.pos, v.ref.c_str(), v.alt.c_str(), f[7].c_str());
        for (const auto& [v, f] : truth) {
            if (mine.count(v)) continue;
            const auto call = every.find(v);
            printf("  FN %s:%d %s>%s VAF %s: %s\n", v.contig.c_str(), v.pos, v.ref.c_str(), v.alt.c_str(),
                   somatic_truth::info_value(f[7], "VAF").c_str(),
                   call == every.end() ? "no record" : ("filters " + call->second[6]).c_str());
        }
        EXPECT_GE(a.recall(), snvs ? 0.95 : 0.9) << kind;
        EXPECT_GE(a.precision(), 0.95) << kind;
        // The indels' F1 may trail the baseline's by one site: a one-unit
        // contraction of a tandem repeat is filtered, true or not.
        EXPECT_GE(a.f1(), b.f1() - (snvs ? 0.0 : 0.06)) << kind;
        if (snvs) {
            const somatic_truth::Score t = somatic_truth::score(truth, somatic_truth::variants_of(tnsnvText, true));
            printf("SNV TNsnv PASS: TP %zu FP %zu FN %zu precision %.4f sensitivity %.4f F1 %.4f\n", t.tp, t.fp, t.fn,
                   t.precision(), t.recall(), t.f1());
            EXPECT_GE(a.f1(), t.f1());
        }
    }

    // No PASS call at a germline site of the patient.
    somatic_truth::expect_no_call_at_germline_sites(germline, dir.file("pass.vcf.gz"));

    // The tumor's AF against the truth's VAF and the fraction bcftools
    // sees (one read of an overlapping pair, as our AF counts pairs), and
    // its AD against bcftools' with both mates counted, as our AD counts
    // them; mapping quality >= 1, base quality >= 5.
    std::map<std::pair<std::string, int>, std::vector<std::string>> ourTumor;  // AF, AD by site
    for (const std::string& line :
         split_text(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t[%AF\t%AD\t]\n", "-s", "TUMOR",
                                         checked.vcf}),
                    '\n'))
        if (!line.empty()) {
            const std::vector<std::string> f = split_text(line, '\t');
            ourTumor[{f[0], std::stoi(f[1])}] = {f[2], f[3]};
        }
    const auto truthSnvs = somatic_truth::variants_of(truthText, true);
    const auto truthIndels = somatic_truth::variants_of(truthText, false);
    std::map<Variant, std::vector<std::string>> truth(truthSnvs.begin(), truthSnvs.end());
    truth.insert(truthIndels.begin(), truthIndels.end());
    std::string sites;
    for (const auto& [v, f] : truth) sites += v.contig + "\t" + std::to_string(v.pos) + "\n";
    write_file(dir.file("sites.txt"), sites);
    // bcftools' AD per truth allele.
    auto peer_ad = [&](const std::string& options) {
        std::map<Variant, std::vector<int>> depths;
        const std::string text = peer_ok(
            "sh", {"-c", "bcftools mpileup " + options + " -a AD -q 1 -Q 5 -R '" + dir.file("sites.txt") + "' -f '" +
                             reference + "' '" + pair.tumor + "' 2>/dev/null | bcftools norm -m- -f '" + reference +
                             "' 2>/dev/null | bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t[%AD]\\n'"});
        for (const std::string& line : split_text(text, '\n')) {
            if (line.empty()) continue;
            const std::vector<std::string> f = split_text(line, '\t');
            const std::vector<std::string> ad = split_text(f[4], ',');
            depths[Variant{f[0], std::stoi(f[1]), f[2], f[3]}] = {std::stoi(ad[0]), std::stoi(ad[1])};
        }
        return depths;
    };
    const auto pairsOnce = peer_ad(""), everyMate = peer_ad("-x");
    size_t vafClose = 0, afClose = 0, afCompared = 0, adClose = 0, adCompared = 0;
    for (const auto& [v, f] : truth) {
        const auto call = ourTumor.find({v.contig, v.pos});
        if (call == ourTumor.end()) continue;
        const double af = std::stod(call->second[0]);
        const double vaf = std::stod(somatic_truth::info_value(f[7], "VAF"));
        vafClose += std::fabs(af - vaf) <= 0.1;
        const auto once = pairsOnce.find(v);
        if (once != pairsOnce.end() && once->second[0] + once->second[1] > 0) {
            const double seen = double(once->second[1]) / double(once->second[0] + once->second[1]);
            ++afCompared;
            afClose += std::fabs(af - seen) <= 0.1;
            if (std::fabs(af - seen) > 0.1)
                printf("  AF %s:%d ours %.3f bcftools %.3f truth VAF %.2f\n", v.contig.c_str(), v.pos, af, seen, vaf);
        }
        const auto every = everyMate.find(v);
        if (every == everyMate.end()) continue;
        const std::vector<std::string> mine = split_text(call->second[1], ',');
        ++adCompared;
        const bool close = std::abs(every->second[0] - std::stoi(mine[0])) <= 2 &&
                           std::abs(every->second[1] - std::stoi(mine[1])) <= 2;
        adClose += close;
        if (!close)
            printf("  AD %s:%d %s>%s bcftools %d,%d ours %s\n", v.contig.c_str(), v.pos, v.ref.c_str(), v.alt.c_str(),
                   every->second[0], every->second[1], call->second[1].c_str());
    }
    printf("tumor AF within 0.1 of the truth VAF at %zu, of bcftools' fraction at %zu of %zu called truth sites\n",
           vafClose, afClose, afCompared);
    printf("tumor AD within 2 reads of bcftools at %zu of %zu truth sites\n", adClose, adCompared);
    EXPECT_GE(afCompared, 45u);
    EXPECT_GE(double(afClose), 0.9 * double(afCompared));
    EXPECT_GE(adCompared, 45u);
    EXPECT_GE(double(adClose), 0.9 * double(adCompared));

    // Tumor only: every truth site has a record; with no normal to clear
    // every record is at germline risk.
    const std::string onlyText = normalised(dir.file("tumor_only.vcf.gz"), "tumor_only.norm.vcf");
    size_t records = 0, trueRecords = 0;
    for (bool snvs : {true, false})
        for (const auto& [v, f] : somatic_truth::variants_of(onlyText, snvs)) {
            ++records;
            trueRecords += truth.count(v);
            EXPECT_NE(f[6].find("germline_risk"), std::string::npos) << v.contig << ":" << v.pos;
        }
    printf("tumor only: %zu of %zu truth sites called, precision of all records %.4f (%zu)\n", trueRecords,
           truth.size(), records ? double(trueRecords) / double(records) : 0.0, records);
    EXPECT_EQ(trueRecords, truth.size());
}

// Over the regions of the somatic truth sites (dbgloc bit 4), the assembled
// haplotypes of a region that holds a truth allele carry it as an event;
// over the whole sample (bit 16) every realigned clip's CIGARs cover its
// bases, or the run ends with the failed check.
TEST(VAredodurevaTruthSlow, AssembledHaplotypesCarryTheTruthAlleles) {
    const std::string reference = shared_data("ref.fa");
    if (reference.empty()) return;
    const MarkedPair& pair = marked_pair(reference);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string truth = shared_data("somatic_truth.vcf.gz");
    std::vector<std::vector<std::string>> sites;
    std::string regions;
    for (const std::string& line :
         split_text(peer_ok("bcftools", {"query", "-f", "%CHROM\t%POS\t%REF\t%ALT\n", truth}), '\n')) {
        if (line.empty()) continue;
        sites.push_back(split_text(line, '\t'));
        regions += sites.back()[0] + ":" + sites.back()[1] + "-" + sites.back()[1] + ",";
    }
    auto run = [&](const std::string& level) {
        setenv("dbgloc", level.c_str(), 1);
        const ProcessResult r = run_process(
            KORVINTA_BINARY, {"-r", reference, "-i", pair.tumor, "-i", pair.normal, "--progress", "0", "-t", "8",
                              "--algo", "VAredodureva", "--tumor_sample", "tumor1", "--normal_sample", "normal1",
                              pair.dir.file("debug.vcf.gz")});
        unsetenv("dbgloc");
        EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        return r.err;
    };
    // Per region of the listing, the events of its haplotypes as printed:
    // "contig:start-end/alt" (0-based, end exclusive).
    struct Listed {
        Region region;
        std::set<std::string> events;
    };
    std::vector<Listed> listed;
    for (const std::string& line : split_text(run(regions.substr(0, regions.size() - 1) + "#4"), '\n')) {
        char contig[64];
        unsigned begin = 0, end = 0;
        if (sscanf(line.c_str(), "@%63[^:]:%u-%u", contig, &begin, &end) == 3) {
            listed.push_back({{contig, begin - 1, end}, {}});
            continue;
        }
        const size_t events = line.find(",events=EventMap{");
        if (listed.empty() || events == std::string::npos || line.find(" : bases=") == std::string::npos) continue;
        const size_t from = events + 17, to = line.find('}', from);
        for (const std::string& event : split_text(line.substr(from, to - from), ','))
            if (!event.empty()) listed.back().events.insert(event);
    }
    size_t carried = 0;
    for (const std::vector<std::string>& site : sites) {
        const unsigned begin = unsigned(std::stoul(site[1])) - 1;
        const std::string event =
            site[0] + ":" + std::to_string(begin) + "-" + std::to_string(begin + site[2].size()) + "/" + site[3];
        const bool found = std::any_of(listed.begin(), listed.end(), [&](const Listed& l) {
            return l.region.contig == site[0] && l.region.begin <= begin && begin < l.region.end &&
                   l.events.count(event);
        });
        if (!found) printf("not assembled: %s\n", event.c_str());
        carried += found;
    }
    printf("truth alleles in the assembled haplotypes: %zu of %zu\n", carried, sites.size());
    EXPECT_GE(carried, 48u);

    const std::string checked = checked_run(reference, pair).err;
    EXPECT_EQ(checked.find("getReadLength() == len"), std::string::npos);
    EXPECT_NE(checked.find("reads after filtering:"), std::string::npos);
}

// Whole and in small pieces, bcftools and tabix read the output like any
// other VCF of the run, with the samples TUMOR and NORMAL; no record twice.
TEST(VAredodurevaRunPeer, PeersReadTheOutput) {
    for (const char* pieces : {"", "7919/1000"}) {
        SCOPED_TRACE(pieces);
        TempDir dir;
        const std::string out = dir.file("out.vcf.gz");
        std::vector<std::string> args = {"-r", test_data("ref_slice.fa"), "-i", test_data("caller_sample.bam"),
                                         "-i", test_data("caller_normal.bam"), "--progress", "0", "-t", "4"};
        if (*pieces) args.insert(args.end(), {"--shard_param", pieces});
        args.insert(args.end(), {"--algo", "VAredodureva", "--tumor_sample", "sample1", "--normal_sample", "normal1",
                                 out});
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string header = peer_ok("bcftools", {"view", "-h", out});
        EXPECT_NE(header.find("\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n"),
                  std::string::npos);
        EXPECT_EQ(peer_ok("bcftools", {"query", "-l", out}), "TUMOR\nNORMAL\n");
        const std::string text = output_text(out);
        const std::vector<std::string> lines = caller_test::data_lines(text);
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(caller_test::data_lines(peer_ok("bcftools", {"view", out})).size(), lines.size());
        std::set<std::string> seen;
        for (const std::string& line : lines) EXPECT_TRUE(seen.insert(line).second) << line;
        caller_test::expect_tabix_agrees(dir, out, text);
    }
}
}  // namespace
