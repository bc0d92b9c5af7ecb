/*
 * Lowers base qualities where a clip and its overlapping mate cover the same bases, so that shared
 * bases weigh less, or nothing, against a later quality threshold; a clip without a mate gets the
 * read's own array back without a copy.
 */
#include "algo/assembler/ClipQualities.h"

#include <algorithm>

#include "readdata/reads/ReadClip.h"

namespace {
// Quality ceiling of a base its overlapping mate agrees with.
constexpr uint8_t MATE_AGREEMENT_QUALITY = 20;
}  // namespace

const uint8_t* clipQualities(const ReadClip& clip, std::vector<uint8_t>& scratch) {
    Read& read = *clip.read;
    const uint8_t* own = read.getQual();
    if (!clip.mate) return own;
    if (scratch.size() < size_t(read.len)) scratch.resize(size_t(read.len));
    // Entries outside [clip.start, clip.end) keep whatever an earlier call left in scratch, so
    // callers may read only the clip's own range.
    std::copy(own + clip.start, own + clip.end, scratch.begin() + clip.start);
    const ReadClip& mate = *clip.mate;
    const char* bases = read.getSeq();
    const char* mateBases = mate.read->getSeq();
    const int32_t from = clip.start + clip.overlap_offset;
    const int32_t mateFrom = mate.start + mate.overlap_offset;
    // Only positions inside both clips are compared.
    const int32_t length = std::min({clip.overlap_len, clip.end - from, mate.end - mateFrom});
    for (int32_t j = 0; j < length; ++j) {
        if (from + j < clip.start || mateFrom + j < mate.start) continue;
        uint8_t& q = scratch[size_t(from + j)];
        // Agreeing bases of quality 35 drop to 20 and those of quality 12 stay at 12.
        q = bases[from + j] == mateBases[mateFrom + j] ? std::min(q, MATE_AGREEMENT_QUALITY) : 0;
    }
    return scratch.data();
}
