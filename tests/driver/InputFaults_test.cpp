// Damaged or unusual inputs through the real binary: a run either writes
// exactly the input's reads, as samtools reads them, or stops with a message
// naming the input. It never reports success with reads missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "readdata/BamFiles.h"
#include "support/TestSupport.h"

namespace {
const std::string example_dir = std::string(KORVINTA_TEST_DATA) + "/../../examples";
const std::string example_reference = example_dir + "/ref.fa";
const std::string example_sample = example_dir + "/sample_chr17.bam";

ProcessResult read_writer(const std::string& ref, const std::string& input, const std::vector<std::string>& options,
                          const std::string& out) {
    std::vector<std::string> args = {"-r", ref, "-i", input};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--algo", "ReadWriter", out});
    return run_process(KORVINTA_BINARY, args);
}

const std::vector<std::vector<std::string>> piece_options = {
    {"-t", "1"},
    {"-t", "4", "--shard_param", "16384"},
    {"-t", "3", "--shard_param", "5000/1000"},
};

// Where the first chunk of a bin of the first reference starts in a .bai
// (the chunk's start, a virtual offset); npos when the bin has none.
size_t first_chunk_of_bin(const std::string& bai, uint32_t wanted) {
    auto u32 = [&](size_t at) { return load_le<uint32_t>(reinterpret_cast<const uint8_t*>(bai.data() + at)); };
    size_t at = 8;  // magic, reference count
    if (bai.size() < at + 4) return std::string::npos;
    const uint32_t bins = u32(at);
    at += 4;
    for (uint32_t i = 0; i < bins && at + 8 <= bai.size(); ++i) {
        const uint32_t bin = u32(at), chunks = u32(at + 4);
        if (bin == wanted && chunks > 0) return at + 8;
        at += 8 + 16 * size_t(chunks);
    }
    return std::string::npos;
}
}  // namespace

// The in-block part of a chunk's start changed: the chunk of chr17's first
// 16384 bases points past the data of its block, or at its very end, where
// no record starts. samtools fails the first region and reads the second
// from the next block on, leaving out that block's reads; the run stops on
// both, naming the file and the offset, instead of ending the region there
// or going on without the reads before the offset.
TEST(InputFaultsPeer, IndexChunkPastItsBlockStopsTheRunNamingTheOffset) {
    TempDir dir;
    const std::string input = dir.file("bad.bam"), out = dir.file("out.bam");
    std::filesystem::copy_file(example_sample, input);
    const std::string original = read_file(example_sample + ".bai"), bam = read_file(example_sample);
    const size_t chunk = first_chunk_of_bin(original, 4681);
    ASSERT_NE(chunk, std::string::npos);
    const uint64_t block = load_le<uint64_t>(reinterpret_cast<const uint8_t*>(original.data() + chunk)) >> 16;
    // The block's data length: the last field of the block, whose size less
    // one is in its header.
    auto at = [&](size_t offset) { return reinterpret_cast<const uint8_t*>(bam.data() + offset); };
    const size_t block_size = size_t(load_le<uint16_t>(at(block + 16))) + 1;
    const uint32_t length = load_le<uint32_t>(at(block + block_size - 4));
    for (const uint32_t offset : {uint32_t(0xffff), length}) {
        SCOPED_TRACE("in-block offset " + std::to_string(offset));
        std::string bai = original;
        bai[chunk] = char(offset & 0xff);
        bai[chunk + 1] = char(offset >> 8);
        write_file(input + ".bai", bai);
        if (offset > length) {
            EXPECT_NE(run_process(find_program("samtools"), {"view", "-c", input, "chr17:1-100"}).status, 0);
        }
        for (const auto& options : piece_options) {
            SCOPED_TRACE(testing::PrintToString(options));
            const ProcessResult r = read_writer(example_reference, input, options, out);
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.err.find("Failed to read from " + input + ": offset " + std::to_string(offset) +
                                 " in the block at " + std::to_string(block) + " is beyond its " +
                                 std::to_string(length) + " bytes\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// Two reads that traded places under a stale index: the run stops at the
// first read that goes back, however the pieces fall on the Walkers; the
// sorted file under the same index is written whole.
TEST(InputFaultsPeer, ReadsOutOfOrderStopTheRun) {
    TempDir dir;
    const SwappedReads files = make_swapped_reads(dir);
    const std::string ref = dir.file("ref.fa"), out = dir.file("out.bam");
    write_file(ref, ">c1\n" + std::string(60000, 'A') + "\n>c2\n" + std::string(30000, 'C') + "\n");
    samtools({"faidx", ref});
    for (const auto& options : piece_options) {
        SCOPED_TRACE(testing::PrintToString(options));
        ProcessResult r = read_writer(ref, files.swapped, options, out);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(files.swapped + " is not sorted: read r0066 at c1:9901 after c1:19501\n"),
                  std::string::npos)
            << r.err;
        r = read_writer(ref, files.sorted, options, out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(samtools({"view", out}), samtools({"view", files.sorted}));
    }
}

// Reads that samtools sorts and indexes beyond their contig's end belong to
// the contig's last piece: the output holds exactly the input's reads, also
// Realigner's, which writes every read as ReadWriter does.
TEST(InputFaultsPeer, ReadsBeyondTheContigEndAreWritten) {
    TempDir dir;
    const std::string sam = dir.file("beyond.sam"), input = dir.file("beyond.bam"), out = dir.file("out.bam");
    std::istringstream lines(samtools({"view", "-h", example_sample}));
    std::string text;
    int moved = 0;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // Three reads of chr17 (81188 bases) moved to start 50, 100 and 150
        // bases past its end.
        if (line[0] != '@' && fields[2] == "chr17" && fields[5] == "150M" && std::stol(fields[3]) > 40000 &&
            moved < 3) {
            fields[3] = std::to_string(81188 + 50 * ++moved);
            line = fields[0];
            for (size_t i = 1; i < fields.size(); ++i) line += "\t" + fields[i];
        }
        text += line + "\n";
    }
    ASSERT_EQ(moved, 3);
    write_file(sam, text);
    samtools({"sort", "-o", input, sam});
    samtools({"index", input});
    const std::string expected = samtools({"view", input});
    ASSERT_NE(expected.find("\tchr17\t81338\t"), std::string::npos);
    for (const auto& options : piece_options) {
        SCOPED_TRACE(testing::PrintToString(options));
        const ProcessResult r = read_writer(example_reference, input, options, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(samtools({"view", out}) == expected);
        EXPECT_EQ(samtools({"view", "-c", out, "chr17:81189-"}), "3\n");
        std::vector<std::string> args = {"-r", example_reference, "-i", input};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--algo", "Realigner", out});
        const ProcessResult realigned = run_process(KORVINTA_BINARY, args);
        ASSERT_EQ(realigned.status, 0) << realigned.err;
        EXPECT_EQ(samtools({"view", "-c", out}), samtools({"view", "-c", input}));
        EXPECT_EQ(samtools({"view", "-c", out, "chr17:81189-"}), "3\n");
    }
}

// Inputs are read through their index by every Walker at its own place: a
// FIFO, a directory or standard input (here /dev/null) is refused before
// anything is read or written.
TEST(InputFaults, AnInputThatIsNoRegularFileIsRefused) {
    TempDir dir;
    const std::string fifo = dir.file("in.bam"), out = dir.file("out.bam");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& input : {fifo, dir.path(), std::string("-")}) {
        const ProcessResult r = read_writer(example_reference, input, {}, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(input + " is not a regular file\n"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// An input given twice would count every read twice: refused before any
// input is opened, whether the second names it by the same path, through a
// link or as a hard link; the message names both arguments.
TEST(InputFaults, AnInputGivenTwiceIsRefused) {
    TempDir dir;
    const std::string in = dir.file("in.bam"), out = dir.file("out.bam");
    std::filesystem::copy_file(example_sample, in);
    std::filesystem::copy_file(example_sample + ".bai", in + ".bai");
    std::filesystem::create_symlink(in, dir.file("link.bam"));
    std::filesystem::create_hard_link(in, dir.file("hard.bam"));
    std::filesystem::create_hard_link(in + ".bai", dir.file("hard.bam.bai"));
    const std::string other = example_dir + "/normal.bam";
    const struct {
        const char* label;
        std::vector<std::string> inputs;
        std::string message;
    } cases[] = {
        {"the same path", {in, other, in}, "The input -i " + in + " is given twice\n"},
        {"a link", {in, dir.file("link.bam")},
         "The input -i " + dir.file("link.bam") + " is the same file as the input -i " + in + "\n"},
        {"a hard link", {dir.file("hard.bam"), other, in},
         "The input -i " + in + " is the same file as the input -i " + dir.file("hard.bam") + "\n"},
        {"the same path spelled otherwise", {dir.file("./in.bam"), in},
         "The input -i " + in + " is the same file as the input -i " + dir.file("./in.bam") + "\n"},
    };
    const std::vector<std::string> before = folder_entries(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"-r", example_reference};
        for (const std::string& input : c.inputs) args.insert(args.end(), {"-i", input});
        args.insert(args.end(), {"--algo", "ReadWriter", out});
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(folder_entries(dir.path()), before);
    }
    // Two inputs of one content are two inputs.
    std::filesystem::copy_file(in, dir.file("copy.bam"));
    std::filesystem::copy_file(in + ".bai", dir.file("copy.bam.bai"));
    const ProcessResult r = run_process(KORVINTA_BINARY, {"-r", example_reference, "-i", in, "-i", dir.file("copy.bam"),
                                                          "--algo", "ReadWriter", out});
    EXPECT_EQ(r.status, 0) << r.err;
}
