#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ByteOrder.h"
#include "readdata/io/BlockLoan.h"

// A CIGAR word (length << 4 | operation). In the data block the words follow
// the read name directly, so they are rarely 4-byte aligned; this type tells
// the compiler, which then never emits aligned vector loads for them.
typedef uint32_t CigarWord __attribute__((aligned(1)));
static_assert(alignof(CigarWord) == 1, "CIGAR words are read unaligned");

enum : uint32_t {
    BAM_CMATCH = 0,
    BAM_CINS = 1,
    BAM_CDEL = 2,
    BAM_CREF_SKIP = 3,
    BAM_CSOFT_CLIP = 4,
    BAM_CHARD_CLIP = 5,
    BAM_CPAD = 6,
    BAM_CEQUAL = 7,
    BAM_CDIFF = 8,
    BAM_CBACK = 9,
};

inline uint32_t bam_cigar_op(uint32_t word) { return word & 0xf; }
inline uint32_t bam_cigar_oplen(uint32_t word) { return word >> 4; }
// Two type bits per operation code: bit 1 consumes query, bit 2 consumes reference.
inline uint32_t bam_cigar_type(uint32_t op) { return (0x3C1A7u >> (op << 1)) & 3; }
inline bool bam_cigar_consumes_query(uint32_t op) { return bam_cigar_type(op) & 1; }
inline bool bam_cigar_consumes_ref(uint32_t op) { return bam_cigar_type(op) & 2; }
// Letters of the codes 0 to 9; the codes 10 to 15 have none and print as '?'.
inline char bam_cigar_letter(uint32_t op) { return "MIDNSHP=XB??????"[op & 0xf]; }

// One alignment record, field for field the BAM alignment block. The first
// eleven fields are the 32-byte core; the data block holds the read name with
// its NUL, the CIGAR words, the bases packed two per byte (first base in the
// high nibble), the qualities (0xFF when absent) and the tag block, without gaps.
// The block is malloc/realloc memory owned by the record, or, while loan is
// set, bytes of a reader's block that the record holds a loan on.
struct BamRecord {
    int32_t tid = -1;
    int32_t pos = -1;
    uint8_t qname_len = 0;
    uint8_t mapq = 0;
    uint16_t bin = 0;
    uint16_t n_cigar = 0;
    uint16_t flag = 0;
    int32_t seq_len = 0;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    int32_t aux_len = 0;
    int32_t data_len = 0;
    int32_t data_cap = 0;
    // Where in data the record's first RG field starts, when the reader
    // already found it while parsing ahead; -1 unknown. Valid only for the
    // data as read: every function that moves the tags drops it, copies
    // keep it.
    int32_t rg_field = -1;
    // Set when the reader walked every tag while parsing ahead and met no
    // PG field; false when unknown. Kept and dropped as rg_field is.
    bool no_pg = false;
    uint8_t* data = nullptr;
    // Set while data points into a lent block (bam_record_lend). The record's
    // own block waits in own (own_cap bytes) for the next record read into it;
    // data_cap is data_len, so whatever grows the record, or edits its bytes,
    // first copies them into its own block, never into the lent one.
    BlockLoan* loan = nullptr;
    uint8_t* own = nullptr;
    int32_t own_cap = 0;

    BamRecord() = default;
    ~BamRecord();
    BamRecord(const BamRecord&) = delete;
    BamRecord& operator=(const BamRecord&) = delete;
    BamRecord(BamRecord&& other) noexcept;
    BamRecord& operator=(BamRecord&& other) noexcept;

private:
    // Frees the record's block, or drops its loan and frees its own block.
    void release();
};

inline char* bam_record_qname(const BamRecord* r) { return reinterpret_cast<char*>(r->data); }
inline CigarWord* bam_record_cigar(const BamRecord* r) {
    return reinterpret_cast<CigarWord*>(r->data + r->qname_len);
}
inline uint8_t* bam_record_bases(const BamRecord* r) {
    return r->data + r->qname_len + 4 * size_t(r->n_cigar);
}
inline uint8_t* bam_record_qual(const BamRecord* r) {
    return bam_record_bases(r) + (size_t(r->seq_len) + 1) / 2;
}
inline uint8_t* bam_record_aux(const BamRecord* r) {
    return bam_record_qual(r) + size_t(r->seq_len);
}
// Base code (0 to 15) at index i of a packed base area.
inline uint8_t bam_base_code(const uint8_t* bases, size_t i) {
    return (bases[i >> 1] >> ((~i & 1) << 2)) & 0xf;
}

// Record codec: the 32-byte core in file byte order (little-endian).
// Inline, as the loans below: readers call them for every record.
inline void bam_record_unpack_core(BamRecord* rec, const uint8_t* core) {
    rec->tid = load_le<int32_t>(core);
    rec->pos = load_le<int32_t>(core + 4);
    rec->qname_len = core[8];
    rec->mapq = core[9];
    rec->bin = load_le<uint16_t>(core + 10);
    rec->n_cigar = load_le<uint16_t>(core + 12);
    rec->flag = load_le<uint16_t>(core + 14);
    rec->seq_len = load_le<int32_t>(core + 16);
    rec->mtid = load_le<int32_t>(core + 20);
    rec->mpos = load_le<int32_t>(core + 24);
    rec->isize = load_le<int32_t>(core + 28);
}
void bam_record_pack_core(const BamRecord* rec, uint8_t* core);
// Grows the data block to at least n bytes (the next power of two), keeping
// its contents. Throws std::bad_alloc.
void bam_record_reserve(BamRecord* rec, int64_t n);
namespace bam_record_detail {
// rec pointed at size bytes of a lent block with the hold on loan, a loan it
// held dropped, its own block kept.
inline void hold_loan(BamRecord* rec, uint8_t* data, int32_t size, BlockLoan* loan) {
    if (rec->loan) {
        block_loan_drop(rec->loan);
    } else {
        rec->own = rec->data;
        rec->own_cap = rec->data_cap;
    }
    rec->data = data;
    rec->data_cap = size;
    rec->loan = loan;
}
// rec back on its own block, its loan handed back to the caller.
inline BlockLoan* back_to_own_block(BamRecord* rec) {
    BlockLoan* loan = rec->loan;
    rec->loan = nullptr;
    rec->data = rec->own;
    rec->data_cap = rec->own_cap;
    rec->own = nullptr;
    rec->own_cap = 0;
    return loan;
}
}  // namespace bam_record_detail
// Points rec at data_len bytes of a lent block, taking over the caller's
// hold on loan; a loan rec held is dropped, its own block kept.
inline void bam_record_lend(BamRecord* rec, uint8_t* data, BlockLoan* loan) {
    bam_record_detail::hold_loan(rec, data, rec->data_len, loan);
}
// Back to the record's own block, its contents not kept (data_len 0): for a
// record about to be read into. Nothing to do for a record without a loan.
inline void bam_record_end_loan(BamRecord* rec) {
    if (!rec->loan) return;
    BlockLoan* loan = bam_record_detail::back_to_own_block(rec);
    rec->data_len = 0;
    rec->aux_len = 0;
    block_loan_drop(loan);
}
// Moves from's lent bytes and its hold to `to` (whose own block stays, and
// whose loan, if any, is dropped); from goes back to its own block, empty.
// The core fields are the caller's to copy. from must hold a loan.
inline void bam_record_take_loan(BamRecord* to, BamRecord* from) {
    bam_record_detail::hold_loan(to, from->data, from->data_len, from->loan);
    bam_record_detail::back_to_own_block(from);  // its hold went to `to`
    from->data_len = 0;
    from->aux_len = 0;
}
// A lent record's bytes copied into its own block, so they can be edited.
void bam_record_keep(BamRecord* rec);
// Sets aux_len from data_len and the counts of the core; false when the name,
// CIGAR, bases and qualities do not fit in data_len (the record is corrupt).
inline bool bam_record_compute_aux_len(BamRecord* rec) {
    if (rec->seq_len < 0 || rec->data_len < 0) return false;
    const int64_t fixed = int64_t(rec->qname_len) + 4 * int64_t(rec->n_cigar) +
                          (int64_t(rec->seq_len) + 1) / 2 + int64_t(rec->seq_len);
    if (fixed > rec->data_len) return false;
    rec->aux_len = int32_t(rec->data_len - fixed);
    return true;
}

int64_t bam_record_end(const BamRecord* rec, const CigarWord* cigar);
// bam_record_end, or the base after the start for a record without CIGAR:
// where a read view ends.
inline int64_t bam_record_end_or_next(const BamRecord* rec) {
    return rec->n_cigar ? bam_record_end(rec, bam_record_cigar(rec)) : int64_t(rec->pos) + 1;
}
// The end that regions, bins and the linear index use: a record that covers
// no reference base (no CIGAR, or only insertions and clips) counts as one
// base long, so a region holding its start always finds it.
inline int64_t bam_record_region_end(const BamRecord* rec, int64_t end_or_next) {
    return end_or_next > rec->pos ? end_or_next : int64_t(rec->pos) + 1;
}
inline int64_t bam_record_region_end(const BamRecord* rec) {
    return bam_record_region_end(rec, bam_record_end_or_next(rec));
}
int64_t bam_cigar_query_len(const BamRecord* rec, const CigarWord* cigar);
int64_t bam_cigar_ref_len(const BamRecord* rec, const CigarWord* cigar);

// What a reader checks of a CIGAR, summed in one pass: the bases it takes
// from the read and from the reference, and whether every operation is one
// of M I D N S H P = X, the codes that the read views interpret.
struct CigarLengths {
    int64_t query = 0;
    int64_t ref = 0;
    bool known_ops = true;
};
// Inline: the reader checks every record's CIGAR with it.
inline CigarLengths bam_cigar_lengths(const BamRecord* rec, const CigarWord* cigar) {
    int64_t query = 0, ref = 0;
    uint32_t unknown = 0;
    for (int i = 0; i < rec->n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const uint32_t type = bam_cigar_type(op);
        const int64_t len = bam_cigar_oplen(cigar[i]);
        // Branch-free: CIGARs mix their operations in no predictable order.
        query += (type & 1) ? len : 0;
        ref += (type & 2) ? len : 0;
        unknown |= uint32_t(op > BAM_CDIFF);
    }
    return {query, ref, unknown == 0};
}

int bam_record_coord_compare(const BamRecord* a, const BamRecord* b, bool skip_tid,
                             uint32_t ignored_flags);
int compare_bam_records(const BamRecord* a, const BamRecord* b, int depth,
                        const std::vector<std::string>* tags, int* coord_result, bool skip_tid,
                        uint32_t ignored_flags);

// Tag fields. A "type pointer" points at the type letter of a field (two
// bytes after its tag). Every walk over a tag block stops at its end; a field
// that runs past it, an unknown type letter, a "Z"/"H" value without its NUL
// or a "B" array longer than the block throws std::runtime_error.
bool bam_aux_tag_less(const uint8_t* a, const uint8_t* b);
uint8_t* bam_aux_find(BamRecord* rec, const char* tag);
const uint8_t* bam_aux_find(const BamRecord* rec, const char* tag);
void bam_aux_collect(const BamRecord* rec, std::vector<const uint8_t*>& fields);
// The first NUL of n bytes, or null; sixteen bytes a step (SSE2, part of
// every x86-64 processor), reading none of the bytes past n: every read's name
// and string tags (MD, MC, RG) are searched, and a library call costs more
// than the search on strings this short. Inline, as is the field walk below:
// the reader measures every tag of every record with them.
inline const uint8_t* bam_find_nul(const uint8_t* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i zero = _mm_setzero_si128();
        auto nuls = [&](size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        };
        for (; i + 16 <= n; i += 16)
            if (const unsigned found = nuls(i)) return p + i + std::countr_zero(found);
        if (i == n) return nullptr;
        // The last sixteen bytes in one step: those before i hold no NUL.
        const unsigned found = nuls(n - 16);
        return found ? p + n - 16 + std::countr_zero(found) : nullptr;
    }
#endif
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
        // The lowest marked byte is the first NUL: a borrow only runs
        // upwards from a zero byte, so the bytes below it are marked exactly.
        const uint64_t word = load_le<uint64_t>(p + i);
        if (const uint64_t zeros = (word - ONES) & ~word & HIGHS) return p + i + (std::countr_zero(zeros) >> 3);
    }
    if (i < n && n >= 8) {
        // The last eight bytes in one step: those before i hold no NUL.
        const uint64_t word = load_le<uint64_t>(p + n - 8);
        const uint64_t zeros = (word - ONES) & ~word & HIGHS;
        return zeros ? p + n - 8 + (std::countr_zero(zeros) >> 3) : nullptr;
    }
    for (; i < n; ++i)
        if (p[i] == 0) return p + i;
    return nullptr;
}

// A field's value size by its type letter, either case: the fixed sizes,
// or whether the value is a NUL-terminated string or an array.
enum : uint8_t { BAM_AUX_UNKNOWN = 0, BAM_AUX_STRING = 0x40, BAM_AUX_ARRAY = 0x80 };
inline constexpr std::array<uint8_t, 256> bam_aux_value_sizes = [] {
    std::array<uint8_t, 256> sizes{};
    const std::pair<char, uint8_t> kinds[] = {{'A', 1}, {'C', 1}, {'S', 2}, {'I', 4}, {'F', 4}, {'D', 8},
                                              {'Z', BAM_AUX_STRING}, {'H', BAM_AUX_STRING}, {'B', BAM_AUX_ARRAY}};
    for (const auto& [letter, size] : kinds) {
        sizes[uint8_t(letter)] = size;
        sizes[uint8_t(letter + ('a' - 'A'))] = size;
    }
    return sizes;
}();
// bam_aux_field_size of a "B" field, room bytes after its type letter.
size_t bam_aux_array_field_size(const uint8_t* field, size_t room);
// Byte length of the field that starts (with its tag) at field; 0 when it is
// corrupt or runs past end.
inline size_t bam_aux_field_size(const uint8_t* field, const uint8_t* end) {
    if (end - field < 3) return 0;
    const size_t room = size_t(end - field) - 3;
    const uint8_t size = bam_aux_value_sizes[field[2]];
    if (size == BAM_AUX_STRING) {
        const uint8_t* value = field + 3;
        const uint8_t* nul = bam_find_nul(value, room);
        return nul ? size_t(nul - value) + 4 : 0;
    }
    if (size == BAM_AUX_ARRAY) return bam_aux_array_field_size(field, room);
    return size != BAM_AUX_UNKNOWN && size <= room ? 3 + size_t(size) : 0;
}
void bam_aux_append(BamRecord* rec, const char* tag, char type, int32_t len, const uint8_t* value);
int bam_aux_delete(BamRecord* rec, uint8_t* type);
void bam_aux_remove_pg(BamRecord* rec);
int64_t bam_aux_to_int(const uint8_t* type);
float bam_aux_to_float(const uint8_t* type);
double bam_aux_to_double(const uint8_t* type);
char bam_aux_to_char(const uint8_t* type);
const char* bam_aux_to_string(const uint8_t* type);
// One field as SAM text, snprintf-style: writes at most size bytes with the
// NUL and returns the length the whole text needs; 0 for an unknown type.
int bam_aux_format(char* buffer, size_t size, const uint8_t* field);

// Value classes of tag type letters: 1 integer, 2 float, 3 double, 4
// character, 5 string, 0 anything else. A 128-entry table made once at start-up.
const uint8_t* bam_aux_value_class();
void init_bam_aux_value_class();

void bam_record_get_seq(const BamRecord* rec, char* out, bool reverse_complement);
void bam_record_set_seq(BamRecord* rec, const char* letters, bool reverse_complement);

// The BAM index bin of [beg, end), end exclusive.
uint16_t bam_reg2bin(int64_t beg, int64_t end);

std::unique_ptr<BamRecord> bam_record_dup(const BamRecord* rec);
BamRecord* bam_record_copy(BamRecord* dest, const BamRecord* src);
int bam_record_remove_back_ops(BamRecord* rec);

void bam_sync_mate_flags(uint32_t& a, uint32_t& b);
int32_t bam_template_length(int32_t tid1, uint32_t flag1, int64_t pos1, int64_t end1, int32_t tid2,
                            uint32_t flag2, int64_t pos2, int64_t end2);
int32_t bam_record_template_length(const BamRecord* a, const BamRecord* b);

// Text forms for diagnostics, snprintf-style: at most size bytes with the NUL
// are written, the length the whole line needs is returned.
int format_sam_line(const BamRecord* rec, char* buffer, size_t size, int level,
                    const char* const* target_names, int32_t n_targets);
// The column header of format_sam_line; buffer holds at least 64 bytes.
int bam_record_text_header(char* buffer, bool detail);
const char* bam_tid_name(const char* const* target_names, int32_t n_targets, int32_t tid);

// Byte-order conversion of the CIGAR words and multi-byte tag values of a data
// block read in the other byte order (never needed on a little-endian host).
void bam_swap_aux_endian(const BamRecord* rec, int32_t data_len, uint8_t* data);
