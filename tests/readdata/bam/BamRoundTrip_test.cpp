// Decodes a small real BAM (inflated with zlib, which reads the concatenated
// BGZF members as one stream) with the record codec, and checks every record
// against the text of samtools view and against its own bytes re-encoded.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/BAMRead.h"
#include "support/TestSupport.h"

namespace {
// getline drops the line ends, so a final newline adds no empty last entry, and empty text gives
// an empty list.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Appends what gzread delivers, up to 64 KiB at a time, until it returns 0 at the end or a
// negative value on error. The file is closed before that last value is tested, so the handle is
// released on the failing path too.
std::string inflate_file(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path);
    std::string bytes;
    char buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
    gzclose(file);
    if (n < 0) throw std::runtime_error("cannot inflate " + path);
    return bytes;
}

// One decoded file. records[i] and blocks[i] describe the same record, once unpacked and once as
// the bytes it came from, so the two vectors must grow together.
struct BamContent {
    BamHeaderPtr header;
    std::string header_bytes;          // magic to the last reference, as in the file
    std::vector<BamRecord> records;
    std::vector<std::string> blocks;   // each record's bytes after block_size
};

// The raw BAM stream: magic, header text, references, then the records.
BamContent decode_bam(const std::string& bytes) {
    BamContent content;
    size_t at = 0;
    // Hands out a pointer to the next n bytes and steps past them. Because at never passes the
    // end, the subtraction cannot wrap, whereas at + n could for a huge n. The pointers lead into
    // bytes and are valid only as long as that string.
    auto take = [&](size_t n) {
        if (bytes.size() - at < n) throw std::runtime_error("truncated BAM stream");
        const char* p = bytes.data() + at;
        at += n;
        return reinterpret_cast<const uint8_t*>(p);
    };
    // Integers in the stream have no alignment guarantee, hence memcpy instead of a cast pointer.
    // The bytes are taken in host order, which fits BAM's little-endian integers on a
    // little-endian machine.
    auto take_i32 = [&] {
        int32_t v;
        memcpy(&v, take(4), 4);
        return v;
    };
    if (memcmp(take(4), "BAM\1", 4) != 0) throw std::runtime_error("not BAM");
    const int32_t l_text = take_i32();
    // Rejected before the cast to size_t, which would turn a negative length into an enormous one.
    if (l_text < 0) throw std::runtime_error("bad l_text");
    const auto* text = reinterpret_cast<const char*>(take(size_t(l_text)));
    const int32_t n_ref = take_i32();
    if (n_ref < 0) throw std::runtime_error("bad n_ref");
    content.header = make_bam_header(size_t(n_ref), text, size_t(l_text));
    for (int32_t i = 0; i < n_ref; ++i) {
        const int32_t l_name = take_i32();
        // The stored length counts the terminating NUL, so even an empty name has length 1. For
        // chr1 it is 5, and c_str() below then yields the four letters.
        if (l_name <= 0) throw std::runtime_error("bad l_name");
        const std::string name(reinterpret_cast<const char*>(take(size_t(l_name))), size_t(l_name));
        bam_header_set_target(content.header.get(), size_t(i), name.c_str(), uint32_t(take_i32()));
    }
    // Here the read position is just past the last reference, so the copy can later serve as the
    // complete prefix of a new stream.
    content.header_bytes = bytes.substr(0, at);
    while (at < bytes.size()) {
        const int32_t block_size = take_i32();
        // The fixed part of a record takes 32 bytes. Anything shorter would make the size of the
        // variable part, block_size - 32, negative in the reserve and copy below.
        if (block_size < 32) throw std::runtime_error("bad block_size");
        const uint8_t* block = take(size_t(block_size));
        BamRecord rec;
        bam_record_unpack_core(&rec, block);
        bam_record_reserve(&rec, block_size - 32);
        memcpy(rec.data, block + 32, size_t(block_size - 32));
        // The memcpy fills raw bytes only, so the length has to be recorded by hand before the
        // record is used.
        rec.data_len = block_size - 32;
        if (!bam_record_compute_aux_len(&rec)) throw std::runtime_error("corrupt record");
        content.blocks.emplace_back(reinterpret_cast<const char*>(block), size_t(block_size));
        content.records.push_back(std::move(rec));
    }
    return content;
}

// The record as SAM text the way samtools prints it, built from the record
// accessors.
std::string sam_text(const BamRecord& rec, const BamHeader& header) {
    const char* const* names = header.target_name;
    std::string line = bam_record_qname(&rec);
    line += "\t" + std::to_string(rec.flag) + "\t" + bam_tid_name(names, header.n_targets, rec.tid);
    // Positions are 0-based in the record and 1-based in SAM text, so a stored -1 prints as 0.
    // Widening to 64 bits first keeps the addition from overflowing.
    line += "\t" + std::to_string(int64_t(rec.pos) + 1) + "\t" + std::to_string(rec.mapq) + "\t";
    const CigarWord* cigar = bam_record_cigar(&rec);
    if (rec.n_cigar == 0) line += "*";
    for (int i = 0; i < rec.n_cigar; ++i)
        line += std::to_string(bam_cigar_oplen(cigar[i])) + bam_cigar_letter(bam_cigar_op(cigar[i]));
    line += "\t";
    // The negative test must come first: when both mates are unplaced the two ids are equal too,
    // and samtools prints "*" there rather than "=". It also keeps names from being indexed with
    // -1.
    line += rec.mtid < 0 ? "*" : rec.mtid == rec.tid ? "=" : names[rec.mtid];
    line += "\t" + std::to_string(int64_t(rec.mpos) + 1) + "\t" + std::to_string(rec.isize) + "\t";
    if (rec.seq_len == 0) {
        line += "*\t*";
    } else {
        std::string bases(size_t(rec.seq_len), '?');
        bam_record_get_seq(&rec, bases.data(), false);
        line += bases + "\t";
        const uint8_t* qual = bam_record_qual(&rec);
        // A first quality byte of 0xff marks the whole string as absent. Otherwise each value is
        // shifted by 33 into printable characters, so quality 30 becomes character 63, "?".
        if (qual[0] == 0xff)
            line += "*";
        else
            for (int i = 0; i < rec.seq_len; ++i) line += char(qual[i] + 33);
    }
    std::vector<const uint8_t*> fields;
    bam_aux_collect(&rec, fields);
    char number[64];
    for (const uint8_t* field : fields) {
        // A field starts with its two-letter tag name, followed by the type byte and the value.
        // The value accessors below are given the address of the type byte, not of the name.
        const uint8_t* type = field + 2;
        line += "\t";
        line.append(reinterpret_cast<const char*>(field), 2);
        switch (type[0]) {
            case 'A':
                line += ":A:";
                line += bam_aux_to_char(type);
                break;
            // SAM text has a single integer type, so the six binary widths share the letter i.
            case 'c':
            case 'C':
            case 's':
            case 'S':
            case 'i':
            case 'I':
                line += ":i:" + std::to_string(bam_aux_to_int(type));
                break;
            case 'f':
                snprintf(number, sizeof number, "%g", double(bam_aux_to_float(type)));
                line += std::string(":f:") + number;
                break;
            case 'Z':
            case 'H':
                line += std::string(":") + char(type[0]) + ":" + bam_aux_to_string(type);
                break;
            // After the B come one subtype byte, a 4-byte element count and the packed elements,
            // hence the offsets 1, 2 and 6 from the type byte.
            case 'B': {
                const char subtype = char(type[1]);
                uint32_t count;
                memcpy(&count, type + 2, 4);
                line += std::string(":B:") + subtype;
                const uint8_t* v = type + 6;
                // Element i lies at i times the element width, without alignment, so the wider
                // types are copied out by memcpy. Each value brings its own leading comma, and an
                // empty array prints only its subtype.
                for (uint32_t i = 0; i < count; ++i) {
                    switch (subtype) {
                        case 'c': snprintf(number, sizeof number, ",%d", int(int8_t(v[i]))); break;
                        case 'C': snprintf(number, sizeof number, ",%u", unsigned(v[i])); break;
                        case 's': { int16_t x; memcpy(&x, v + 2 * i, 2); snprintf(number, sizeof number, ",%d", int(x)); break; }
                        case 'S': { uint16_t x; memcpy(&x, v + 2 * i, 2); snprintf(number, sizeof number, ",%u", unsigned(x)); break; }
                        case 'i': { int32_t x; memcpy(&x, v + 4 * i, 4); snprintf(number, sizeof number, ",%d", x); break; }
                        case 'I': { uint32_t x; memcpy(&x, v + 4 * i, 4); snprintf(number, sizeof number, ",%u", x); break; }
                        case 'f': { float x; memcpy(&x, v + 4 * i, 4); snprintf(number, sizeof number, ",%g", double(x)); break; }
                        default: snprintf(number, sizeof number, ",?");
                    }
                    line += number;
                }
                break;
            }
            default:
                line += ":?";
        }
    }
    return line;
}

// Lays a record out as the 32-byte fixed part followed by its variable data. That is the layout of
// BamContent::blocks, without the size field, so the two can be compared as strings.
std::string packed(const BamRecord& rec) {
    std::string bytes(32, '\0');
    bam_record_pack_core(&rec, reinterpret_cast<uint8_t*>(bytes.data()));
    bytes.append(reinterpret_cast<const char*>(rec.data), size_t(rec.data_len));
    return bytes;
}

// Moves to the n-th tab and returns the text before it. With n = 2, "a\tb\tc" has tabs at 1 and 3,
// giving "a\tb". The first search starts at 0 and later ones just past the previous tab; a line
// with fewer tabs comes back whole.
std::string first_columns(const std::string& line, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) at = line.find('\t', at + (i ? 1 : 0));
    return at == std::string::npos ? line : line.substr(0, at);
}

// types is a set of type letters rather than one name: "fdB" matches a record with a tag of at
// least one of these types.
bool has_tag_of_type(const BamRecord& rec, const char* types) {
    std::vector<const uint8_t*> fields;
    bam_aux_collect(&rec, fields);
    for (const uint8_t* f : fields)
        if (strchr(types, f[2])) return true;
    return false;
}

// The decoded file and the samtools lines are built once and shared by the tests below, which only
// read them. Entry i of one belongs to entry i of the other.
class BamRoundTripPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        content_ = new BamContent(decode_bam(inflate_file(test_data("records.bam"))));
        const ProcessResult view = run_process(find_program("samtools"), {"view", test_data("records.bam")});
        ASSERT_EQ(view.status, 0) << view.err;
        lines_ = new std::vector<std::string>(split_lines(view.out));
    }
    static void TearDownTestSuite() {
        delete content_;
        delete lines_;
    }
    static BamContent* content_;
    static std::vector<std::string>* lines_;
};
BamContent* BamRoundTripPeer::content_ = nullptr;
std::vector<std::string>* BamRoundTripPeer::lines_ = nullptr;
}  // namespace

TEST_F(BamRoundTripPeer, EveryRecordReadsAsSamtoolsPrintsIt) {
    // Fatal on a mismatch, because the loop indexes both lists with the same i. The minimum size
    // keeps a nearly empty fixture from passing.
    ASSERT_EQ(content_->records.size(), lines_->size());
    ASSERT_GT(lines_->size(), 250u);
    for (size_t i = 0; i < lines_->size(); ++i)
        EXPECT_EQ(sam_text(content_->records[i], *content_->header), (*lines_)[i]) << "record " << i;
}

// Guards the comparisons in the other tests: if the fixture lost one of these kinds of record,
// they would still pass without exercising it.
TEST_F(BamRoundTripPeer, FixtureCoversTheCasesOfInterest) {
    int soft = 0, indel = 0, mate_unmapped = 0, supplementary = 0, unplaced = 0, no_seq = 0, no_qual = 0,
        rare_ops = 0;
    for (const BamRecord& rec : content_->records) {
        const CigarWord* cigar = bam_record_cigar(&rec);
        for (int i = 0; i < rec.n_cigar; ++i) {
            const uint32_t op = bam_cigar_op(cigar[i]);
            // Operations are counted here, not records, so one read with two soft clips adds 2.
            soft += op == BAM_CSOFT_CLIP;
            indel += op == BAM_CINS || op == BAM_CDEL;
            rare_ops += op == BAM_CPAD || op == BAM_CEQUAL || op == BAM_CDIFF || op == BAM_CREF_SKIP;
        }
        // 0x8 flags an unmapped mate and 0x4 an unmapped read, so this counts mapped reads whose
        // mate is not.
        mate_unmapped += (rec.flag & 0x8) && !(rec.flag & 0x4);
        supplementary += (rec.flag & 0x800) && bam_aux_find(&rec, "SA");
        unplaced += rec.tid < 0;
        no_seq += rec.seq_len == 0 && rec.n_cigar > 0;
        // The length is tested first, since a record without bases has no quality byte to look at.
        no_qual += rec.seq_len > 0 && bam_record_qual(&rec)[0] == 0xff;
    }
    EXPECT_GT(soft, 10);
    EXPECT_GT(indel, 10);
    EXPECT_GT(mate_unmapped, 3);
    EXPECT_GT(supplementary, 3);
    EXPECT_GT(unplaced, 3);
    EXPECT_GT(no_seq, 0);
    EXPECT_GT(no_qual, 0);
    EXPECT_GT(rare_ops, 0);
    for (const char* types : {"A", "c", "C", "s", "S", "i", "I", "f", "Z", "H", "B"}) {
        bool found = false;
        for (const BamRecord& rec : content_->records) found |= has_tag_of_type(rec, types);
        EXPECT_TRUE(found) << "no tag of type " << types;
    }
}

TEST_F(BamRoundTripPeer, DiagnosticLinesMatchSamtoolsWhereTheFormatsAgree) {
    // The diagnostic form prints "=" for a mate on the same contig (also both
    // unplaced), "%f" floats, "-" for arrays and no "*" for missing bases.
    std::vector<char> buffer(1 << 16);
    const BamHeader& h = *content_->header;
    int compared = 0;
    for (size_t i = 0; i < lines_->size(); ++i) {
        const BamRecord& rec = content_->records[i];
        if (rec.seq_len == 0 || bam_record_qual(&rec)[0] == 0xff || (rec.tid < 0 && rec.mtid < 0)) continue;
        // Level 1 stops after the 11 mandatory columns, while level 2 below adds the tags. The
        // returned n gives the length of the text to compare.
        int n = format_sam_line(&rec, buffer.data(), buffer.size(), 1, h.target_name, h.n_targets);
        EXPECT_EQ(std::string(buffer.data(), size_t(n)), first_columns((*lines_)[i], 11)) << "record " << i;
        if (has_tag_of_type(rec, "fdB")) continue;
        n = format_sam_line(&rec, buffer.data(), buffer.size(), 2, h.target_name, h.n_targets);
        EXPECT_EQ(std::string(buffer.data(), size_t(n)), (*lines_)[i]) << "record " << i;
        ++compared;
    }
    // The loop skips records whose formats differ, so this floor makes sure enough full lines were
    // really compared.
    EXPECT_GT(compared, 200);
}

TEST_F(BamRoundTripPeer, RecordsReencodeToTheirBytes) {
    for (size_t i = 0; i < content_->records.size(); ++i) {
        const BamRecord& rec = content_->records[i];
        EXPECT_EQ(packed(rec), content_->blocks[i]) << "record " << i;

        // Through the view the cache makes: unchanged but for the "PG" tag.
        BAMRead view(&rec, nullptr, false);
        BamRecord out;
        view.toBam(&out);
        BamRecord expected;
        bam_record_copy(&expected, &rec);
        // Works on a copy, because the shared record must stay as decoded for the other tests.
        bam_aux_remove_pg(&expected);
        EXPECT_EQ(packed(out), packed(expected)) << "record " << i;

        // Rebuilt from the view's fields: the same without tags, bin included.
        BamRecord rebuilt;
        // The qualified name selects the base class version, which is expected to write no tags,
        // instead of BAMRead's own.
        view.Read::toBam(&rebuilt);
        BamRecord untagged;
        bam_record_copy(&untagged, &rec);
        // Tags form the tail of the variable data, so shortening data_len cuts them off. aux_len
        // is cleared only afterwards because the subtraction needs it.
        untagged.data_len -= untagged.aux_len;
        untagged.aux_len = 0;
        EXPECT_EQ(packed(rebuilt), packed(untagged)) << "record " << i;
    }
}

TEST_F(BamRoundTripPeer, SamtoolsReadsTheRecordsWrittenFromTheViews) {
    // An uncompressed BAM stream of the records as BAMRead::toBam writes them.
    TempDir dir;
    std::string stream = content_->header_bytes;
    for (const BamRecord& rec : content_->records) {
        BAMRead view(&rec, nullptr, false);
        BamRecord out;
        view.toBam(&out);
        const std::string bytes = packed(out);
        // The size stored in front of a record does not count its own four bytes.
        const int32_t block_size = int32_t(bytes.size());
        stream.append(reinterpret_cast<const char*>(&block_size), 4);
        stream += bytes;
    }
    write_file(dir.file("out.bam"), stream);
    const ProcessResult view = run_process(find_program("samtools"), {"view", dir.file("out.bam")});
    ASSERT_EQ(view.status, 0) << view.err;
    const std::vector<std::string> lines = split_lines(view.out);
    ASSERT_EQ(lines.size(), lines_->size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string expected = (*lines_)[i];
        const size_t pg = expected.find("\tPG:Z:");
        // Erases from the tab before PG up to the next tab. If PG is the last tag, find returns
        // npos and the oversized count is clamped to the end of the line.
        if (pg != std::string::npos) expected.erase(pg, expected.find('\t', pg + 1) - pg);
        EXPECT_EQ(lines[i], expected) << "record " << i;
    }
}
