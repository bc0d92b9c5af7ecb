// The haplotype caller through the real binary on the small slice: its
// option checks and messages, the merge of partial files, and gVCF runs in
// which every active region becomes reference confidence (assemble mode 5):
// complete, the same for every thread count, and the same joined from
// shards as cut in one run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/AlgoGroups.h"
#include "support/GvcfValidity.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
ProcessResult run_korvinta(const std::vector<std::string>& args) { return run_process(KORVINTA_BINARY, args); }

std::string slice_reference() { return test_data("ref_slice.fa"); }
std::string sample() { return test_data("caller_sample.bam"); }

const std::vector<gvcf_check::Span>& slice_contigs() {
    static const std::vector<gvcf_check::Span> spans{{"chr17", 0, 15000}, {"chr20", 0, 15000}};
    return spans;
}

// A run of the caller over the slice: driver options, then the group.
ProcessResult call(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args{"-r", slice_reference(), "-i", sample(), "--progress", "0"};
    args.insert(args.end(), driver.begin(), driver.end());
    args.insert(args.end(), {"--algo", "Rozazazedu"});
    args.insert(args.end(), group.begin(), group.end());
    return run_korvinta(args);
}

std::string gvcf_run(const TempDir& dir, const std::string& name, const std::vector<std::string>& driver,
                     std::vector<std::string> group = {}) {
    group.insert(group.begin(), {"--emit_mode", "gvcf", "--assemble_mode", "5"});
    group.push_back(dir.file(name));
    const ProcessResult r = call(driver, group);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.file(name);
}

// The cases of a table as groups of one run over the slice
// (support/AlgoGroups.h).
ProcessResult call_groups(const std::vector<std::string>& driver, const std::vector<std::vector<std::string>>& groups) {
    return call(driver, joined_groups("Rozazazedu", groups));
}

std::string record_part(const std::string& text) {
    const size_t at = text.find("\n#CHROM");
    return at == std::string::npos ? text : text.substr(text.find('\n', at + 1) + 1);
}
}  // namespace

TEST(RozazazeduOptions, EachBadOptionEndsTheRunWithItsMessage) {
    TempDir dir;
    write_file(dir.file("other.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=chr20,length=99>\n"
                                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    struct Case {
        std::vector<std::string> group;
        std::string message;
        bool withOutput = true;  // the output path follows the group
    };
    const std::vector<Case> cases{
        {{"--ploidy", "0"}, "Rozazazedu: invalid ploidy 0"},
        {{"--ploidy", "100000"}, "Rozazazedu: invalid ploidy 100000"},
        {{"--min_base_qual", "256"}, "Rozazazedu: invalid min_base_qual 256"},
        {{"--min_base_qual", "-1"}, "Rozazazedu: invalid min_base_qual -1"},
        {{"--fg_min_base_qual", "300"}, "Rozazazedu: invalid fg_min_base_qual 300"},
        {{"--max_alt_alleles", "-2"}, "Rozazazedu: invalid max_alt_alleles -2"},
        {{"--resample_read_len", "0"}, "Rozazazedu: invalid resample_read_len 0"},
        {{"--resample_read_len", "-5"}, "Rozazazedu: invalid resample_read_len -5"},
        // The assembly options' ranges are the somatic caller's: no negative
        // count or size, a ratio in [0, 1].
        {{"--phmm_chunk_size", "-1"}, "Rozazazedu: invalid phmm_chunk_size -1"},
        {{"--prune_factor", "-1"}, "Rozazazedu: invalid prune_factor -1"},
        {{"--assemble_mode", "-1"}, "Rozazazedu: invalid assemble_mode -1"},
        {{"--resample_depth", "-1"}, "Rozazazedu: invalid resample_depth -1"},
        {{"--fg_min_depth", "-1"}, "Rozazazedu: invalid fg_min_depth -1"},
        {{"--fg_min_indel_support", "-1"}, "Rozazazedu: invalid fg_min_indel_support -1"},
        {{"--fg_min_snp_support", "-1"}, "Rozazazedu: invalid fg_min_snp_support -1"},
        {{"--fg_min_scaffold_support", "-1"}, "Rozazazedu: invalid fg_min_scaffold_support -1"},
        {{"--fg_max_haplotype", "-1"}, "Rozazazedu: invalid fg_max_haplotype -1"},
        {{"--fg_min_indel_ratio", "1.5"}, "Rozazazedu: invalid fg_min_indel_ratio 1.5"},
        {{"--fg_min_snp_ratio", "-0.5"}, "Rozazazedu: invalid fg_min_snp_ratio -0.5"},
        {{"--fg_min_snp_ratio", "inf"}, "Rozazazedu: invalid fg_min_snp_ratio inf"},
        {{"--emit_mode", "maybe"}, "Rozazazedu: unknown emit mode maybe"},
        {{"--gq_bands", "20-10"}, "Rozazazedu: invalid GQ bands 20-10"},
        // Not read as far as it parses: the bands from 60 would be lost.
        {{"--gq_bands", "1-60;60-99"}, "Rozazazedu: invalid GQ bands 1-60;60-99"},
        // GQ is at most 99: a header line for each of two million bands, or
        // for two thousand million, is refused at once.
        {{"--gq_bands", "1-2000000"}, "Rozazazedu: invalid GQ bands 1-2000000"},
        {{"--gq_bands", "1-2000000000"}, "Rozazazedu: invalid GQ bands 1-2000000000"},
        {{"--pcr_indel_model", "MILD"}, "Rozazazedu: invalid PCR indel model MILD"},
        {{"--no_such_option", "1"}, "Rozazazedu: unknown option"},
        {{"--ploidy"}, "Rozazazedu: unknown option", false},  // no argument
        {{"-d", dir.file("other.vcf")}, "Rozazazedu: Contigs in vcf " + dir.file("other.vcf") +
                                            " are not compatible with reference"},
        {{"--emit_mode", "GVCF", "--ploidy", "1", "--phasing", "1"},
         "Rozazazedu: phasing is only support for diploid samples"},
        // The first bad option ends the parse.
        {{"--ploidy", "-3", "--min_base_qual", "999"}, "Rozazazedu: invalid ploidy -3"},
        {{"--merge"}, "Rozazazedu: missing output file", false},
        {{dir.file("a.vcf"), dir.file("b.vcf")}, "Rozazazedu: extra argument after output", false},
        {{"--merge", dir.file("a.vcf"), dir.file("b.vcf")},
         "Rozazazedu: --merge must not have input reference or bam files", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> group = c.group;
        if (c.withOutput) group.push_back(dir.file("out.vcf.gz"));
        const ProcessResult r = call({}, group);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(access(dir.file("out.vcf.gz").c_str(), F_OK), -1) << c.message;
    }
}

TEST(RozazazeduOptions, InputsMissingOrNotForThisMode) {
    TempDir dir;
    const std::string out = dir.file("out.g.vcf.gz");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"-i", sample(), "--algo", "Rozazazedu", out}, "Rozazazedu: missing reference"},
        {{"-r", slice_reference(), "--algo", "Rozazazedu", out}, "Rozazazedu: missing bam input"},
        {{"--algo", "Rozazazedu", out}, "Rozazazedu: missing reference and bam input"},
        {{"--algo", "Rozazazedu", "--merge", out}, "Rozazazedu: no partial files for merge"},
        {{"-r", slice_reference(), "-i", sample(), "-i", test_data("caller_normal.bam"), "--algo", "Rozazazedu",
          "--emit_mode", "gvcf", out},
         "Only a single sample is allowed in GVCF emit mode"},
        {{"--algo", "Rozazazedu", "--merge", out, dir.file("missing.g.vcf.gz")}, dir.file("missing.g.vcf.gz")},
        // Without traversal a caller can only merge: the run used to end
        // with status 0 and no output.
        {{"--passthru", "-r", slice_reference(), "-i", sample(), "--algo", "Rozazazedu", out},
         "Algo Rozazazedu does not support non-traversal mode"},
        {{"--passthru", "-r", slice_reference(), "-i", sample(), "--algo", "Genotyper", out},
         "Algo Genotyper does not support non-traversal mode"},
        {{"--passthru", "-r", test_data("ridororid_ref.fa"), "--algo", "RIDOrorid", "-v",
          test_data("ridororid_A.g.vcf.gz"), out},
         "Algo RIDOrorid does not support non-traversal mode"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_korvinta(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(access(out.c_str(), F_OK), -1) << c.message;
    }
}

TEST(RozazazeduGvcf, HeaderFollowsTheModeAndPloidy) {
    TempDir dir;
    const std::string diploid = output_text(gvcf_run(dir, "two.g.vcf.gz", {"--interval", "chr20:1-2000"}));
    for (const char* key : {"ID=AC,", "ID=AF,", "ID=AN,", "ID=FS,", "ID=SOR,", "ID=QD,", "ID=MQ,", "ID=MQ0,"})
        EXPECT_EQ(diploid.find(std::string("##INFO=<") + key), std::string::npos) << key;
    EXPECT_NE(diploid.find("##INFO=<ID=RAW_MQ,"), std::string::npos);
    EXPECT_NE(diploid.find("##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"Physical phasing haplotype "
                           "information, describing how the alternate alleles are phased in relation to one "
                           "another\">"),
              std::string::npos);
    EXPECT_NE(diploid.find("##FORMAT=<ID=PID,Number=1,Type=String,Description=\"Physical phasing ID information"),
              std::string::npos);
    EXPECT_EQ(diploid.find("LowQual"), std::string::npos);  // both confidences are 0 in gvcf mode

    const std::string haploid =
        output_text(gvcf_run(dir, "one.g.vcf.gz", {"--interval", "chr20:1-2000"}, {"--ploidy", "1"}));
    EXPECT_EQ(haploid.find("ID=PGT"), std::string::npos);

    const std::vector<std::string> variantGroup{"--call_conf", "50", dir.file("v.vcf.gz")};
    const ProcessResult r = call({"--interval", "chr20:1-2000"}, variantGroup);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string variant = output_text(dir.file("v.vcf.gz"));
    EXPECT_EQ(variant.find("ID=PGT"), std::string::npos);  // phasing is a gvcf matter
    EXPECT_NE(variant.find("##INFO=<ID=AC,"), std::string::npos);
    EXPECT_EQ(variant.find("##INFO=<ID=MQ0,"), std::string::npos);
    EXPECT_NE(variant.find("##FILTER=<ID=LowQual"), std::string::npos);
}

// A band list taken runs with each of its bands as a header line, blanks
// around its numbers allowed; the bad ones are in the options' table.
TEST(RozazazeduGvcf, GqBandListsTakenWhole) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"1-3,3-99/40", "0-1 1-2 2-3 3-43 43-83 83-2147483647"},
        {" 1-3 , 3- 99/ 40 ,99 ", "0-1 1-2 2-3 3-43 43-83 83-99 99-2147483647"},
    };
    std::vector<std::vector<std::string>> groups;
    for (const auto& [bands, keys] : cases)
        groups.push_back({"--emit_mode", "gvcf", "--assemble_mode", "5", "--gq_bands", bands,
                          dir.file("bands" + std::to_string(groups.size()) + ".g.vcf.gz")});
    const ProcessResult r = call_groups({"--interval", "chr20:1-2000"}, groups);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string got;
        for (const std::string& line : split_text(output_text(groups[i].back()), '\n'))
            if (line.starts_with("##GVCFBlock"))
                got += (got.empty() ? "" : " ") + line.substr(11, line.find('=') - 11);
        EXPECT_EQ(got, cases[i].second) << cases[i].first;
    }
}

TEST(RozazazeduGvcf, EveryPositionOnceWhateverTheThreads) {
    TempDir dir;
    const std::string one = output_text(gvcf_run(dir, "t1.g.vcf.gz", {"-t", "1"}));
    const std::vector<std::string> faults = gvcf_check::gvcf_faults(one, slice_contigs());
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_NE(one.find("END="), std::string::npos);
    const std::string four = output_text(gvcf_run(dir, "t4.g.vcf.gz", {"-t", "4"}));
    EXPECT_TRUE(same_text(record_part(four), record_part(one)));
    // Pieces far smaller than a region's padding: still complete.
    const std::string small =
        output_text(gvcf_run(dir, "small.g.vcf.gz", {"-t", "3", "--shard_param", "700/100"}));
    const std::vector<std::string> smallFaults = gvcf_check::gvcf_faults(small, slice_contigs());
    EXPECT_TRUE(smallFaults.empty()) << smallFaults.front();
}

TEST(RozazazeduGvcf, ShardsJoinedByMergeEqualOneRunCutAlike) {
    TempDir dir;
    const std::string whole = gvcf_run(dir, "whole.g.vcf.gz", {"-t", "2", "--shard_param", "7000/1000"});
    std::vector<std::string> parts;
    for (const char* shard : {"chr17", "chr20:1-7000", "chr20:7001-15000"}) {
        parts.push_back(gvcf_run(dir, "part" + std::to_string(parts.size()) + ".g.vcf.gz",
                                 {"-t", "2", "--shard", shard, "--shard_param", "7000/1000"}));
    }
    std::vector<std::string> args{"--algo", "Rozazazedu", "--merge", dir.file("joined.g.vcf.gz")};
    args.insert(args.end(), parts.begin(), parts.end());
    const ProcessResult r = run_korvinta(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text(record_part(output_text(dir.file("joined.g.vcf.gz"))), record_part(output_text(whole))));
    EXPECT_EQ(access(dir.file("joined.g.vcf.gz.tbi").c_str(), F_OK), 0);
}

TEST(RozazazeduGvcf, MergeRefusesAnOutputAmongItsInputsAndWaitsForTheWholeCommandLine) {
    TempDir dir;
    const std::string part = gvcf_run(dir, "part.g.vcf.gz", {"--shard", "chr20:1-3000"});
    const std::string before = read_file(part);
    ProcessResult r = run_korvinta({"--algo", "Rozazazedu", "--merge", part, part});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(part), before);
    // A later group's error leaves no merged output behind.
    r = run_korvinta({"--algo", "Rozazazedu", "--merge", dir.file("joined.g.vcf.gz"), part, "--algo", "Rozazazedu",
                  "--no_such_option", dir.file("x.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(access(dir.file("joined.g.vcf.gz").c_str(), F_OK), -1);
    // A damaged partial file is named.
    write_file(dir.file("damaged.g.vcf.gz"), before.substr(0, before.size() / 2));
    r = run_korvinta({"--algo", "Rozazazedu", "--merge", dir.file("joined.g.vcf.gz"), dir.file("damaged.g.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged.g.vcf.gz"), std::string::npos) << r.err;
    EXPECT_EQ(access(dir.file("joined.g.vcf.gz").c_str(), F_OK), -1);
}

TEST(RozazazeduDebug, DbglocPrintsTheRegionsItOverlaps) {
    TempDir dir;
    const std::string out = dir.file("out.g.vcf.gz");
    const std::vector<std::string> args{"env", "dbgloc=chr20:1000-1500,chr20:x#2", KORVINTA_BINARY, "-r",
                                        slice_reference(), "-i", sample(), "--progress", "0", "--algo", "Rozazazedu",
                                        "--emit_mode", "gvcf", "--assemble_mode", "5", out};
    const ProcessResult r = run_process("/usr/bin/env", {args.begin() + 1, args.end()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every region line names a region near the debug interval, and level 2
    // adds its clips.
    size_t regions = 0, clips = 0;
    for (const std::string& line : gvcf_check::split_fields(r.err, '\n')) {
        if (line.rfind("@chr20:", 0) == 0) {
            ++regions;
            const unsigned begin = unsigned(std::stoul(line.substr(7)));
            EXPECT_LT(begin, 1500u + 300u) << line;
        } else if (line.rfind("R", 0) == 0 && line.find('\t') != std::string::npos) {
            ++clips;
        }
    }
    EXPECT_GT(regions, 0u) << r.err;
    EXPECT_GT(clips, 0u);
}

// The numbers at the edges of their ranges (the shared assembly options'
// are the somatic caller's; fg_extend_softclip_thresh and phasing take any
// int, and a ratio lies in [0, 1]): no crash.
TEST(RozazazeduOptions, NumbersAtTheEdgesOfTheirRangesRunThrough) {
    TempDir dir;
    std::vector<std::vector<std::string>> edges;
    std::vector<std::string> names;
    for (const char* value : {"0", "2147483647"}) {
        const char* ratio = value[0] == '0' ? "0" : "1";
        const char* any = value[0] == '0' ? "-2147483648" : value;
        std::vector<std::vector<std::string>> groups{
            {"--assemble_mode", "3", "--prune_factor", value, "--phmm_chunk_size", value, "--resample_depth", value,
             "--phasing", any, "--fg_min_depth", value, "--fg_min_indel_support", value, "--fg_min_snp_support",
             value, "--fg_min_scaffold_support", value, "--fg_max_haplotype", value, "--fg_extend_softclip_thresh",
             any, "--fg_min_indel_ratio", ratio, "--fg_min_snp_ratio", ratio},
            {"--assemble_mode", value},
            {"--assemble_mode", "1", "--resample_depth", value},
        };
        for (std::vector<std::string>& group : groups) {
            group.insert(group.begin(), {"--emit_mode", "gvcf"});
            group.push_back(dir.file("edge" + std::to_string(edges.size()) + ".g.vcf.gz"));
            names.push_back(group[2] + " " + value);
            edges.push_back(group);
        }
    }
    const ProcessResult r = call_groups({"--interval", "chr17:1-5000,chr20:1-3000"}, edges);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < edges.size(); ++i) {
        const std::vector<std::string> faults =
            gvcf_check::gvcf_faults(output_text(edges[i].back()), {{"chr17", 0, 5000}, {"chr20", 0, 3000}});
        EXPECT_TRUE(faults.empty()) << names[i] << ": " << faults.front();
    }
}

// The assembly options are read by the parser the somatic caller shares:
// the values the germline caller took before and still takes give the
// records they gave before (kept in the fixture), byte for byte.
TEST(RozazazeduOptions, SharedOptionsAtTheirEdgesCallAsBefore) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> groups;  // options, records
    for (const std::string& line : split_text(read_file(test_data("rozazazedu_option_edges.txt")), '\n')) {
        if (line.starts_with("##") || line.empty()) continue;
        if (line.starts_with("# ")) groups.emplace_back(line.substr(2), "");
        else if (!groups.empty()) groups.back().second += line + "\n";
    }
    ASSERT_EQ(groups.size(), 4u);
    std::vector<std::vector<std::string>> runs;
    for (const auto& [options, records] : groups) {
        runs.push_back(split_text(options, ' '));
        runs.back().push_back(dir.file("out" + std::to_string(runs.size()) + ".vcf"));
    }
    const ProcessResult r = call_groups({"-t", "2", "--interval", "chr17:1-6000"}, runs);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < groups.size(); ++i) {
        const auto& [options, records] = groups[i];
        SCOPED_TRACE(options);
        std::string got;
        for (const std::string& line : split_text(read_file(runs[i].back()), '\n'))
            if (!line.empty() && !line.starts_with("#")) got += line + "\n";
        EXPECT_EQ(got, records);
    }
}

// An output that cannot be written fails the run and leaves nothing of it:
// a folder that does not exist, and a full disk (whose node is kept).
TEST(RozazazeduGvcf, UnwritableOutputLeavesNothing) {
    TempDir dir;
    ProcessResult r = call({}, {"--emit_mode", "gvcf", "--assemble_mode", "5", dir.file("none/out.g.vcf.gz")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(folder_entries(dir.path()).empty());

    const std::string device = full_device(dir, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    const std::string path = dir.file("out.g.vcf.gz");
    ASSERT_EQ(symlink(device.c_str(), path.c_str()), 0);
    r = call({"-t", "4"}, {"--emit_mode", "gvcf", "--assemble_mode", "5", path});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    for (const std::string& entry : folder_entries(dir.path()))
        EXPECT_TRUE(entry == "full" || entry == "out.g.vcf.gz") << entry;
}

// Regions with haplotypes are called: the same records for every thread
// count and cut of the likelihoods into tasks, and a complete gVCF.
TEST(RozazazeduCalls, SameRecordsWhateverTheThreadsAndTasks) {
    TempDir dir;
    auto records = [&](const std::string& name, const std::vector<std::string>& driver,
                       std::vector<std::string> group) {
        group.push_back(dir.file(name));
        const ProcessResult r = call(driver, group);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return record_part(output_text(dir.file(name)));
    };
    const std::string one = records("t1.vcf.gz", {"-t", "1"}, {});
    EXPECT_NE(one.find("\t0/1:"), std::string::npos);
    EXPECT_TRUE(same_text(records("t4.vcf.gz", {"-t", "4"}, {}), one));
    EXPECT_TRUE(same_text(records("c1.vcf.gz", {"-t", "4"}, {"--phmm_chunk_size", "1"}), one));
    EXPECT_TRUE(same_text(records("c0.vcf.gz", {"-t", "4"}, {"--phmm_chunk_size", "0"}), one));
    records("t4.g.vcf.gz", {"-t", "4", "--shard_param", "2000/500"}, {"--emit_mode", "gvcf"});
    const std::string gvcf = output_text(dir.file("t4.g.vcf.gz"));
    const std::vector<std::string> faults = gvcf_check::gvcf_faults(gvcf, slice_contigs());
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_NE(gvcf.find(",<NON_REF>\t"), std::string::npos);  // a variant record beside its blocks
}

// Callers of one run share the annotators but not their keys: each output is
// the one its caller writes alone (the pileup caller's AC, AF, AN and QD
// once reached the gVCF records, whose header does not define them).
TEST(RozazazeduCalls, BesideAnotherCallerTheSameAsAlone) {
    TempDir dir;
    const std::vector<std::string> inputs{"-r", slice_reference(), "-i", sample(), "--progress", "0"};
    const std::vector<std::vector<std::string>> groups{
        {"Genotyper", dir.file("g.vcf.gz")},
        {"Rozazazedu", "--emit_mode", "gvcf", dir.file("r.g.vcf.gz")},
        {"Rozazazedu", dir.file("r.vcf.gz")},
    };
    std::vector<std::string> together = inputs;
    for (const auto& group : groups) {
        together.push_back("--algo");
        together.insert(together.end(), group.begin(), group.end());
    }
    const ProcessResult both = run_korvinta(together);
    ASSERT_EQ(both.status, 0) << both.err;
    for (const auto& group : groups) {
        SCOPED_TRACE(group.back());
        const std::string shared = output_text(group.back());
        std::vector<std::string> alone = inputs;
        alone.push_back("--algo");
        alone.insert(alone.end(), group.begin(), group.end() - 1);
        alone.push_back(group.back() + ".alone.vcf.gz");
        const ProcessResult single = run_korvinta(alone);
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_TRUE(same_text(shared, output_text(alone.back())));
    }
}
