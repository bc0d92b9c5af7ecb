#include "readdata/io/BgzfCodec.h"

#include <libdeflate.h>

#include <cstring>

const uint8_t BgzfCodec::HEADER[16] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0xff, 0x06, 0x00, 0x42, 0x43, 0x02, 0x00};

const uint8_t BgzfCodec::EOF_BLOCK[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                          0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {
inline void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

BgzfCodec::BgzfCodec(int level) : level(level < 0 || level > 9 ? 6 : level) {}

BgzfCodec::~BgzfCodec() {
    if (compressor) libdeflate_free_compressor(compressor);
    if (decompressor) libdeflate_free_decompressor(decompressor);
}

int BgzfCodec::compress_block(uint8_t* out, const uint8_t* in, size_t n) {
    if (n > size_t(BLOCK_DATA_SIZE)) return -1;
    if (!compressor) {
        compressor = libdeflate_alloc_compressor(level);
        if (!compressor) return -1;
    }
    std::memcpy(out, HEADER, sizeof HEADER);
    uint8_t* data = out + HEADER_SIZE;
    const size_t room = MAX_BLOCK_SIZE - HEADER_SIZE - TRAILER_SIZE;
    size_t length = libdeflate_deflate_compress(compressor, in, n, data, room);
    if (length == 0) {
        // Data that does not shrink: one stored deflate block always fits,
        // since n is at most 0xff00.
        data[0] = 0x01;
        put_u16(data + 1, uint32_t(n));
        put_u16(data + 3, uint32_t(~n & 0xffff));
        std::memcpy(data + 5, in, n);
        length = n + 5;
    }
    uint8_t* trailer = data + length;
    put_u32(trailer, libdeflate_crc32(0, in, n));
    put_u32(trailer + 4, uint32_t(n));
    size_t total = HEADER_SIZE + length + TRAILER_SIZE;
    put_u16(out + 16, uint32_t(total - 1));
    return int(total);
}

int BgzfCodec::inflate_block(const uint8_t* block, size_t size, uint8_t* out, int* length) {
    if (size < size_t(MIN_BSIZE) + 1 || size > size_t(MAX_BLOCK_SIZE)) return DATA_ERROR;
    if (!decompressor) {
        decompressor = libdeflate_alloc_decompressor();
        if (!decompressor) return DATA_ERROR;
    }
    const uint8_t* trailer = block + size - TRAILER_SIZE;
    uint32_t expected_crc = get_u32(trailer);
    uint32_t isize = get_u32(trailer + 4);
    if (isize > uint32_t(MAX_BLOCK_SIZE)) return DATA_ERROR;
    size_t actual = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        decompressor, block + HEADER_SIZE, size - HEADER_SIZE - TRAILER_SIZE, out, MAX_BLOCK_SIZE, &actual);
    if (result != LIBDEFLATE_SUCCESS || actual != isize) return DATA_ERROR;
    if (libdeflate_crc32(0, out, actual) != expected_crc) return CHECKSUM_ERROR;
    *length = int(actual);
    return 0;
}

bool BgzfCodec::check_header(const uint8_t* h, int* bsize) {
    // MTIME, XFL and OS are not looked at: other writers set them freely.
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 0x08 || !(h[3] & 0x04)) return false;
    if (h[10] != 6 || h[11] != 0 || h[12] != 'B' || h[13] != 'C' || h[14] != 2 || h[15] != 0) return false;
    int value = int(h[16]) | int(h[17]) << 8;
    if (value < MIN_BSIZE) return false;
    *bsize = value;
    return true;
}
