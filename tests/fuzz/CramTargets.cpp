/*
 * Drives the CRAM reader and the genome index readers with damaged files, and makes such damage
 * inside .crai lines and container headers. Some targets ask only that a file is read or refused.
 * Those for .crai lines and containers also compare the reads they get with the intact fixture's,
 * so an accepted file that loses reads is a finding. The damage functions decode a structure,
 * change a value and encode it again with its gzip wrapper or CRC32 remade, so that the change
 * gets past the checksums to the code that uses the value.
 */
#include "fuzz/CramTargets.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CRAMHandle.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "support/TestSupport.h"

namespace {
// The reference the CRAM fixtures were written with.
std::unique_ptr<FastaReference> fixture_reference(FuzzContext& context) {
    // The FASTA and its .fai are copied under matching names, so that the index lies beside the
    // sequence it belongs to.
    const std::string fasta = context.copy_fixture("ref_slice.fa", "ref_slice.fa", true);
    context.copy_fixture("ref_slice.fa.fai", "ref_slice.fa.fai", true);
    if (fasta.empty()) throw FuzzContractBroken{"the CRAM fixtures' reference ref_slice.fa is missing"};
    return std::make_unique<FastaReference>(fasta.c_str());
}

// Leaves the codec's table of a reference that a case made, also when the
// case ends with a finding.
struct ReferenceOfCase {
    explicit ReferenceOfCase(FuzzContext& context) : reference(fixture_reference(context)) {}
    // The destructor's body runs before the member is destroyed, so CramRef drops its entry while
    // the pointer is still valid.
    ~ReferenceOfCase() { CramRef::remove(reference.get()); }
    std::unique_ptr<FastaReference> reference;
};

// The records are dropped; decoding them is the point. A result of zero or less ends the loop,
// whatever its cause.
void read_all(BamImpl& handle) {
    for (std::unique_ptr<BamRecord> record; handle.read(record) > 0;) {
    }
}

// Every contig's reads and the unplaced ones through a cursor, as the read
// cache walks them.
void walk_contigs(BamImpl& handle, int contigs) {
    // Contig -1 stands for the unplaced reads and comes first. The end of UINT32_MAX leaves each
    // region open, so a contig is walked whole.
    std::unique_ptr<BamImpl::FetchState> cursor = create_fetch_state(&handle);
    for (int tid = -1; tid < contigs; ++tid)
        for (cursor->start(tid, 0, UINT32_MAX, 0); cursor->record; cursor->advance()) {
        }
}
}  // namespace

void run_cram_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("data.cram", input);
    // The intact index gets the data file's name plus ".crai". Its offsets belong to the undamaged
    // file, so they may lead into changed bytes.
    context.copy_fixture(context.fixture + ".crai", "data.cram.crai");
    ReferenceOfCase reference(context);
    context.attempt([&] {
        CRAMHandle handle(path.c_str());
        handle.open("r");
        handle.set_reference(reference.reference.get());
        handle.read_header();
        read_all(handle);
        // The index comes after the sequential pass, so the same handle first meets the damage in
        // file order and then by seeking. A refusal in the first pass ends the attempt before
        // this.
        CramIndex index(path, "", "0");
        handle.set_index(&index);
        walk_contigs(handle, handle.get_header()->n_targets);
        handle.close();
    });
}

void run_crai_target(ByteView input, FuzzContext& context) {
    const std::string& fixture = context.fixture;
    const std::string data_name = fixture.substr(0, fixture.size() - 5);  // without ".crai"
    // No case changes the data file: one copy serves them all.
    const std::string data = context.copy_fixture(data_name, "intact-" + data_name, true);
    if (data.empty()) throw FuzzContractBroken{"the index fixture " + fixture + " has no data file"};
    // The damaged index must carry the data copy's name to be found: for "x.cram.crai" the data is
    // "intact-x.cram" and this file "intact-x.cram.crai".
    context.write("intact-" + fixture, input);
    ReferenceOfCase reference(context);
    context.attempt([&] {
        CramIndex index(data, "", "0");
        CRAMHandle handle(data.c_str());
        handle.open("r");
        handle.set_reference(reference.reference.get());
        handle.set_index(&index);
        walk_contigs(handle, handle.get_header()->n_targets);
        handle.close();
    });
}

void run_region_index_target(ByteView input, FuzzContext& context) {
    const std::string& fixture = context.fixture;
    const size_t dot = fixture.rfind('.');
    const std::string suffix = fixture.substr(dot);  // ".tbi" or ".idx"
    const std::string data_name = fixture.substr(0, dot);
    // The name is cut at its first dot, so the copy keeps its full extension: "calls.vcf.gz.tbi"
    // gives "data.vcf.gz", with the index as "data.vcf.gz.tbi".
    const std::string data = context.copy_fixture(data_name, "data" + data_name.substr(data_name.find('.')));
    if (data.empty()) throw FuzzContractBroken{"the index fixture " + fixture + " has no data file"};
    // copy_fixture returned a path while write takes a bare name, hence filename().
    context.write(std::filesystem::path(data).filename().string() + suffix, input);
    context.attempt([&] {
        std::unique_ptr<GenomeIndex> index;
        if (suffix == ".tbi")
            index = std::make_unique<Tabix>(GenomeIndex::Options{});
        else
            index = std::make_unique<LinearIndex>(GenomeIndex::Options{});
        // Refused the program's way: one line on standard error, false.
        if (!index->load(data.c_str())) throw std::runtime_error("index refused");
        // One vector serves all the queries. Each contig is asked from 0, from 16384 and from
        // 268435456, open to LOCUS_MAX, so that a query starts at the front, past the first 16 kb
        // window and far out.
        std::vector<GenomeIndex::Chunk> chunks;
        for (const Contig& contig : index->contigs())
            if (const GenomeIndex::ContigIndex* ci = index->find(contig.name))
                for (Locus begin : {Locus(0), Locus(16384), Locus(1) << 28}) ci->query(begin, LOCUS_MAX, chunks);
    });
}

// ---------------------------------------------------------------- tools

namespace {
// ITF8 and LTF8 as CRAM writes them: the leading one bits of the first
// byte count the bytes that follow.
bool get_itf8(ByteView b, size_t& p, int64_t& value) {
    // Testing p first keeps the subtraction below from wrapping around. On failure p and value
    // stay as they were.
    if (p >= b.size()) return false;
    const uint32_t b0 = b[p];
    const size_t extra = b0 < 0x80 ? 0 : b0 < 0xC0 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (b.size() - p < extra + 1) return false;
    // The mask removes the length bits: 0x81 0x02 has one extra byte, 0x81 & 0x3F leaves 1, and 1
    // << 8 | 2 gives 258. In the five-byte form the last byte adds only its low four bits, so 4 +
    // 24 + 4 bits make 32.
    uint32_t v = extra == 4 ? b0 & 0x0F : b0 & (0x7F >> extra);
    for (size_t i = 1; i <= extra; ++i) v = i == 4 ? v << 4 | (b[p + i] & 0x0F) : v << 8 | b[p + i];
    p += extra + 1;
    // The cast through 32 bits brings negative values back: FF FF FF FF 0F reads as -1.
    value = int32_t(v);
    return true;
}

bool get_ltf8(ByteView b, size_t& p, int64_t& value) {
    if (p >= b.size()) return false;
    const uint8_t b0 = b[p];
    size_t extra = 0;
    while (extra < 8 && (b0 & (0x80 >> extra))) ++extra;
    if (b.size() - p < extra + 1) return false;
    // With seven or eight extra bytes the first byte is all prefix and adds no value bits. C0 01
    // 00 has two extra bytes and reads as 256.
    uint64_t v = extra >= 7 ? 0 : b0 & (0x7F >> extra);
    for (size_t i = 1; i <= extra; ++i) v = v << 8 | b[p + i];
    p += extra + 1;
    value = int64_t(v);
    return true;
}

void put_itf8(Bytes& out, int64_t value) {
    // A negative value becomes a large unsigned one and takes the five-byte form. Bits above the
    // lowest 32 are dropped, as ITF8 has no room for them.
    const uint32_t v = uint32_t(value);
    if (v < 0x80) {
        out.push_back(uint8_t(v));
    } else if (v < 0x4000) {
        out.insert(out.end(), {uint8_t(0x80 | v >> 8), uint8_t(v)});
    } else if (v < 0x200000) {
        out.insert(out.end(), {uint8_t(0xC0 | v >> 16), uint8_t(v >> 8), uint8_t(v)});
    } else if (v < 0x10000000) {
        out.insert(out.end(), {uint8_t(0xE0 | v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    } else {
        // The top four bits share the first byte with the prefix and the lowest four stand alone
        // in the last, mirroring get_itf8.
        out.insert(out.end(), {uint8_t(0xF0 | v >> 28), uint8_t(v >> 20), uint8_t(v >> 12), uint8_t(v >> 4),
                               uint8_t(v & 0x0F)});
    }
}

void put_ltf8(Bytes& out, int64_t value) {
    const uint64_t v = uint64_t(value);
    // The bits that extra bytes after the first hold: the first holds
    // 7 - extra of them, none from 7 extra bytes on.
    auto capacity = [](size_t extra) { return extra >= 7 ? 8 * extra : 7 + 7 * extra; };
    // Finds the shortest form: 300 does not fit in 7 bits but fits in 14, so it takes one extra
    // byte. The test extra < 8 goes first, as a shift by the 64 bits of capacity(8) would be
    // undefined.
    size_t extra = 0;
    while (extra < 8 && v >> capacity(extra) != 0) ++extra;
    // The low byte of the shifted 0xFF00 has as many leading ones as there are extra bytes: one
    // gives 0x80, so 300 is written as 81 2C.
    const uint8_t prefix = uint8_t(0xFF00 >> extra);
    out.push_back(uint8_t(prefix | (extra >= 7 ? 0 : v >> (8 * extra))));
    for (size_t i = extra; i > 0; --i) out.push_back(uint8_t(v >> (8 * (i - 1))));
}

// Writes the lowest byte first, whatever the byte order of the machine.
void put_int32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A runtime_error, which damage_cram_containers catches to leave bytes without a readable
// container chain as they are.
[[noreturn]] void not_walkable(const std::string& why) {
    throw std::runtime_error("the CRAM file cannot be walked: " + why);
}

// Bounds the list both when a count is read, before memory is set aside for it, and when a changed
// count makes the list grow.
constexpr int64_t MOST_LANDMARKS = 10000;

// The count is passed apart from the list, so that a header can claim more or fewer landmarks than
// it carries.
Bytes encode_header(const CramContainerHeader& header, int64_t landmark_count, bool version3) {
    Bytes out;
    put_int32(out, uint32_t(header.values[0]));
    // The last two fields, landmark count and landmark, have no place in values and are written
    // after the loop. From version 3 on, the record counter and base count are LTF8, the others
    // ITF8.
    for (int i = 1; i < CONTAINER_FIELD_COUNT - 2; ++i) {
        const bool wide = version3 && (i == int(ContainerField::RECORD_COUNTER) || i == int(ContainerField::BASES));
        if (wide)
            put_ltf8(out, header.values[i]);
        else
            put_itf8(out, header.values[i]);
    }
    put_itf8(out, landmark_count);
    for (int64_t landmark : header.landmarks) put_itf8(out, landmark);
    // The checksum covers the header bytes written so far, including the length, so it has to come
    // last.
    if (version3) put_int32(out, uint32_t(crc32(0, out.data(), unsigned(out.size()))));
    return out;
}
}  // namespace

const char* container_field_name(ContainerField field) {
    // The order must follow ContainerField, whose number is the index here.
    static const char* const names[CONTAINER_FIELD_COUNT] = {
        "length", "reference id", "reference start", "reference span", "record count",
        "record counter", "base count", "block count", "landmark count", "landmark"};
    return names[int(field)];
}

// Steps from one container to the next by the length in each header, without looking into the
// blocks. It throws on the first header that does not fit instead of returning the ones before it.
std::vector<CramContainerHeader> cram_container_headers(ByteView file) {
    // CRAM's file definition takes 26 bytes: four of magic, two of version and a 20-byte file id.
    // Byte 4, read next, is the major version.
    if (file.size() < 26 || memcmp(file.data(), "CRAM", 4) != 0) not_walkable("no file definition");
    const bool version3 = file[4] >= 3;
    std::vector<CramContainerHeader> headers;
    for (size_t p = 26; p < file.size();) {
        CramContainerHeader header;
        header.offset = p;
        if (file.size() - p < 4) not_walkable("a header cut short");
        header.values[0] = int32_t(uint32_t(file[p]) | uint32_t(file[p + 1]) << 8 | uint32_t(file[p + 2]) << 16 |
                                   uint32_t(file[p + 3]) << 24);
        p += 4;
        for (int i = 1; i < CONTAINER_FIELD_COUNT - 2; ++i) {
            const bool wide = version3 && (i == int(ContainerField::RECORD_COUNTER) || i == int(ContainerField::BASES));
            if (!(wide ? get_ltf8(file, p, header.values[i]) : get_itf8(file, p, header.values[i])))
                not_walkable("a header cut short");
        }
        int64_t count;
        // The count is checked before the resize, so a damaged one cannot ask for a huge list.
        if (!get_itf8(file, p, count) || count < 0 || count > MOST_LANDMARKS) not_walkable("a bad landmark count");
        header.landmarks.resize(size_t(count));
        for (int64_t& landmark : header.landmarks)
            if (!get_itf8(file, p, landmark)) not_walkable("a header cut short");
        // The CRC32 is stepped over, not verified. This can carry p past the end, which is why the
        // test below compares p with the size before it subtracts.
        if (version3) p += 4;
        header.header_size = p - header.offset;
        if (header.values[0] < 0 || p > file.size() || file.size() - p < uint64_t(header.values[0]))
            not_walkable("a container past the end of the file");
        // The length counts the bytes after the header, not the header itself. Even a length of 0
        // moves on, since the header's own bytes have been passed.
        p += size_t(header.values[0]);
        headers.push_back(std::move(header));
    }
    return headers;
}

// Returns a copy of the file with one header rewritten. An unknown container, or an unknown
// landmark where that field is chosen, makes at() throw.
Bytes set_container_field(ByteView file, size_t container, ContainerField field, int64_t value, size_t landmark) {
    std::vector<CramContainerHeader> headers = cram_container_headers(file);
    CramContainerHeader& header = headers.at(container);
    int64_t landmark_count = int64_t(header.landmarks.size());
    if (field == ContainerField::LANDMARK_COUNT) {
        // The written count keeps the raw value while the list is held between 0 and 10000: a
        // count of -1 is followed by no landmarks, one of 20000 by 10000 of them.
        landmark_count = value;
        // The list follows its count, each new landmark past the last.
        const size_t size = size_t(std::clamp<int64_t>(value, 0, MOST_LANDMARKS));
        // A list holding only 500 that grows to three becomes 500, 501, 502.
        while (header.landmarks.size() < size)
            header.landmarks.push_back(header.landmarks.empty() ? 0 : header.landmarks.back() + 1);
        header.landmarks.resize(size);
    } else if (field == ContainerField::LANDMARK) {
        header.landmarks.at(landmark) = value;
    } else {
        header.values[int(field)] = value;
    }
    const Bytes encoded = encode_header(header, landmark_count, file[4] >= 3);
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(header.offset));
    out.insert(out.end(), encoded.begin(), encoded.end());
    // The new header may differ in size, as when a value grows from one byte to two, so the rest
    // is appended rather than overwritten in place. Later containers then move, and offsets in an
    // existing .crai no longer match them. The length field is not affected, as it leaves the
    // header out.
    out.insert(out.end(), file.begin() + std::ptrdiff_t(header.offset + header.header_size), file.end());
    return out;
}

Bytes gzip_text(const std::string& text) {
    z_stream z{};
    // 15 asks for the largest window, and the added 16 for a gzip wrapper instead of a zlib one.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound covers the worst case, so a single deflate call with Z_FINISH can complete the
    // stream.
    Bytes out(deflateBound(&z, uLong(text.size())) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = deflate(&z, Z_FINISH);
    // total_out is taken before deflateEnd, which in turn runs before the throw so that zlib's
    // state is freed on failure too.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

std::string gunzip_text(ByteView bytes) {
    z_stream z{};
    // The added 32 lets zlib detect a gzip or zlib wrapper by itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = uInt(bytes.size());
    std::string text;
    int status = Z_OK;
    // Inflates in portions of up to 16384 bytes, since the full size is not known ahead. The loop
    // ends at the first stream end or error; empty or truncated input does not reach Z_STREAM_END
    // and is refused below.
    while (status == Z_OK) {
        char buffer[16384];
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("not a gzip stream");
    return text;
}

// ---------------------------------------------------------------- damage

namespace {
// A separator at the end adds no empty part: "a\nb\n" gives two lines, while "a\n\nb" keeps the
// empty one in the middle. Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + 1)
        parts.push_back(text.substr(at, next - at));
    if (at < text.size()) parts.push_back(text.substr(at));
    return parts;
}

std::string join(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? std::string(1, separator) : "") + parts[i];
    return text;
}

// A changed number: near the old one, a small or a wild one, or the same
// field of another line or container.
int64_t changed_value(int64_t old, int64_t other, Rng& rng) {
    // The eight cases are meant to be equally likely. -1 and -2 matter as reference ids, where
    // CRAM uses them for unmapped reads and for slices over several references.
    switch (rng.below(8)) {
        case 0: return old + 1;
        case 1: return old - 1;
        case 2: return 0;
        case 3: return -1;
        case 4: return -2;
        case 5: return old * 2;
        case 6: return int64_t(rng.below(1 << 20));
        default: return other;
    }
}

// Makes one edit in place and returns its description for the log, with lines and fields counted
// from 1.
std::string damage_lines_once(std::vector<std::string>& lines, Rng& rng) {
    const size_t n = lines.size();
    // Without lines, only the two kinds that insert something are possible.
    const uint64_t kind = n == 0 ? 7 + rng.below(2) : rng.below(9);
    const size_t i = size_t(rng.below(n)), j = size_t(rng.below(n));
    switch (kind) {
        case 0:
            lines.erase(lines.begin() + std::ptrdiff_t(i));
            return "line " + std::to_string(i + 1) + " removed";
        case 1:
            std::swap(lines[i], lines[j]);
            return "lines " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " swapped";
        case 2: {
            const std::string repeated = lines[i];
            lines.insert(lines.begin() + std::ptrdiff_t(i), repeated);
            return "line " + std::to_string(i + 1) + " repeated";
        }
        case 3: {
            const std::string moved = lines[i];
            lines.erase(lines.begin() + std::ptrdiff_t(i));
            // After the erase the list is one shorter, so j may need holding to its end: with
            // three lines and j = 2, the moved line goes last.
            lines.insert(lines.begin() + std::ptrdiff_t(std::min(j, lines.size())), moved);
            return "line " + std::to_string(i + 1) + " moved to " + std::to_string(j + 1);
        }
        case 4:
            std::reverse(lines.begin(), lines.end());
            return "lines reversed";
        case 5: {
            std::vector<std::string> fields = split(lines[i], '\t');
            if (fields.empty()) return "line " + std::to_string(i + 1) + " left as it is";
            const size_t f = size_t(rng.below(fields.size()));
            const std::vector<std::string> others = split(lines[j], '\t');
            const int64_t old = strtoll(fields[f].c_str(), nullptr, 10);
            // strtoll reads a field that is not a number as 0. Where line j lacks this field,
            // other equals old, and that choice of changed_value leaves the number as it is.
            const int64_t other = f < others.size() ? strtoll(others[f].c_str(), nullptr, 10) : old;
            fields[f] = std::to_string(changed_value(old, other, rng));
            lines[i] = join(fields, '\t');
            return "line " + std::to_string(i + 1) + " field " + std::to_string(f + 1) + " " + std::to_string(old) +
                   " -> " + fields[f];
        }
        case 6: {
            const bool all = rng.chance(30);
            // Either each line or line i alone loses its last field; a .crai line has six, so five
            // remain.
            for (size_t k = all ? 0 : i; k < (all ? n : i + 1); ++k) {
                std::vector<std::string> fields = split(lines[k], '\t');
                if (!fields.empty()) fields.pop_back();
                lines[k] = join(fields, '\t');
            }
            return all ? "every line cut to five fields" : "line " + std::to_string(i + 1) + " cut by a field";
        }
        case 7: {
            std::string junk;
            // One to 30 printable characters, codes 32 to 126. No tab is among them, so the junk
            // line is a single field.
            for (uint64_t k = 1 + rng.below(30); k > 0; --k) junk += char(32 + rng.below(95));
            lines.insert(lines.begin() + std::ptrdiff_t(std::min(i, n)), junk);
            return "a line of junk before line " + std::to_string(i + 1) + ": " + junk;
        }
        default:
            lines.insert(lines.begin() + std::ptrdiff_t(std::min(i, n)), rng.chance(50) ? "" : " \t");
            return "a blank line before line " + std::to_string(i + 1);
    }
}
}  // namespace

// Edits the unpacked lines and packs them again, so that the damage reaches the line parser
// instead of failing as a broken gzip stream.
Bytes damage_crai_lines(ByteView input, Rng& rng, std::vector<std::string>* log) {
    std::string text;
    try {
        text = gunzip_text(input);
    } catch (const std::runtime_error&) {
        // An input that earlier damage left without a gzip stream: lines of
        // nothing, which damage makes lines of junk.
    }
    std::vector<std::string> lines = split(text, '\n');
    // One step in 65 percent of the cases; the rest split three to one, so about 26 percent take
    // two steps and 9 percent three.
    const int steps = rng.chance(65) ? 1 : rng.chance(75) ? 2 : 3;
    for (int step = 0; step < steps; ++step) {
        std::string what = damage_lines_once(lines, rng);
        if (log) log->push_back(std::move(what));
    }
    // split dropped the final newline, so it is put back here.
    return gzip_text(lines.empty() ? "" : join(lines, '\n') + "\n");
}

Bytes damage_cram_containers(ByteView input, Rng& rng, std::vector<std::string>* log) {
    Bytes bytes(input.begin(), input.end());
    const int steps = rng.chance(70) ? 1 : 2;
    for (int step = 0; step < steps; ++step) {
        // The headers are walked anew in each step, because the step before may have moved the
        // containers or made them unreadable.
        std::vector<CramContainerHeader> headers;
        try {
            headers = cram_container_headers(bytes);
        } catch (const std::runtime_error&) {
            if (log) log->push_back("no container headers to damage");
            break;
        }
        if (headers.empty()) break;
        // Mostly the containers of reads, after the header container.
        const size_t n = headers.size();
        const size_t c = n > 1 && rng.chance(85) ? 1 + size_t(rng.below(n - 1)) : size_t(rng.below(n));
        const size_t other = size_t(rng.below(n));
        const CramContainerHeader& header = headers[c];
        auto field = ContainerField(rng.below(CONTAINER_FIELD_COUNT));
        // A container without landmarks has none to change, so the record count is changed
        // instead.
        if (field == ContainerField::LANDMARK && header.landmarks.empty()) field = ContainerField::RECORDS;
        const size_t landmark = header.landmarks.empty() ? 0 : size_t(rng.below(header.landmarks.size()));
        auto value_of = [&](const CramContainerHeader& h) -> int64_t {
            if (field == ContainerField::LANDMARK_COUNT) return int64_t(h.landmarks.size());
            // The index was drawn for the chosen container and the other may list fewer, so it is
            // held to the last one: landmark 3 asked of a container with two reads its landmark 1.
            if (field == ContainerField::LANDMARK) return h.landmarks.empty() ? 0 : h.landmarks[std::min(landmark, h.landmarks.size() - 1)];
            return h.values[int(field)];
        };
        const int64_t old = value_of(header);
        const int64_t value = changed_value(old, value_of(headers[other]), rng);
        const size_t at = header.offset;
        bytes = set_container_field(bytes, c, field, value, landmark);
        if (log)
            log->push_back("container " + std::to_string(c) + " at " + std::to_string(at) + ": " +
                           container_field_name(field) +
                           (field == ContainerField::LANDMARK ? " " + std::to_string(landmark) : "") + " " +
                           std::to_string(old) + " -> " + std::to_string(value) +
                           (bytes[4] >= 3 ? ", CRC32 remade" : ""));
    }
    return bytes;
}

// ---------------------------------------------------------------- targets

namespace {
// Identifies a read by contig, position, flag and name, as in "0:1500:99:r7". The flag tells mates
// of one name apart. Bases and qualities are not part of it, so a difference there goes unnoticed.
std::string read_key(const BamRecord& r) {
    return std::to_string(r.tid) + ":" + std::to_string(r.pos) + ":" + std::to_string(r.flag) + ":" +
           bam_record_qname(&r);
}

// What an intact CRAM fixture holds: its reads, and per contig where its
// slices start and halfway through each, from its intact .crai: windows
// from these starts make a region start inside every slice.
struct FixtureReads {
    std::vector<std::string> keys;  // sorted
    std::map<int32_t, std::vector<uint32_t>> window_starts;
};

const FixtureReads& fixture_reads(const std::string& cram_fixture, const FastaReference* reference) {
    // Each fixture is read once per process. Elements of a std::map stay where they are when
    // others are added, so the returned reference remains good for later cases.
    static std::map<std::string, FixtureReads> known;
    auto found = known.find(cram_fixture);
    if (found != known.end()) return found->second;
    FixtureReads reads;
    const std::string path = test_data(cram_fixture);
    CRAMHandle handle(path.c_str());
    handle.open("r");
    handle.set_reference(reference);
    handle.read_header();
    for (std::unique_ptr<BamRecord> record; handle.read(record) > 0;) reads.keys.push_back(read_key(*record));
    std::sort(reads.keys.begin(), reads.keys.end());
    std::vector<CraiEntry> lines;
    std::string reason;
    // Throwing before the emplace keeps a half-filled entry out of the cache.
    if (!read_crai_file(path + ".crai", lines, reason))
        throw FuzzContractBroken{"the fixture " + cram_fixture + ".crai cannot be read: " + reason};
    for (const CraiEntry& line : lines) {
        if (line.refid < 0) continue;
        std::vector<uint32_t>& starts = reads.window_starts[line.refid];
        // Starts in a .crai count from 1 and windows from 0: a slice at 1001 with span 400 gives
        // 1000 and, halfway, 1200. The clamp keeps a start of 0 from going negative.
        starts.push_back(uint32_t(std::max(line.start - 1, 0)));
        starts.push_back(uint32_t(std::max(line.start - 1 + line.span / 2, 0)));
    }
    for (auto& [tid, starts] : reads.window_starts) {
        // With 0 in the list, windows can cover a contig from its beginning, and the list is never
        // empty when starts are drawn from it. Sorting has to precede unique, which removes only
        // neighbouring repeats.
        starts.push_back(0);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    return known.emplace(cram_fixture, std::move(reads)).first->second;
}

// A few window starts of a contig, drawn by rng from the fixture's, 0
// first; each contig whole without a fixture.
std::vector<uint32_t> draw_window_starts(const FixtureReads* fixture, int tid, Rng& rng) {
    std::vector<uint32_t> starts = {0};
    if (!fixture) return starts;
    auto found = fixture->window_starts.find(tid);
    if (found == fixture->window_starts.end()) return starts;
    const std::vector<uint32_t>& all = found->second;
    // Four draws that may repeat; with 0 and the repeats removed, one to five starts remain.
    for (int i = 0; i < 4; ++i) starts.push_back(all[size_t(rng.below(all.size()))]);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// Every contig read in windows (drawn by rng from the fixture's starts, or
// each contig whole), the last contig and window first, so that every
// window seeks through the index; then the unplaced reads.
std::vector<std::string> read_in_windows(BamImpl& handle, const FixtureReads* fixture, Rng& rng) {
    std::vector<std::string> keys;
    std::unique_ptr<BamImpl::FetchState> cursor = create_fetch_state(&handle);
    for (int tid = handle.get_header()->n_targets; tid-- > 0;) {
        const std::vector<uint32_t> starts = draw_window_starts(fixture, tid, rng);
        for (size_t i = starts.size(); i-- > 0;) {
            // A window ends where the next begins and the last stays open, so starts 0, 1000 and
            // 1200 cover the contig without a gap.
            const uint32_t end = i + 1 < starts.size() ? starts[i + 1] : UINT32_MAX;
            // A read that reaches across a window's edge must be given once, or its key would
            // appear twice and the comparison with the fixture would fail. The window's start is
            // therefore passed as the last argument too.
            for (cursor->start(tid, starts[i], end, starts[i]); cursor->record; cursor->advance())
                keys.push_back(read_key(*cursor->record));
        }
    }
    for (cursor->start(-1, 0, 0, 0); cursor->record; cursor->advance()) keys.push_back(read_key(*cursor->record));
    // The windows were read backwards, while the fixture's keys are sorted and the comparison
    // needs the same order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Both lists must be sorted, for the equality and for the binary search. Repeats count: a read
// given twice shows as a larger total with none missing.
void require_every_read(const std::vector<std::string>& got, const FixtureReads& fixture, const char* how) {
    if (got == fixture.keys) return;
    size_t missing = 0;
    for (const std::string& key : fixture.keys)
        if (!std::binary_search(got.begin(), got.end(), key)) ++missing;
    throw FuzzContractBroken{std::string("accepted, and ") + how + " gave " + std::to_string(got.size()) +
                             " reads where the intact file has " + std::to_string(fixture.keys.size()) + " (" +
                             std::to_string(missing) + " of them missing)"};
}
}  // namespace

void run_crai_lines_target(ByteView input, FuzzContext& context) {
    const std::string& fixture = context.fixture;
    const std::string data_name = fixture.substr(0, fixture.size() - 5);  // without ".crai"
    const std::string data = context.copy_fixture(data_name, "intact-" + data_name, true);
    if (data.empty()) throw FuzzContractBroken{"the index fixture " + fixture + " has no data file"};
    context.write("intact-" + fixture, input);
    ReferenceOfCase reference(context);
    // Taken outside the attempt, so that trouble with the intact fixture is not handled as a
    // refusal of the damaged index.
    const FixtureReads& intact = fixture_reads(data_name, reference.reference.get());
    context.attempt([&] {
        CramIndex index(data, "", "0");
        CRAMHandle handle(data.c_str());
        handle.open("r");
        handle.set_reference(reference.reference.get());
        handle.set_index(&index);
        // Windows drawn anew for each input, the same for the same input:
        // over many cases a region starts in every slice and half-way
        // through it.
        Rng rng(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(input.data()), input.size())));
        require_every_read(read_in_windows(handle, &intact, rng), intact, "reading in windows through the index");
        handle.close();
    });
}

void run_cram_containers_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("data.cram", input);
    context.copy_fixture(context.fixture + ".crai", "data.cram.crai");
    ReferenceOfCase reference(context);
    const FixtureReads& intact = fixture_reads(context.fixture, reference.reference.get());
    // Reading whole and reading through the index are separate attempts with their own handles, so
    // a refusal in the first does not keep the second from running.
    context.attempt([&] {
        CRAMHandle handle(path.c_str());
        handle.open("r");
        handle.set_reference(reference.reference.get());
        handle.read_header();
        std::vector<std::string> keys;
        for (std::unique_ptr<BamRecord> record; handle.read(record) > 0;) keys.push_back(read_key(*record));
        std::sort(keys.begin(), keys.end());
        require_every_read(keys, intact, "reading the file whole");
        handle.close();
    });
    context.attempt([&] {
        CramIndex index(path, "", "0");
        CRAMHandle handle(path.c_str());
        handle.open("r");
        handle.set_reference(reference.reference.get());
        handle.set_index(&index);
        // Without a fixture each contig is read as one window and nothing is drawn, so the seed
        // has no effect.
        Rng unused(0);
        require_every_read(read_in_windows(handle, nullptr, unused), intact, "reading each contig through the index");
        handle.close();
    });
}
