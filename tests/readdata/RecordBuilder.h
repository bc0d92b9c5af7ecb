/*
 * Packs a SAM-like description of a read into a BAM record in memory. make_record parses the CIGAR
 * first, because default bases are counted from it, then sizes the data and fills in name, CIGAR,
 * bases and qualities. Tags come last: the add functions append them to a finished record.
 */
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"

// Builds records for tests from SAM-like fields.
struct RecordSpec {
    std::string name = "r1";
    uint16_t flag = 0;
    int32_t tid = 0;
    int32_t pos = 100;  // 0-based
    uint8_t mapq = 60;
    std::string cigar = "10M";  // "*" for none
    std::string seq;            // "" = as many 'A' as the CIGAR needs; "*" = none
    std::string qual;           // Phred+33; "" = all 30; "*" = absent (0xFF)
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
};

inline std::vector<uint32_t> parse_cigar(const std::string& text) {
    std::vector<uint32_t> words;
    if (text == "*") return words;
    uint32_t length = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            length = length * 10 + uint32_t(c - '0');
            continue;
        }
        const uint32_t op = uint32_t(strchr("MIDNSHP=XB", c) - "MIDNSHP=XB");
        // The length sits above the operation's four bits: 4M1I gives 4 << 4 | 0 = 64 and 1 << 4 |
        // 1 = 17.
        words.push_back(length << 4 | op);
        length = 0;
    }
    return words;
}

inline BamRecord make_record(const RecordSpec& spec) {
    const std::vector<uint32_t> cigar = parse_cigar(spec.cigar);
    std::string seq = spec.seq;
    if (seq.empty()) {
        uint32_t query = 0;
        for (uint32_t w : cigar)
            if (bam_cigar_consumes_query(bam_cigar_op(w))) query += bam_cigar_oplen(w);
        seq.assign(query, 'A');
    }
    if (seq == "*") seq.clear();
    BamRecord rec;
    rec.tid = spec.tid;
    rec.pos = spec.pos;
    rec.mapq = spec.mapq;
    rec.flag = spec.flag;
    rec.mtid = spec.mtid;
    rec.mpos = spec.mpos;
    rec.isize = spec.isize;
    rec.qname_len = uint8_t(spec.name.size() + 1);
    rec.n_cigar = uint16_t(cigar.size());
    rec.seq_len = int32_t(seq.size());
    // Name with its NUL, four bytes per CIGAR word, two bases to a byte rounded up, one quality
    // per base: the default spec takes 3 + 4 + 5 + 10 = 22.
    rec.data_len = int32_t(rec.qname_len + 4 * cigar.size() + (seq.size() + 1) / 2 + seq.size());
    bam_record_reserve(&rec, rec.data_len);
    memset(rec.data, 0, size_t(rec.data_len));
    memcpy(rec.data, spec.name.c_str(), rec.qname_len);
    if (!cigar.empty()) memcpy(rec.data + rec.qname_len, cigar.data(), 4 * cigar.size());
    bam_record_set_seq(&rec, seq.c_str(), false);
    uint8_t* qual = bam_record_qual(&rec);
    // A qual given as text needs a character for every base; its length is not checked. '?' (63)
    // is stored as 30.
    for (size_t i = 0; i < seq.size(); ++i) {
        if (spec.qual == "*")
            qual[i] = 0xff;
        else if (spec.qual.empty())
            qual[i] = 30;
        else
            qual[i] = uint8_t(spec.qual[i] - 33);
    }
    rec.aux_len = 0;
    return rec;
}

inline void add_int_tag(BamRecord& rec, const char* tag, char type, int64_t value) {
    uint8_t bytes[4];
    const int32_t width = (type == 'c' || type == 'C') ? 1 : (type == 's' || type == 'S') ? 2 : 4;
    // Lowest byte first, as BAM stores integers: 300 as type 's' gives 0x2c, 0x01.
    for (int i = 0; i < width; ++i) bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
    bam_aux_append(&rec, tag, type, width, bytes);
}

inline void add_string_tag(BamRecord& rec, const char* tag, const std::string& value, char type = 'Z') {
    // The length counts the NUL that ends a Z value in BAM.
    bam_aux_append(&rec, tag, type, int32_t(value.size() + 1), reinterpret_cast<const uint8_t*>(value.c_str()));
}
