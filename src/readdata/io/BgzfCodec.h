#pragma once
#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;

// The one place that knows which deflate library serves BGZF blocks. Each
// compression slot or reader owns one codec: the library's working state is
// made once and reused for every block, so steady-state compression and
// inflation allocate nothing. Inflating keeps no state between blocks, so
// its working state is per thread instead: a run's pool inflates for
// every reader's slots, dozens of slots per reader.
class BgzfCodec {
public:
    // Largest uncompressed payload of one block, and the largest whole block.
    static constexpr int BLOCK_DATA_SIZE = 0xff00;
    static constexpr int MAX_BLOCK_SIZE = 0x10000;
    static constexpr int HEADER_SIZE = 18;
    static constexpr int TRAILER_SIZE = 8;
    // Smallest BSIZE (block size - 1) we accept: the empty block's. Anything
    // smaller leaves no room for a deflate stream between header and trailer
    // and would make the data length negative.
    static constexpr int MIN_BSIZE = 27;
    static const uint8_t HEADER[16];
    static const uint8_t EOF_BLOCK[28];

    // inflate_block results besides 0.
    enum InflateError { DATA_ERROR = 1, CHECKSUM_ERROR = 2 };

    // level -1 is the default (6); 0 stores the data uncompressed.
    explicit BgzfCodec(int level = -1);
    ~BgzfCodec();
    BgzfCodec(const BgzfCodec&) = delete;
    BgzfCodec& operator=(const BgzfCodec&) = delete;

    // Writes a whole block of the n (<= BLOCK_DATA_SIZE) bytes at in to out
    // (room MAX_BLOCK_SIZE): fixed header, BSIZE, raw deflate data, CRC32 and
    // ISIZE. Returns the block size, or -1 when the library fails.
    int compress_block(uint8_t* out, const uint8_t* in, size_t n);

    // Inflates the whole block of size bytes at block (header already
    // checked, BSIZE + 1 == size) into out (room MAX_BLOCK_SIZE), checks
    // ISIZE and CRC32 and stores the length. Returns 0 or an InflateError.
    int inflate_block(const uint8_t* block, size_t size, uint8_t* out, int* length);

    // True when the 18 bytes at header are a block header we can read, and
    // stores BSIZE (total size - 1), which is then at least MIN_BSIZE.
    static bool check_header(const uint8_t* header, int* bsize);

private:
    int level;
    libdeflate_compressor* compressor = nullptr;
};
