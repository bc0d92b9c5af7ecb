#include "algo/preprocess/dedup/ScoreInfo.h"

#include "base/ByteOrder.h"
#include "readdata/reads/Read.h"

ScoreInfoKey::ScoreInfoKey(uint32_t position, const char* name, uint32_t orientation_bit)
    : position(position), word(int32_t(score_info_name_hash(name) << 1 | (orientation_bit & 1))), name(name) {}

uint32_t score_info_name_hash(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) h = h * 131u + uint32_t(int32_t(static_cast<signed char>(*p)));
    return h;
}

int32_t read_score(Read& read) {
    const uint8_t* quals = read.getQual();
    if (!quals || read.len <= 0 || quals[0] == 0xff) return 0;
    int32_t score = 0;
    for (int32_t i = 0; i < read.len; ++i)
        if (quals[i] > 14) score += quals[i];
    return score;
}

int32_t unclipped_five_prime(const Read& read) {
    int head = 0, tail = 0;
    read.countHighQualSoftClips(head, tail, 0);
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
    store_le<int32_t>(head + 24, int32_t(length));
    return fwrite(head, 1, sizeof head, out) == sizeof head && fwrite(read.name, 1, length, out) == length;
}

bool write_score_info_vcf(FILE* out, const char* mate_contig, const Read& read, const ScoreInfo& info) {
    return fprintf(out, "%s\t%u\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%s\n", mate_contig, uint32_t(read.mpos) + 1,
                   info.five_prime, info.end, info.score, info.flags, read.name) > 0;
}
