/*
 * Turns up to 65280 bytes into one gzip member that carries its own size, and back, through
 * libdeflate. The compressor is made on the first compress_block and kept in the object, so one
 * codec must not compress on two threads at once; inflate_block uses the calling thread's
 * decompressor and no member. A reader passes the 18 header bytes to check_header, takes BSIZE + 1
 * as the block size and then gives the whole block to inflate_block, which does not look at the
 * header again.
 */
#include "readdata/io/BgzfCodec.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "base/ByteOrder.h"

const uint8_t BgzfCodec::HEADER[16] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0xff, 0x06, 0x00, 0x42, 0x43, 0x02, 0x00};

const uint8_t BgzfCodec::EOF_BLOCK[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                          0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Levels outside 0 to 9 become 6, so -1 and 12 both give 6.
BgzfCodec::BgzfCodec(int level) : level(level < 0 || level > 9 ? 6 : level) {}

BgzfCodec::~BgzfCodec() {
    if (compressor) libdeflate_free_compressor(compressor);
}

namespace {
struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const noexcept {
        libdeflate_free_decompressor(decompressor);
    }
};

// The calling thread's, made on its first block; null when out of memory.
libdeflate_decompressor* thread_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
    if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
    return decompressor.get();
}
}  // namespace

int BgzfCodec::compress_block(uint8_t* out, const uint8_t* in, size_t n) {
    if (n > size_t(BLOCK_DATA_SIZE)) return -1;
    if (!compressor) {
        compressor = libdeflate_alloc_compressor(level);
        if (!compressor) return -1;
    }
    std::memcpy(out, HEADER, sizeof HEADER);
    uint8_t* data = out + HEADER_SIZE;
    // 65536 - 18 - 8 = 65510 bytes are left for deflate data, so total - 1 always fits the 16-bit
    // BSIZE field. libdeflate returns 0 when its output would need more.
    const size_t room = MAX_BLOCK_SIZE - HEADER_SIZE - TRAILER_SIZE;
    size_t length = libdeflate_deflate_compress(compressor, in, n, data, room);
    if (length == 0) {
        // Data that does not shrink: one stored deflate block always fits,
        // since n is at most 0xff00.
        data[0] = 0x01;
        // A stored block gives its length and then the complement, low byte first: n = 5 is
        // written as 05 00 fa ff.
        store_le<uint16_t>(data + 1, uint16_t(n));
        store_le<uint16_t>(data + 3, uint16_t(~n));
        std::memcpy(data + 5, in, n);
        length = n + 5;
    }
    uint8_t* trailer = data + length;
    store_le<uint32_t>(trailer, libdeflate_crc32(0, in, n));
    store_le<uint32_t>(trailer + 4, uint32_t(n));
    size_t total = HEADER_SIZE + length + TRAILER_SIZE;
    // BSIZE can be filled in only now, when the compressed length is known.
    store_le<uint16_t>(out + 16, uint16_t(total - 1));
    return int(total);
}

int BgzfCodec::inflate_block(const uint8_t* block, size_t size, uint8_t* out, int* length) {
    // The lower bound of 28 bytes keeps size - HEADER_SIZE - TRAILER_SIZE from wrapping below
    // zero.
    if (size < size_t(MIN_BSIZE) + 1 || size > size_t(MAX_BLOCK_SIZE)) return DATA_ERROR;
    libdeflate_decompressor* decompressor = thread_decompressor();
    if (!decompressor) return DATA_ERROR;
    const uint8_t* trailer = block + size - TRAILER_SIZE;
    const uint32_t expected_crc = load_le<uint32_t>(trailer);
    const uint32_t isize = load_le<uint32_t>(trailer + 4);
    if (isize > uint32_t(MAX_BLOCK_SIZE)) return DATA_ERROR;
    size_t actual = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        decompressor, block + HEADER_SIZE, size - HEADER_SIZE - TRAILER_SIZE, out, MAX_BLOCK_SIZE, &actual);
    // On this and the checksum failure out may already hold bytes, but length is left unset.
    if (result != LIBDEFLATE_SUCCESS || actual != isize) return DATA_ERROR;
    if (libdeflate_crc32(0, out, actual) != expected_crc) return CHECKSUM_ERROR;
    *length = int(actual);
    return 0;
}

bool BgzfCodec::check_header(const uint8_t* h, int* bsize) {
    // MTIME, XFL and OS are not looked at: other writers set them freely.
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 0x08 || !(h[3] & 0x04)) return false;
    if (h[10] != 6 || h[11] != 0 || h[12] != 'B' || h[13] != 'C' || h[14] != 2 || h[15] != 0) return false;
    const int value = load_le<uint16_t>(h + 16);
    if (value < MIN_BSIZE) return false;
    *bsize = value;
    return true;
}
