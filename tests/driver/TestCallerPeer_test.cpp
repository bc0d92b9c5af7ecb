// The test caller's outputs as the peers read them: bcftools parses every
// one without a word, computes the same AN, AC and AF from the genotypes,
// counts the same records and gives known-site IDs where ours are; each
// sample's GT, GQ and PL agree with one another; tabix answers regions over
// our index as over its own, also inside reference blocks. On the small fixtures and, when present, on the shared data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallerPeerChecks.h"
#include "CallerTestSupport.h"
#include "support/TestSupport.h"

using namespace caller_test;

namespace {
// Our IDs from the known sites are bcftools annotate's on a run without
// them, and INFO DB is set exactly where a known record matched. Known
// records may have no ID ("."): a copy with every ID given shows where the
// matches are.
void expect_known_ids(const TempDir& dir, const DataSet& data, size_t samples, const std::string& sites) {
    const std::string named = dir.file("named.vcf.gz");
    peer_ok("bcftools", {"annotate", "--no-version", "--set-id", "+%CHROM\\_%POS", "-Oz", "-o", named, data.known});
    peer_ok("tabix", {"-p", "vcf", named});
    const std::string without = dir.file("without.vcf.gz");
    call_ok(data, samples, sites, without, {{"-t", "4"}, {"--emit_mode", "all"}});
    for (const std::string& known : {data.known, named}) {
        const std::string with = dir.file("with.vcf.gz"), annotated = dir.file("annotated.vcf");
        call_ok(data, samples, sites, with, {{"-t", "4"}, {"--emit_mode", "all", "--dbsnp", known}});
        peer_ok("bcftools", {"annotate", "--no-version", "-a", known, "-c", "ID", "-Ov", "-o", annotated, without});
        const std::vector<std::string> expected = data_lines(read_file(annotated));
        const std::vector<std::string> got = data_lines(output_text(with));
        ASSERT_EQ(got.size(), expected.size()) << known;
        size_t matched = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const std::vector<std::string> ours = split(got[i], '\t'), theirs = split(expected[i], '\t');
            const std::string where = known + " " + ours[0] + ":" + ours[1];
            EXPECT_EQ(ours[2], theirs[2]) << where;
            const bool db = (";" + ours[7] + ";").find(";DB;") != std::string::npos;
            if (known == named) {
                EXPECT_EQ(db, ours[2] != ".") << where << " " << ours[7];
            }
            matched += db;
        }
        EXPECT_GT(matched, 20u) << known;
        EXPECT_LT(matched, got.size()) << known;
    }
}

// Table sites with ALTs changed at every third one, so that some known
// positions carry other alleles than the known record's.
std::string with_other_alleles(const std::string& table) {
    std::string out;
    size_t number = 0;
    for (const std::string& line : split(table, '\n')) {
        std::vector<std::string> fields = split(line, '\t');
        if (++number % 3 == 0 && fields[3].size() == 1 && fields[2].size() == 1)
            fields[3] = fields[2] == "C" ? "G" : "C";
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
        out += "\n";
    }
    return out;
}

// One emit mode's output of a data set through the peers.
void check_output(const DataSet& data, uint32_t spacing, const ModeCase& mode) {
    TempDir dir;
    const bool gvcf = mode.mode == "gvcf";
    const size_t samples = gvcf ? 1 : data.bams.size();
    const std::string sites = dir.file("sites.tsv");
    write_file(sites, make_sites(data, samples, spacing));
    const std::string path = dir.file("out_" + mode.name + mode.suffix);
    call_ok(data, samples, sites, path, {{"-t", "8", "--shard_param", "7919/997"}, mode_options(mode, data.known)});
    expect_peers_agree(dir, path);
}

void check_known_ids(const DataSet& data, uint32_t spacing) {
    TempDir dir;
    const std::string sites = dir.file("sites.tsv");
    write_file(sites, with_other_alleles(make_sites(data, data.bams.size(), spacing)));
    expect_known_ids(dir, data, data.bams.size(), sites);
}

DataSet shared_data_set() {
    DataSet data;
    data.reference = shared_data("ref.fa");
    if (data.reference.empty()) return data;
    data.bams = {shared_data("sample.bam"), shared_data("normal.bam"), shared_data("tumor.bam")};
    data.known = shared_data("known_sites.vcf.gz");
    return data;
}

class CallerOutputPeer : public testing::TestWithParam<ModeCase> {};
class CallerOutputSlow : public testing::TestWithParam<ModeCase> {};
}  // namespace

TEST_P(CallerOutputPeer, PeersReadTheOutput) { check_output(fixture(), 53, GetParam()); }

TEST(KnownSitesPeer, IdsAreBcftoolsAnnotates) { check_known_ids(fixture(), 53); }

// The shared data: three samples, about 3000 known sites and a site every
// 997 bases besides; its gVCF is of sample1 alone.
TEST_P(CallerOutputSlow, PeersReadTheOutputOfTheSharedData) {
    const DataSet data = shared_data_set();
    if (data.reference.empty()) return;
    check_output(data, 997, GetParam());
}

TEST(KnownSitesSlow, IdsAreBcftoolsAnnotatesOnTheSharedData) {
    const DataSet data = shared_data_set();
    if (data.reference.empty()) return;
    check_known_ids(data, 997);
}

INSTANTIATE_TEST_SUITE_P(EmitModes, CallerOutputPeer, testing::ValuesIn(mode_cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(EmitModes, CallerOutputSlow, testing::ValuesIn(mode_cases()),
                         [](const auto& info) { return info.param.name; });

// The shared data cut finely, threaded and sharded: the same text.
TEST(CallerTextSlow, SharedDataTextHoweverTheRunIsCut) {
    const DataSet data = shared_data_set();
    if (data.reference.empty()) return;
    TempDir dir;
    const std::string sites = dir.file("sites.tsv"), oneSample = dir.file("one.tsv");
    write_file(sites, make_sites(data, 3, 997));
    write_file(oneSample, make_sites(data, 1, 997));
    for (const ModeCase& mode : {mode_cases()[0], mode_cases()[2]}) {
        const bool gvcf = mode.mode == "gvcf";
        const size_t samples = gvcf ? 1 : 3;
        const std::string& table = gvcf ? oneSample : sites;
        const std::vector<std::string> algo = mode_options(mode, data.known);
        const std::string expected = call_ok(data, samples, table, dir.file("one" + mode.suffix), {{"-t", "1"}, algo});
        EXPECT_TRUE(same_text(call_ok(data, samples, table, dir.file("cut" + mode.suffix),
                                      {{"-t", "8", "--shard_param", "7919/997"}, algo}),
                              expected))
            << mode.name;
        std::vector<std::string> merge{"--progress", "0", "--algo", "TestCaller", "--merge", dir.file("joined" + mode.suffix)};
        for (const char* shard : {"chr17:1-40000", "chr17:40001-,chr20:1-123456", "chr20:123457-"}) {
            merge.push_back(dir.file("shard" + std::to_string(merge.size()) + mode.suffix));
            call_ok(data, samples, table, merge.back(), {{"-t", "8", "--shard", shard}, algo});
        }
        ProcessResult r = drive(merge);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_text(output_text(dir.file("joined" + mode.suffix)), expected)) << mode.name;
    }
}
