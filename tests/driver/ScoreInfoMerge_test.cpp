// Lines keyed anywhere in the genome, written by pieces in no order and
// merged by VcfMerger at the end of a real run (the test-only algorithm
// TestScoreInfo): one sorted, indexed file whatever the threads and pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestSupport.h"

namespace {
ProcessResult run_merge(const std::string& reference, std::vector<std::string> driver, const std::string& out,
                        const std::string& max_lines, const std::string& first_line = "") {
    std::vector<std::string> args = {"-r", reference};
    args.insert(args.end(), driver.begin(), driver.end());
    for (const char* word : {"--algo", "TestScoreInfo", "--max_lines"}) args.push_back(word);
    args.push_back(max_lines);
    if (!first_line.empty()) {
        args.push_back("--first_line");
        args.push_back(first_line);
    }
    args.push_back(out);
    return run_process(KORVINTA_TEST_DRIVER, args);
}

std::string text_of(const std::string& path) {
    if (path.size() < 3 || path.compare(path.size() - 3, 3, ".gz") != 0) return read_file(path);
    return run_process("/bin/sh", {"-c", "gzip -dc < \"$0\"", path}).out;
}

// The data lines are in (contig order, numeric position, bytes) order.
void expect_sorted(const std::string& text, const std::vector<std::string>& contig_order) {
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < contig_order.size(); ++i) rank[contig_order[i]] = i;
    std::istringstream in(text);
    std::string line, previous;
    size_t lines = 0;
    auto key = [&rank](const std::string& l) {
        const size_t tab = l.find('\t');
        return std::make_tuple(rank.at(l.substr(0, tab)), std::stoul(l.substr(tab + 1)), l);
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (!previous.empty()) {
            EXPECT_LE(key(previous), key(line)) << previous << " / " << line;
        }
        previous = line;
        ++lines;
    }
    EXPECT_GT(lines, 100u);
}
}  // namespace

TEST(ScoreInfoMergePeer, OneSortedIndexedFileWhateverTheThreadsAndPieces) {
    const std::string reference = test_data("ref_slice.fa");
    TempDir dir;
    std::string first;
    struct Case {
        std::vector<std::string> driver;
        std::string max_lines;
    };
    const std::vector<Case> cases = {
        {{"-t", "1"}, "100000"},
        {{"-t", "8", "--shard_param", "3000/500"}, "20"},
        {{"-t", "3", "--shard_param", "1000/100"}, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.driver) + " max_lines " + c.max_lines);
        const std::string out = dir.file("score.vcf.gz");
        ProcessResult r = run_merge(reference, c.driver, out, c.max_lines);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = text_of(out);
        if (first.empty()) first = text;
        EXPECT_TRUE(text == first) << "the merged text differs between runs";
        expect_sorted(text, {"chr17", "chr20"});
        // The index names the contigs in the run's order, as the data holds them.
        EXPECT_EQ(run_process(find_program("tabix"), {"-l", out}).out, "chr17\nchr20\n");
        // Nothing temporary is left beside the output.
        for (const std::string& name : folder_entries(dir.path()))
            EXPECT_EQ(name.find("_tmp_"), std::string::npos) << name;
        const std::string copy = dir.file("copy.vcf.gz");
        std::filesystem::copy_file(out, copy, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(run_process(find_program("tabix"), {"-f", "-p", "vcf", copy}).status, 0);
        for (const char* region : {"chr17", "chr20:1-4000", "chr17:7000-7100", "chr20:14000-"})
            EXPECT_EQ(run_process(find_program("tabix"), {out, region}).out,
                      run_process(find_program("tabix"), {copy, region}).out)
                << region;
    }
}

// A piece line whose position is none (0, negative, no number) stops the
// run as the merger takes the piece in, naming the piece file and the line:
// it would reach the output's index as no start at all. Nothing is left:
// not the output, not a piece file, not a temporary file of the merger.
TEST(ScoreInfoMerge, LineWithoutPositionEndsTheRun) {
    const std::string reference = test_data("ref_slice.fa");
    for (const char* position : {"0", "-5", "x12", "12x", "4294967297"}) {
        for (const char* name : {"score.vcf.gz", "score.vcf"}) {
            SCOPED_TRACE(std::string(position) + " " + name);
            TempDir dir;
            const std::string out = dir.file(name);
            const std::string line = std::string("chr20\t") + position + "\t*\t*\t*\t*\t*\t1;2;3;4;bad";
            ProcessResult r = run_merge(reference, {"-t", "2", "--shard_param", "3000/500"}, out, "20", line);
            EXPECT_EQ(r.status, 255) << r.err;
            EXPECT_NE(r.err.find("VcfMerger: bad position at line 1 of file " + out + "_0\n"), std::string::npos)
                << r.err;
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{});
        }
    }
}

// More contigs than the merger has groups, and a plain output read back.
TEST(ScoreInfoMergeSlow, ManyContigsPlainOutput) {
    TempDir dir;
    const std::string reference = dir.file("many.fa");
    std::string fasta, fai;
    std::vector<std::string> names;
    size_t offset = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "c" + std::to_string(1000 + i);
        const std::string header = ">" + name + "\n";
        std::string bases;
        for (int j = 0; j < 2000; ++j) bases += "ACGT"[(i * 7 + j * 13) % 4];
        fai += name + "\t2000\t" + std::to_string(offset + header.size()) + "\t2000\t2001\n";
        fasta += header + bases + "\n";
        offset = fasta.size();
        names.push_back(name);
    }
    write_file(reference, fasta);
    write_file(reference + ".fai", fai);
    const std::string out = dir.file("score.vcf");
    ProcessResult r = run_merge(reference, {"-t", "4", "--shard_param", "5000/1000"}, out, "3");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sorted(read_file(out), names);
    EXPECT_TRUE(std::filesystem::exists(out + ".idx"));
}
