/*
 * Builds, edits, compares and prints alignment records whose name, CIGAR, packed bases, qualities
 * and tags lie back to back in one data block, in that order. A record either owns that block or
 * borrows it through a loan; code that changes the block's bytes first goes through
 * bam_record_keep or bam_record_reserve, which swap a loan for an own copy. Tag access rests on a
 * forward walk that throws on a field that does not fit. Edits that move or resize data keep
 * data_len and aux_len in step and reset the remembered tag facts rg_field and no_pg.
 */
#include "readdata/bam/BamRecord.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/ByteOrder.h"

namespace {
// The index is the 4-bit base code. The table below holds the complement at the same index: code 1
// is A here and T there, code 3 is M here and K there.
constexpr char kBaseLetters[] = "=ACMGRSVTWYHKDBN";
constexpr char kComplementLetters[] = "=TGKCYWBASRDMHVN";

// Letter to base code by position in a 16-letter table; letters not in it give 0.
constexpr std::array<uint8_t, 256> make_code_table(const char* letters) {
    std::array<uint8_t, 256> table{};
    for (int code = 15; code >= 0; --code) table[uint8_t(letters[code])] = uint8_t(code);
    return table;
}
constexpr std::array<uint8_t, 256> kCodeOfLetter = make_code_table(kBaseLetters);
// Gives the code of a letter's complement in one lookup: T stands at index 1 of the complement
// table, so it maps to 1, the code of A.
constexpr std::array<uint8_t, 256> kCodeOfComplement = make_code_table(kComplementLetters);

// The comparisons return the sign of a <=> b; subtracting int32 fields
// overflows for the extremes (pos -1 against 2^31 - 1, TLEN of +-2^31).
template <class T>
int compare_values(T a, T b) {
    return (a > b) - (a < b);
}

// strcmp and memcmp promise only the sign of their result; this narrows it to exactly -1, 0 or 1,
// like compare_values.
int sign(int value) { return (value > 0) - (value < 0); }

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; }

size_t array_element_size(uint8_t subtype) {
    switch (upper(subtype)) {
        case 'C':
        case 'A':
            return 1;
        case 'S':
            return 2;
        case 'I':
        case 'F':
            return 4;
        default:
            return 0;
    }
}

// Serves the error messages, so it has to cope with a broken record: no data gives an empty name,
// and strnlen stops at qname_len when the terminator is lacking.
std::string record_name(const BamRecord* rec) {
    if (!rec->data || rec->qname_len == 0) return std::string();
    const char* name = bam_record_qname(rec);
    return std::string(name, strnlen(name, rec->qname_len));
}

[[noreturn]] void throw_corrupt_aux(const BamRecord* rec) {
    throw std::runtime_error("corrupt aux data in read " + record_name(rec));
}

const uint8_t* aux_end(const BamRecord* rec) { return bam_record_aux(rec) + rec->aux_len; }

// Steps to the field after this one. A size of 0 means the field is not whole before end, and
// throwing there also guarantees that the loops over tags always move forward and finish.
const uint8_t* aux_next(const BamRecord* rec, const uint8_t* field, const uint8_t* end) {
    size_t size = bam_aux_field_size(field, end);
    if (size == 0) throw_corrupt_aux(rec);
    return field + size;
}

// Walks the tags from the start, since fields vary in length and have no index. The first match
// wins, null means the tag is absent, and a broken field met on the way throws rather than
// counting as absent. The pointer returned is to the tag's first letter, not to its type.
const uint8_t* find_field(const BamRecord* rec, const char* tag) {
    if (rec->aux_len <= 0) return nullptr;
    const uint8_t* end = aux_end(rec);
    for (const uint8_t* p = bam_record_aux(rec); p < end; p = aux_next(rec, p, end)) {
        if (p[0] == uint8_t(tag[0]) && p[1] == uint8_t(tag[1])) {
            aux_next(rec, p, end);  // the field found must be whole too
            return p;
        }
    }
    return nullptr;
}

// Appends text to a caller's buffer snprintf-style: the length counts every
// byte even past the end of the buffer.
class TextOut {
public:
    TextOut(char* buffer, size_t size) : buffer_(buffer), size_(size) {}
    void put(char c) {
        // Keeps the last byte free for the terminator. With size 4 and the text abcdef, a, b and c
        // are stored, length_ reaches 6, and finish puts the zero at index 3 and returns 6.
        if (length_ + 1 < size_) buffer_[length_] = c;
        ++length_;
    }
    void put(const char* text) {
        while (*text) put(*text++);
    }
    // The attribute counts the hidden this as argument 1, so the format is argument 2.
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
        va_list args;
        va_start(args, format);
        // Once the buffer is full, vsnprintf runs with no buffer and size 0, which writes nothing
        // but still returns the length to add. Without that test size_ - length_ would wrap round
        // to a huge value.
        int n = length_ < size_ ? vsnprintf(buffer_ + length_, size_ - length_, format, args)
                                : vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (n > 0) length_ += size_t(n);
    }
    int finish() {
        if (size_ > 0) buffer_[std::min(length_, size_ - 1)] = '\0';
        return int(length_);
    }

private:
    char* buffer_;
    size_t size_;
    size_t length_ = 0;
};

// Writes one tag in SAM text form. The field must already be known to be whole, because values are
// read without a bound here; format_sam_line calls aux_next first for that reason. An unknown type
// writes nothing and returns false.
bool format_field(TextOut& out, const uint8_t* field) {
    const char t0 = char(field[0]), t1 = char(field[1]), type = char(field[2]);
    const uint8_t* value = field + 2;
    switch (type) {
        case 'A':
            out.print("%c%c:%c:%c", t0, t1, type, char(field[3]));
            return true;
        case 'c':
        // The integer types up to here all fit an int and are printed as type i, whatever width
        // they are stored in.
        case 'C':
        case 's':
        case 'S':
        case 'i':
            out.print("%c%c:i:%d", t0, t1, int(bam_aux_to_int(value)));
            return true;
        case 'I':
            // Unsigned: values from 2^31 up would print negative through %d.
            out.print("%c%c:i:%u", t0, t1, unsigned(bam_aux_to_int(value)));
            return true;
        case 'f':
            out.print("%c%c:%c:%f", t0, t1, type, double(bam_aux_to_float(value)));
            return true;
        case 'd':
            out.print("%c%c:%c:%lf", t0, t1, type, bam_aux_to_double(value));
            return true;
        case 'Z':
        case 'H':
            out.print("%c%c:%c:%s", t0, t1, type, bam_aux_to_string(value));
            return true;
        case 'B':
            out.print("%c%c:%c:-", t0, t1, type);
            return true;
        default:
            return false;
    }
}

// Compares two values given by their type bytes. Differing classes are ordered by class number;
// within the integer class the stored width does not matter, so a C holding 5 equals an i holding
// 5. Z and H share a class and compare as text.
int compare_aux_values(const uint8_t* a, const uint8_t* b) {
    const uint8_t* classes = bam_aux_value_class();
    // The class table has 128 entries, so a type byte of 128 or more must not index it and gets
    // class 0, like any other unlisted type.
    int class_a = a[0] < 128 ? classes[a[0]] : 0;
    int class_b = b[0] < 128 ? classes[b[0]] : 0;
    if (class_a != class_b) return compare_values(class_a, class_b);
    switch (class_a) {
        case 1:
            return compare_values(bam_aux_to_int(a), bam_aux_to_int(b));
        case 4:
            return compare_values(a[1], b[1]);
        case 5:
            return sign(strcmp(reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1)));
        default:
            return 0;  // floats, doubles and arrays compare equal
    }
}

// BI and BD must have at least one byte per base between the value's start and the end of the
// record's data; other tags pass unchecked. The message says which of the two compared records is
// at fault.
void check_indel_quals(const BamRecord* rec, const uint8_t* type, const std::string& tag,
                       const char* which) {
    if (tag != "BI" && tag != "BD") return;
    if (rec->data + rec->data_len - (type + 1) < rec->seq_len) {
        throw std::runtime_error("corrupt aux data for tag " + tag + " in the " + which +
                                 " bam file, read name " + record_name(rec));
    }
}

uint64_t next_power_of_two(uint64_t n) {
    uint64_t cap = 1;
    while (cap < n) cap <<= 1;
    return cap;
}

// Replaces one half of a byte and leaves its neighbour alone. Even positions use the high half:
// position 5 is the low half of byte 2, position 4 its high half. The code must be at most 15.
void set_base_code(uint8_t* bases, size_t i, uint8_t code) {
    uint8_t& byte = bases[i >> 1];
    if (i & 1)
        byte = uint8_t((byte & 0xf0) | code);
    else
        byte = uint8_t((byte & 0x0f) | code << 4);
}
}  // namespace

BamRecord::~BamRecord() { release(); }

// With a loan, data belongs to the lender, so the loan is dropped and only the record's own spare
// block is freed. Without one, data itself is the block to free. The pointers are left as they
// were, so a caller that goes on using the record must set them anew.
void BamRecord::release() {
    if (loan) {
        block_loan_drop(loan);
        free(own);
    } else {
        free(data);
    }
}

// Assignment releases the old contents first, so this relies on the members' initial values
// describing a record that holds nothing.
BamRecord::BamRecord(BamRecord&& other) noexcept { *this = std::move(other); }

// Takes over the block, or the loan together with the spare block, without copying bytes. The
// source keeps its core fields, so its qname_len or n_cigar may still be above 0 with no data
// behind them; it is fit only to be destroyed or filled again.
BamRecord& BamRecord::operator=(BamRecord&& other) noexcept {
    if (this == &other) return *this;
    release();
    tid = other.tid;
    pos = other.pos;
    qname_len = other.qname_len;
    mapq = other.mapq;
    bin = other.bin;
    n_cigar = other.n_cigar;
    flag = other.flag;
    seq_len = other.seq_len;
    mtid = other.mtid;
    mpos = other.mpos;
    isize = other.isize;
    aux_len = other.aux_len;
    data_len = other.data_len;
    data_cap = other.data_cap;
    rg_field = other.rg_field;
    no_pg = other.no_pg;
    data = other.data;
    loan = other.loan;
    own = other.own;
    own_cap = other.own_cap;
    // All three pointers must be cleared, or the destructor of the source would free the block or
    // drop the loan a second time.
    other.data = nullptr;
    other.loan = nullptr;
    other.own = nullptr;
    other.data_len = other.data_cap = other.aux_len = other.own_cap = 0;
    return *this;
}

// Writes the 32 bytes of fixed fields, little-endian on any host.
void bam_record_pack_core(const BamRecord* rec, uint8_t* core) {
    store_le<int32_t>(core, rec->tid);
    store_le<int32_t>(core + 4, rec->pos);
    // Three fields share this word: bin 4681, mapq 60 and qname_len 10 give 0x12493c0a. A
    // qname_len above 255 would spill into the mapq bits.
    store_le<uint32_t>(core + 8, uint32_t(rec->bin) << 16 | uint32_t(rec->mapq) << 8 | rec->qname_len);
    store_le<uint32_t>(core + 12, uint32_t(rec->flag) << 16 | rec->n_cigar);
    store_le<int32_t>(core + 16, rec->seq_len);
    store_le<int32_t>(core + 20, rec->mtid);
    store_le<int32_t>(core + 24, rec->mpos);
    store_le<int32_t>(core + 28, rec->isize);
}

namespace {
// Grows a record's block to at least n bytes (the next power of two),
// keeping its contents.
void grow_block(uint8_t*& block, int32_t& cap, int64_t n) {
    // Lengths and capacities are int32, so a larger block could not be described by the record.
    if (n > INT32_MAX) throw std::bad_alloc();
    uint64_t size = next_power_of_two(uint64_t(n));
    // Above 2^30 the next power of two is 2^31, which an int32 capacity cannot hold, so the exact
    // size is taken instead.
    if (size > uint64_t(INT32_MAX)) size = uint64_t(n);
    // The result goes to a separate pointer because a failed realloc leaves the old block valid;
    // block and cap change only on success.
    void* grown = realloc(block, size);
    if (!grown) throw std::bad_alloc();
    block = static_cast<uint8_t*>(grown);
    cap = int32_t(size);
}
}  // namespace

// Makes room for n bytes in total, not n more, and never shrinks. The block may move, so pointers
// into it taken earlier, to tags, bases or CIGAR, have to be fetched again afterwards.
void bam_record_reserve(BamRecord* rec, int64_t n) {
    // A lent record's data_cap is its length: growing it copies it first.
    if (rec->loan) bam_record_keep(rec);
    if (n <= rec->data_cap) return;
    grow_block(rec->data, rec->data_cap, n);
}

void bam_record_keep(BamRecord* rec) {
    if (!rec->loan) return;
    const int32_t length = rec->data_len;
    // The spare block is reused across loans when it is large enough. The minimum of 1 makes sure
    // that even an empty record ends up with a real block.
    if (rec->own_cap < length || !rec->own) grow_block(rec->own, rec->own_cap, std::max(length, 1));
    if (length > 0) memcpy(rec->own, rec->data, size_t(length));
    // The loan is dropped last: the lent bytes have to stay valid until they are copied.
    block_loan_drop(bam_record_detail::back_to_own_block(rec));
}

// Returns the exclusive reference end. A back operation steps back over query bases, not reference
// bases, so the reference distance has to be worked out from earlier operations. From pos 100,
// 10M3B5M goes to 110, back to 107 and ends at 112.
int64_t bam_record_end(const BamRecord* rec, const CigarWord* cigar) {
    const int n = rec->n_cigar;
    int64_t end = rec->pos;
    for (int i = 0; i < n; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const int64_t len = bam_cigar_oplen(cigar[i]);
        if (op != BAM_CBACK) {
            if (bam_cigar_consumes_ref(op)) end += len;
            continue;
        }
        // A back operation at the very end has nothing after it to overlap and is ignored, just as
        // bam_record_remove_back_ops ignores it.
        if (i == n - 1) break;
        if (i == 0) {
            end = rec->pos;
            continue;
        }
        // Step back len query bases over the operations before, last first.
        int64_t query = 0, ref = 0;
        bool reached = false;
        for (int j = i - 1; j >= 0; --j) {
            const uint32_t op_j = bam_cigar_op(cigar[j]);
            const int64_t len_j = bam_cigar_oplen(cigar[j]);
            const int64_t query_j = bam_cigar_consumes_query(op_j) ? len_j : 0;
            if (query + query_j >= len) {
                // The last step may use only part of an operation. For 10M2D4M6B from pos 100 the
                // end is 116: 4M and 2D are crossed whole with ref 6, then 2 of the 10M are taken,
                // giving 108.
                end -= ref + (bam_cigar_consumes_ref(op_j) ? len - query : 0);
                reached = true;
                break;
            }
            query += query_j;
            if (bam_cigar_consumes_ref(op_j)) ref += len_j;
        }
        // Stepping back further than the query bases seen so far lands on the record's start
        // instead of before it.
        if (!reached) end = rec->pos;
    }
    return end;
}

int64_t bam_cigar_query_len(const BamRecord* rec, const CigarWord* cigar) {
    int64_t len = 0;
    for (int i = 0; i < rec->n_cigar; ++i)
        if (bam_cigar_consumes_query(bam_cigar_op(cigar[i]))) len += bam_cigar_oplen(cigar[i]);
    return len;
}

int64_t bam_cigar_ref_len(const BamRecord* rec, const CigarWord* cigar) {
    int64_t len = 0;
    for (int i = 0; i < rec->n_cigar; ++i)
        if (bam_cigar_consumes_ref(bam_cigar_op(cigar[i]))) len += bam_cigar_oplen(cigar[i]);
    return len;
}

// Orders by contig, position, strand with forward first, name, flags, mapq and then the mate
// fields. Strand is tested before the flags are masked, so having 0x10 in ignored_flags does not
// make the two strands equal.
int bam_record_coord_compare(const BamRecord* a, const BamRecord* b, bool skip_tid,
                             uint32_t ignored_flags) {
    // Compared as unsigned so that tid -1 becomes 4294967295 and records without a contig sort
    // after all others. The mate's contig below is treated alike.
    if (!skip_tid && a->tid != b->tid) return uint32_t(a->tid) < uint32_t(b->tid) ? -1 : 1;
    if (a->pos != b->pos) return compare_values(a->pos, b->pos);
    const bool reverse_a = a->flag & 0x10, reverse_b = b->flag & 0x10;
    if (reverse_a != reverse_b) return reverse_a ? 1 : -1;
    const char* name_a = a->qname_len ? bam_record_qname(a) : "";
    const char* name_b = b->qname_len ? bam_record_qname(b) : "";
    if (int c = strcmp(name_a, name_b)) return sign(c);
    const uint16_t flag_a = uint16_t(a->flag & ~ignored_flags), flag_b = uint16_t(b->flag & ~ignored_flags);
    if (flag_a != flag_b) return compare_values(flag_a, flag_b);
    if (a->mapq != b->mapq) return compare_values(a->mapq, b->mapq);
    if (a->mtid != b->mtid) return uint32_t(a->mtid) < uint32_t(b->mtid) ? -1 : 1;
    if (a->mpos != b->mpos) return compare_values(a->mpos, b->mpos);
    return compare_values(a->isize, b->isize);
}

// Depth sets how far the comparison goes: 0 stops at the coordinate order, 1 adds CIGAR, bases and
// qualities, 2 or 3 with a tag list adds those tags, and 4 adds all tags whatever their order.
// Other depths from 2 up, and 2 or 3 without a list, compare the raw tag bytes. coord_result
// receives the coordinate part alone.
int compare_bam_records(const BamRecord* a, const BamRecord* b, int depth,
                        const std::vector<std::string>* tags, int* coord_result, bool skip_tid,
                        uint32_t ignored_flags) {
    int result = bam_record_coord_compare(a, b, skip_tid, ignored_flags);
    if (coord_result) *coord_result = result;
    if (result != 0 || depth <= 0) return result;

    // Bytes between name and tags: 4 per CIGAR operation, half a byte per base rounded up, and one
    // per quality. One operation and 5 bases make 4 + 3 + 5 = 12.
    const int64_t body_a = 4 * int64_t(a->n_cigar) + (int64_t(a->seq_len) + 1) / 2 + a->seq_len;
    const int64_t body_b = 4 * int64_t(b->n_cigar) + (int64_t(b->seq_len) + 1) / 2 + b->seq_len;
    if (body_a != body_b) return compare_values(body_a, body_b);
    if (body_a > 0) {
        if (int c = memcmp(a->data + a->qname_len, b->data + b->qname_len, size_t(body_a))) return sign(c);
    }
    if (depth < 2) return 0;

    if ((depth == 2 || depth == 3) && tags) {
        for (const std::string& tag : *tags) {
            if (tag.size() < 2) continue;
            const uint8_t* field_a = find_field(a, tag.c_str());
            const uint8_t* field_b = find_field(b, tag.c_str());
            if (field_a) check_indel_quals(a, field_a + 2, tag, "first");
            if (field_b) check_indel_quals(b, field_b + 2, tag, "second");
            // A record that has the tag sorts after one that lacks it; when both lack it the next
            // tag in the list decides.
            if (!field_a || !field_b) {
                if (field_a != field_b) return field_a ? 1 : -1;
                continue;
            }
            if (int c = compare_aux_values(field_a + 2, field_b + 2)) return c;
        }
        return 0;
    }
    if (depth == 4) {
        std::vector<const uint8_t*> fields_a, fields_b;
        bam_aux_collect(a, fields_a);
        bam_aux_collect(b, fields_b);
        if (fields_a.size() != fields_b.size()) return compare_values(fields_a.size(), fields_b.size());
        // Sorting by tag makes the order of fields in the record irrelevant. The sort is stable,
        // so fields that repeat a tag are still paired in the order they were stored.
        std::stable_sort(fields_a.begin(), fields_a.end(), bam_aux_tag_less);
        std::stable_sort(fields_b.begin(), fields_b.end(), bam_aux_tag_less);
        for (size_t i = 0; i < fields_a.size(); ++i) {
            if (int c = memcmp(fields_a[i], fields_b[i], 2)) return sign(c);
            if (int c = compare_aux_values(fields_a[i] + 2, fields_b[i] + 2)) return c;
        }
        return 0;
    }
    if (a->aux_len != b->aux_len) return compare_values(a->aux_len, b->aux_len);
    if (a->aux_len <= 0) return 0;
    return sign(memcmp(bam_record_aux(a), bam_record_aux(b), size_t(a->aux_len)));
}

bool bam_aux_tag_less(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 2) < 0; }

// Gives the whole size of a B field, or 0 if it does not fit. Here room counts from the subtype
// byte, without the tag and type. Subtype S with count 3 needs 1 + 4 + 6 = 11 bytes there, and 14
// is returned.
size_t bam_aux_array_field_size(const uint8_t* field, size_t room) {
    const uint8_t* value = field + 3;
    if (room < 5) return 0;
    const uint64_t count = load_le<uint32_t>(value + 1);
    // Worked out in 64 bits: a 32-bit count times 4 could wrap and make an oversized array seem to
    // fit.
    const uint64_t total = 5 + count * array_element_size(value[0]);
    if (total > room) return 0;
    return 3 + size_t(total);
}

// The pointer returned is to the type byte, two past the tag, which is what the bam_aux_to
// functions and bam_aux_delete expect. No loan is ended here, so call bam_record_keep before the
// lookup if the value is to be written through the pointer.
uint8_t* bam_aux_find(BamRecord* rec, const char* tag) {
    const uint8_t* field = find_field(rec, tag);
    return field ? const_cast<uint8_t*>(field) + 2 : nullptr;
}

const uint8_t* bam_aux_find(const BamRecord* rec, const char* tag) {
    const uint8_t* field = find_field(rec, tag);
    return field ? field + 2 : nullptr;
}

// Collects pointers to each field's tag letters, in stored order. They point into the record's
// block and are good only until it moves or its tags change.
void bam_aux_collect(const BamRecord* rec, std::vector<const uint8_t*>& fields) {
    fields.clear();
    if (rec->aux_len <= 0) return;
    const uint8_t* end = aux_end(rec);
    for (const uint8_t* p = bam_record_aux(rec); p < end; p = aux_next(rec, p, end)) fields.push_back(p);
}

// Adds the field at the end without looking for an existing one of the same tag. len counts all
// value bytes, so text must include its terminating zero. value must not point into this record's
// own block, which the reserve may move.
void bam_aux_append(BamRecord* rec, const char* tag, char type, int32_t len, const uint8_t* value) {
    rec->rg_field = -1;
    rec->no_pg = false;
    const int64_t new_len = int64_t(rec->data_len) + 3 + len;
    bam_record_reserve(rec, new_len);
    uint8_t* p = rec->data + rec->data_len;
    p[0] = uint8_t(tag[0]);
    p[1] = uint8_t(tag[1]);
    p[2] = uint8_t(type);
    if (len > 0) memcpy(p + 3, value, size_t(len));
    rec->aux_len += 3 + len;
    rec->data_len = int32_t(new_len);
}

// Takes the type pointer from bam_aux_find and closes the gap by moving the later tags down.
// Pointers to those tags are stale afterwards; the capacity stays as it was.
int bam_aux_delete(BamRecord* rec, uint8_t* type) {
    rec->rg_field = -1;
    rec->no_pg = false;
    if (rec->loan) {
        // Edited in a block of its own: the lent one is shared.
        const ptrdiff_t at = type - rec->data;
        bam_record_keep(rec);
        type = rec->data + at;
    }
    uint8_t* field = type - 2;
    const size_t size = bam_aux_field_size(field, aux_end(rec));
    if (size == 0) throw_corrupt_aux(rec);
    uint8_t* block_end = rec->data + rec->data_len;
    memmove(field, field + size, size_t(block_end - (field + size)));
    rec->aux_len -= int32_t(size);
    rec->data_len -= int32_t(size);
    return 0;
}

void bam_aux_remove_pg(BamRecord* rec) {
    if (uint8_t* pg = bam_aux_find(rec, "PG")) bam_aux_delete(rec, pg);
}

int64_t bam_aux_to_int(const uint8_t* type) {
    if (!type) return 0;
    const uint8_t* v = type + 1;
    switch (type[0]) {
        case 'C':
            return v[0];
        case 'c':
            return int8_t(v[0]);
        case 'S':
            return load_le<uint16_t>(v);
        case 's':
            return load_le<int16_t>(v);
        case 'i':
            return load_le<int32_t>(v);
        case 'I':
            return load_le<uint32_t>(v);
        default:
            return 0;
    }
}

// Only an exact f matches: a value stored as d or as an integer gives 0, with no conversion.
float bam_aux_to_float(const uint8_t* type) { return type && type[0] == 'f' ? load_le<float>(type + 1) : 0.0f; }

double bam_aux_to_double(const uint8_t* type) { return type && type[0] == 'd' ? load_le<double>(type + 1) : 0.0; }

char bam_aux_to_char(const uint8_t* type) { return type && type[0] == 'A' ? char(type[1]) : '\0'; }

const char* bam_aux_to_string(const uint8_t* type) {
    if (!type || (type[0] != 'Z' && type[0] != 'H')) return nullptr;
    return reinterpret_cast<const char*>(type + 1);
}

// Returns the full text length even if it was cut to fit, so a result of size or more means
// truncation. An unknown type gives an empty string and 0.
int bam_aux_format(char* buffer, size_t size, const uint8_t* field) {
    TextOut out(buffer, size);
    if (!format_field(out, field)) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    return out.finish();
}

// The class numbers also set the order of differently typed values in compare_aux_values. Types
// not listed, B among them, stay at 0. The table is built on the first call, and the language
// makes that initialisation thread-safe.
const uint8_t* bam_aux_value_class() {
    static const std::array<uint8_t, 128> table = [] {
        std::array<uint8_t, 128> t{};
        for (char c : {'c', 'C', 's', 'S', 'i', 'I'}) t[uint8_t(c)] = 1;
        t['f'] = 2;
        t['d'] = 3;
        t['A'] = 4;
        t['Z'] = 5;
        t['H'] = 5;
        return t;
    }();
    return table.data();
}

// Calling the accessor once builds the table ahead of its first real use.
void init_bam_aux_value_class() { bam_aux_value_class(); }

// Writes exactly seq_len letters and no terminating zero. Reversing needs both the argument and
// flag 0x10: a reverse-strand record storing ACG then gives CGT, while a forward one is still
// written as stored.
void bam_record_get_seq(const BamRecord* rec, char* out, bool reverse_complement) {
    const uint8_t* bases = bam_record_bases(rec);
    const size_t n = size_t(std::max(rec->seq_len, 0));
    if (reverse_complement && (rec->flag & 0x10)) {
        for (size_t i = 0; i < n; ++i) out[i] = kComplementLetters[bam_base_code(bases, n - 1 - i)];
        return;
    }
    // Takes both bases of a byte at once. The test is i + 1 < n rather than i < n - 1 because n is
    // unsigned and would wrap at 0; an odd last base is left for the line after the loop.
    for (size_t i = 0; i + 1 < n; i += 2) {
        out[i] = kBaseLetters[bases[i >> 1] >> 4];
        out[i + 1] = kBaseLetters[bases[i >> 1] & 0xf];
    }
    if (n & 1) out[n - 1] = kBaseLetters[bases[n >> 1] >> 4];
}

// The counterpart of bam_record_get_seq with the same strand rule. It relies on seq_len and the
// block already being set for the new bases and reads seq_len letters.
void bam_record_set_seq(BamRecord* rec, const char* letters, bool reverse_complement) {
    // Has to come before the bases pointer is taken, as it may switch the record to another block.
    bam_record_keep(rec);
    uint8_t* bases = bam_record_bases(rec);
    const size_t n = size_t(std::max(rec->seq_len, 0));
    // set_base_code writes half a byte at a time, so with an odd length the spare half of the last
    // byte would otherwise keep old bits and upset the byte-wise comparison of records.
    memset(bases, 0, (n + 1) / 2);
    if (reverse_complement && (rec->flag & 0x10)) {
        for (size_t i = 0; i < n; ++i) set_base_code(bases, i, kCodeOfComplement[uint8_t(letters[n - 1 - i])]);
        return;
    }
    for (size_t i = 0; i < n; ++i) set_base_code(bases, i, kCodeOfLetter[uint8_t(letters[i])]);
}

// The BAM index bin of [beg, end), end exclusive.
uint16_t bam_reg2bin(int64_t beg, int64_t end) {
    // The last base decides the bin, not the one after it: [0, 16384) then lies wholly in the
    // first 16 kb window and gets bin 4681. [16000, 17000) crosses into the second window, so the
    // 128 kb level is used and gives 585.
    --end;
    if (beg >> 14 == end >> 14) return uint16_t(((1 << 15) - 1) / 7 + (beg >> 14));
    if (beg >> 17 == end >> 17) return uint16_t(((1 << 12) - 1) / 7 + (beg >> 17));
    if (beg >> 20 == end >> 20) return uint16_t(((1 << 9) - 1) / 7 + (beg >> 20));
    if (beg >> 23 == end >> 23) return uint16_t(((1 << 6) - 1) / 7 + (beg >> 23));
    if (beg >> 26 == end >> 26) return uint16_t(((1 << 3) - 1) / 7 + (beg >> 26));
    return 0;
}

// The copy always owns its block, even when the source is on loan, and its capacity is exactly the
// data length.
std::unique_ptr<BamRecord> bam_record_dup(const BamRecord* rec) {
    auto copy = std::make_unique<BamRecord>();
    copy->tid = rec->tid;
    copy->pos = rec->pos;
    copy->qname_len = rec->qname_len;
    copy->mapq = rec->mapq;
    copy->bin = rec->bin;
    copy->n_cigar = rec->n_cigar;
    copy->flag = rec->flag;
    copy->seq_len = rec->seq_len;
    copy->mtid = rec->mtid;
    copy->mpos = rec->mpos;
    copy->isize = rec->isize;
    copy->aux_len = rec->aux_len;
    if (rec->data_len > 0) {
        // Must come from malloc, since the block is later passed to realloc or free.
        copy->data = static_cast<uint8_t*>(malloc(size_t(rec->data_len)));
        if (!copy->data) throw std::bad_alloc();
        memcpy(copy->data, rec->data, size_t(rec->data_len));
    }
    copy->data_len = copy->data_cap = rec->data_len;
    copy->rg_field = rec->rg_field;
    copy->no_pg = rec->no_pg;
    return copy;
}

BamRecord* bam_record_copy(BamRecord* dest, const BamRecord* src) {
    if (dest == src) return dest;
    // Ends the loan first; otherwise the reserve below would copy the lent bytes into the own
    // block only for them to be overwritten.
    bam_record_end_loan(dest);
    bam_record_reserve(dest, src->data_len);
    dest->tid = src->tid;
    dest->pos = src->pos;
    dest->qname_len = src->qname_len;
    dest->mapq = src->mapq;
    dest->bin = src->bin;
    dest->n_cigar = src->n_cigar;
    dest->flag = src->flag;
    dest->seq_len = src->seq_len;
    dest->mtid = src->mtid;
    dest->mpos = src->mpos;
    dest->isize = src->isize;
    dest->aux_len = src->aux_len;
    dest->data_len = src->data_len;
    dest->rg_field = src->rg_field;
    dest->no_pg = src->no_pg;
    if (src->data_len > 0) memcpy(dest->data, src->data, size_t(src->data_len));
    return dest;
}

namespace {
bool has_back_op(const CigarWord* cigar, int n) {
    bool has_back = false;
    for (int i = 0; i < n; ++i) has_back |= bam_cigar_op(cigar[i]) == BAM_CBACK;
    return has_back;
}

// Where the merge of a CIGAR with back operations stands: the operations
// written so far and three query offsets into the bases, which are merged
// in place.
struct BackOpMerge {
    CigarWord* out;  // the new CIGAR
    int n_out;
    uint8_t* bases;
    uint8_t* qual;
    bool has_bases;
    int64_t cursor;   // query offset where the next output base goes
    // At least cursor. After a step back cursor falls below it, and the stretch between the two is
    // where new bases meet ones already written.
    int64_t written;  // output bases written so far
    // Never less than cursor, since both advance together and only cursor steps back; that is why
    // writing in place cannot destroy input not yet read.
    int64_t in;       // query offset in the input
};

// Moves the output back by len query bases; false when it has fewer.
bool step_back(BackOpMerge& merge, uint32_t len) {
    if (len > merge.cursor) return false;
    merge.cursor -= len;
    // Shorten the copied operations from the end by len query bases;
    // operations without query bases on the way are dropped.
    CigarWord* out = merge.out;
    uint32_t left = len;
    while (left > 0 && merge.n_out > 0) {
        const uint32_t last_op = bam_cigar_op(out[merge.n_out - 1]);
        const uint32_t last_len = bam_cigar_oplen(out[merge.n_out - 1]);
        if (!bam_cigar_consumes_query(last_op) || last_len <= left) {
            if (bam_cigar_consumes_query(last_op)) left -= last_len;
            --merge.n_out;
        } else {
            out[merge.n_out - 1] = (last_len - left) << 4 | last_op;
            left = 0;
        }
    }
    return true;
}

// The input's next len bases go to the cursor. Where an earlier base is
// already written there, equal bases keep the higher quality; different ones
// keep the base of higher quality with the difference of the two.
void merge_query_bases(BackOpMerge& merge, uint32_t len) {
    // A record without stored bases still has its CIGAR merged, so the offsets move as usual.
    if (!merge.has_bases) {
        merge.in += len;
        merge.cursor += len;
        return;
    }
    // Offsets in locals: the byte stores below could alias the struct.
    uint8_t* bases = merge.bases;
    uint8_t* qual = merge.qual;
    int64_t in = merge.in, cursor = merge.cursor, written = merge.written;
    for (uint32_t k = 0; k < len; ++k, ++in, ++cursor) {
        const uint8_t base = bam_base_code(bases, size_t(in));
        const uint8_t q = qual[in];
        if (cursor < written) {
            const uint8_t old_base = bam_base_code(bases, size_t(cursor));
            const uint8_t old_q = qual[cursor];
            // An A of quality 30 already written stays against a C of quality 20 and drops to 10;
            // against an A of quality 20 it keeps 30. On a tie between different bases the earlier
            // one stays with quality 0.
            if (old_base == base) {
                qual[cursor] = std::max(old_q, q);
            } else if (q > old_q) {
                set_base_code(bases, size_t(cursor), base);
                qual[cursor] = uint8_t(q - old_q);
            } else {
                qual[cursor] = uint8_t(old_q - q);
            }
        } else {
            set_base_code(bases, size_t(cursor), base);
            qual[cursor] = q;
            written = cursor + 1;
        }
    }
    merge.in = in;
    merge.cursor = cursor;
    merge.written = written;
}

// Appends an operation, joined to the last one when of the same kind.
void append_op(BackOpMerge& merge, uint32_t op, uint32_t len) {
    if (len == 0) return;
    CigarWord* out = merge.out;
    if (merge.n_out > 0 && bam_cigar_op(out[merge.n_out - 1]) == op)
        out[merge.n_out - 1] = (bam_cigar_oplen(out[merge.n_out - 1]) + len) << 4 | op;
    else
        out[merge.n_out++] = len << 4 | op;
}

// Moves the new CIGAR, the merged bases and qualities and the tags down into
// place after the name.
void repack_merged_record(BamRecord* rec, const BackOpMerge& merge) {
    // The length is cursor, not written, so that it matches the CIGAR: 3M2B1M leaves 1M + 1M = 2M
    // and 2 bases, although 3 had been written.
    const int32_t new_seq_len = merge.has_bases ? int32_t(merge.cursor) : 0;
    uint8_t* dest = rec->data + rec->qname_len;
    memmove(dest, merge.out, 4 * size_t(merge.n_out));
    dest += 4 * size_t(merge.n_out);
    const size_t base_bytes = (size_t(new_seq_len) + 1) / 2;
    // With an odd length the low half of the last byte may still hold a base from before the
    // merge.
    if (new_seq_len & 1) merge.bases[new_seq_len >> 1] &= 0xf0;
    memmove(dest, merge.bases, base_bytes);
    dest += base_bytes;
    memmove(dest, merge.qual, size_t(new_seq_len));
    dest += new_seq_len;
    memmove(dest, bam_record_aux(rec), size_t(rec->aux_len));
    dest += rec->aux_len;
    rec->n_cigar = uint16_t(merge.n_out);
    rec->seq_len = new_seq_len;
    rec->data_len = int32_t(dest - rec->data);
    rec->rg_field = -1;  // the tags moved
    rec->no_pg = false;
}
}  // namespace

// Replaces back operations by plain overlap-free ones: 10M3B5M on 15 bases becomes 12M on 12.
// Returns 0 when resolved or when there was nothing to do, and -1 after setting the unmapped flag
// 0x4 when the CIGAR cannot be resolved.
int bam_record_remove_back_ops(BamRecord* rec) {
    if ((rec->flag & 0x4) || rec->n_cigar == 0) return 0;
    const int n = rec->n_cigar;
    {
        const CigarWord* cigar = bam_record_cigar(rec);
        if (!has_back_op(cigar, n)) return 0;
        // The merge below walks the bases by the CIGAR: one that does not
        // cover exactly the read's bases cannot be resolved.
        if (bam_cigar_op(cigar[0]) == BAM_CBACK ||
            (rec->seq_len > 0 && bam_cigar_query_len(rec, cigar) != rec->seq_len)) {
            rec->flag |= 0x4;
            return -1;
        }
    }
    // The new CIGAR is built behind the data block; it never has more
    // operations than the old one, so everything then moves down in place.
    bam_record_reserve(rec, int64_t(rec->data_len) + 4 * int64_t(n));
    // Fetched again, as the reserve may have moved the block; the earlier pointer is confined to
    // its own scope for the same reason.
    const CigarWord* cigar = bam_record_cigar(rec);
    BackOpMerge merge{reinterpret_cast<CigarWord*>(rec->data + rec->data_len), 0,
                      bam_record_bases(rec), bam_record_qual(rec), rec->seq_len > 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const uint32_t len = bam_cigar_oplen(cigar[i]);
        if (op == BAM_CBACK) {
            if (i == n - 1) break;
            if (!step_back(merge, len)) {
                rec->flag |= 0x4;
                return -1;
            }
            continue;
        }
        if (bam_cigar_consumes_query(op)) merge_query_bases(merge, len);
        append_op(merge, op, len);
    }
    repack_merged_record(rec, merge);
    return 0;
}

// Sets each read's mate-unmapped bit 0x8 from the other's 0x4 and its mate-reverse bit 0x20 from
// the other's 0x10. The bits read are not the bits written, so the order does not matter. 0x4 and
// 0x10 become 0x24 and 0x18.
void bam_sync_mate_flags(uint32_t& a, uint32_t& b) {
    b = (b & ~0x8u) | ((a & 0x4u) ? 0x8u : 0u);
    a = (a & ~0x8u) | ((b & 0x4u) ? 0x8u : 0u);
    b = (b & ~0x20u) | ((a & 0x10u) ? 0x20u : 0u);
    a = (a & ~0x20u) | ((b & 0x10u) ? 0x20u : 0u);
}

// Signed distance between the two 5' ends, counting both end bases, as seen from the first read. A
// forward read at 100 and a reverse one ending at 250 (exclusive) give 249 - 100 + 1 = 150;
// swapped they give -150. Unmapped reads or different contigs give 0.
int32_t bam_template_length(int32_t tid1, uint32_t flag1, int64_t pos1, int64_t end1, int32_t tid2,
                            uint32_t flag2, int64_t pos2, int64_t end2) {
    if (((flag1 | flag2) & 0x4) || tid1 != tid2) return 0;
    const int64_t five1 = (flag1 & 0x10) ? end1 - 1 : pos1;
    const int64_t five2 = (flag2 & 0x10) ? end2 - 1 : pos2;
    const int64_t d = five2 - five1;
    return int32_t(d > 0 ? d + 1 : d < 0 ? d - 1 : 0);
}

int32_t bam_record_template_length(const BamRecord* a, const BamRecord* b) {
    auto end_of = [](const BamRecord* r) {
        // A record without a CIGAR is treated as one base long.
        return r->n_cigar ? bam_record_end(r, bam_record_cigar(r)) : int64_t(r->pos) + 1;
    };
    return bam_template_length(a->tid, a->flag, a->pos, end_of(a), b->tid, b->flag, b->pos, end_of(b));
}

// A negative tid prints as the SAM star, while one beyond the table, or any with no table, gets a
// visible marker instead of a read out of bounds.
const char* bam_tid_name(const char* const* target_names, int32_t n_targets, int32_t tid) {
    if (tid < 0) return "*";
    if (tid < n_targets && target_names) return target_names[tid];
    return "INVALID_TID";
}

// Level 0 or less gives a short space-separated summary, 1 the tab-separated SAM columns, and 2 or
// more adds the tags. The return value is the full length, so a result of size or more means the
// line was cut.
int format_sam_line(const BamRecord* rec, char* buffer, size_t size, int level,
                    const char* const* target_names, int32_t n_targets) {
    TextOut out(buffer, size);
    const char* name = rec->qname_len ? bam_record_qname(rec) : "";
    const char* contig = bam_tid_name(target_names, n_targets, rec->tid);
    const char* mate_contig = bam_tid_name(target_names, n_targets, rec->mtid);
    const CigarWord* cigar = bam_record_cigar(rec);
    if (level <= 0) {
        // Both coordinates are shifted by one for printing: pos 99 with 10M ends at 109 and prints
        // as 100 and 110. The sum is done in 64 bits so that the largest pos does not overflow.
        const int64_t end = rec->n_cigar ? bam_record_end(rec, cigar) : int64_t(rec->pos) + 1;
        out.print("%s %u %u %d %s %d %s %lld %d", contig, unsigned(int64_t(rec->pos) + 1),
                  unsigned(end + 1), int(rec->flag), name, int(rec->mapq), mate_contig,
                  (long long)rec->mpos + 1, rec->isize);
        return out.finish();
    }
    out.print("%s\t%d\t%s\t%lld\t%d\t", name, int(rec->flag), contig, (long long)rec->pos + 1,
              int(rec->mapq));
    if (rec->n_cigar == 0) out.put('*');
    for (int i = 0; i < rec->n_cigar; ++i)
        out.print("%d%c", int(bam_cigar_oplen(cigar[i])), bam_cigar_letter(bam_cigar_op(cigar[i])));
    out.put('\t');
    out.put(rec->mtid == rec->tid ? "=" : mate_contig);
    out.print("\t%lld\t%d\t", (long long)rec->mpos + 1, rec->isize);
    const uint8_t* bases = bam_record_bases(rec);
    for (int32_t i = 0; i < rec->seq_len; ++i) out.put(kBaseLetters[bam_base_code(bases, size_t(i))]);
    out.put('\t');
    const uint8_t* qual = bam_record_qual(rec);
    // Qualities are printed with the SAM offset of 33: quality 30 becomes character 63, a question
    // mark.
    for (int32_t i = 0; i < rec->seq_len; ++i) out.put(char(qual[i] + 33));
    if (level >= 2 && rec->aux_len > 0) {
        const uint8_t* end = aux_end(rec);
        for (const uint8_t* p = bam_record_aux(rec); p < end;) {
            const uint8_t* next = aux_next(rec, p, end);  // whole before it is printed
            out.put('\t');
            format_field(out, p);
            p = next;
        }
    }
    return out.finish();
}

// The column names follow the two layouts of format_sam_line, the short one for its level 0. The
// longer text has 58 characters, so the buffer must hold at least 59 bytes.
int bam_record_text_header(char* buffer, bool detail) {
    const char* text = detail ? "#qname flag tid pos qual cigar mtid mpos isize bases quals"
                              : "#tid pos end flag qname qual mtid mpos isize";
    strcpy(buffer, text);
    return int(strlen(text));
}

// Reverses the bytes of the CIGAR words and multi-byte tag values in data, in place. The counts
// come from rec and must already be in host order. It works towards little-endian only, since
// array counts are read as such once swapped.
void bam_swap_aux_endian(const BamRecord* rec, int32_t data_len, uint8_t* data) {
    auto swap = [](uint8_t* p, size_t width) { std::reverse(p, p + width); };
    const int64_t cigar_end = int64_t(rec->qname_len) + 4 * int64_t(rec->n_cigar);
    const int64_t aux_start = cigar_end + (int64_t(rec->seq_len) + 1) / 2 + rec->seq_len;
    // The layout is checked against data_len before the first byte is changed.
    if (rec->seq_len < 0 || aux_start > data_len) throw_corrupt_aux(rec);
    for (int i = 0; i < rec->n_cigar; ++i) swap(data + rec->qname_len + 4 * i, 4);
    uint8_t* end = data + data_len;
    for (uint8_t* p = data + aux_start; p < end;) {
        if (end - p < 3) throw_corrupt_aux(rec);
        uint8_t* value = p + 3;
        // Folding the case lets signed and unsigned types of one width share a branch; f and d
        // become F and D the same way.
        const uint8_t type = upper(p[2]);
        if (type == 'B' && end - value >= 5) swap(value + 1, 4);  // the count, before it is used
        const size_t size = bam_aux_field_size(p, end);
        if (size == 0) throw_corrupt_aux(rec);
        switch (type) {
            case 'S':
                swap(value, 2);
                break;
            case 'I':
            case 'F':
                swap(value, 4);
                break;
            case 'D':
                swap(value, 8);
                break;
            case 'B': {
                const size_t width = array_element_size(value[0]);
                // One-byte elements have no byte order, and an unknown subtype has width 0, which
                // would keep this loop from advancing.
                if (width > 1)
                    for (uint8_t* e = value + 5; e < p + size; e += width) swap(e, width);
                break;
            }
            default:
                break;
        }
        p += size;
    }
}
