#pragma once
// Seeded random damage to a fixture's bytes. A BGZF file is mostly damaged
// inside its blocks: a block is inflated, its data damaged and deflated
// again as a valid block with a correct CRC, so that the damage reaches the
// record decoder instead of stopping at the block check. Other files, and
// some BGZF cases, get the damage on their raw bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// splitmix64: small, and the same sequence on every platform and library,
// which the standard distributions do not promise.
class Rng {
public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n); 0 when n is 0.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t state;
};

// The seed of one case: every case can be replayed alone from its
// coordinates, whatever ran before it.
uint64_t case_seed(uint64_t seed, const std::string& target, const std::string& fixture, uint64_t iteration);

// A field of a format that its reader takes as a length, a count, an
// offset or a code: where damage does the most harm. width is 1, 2, 4 or 8
// bytes, little-endian.
struct Field {
    size_t offset;
    unsigned width;
};
// The fields of one stretch of data (a BGZF block's data, or a whole file
// that is not BGZF) as far as they can be found; a target's format knows.
using FieldFinder = std::vector<Field> (*)(ByteView data);

// One to three damage steps on input; some of them hit the fields that
// fields (when given) finds. Each step is described in log (when given)
// precisely enough to redo it by hand.
Bytes damage(ByteView input, Rng& rng, FieldFinder fields, std::vector<std::string>* log);

// The blocks of a BGZF file: [offset, offset + size) each, in file order.
// Empty when the bytes are not a series of whole BGZF blocks.
struct BgzfBlockSpan {
    size_t offset;
    size_t size;
};
std::vector<BgzfBlockSpan> split_bgzf_blocks(ByteView bytes);
