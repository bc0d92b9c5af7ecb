// VCF and gVCF outputs of real runs through the test caller of the writers
// (TestGvcf): the same text however the run is cut into pieces, threads or
// shards; a failed close fails the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/io/IOHandleFactory.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
ProcessResult drive_gvcf(std::vector<std::string> args) { return run_process(KORVINTA_TEST_DRIVER, args); }

std::string reference() { return test_data("ref_slice.fa"); }

// One run of TestGvcf over the reference with extra driver options.
std::string run_output(const TempDir& dir, const std::string& name, const std::vector<std::string>& options,
                       const std::vector<std::string>& algoOptions = {}) {
    std::vector<std::string> args{"-r", reference(), "--progress", "0"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--algo", "TestGvcf"});
    args.insert(args.end(), algoOptions.begin(), algoOptions.end());
    args.push_back(dir.file(name));
    ProcessResult r = drive_gvcf(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.file(name);
}

const std::vector<std::vector<std::string>>& gvcf_cuts() {
    static const std::vector<std::vector<std::string>> table{
        {"-t", "8"},
        {"-t", "8", "--shard_param", "777/100"},
        {"-t", "3", "--shard_param", "100/40"},
        {"-t", "8", "--shard_param", "4096/4096", "--scheduler_capacity", "1"},
    };
    return table;
}
}  // namespace

TEST(GvcfOutput, SameTextHoweverTheRunIsCut) {
    for (const char* mode : {"gvcf", "vcf"}) {
        TempDir dir;
        const std::vector<std::string> algoOptions =
            std::string(mode) == "vcf" ? std::vector<std::string>{"--vcf"} : std::vector<std::string>{};
        const std::string suffix = std::string(mode) == "vcf" ? ".vcf" : ".g.vcf.gz";
        const std::string expected = output_text(run_output(dir, "one" + suffix, {"-t", "1"}, algoOptions));
        ASSERT_NE(expected.find(std::string(mode) == "vcf" ? "\t0/1:" : "END="), std::string::npos);
        for (size_t i = 0; i < gvcf_cuts().size(); ++i) {
            const std::string path = run_output(dir, "cut" + std::to_string(i) + suffix, gvcf_cuts()[i], algoOptions);
            EXPECT_TRUE(same_text(output_text(path), expected)) << mode << " cut " << i;
            EXPECT_EQ(access((path + (suffix == ".vcf" ? ".idx" : ".tbi")).c_str(), F_OK), 0) << path;
        }
        // Only the output and its index stay: the per-piece files are gone.
        EXPECT_EQ(folder_entries(dir.path()).size(), 2 * (gvcf_cuts().size() + 1)) << mode;
    }
}

// Consecutive shards each write a partial gVCF; joined by the writer's
// file merge they give the unsharded run's text.
TEST(GvcfOutput, JoinedShardsGiveTheUnshardedText) {
    const std::vector<std::vector<std::vector<std::string>>> splits{
        {{"--shard", "chr17:1-5000"}, {"--shard", "chr17:5001-15000", "--shard", "chr20:1-3000"},
         {"--shard", "chr20:3001-15000"}},
        {{"--shard", "chr17"}, {"--shard", "chr20:1-14999"}, {"--shard", "chr20:15000-"}},
        {{"--shard", "chr17:1-37", "--shard_param", "10/10"}, {"--shard", "chr17:38-15000,chr20"}},
        // The block chr17:14949-15000 is still pending when chr20 begins,
        // and chr20:1-100 holds two blocks and no record.
        {{"--shard", "chr17:1-14985"}, {"--shard", "chr17:14986-15000,chr20:1-100"}, {"--shard", "chr20:101-"}},
    };
    for (const std::string suffix : {".g.vcf.gz", ".g.vcf"}) {
        TempDir dir;
        const std::string expected = output_text(run_output(dir, "whole" + suffix, {"-t", "1"}));
        for (size_t s = 0; s < splits.size(); ++s) {
            const std::string joined = dir.file("joined" + std::to_string(s) + suffix);
            std::vector<std::string> join{"--progress", "0", "--algo", "TestGvcf", "--join", joined};
            for (size_t i = 0; i < splits[s].size(); ++i) {
                std::vector<std::string> options{"-t", "4"};
                options.insert(options.end(), splits[s][i].begin(), splits[s][i].end());
                join.push_back(run_output(dir, "part" + std::to_string(s) + "_" + std::to_string(i) + suffix, options));
                EXPECT_NE(output_text(join.back()).find("#FGQB\t"), std::string::npos) << join.back();
            }
            ProcessResult r = drive_gvcf(join);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(same_text(output_text(joined), expected)) << suffix << " split " << s;
        }
    }
}

// An output on a full disk: the run fails with the writer's message instead
// of reporting a truncated file as success. Buffered text fails at the
// close; a plain output may fail sooner, when a piece is appended.
TEST(GvcfOutput, FullDiskFailsTheRun) {
    TempDir devices;
    const std::string device = full_device(devices, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    for (const auto& [name, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"full.g.vcf.gz", {}}, {"full.vcf", {"--vcf"}}, {"full.vcf.gz", {"--vcf"}}}) {
        TempDir dir;
        const std::string path = dir.file(name);
        ASSERT_EQ(symlink(device.c_str(), path.c_str()), 0);
        std::vector<std::string> args{"-r", reference(), "-t", "4", "--progress", "0", "--algo", "TestGvcf"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(path);
        ProcessResult r = drive_gvcf(args);
        EXPECT_NE(r.status, 0) << name;
        const bool closing = r.err.find("TestGvcf: failed to close output file " + path + ", No space left on device") !=
            std::string::npos;
        const bool appending =
            r.err.find("TestGvcf: failed to read write to file " + path + ", No space left on device") != std::string::npos;
        EXPECT_TRUE(closing || (appending && name == "full.vcf")) << r.err;
    }
}

// Complete outputs of threaded, finely cut runs against the peer tools:
// bcftools parses them, gzip finds them sound, and tabix answers regions,
// also inside reference blocks, over our .tbi as over its own index.
TEST(GvcfOutputPeer, PeersReadTheOutputs) {
    TempDir dir;
    const std::vector<std::string> regions{"chr17", "chr20", "chr17:1-1", "chr17:40-45", "chr17:776-779",
                                           "chr17:5000-5100", "chr17:14990-", "chr20:1-40", "chr20:7000-7001",
                                           "chr20:14999-15000", "chr20:15001-16000"};
    for (const auto& algoOptions : std::vector<std::vector<std::string>>{{}, {"--vcf"}}) {
        const std::string path = run_output(dir, algoOptions.empty() ? "out.g.vcf.gz" : "out.vcf.gz",
                                            {"-t", "8", "--shard_param", "777/100"}, algoOptions);
        auto run_ok = [](const std::string& tool, const std::vector<std::string>& args) {
            ProcessResult r = run_process(find_program(tool), args);
            EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
            return r.out;
        };
        run_ok("gzip", {"-t", path});
        run_ok("bcftools", {"view", "-Ov", "-o", dir.file("view.vcf"), path});
        EXPECT_EQ(run_ok("tabix", {"-l", path}), "chr17\nchr20\n");
        const std::string copy = dir.file("copy.vcf.gz");
        write_file(copy, read_file(path));
        run_ok("tabix", {"-f", "-p", "vcf", copy});
        for (const std::string& region : regions)
            EXPECT_EQ(run_ok("tabix", {path, region}), run_ok("tabix", {copy, region})) << region;
    }
}
