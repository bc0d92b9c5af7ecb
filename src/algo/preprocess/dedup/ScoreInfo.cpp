/*
 * Computes what the two duplicate-marking runs exchange about a read and writes it out.
 * make_score_info gathers the alignment end, unclipped 5' position, packed flags and quality
 * score; a writer turns such a record into binary or a text line. The key constructor hashes the
 * name, so that lookups can compare an integer before the name itself.
 */
#include "algo/preprocess/dedup/ScoreInfo.h"

#include <emmintrin.h>

#include <cstring>

#include "base/ByteOrder.h"
#include "readdata/reads/Read.h"

// The shift drops the hash's top bit to make room for the orientation bit: "b" hashes to 98, so
// with bit 1 word is 197. Only the name pointer is kept, so the text must outlive the key.
ScoreInfoKey::ScoreInfoKey(uint32_t position, const char* name, uint32_t orientation_bit)
    : position(position), word(int32_t(score_info_name_hash(name) << 1 | (orientation_bit & 1))), name(name) {}

namespace {
inline uint32_t name_char(const char* p) { return uint32_t(int32_t(static_cast<signed char>(*p))); }
}  // namespace

uint32_t score_info_name_hash(const char* name) {
    // h = h * 131 + c, four characters a step: the four products do not wait
    // for one another, so a name costs a quarter of the multiply chain.
    // Arithmetic modulo 2^32 gives exactly the one-at-a-time value.
    constexpr uint32_t M1 = 131u, M2 = M1 * M1, M3 = M2 * M1, M4 = M3 * M1;
    const size_t length = strlen(name);
    const char* p = name;
    const char* const end = name + length;
    uint32_t h = 0;
    for (; end - p >= 4; p += 4)
        h = h * M4 + name_char(p) * M3 + name_char(p + 1) * M2 + name_char(p + 2) * M1 + name_char(p + 3);
    // At most three characters are left here; "ab" gives 97 * 131 + 98 = 12805.
    for (; p < end; ++p) h = h * M1 + name_char(p);
    return h;
}

int32_t read_score(Read& read) {
    const uint8_t* quals = read.getQual();
    if (!quals || read.len <= 0 || quals[0] == 0xff) return 0;
    // Every candidate read is scored at least once per window: sixteen
    // qualities a step (SSE2, part of every x86-64 processor).
    const __m128i floor = _mm_set1_epi8(15);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    int32_t i = 0;
    for (; i + 16 <= read.len; i += 16) {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quals + i));
        // SSE2 has no unsigned byte >=, but max(q, 15) equals q exactly when q is at least 15; a
        // 14 becomes 15, differs and is masked out.
        const __m128i counted = _mm_cmpeq_epi8(_mm_max_epu8(q, floor), q);  // q > 14
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(q, counted), zero));
    }
    int32_t score = int32_t(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    for (; i < read.len; ++i)
        if (quals[i] > 14) score += quals[i];
    return score;
}

int32_t unclipped_five_prime(const Read& read) {
    int head = 0, tail = 0;
    read.countHighQualSoftClips(head, tail, 0);
    // end is exclusive, so the last aligned base is end - 1: with end 200 and 3 clipped bases the
    // result is 202.
    if (read.flag & 0x10) return int32_t(read.end) - 1 + tail;
    return int32_t(read.pos) - head;
}

ScoreInfo make_score_info(Read& read) {
    ScoreInfo info;
    info.end = int32_t(read.end);
    info.five_prime = unclipped_five_prime(read);
    info.flags = int32_t(uint32_t(read.filter) << 16 | read.flag);
    info.score = read_score(read);
    return info;
}

bool write_score_info_table(FILE* out, const Read& read, const ScoreInfo& info) {
    const size_t length = strlen(read.name);
    char head[kScoreInfoTableHead];
    store_le<int32_t>(head, read.tid);
    store_le<int32_t>(head + 4, int32_t(read.pos));
    store_le<int32_t>(head + 8, info.end);
    store_le<int32_t>(head + 12, info.five_prime);
    store_le<uint32_t>(head + 16, uint32_t(info.flags));
    store_le<int32_t>(head + 20, info.score);
    // The name follows without a terminator, so a reader needs its length from the head.
    store_le<int32_t>(head + 24, int32_t(length));
    return fwrite(head, 1, sizeof head, out) == sizeof head && fwrite(read.name, 1, length, out) == length;
}

bool write_score_info_vcf(FILE* out, const char* mate_contig, const Read& read, const ScoreInfo& info) {
    // mpos is 0-based while VCF positions count from 1, so a mate at 999 is written as 1000.
    return fprintf(out, "%s\t%u\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%s\n", mate_contig, uint32_t(read.mpos) + 1,
                   info.five_prime, info.end, info.score, info.flags, read.name) > 0;
}
