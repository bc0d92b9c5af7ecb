// A table of byte edits on a small BAM and its .bai: header fields, BGZF
// block fields, the fields of one record (its block's CRC made right again,
// so that the damage reaches the record decoder) and the index's offsets.
// Each damaged input goes through the fuzz targets' readers in process and
// through a real run, which must write exactly the reads that samtools reads
// from the same input or fail with a message: never crash, hang or draw a
// sanitizer report, never report success with reads lost or added.
//
// The BAM is samtools' uncompressed form of records.bam: its blocks are
// stored, so any byte of a record can be changed in place, the blocks keep
// their sizes and the .bai's offsets stay true.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "support/TestSupport.h"

namespace {
const std::string reference = std::string(KORVINTA_TEST_DATA) + "/../../examples/ref.fa";

uint64_t load(const std::string& bytes, size_t at, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= uint64_t(uint8_t(bytes.at(at + i))) << (8 * i);
    return value;
}

void store(std::string& bytes, size_t at, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) bytes.at(at + i) = char(value >> (8 * i));
}

// A block of the stored BAM: where it lies in the file, where its data
// lies, and where that data starts in the decompressed stream.
struct StoredBlock {
    size_t offset;
    size_t size;
    size_t data_offset;
    size_t data_size;
    size_t stream_offset;
};

// The places the edits aim at.
enum class Site {
    // BAM header fields, in the stream
    MAGIC_VERSION, TEXT_LENGTH, REF_COUNT, FIRST_NAME_LENGTH, FIRST_REF_LENGTH,
    // BGZF fields of the first block of records, and the header block's CRC
    BLOCK_ID1, BLOCK_METHOD, BLOCK_FLAGS, BLOCK_EXTRA_LENGTH, BLOCK_SUBFIELD_ID, BLOCK_SIZE,
    BLOCK_STORED_LENGTH, BLOCK_CRC, BLOCK_DATA_LENGTH, HEADER_BLOCK_CRC,
    // the fields of a mapped record in the middle of the first contig
    RECORD_SIZE, RECORD_CONTIG, RECORD_POS, RECORD_NAME_LENGTH, RECORD_CIGAR_COUNT, RECORD_FLAG,
    RECORD_SEQ_LENGTH, RECORD_MATE_CONTIG, RECORD_NAME, RECORD_CIGAR_WORD, RECORD_FIRST_TAG_TYPE,
    RECORD_LAST_BYTE,
    // the positions of the first and the last record of the first contig
    FIRST_OF_CONTIG_POS, LAST_OF_CONTIG_POS,
    // .bai fields of the first contig, for the bin of the record above
    INDEX_MAGIC_VERSION, INDEX_REF_COUNT, INDEX_BIN_COUNT, INDEX_CHUNK_COUNT, INDEX_CHUNK_END,
    INDEX_LINEAR_OFFSET, INDEX_UNMAPPED_BEGIN, INDEX_NO_COOR_COUNT,
    // the begin of the first chunk that runs from one block into another
    INDEX_SPANNING_CHUNK_BEGIN,
};

enum class FileKind { BAM_STREAM, BAM_FILE, INDEX };

struct Place {
    FileKind file;
    size_t offset;  // in the decompressed stream for BAM_STREAM, else in the file
    unsigned width;
};

// The stored BAM and its index, taken apart once per test program.
class Fixture {
public:
    Fixture();
    Place locate(Site site) const;

    TempDir dir;
    std::string bam_path, bai_path;
    std::string bam, bai, stream;
    std::vector<StoredBlock> blocks;

private:
    void split_blocks();
    void find_records();
    void find_index_fields();

    size_t text_length = 0, first_ref = 0, record = 0, first_of_contig = 0, last_of_contig = 0;
    size_t index_bin_count = 0, index_chunk_count = 0, index_chunk = 0, index_spanning_chunk = 0;
    size_t index_linear = 0, index_unmapped = 0, index_no_coor = 0;
};

Fixture::Fixture() {
    bam_path = dir.file("small.bam");
    bai_path = bam_path + ".bai";
    const std::string samtools = find_program("samtools");
    const ProcessResult view = run_process(samtools, {"view", "-u", "-o", bam_path, test_data("records.bam")});
    const ProcessResult index = run_process(samtools, {"index", bam_path});
    if (view.status != 0 || index.status != 0)
        throw std::runtime_error("samtools cannot make the fixture: " + view.err + index.err);
    bam = read_file(bam_path);
    bai = read_file(bai_path);
    split_blocks();
    find_records();
    find_index_fields();
}

void Fixture::split_blocks() {
    const ByteView bytes(reinterpret_cast<const uint8_t*>(bam.data()), bam.size());
    for (const BgzfBlockSpan& span : split_bgzf_blocks(bytes)) {
        const size_t data_size = load(bam, span.offset + span.size - 4, 4);
        // A stored deflate block: final bit and type 0, then LEN.
        if (data_size && (bam[span.offset + 18] != 1 || load(bam, span.offset + 19, 2) != data_size))
            throw std::runtime_error("the fixture's blocks are not stored");
        blocks.push_back({span.offset, span.size, span.offset + 23, data_size, stream.size()});
        stream += bam.substr(span.offset + 23, data_size);
    }
    if (blocks.size() < 4) throw std::runtime_error("the fixture has fewer than two blocks of records");
}

// The record edited is the middle record of the first contig; it must be
// mapped, with a CIGAR, bases and tags.
void Fixture::find_records() {
    text_length = load(stream, 4, 4);
    first_ref = 12 + text_length;
    size_t at = first_ref;
    for (uint64_t n = load(stream, 8 + text_length, 4); n > 0; --n) at += 8 + load(stream, at, 4);
    std::vector<size_t> first_contig;
    for (; at < stream.size(); at += 4 + load(stream, at, 4))
        if (load(stream, at + 4, 4) == 0) first_contig.push_back(at);
    if (first_contig.size() < 3) throw std::runtime_error("the fixture's first contig has too few records");
    record = first_contig[first_contig.size() / 2];
    first_of_contig = first_contig.front();
    last_of_contig = first_contig.back();
    const bool mapped = !(load(stream, record + 18, 2) & 4) && load(stream, record + 16, 2) > 0 &&
                        load(stream, record + 20, 4) > 0;
    if (!mapped) throw std::runtime_error("the middle record of the fixture is not a mapped read with bases");
}

// Walks the .bai: the first contig's bin count, the bin and the linear
// index window of the edited record, the first chunk whose data begins in
// one block and ends in another, the first contig's pseudo-bin and the
// count of reads without coordinate.
void Fixture::find_index_fields() {
    const uint64_t bin = load(stream, record + 14, 2);
    const uint64_t window = load(stream, record + 8, 4) >> 14;
    index_bin_count = 8;
    size_t at = 8;
    for (uint64_t ref = 0, n_ref = load(bai, 4, 4); ref < n_ref; ++ref) {
        const uint64_t n_bin = load(bai, at, 4);
        at += 4;
        for (uint64_t b = 0; b < n_bin; ++b) {
            const uint64_t id = load(bai, at, 4), n_chunk = load(bai, at + 4, 4);
            if (ref == 0 && id == bin) index_chunk_count = at + 4, index_chunk = at + 8;
            if (ref == 0 && id == 37450) index_unmapped = at + 8;
            const bool spans = id != 37450 && load(bai, at + 8, 8) >> 16 != load(bai, at + 16, 8) >> 16;
            if (!index_spanning_chunk && spans) index_spanning_chunk = at + 8;
            at += 8 + 16 * n_chunk;
        }
        if (ref == 0) index_linear = at + 4 + 8 * window;
        at += 4 + 8 * load(bai, at, 4);
    }
    index_no_coor = at;
    if (!index_chunk || !index_spanning_chunk || !index_unmapped || index_no_coor + 8 != bai.size())
        throw std::runtime_error("the fixture's index is not laid out as expected");
}

Place Fixture::locate(Site site) const {
    const StoredBlock& records = blocks[1];
    const size_t cigar = record + 36 + load(stream, record + 12, 1);
    const size_t bases = cigar + 4 * load(stream, record + 16, 2);
    const size_t tags = bases + (load(stream, record + 20, 4) + 1) / 2 + load(stream, record + 20, 4);
    switch (site) {
        case Site::MAGIC_VERSION: return {FileKind::BAM_STREAM, 3, 1};
        case Site::TEXT_LENGTH: return {FileKind::BAM_STREAM, 4, 4};
        case Site::REF_COUNT: return {FileKind::BAM_STREAM, 8 + text_length, 4};
        case Site::FIRST_NAME_LENGTH: return {FileKind::BAM_STREAM, first_ref, 4};
        case Site::FIRST_REF_LENGTH: return {FileKind::BAM_STREAM, first_ref + 4 + load(stream, first_ref, 4), 4};
        case Site::BLOCK_ID1: return {FileKind::BAM_FILE, records.offset, 1};
        case Site::BLOCK_METHOD: return {FileKind::BAM_FILE, records.offset + 2, 1};
        case Site::BLOCK_FLAGS: return {FileKind::BAM_FILE, records.offset + 3, 1};
        case Site::BLOCK_EXTRA_LENGTH: return {FileKind::BAM_FILE, records.offset + 10, 2};
        case Site::BLOCK_SUBFIELD_ID: return {FileKind::BAM_FILE, records.offset + 12, 1};
        case Site::BLOCK_SIZE: return {FileKind::BAM_FILE, records.offset + 16, 2};
        case Site::BLOCK_STORED_LENGTH: return {FileKind::BAM_FILE, records.offset + 19, 2};
        case Site::BLOCK_CRC: return {FileKind::BAM_FILE, records.offset + records.size - 8, 4};
        case Site::BLOCK_DATA_LENGTH: return {FileKind::BAM_FILE, records.offset + records.size - 4, 4};
        case Site::HEADER_BLOCK_CRC: return {FileKind::BAM_FILE, blocks[0].offset + blocks[0].size - 8, 4};
        case Site::RECORD_SIZE: return {FileKind::BAM_STREAM, record, 4};
        case Site::RECORD_CONTIG: return {FileKind::BAM_STREAM, record + 4, 4};
        case Site::RECORD_POS: return {FileKind::BAM_STREAM, record + 8, 4};
        case Site::RECORD_NAME_LENGTH: return {FileKind::BAM_STREAM, record + 12, 1};
        case Site::RECORD_CIGAR_COUNT: return {FileKind::BAM_STREAM, record + 16, 2};
        case Site::RECORD_FLAG: return {FileKind::BAM_STREAM, record + 18, 2};
        case Site::RECORD_SEQ_LENGTH: return {FileKind::BAM_STREAM, record + 20, 4};
        case Site::RECORD_MATE_CONTIG: return {FileKind::BAM_STREAM, record + 24, 4};
        case Site::RECORD_NAME: return {FileKind::BAM_STREAM, record + 36, unsigned(load(stream, record + 12, 1))};
        case Site::RECORD_CIGAR_WORD: return {FileKind::BAM_STREAM, cigar, 4};
        case Site::RECORD_FIRST_TAG_TYPE: return {FileKind::BAM_STREAM, tags + 2, 1};
        case Site::RECORD_LAST_BYTE: return {FileKind::BAM_STREAM, record + 3 + load(stream, record, 4), 1};
        case Site::FIRST_OF_CONTIG_POS: return {FileKind::BAM_STREAM, first_of_contig + 8, 4};
        case Site::LAST_OF_CONTIG_POS: return {FileKind::BAM_STREAM, last_of_contig + 8, 4};
        case Site::INDEX_MAGIC_VERSION: return {FileKind::INDEX, 3, 1};
        case Site::INDEX_REF_COUNT: return {FileKind::INDEX, 4, 4};
        case Site::INDEX_BIN_COUNT: return {FileKind::INDEX, index_bin_count, 4};
        case Site::INDEX_CHUNK_COUNT: return {FileKind::INDEX, index_chunk_count, 4};
        case Site::INDEX_CHUNK_END: return {FileKind::INDEX, index_chunk + 8, 8};
        case Site::INDEX_LINEAR_OFFSET: return {FileKind::INDEX, index_linear, 8};
        case Site::INDEX_UNMAPPED_BEGIN: return {FileKind::INDEX, index_unmapped, 8};
        case Site::INDEX_NO_COOR_COUNT: return {FileKind::INDEX, index_no_coor, 8};
        case Site::INDEX_SPANNING_CHUNK_BEGIN: return {FileKind::INDEX, index_spanning_chunk, 8};
    }
    throw std::logic_error("unknown site");
}

const Fixture& fixture() {
    static const Fixture made;
    return made;
}

// BLOCK_END: an index offset's in-block part becomes the length of its
// block's data (the value is not used).
enum class Change { SET, ADD, XOR, OR, BLOCK_END };

struct Edit {
    const char* name;
    Site site;
    Change change;
    int64_t value;
    // What the message of a run that must fail holds besides the file's name
    // (status 255: a Walker finds the fault); null when the run may as well
    // write samtools' reads.
    const char* fails_with = nullptr;
};

std::ostream& operator<<(std::ostream& out, const Edit& edit) { return out << edit.name; }

uint64_t changed(uint64_t old, const Edit& edit, unsigned width, const Fixture& fixture) {
    const uint64_t value = uint64_t(edit.value);
    uint64_t result = value;
    switch (edit.change) {
        case Change::SET: break;
        case Change::ADD: result = old + value; break;
        case Change::XOR: result = old ^ value; break;
        case Change::OR: result = old | value; break;
        case Change::BLOCK_END: {
            const auto block = std::find_if(fixture.blocks.begin(), fixture.blocks.end(),
                                            [&](const StoredBlock& b) { return b.offset == old >> 16; });
            if (block == fixture.blocks.end()) throw std::logic_error("the offset names no block");
            result = (old & ~uint64_t(0xffff)) | block->data_size;
            break;
        }
    }
    return width == 8 ? result : result & ((uint64_t(1) << (8 * width)) - 1);
}

// Writes value at a stream offset and makes the CRC of every block it
// touches right again.
void store_in_stream(std::string& bam, const Fixture& fixture, size_t offset, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        const size_t at = offset + i;
        const auto block = std::find_if(fixture.blocks.begin(), fixture.blocks.end(), [&](const StoredBlock& b) {
            return at >= b.stream_offset && at < b.stream_offset + b.data_size;
        });
        if (block == fixture.blocks.end()) throw std::logic_error("no block holds the edited byte");
        bam.at(block->data_offset + at - block->stream_offset) = char(value >> (8 * i));
        const auto* data = reinterpret_cast<const Bytef*>(bam.data() + block->data_offset);
        store(bam, block->offset + block->size - 8, crc32(0, data, uInt(block->data_size)), 4);
    }
}

// The damaged BAM and .bai of an edit.
std::pair<std::string, std::string> apply(const Edit& edit, const Fixture& fixture) {
    std::string bam = fixture.bam, bai = fixture.bai;
    const Place place = fixture.locate(edit.site);
    switch (place.file) {
        case FileKind::BAM_STREAM: {
            const uint64_t old = load(fixture.stream, place.offset, place.width);
            store_in_stream(bam, fixture, place.offset, changed(old, edit, place.width, fixture), place.width);
            break;
        }
        case FileKind::BAM_FILE:
            store(bam, place.offset, changed(load(bam, place.offset, place.width), edit, place.width, fixture),
                  place.width);
            break;
        case FileKind::INDEX:
            store(bai, place.offset, changed(load(bai, place.offset, place.width), edit, place.width, fixture),
                  place.width);
            break;
    }
    return {bam, bai};
}

// Whatever a sanitizer prints when it finds something.
bool has_sanitizer_report(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

// The fuzz targets' readers over the damaged file: they accept it or refuse
// it their own way.
void run_readers(const Edit& edit, const std::string& bam, const std::string& bai) {
    TempDir scratch;
    FuzzContext context(scratch.path(), fixture().dir.path());
    const bool index_edit = fixture().locate(edit.site).file == FileKind::INDEX;
    context.fixture = index_edit ? "small.bam.bai" : "small.bam";
    const std::string& input = index_edit ? bai : bam;
    const ByteView bytes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    testing::internal::CaptureStderr();
    for (const char* name : index_edit ? std::vector<const char*>{"bai"} : std::vector<const char*>{"bgzf", "bam"})
        EXPECT_EQ(run_fuzz_case(*find_fuzz_target(name), bytes, context), "") << "fuzz target " << name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(has_sanitizer_report(err)) << err;
}

// The reads of a BAM as samtools prints them, sorted. The run drops the
// PG tags of the reads (the input's @PG lines are not carried over).
std::vector<std::string> sorted_reads(const std::string& sam) {
    std::vector<std::string> reads;
    std::istringstream in(sam);
    for (std::string line; std::getline(in, line);) {
        const size_t tag = line.find("\tPG:Z:");
        if (tag != std::string::npos) line.erase(tag, line.find('\t', tag + 1) - tag);
        reads.push_back(line);
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

class DamagedBamRunPeer : public testing::TestWithParam<Edit> {};

TEST_P(DamagedBamRunPeer, WritesSamtoolsReadsOrFailsWithAMessage) {
    const Edit& edit = GetParam();
    const auto [bam, bai] = apply(edit, fixture());
    ASSERT_TRUE(bam != fixture().bam || bai != fixture().bai) << "the edit changes nothing";
    run_readers(edit, bam, bai);

    TempDir dir;
    const std::string input = dir.file("damaged.bam"), out = dir.file("out.bam");
    write_file(input, bam);
    write_file(input + ".bai", bai);
    const ProcessResult run = run_process(find_program("timeout"), {"60", KORVINTA_BINARY, "-r", reference, "-i",
                                                                    input, "--algo", "ReadWriter", out});
    // The program's statuses are 0, 1 and 255; a signal or an abort gives others.
    ASSERT_NE(run.status, 124) << "the run did not end in a minute";
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 255) << "status " << run.status << "\n" << run.err;
    EXPECT_FALSE(has_sanitizer_report(run.err)) << run.err;
    if (edit.fails_with) {
        EXPECT_EQ(run.status, 255) << run.err;
        EXPECT_NE(run.err.find(edit.fails_with), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(input), std::string::npos) << "a message that does not name the file: " << run.err;
    }
    if (run.status != 0) {
        EXPECT_NE(run.err, "") << "a failed run without a message";
        return;
    }
    const std::string samtools = find_program("samtools");
    const ProcessResult expected = run_process(samtools, {"view", input});
    const ProcessResult written = run_process(samtools, {"view", out});
    EXPECT_EQ(expected.status, 0) << "the run accepted what samtools refuses: " << expected.err;
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(sorted_reads(written.out) == sorted_reads(expected.out))
        << "the run reported success with other reads than samtools reads";
}

// A CIGAR that does not fit its record stops the Walker that reads it,
// naming the file and the read, before the read reaches any algorithm.
TEST(InvalidCigarRunPeer, StopsTheRunNamingTheRead) {
    const Fixture& source = fixture();
    const Place name = source.locate(Site::RECORD_NAME);
    const std::string read_name = source.stream.substr(name.offset, name.width - 1);
    for (const Edit& edit : {Edit{"longer", Site::RECORD_CIGAR_WORD, Change::ADD, 16},
                             Edit{"back", Site::RECORD_CIGAR_WORD, Change::OR, 9}}) {
        TempDir dir;
        const auto [bam, bai] = apply(edit, source);
        const std::string input = dir.file("damaged.bam");
        write_file(input, bam);
        write_file(input + ".bai", bai);
        const ProcessResult run = run_process(
            KORVINTA_BINARY, {"-r", reference, "-i", input, "--algo", "ReadWriter", dir.file("out.bam")});
        EXPECT_EQ(run.status, 255) << edit.name;
        EXPECT_NE(("\n" + run.err).find("\n" + input + ": invalid CIGAR in read " + read_name + "\n"), std::string::npos)
            << edit.name << ": " << run.err;
    }
}

const Edit edits[] = {
    // The BAM header.
    {"magic_version", Site::MAGIC_VERSION, Change::SET, 2},
    {"text_length_plus_one", Site::TEXT_LENGTH, Change::ADD, 1},
    {"text_length_huge", Site::TEXT_LENGTH, Change::SET, 0x7fffffff},
    {"text_length_negative", Site::TEXT_LENGTH, Change::SET, -1},
    {"ref_count_zero", Site::REF_COUNT, Change::SET, 0},
    {"ref_count_plus_one", Site::REF_COUNT, Change::ADD, 1},
    {"ref_name_length_zero", Site::FIRST_NAME_LENGTH, Change::SET, 0},
    {"ref_length_halved", Site::FIRST_REF_LENGTH, Change::SET, 40000},
    // The BGZF block that holds the first records.
    {"block_id", Site::BLOCK_ID1, Change::XOR, 0xff},
    {"block_method", Site::BLOCK_METHOD, Change::SET, 7},
    {"block_flags", Site::BLOCK_FLAGS, Change::SET, 0},
    {"block_extra_length", Site::BLOCK_EXTRA_LENGTH, Change::ADD, 1},
    {"block_subfield_id", Site::BLOCK_SUBFIELD_ID, Change::SET, 'X'},
    {"block_size_minus_one", Site::BLOCK_SIZE, Change::ADD, -1},
    {"block_size_plus_one", Site::BLOCK_SIZE, Change::ADD, 1},
    {"block_stored_length", Site::BLOCK_STORED_LENGTH, Change::ADD, -1},
    {"block_crc", Site::BLOCK_CRC, Change::XOR, 1},
    {"block_data_length", Site::BLOCK_DATA_LENGTH, Change::ADD, 1},
    {"header_block_crc", Site::HEADER_BLOCK_CRC, Change::XOR, 0x100},
    // One record's fields, its block's CRC made right.
    {"record_size_plus_one", Site::RECORD_SIZE, Change::ADD, 1},
    {"record_size_below_core", Site::RECORD_SIZE, Change::SET, 20},
    {"record_contig_minus_two", Site::RECORD_CONTIG, Change::SET, -2},
    {"record_contig_beyond_header", Site::RECORD_CONTIG, Change::SET, 2},
    {"record_contig_later", Site::RECORD_CONTIG, Change::SET, 1},
    {"record_position_back", Site::RECORD_POS, Change::ADD, -20000},
    {"record_position_minus_one", Site::RECORD_POS, Change::SET, -1},
    {"record_name_length_zero", Site::RECORD_NAME_LENGTH, Change::SET, 0},
    {"record_name_length_plus_one", Site::RECORD_NAME_LENGTH, Change::ADD, 1},
    {"record_cigar_count_plus_one", Site::RECORD_CIGAR_COUNT, Change::ADD, 1},
    {"record_cigar_count_zero", Site::RECORD_CIGAR_COUNT, Change::SET, 0},
    {"record_cigar_length_plus_one", Site::RECORD_CIGAR_WORD, Change::ADD, 16},
    {"record_cigar_back_operation", Site::RECORD_CIGAR_WORD, Change::OR, 9},
    {"record_cigar_code_15", Site::RECORD_CIGAR_WORD, Change::OR, 15},
    {"record_unmapped", Site::RECORD_FLAG, Change::OR, 4},
    {"record_sequence_length_plus_one", Site::RECORD_SEQ_LENGTH, Change::ADD, 1},
    {"record_mate_contig_beyond_header", Site::RECORD_MATE_CONTIG, Change::SET, 5},
    {"record_tag_type", Site::RECORD_FIRST_TAG_TYPE, Change::SET, 'Q'},
    {"record_last_string_without_nul", Site::RECORD_LAST_BYTE, Change::SET, 'x'},
    // Moved under the index of their old place, where a region's reads
    // begin: the first record of the contig forward, before its start and
    // past its end; the last one past its end (the file still in order).
    {"first_of_contig_forward", Site::FIRST_OF_CONTIG_POS, Change::SET, 30000, " is not sorted: read "},
    {"first_of_contig_position_minus_two", Site::FIRST_OF_CONTIG_POS, Change::SET, -2,
     "lies before the start of chr17\n"},
    {"first_of_contig_beyond_its_end", Site::FIRST_OF_CONTIG_POS, Change::SET, 90000,
     "lies where the index does not place it, past the end of chr17\n"},
    {"last_of_contig_beyond_its_end", Site::LAST_OF_CONTIG_POS, Change::ADD, 50000,
     "lies where the index does not place it, past the end of chr17\n"},
    // The index.
    {"index_magic_version", Site::INDEX_MAGIC_VERSION, Change::SET, 2},
    {"index_ref_count_zero", Site::INDEX_REF_COUNT, Change::SET, 0},
    {"index_bin_count_huge", Site::INDEX_BIN_COUNT, Change::SET, 0x7fffffff},
    {"index_chunk_count_zero", Site::INDEX_CHUNK_COUNT, Change::SET, 0},
    {"index_chunk_past_block_end", Site::INDEX_SPANNING_CHUNK_BEGIN, Change::OR, 0xffff},
    {"index_chunk_at_block_end", Site::INDEX_SPANNING_CHUNK_BEGIN, Change::BLOCK_END, 0, "is beyond its"},
    {"index_chunk_into_next_block", Site::INDEX_SPANNING_CHUNK_BEGIN, Change::ADD, 0x10000},
    {"index_chunk_end_before_begin", Site::INDEX_CHUNK_END, Change::SET, 0},
    {"index_linear_offset_huge", Site::INDEX_LINEAR_OFFSET, Change::SET, int64_t(0x7fffffffffff0000)},
    {"index_unmapped_past_block_end", Site::INDEX_UNMAPPED_BEGIN, Change::OR, 0xffff},
    {"index_no_coor_count_huge", Site::INDEX_NO_COOR_COUNT, Change::SET, 0x7fffffff},
};

INSTANTIATE_TEST_SUITE_P(Edits, DamagedBamRunPeer, testing::ValuesIn(edits),
                         [](const testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });
}  // namespace
