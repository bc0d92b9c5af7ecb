// The haplotype caller on hard inputs through the real binary: a region of
// over a hundred haplotypes under reads of 1500 bases, a BAM damaged in the
// middle of the run, and what a run leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "support/GvcfValidity.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
std::string faults_reference() { return test_data("ref_slice.fa"); }
std::string faults_sample() { return test_data("caller_sample.bam"); }

ProcessResult caller(const std::string& ref, const std::string& input, const std::vector<std::string>& driver,
                     const std::vector<std::string>& group, const std::string& working_dir = "") {
    std::vector<std::string> args{"-r", ref, "-i", input, "--progress", "0"};
    args.insert(args.end(), driver.begin(), driver.end());
    args.insert(args.end(), {"--algo", "Rozazazedu"});
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args, working_dir);
}

// The BGZF blocks of a file: offset and size of each.
std::vector<std::pair<size_t, size_t>> bgzf_blocks(const std::string& data) {
    std::vector<std::pair<size_t, size_t>> blocks;
    for (size_t at = 0; at + 18 <= data.size();) {
        const size_t size = size_t(load_le<uint16_t>(reinterpret_cast<const uint8_t*>(data.data() + at + 16))) + 1;
        blocks.emplace_back(at, size);
        at += size;
    }
    return blocks;
}
}  // namespace

// m1:2950-3050 of messy_region.bam: every read its own mix of 16 SNVs and
// 4 indels, reads of 150 and 1500 bases (some soft-clipped). Both
// assemblers give the region over a hundred haplotypes (the region line of
// debug level 8 tells R and H), with its likelihoods cut into tasks or
// not; the runs end well with their records, the gVCF complete.
TEST(RozazazeduFaultsSlow, OverAHundredHaplotypesAndLongReadsRunThrough) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> group;
    };
    const std::vector<Case> cases{
        {"threading.vcf.gz", {"--phmm_chunk_size", "300"}},
        {"features.g.vcf.gz", {"--assemble_mode", "3", "--fg_max_haplotype", "2147483647", "--emit_mode", "gvcf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"dbgloc=m1:2950-3050#8",
                                      KORVINTA_BINARY,
                                      "-r",
                                      test_data("messy_region.fa"),
                                      "-i",
                                      test_data("messy_region.bam"),
                                      "-t",
                                      "4",
                                      "--progress",
                                      "0",
                                      "--algo",
                                      "Rozazazedu"};
        args.insert(args.end(), c.group.begin(), c.group.end());
        args.push_back(dir.file(c.name));
        const ProcessResult r = run_process("/usr/bin/env", args);
        ASSERT_EQ(r.status, 0) << r.err;
        size_t most = 0;
        for (const std::string& line : gvcf_check::split_fields(r.err, '\n')) {
            const size_t h = line.rfind("xH");
            if (line.rfind("+m1:", 0) == 0 && h != std::string::npos)
                most = std::max(most, size_t(std::stoul(line.substr(h + 2))));
        }
        EXPECT_GE(most, 100u) << r.err;
        const std::string text = output_text(dir.file(c.name));
        EXPECT_NE(text.find("\nm1\t"), std::string::npos);
        if (c.group.back() == "gvcf") {
            const std::vector<std::string> faults = gvcf_check::gvcf_faults(text, {{"m1", 0, 6000}});
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
    }
}

// A BGZF block in the middle of the input damaged: the run stops with the
// reader's message and status 255, whatever the threads, and leaves no
// output and no index behind, as for the other algorithms.
TEST(RozazazeduFaults, DamagedBlockMidRunStopsWithoutOutput) {
    TempDir dir;
    const std::string input = dir.file("damaged.bam");
    std::string bam = read_file(faults_sample());
    const std::vector<std::pair<size_t, size_t>> blocks = bgzf_blocks(bam);
    ASSERT_GE(blocks.size(), 5u);
    // Within the compressed data of the third block (chr17, after the
    // reads of the second).
    const size_t at = blocks[2].first + 18 + blocks[2].second / 3;
    for (size_t i = 0; i < 64; ++i) bam[at + i] = char(bam[at + i] ^ 0x5a);
    write_file(input, bam);
    std::filesystem::copy_file(faults_sample() + ".bai", input + ".bai");
    const std::vector<std::vector<std::string>> drivers{{"-t", "1"}, {"-t", "4", "--shard_param", "2000/500"}};
    for (const auto& driver : drivers) {
        for (const std::string mode : {"variant", "gvcf"}) {
            SCOPED_TRACE(driver[1] + " threads, " + mode);
            const std::string out = dir.file("out/calls.vcf.gz");
            std::filesystem::create_directory(dir.file("out"));
            const ProcessResult r = caller(faults_reference(), input, driver, {"--emit_mode", mode, out});
            EXPECT_EQ(r.status, 255) << r.err;
            EXPECT_NE(r.err.find("Failed to read from " + input + ": zlib error\n"), std::string::npos) << r.err;
            const std::vector<std::string> left = folder_entries(dir.file("out"));
            EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
        }
    }
}

// A run writes its output and index and nothing else, neither in its
// working folder nor beside its output; its part files are gone at the end.
TEST(RozazazeduFaults, RunWritesNothingButItsOutputAndIndex) {
    TempDir work, outputs;
    const std::vector<std::string> driver{"-t", "4", "--shard_param", "3000/500"};
    struct Case {
        const char* name;
        std::vector<std::string> group;
        const char* index;
    };
    const std::vector<Case> cases{
        {"calls.vcf.gz", {}, "calls.vcf.gz.tbi"},
        {"calls.g.vcf.gz", {"--emit_mode", "gvcf"}, "calls.g.vcf.gz.tbi"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder_entries(work.path()).empty());
        ASSERT_EQ(folder_entries(outputs.path()), expected);
        std::vector<std::string> group = c.group;
        group.push_back(outputs.file(c.name));
        const ProcessResult r = caller(faults_reference(), faults_sample(), driver, group, work.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(folder_entries(work.path()).empty()) << testing::PrintToString(folder_entries(work.path()));
        expected.insert(expected.end(), {c.name, c.index});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folder_entries(outputs.path()), expected);
    }
}
