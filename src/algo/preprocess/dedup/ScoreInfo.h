#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>

class Read;

// Duplicate marking takes two runs. The first writes, for every read of a
// pair whose mate lies far away, what the second run needs to know about
// that read when it meets the mate: its record in the score-info file. The
// second run looks the record up by the mate.

// The record of one read.
struct ScoreInfo {
    int32_t end = 0;         // alignment end, 0-based, exclusive
    int32_t five_prime = 0;  // unclipped 5' position, 0-based
    int32_t flags = 0;       // filter bits << 16 | SAM flag
    int32_t score = 0;       // read_score
};

// The two formats of the score-info file.
enum class ScoreInfoFormat {
    Vcf,    // VCF text lines keyed by the writing read's mate
    Table,  // little-endian binary records keyed by the writing read itself
};

// The key of a record: both runs build the same key for one pair, from the
// start of the reading read, its first-in-pair bit and the common name.
struct ScoreInfoKey {
    uint32_t position = 0;
    int32_t word = 0;  // name hash << 1 | orientation bit
    const char* name = "";

    ScoreInfoKey() = default;
    ScoreInfoKey(uint32_t position, const char* name, uint32_t orientation_bit);

    // Position, then word, then name bytes: the hash is compared before the
    // names, so most unequal keys never reach strcmp.
    friend bool operator<(const ScoreInfoKey& a, const ScoreInfoKey& b) {
        if (a.position != b.position) return a.position < b.position;
        if (a.word != b.word) return a.word < b.word;
        return std::strcmp(a.name, b.name) < 0;
    }
    friend bool operator==(const ScoreInfoKey& a, const ScoreInfoKey& b) {
        return a.position == b.position && a.word == b.word && std::strcmp(a.name, b.name) == 0;
    }
};

// h = h * 131 + c over the name's bytes taken as signed chars, in wrap-around
// unsigned 32-bit arithmetic (the same value a signed int would reach, if
// signed overflow were defined).
uint32_t score_info_name_hash(const char* name);

// The first-in-pair bit (0x40) of a flags word, as 0 or 1.
inline uint32_t first_in_pair_bit(uint32_t flags) { return (flags >> 6) & 1; }

// What decides which read of a duplicate group is kept: the sum of the
// read's base qualities above 14, as the read cache serves them (recalibrated
// when tables are attached, so both runs must be given the same tables). A
// read without qualities (0xFF bytes in BAM) scores 0: 255 per base would
// win every group.
int32_t read_score(Read& read);

// For a forward read its start minus its leading soft clips, for a reverse
// read its end - 1 plus its trailing soft clips; hard clips are stepped over.
int32_t unclipped_five_prime(const Read& read);

ScoreInfo make_score_info(Read& read);

// The longest read name a record may carry: the BAM limit.
constexpr int32_t kMaxScoreInfoName = 254;
// Bytes of a "table" record before its name.
constexpr size_t kScoreInfoTableHead = 28;

// Writes the record of read (with info) in the format; the "vcf" line names
// the read's mate contig, mate_contig. False with errno set when the stream
// refuses the bytes.
bool write_score_info_table(FILE* out, const Read& read, const ScoreInfo& info);
bool write_score_info_vcf(FILE* out, const char* mate_contig, const Read& read, const ScoreInfo& info);
