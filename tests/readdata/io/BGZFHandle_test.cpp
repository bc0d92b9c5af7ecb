/*
 * Drives a BGZF handle through writing, reading, seeking, copying, cloning, lending and failing.
 * Small helpers write files, walk their raw blocks and turn uncompressed positions into virtual
 * offsets, which hold the block's file address above the low 16 bits and the position within the
 * block in them. Many cases run once without a pool and once with one, and both must give the same
 * bytes, offsets and error texts. A pool is set after the open and before the first read or write.
 * The Peer tests also run the bgzip or gzip programs on the files or take input from them.
 */
#include "readdata/io/BGZFHandle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_coop.h"
#include "support/TestPool.h"
#include "support/TestSupport.h"

namespace {
// The data bytes of a full block. The value stays below 65536, so a position within a block fits
// the low 16 bits of a virtual offset.
constexpr int BLOCK = BgzfCodec::BLOCK_DATA_SIZE;

// SAM-like text: compressible, but not trivially.
std::string sample_text(size_t n, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::string text;
    // The loop below overshoots n by less than one line. A line has at most 124 bytes (9 + 7 + 6 +
    // 1 + 100 + 1), so 200 spare bytes avoid a reallocation.
    text.reserve(n + 200);
    while (text.size() < n) {
        text += "read" + std::to_string(random() % 100000) + "\tchr20\t" + std::to_string(random() % 700000) + "\t";
        for (int i = 0; i < 100; ++i) text += "ACGT"[random() % 4];
        text += "\n";
    }
    // The cut can fall inside a line, so the text need not end with a line feed.
    text.resize(n);
    return text;
}

// Leaves a closed file that ends with the end-of-file block. piece sets the size of the single
// writes, which must not change the file, as blocks are cut by the amount of data and not by the
// calls.
void write_bgzf(const std::string& path, const std::string& data, thread_coop* pool = nullptr,
                const char* mode = "w", size_t piece = SIZE_MAX) {
    BGZFHandle writer;
    ASSERT_EQ(writer.open_stream(path.c_str(), mode), 0);
    if (pool) {
        ASSERT_EQ(writer.set_thread_pool(pool), 0);
    }
    // With the default piece there is one write, after which at is SIZE_MAX and the loop ends.
    // Empty data makes no write at all, so the file then comes from open and close alone.
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        ASSERT_EQ(writer.write(data.data() + at, n), ssize_t(n));
    }
    ASSERT_EQ(writer.close(), 0) << writer.strerror();
}

// One block per piece (each flushed), in the given write mode.
void write_blocks(const std::string& path, const std::vector<std::string>& pieces, const char* mode = "w") {
    BGZFHandle writer;
    ASSERT_EQ(writer.open_stream(path.c_str(), mode), 0);
    for (const std::string& piece : pieces) {
        ASSERT_EQ(writer.write(piece.data(), piece.size()), ssize_t(piece.size()));
        // The flush ends the block, so the next piece starts a new one. A piece longer than BLOCK
        // would still be cut into several blocks.
        ASSERT_EQ(writer.flush(), 0);
    }
    ASSERT_EQ(writer.close(), 0);
}

// Everything a reader hands out until the end or a failure; the failure
// text, if any, goes to error.
std::string read_bgzf(const std::string& path, thread_coop* pool = nullptr, std::string* error = nullptr) {
    BGZFHandle reader;
    EXPECT_EQ(reader.open_stream(path.c_str(), "r"), 0);
    if (pool) {
        EXPECT_EQ(reader.set_thread_pool(pool), 0);
    }
    // The buffer is larger than a block, so one read may be asked for more than a block holds; the
    // loop takes whatever count comes back.
    std::string data, buf(100000, '\0');
    for (;;) {
        ssize_t n = reader.read(buf.data(), buf.size());
        // What was read before the failure is still returned, so a caller can check both the data
        // and the error. error is left untouched on success, so a string that was empty stays
        // empty. Without an error string, a failure fails the test.
        if (n < 0) {
            if (error) *error = reader.strerror();
            else ADD_FAILURE() << path << ": " << reader.strerror();
            break;
        }
        if (n == 0) break;
        data.append(buf.data(), size_t(n));
    }
    EXPECT_EQ(reader.close(), 0);
    return data;
}

// size counts the whole compressed block with header and trailer, isize the bytes it inflates to.
// So offset + size and data_start + isize are the next block's place in the file and in the data.
struct RawBlock {
    size_t offset;
    size_t size;
    uint32_t isize;
    int64_t data_start;  // uncompressed offset of its first byte
};

// Walks a whole, undamaged file from block to block without inflating. Bytes 16 and 17 hold the
// block's size minus one, and its last four bytes the uncompressed length. The end-of-file block
// is listed too: it stores 27, so its size is 28 and its isize 0.
std::vector<RawBlock> blocks_of(const std::string& bytes) {
    std::vector<RawBlock> blocks;
    size_t at = 0;
    int64_t data = 0;
    while (at + 18 <= bytes.size()) {
        // The step through uint8_t keeps bytes above 127 from being sign-extended, which would
        // spoil the combined numbers.
        auto u = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
        size_t size = (u(at + 16) | u(at + 17) << 8) + 1;
        uint32_t isize = u(at + size - 4) | u(at + size - 3) << 8 | u(at + size - 2) << 16 | u(at + size - 1) << 24;
        blocks.push_back({at, size, isize, data});
        at += size;
        data += isize;
    }
    return blocks;
}

// The virtual offset of an uncompressed position, as a reader's tell gives
// it (a block's end is the next block's start).
int64_t voffset_of(const std::vector<RawBlock>& blocks, int64_t position) {
    // The strict comparison sends a position at the end of a block to the next block: position
    // 65280 gives offset 0 in the second block, not 65280 in the first. Blocks without data match
    // no position and are passed over.
    for (const RawBlock& b : blocks)
        if (position < b.data_start + int64_t(b.isize)) return int64_t(b.offset) << 16 | (position - b.data_start);
    // A position at the end of the data belongs to no block and becomes the end of the file, after
    // the end-of-file block.
    return int64_t(blocks.back().offset + blocks.back().size) << 16;
}

// The reverse of voffset_of for addresses where a block starts; for another address, the end of
// the file among them, the result is -1.
int64_t position_of(const std::vector<RawBlock>& blocks, int64_t voffset) {
    for (const RawBlock& b : blocks)
        if (int64_t(b.offset) == voffset >> 16) return b.data_start + (voffset & 0xffff);
    return -1;
}

// A peer tool's path; execv does not search PATH.
std::string tool(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
    return name;
}

// Little-endian, as gzip stores its numbers: value 20 with width 2 writes the bytes 20 and 0. The
// length of bytes does not change, so offsets taken from blocks_of stay valid.
void patch(std::string& bytes, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + size_t(i)] = char(value >> (8 * i));
}
}  // namespace

// With no data there is no write, so the single block in the file comes from the close. The pool
// must not add an empty data block of its own.
TEST(BGZFHandlePeer, EmptyFileIsExactlyTheEndOfFileBlock) {
    TempDir dir;
    TestPool helpers(2);
    // The cast gives both list elements the same type, which the loop needs to deduce its list.
    for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &helpers.pool}) {
        write_bgzf(dir.file("empty.gz"), "", pool);
        EXPECT_EQ(read_file(dir.file("empty.gz")), std::string(reinterpret_cast<const char*>(BgzfCodec::EOF_BLOCK), 28));
        EXPECT_EQ(read_bgzf(dir.file("empty.gz"), pool), "");
    }
    EXPECT_EQ(run_process(tool("gzip"), {"-t", dir.file("empty.gz")}).status, 0);
}

TEST(BGZFHandlePeer, WriteSizesRoundTripAndPeersAgree) {
    TempDir dir;
    // A pool of no threads is not the same as no pool: the handle takes the pool's path, and the
    // blocks must still get compressed.
    TestPool no_thread(0), helpers(3);
    for (size_t size : {size_t(0), size_t(1), size_t(BLOCK - 1), size_t(BLOCK), size_t(BLOCK + 1), size_t(3 * BLOCK + 17)}) {
        SCOPED_TRACE(size);
        std::string data = sample_text(size);
        std::string path = dir.file("out.gz");
        write_bgzf(path, data);
        std::string plain = read_file(path);

        // Blocks are cut at exactly 65280 bytes and the file ends with the
        // end-of-file block.
        std::vector<RawBlock> blocks = blocks_of(plain);
        // The data blocks rounded up, plus the end-of-file block: 65281 bytes give (65281 + 65279)
        // / 65280 + 1 = 3, and 0 bytes give 1.
        ASSERT_EQ(blocks.size(), (size + BLOCK - 1) / BLOCK + 1);
        // The last two blocks are left out, the last data block because it may be short and the
        // end-of-file block because it is empty. Written as i + 2, the condition cannot wrap
        // around when there is one block.
        for (size_t i = 0; i + 2 < blocks.size(); ++i) EXPECT_EQ(blocks[i].isize, uint32_t(BLOCK));
        EXPECT_EQ(plain.substr(plain.size() - 28), std::string(reinterpret_cast<const char*>(BgzfCodec::EOF_BLOCK), 28));

        // Compression on a pool, with threads or without any, and in small
        // writes changes nothing in the file.
        write_bgzf(path, data, &no_thread.pool, "w", 1000);
        EXPECT_EQ(read_file(path), plain);
        write_bgzf(path, data, &helpers.pool);
        EXPECT_EQ(read_file(path), plain);

        EXPECT_EQ(read_bgzf(path), data);
        EXPECT_EQ(read_bgzf(path, &helpers.pool), data);
        ProcessResult peer = run_process(tool("bgzip"), {"-dc", path});
        EXPECT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(peer.out, data);
        EXPECT_EQ(run_process(tool("gzip"), {"-t", path}).status, 0);
    }
}

// Shows through tell when a block leaves the buffer: the upper part is the file address of the
// block being filled, the low 16 bits count the bytes waiting in it. A full block is cut in the
// same write that fills it.
TEST(BGZFHandle, BlocksAreCutDuringTheWrite) {
    TempDir dir;
    std::string data = sample_text(2 * BLOCK);
    BGZFHandle writer;
    ASSERT_EQ(writer.open_stream(dir.file("a.gz").c_str(), "w"), 0);
    ASSERT_EQ(writer.write(data.data(), BLOCK), BLOCK);
    int64_t first = writer.tell();
    EXPECT_GT(first >> 16, 0);  // the full block is in the file already
    EXPECT_EQ(first & 0xffff, 0);
    ASSERT_EQ(writer.write(data.data(), BLOCK + 1), BLOCK + 1);
    EXPECT_EQ(writer.tell() & 0xffff, 1);

    // 64999 bytes join the one already waiting, which makes 65000. Room for 280 more is just there
    // (65280), so the first flush_if_full does nothing; 281 would make 65281, so the second one
    // ends the block.
    ASSERT_EQ(writer.write(data.data(), BLOCK - 281), BLOCK - 281);  // 65000 pending
    int64_t before = writer.tell();
    EXPECT_EQ(writer.flush_if_full(280), 0);
    EXPECT_EQ(writer.tell(), before);
    EXPECT_EQ(writer.flush_if_full(281), 0);
    EXPECT_EQ(writer.tell() & 0xffff, 0);
    EXPECT_GT(writer.tell() >> 16, before >> 16);
    EXPECT_EQ(writer.close(), 0);
}

TEST(BGZFHandle, OffsetsToldWhileWritingFindTheRecords) {
    TempDir dir;
    TestPool helpers(3);
    std::vector<std::string> records;
    std::mt19937 random(3);
    // Lengths run from 1 to 400 bytes, so some records lie across a block border. The record's
    // number is its seed.
    for (int i = 0; i < 3000; ++i) records.push_back(sample_text(1 + random() % 400, unsigned(i)));

    // The offsets an index would record, told between records, with blocks
    // still being compressed on the pool or not.
    std::vector<int64_t> offsets[2];
    for (int use_pool = 0; use_pool < 2; ++use_pool) {
        BGZFHandle writer;
        ASSERT_EQ(writer.open_stream(dir.file("r.gz").c_str(), "w"), 0);
        if (use_pool) {
            ASSERT_EQ(writer.set_thread_pool(&helpers.pool), 0);
        }
        for (const std::string& r : records) {
            // Told before the write, so it is the record's start. With a pool, earlier blocks may
            // still be in compression, yet the address depends on their compressed sizes, so tell
            // has to account for them.
            offsets[use_pool].push_back(writer.tell());
            ASSERT_EQ(writer.write(r.data(), r.size()), ssize_t(r.size()));
        }
        ASSERT_EQ(writer.close(), 0);
    }
    // The second round overwrote the file of the first. Equal offsets let the reads below use one
    // list for it.
    ASSERT_EQ(offsets[0], offsets[1]);

    for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &helpers.pool}) {
        BGZFHandle reader;
        ASSERT_EQ(reader.open_stream(dir.file("r.gz").c_str(), "r"), 0);
        if (pool) {
            ASSERT_EQ(reader.set_thread_pool(pool), 0);
        }
        std::vector<size_t> order(records.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The shuffled order makes the seeks go back as well as ahead. random runs on between the
        // two rounds, so the pooled reader gets a different order.
        std::shuffle(order.begin(), order.end(), random);
        order.resize(600);
        std::string buf(500, '\0');
        for (size_t i : order) {
            ASSERT_EQ(reader.seek(offsets[0][i], SEEK_SET), 0);
            ASSERT_EQ(reader.read(buf.data(), records[i].size()), ssize_t(records[i].size()));
            ASSERT_EQ(buf.substr(0, records[i].size()), records[i]) << i;
            // Reading on lands where the next record was told to start.
            if (i + 1 < records.size()) {
                // A record may end exactly at the end of a block. The reader must then tell the
                // start of the next block, as the writer did, or offsets from the two could not be
                // compared.
                EXPECT_EQ(reader.tell(), offsets[0][i + 1]);
            }
        }
        EXPECT_EQ(reader.close(), 0);
    }
}

TEST(BGZFHandlePeer, ReadsMultithreadedPeerOutputByteForByte) {
    TempDir dir;
    TestPool helpers(3);
    std::string data = sample_text(700000, 9);
    write_file(dir.file("in.txt"), data);
    // The peer compresses with several threads and may cut its blocks elsewhere than our writer
    // does, so only the inflated data is compared.
    ProcessResult peer = run_process(tool("bgzip"), {"-@8", "-c", dir.file("in.txt")});
    ASSERT_EQ(peer.status, 0) << peer.err;
    write_file(dir.file("peer.gz"), peer.out);
    EXPECT_EQ(read_bgzf(dir.file("peer.gz")), data);
    EXPECT_EQ(read_bgzf(dir.file("peer.gz"), &helpers.pool), data);

    // Line by line, as the VCF reader does.
    BGZFHandle reader;
    ASSERT_EQ(reader.open_stream(dir.file("peer.gz").c_str(), "r"), 0);
    ASSERT_EQ(reader.set_thread_pool(&helpers.pool), 0);
    std::string lines;
    char line[1000];
    // read_until returns the line with its line feed. The buffer of 1000 bytes holds the longest
    // line of sample_text, so no line comes in parts.
    for (ssize_t n; (n = reader.read_until(line, sizeof line, '\n')) > 0;) {
        // The last line is the exception: sample_text cuts at 700000 bytes, so it may end without
        // a line feed.
        EXPECT_TRUE(line[n - 1] == '\n' || lines.size() + size_t(n) == data.size());
        lines.append(line, size_t(n));
    }
    EXPECT_EQ(lines, data);
    // The loop ends on 0 and on a failure alike; the error code tells the two apart.
    EXPECT_EQ(reader.error(), 0);
}

TEST(BGZFHandle, BlockBordersAndEmptyBlocks) {
    TempDir dir;
    // The joined file has blocks of 65280, 100, 0, 500 and 0 bytes: the end-of-file block of the
    // first file stands in the middle.
    std::string a = sample_text(BLOCK + 100, 1), b = sample_text(500, 2);
    write_bgzf(dir.file("a.gz"), a);
    write_bgzf(dir.file("b.gz"), b);
    // Concatenated BGZF files: an empty block in the middle of the data.
    write_file(dir.file("ab.gz"), read_file(dir.file("a.gz")) + read_file(dir.file("b.gz")));
    std::vector<RawBlock> blocks = blocks_of(read_file(dir.file("ab.gz")));

    BGZFHandle reader;
    ASSERT_EQ(reader.open_stream(dir.file("ab.gz").c_str(), "r"), 0);
    std::string buf(200000, '\0');
    ASSERT_EQ(reader.read(buf.data(), BLOCK), BLOCK);
    // After exactly one block has been read, tell gives the start of the second block and not
    // position 65280 in the first.
    EXPECT_EQ(reader.tell(), int64_t(blocks[1].offset) << 16);
    EXPECT_EQ(reader.read(buf.data(), buf.size()), 100);  // stops at the empty block
    // The short count of 100 was not the end: the next read steps over the empty block and gives
    // the data of the second file. Only a count of 0 ends the data.
    EXPECT_EQ(reader.read(buf.data(), buf.size()), ssize_t(b.size()));
    EXPECT_EQ(buf.substr(0, b.size()), b);
    EXPECT_EQ(reader.read(buf.data(), buf.size()), 0);
    EXPECT_EQ(reader.error(), 0);
}

// is_bgzf_file looks for the header our writer makes, so a changed time or system byte gives
// false, while the reader accepts such a file. False therefore does not mean that a file cannot be
// read as BGZF. A missing file gives false as well.
TEST(BGZFHandle, RecognisesOnlyOurHeaderButReadsOthers) {
    TempDir dir;
    std::string data = sample_text(1000);
    write_bgzf(dir.file("a.gz"), data);
    EXPECT_TRUE(is_bgzf_file(dir.file("a.gz").c_str()));
    std::string other = read_file(dir.file("a.gz"));
    patch(other, 4, 12345, 4);  // MTIME
    other[9] = 3;               // OS
    write_file(dir.file("other.gz"), other);
    EXPECT_FALSE(is_bgzf_file(dir.file("other.gz").c_str()));
    EXPECT_EQ(read_bgzf(dir.file("other.gz")), data);
    write_file(dir.file("plain.txt"), data);
    EXPECT_FALSE(is_bgzf_file(dir.file("plain.txt").c_str()));
    EXPECT_FALSE(is_bgzf_file(dir.file("missing.gz").c_str()));
}

TEST(BGZFHandle, CorruptFilesGiveClearErrors) {
    TempDir dir;
    TestPool helpers(2);
    // Two small data blocks and the end-of-file block: a few hundred bytes.
    std::string first = sample_text(200, 1), second = sample_text(200, 2);
    {
        BGZFHandle writer;
        ASSERT_EQ(writer.open_stream(dir.file("good.gz").c_str(), "w"), 0);
        ASSERT_EQ(writer.write(first.data(), first.size()), 200);
        ASSERT_EQ(writer.flush(), 0);
        ASSERT_EQ(writer.write(second.data(), second.size()), 200);
        ASSERT_EQ(writer.close(), 0);
    }
    const std::string good = read_file(dir.file("good.gz"));
    const std::vector<RawBlock> blocks = blocks_of(good);
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_LT(good.size(), 600u);
    // The damage goes into the second block, so the first 200 bytes can still be delivered before
    // the error.
    const RawBlock& b = blocks[1];
    std::string crc_text = "CRC32 mismatch in the block at offset " + std::to_string(b.offset);

    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    std::vector<Case> cases;
    // A header has 18 bytes and 10 of them remain. A cut within a header is reported as a bad
    // header, a cut within the rest of a block as a truncated file.
    cases.push_back({"truncated header", good.substr(0, b.offset + 10), "corrupted or invalid header"});
    std::string small = good;
    patch(small, b.offset + 16, 20, 2);
    cases.push_back({"BSIZE below 27", small, "corrupted or invalid header"});
    std::string isize = good;
    // The last four bytes hold the uncompressed length. 201 instead of 200 no longer fits what the
    // block inflates to.
    patch(isize, b.offset + b.size - 4, 201, 4);
    cases.push_back({"ISIZE mismatch", isize, "zlib error"});
    std::string crc = good;
    // The checksum stands in the four bytes before the length. The exclusive or with a value other
    // than zero is sure to change the byte.
    crc[b.offset + b.size - 8] ^= 0x55;
    cases.push_back({"CRC mismatch", crc, crc_text});
    cases.push_back({"missing end-of-file block", good.substr(0, good.size() - 28), "truncated file"});
    cases.push_back({"truncated body", good.substr(0, b.offset + b.size - 5), "truncated file"});
    // A file of no bytes has no end-of-file block, so it counts as truncated and not as empty
    // data.
    cases.push_back({"empty file", "", "truncated file"});

    for (const Case& c : cases) {
        write_file(dir.file("bad.gz"), c.bytes);
        for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &helpers.pool}) {
            SCOPED_TRACE(std::string(c.name) + (pool ? " with read-ahead" : ""));
            std::string error;
            std::string data = read_bgzf(dir.file("bad.gz"), pool, &error);
            EXPECT_EQ(error, c.error);
            // What came before the damage is delivered.
            EXPECT_EQ(data.substr(0, std::min<size_t>(data.size(), 200)), first.substr(0, std::min<size_t>(data.size(), 200)));
        }
        // Reading on after the failure never skips the damage silently.
        for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &helpers.pool}) {
            BGZFHandle reader;
            ASSERT_EQ(reader.open_stream(dir.file("bad.gz").c_str(), "r"), 0);
            if (pool) {
                ASSERT_EQ(reader.set_thread_pool(pool), 0);
            }
            char buf[1000];
            ssize_t n = 0;
            // A few reads may succeed before the damage is reached; four are enough to come to it.
            // The read after the failure must fail with the same text, so a caller that ignores
            // one error cannot read on past the damage.
            for (int i = 0; i < 4 && n >= 0; ++i) n = reader.read(buf, sizeof buf);
            EXPECT_EQ(n, -1) << c.name;
            EXPECT_EQ(reader.read(buf, sizeof buf), -1) << c.name;
            EXPECT_EQ(reader.strerror(), c.error) << c.name;
        }
    }
}

TEST(BGZFHandle, ReadAheadCutsBlocksOutOfLargeFileReads) {
    // Read-ahead reads a regular file in runs of Run::RUN_SIZE bytes and cuts
    // the blocks out of them: blocks and block headers straddle the runs'
    // borders here, and damage near a border must read as it would without.
    TempDir dir;
    TestPool helpers(3);
    constexpr int RUN = BGZFHandle::Run::RUN_SIZE;
    std::mt19937 random(11);
    // Random bytes do not compress, and stored blocks keep them as they are, so file offsets can
    // be worked out from data sizes.
    auto noise = [&](size_t n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = char(random());
        return bytes;
    };
    // Stored blocks (level 0, "wu") of noise: a block's size is its data
    // plus a fixed overhead, so the borders can be placed.
    write_blocks(dir.file("probe.gz"), {noise(60000)}, "wu");
    const int overhead = int(blocks_of(read_file(dir.file("probe.gz")))[0].size) - 60000;
    // Blocks of 60000 after a first one sized so that a block's header
    // starts 9 bytes before the first run's end.
    const int before = (RUN - 9 - 1000) / (60000 + overhead);
    std::vector<std::string> pieces{noise(size_t(RUN - 9 - before * (60000 + overhead) - overhead))};
    for (int i = 0; i < 14; ++i) pieces.push_back(noise(60000));
    std::string data;
    for (const std::string& piece : pieces) data += piece;
    write_blocks(dir.file("big.gz"), pieces, "wu");
    const std::string good = read_file(dir.file("big.gz"));
    const std::vector<RawBlock> blocks = blocks_of(good);
    ASSERT_EQ(blocks.size(), pieces.size() + 1);
    // The first block and the full ones after it fill the file up to RUN - 9, so the next header
    // of 18 bytes has 9 bytes on each side of the border. The tests below rest on this.
    ASSERT_EQ(blocks[size_t(before) + 1].offset, size_t(RUN - 9));
    EXPECT_EQ(read_bgzf(dir.file("big.gz"), &helpers.pool), data);

    // Seeks back, ahead and within what was read, each read through a border.
    {
        BGZFHandle reader;
        ASSERT_EQ(reader.open_stream(dir.file("big.gz").c_str(), "r"), 0);
        ASSERT_EQ(reader.set_thread_pool(&helpers.pool), 0);
        std::string buf(70000, '\0');
        for (size_t b : {12, 2, 5, 6, 0, 14, 4, 9}) {
            SCOPED_TRACE(b);
            // From 59000 in a full block a read of 70000 takes the 1000 bytes left, the next
            // block's 60000 and 9000 of a third. Block 14 is the last with data, so its read is
            // cut to the 1000 bytes that remain.
            const int64_t at = blocks[b].data_start + 59000;
            ASSERT_EQ(reader.seek(voffset_of(blocks, at), SEEK_SET), 0);
            const size_t n = std::min<size_t>(buf.size(), data.size() - size_t(at));
            ASSERT_EQ(reader.read(buf.data(), n), ssize_t(n));
            EXPECT_EQ(buf.substr(0, n), data.substr(size_t(at), n));
        }
        EXPECT_EQ(reader.close(), 0);
    }

    // Cut or damaged at and around the first run's end and the second's.
    const size_t cuts[] = {size_t(RUN - 9), size_t(RUN - 3), size_t(RUN), size_t(RUN + 5), size_t(RUN + 7), size_t(RUN + 30),
                           blocks[9].offset + 100, size_t(2 * RUN), size_t(2 * RUN + 1)};
    for (size_t cut : cuts) {
        for (bool damage : {false, true}) {
            SCOPED_TRACE(std::to_string(cut) + (damage ? " damaged" : " cut"));
            std::string bytes = good;
            if (damage)
                bytes[cut] = char(bytes[cut] ^ 0x5a);
            else
                bytes.resize(cut);
            write_file(dir.file("bad.gz"), bytes);
            std::string plain_error, pooled_error;
            const std::string plain = read_bgzf(dir.file("bad.gz"), nullptr, &plain_error);
            const std::string pooled = read_bgzf(dir.file("bad.gz"), &helpers.pool, &pooled_error);
            // (Some header bytes are not checked: damage there reads through.)
            if (!damage || cut == size_t(RUN + 7)) {
                // RUN + 7 is byte 16 of that header, the low byte of the block's size, so damage
                // there has to be noticed.
                EXPECT_FALSE(plain_error.empty());
            }
            // The reader without a pool sets the standard here: read-ahead must give the same
            // error and deliver the same data before it.
            EXPECT_EQ(pooled_error, plain_error);
            EXPECT_EQ(pooled, plain);
        }
    }
}

TEST(BGZFHandle, ReadsAheadFromAPipe) {
    // A pipe cannot be read at a position: read-ahead then reads each block
    // on the reading thread, and still ends or fails where a file would.
    TempDir dir;
    TestPool helpers(2);
    const std::string data = sample_text(3 * BLOCK + 100, 5);
    write_bgzf(dir.file("good.gz"), data);
    const std::string good = read_file(dir.file("good.gz"));
    const std::vector<RawBlock> blocks = blocks_of(good);
    // Three full blocks, one of 100 bytes and the end-of-file block; the cases cut inside the
    // third block and before the fifth.
    ASSERT_EQ(blocks.size(), 5u);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"whole", good, ""},
        {"truncated body", good.substr(0, blocks[2].offset + blocks[2].size - 5), "truncated file"},
        {"missing end-of-file block", good.substr(0, blocks[4].offset), "truncated file"},
    };
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a pipe for writing waits until the other end is opened for reading, so the
        // feeder needs a thread of its own. It is joined within the same turn of the loop, since
        // it uses c by reference.
        std::thread feeder([&] {
            FILE* out = fopen(fifo.c_str(), "w");
            if (!out) return;
            fwrite(c.bytes.data(), 1, c.bytes.size(), out);
            // Closing the last write end is what gives the reader the end of the data; until then
            // its read would wait.
            fclose(out);
        });
        std::string error;
        const std::string got = read_bgzf(fifo, &helpers.pool, &error);
        feeder.join();
        EXPECT_EQ(error, c.error);
        // After an error the data may stop early but must be right up to there; the whole length
        // is required only in the case without an error.
        EXPECT_EQ(got, data.substr(0, got.size()));
        if (c.error.empty()) {
            EXPECT_EQ(got, data);
        }
    }
}

TEST(BGZFHandlePeer, CopyAppendsRangesAndRecordsWhereTheyLanded) {
    TempDir dir;
    TestPool helpers(2);
    std::string data = sample_text(5 * BLOCK + 1234, 5);
    std::string source_path = dir.file("src.gz");
    write_bgzf(source_path, data);
    std::string source_bytes = read_file(source_path);
    std::vector<RawBlock> blocks = blocks_of(source_bytes);
    int64_t data_end = int64_t(data.size());

    struct Case {
        const char* name;
        int64_t begin, end;  // uncompressed positions
        // One pair covers a stretch in which offsets move by the same distance. A range that
        // starts inside a block needs a second pair at the next block, because the cut first part
        // has a different size in the target. A part cut at the end needs none, as it starts at a
        // block's start.
        size_t map_entries;
    } cases[] = {
        {"inside one block", 100, 5000, 1},
        {"begin equals end", 700, 700, 1},
        {"mid block to mid block", 1000, 3 * BLOCK + 77, 2},
        {"block start to mid block", BLOCK, 3 * BLOCK + 77, 1},
        {"mid block to block start", 1000, 4 * BLOCK, 2},
        {"whole file", 0, data_end, 1},
    };
    const std::string head = "header line\n";
    for (const Case& c : cases) {
        for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &helpers.pool}) {
            SCOPED_TRACE(std::string(c.name) + (pool ? " into a pooled writer" : ""));
            std::string target_path = dir.file("dst.gz");
            BlockMap map;
            int64_t begin = voffset_of(blocks, c.begin), end = voffset_of(blocks, c.end);
            {
                BGZFHandle source, target;
                ASSERT_EQ(source.open_stream(source_path.c_str(), "r"), 0);
                ASSERT_EQ(target.open_stream(target_path.c_str(), "w"), 0);
                if (pool) {
                    ASSERT_EQ(target.set_thread_pool(pool), 0);
                }
                // The head is still waiting in the target's buffer when copy starts, so copy has
                // to place the range after it and record offsets that allow for it.
                ASSERT_EQ(target.write(head.data(), head.size()), ssize_t(head.size()));
                // Either handle can be the one that failed, so both error texts are printed.
                ASSERT_EQ(target.copy(&source, begin, end, &map), 0) << target.strerror() << source.strerror();
                ASSERT_EQ(target.write_string("tail\n"), 5);
                ASSERT_EQ(target.close(), 0);
            }
            std::string expected = head + data.substr(size_t(c.begin), size_t(c.end - c.begin)) + "tail\n";
            EXPECT_EQ(read_bgzf(target_path), expected);
            EXPECT_EQ(run_process(tool("bgzip"), {"-dc", target_path}).out, expected);

            // Each recorded pair points at the same bytes in both files.
            EXPECT_EQ(map.size(), c.map_entries);
            // The first pair starts at the begin of the range, even for the empty range, so an
            // offset in the range has a pair at or before it.
            EXPECT_EQ(map.begin()->first, begin);
            for (auto [from, to] : map) {
                BGZFHandle source, target;
                ASSERT_EQ(source.open_stream(source_path.c_str(), "r"), 0);
                ASSERT_EQ(target.open_stream(target_path.c_str(), "r"), 0);
                ASSERT_EQ(source.seek(from, SEEK_SET), 0);
                ASSERT_EQ(target.seek(to, SEEK_SET), 0);
                // At most 64 bytes, but not past the range's end, where the target goes on with
                // the tail. The empty range compares 0 bytes.
                size_t n = size_t(std::min<int64_t>(64, c.end - position_of(blocks, from)));
                std::string a(n, '\0'), b(n, '\0');
                ASSERT_EQ(source.read(a.data(), n), ssize_t(n));
                ASSERT_EQ(target.read(b.data(), n), ssize_t(n));
                EXPECT_EQ(a, b);
            }
            // Whole blocks inside the range travel unchanged.
            std::string target_bytes = read_file(target_path);
            for (const RawBlock& block : blocks) {
                // Left out are the end-of-file block and blocks that lie partly outside the range,
                // which cannot be taken over as they are. For the others the compressed bytes must
                // appear in the target, not just the same data.
                if (block.isize == 0 || block.data_start < c.begin || block.data_start + block.isize > c.end) continue;
                EXPECT_NE(target_bytes.find(source_bytes.substr(block.offset, block.size)), std::string::npos)
                    << "block at " << block.offset;
            }
        }
    }
}

TEST(BGZFHandle, CopyReportsShortAndBadRanges) {
    TempDir dir;
    std::string data = sample_text(2 * BLOCK + 10, 6);
    write_bgzf(dir.file("src.gz"), data);
    std::vector<RawBlock> blocks = blocks_of(read_file(dir.file("src.gz")));
    // In the cases, 0xfff0 is 65520 and lies beyond the 65280 bytes of a full block, and an
    // address 7 bytes into a block does not point at a header.
    int64_t file_end = int64_t(blocks.back().offset + blocks.back().size);
    struct Case {
        const char* name;
        int64_t begin, end;
        const char* source_error;
    } cases[] = {
        {"end past the last block", 0, (file_end + 1000) << 16, "truncated file"},
        {"end past the data of its block", 5, int64_t(blocks[0].offset) << 16 | 0xfff0, "truncated file"},
        {"end inside a block's bytes", 0, int64_t(blocks[1].offset + 7) << 16, "corrupted or invalid header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BGZFHandle source, target;
        ASSERT_EQ(source.open_stream(dir.file("src.gz").c_str(), "r"), 0);
        ASSERT_EQ(target.open_stream(dir.file("dst.gz").c_str(), "w"), 0);
        BlockMap map;
        // Here -2 comes with the error text on the source, which is the handle that could not
        // deliver. The target is not spoilt by it: its close still succeeds.
        EXPECT_EQ(target.copy(&source, c.begin, c.end, &map), -2);
        EXPECT_STREQ(source.strerror(), c.source_error);
        EXPECT_EQ(target.close(), 0);
    }
}

// A virtual offset whose in-block part lies past its block's data (one byte
// of an index changed) fails naming the offset, whether its block is held,
// kept as the spare, read ahead or not read yet; it never reads as the end
// of the data. An offset at the very end of a block's data is legitimate
// for seek(), which reads on from the next block at once, however the
// block is held; seek_data(), for a record an index points at, refuses it
// as naming no byte of the block.
TEST(BGZFHandle, OffsetPastTheDataOfItsBlockIsAnError) {
    TempDir dir;
    TestPool helpers(2);
    const std::string path = dir.file("a.gz");
    const std::vector<std::string> parts = {sample_text(200, 1), sample_text(300, 2), sample_text(400, 3)};
    write_blocks(path, parts);
    const std::vector<RawBlock> blocks = blocks_of(read_file(path));
    ASSERT_EQ(blocks.size(), 4u);  // the last one is the end-of-file block
    const int64_t file_end = int64_t(blocks[3].offset + blocks[3].size);
    auto at = [](int64_t address, int offset) { return address << 16 | offset; };
    // The message gives the position, the block's file address and the block's data length, so an
    // offset of 301 in the second block reads as beyond its 300 bytes.
    auto beyond = [](int64_t address, int offset, uint32_t length) {
        return "offset " + std::to_string(offset) + " in the block at " + std::to_string(address) +
               " is beyond its " + std::to_string(length) + " bytes";
    };
    const int64_t b0 = int64_t(blocks[0].offset), b1 = int64_t(blocks[1].offset), b3 = int64_t(blocks[3].offset);
    const struct {
        const char* name;
        // Sets what the reader holds at the seek: 0 leaves it without a block, 10 leaves the first
        // block in hand, and 550 (200 + 300 + 50) ends inside the third with the second kept as
        // the spare.
        size_t read_first;  // bytes read before the seek
        int64_t target;
        // seek can check the offset at once against a block it holds. For other blocks it returns
        // 0, and the error comes with the first read.
        bool seek_fails;         // the block is in hand: seek() itself fails
        std::string error;       // of seek() and the reads after it; "" for a legitimate offset
        std::string data_error;  // of seek_data()
        std::string data;        // read after a legitimate offset
    } cases[] = {
        {"not read yet", 0, at(b1, 301), false, beyond(b1, 301, 300), beyond(b1, 301, 300), ""},
        {"read ahead", 10, at(b1, 301), false, beyond(b1, 301, 300), beyond(b1, 301, 300), ""},
        {"held", 10, at(b0, 201), true, beyond(b0, 201, 200), beyond(b0, 201, 200), ""},
        {"kept as the spare", 550, at(b1, 350), true, beyond(b1, 350, 300), beyond(b1, 350, 300), ""},
        {"the end-of-file block", 0, at(b3, 1), false, beyond(b3, 1, 0), beyond(b3, 1, 0), ""},
        {"the end of the file", 0, at(file_end, 5), false, beyond(file_end, 5, 0), beyond(file_end, 5, 0), ""},
        {"end of a block not read yet", 0, at(b1, 300), false, "", beyond(b1, 300, 300), parts[2]},
        {"end of a block read ahead", 10, at(b1, 300), false, "", beyond(b1, 300, 300), parts[2]},
        {"end of the block held", 10, at(b0, 200), false, "", beyond(b0, 200, 200), parts[1] + parts[2]},
        {"end of the spare block", 550, at(b1, 300), false, "", beyond(b1, 300, 300), parts[2]},
        {"inside a block not read yet", 0, at(b1, 100), false, "", "", parts[1].substr(100) + parts[2]},
        {"inside the spare block", 550, at(b1, 299), false, "", "", parts[1].substr(299) + parts[2]},
    };
    for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &helpers.pool}) {
        for (const auto& c : cases) {
            for (const bool data_seek : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (pool ? " with read-ahead" : "") + (data_seek ? ", seek_data" : ""));
                const std::string& error = data_seek ? c.data_error : c.error;
                BGZFHandle reader;
                ASSERT_EQ(reader.open_stream(path.c_str(), "r"), 0);
                if (pool) {
                    ASSERT_EQ(reader.set_thread_pool(pool), 0);
                }
                std::string buf(1000, '\0');
                ASSERT_EQ(reader.read(buf.data(), c.read_first), ssize_t(c.read_first));
                const int64_t sought = data_seek ? reader.seek_data(c.target) : reader.seek(c.target, SEEK_SET);
                // seek_data loads the block to check the offset.
                EXPECT_EQ(sought, c.seek_fails || (data_seek && !error.empty()) ? -1 : 0);
                std::string data;
                ssize_t n = 0;
                // At most two blocks with data follow a legitimate offset, so three reads reach
                // the end even if each gives one block. After a failed seek the loop is skipped
                // and the error is checked as the seek left it.
                for (int i = 0; i < 3 && sought == 0 && n >= 0; ++i) {
                    n = reader.read(buf.data(), buf.size());
                    // The first read after a legitimate offset gives data at once.
                    if (i == 0 && error.empty()) {
                        // A count of 0 here would look like the end of the data to a caller,
                        // although the next block still has some.
                        EXPECT_GT(n, 0) << reader.strerror();
                    }
                    if (n > 0) data.append(buf.data(), size_t(n));
                }
                if (error.empty()) {
                    EXPECT_EQ(n, 0) << reader.strerror();
                    EXPECT_EQ(data, c.data);
                } else {
                    EXPECT_EQ(reader.error(), int(BGZFHandle::OFFSET_ERROR));
                    EXPECT_EQ(reader.strerror(), error);
                    EXPECT_EQ(data, "");
                }
                EXPECT_EQ(reader.close(), 0);
            }
        }
    }
}

TEST(BGZFHandle, CloneReadsOnItsOwnFromTheStart) {
    TempDir dir;
    std::string data = sample_text(3 * BLOCK, 8);
    write_bgzf(dir.file("a.gz"), data);
    BGZFHandle parent;
    ASSERT_EQ(parent.open_stream(dir.file("a.gz").c_str(), "r"), 0);
    std::string buf(data.size(), '\0');
    ASSERT_EQ(parent.read(buf.data(), 1000), 1000);
    auto clone = parent.clone();
    ASSERT_TRUE(clone);
    // The clone starts at the beginning of the file although its parent has already read 1000
    // bytes.
    EXPECT_EQ(clone->tell(), 0);
    std::string from_clone, from_parent;
    for (;;) {
        // The reads alternate and differ in size, so a file position shared by the two handles
        // would mix up their data. They use separate parts of buf: the clone the first 7000 bytes,
        // the parent the 5000 after them.
        ssize_t a = clone->read(buf.data(), 7000), b = parent.read(buf.data() + 7000, 5000);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        from_clone.append(buf.data(), size_t(a));
        from_parent.append(buf.data() + 7000, size_t(b));
        // The two reach their ends at different times; the one that is done keeps returning 0
        // until the other is done too.
        if (a == 0 && b == 0) break;
    }
    EXPECT_EQ(from_clone, data);
    EXPECT_EQ(from_parent, data.substr(1000));
    // A clone can be cloned too.
    auto second = clone->clone();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->read(buf.data(), data.size()), ssize_t(data.size()));
    EXPECT_EQ(buf, data);
    EXPECT_EQ(second->close(), 0);
    EXPECT_EQ(clone->close(), 0);
    EXPECT_EQ(parent.close(), 0);

    BGZFHandle writer;
    ASSERT_EQ(writer.open_stream(dir.file("w.gz").c_str(), "w"), 0);
    // A handle open for writing gives no clone. The refusal sets the error text but does not harm
    // the file, as the close still succeeds.
    EXPECT_FALSE(writer.clone());
    EXPECT_STREQ(writer.strerror(), "usage error");
    EXPECT_EQ(writer.close(), 0);
}

TEST(BGZFHandle, WriteFailuresReachTheCaller) {
    TestPool helpers(2);
    // More than six blocks, so a block is handed on for writing well before the close.
    std::string data = sample_text(400000, 4);
    TempDir devices;
    const std::string device = full_device(devices, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &helpers.pool}) {
        SCOPED_TRACE(pool ? "with pool" : "without pool");
        BGZFHandle writer;
        ASSERT_EQ(writer.open_stream(device.c_str(), "w"), 0);
        if (pool) {
            ASSERT_EQ(writer.set_thread_pool(pool), 0);
        }
        // A failed write may show in this call or not before the close, above all with a pool, so
        // either counts.
        bool failed = writer.write(data.data(), data.size()) < 0;
        // close stands first in the condition, so it runs even when the write has already failed.
        failed = writer.close() < 0 || failed;
        EXPECT_TRUE(failed);
        // The text must still name the system's error after the close, so a caller can ask for it
        // last.
        EXPECT_STREQ(writer.strerror(), strerror(ENOSPC));
    }
}

TEST(BGZFHandle, AWriterThatIsNotClosedLeavesATruncatedFile) {
    TempDir dir;
    {
        BGZFHandle writer;
        ASSERT_EQ(writer.open_stream(dir.file("a.gz").c_str(), "w"), 0);
        ASSERT_EQ(writer.write_string("some data\n"), 10);
        // The flush brings the data into the file. What the file then lacks is the end-of-file
        // block, which the handle's destruction does not add.
        ASSERT_EQ(writer.flush(), 0);
    }
    // The read that meets the end without an end-of-file block fails.
    std::string error;
    read_bgzf(dir.file("a.gz"), nullptr, &error);
    EXPECT_EQ(error, "truncated file");
    BGZFHandle reader;
    ASSERT_EQ(reader.open_stream(dir.file("a.gz").c_str(), "r"), 0);
    char buf[10];
    // The buffer holds exactly the 10 bytes, so the first read is satisfied before the end is met
    // and the second one reports it.
    EXPECT_EQ(reader.read(buf, sizeof buf), 10);
    EXPECT_EQ(reader.read(buf, sizeof buf), -1);
}

TEST(BGZFHandle, ModesAndMisuse) {
    TempDir dir;
    std::string data = sample_text(100000, 2);
    write_bgzf(dir.file("u.gz"), data, nullptr, "wu");
    write_bgzf(dir.file("1.gz"), data, nullptr, "w1");
    write_bgzf(dir.file("9.gz"), data, nullptr, "w9");
    size_t stored = read_file(dir.file("u.gz")).size(), fast = read_file(dir.file("1.gz")).size(),
           best = read_file(dir.file("9.gz")).size();
    // Stored blocks add headers and trailers to the data, so the file grows beyond the data's
    // size.
    EXPECT_GT(stored, data.size());  // level 0 stores the data as it is
    EXPECT_LT(best, fast);
    for (const char* name : {"u.gz", "1.gz", "9.gz"}) EXPECT_EQ(read_bgzf(dir.file(name)), data);

    BGZFHandle handle;
    EXPECT_EQ(handle.open_stream(dir.file("x.gz").c_str(), "x"), -1);
    EXPECT_STREQ(handle.strerror(), "usage error");
    // A failed open leaves the handle usable for another one, and the new error takes the place of
    // the old.
    EXPECT_EQ(handle.open_stream(dir.file("nowhere/x.gz").c_str(), "r"), -1);
    EXPECT_STREQ(handle.strerror(), strerror(ENOENT));

    BGZFHandle writer;
    ASSERT_EQ(writer.open_stream(dir.file("w.gz").c_str(), "w"), 0);
    char c;
    EXPECT_EQ(writer.read(&c, 1), -1);
    EXPECT_EQ(writer.seek(0, SEEK_SET), -1);
    // Reading or seeking a writer is refused with an error code, but the file is not affected: the
    // close succeeds, and the reader below opens the result.
    EXPECT_EQ(writer.error(), BGZFHandle::USAGE_ERROR);
    EXPECT_EQ(writer.close(), 0);
    BGZFHandle reader;
    ASSERT_EQ(reader.open_stream(dir.file("w.gz").c_str(), "r"), 0);
    EXPECT_EQ(reader.write(&c, 1), -1);
    // Only the misuse is refused here: seeking from the end is not supported, and the reader can
    // still be closed without an error.
    EXPECT_EQ(reader.seek(0, SEEK_END), -1);
    EXPECT_EQ(reader.close(), 0);
}

// Records point into a reader's blocks on loans: a lent block's bytes stay as
// they were while the reader reads on, seeks back and reads blocks again,
// inflating into other buffers meanwhile; and a loan still held when the
// reader is destroyed keeps its bytes until its holder drops it.
TEST(BGZFHandle, LentBlocksStayWholeUntilDropped) {
    TempDir dir;
    const std::string data = sample_text(40 * BLOCK, 9);
    write_bgzf(dir.file("lent.gz"), data);
    for (const int helpers : {0, 2}) {
        SCOPED_TRACE(helpers);
        // Declared before the reader, so it outlives it, and helper threads do not lose their pool
        // while the reader is being destroyed.
        TestPool pool(helpers);
        // bytes points into the lent block itself, while expected is a copy taken from the source
        // text. Comparing the two later shows whether the block's buffer was written to again.
        struct Held {
            BlockLoan* loan;
            const uint8_t* bytes;
            std::string expected;
        };
        std::vector<Held> held;
        {
            BGZFHandle reader;
            ASSERT_EQ(reader.open_stream(dir.file("lent.gz").c_str(), "r"), 0);
            if (helpers) {
                ASSERT_EQ(reader.set_thread_pool(&pool.pool), 0);
            }
            size_t position = 0;
            std::vector<std::pair<int64_t, size_t>> lent_at;  // virtual offset, data position
            std::string buf(1000, '\0');
            for (int step = 0; position < data.size(); ++step) {
                BGZFHandle::BlockView view;
                // Every 23rd step tries to borrow the block in hand. The loan is taken from the
                // middle of the block as well as from its start, so the rest from view.offset to
                // view.length is compared.
                if (step % 23 == 0 && reader.view_block(view)) {
                    held.push_back({reader.lend_block(), view.data + view.offset,
                                    data.substr(position, size_t(view.length - view.offset))});
                    lent_at.emplace_back(view.address << 16 | view.offset, position);
                }
                // At most six loans stay open, so returned buffers can be used again while others
                // are still lent, the state in which a mix-up would show.
                if (held.size() > 6) {
                    // The oldest loan goes back; the bytes of the others stay.
                    block_loan_drop(held.front().loan);
                    held.erase(held.begin());
                }
                // Checked at each step and not just at the end, so a failure points to the step
                // that overwrote a lent block.
                for (const Held& h : held)
                    ASSERT_EQ(std::string(reinterpret_cast<const char*>(h.bytes), h.expected.size()), h.expected);
                if (step % 97 == 96) {
                    // Back to an earlier lent place: read again there, then on.
                    const int64_t here = reader.tell();
                    // The middle one of the places recorded so far, far enough back in later
                    // rounds that its block has to be read again.
                    const auto [voffset, at] = lent_at[lent_at.size() / 2];
                    ASSERT_EQ(reader.seek(voffset, SEEK_SET), 0);
                    ASSERT_EQ(reader.read(buf.data(), 500), 500);
                    ASSERT_EQ(buf.substr(0, 500), data.substr(at, 500));
                    // The detour must leave no trace: position is not changed by it, so the next
                    // read has to go on exactly where the reader stood before.
                    ASSERT_EQ(reader.seek(here, SEEK_SET), 0);
                }
                const ssize_t n = reader.read(buf.data(), buf.size());
                ASSERT_GT(n, 0);
                ASSERT_EQ(buf.substr(0, size_t(n)), data.substr(position, size_t(n)));
                position += size_t(n);
            }
            EXPECT_EQ(reader.read(buf.data(), buf.size()), 0);
            // Makes sure that loans are open when the reader goes out of scope; otherwise the loop
            // after it would check nothing.
            ASSERT_FALSE(held.empty());
        }
        // The reader is gone: the loans still held keep their bytes.
        for (const Held& h : held) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.bytes), h.expected.size()), h.expected);
            // The last holder gives the loan back here, so the bytes must not be used after this;
            // the comparison comes first for that reason.
            block_loan_drop(h.loan);
        }
    }
}
