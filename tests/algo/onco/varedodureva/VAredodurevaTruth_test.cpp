// VAredodureva on the shared tumor/normal pair, both through our duplicate
// marking first: bcftools reads the output, whose sample columns are TUMOR
// and NORMAL; every somatic truth site lies inside an active region cut by
// the tracker (from the dbgloc listing), whatever the thread count; the
// share of the genome the regions cover is printed. Skipped without
// ../shared/data. Also the peers' view of the output on the small fixtures,
// whole and in small pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/CallerPeerChecks.h"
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
// for the tests of this file.
struct MarkedPair {
    TempDir dir;
    std::string tumor = dir.file("tumor.bam"), normal = dir.file("normal.bam");
};

void mark_pair(const std::string& reference, const MarkedPair& pair) {
    const std::string tumorIn = shared_data("tumor.bam"), normalIn = shared_data("normal.bam");
    std::thread markTumor(
        [&] { caller_test::mark_duplicates(reference, tumorIn, pair.dir.file("t.score"), pair.tumor); });
    caller_test::mark_duplicates(reference, normalIn, pair.dir.file("n.score"), pair.normal);
    markTumor.join();
}

const MarkedPair& marked_pair(const std::string& reference) {
    static MarkedPair pair;
    static bool made = false;
    if (!made) {
        mark_pair(reference, pair);
        made = !::testing::Test::HasFailure();
    }
    return pair;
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
    const std::set<Region> regions = run("8", {});
    const std::set<Region> oneThread = run("1", {});
    // Base qualities of 11 (one of this data's eight bins) are the noisiest
    // that the default min_base_qual of 10 still counts.
    const std::set<Region> above11 = run("4", {"--min_base_qual", "11"});
    unsetenv("dbgloc");
    EXPECT_TRUE(regions == oneThread) << "the active regions depend on the thread count";

    const std::string out = dir.file("8.vcf.gz");
    EXPECT_EQ(peer_ok("bcftools", {"query", "-l", out}), "TUMOR\nNORMAL\n");
    EXPECT_EQ(peer_ok("bcftools", {"view", "-H", out}), "");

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

    const std::string checked = run("*#16");
    EXPECT_EQ(checked.find("getReadLength() == len"), std::string::npos);
    EXPECT_NE(checked.find("reads after filtering:"), std::string::npos);
}

// Whole and in small pieces, bcftools and tabix read the output like any
// other VCF of the run, with the samples TUMOR and NORMAL.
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
        EXPECT_EQ(peer_ok("bcftools", {"view", "-H", out}), "");
        const std::string copy = dir.file("copy.vcf.gz");
        write_file(copy, read_file(out));
        peer_ok("tabix", {"-p", "vcf", copy});
        EXPECT_EQ(peer_ok("tabix", {out, "chr20:1-15000"}), "");
    }
}
}  // namespace
