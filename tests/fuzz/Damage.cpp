/*
 * Turns a valid input into a slightly broken one, the same way for the same random sequence.
 * damage() copies the input and runs damage_once one to three times on the copy. Each run splits
 * the bytes into BGZF blocks afresh, then changes the data inside one block, the order or borders
 * of blocks, or raw bytes. Since each choice is drawn from the one Rng handed down, adding,
 * removing or reordering a draw changes what later draws do, and a seed then no longer gives the
 * same case.
 */
#include "fuzz/Damage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "readdata/io/BgzfCodec.h"

namespace {
// Values that lengths, counts and positions go wrong with: zero, one, the
// largest and smallest signed values, all ones, and the sizes around a
// block's limits.
constexpr uint32_t INTERESTING_U32[] = {0,          1,          0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe,
                                        0xff00,     0xff01,     0xffff,     0x10000,    0x01000000, 0x7ffffffe};
constexpr uint16_t INTERESTING_U16[] = {0, 1, 0x7fff, 0x8000, 0xffff, 0xff00};
// Tab and newline sit beside the numeric limits so that a byte in text data can also turn into a
// separator.
constexpr uint8_t INTERESTING_U8[] = {0, 1, 0x7f, 0x80, 0xff, '\t', '\n', '@'};
constexpr uint64_t INTERESTING_U64[] = {0, 1, UINT64_MAX, uint64_t(1) << 63, uint64_t(INT64_MAX), 0xffff, 0x10000};

// The patterns reach snprintf through a template, so each caller must match its conversions to the
// argument types itself. Text beyond 199 characters is cut.
std::string format(const char* pattern, auto... values) {
    char text[200];
    snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Bytes that would fall past the end are dropped, so callers may aim a wide value at the last byte
// without growing the data.
void put_le(Bytes& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// Bytes past the end read as zero, which matches put_le: a value hanging over the end can be read,
// changed and written back.
uint32_t get_le32(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) value |= uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

// An offset for a value of width bytes; 4-byte fields of the formats we
// read are often aligned to their record's start, so half the time the
// offset is rounded down to the width.
size_t pick_offset(Rng& rng, size_t size, size_t width) {
    // Rounding down keeps the offset inside the data: offset 7 with width 4 becomes 4. The value
    // itself may still reach past the end, which put_le and get_le32 allow for.
    size_t at = size_t(rng.below(size));
    if (rng.chance(50)) at -= at % width;
    return at;
}

// A range length: mostly short, sometimes large.
size_t pick_length(Rng& rng, size_t limit) {
    // The result lies between 1 and limit, and is 0 only for a limit of 0. Four times in five it
    // is also held to 64, so large ranges stay rare.
    if (limit == 0) return 0;
    const size_t cap = rng.chance(80) ? std::min<size_t>(limit, 64) : limit;
    return 1 + size_t(rng.below(cap));
}

// One damage step on bytes; returns what it did.
std::string damage_raw(Bytes& bytes, Rng& rng) {
    // The cases below need at least one byte to aim at, so empty data gets four bytes instead.
    if (bytes.empty()) {
        const uint32_t value = INTERESTING_U32[rng.below(std::size(INTERESTING_U32))];
        bytes.resize(4);
        put_le(bytes, 0, value, 4);
        return format("empty: wrote u32 0x%x", value);
    }
    const size_t size = bytes.size();
    switch (rng.below(9)) {
        case 0: {
            const size_t at = size_t(rng.below(size));
            const int bit = int(rng.below(8));
            bytes[at] ^= uint8_t(1u << bit);
            return format("flip bit %d of byte %zu", bit, at);
        }
        case 1: {
            const size_t at = size_t(rng.below(size));
            const uint8_t value = INTERESTING_U8[rng.below(std::size(INTERESTING_U8))];
            bytes[at] = value;
            return format("byte %zu = 0x%02x", at, value);
        }
        case 2: {
            const size_t at = pick_offset(rng, size, 2);
            const uint16_t value = INTERESTING_U16[rng.below(std::size(INTERESTING_U16))];
            put_le(bytes, at, value, 2);
            return format("u16 at %zu = 0x%x", at, value);
        }
        case 3: {
            const size_t at = pick_offset(rng, size, 4);
            const uint32_t value = INTERESTING_U32[rng.below(std::size(INTERESTING_U32))];
            put_le(bytes, at, value, 4);
            return format("u32 at %zu = 0x%x", at, value);
        }
        case 4: {
            // Off by a little: the length fields that still nearly fit.
            const size_t at = pick_offset(rng, size, 4);
            // The draw gives -8 to 8, and 0 is turned into 1 so that the step does not leave the
            // value as it was. The sum wraps: 3 with a delta of -8 becomes 0xfffffffb, a small
            // length turned huge.
            const int delta = int(rng.below(17)) - 8;
            const uint32_t value = get_le32(bytes, at) + uint32_t(delta ? delta : 1);
            put_le(bytes, at, value, 4);
            return format("u32 at %zu += %d (now 0x%x)", at, delta ? delta : 1, value);
        }
        case 5: {
            // The new size is below the old one, so at least one byte goes, and a draw of 0
            // empties the data.
            const size_t at = size_t(rng.below(size));
            bytes.resize(at);
            return format("truncated to %zu bytes", at);
        }
        case 6: {
            const size_t at = size_t(rng.below(size));
            const size_t length = pick_length(rng, size - at);
            bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + length));
            return format("removed %zu bytes at %zu", length, at);
        }
        case 7: {
            const size_t from = size_t(rng.below(size));
            const size_t length = pick_length(rng, size - from);
            // The target may equal size, which appends the copy.
            const size_t to = size_t(rng.below(size + 1));
            // The range is copied out first because a vector must not be given iterators into
            // itself as the source of an insert.
            const Bytes copy(bytes.begin() + long(from), bytes.begin() + long(from + length));
            bytes.insert(bytes.begin() + long(to), copy.begin(), copy.end());
            return format("copied %zu bytes from %zu to %zu", length, from, to);
        }
        default: {
            const size_t at = size_t(rng.below(size));
            const size_t length = std::min<size_t>(size - at, 1 + rng.below(16));
            for (size_t i = 0; i < length; ++i) bytes[at + i] = uint8_t(rng.next());
            return format("%zu random bytes at %zu", length, at);
        }
    }
}

// Works like get_le32, for widths up to 8 bytes.
uint64_t get_le(const Bytes& bytes, size_t at, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width && at + i < bytes.size(); ++i) value |= uint64_t(bytes[at + i]) << (8 * i);
    return value;
}

// An interesting value, or the old one a little off, in one field.
std::string damage_field(Bytes& bytes, const Field& field, Rng& rng) {
    const uint64_t old = get_le(bytes, field.offset, field.width);
    uint64_t value;
    // Results are computed in 64 bits and put_le keeps the low width bytes: a 1-byte field of 3
    // lowered by 8 is stored as 0xfb. In the middle case an 8-byte field is treated as a BGZF
    // virtual offset, with the place in the inflated data in its low 16 bits and the block's file
    // offset above them. Other widths get one bit flipped there.
    switch (rng.below(3)) {
        case 0:
            value = old + uint64_t(int64_t(rng.below(17)) - 8);
            break;
        case 1:
            // A virtual offset into the same block but past its data, or
            // into the next block.
            value = field.width == 8 ? (rng.chance(50) ? old | 0xffff : old + 0x10000) : old ^ (uint64_t(1) << rng.below(8 * field.width));
            break;
        default:
            switch (field.width) {
                case 1: value = INTERESTING_U8[rng.below(std::size(INTERESTING_U8))]; break;
                case 2: value = INTERESTING_U16[rng.below(std::size(INTERESTING_U16))]; break;
                case 4: value = INTERESTING_U32[rng.below(std::size(INTERESTING_U32))]; break;
                default: value = INTERESTING_U64[rng.below(std::size(INTERESTING_U64))]; break;
            }
    }
    put_le(bytes, field.offset, value, field.width);
    return format("field of %u bytes at %zu: 0x%llx -> 0x%llx", field.width, field.offset, (unsigned long long)old,
                  (unsigned long long)value);
}

// A damage step that hits a field of the format half the time.
std::string damage_step(Bytes& bytes, Rng& rng, FieldFinder fields) {
    // The finder runs on the data as it stands now, since an earlier step may have shifted or
    // removed fields. When it finds nothing, the step falls through to raw damage.
    if (fields && rng.chance(50)) {
        const std::vector<Field> found = fields(bytes);
        if (!found.empty()) return damage_field(bytes, found[rng.below(found.size())], rng);
    }
    return damage_raw(bytes, rng);
}

// Both codecs are built on the first call and shared by all later ones. The level matters only for
// compressing: inflate uses the level 1 codec whatever level wrote the block.
BgzfCodec& codec(int level) {
    static BgzfCodec stored(0), fast(1);
    return level == 0 ? stored : fast;
}

// The buffer is sized for the largest block first, as the true length is known only after
// inflating. The content of data has a meaning only when this returns true.
bool inflate(ByteView block, Bytes& data) {
    data.resize(BgzfCodec::MAX_BLOCK_SIZE);
    int length = 0;
    if (codec(1).inflate_block(block.data(), block.size(), data.data(), &length) != 0) return false;
    data.resize(size_t(length));
    return true;
}

// A negative size from the codec gives an empty result instead of wrapping to a huge length.
Bytes deflate(const Bytes& data, int level) {
    Bytes block(BgzfCodec::MAX_BLOCK_SIZE);
    const int size = codec(level).compress_block(block.data(), data.data(), data.size());
    block.resize(size_t(std::max(size, 0)));
    return block;
}

// A BGZF file with the places of its blocks. The spans describe the file as it was split and are
// not updated when its bytes change, so after one change of size they are stale; damage_once
// therefore builds a new Blocks for each step.
struct Blocks {
    Bytes file;
    std::vector<BgzfBlockSpan> spans;

    ByteView block(size_t i) const { return ByteView(file).subspan(spans[i].offset, spans[i].size); }
    // The old block is erased before the new one goes in, so the new bytes must not be a view into
    // this same file. The insert position is computed again because the erase invalidates the
    // iterator.
    void replace(size_t i, ByteView with) {
        const auto first = file.begin() + long(spans[i].offset);
        file.erase(first, first + long(spans[i].size));
        file.insert(file.begin() + long(spans[i].offset), with.begin(), with.end());
    }
};

// Damage to the data of one block, which then becomes a valid block again.
std::string damage_block_data(Blocks& blocks, Rng& rng, FieldFinder fields) {
    // The first block holds the header: it gets a fair share of the damage.
    const size_t count = blocks.spans.size();
    // With ten blocks the first is the starting choice in 25% + 7.5% = 32.5% of cases.
    size_t index = rng.chance(25) ? 0 : size_t(rng.below(count));
    Bytes data;
    // Walks on from the chosen block, wrapping at the end, past blocks without data such as the
    // end-of-file marker. The break skips the increment, so index still names the block whose data
    // was taken.
    for (size_t tries = 0; tries < count; ++tries, index = (index + 1) % count)
        if (inflate(blocks.block(index), data) && !data.empty()) break;
    if (data.empty()) return {};
    std::string what = format("block %zu at %zu (%zu data bytes):", index, blocks.spans[index].offset, data.size());
    const int steps = rng.chance(70) ? 1 : 2;
    for (int i = 0; i < steps; ++i) what += " " + damage_step(data, rng, fields) + ";";
    // A step that copies a range can make the data larger than one block may hold.
    if (data.size() > size_t(BgzfCodec::BLOCK_DATA_SIZE)) {
        data.resize(BgzfCodec::BLOCK_DATA_SIZE);
        what += " cut to a block's limit;";
    }
    const int level = rng.chance(20) ? 0 : 1;
    blocks.replace(index, deflate(data, level));
    return what + format(" deflated again at level %d", level);
}

// Moves the border between two neighbouring blocks: valid data either way,
// but records and fields now straddle other block borders.
std::string move_block_border(Blocks& blocks, Rng& rng) {
    if (blocks.spans.size() < 2) return {};
    const size_t index = size_t(rng.below(blocks.spans.size() - 1));
    Bytes first, second;
    if (!inflate(blocks.block(index), first) || !inflate(blocks.block(index + 1), second)) return {};
    Bytes joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    const size_t limit = size_t(BgzfCodec::BLOCK_DATA_SIZE);
    // The least the first block must take so that the rest fits in the second. With a limit of 100
    // and blocks of 80 and 60 bytes, joined is 140, low is 40 and the border falls between 40 and
    // 100, leaving 100 to 40 bytes for the tail. When everything fits in one block, low is 0 and
    // either side may end up empty.
    const size_t low = joined.size() > limit ? joined.size() - limit : 0;
    const size_t border = low + size_t(rng.below(std::min(joined.size(), limit) - low + 1));
    const Bytes head(joined.begin(), joined.begin() + long(border));
    const Bytes tail(joined.begin() + long(border), joined.end());
    const size_t second_at = blocks.spans[index + 1].offset;
    const size_t second_size = blocks.spans[index + 1].size;
    Bytes replaced = deflate(head, 1);
    const Bytes next = deflate(tail, 1);
    replaced.insert(replaced.end(), next.begin(), next.end());
    Bytes& file = blocks.file;
    const auto start = file.begin() + long(blocks.spans[index].offset);
    // The two blocks are neighbours without a gap, so one erase from the start of the first to the
    // end of the second removes exactly both.
    file.erase(start, file.begin() + long(second_at + second_size));
    file.insert(file.begin() + long(blocks.spans[index].offset), replaced.begin(), replaced.end());
    return format("blocks %zu and %zu: border moved to data byte %zu of %zu", index, index + 1, border,
                  joined.size());
}

// Whole blocks lost, repeated, reordered or cut.
std::string damage_block_order(Blocks& blocks, Rng& rng) {
    const size_t count = blocks.spans.size();
    // Needs at least one block, which damage_once checks before calling.
    const size_t index = size_t(rng.below(count));
    const BgzfBlockSpan span = blocks.spans[index];
    Bytes& file = blocks.file;
    const auto at = file.begin() + long(span.offset);
    switch (rng.below(6)) {
        case 0:
            file.erase(at, at + long(span.size));
            return format("block %zu at %zu removed", index, span.offset);
        case 1: {
            const Bytes copy(at, at + long(span.size));
            file.insert(at + long(span.size), copy.begin(), copy.end());
            return format("block %zu at %zu repeated", index, span.offset);
        }
        case 2: {
            // The last block has no neighbour to swap with; the empty result makes damage_once
            // fall back to raw damage.
            if (index + 1 >= count) return {};
            const Bytes copy(at, at + long(span.size));
            file.erase(at, at + long(span.size));
            // Where the next block ends once this one is gone. For blocks of 100 bytes at 0 and 50
            // bytes at 100, that is 100 + 50 - 100 = 50, and the copy goes in there.
            const size_t next_end = blocks.spans[index + 1].offset + blocks.spans[index + 1].size - span.size;
            file.insert(file.begin() + long(next_end), copy.begin(), copy.end());
            return format("blocks %zu and %zu swapped", index, index + 1);
        }
        case 3:
            // The end-of-file marker is itself a valid block without data, so here it stands in
            // front of a block that still follows.
            file.insert(at, std::begin(BgzfCodec::EOF_BLOCK), std::end(BgzfCodec::EOF_BLOCK));
            return format("empty block inserted before block %zu at %zu", index, span.offset);
        case 4: {
            // The cut can fall on the block's first byte, which leaves only whole blocks before
            // it.
            const size_t cut = span.offset + size_t(rng.below(span.size));
            file.resize(cut);
            return format("cut inside block %zu: file truncated to %zu bytes", index, cut);
        }
        default:
            return move_block_border(blocks, rng);
    }
}

// Applies one step and returns its description. An empty description from a block step means that
// the file was left as it was, and raw damage is done instead.
std::string damage_once(Bytes& bytes, Rng& rng, FieldFinder fields) {
    // The bytes are moved out here and moved back below, so bytes must not be used in between.
    Blocks blocks{std::move(bytes), {}};
    blocks.spans = split_bgzf_blocks(blocks.file);
    std::string what;
    if (!blocks.spans.empty()) {
        // Of a BGZF file's steps, 65% go to block data, 17% to block order and the remaining 18%
        // straight to the raw bytes.
        const uint64_t kind = rng.below(100);
        if (kind < 65)
            what = damage_block_data(blocks, rng, fields);
        else if (kind < 82)
            what = damage_block_order(blocks, rng);
    }
    bytes = std::move(blocks.file);
    if (!what.empty()) return what;
    // Not BGZF (or raw damage to it): the fields are the file's own only
    // when it is not.
    return "file: " + (blocks.spans.empty() ? damage_step(bytes, rng, fields) : damage_raw(bytes, rng));
}
}  // namespace

uint64_t case_seed(uint64_t seed, const std::string& target, const std::string& fixture, uint64_t iteration) {
    // FNV-1a over the names, then one splitmix step per part.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::string* text : {&target, &fixture}) {
        for (char c : *text) hash = (hash ^ uint8_t(c)) * 0x100000001b3ull;
        // A byte ending each name keeps the border between them in the hash, so that "ab" with "c"
        // does not hash the same input as "a" with "bc".
        hash = (hash ^ 0xff) * 0x100000001b3ull;
    }
    Rng mix(seed ^ hash);
    // The iteration is added between two mixing steps, so neighbouring iterations get widely
    // different seeds.
    Rng again(mix.next() + iteration);
    return again.next();
}

std::vector<BgzfBlockSpan> split_bgzf_blocks(ByteView bytes) {
    std::vector<BgzfBlockSpan> spans;
    size_t at = 0;
    while (at < bytes.size()) {
        int bsize = 0;
        // The length is tested first so that check_header does not get fewer bytes than a header
        // has. One bad header discards the spans found so far, so trailing junk makes the whole
        // file count as not BGZF.
        if (bytes.size() - at < size_t(BgzfCodec::HEADER_SIZE) || !BgzfCodec::check_header(bytes.data() + at, &bsize))
            return {};
        // The BGZF header stores the total block size minus one.
        const size_t size = size_t(bsize) + 1;
        if (size > bytes.size() - at) return {};
        spans.push_back({at, size});
        at += size;
    }
    return spans;
}

Bytes damage(ByteView input, Rng& rng, FieldFinder fields, std::vector<std::string>* log) {
    Bytes bytes(input.begin(), input.end());
    // One step in 65% of cases, two in about 26% and three in about 9%. Each works on the result
    // of the one before, so the log must be read in order.
    const int steps = rng.chance(65) ? 1 : rng.chance(75) ? 2 : 3;
    for (int i = 0; i < steps; ++i) {
        std::string what = damage_once(bytes, rng, fields);
        if (log) log->push_back(std::move(what));
    }
    return bytes;
}
