/*
 * Unit tests for the BAM record and header code, written with GoogleTest. Record tests build a
 * small record from a RecordSpec with make_record, append tags through the typed helpers or as raw
 * bytes, run one operation and compare the outcome with values worked out by hand. A record keeps
 * name, CIGAR, packed bases, qualities and tags in one data block with the tags last, so an edit
 * to an earlier part has to move the tags as well. Several tests therefore read a tag again after
 * a change, looking it up afresh because a pointer from an earlier lookup may no longer be right.
 * Positions in the specs are zero-based and ends are exclusive, while the printed text is
 * one-based.
 */
#include "readdata/bam/BamRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/bam/BamHeader.h"

namespace {
// Puts bytes at the end of the tag area without checking them, which lets a test plant malformed
// fields. Space is reserved before the copy, and both lengths grow by the same amount because the
// tags are the last part of the block.
void append_raw(BamRecord& rec, const std::string& bytes) {
    bam_record_reserve(&rec, rec.data_len + int64_t(bytes.size()));
    memcpy(rec.data + rec.data_len, bytes.data(), bytes.size());
    rec.data_len += int32_t(bytes.size());
    rec.aux_len += int32_t(bytes.size());
}

// Gives the four bytes of v in the order the host keeps them in memory, so the result is
// little-endian on a little-endian host.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The formatter returns the length of the whole line even when the buffer is too small, so the
// text kept is the smaller of that length and size - 1. A returned length below size must also
// agree with strlen. Two contig names are supplied, which makes 0 and 1 the valid contig indexes.
std::string line_of(const BamRecord& rec, int level, size_t size = 4096) {
    const char* names[] = {"chr1", "chr2"};
    std::vector<char> buffer(size);
    const int n = format_sam_line(&rec, buffer.data(), buffer.size(), level, names, 2);
    EXPECT_EQ(size_t(n) < size ? strlen(buffer.data()) : size - 1, std::min(size_t(n), size - 1));
    return std::string(buffer.data(), std::min(size_t(n), size - 1));
}

// The string gets its full seq_len before the call because the bases are written straight into its
// buffer.
std::string bases_of(const BamRecord& rec, bool reverse_complement = false) {
    std::string bases(size_t(rec.seq_len), '?');
    bam_record_get_seq(&rec, bases.data(), reverse_complement);
    return bases;
}

// Rebuilds the CIGAR text from its packed words. A record without operations gives "*", the same
// spelling a RecordSpec uses.
std::string cigar_of(const BamRecord& rec) {
    std::string text;
    const CigarWord* cigar = bam_record_cigar(&rec);
    for (int i = 0; i < rec.n_cigar; ++i)
        text += std::to_string(bam_cigar_oplen(cigar[i])) + bam_cigar_letter(bam_cigar_op(cigar[i]));
    return text.empty() ? "*" : text;
}
}  // namespace

TEST(BamRecord, TagsOfEveryTypeAreFoundReadAndDeleted) {
    BamRecord rec = make_record({});
    add_int_tag(rec, "Xc", 'c', -5);
    add_int_tag(rec, "XC", 'C', 200);
    add_int_tag(rec, "Xs", 's', -1000);
    add_int_tag(rec, "XS", 'S', 60000);
    add_int_tag(rec, "Xi", 'i', -100000);
    // 4000000000 is above INT32_MAX, so reading it back as a positive number needs a result wider
    // than 32 signed bits.
    add_int_tag(rec, "XI", 'I', 4000000000u);
    const float f = 1.5f;
    bam_aux_append(&rec, "Xf", 'f', 4, reinterpret_cast<const uint8_t*>(&f));
    const double d = 2.5;
    bam_aux_append(&rec, "Xd", 'd', 8, reinterpret_cast<const uint8_t*>(&d));
    const uint8_t a = 'q';
    bam_aux_append(&rec, "Xa", 'A', 1, &a);
    add_string_tag(rec, "XZ", "text");
    add_string_tag(rec, "XH", "1AE3", 'H');
    // An array value is an element type letter, a four-byte count and then the elements. The
    // explicit length 6 is needed because the elements 1, 2 and 3 contain zero bytes, at which a
    // plain literal would end.
    const std::string array = std::string("S") + le32(3) + std::string("\1\0\2\0\3\0", 6);
    bam_aux_append(&rec, "XB", 'B', int32_t(array.size()), reinterpret_cast<const uint8_t*>(array.data()));
    add_string_tag(rec, "PG", "bwa");
    add_int_tag(rec, "ZZ", 'C', 7);

    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "Xc")), -5);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "XC")), 200);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "Xs")), -1000);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "XS")), 60000);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "Xi")), -100000);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "XI")), 4000000000);
    EXPECT_EQ(bam_aux_to_float(bam_aux_find(&rec, "Xf")), 1.5f);
    EXPECT_EQ(bam_aux_to_double(bam_aux_find(&rec, "Xd")), 2.5);
    EXPECT_EQ(bam_aux_to_char(bam_aux_find(&rec, "Xa")), 'q');
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&rec, "XZ")), "text");
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&rec, "XH")), "1AE3");
    // The array steps over 8 + 2 x count bytes: the field after it is found.
    EXPECT_EQ(bam_aux_find(&rec, "ZZ") - bam_aux_find(&rec, "PG"), 7);
    // A lookup returns the address of the type letter, two bytes past the start of the field. From
    // there the array takes 1 type letter, 1 element letter, 4 count bytes and 3 x 2 element
    // bytes, 12 in all, and the 2 letters of the next tag bring the distance to 14.
    EXPECT_EQ(bam_aux_find(&rec, "XB") + 8 + 2 * 3, bam_aux_find(&rec, "PG"));
    EXPECT_EQ(bam_aux_find(&rec, "no"), nullptr);
    // Wrong-type and missing fields read as nothing.
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "XZ")), 0);
    // Reading a string from an integer field gives a null pointer rather than an empty string, so
    // callers can tell the two apart.
    EXPECT_EQ(bam_aux_to_string(bam_aux_find(&rec, "Xi")), nullptr);
    EXPECT_EQ(bam_aux_to_int(nullptr), 0);
    EXPECT_EQ(bam_aux_to_char(nullptr), '\0');

    std::vector<const uint8_t*> fields;
    bam_aux_collect(&rec, fields);
    // Collected pointers address the tag name itself, unlike those from a lookup, which is why the
    // names can be compared at offset 0. The size is asserted because fields[13] is read next.
    ASSERT_EQ(fields.size(), 14u);
    EXPECT_EQ(memcmp(fields[0], "Xc", 2), 0);
    EXPECT_EQ(memcmp(fields[13], "ZZ", 2), 0);
    // A power of two has a single bit set, so clearing its lowest set bit with x & (x - 1) leaves
    // zero. Repeated appends must keep the capacity in that form.
    EXPECT_EQ(int64_t(rec.data_cap) & (int64_t(rec.data_cap) - 1), 0) << "power of two";

    // The PG field takes 7 bytes: two for the tag, one for the type and four for "bwa" with its
    // NUL. Removal must shorten both lengths by that amount and close the gap, so that ZZ behind
    // it can still be read.
    const int32_t aux_len = rec.aux_len, data_len = rec.data_len;
    bam_aux_remove_pg(&rec);
    EXPECT_EQ(rec.aux_len, aux_len - 7);
    EXPECT_EQ(rec.data_len, data_len - 7);
    EXPECT_EQ(bam_aux_find(&rec, "PG"), nullptr);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "ZZ")), 7);
    bam_aux_remove_pg(&rec);  // none left: nothing changes
    EXPECT_EQ(rec.aux_len, aux_len - 7);
    EXPECT_EQ(rec.data_len, data_len - 7);
    // Deletion takes the pointer a lookup returned and reports success as 0. Xc is the first
    // field, so the others have to slide down over it.
    EXPECT_EQ(bam_aux_delete(&rec, bam_aux_find(&rec, "Xc")), 0);
    EXPECT_EQ(bam_aux_find(&rec, "Xc"), nullptr);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "XC")), 200);
}

TEST(BamRecord, CorruptTagBlocksAreErrorsNotReadsPastTheBlock) {
    // Bytes are added without a terminator, so "XXZabc" really lacks its NUL. A literal given
    // without a length ends at its first zero byte: "XXi\1\0" adds four bytes, one of them value,
    // where an 'i' needs four. The count of 2^32 - 1 tests for wrap-around: times 4 it becomes -4
    // in 32 bits, and with the header bytes added the field would seem to fit.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unknown type letter", std::string("XXQ") + le32(1)},
        {"string without NUL", "XXZabc"},
        {"hex string without NUL", "XXH1A"},
        {"array longer than the block", std::string("XXBS") + le32(5) + std::string(4, '\0')},
        {"array count of 2^32 - 1", std::string("XXBi") + le32(0xffffffffu) + std::string(8, '\0')},
        {"array without its count", "XXBS\1\0"},
        {"integer cut short", "XXi\1\0"},
        {"double cut short", "XXd\1\0\0\0"},
        {"field of one byte", "X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BamRecord rec = make_record({});
        // An intact field in front of the damage shows that a lookup stops at its match and does
        // not check the fields behind it.
        add_int_tag(rec, "AA", 'i', 1);
        append_raw(rec, c.bytes);
        EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "AA")), 1);  // before the damage
        // ZZ is absent, so the walk has to cross the damaged field and must throw there instead of
        // reporting that the tag is missing.
        EXPECT_THROW(bam_aux_find(&rec, "ZZ"), std::runtime_error);
        std::vector<const uint8_t*> fields;
        EXPECT_THROW(bam_aux_collect(&rec, fields), std::runtime_error);
        EXPECT_THROW(bam_aux_remove_pg(&rec), std::runtime_error);
        EXPECT_THROW(line_of(rec, 2), std::runtime_error);
        // The copy carries the same damage, and copying must not fail on it. The error is expected
        // from the comparison, which at depth 4 looks into the tags.
        BamRecord other = make_record({});
        bam_record_copy(&other, &rec);
        EXPECT_THROW(compare_bam_records(&rec, &other, 4, nullptr, nullptr, false, 0), std::runtime_error);
        // EXPECT_THROW cannot look at the message, so the call is repeated to check that it names
        // the read. r1 is the name a default spec gives.
        try {
            bam_aux_find(&rec, "ZZ");
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "corrupt aux data in read r1");
        }
    }
}

// Strings are searched for their NUL sixteen or eight bytes at a time:
// every length around the steps measures to its NUL, whether more data
// follows or the block ends with it (a record's last field), and a string
// cut short is refused.
TEST(BamRecord, StringFieldOfEveryLengthEndsAtItsNul) {
    for (size_t length = 0; length <= 40; ++length) {
        // The zero bytes are added as single characters because a string literal would lose them.
        // With length 2 the field is "XXZaa" and its NUL, 3 + 2 + 1 = 6 bytes, and "tail" follows
        // as data that must not be counted.
        std::string field = "XXZ" + std::string(length, 'a') + '\0' + "tail" + '\0';
        const auto* begin = reinterpret_cast<const uint8_t*>(field.data());
        EXPECT_EQ(bam_aux_field_size(begin, begin + field.size()), 3 + length + 1) << length;
        EXPECT_EQ(bam_aux_field_size(begin, begin + 3 + length + 1), 3 + length + 1) << length;
        // Here the end lies just before the NUL. Although the byte is there in memory, it is
        // outside the block, so the size must be 0, which stands for a malformed field.
        EXPECT_EQ(bam_aux_field_size(begin, begin + 3 + length), 0u) << length;
        EXPECT_EQ(bam_find_nul(begin + 3, length), nullptr) << length;
    }
}

// The first NUL wherever it lies in the bytes searched, however many follow
// it; and none found past the count, where the search must not look.
TEST(BamRecord, FindNulTakesTheFirstWithinTheCount) {
    for (size_t at = 0; at < 40; ++at) {
        std::string bytes(48, 'a');
        bytes[at] = '\0';
        // A second NUL five bytes later falls in the same or the next step of a wide search, and
        // the nearer one must still win.
        bytes[std::min<size_t>(at + 5, 47)] = '\0';
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        // A NUL at index 7 is found once n reaches 8; with n = 7 the result is null, since n
        // counts the bytes that may be searched.
        for (size_t n = 0; n <= bytes.size(); ++n)
            EXPECT_EQ(bam_find_nul(p, n), n > at ? p + at : nullptr) << at << " " << n;
    }
}

// The table is indexed by type letter. The six integer types share one class whatever their width
// or sign, and Z and H share another. Class 0 covers arrays as well as unknown letters, so it does
// not by itself mean that a type is invalid.
TEST(BamRecord, TagValueClasses) {
    const uint8_t* classes = bam_aux_value_class();
    for (char c : std::string("cCsSiI")) EXPECT_EQ(classes[uint8_t(c)], 1) << c;
    EXPECT_EQ(classes['f'], 2);
    EXPECT_EQ(classes['d'], 3);
    EXPECT_EQ(classes['A'], 4);
    EXPECT_EQ(classes['Z'], 5);
    EXPECT_EQ(classes['H'], 5);
    EXPECT_EQ(classes['B'], 0);
    EXPECT_EQ(classes['z'], 0);
}

// A back step (B) counts read bases, not reference positions. In 4M2D1M2B3M from 100, the walk
// reaches 107; stepping back two bases passes the last M, crosses the deletion and takes one base
// of 4M, landing on 103, and 3M then ends at 106. A step that runs out of bases stops at the
// start, so 5B10M ends at 110, and one with nothing after it has no effect, so 10M5B also ends at
// 110.
TEST(BamRecord, EndFollowsTheCigarIncludingBackSteps) {
    const struct {
        const char* cigar;
        int64_t end;
    } cases[] = {
        {"*", 100},          {"10M", 110},        {"5S10M2D3N4I2H", 115}, {"3P2=1X", 103},
        {"10M5B10M", 115},   {"10M5B", 110},      {"5B10M", 110},         {"3M2I5B10M", 110},
        {"3M2D5B10M", 110},  {"4M2D1M2B3M", 106},
    };
    for (const auto& c : cases) {
        RecordSpec spec;
        spec.cigar = c.cigar;
        // Leaving out the bases lets the CIGAR vary freely without a matching sequence for every
        // case.
        spec.seq = "*";
        BamRecord rec = make_record(spec);
        EXPECT_EQ(bam_record_end(&rec, bam_record_cigar(&rec)), c.end) << c.cigar;
    }
    RecordSpec spec;
    spec.cigar = "5S10M2D3N4I2H";
    BamRecord rec = make_record(spec);
    // Read length counts 5S + 10M + 4I = 19 and leaves out the hard clip. Reference length counts
    // 10M + 2D + 3N = 15.
    EXPECT_EQ(bam_cigar_query_len(&rec, bam_record_cigar(&rec)), 19);
    EXPECT_EQ(bam_cigar_ref_len(&rec, bam_record_cigar(&rec)), 15);
}

TEST(BamRecord, CoordinateOrderComparesWithoutOverflow) {
    // Compares in both directions, since sorting relies on swapped arguments giving the opposite
    // sign, and reduces the result to -1, 0 or 1 because its size carries no meaning.
    auto order = [](const RecordSpec& a, const RecordSpec& b, bool skip_tid = false, uint32_t mask = 0) {
        BamRecord ra = make_record(a), rb = make_record(b);
        const int ab = bam_record_coord_compare(&ra, &rb, skip_tid, mask);
        const int ba = bam_record_coord_compare(&rb, &ra, skip_tid, mask);
        EXPECT_EQ(ab > 0, ba < 0);
        EXPECT_EQ(ab == 0, ba == 0);
        return ab < 0 ? -1 : ab > 0 ? 1 : 0;
    };
    RecordSpec base;
    RecordSpec unplaced = base;
    unplaced.tid = -1;
    EXPECT_EQ(order(base, unplaced), -1);  // -1 sorts after every contig
    unplaced.pos = 200;
    EXPECT_EQ(order(base, unplaced, true), -1);  // skip_tid: the position decides
    RecordSpec far = base, none = base;
    // Subtracting these positions would overflow: INT32_MAX - (-1) is 2^31, which wraps to a
    // negative number and would reverse the order. Unlike a contig index, a position of -1 sorts
    // first.
    far.pos = INT32_MAX;
    none.pos = -1;
    EXPECT_EQ(order(none, far), -1);
    RecordSpec reverse = base;
    reverse.flag = 0x10;
    EXPECT_EQ(order(base, reverse), -1);
    RecordSpec named = base;
    named.name = "r0";
    EXPECT_EQ(order(named, base), -1);
    RecordSpec dup = base;
    dup.flag = 0x400;
    EXPECT_EQ(order(base, dup), -1);
    // Flag bits in the mask are left out of the comparison, so records that differ just in the
    // duplicate bit become equal.
    EXPECT_EQ(order(base, dup, false, 0x400), 0);
    RecordSpec low_mapq = base;
    low_mapq.mapq = 0;
    EXPECT_EQ(order(low_mapq, base), -1);
    RecordSpec mate_a = base, mate_b = base;
    // A missing mate contig sorts last, as a missing contig does. The mate records are reset to
    // base before the next checks so that a single field differs at a time.
    mate_a.mtid = 1;
    mate_b.mtid = -1;
    EXPECT_EQ(order(mate_a, mate_b), -1);
    mate_a = mate_b = base;
    mate_a.mpos = -1;
    mate_b.mpos = INT32_MAX;
    EXPECT_EQ(order(mate_a, mate_b), -1);
    mate_a = mate_b = base;
    // The true difference is -(2^32 - 1), which cut to 32 bits becomes +1, so a comparison by
    // subtraction would put these two the wrong way round.
    mate_a.isize = INT32_MIN;
    mate_b.isize = INT32_MAX;
    EXPECT_EQ(order(mate_a, mate_b), -1);
    EXPECT_EQ(order(base, base), 0);
}

TEST(BamRecord, DeepComparison) {
    RecordSpec spec;
    spec.seq = "ACGTACGTAC";
    BamRecord a = make_record(spec), b = make_record(spec);
    // Starting from 99 shows that the call really stores the coordinate result, here 0.
    int coord = 99;
    EXPECT_EQ(compare_bam_records(&a, &b, 1, nullptr, &coord, false, 0), 0);
    EXPECT_EQ(coord, 0);
    RecordSpec longer = spec;
    longer.cigar = "11M";
    longer.seq = "ACGTACGTACG";
    BamRecord c = make_record(longer);
    EXPECT_LT(compare_bam_records(&a, &c, 1, nullptr, nullptr, false, 0), 0);
    EXPECT_EQ(compare_bam_records(&a, &c, 0, nullptr, nullptr, false, 0), 0);  // depth 0: coordinates only

    // The two records hold the same values in a different field order and in different integer
    // widths. That separates the depths: 4 matches fields by tag and value, while 5 compares the
    // stored bytes.
    add_int_tag(a, "NM", 'C', 1);
    add_int_tag(a, "AS", 'C', 10);
    add_int_tag(b, "AS", 'S', 10);
    add_int_tag(b, "NM", 'i', 1);
    const std::vector<std::string> tags = {"NM", "AS"};
    EXPECT_EQ(compare_bam_records(&a, &b, 2, &tags, nullptr, false, 0), 0);  // integers by value
    EXPECT_EQ(compare_bam_records(&a, &b, 4, nullptr, nullptr, false, 0), 0);  // order of fields ignored
    EXPECT_NE(compare_bam_records(&a, &b, 5, nullptr, nullptr, false, 0), 0);  // raw bytes differ
    const std::vector<std::string> more = {"XZ"};
    add_string_tag(b, "XZ", "x");
    EXPECT_LT(compare_bam_records(&a, &b, 3, &more, nullptr, false, 0), 0);  // lacking sorts first
    add_string_tag(a, "XZ", "y");
    EXPECT_GT(compare_bam_records(&a, &b, 3, &more, nullptr, false, 0), 0);

    // A "BI" value shorter than the bases is reported with the read's name.
    add_string_tag(a, "BI", "NNNNNNNNNN");
    add_string_tag(b, "BI", "NN");
    const std::vector<std::string> bi = {"BI"};
    try {
        compare_bam_records(&a, &b, 2, &bi, nullptr, false, 0);
        // Without this line the test would pass silently if the comparison returned normally.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "corrupt aux data for tag BI in the second bam file, read name r1");
    }
}

TEST(BamRecord, TemplateLengthAndMateFlags) {
    // The arguments are contig, flags, start and end for one read, then for the other. The outer
    // end of a forward read is its start and that of a reverse read is its end, so the length is
    // 300 - 100 = 200, negative when the reverse read comes first.
    EXPECT_EQ(bam_template_length(0, 0x0, 100, 250, 0, 0x10, 150, 300), 200);
    EXPECT_EQ(bam_template_length(0, 0x10, 150, 300, 0, 0x0, 100, 250), -200);
    // The reverse read ends at 101 exclusive, so its last base is at 100, exactly where the
    // forward read starts. Equal outer positions give 0, not a length of 1.
    EXPECT_EQ(bam_template_length(0, 0x0, 100, 250, 0, 0x10, 50, 101), 0);  // same 5' end
    // An unmapped read, flag 0x4, or reads on different contigs have no common span, so the length
    // is 0.
    EXPECT_EQ(bam_template_length(0, 0x4, 100, 250, 0, 0x10, 150, 300), 0);
    EXPECT_EQ(bam_template_length(0, 0x0, 100, 250, 1, 0x10, 150, 300), 0);
    RecordSpec one, two;
    one.flag = 0x1;
    two.flag = 0x11;
    two.pos = 200;
    two.cigar = "*";
    two.seq = "*";
    BamRecord a = make_record(one), b = make_record(two);
    EXPECT_EQ(bam_record_template_length(&a, &b), 101);  // no CIGAR: one base at 200

    // Bits 0x4 and 0x10 of one read are mirrored as 0x8 and 0x20 in its mate. This pair already
    // agrees, so nothing may change.
    uint32_t x = 0x4 | 0x10, y = 0x8 | 0x20;
    bam_sync_mate_flags(x, y);
    EXPECT_EQ(y, 0x8u | 0x20u);
    EXPECT_EQ(x, 0x4u | 0x10u);
    x = 0x10;
    // Old mate bits must be cleared as well as set. y claims through 0x8 that its mate is
    // unmapped, but x is mapped, so the bit goes, while x gains 0x8 and 0x20 from y.
    y = 0x4 | 0x8 | 0x20 | 0x10;
    bam_sync_mate_flags(x, y);
    EXPECT_EQ(x, 0x10u | 0x8u | 0x20u);
    EXPECT_EQ(y, 0x4u | 0x10u | 0x20u);
}

TEST(BamRecord, BasesPackAndUnpack) {
    RecordSpec spec;
    spec.cigar = "7M";
    // Bases are packed two to a byte, so an odd length leaves the last byte half used. The
    // ambiguity codes R and Y are complements of each other, which tests more than the four plain
    // letters.
    spec.seq = "ACGTNRY";
    BamRecord rec = make_record(spec);
    EXPECT_EQ(bases_of(rec), "ACGTNRY");
    EXPECT_EQ(bases_of(rec, true), "ACGTNRY");  // forward record: unchanged
    rec.flag = 0x10;
    // The request takes effect just for records with flag 0x10. ACGTNRY read backwards is YRNTGCA,
    // whose complement is RYNACGT.
    EXPECT_EQ(bases_of(rec, true), "RYNACGT");
    bam_record_set_seq(&rec, "AACCGGT", true);  // stored reverse-complemented
    EXPECT_EQ(bases_of(rec), "ACCGGTT");
    // The lower-case a and c are outside the table too, so three letters in a row become code 0,
    // which prints as '='. The new text has as many letters as the record has bases, because no
    // length is passed.
    bam_record_set_seq(&rec, "ACxacGT", false);  // letters outside the table: code 0
    EXPECT_EQ(bases_of(rec), "AC===GT");
}

TEST(BamRecord, CopiesOwnTheirBlocks) {
    BamRecord rec = make_record({});
    add_string_tag(rec, "XZ", "value");
    std::unique_ptr<BamRecord> dup = bam_record_dup(&rec);
    // A duplicate is sized exactly to its data, whereas copying into an existing record grows it
    // to a power of two, as checked below.
    EXPECT_EQ(dup->data_cap, rec.data_len);
    EXPECT_NE(dup->data, rec.data);
    EXPECT_EQ(compare_bam_records(dup.get(), &rec, 5, nullptr, nullptr, false, 0), 0);
    BamRecord copy;
    EXPECT_EQ(bam_record_copy(&copy, &rec), &copy);
    EXPECT_GE(copy.data_cap, rec.data_len);
    EXPECT_EQ(copy.data_cap & (copy.data_cap - 1), 0);
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&copy, "XZ")), "value");
    BamRecord moved = std::move(copy);
    // The source must give up its pointer when moved from, or two records would own the same
    // block.
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&moved, "XZ")), "value");
}

TEST(BamRecord, BackStepsAreMergedAway) {
    RecordSpec spec;
    spec.cigar = "10M5B10M";
    spec.seq = "AAAAACCCCCGGGGGTTTTT";
    // Quality characters are offset by 33. After the back step, the five G bases of quality 20 lie
    // over the five C bases of quality 30, so C is kept with 30 - 20 = 10, and the T bases keep
    // their 25.
    spec.qual = std::string(10, '?') + std::string(5, '5') + std::string(5, ':');  // 30, 20, 25
    BamRecord rec = make_record(spec);
    add_int_tag(rec, "XX", 'C', 7);
    ASSERT_EQ(bam_record_remove_back_ops(&rec), 0);
    EXPECT_EQ(cigar_of(rec), "15M");
    EXPECT_EQ(bases_of(rec), "AAAAACCCCCTTTTT");  // the better base wins, by the difference
    const uint8_t* qual = bam_record_qual(&rec);
    EXPECT_EQ(std::vector<int>(qual, qual + 15),
              std::vector<int>({30, 30, 30, 30, 30, 10, 10, 10, 10, 10, 25, 25, 25, 25, 25}));
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "XX")), 7);
    // The shrunken block holds the name, one CIGAR word of 4 bytes, 15 bases packed into 8 bytes,
    // 15 qualities and the tags.
    EXPECT_EQ(rec.data_len, rec.qname_len + 4 + 8 + 15 + rec.aux_len);

    // A back step fails when fewer bases precede it than it asks for, as in 3M5B10M, or when the
    // CIGAR needs 20 bases and the record has 10. Failure returns -1 and marks the read unmapped.
    // A null "after" means that the CIGAR left behind is not checked.
    const struct {
        const char* cigar;
        const char* seq;
        int result;
        const char* after;
        bool unmapped;
    } cases[] = {
        {"3M2I5B10M", "AAACCGGGGGTTTTT", 0, "10M", false},
        {"10M5B", "ACGTACGTAC", 0, "10M", false},
        {"4M2D1M2B3M", "ACGTACGT", 0, "6M", false},  // the deletion is stepped over
        {"5B10M", "ACGTACGTAC", -1, "5B10M", true},
        {"3M5B10M", "ACGTACGTACGTA", -1, nullptr, true},
        {"10M", "ACGTACGTAC", 0, "10M", false},
        {"10M5B10M", "*", 0, "15M", false},  // no bases: the CIGAR alone
        {"10M5B10M", "ACGTACGTAC", -1, nullptr, true},  // CIGAR and bases disagree
    };
    for (const auto& c : cases) {
        RecordSpec s;
        s.cigar = c.cigar;
        s.seq = c.seq;
        BamRecord r = make_record(s);
        add_int_tag(r, "XX", 'C', 7);
        EXPECT_EQ(bam_record_remove_back_ops(&r), c.result) << c.cigar;
        EXPECT_EQ(bool(r.flag & 0x4), c.unmapped) << c.cigar;
        if (c.after) {
            EXPECT_EQ(cigar_of(r), c.after) << c.cigar;
        }
        if (c.result == 0) {
            // A record without bases keeps seq_len 0 although its CIGAR still spans a read length,
            // so the two are compared just when bases exist.
            EXPECT_EQ(r.seq_len, r.seq_len ? bam_cigar_query_len(&r, bam_record_cigar(&r)) : 0) << c.cigar;
            EXPECT_EQ(bam_aux_to_int(bam_aux_find(&r, "XX")), 7) << c.cigar;
        }
    }
}

TEST(BamRecord, DiagnosticText) {
    RecordSpec spec;
    spec.cigar = "4M";
    spec.seq = "ACGT";
    spec.qual = "!+5?";
    spec.mtid = 0;
    spec.mpos = 300;
    spec.isize = 204;
    BamRecord rec = make_record(spec);
    add_int_tag(rec, "XI", 'I', 4000000000u);
    const float f = 1.5f;
    bam_aux_append(&rec, "Xf", 'f', 4, reinterpret_cast<const uint8_t*>(&f));
    const double d = 2.5;
    bam_aux_append(&rec, "Xd", 'd', 8, reinterpret_cast<const uint8_t*>(&d));
    const std::string array = std::string("c") + le32(1) + "x";
    bam_aux_append(&rec, "XB", 'B', int32_t(array.size()), reinterpret_cast<const uint8_t*>(array.data()));
    add_string_tag(rec, "XZ", "z");
    const uint8_t a = 'q';
    bam_aux_append(&rec, "Xa", 'A', 1, &a);
    // Level 0 adds one to both the start 100 and the exclusive end 104, and names the mate's
    // contig in full. Level 1 writes "=" when the mate is on the same contig.
    EXPECT_EQ(line_of(rec, 0), "chr1 101 105 0 r1 60 chr1 301 204");
    EXPECT_EQ(line_of(rec, 1), "r1\t0\tchr1\t101\t60\t4M\t=\t301\t204\tACGT\t!+5?");
    EXPECT_EQ(line_of(rec, 2),
              "r1\t0\tchr1\t101\t60\t4M\t=\t301\t204\tACGT\t!+5?\tXI:i:4000000000\tXf:f:1.500000"
              "\tXd:d:2.500000\tXB:B:-\tXZ:Z:z\tXa:A:q");
    // A short buffer keeps a NUL-terminated prefix and reports the whole length.
    EXPECT_EQ(line_of(rec, 1, 8), "r1\t0\tch");
    // Eight bytes hold seven characters and the NUL, yet the returned length must be that of the
    // whole line, so a caller can tell that it was cut and how much room it needs.
    char small[8];
    const char* names[] = {"chr1"};
    EXPECT_EQ(format_sam_line(&rec, small, sizeof small, 1, names, 1), int(line_of(rec, 1).size()));

    // A contig index of -1 is a legal "none" and prints as "*", while 5 is beyond the two names
    // given and must not be used to index them.
    rec.tid = -1;
    rec.mtid = 5;
    EXPECT_EQ(line_of(rec, 1), "r1\t0\t*\t101\t60\t4M\tINVALID_TID\t301\t204\tACGT\t!+5?");
    EXPECT_STREQ(bam_tid_name(names, 1, 0), "chr1");
    EXPECT_STREQ(bam_tid_name(names, 1, -1), "*");

    char text[64];
    // The formatter wants the start of the field, two bytes before the type letter that a lookup
    // returns. "XI:i:" and ten digits make 15.
    EXPECT_EQ(bam_aux_format(text, sizeof text, bam_aux_find(&rec, "XI") - 2), 15);
    EXPECT_STREQ(text, "XI:i:4000000000");
    EXPECT_EQ(bam_aux_format(text, 4, bam_aux_find(&rec, "XZ") - 2), 6);
    EXPECT_STREQ(text, "XZ:");
    // An unknown type gives length 0 here instead of an exception.
    const uint8_t odd[] = {'X', 'Y', 'q', 0};
    EXPECT_EQ(bam_aux_format(text, sizeof text, odd), 0);
    // No buffer size is passed, so the caller must leave room for the 58 characters and their NUL.
    EXPECT_EQ(bam_record_text_header(text, true), 58);
    EXPECT_STREQ(text, "#qname flag tid pos qual cigar mtid mpos isize bases quals");
    bam_record_text_header(text, false);
    EXPECT_STREQ(text, "#tid pos end flag qname qual mtid mpos isize");
}

TEST(BamRecord, ByteOrderConversion) {
    RecordSpec spec;
    spec.cigar = "3M1I";
    BamRecord rec = make_record(spec);
    add_int_tag(rec, "Xs", 's', 0x0102);
    add_int_tag(rec, "Xi", 'i', 0x01020304);
    // An array as a big-endian writer stores it: count 2, elements 1 and 256.
    append_raw(rec, std::string("XBBS\0\0\0\2\0\1\1\0", 12));
    // Swaps the multi-byte values in place. The tags added by the helpers are in host order and
    // come out reversed, while the array, stored big-endian, comes out readable on a little-endian
    // host. Its count has to be swapped before it is used: read as it stands, 0 0 0 2 would mean
    // 33554432 elements.
    bam_swap_aux_endian(&rec, rec.data_len, rec.data);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "Xs")), 0x0201);
    EXPECT_EQ(bam_aux_to_int(bam_aux_find(&rec, "Xi")), 0x04030201);
    const uint8_t* array = bam_aux_find(&rec, "XB");
    uint32_t count;
    uint16_t values[2];
    // The pointer is at the type letter, so the count starts at offset 2 and the elements at 6.
    // They are copied out because fields in the block have no alignment.
    memcpy(&count, array + 2, 4);
    memcpy(values, array + 6, 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 256);
    // CIGAR words are swapped too. 3M is stored as 3 << 4 with operation code 0, that is 0x30,
    // which becomes 0x30000000.
    const uint32_t first_word = bam_record_cigar(&rec)[0];
    EXPECT_EQ(first_word, (3u << 4) << 24);
}

TEST(BamHeader, DuplicateCompareAndFree) {
    // The header is created with its number of targets fixed, and the names and lengths are then
    // filled in by index.
    auto make = [](std::vector<std::pair<std::string, uint32_t>> targets) {
        const std::string text = "@HD\tVN:1.6\n";
        BamHeaderPtr h = make_bam_header(targets.size(), text.data(), text.size());
        for (size_t i = 0; i < targets.size(); ++i)
            bam_header_set_target(h.get(), i, targets[i].first.c_str(), targets[i].second);
        return h;
    };
    const BamHeaderPtr a = make({{"chr1", 100}, {"chr2", 200}});
    const BamHeaderPtr copy = bam_header_dup(a.get());
    EXPECT_EQ(bam_header_compare(a.get(), copy.get()), 0);
    EXPECT_STREQ(copy->text, "@HD\tVN:1.6\n");
    // The copy must own its name strings, since both headers are destroyed separately.
    EXPECT_NE(copy->target_name[1], a->target_name[1]);
    const BamHeaderPtr empty = make({});
    const BamHeaderPtr shorter = make({{"chr1", 100}});
    const BamHeaderPtr longer = make({{"chr1", 150}, {"chr2", 200}});
    const BamHeaderPtr renamed = make({{"chr1", 100}, {"chr3", 200}});
    EXPECT_LT(bam_header_compare(empty.get(), a.get()), 0);
    EXPECT_GT(bam_header_compare(a.get(), empty.get()), 0);
    // With equal names the target length decides, 100 before 150; with equal lengths the name
    // does, chr2 before chr3.
    EXPECT_LT(bam_header_compare(a.get(), longer.get()), 0);
    EXPECT_LT(bam_header_compare(a.get(), renamed.get()), 0);
    // Fewer targets in the second: no read past them.
    EXPECT_GT(bam_header_compare(a.get(), shorter.get()), 0);
    // Extra targets in the second header do not count once the first header's list has matched, so
    // 0 does not prove that the headers are identical. A first header without targets is
    // different: it sorts before one that has some.
    EXPECT_EQ(bam_header_compare(shorter.get(), a.get()), 0);
    // Destroying a null header must be accepted and do nothing.
    bam_header_destroy(nullptr);
}
