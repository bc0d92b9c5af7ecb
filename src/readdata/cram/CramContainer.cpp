#include "readdata/cram/CramContainer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/ByteOrder.h"

namespace {
// The file definition: "CRAM", major, minor, 20 bytes of file id.
constexpr int64_t DEFINITION_SIZE = 26;
// A container header with the most landmarks we accept fits in this many
// bytes: 4 + 8 x 5 (ITF8 fields) + 2 x 9 (LTF8) + landmarks x 5 + 4.
constexpr int MAX_LANDMARKS = 10000;
constexpr size_t MAX_HEADER = 4 + 8 * 5 + 2 * 9 + MAX_LANDMARKS * 5 + 4;
// The content type of a slice header block.
constexpr uint8_t MAPPED_SLICE_CONTENT = 2;

// A cursor over header bytes; every read checks the end.
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool itf8(int32_t& value) {
        if (p_ >= end_) return false;
        const uint32_t b0 = *p_;
        const int extra = b0 < 0x80 ? 0 : b0 < 0xC0 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        if (end_ - p_ < extra + 1) return false;
        uint32_t v;
        switch (extra) {
            case 0: v = b0; break;
            case 1: v = (b0 & 0x3F) << 8 | p_[1]; break;
            case 2: v = (b0 & 0x1F) << 16 | uint32_t(p_[1]) << 8 | p_[2]; break;
            case 3: v = (b0 & 0x0F) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | p_[3]; break;
            default:
                v = (b0 & 0x0F) << 28 | uint32_t(p_[1]) << 20 | uint32_t(p_[2]) << 12 |
                    uint32_t(p_[3]) << 4 | (p_[4] & 0x0F);
        }
        p_ += extra + 1;
        value = int32_t(v);
        return true;
    }

    bool ltf8(int64_t& value) {
        if (p_ >= end_) return false;
        const uint8_t b0 = *p_;
        int extra = 0;
        while (extra < 8 && (b0 & (0x80 >> extra))) ++extra;
        if (end_ - p_ < extra + 1) return false;
        uint64_t v = extra == 8 ? 0 : b0 & (0xFFu >> (extra + 1));
        for (int i = 1; i <= extra; ++i) v = v << 8 | p_[i];
        p_ += extra + 1;
        value = int64_t(v);
        return true;
    }

    bool int32(int32_t& value) {
        if (end_ - p_ < 4) return false;
        value = load_le<int32_t>(p_);
        p_ += 4;
        return true;
    }

    size_t used(const uint8_t* start) const { return size_t(p_ - start); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};
}  // namespace

CramContainerReader::CramContainerReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    struct stat status;
    if (fstat(fd_, &status) == 0) size_ = int64_t(status.st_size);
}

void CramContainerReader::fail() const {
    fprintf(stderr, "Failed to read from %s: corrupted or truncated\n", path_.c_str());
    throw std::runtime_error("file read error");
}

void CramContainerReader::fail_unknown_reference(int64_t container_offset, int32_t ref_id) const {
    fprintf(stderr, "%s: the container at offset %lld holds reads of reference %d, which the header does not name\n",
            path_.c_str(), static_cast<long long>(container_offset), ref_id);
    throw std::runtime_error("file format error");
}

void CramContainerReader::read_definition() {
    uint8_t definition[DEFINITION_SIZE];
    if (pread(fd_, definition, sizeof definition, 0) != DEFINITION_SIZE || memcmp(definition, "CRAM", 4) != 0)
        fail();
    major_ = definition[4];
    if (major_ < 2 || major_ > 3) {
        fprintf(stderr, "CRAM version %d.%d of %s is not supported\n", definition[4], definition[5],
                path_.c_str());
        throw std::runtime_error("file open error");
    }
    CramContainerInfo header;
    if (!read(DEFINITION_SIZE, header)) fail();
    // The codec writing a CRAM 2.x header of 16 to 25 kB or so states a
    // container length two bytes short of its header block; the codec's
    // readers go by the blocks. The first container follows both.
    first_ = std::max(header.next_offset, blocks_end(header));
}

int64_t CramContainerReader::blocks_end(const CramContainerInfo& container) const {
    int64_t at = container.data_offset;
    for (int32_t i = 0; i < container.n_blocks; ++i) {
        at = block_end(at);
        if (at > size_) fail();
    }
    return at;
}

bool CramContainerReader::read(int64_t offset, CramContainerInfo& out) const {
    if (offset == size_) return false;
    if (offset > size_) fail();
    uint8_t bytes[256];
    const ssize_t got = pread(fd_, bytes, sizeof bytes, offset);
    if (got <= 0) fail();
    ByteCursor in(bytes, size_t(got));
    int32_t length, blocks, landmarks;
    int64_t counter, bases;
    if (!in.int32(length) || !in.itf8(out.ref_id) || !in.itf8(out.ref_start) || !in.itf8(out.ref_span) ||
        !in.itf8(out.n_records) || !in.ltf8(counter) || !in.ltf8(bases) || !in.itf8(blocks) ||
        !in.itf8(landmarks))
        fail();
    if (length < 0 || out.n_records < 0 || blocks < 0 || landmarks < 0 || landmarks > MAX_LANDMARKS) fail();
    out.n_blocks = blocks;
    // The landmarks and the CRC32 of version 3 may lie beyond the bytes read
    // first: skip them by their encoded widths, reading more when needed.
    std::string more;
    const uint8_t* start = bytes;
    size_t header_size = in.used(bytes);
    size_t available = size_t(got);
    if (header_size + size_t(landmarks) * 5 + 4 > available) {
        more.resize(MAX_HEADER);
        const ssize_t again = pread(fd_, more.data(), more.size(), offset);
        if (again <= 0) fail();
        start = reinterpret_cast<const uint8_t*>(more.data());
        available = size_t(again);
    }
    ByteCursor rest(start + header_size, available - header_size);
    out.landmarks.resize(size_t(landmarks));
    for (int32_t i = 0; i < landmarks; ++i) {
        int32_t& landmark = out.landmarks[size_t(i)];
        if (!rest.itf8(landmark) || landmark < 0 || landmark > length) fail();
        // Every slice has a header: slices cannot start where the one
        // before did, nor before it.
        if (i > 0 && landmark <= out.landmarks[size_t(i) - 1]) fail();
    }
    if (major_ >= 3) {
        int32_t crc;
        if (!rest.int32(crc)) fail();
    }
    header_size += rest.used(start + header_size);
    out.offset = offset;
    out.data_offset = offset + int64_t(header_size);
    out.next_offset = offset + int64_t(header_size) + length;
    if (out.next_offset > size_) fail();
    return true;
}

CramSliceInfo CramContainerReader::read_slice(const CramContainerInfo& container, size_t i) const {
    if (i >= container.landmarks.size()) fail();
    const int64_t at = container.data_offset + container.landmarks[i];
    uint8_t bytes[64];
    const ssize_t got = pread(fd_, bytes, sizeof bytes, at);
    if (got <= 0 || at >= container.next_offset) fail();
    // Block: method (raw), content type (a slice header), content id,
    // compressed and raw sizes.
    if (got < 2 || bytes[0] != 0 || bytes[1] != MAPPED_SLICE_CONTENT) fail();
    ByteCursor block(bytes + 2, size_t(got) - 2);
    int32_t content_id, compressed, raw;
    CramSliceInfo slice;
    if (!block.itf8(content_id) || !block.itf8(compressed) || !block.itf8(raw) || !block.itf8(slice.ref_id) ||
        !block.itf8(slice.ref_start) || !block.itf8(slice.ref_span) || !block.itf8(slice.n_records))
        fail();
    if (slice.n_records < 0 || slice.ref_id < -2) fail();
    return slice;
}

int64_t CramContainerReader::block_end(int64_t at) const {
    uint8_t bytes[32];
    const ssize_t got = pread(fd_, bytes, sizeof bytes, at);
    // Block: method, content type, content id, compressed and raw sizes,
    // the data, and in version 3 a CRC32.
    if (got < 2) fail();
    ByteCursor block(bytes + 2, size_t(got) - 2);
    int32_t content_id, compressed, raw;
    if (!block.itf8(content_id) || !block.itf8(compressed) || !block.itf8(raw) || compressed < 0) fail();
    return at + 2 + int64_t(block.used(bytes + 2)) + compressed + (major_ >= 3 ? 4 : 0);
}

bool CramContainerReader::read_with_slices(int64_t offset, CramContainerInfo& out,
                                           std::vector<CramSliceInfo>* slices) const {
    if (!read(offset, out)) return false;
    if (slices) slices->clear();
    // The codec reads a container block by block, its slices after its
    // compression header: a container that says it has no slices must be
    // that block alone, or the codec and this reader part ways.
    if (out.landmarks.empty() && block_end(out.data_offset) != out.next_offset) fail();
    int64_t records = 0;
    int32_t ref_id = out.ref_id;
    for (size_t i = 0; i < out.landmarks.size(); ++i) {
        const CramSliceInfo slice = read_slice(out, i);
        records += slice.n_records;
        ref_id = i == 0 || slice.ref_id == ref_id ? slice.ref_id : -2;
        if (slices) slices->push_back(slice);
    }
    if (records > INT32_MAX) fail();
    out.n_records = int32_t(records);
    out.ref_id = ref_id;
    return true;
}
