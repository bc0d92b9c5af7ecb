#include "readdata/cram/CramIndex.h"

#include <fcntl.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "readdata/cram/CramContainer.h"
#include "readdata/index/BamIndexHelper.h"
#include "readdata/index/IndexFiles.h"
#include "readdata/io/GzipFile.h"

namespace {
struct HtsFileCloser {
    void operator()(htsFile* file) const { hts_close(file); }
};
struct SamHeaderFree {
    void operator()(sam_hdr_t* header) const { sam_hdr_destroy(header); }
};

// A virtual offset keeps 48 bits for the container offset and 16 for the
// slice number.
constexpr int64_t MAX_CONTAINER_OFFSET = (int64_t(1) << 48) - 1;
constexpr int32_t MAX_SLICE_NUMBER = 0xffff;
// The largest position the .bai binning covers.
constexpr int64_t MAX_BAI_POSITION = int64_t(1) << 29;

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The number of references that the CRAM file's header names.
int32_t cram_target_count(const std::string& path, const std::string& reference_path) {
    std::unique_ptr<htsFile, HtsFileCloser> file(hts_open(path.c_str(), "r"));
    if (!file) throw std::invalid_argument("failed to open CRAM file " + path);
    if (hts_get_format(file.get())->format != cram) throw std::invalid_argument(path + " is not a CRAM file");
    if (!reference_path.empty() && hts_set_fai_filename(file.get(), reference_path.c_str()) != 0)
        throw std::invalid_argument("failed to load reference " + reference_path + " for " + path);
    std::unique_ptr<sam_hdr_t, SamHeaderFree> header(sam_hdr_read(file.get()));
    if (!header) throw std::invalid_argument("failed to read the header of " + path);
    const int count = sam_hdr_nref(header.get());
    if (count < 0) throw std::invalid_argument("failed to read the header of " + path);
    return int32_t(count);
}

// One whitespace-led decimal integer in [low, high], as a scanf conversion
// reads it; p moves past it.
bool read_number(const char*& p, int64_t low, int64_t high, int64_t& value) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    char* end = nullptr;
    errno = 0;
    const long long number = strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || number < low || number > high) return false;
    value = number;
    p = end;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The six numbers of a line of a .crai, which must hold nothing else
// (blanks aside); false for any other line. end is where the line ends.
bool parse_crai_line(const char* line, const char* end, CraiEntry& entry) {
    int64_t v[6];
    for (int i = 0; i < 6; ++i) {
        const bool wide = i == 3;
        if (!read_number(line, wide ? INT64_MIN : INT32_MIN, wide ? INT64_MAX : INT32_MAX, v[i])) return false;
    }
    while (line < end && is_blank(*line)) ++line;
    if (line != end) return false;
    entry = CraiEntry{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), v[3], int32_t(v[4]), int32_t(v[5])};
    return true;
}

bool blank_line(const char* line, const char* end) {
    while (line < end && is_blank(*line)) ++line;
    return line == end;
}

struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

// One slice of a CRAM file as its headers tell it.
struct FileSlice {
    int64_t container_offset;
    int32_t slice_offset;  // the container's landmark of it
    CramSliceInfo header;
};

// Every slice of the CRAM file at path, in file order. Throws as reading
// would for a container or slice header that cannot be read, and for a
// slice of a contig that the header does not name: its reads would be
// asked for by no region and lost without a word.
std::vector<FileSlice> survey_slices(const std::string& path, int32_t references) {
    const OpenFile file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw std::invalid_argument("failed to open CRAM file " + path + ", " + strerror(errno));
    CramContainerReader containers(file.fd, path);
    containers.read_definition();
    std::vector<FileSlice> slices;
    std::vector<CramSliceInfo> headers;
    CramContainerInfo container;
    for (int64_t at = containers.first_offset(); containers.read_with_slices(at, container, &headers);
         at = container.next_offset) {
        for (size_t i = 0; i < headers.size(); ++i) {
            if (headers[i].ref_id >= references) containers.fail_unknown_reference(container.offset, headers[i].ref_id);
            slices.push_back({container.offset, container.landmarks[i], headers[i]});
        }
    }
    return slices;
}

std::string line_text(size_t i) { return "line " + std::to_string(i + 1); }

// Why line i of a .crai cannot stand for slice of the file; "" when it
// can. A slice of one contig must be named by that contig, over a stretch
// that holds the slice's: a stretch that ends early would make a region
// that starts after it skip the slice.
std::string line_fault(const CraiEntry& line, size_t i, const CramSliceInfo& slice) {
    if (slice.ref_id == -2) return "";  // several contigs: one line for each
    if (line.refid != slice.ref_id)
        return line_text(i) + " names reference " + std::to_string(line.refid) + ", its slice holds reference " +
               std::to_string(slice.ref_id);
    if (slice.ref_id >= 0 && (line.start > slice.ref_start ||
                              int64_t(line.start) + line.span < int64_t(slice.ref_start) + slice.ref_span))
        return line_text(i) + " covers " + std::to_string(line.start) + " to " +
               std::to_string(int64_t(line.start) + line.span - 1) + ", its slice " + std::to_string(slice.ref_start) +
               " to " + std::to_string(int64_t(slice.ref_start) + slice.ref_span - 1);
    return "";
}

// Why a .crai does not index the file whose slices are given; "" when it
// does: every line names a slice of the file, in file order, and every
// slice that holds reads has a line, so that no region query can step
// over a slice.
std::string crai_mismatch(const std::vector<CraiEntry>& lines, const std::vector<FileSlice>& slices,
                          int32_t references) {
    std::vector<bool> named(slices.size(), false);
    size_t previous = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const CraiEntry& line = lines[i];
        if (line.refid >= references)
            return line_text(i) + " names reference " + std::to_string(line.refid) + ", which the header does not name";
        auto found = std::lower_bound(slices.begin(), slices.end(), line.container_offset,
                                      [](const FileSlice& s, int64_t offset) { return s.container_offset < offset; });
        if (found == slices.end() || found->container_offset != line.container_offset)
            return line_text(i) + " names container offset " + std::to_string(line.container_offset) +
                   ", where no container of reads starts";
        while (found != slices.end() && found->container_offset == line.container_offset &&
               found->slice_offset != line.slice_offset)
            ++found;
        if (found == slices.end() || found->container_offset != line.container_offset)
            return line_text(i) + " names slice offset " + std::to_string(line.slice_offset) +
                   ", where no slice of the container at " + std::to_string(line.container_offset) + " starts";
        const size_t k = size_t(found - slices.begin());
        if (i > 0 && k < previous) return line_text(i) + " names a slice before that of the line above it";
        std::string fault = line_fault(line, i, found->header);
        if (!fault.empty()) return fault;
        named[k] = true;
        previous = k;
    }
    for (size_t k = 0; k < slices.size(); ++k)
        if (!named[k] && slices[k].header.n_records > 0)
            return "no line names the slice at container offset " + std::to_string(slices[k].container_offset) +
                   ", slice offset " + std::to_string(slices[k].slice_offset);
    return "";
}

// What a line says that no reader could use; "" when it is sound.
std::string crai_entry_fault(const CraiEntry& entry) {
    if (entry.refid < -1) {
        fprintf(stderr, "Malformed index file, refid %d\n", entry.refid);
        return "refid " + std::to_string(entry.refid) + " is malformed";
    }
    if (entry.container_offset < 0 || entry.container_offset > MAX_CONTAINER_OFFSET)
        return "container offset " + std::to_string(entry.container_offset) + " is out of range";
    return "";
}
}  // namespace

// ---------------------------------------------------------------- .crai files

bool read_crai_file(const std::string& crai_path, std::vector<CraiEntry>& entries, std::string& reason) {
    std::string text;
    if (!read_gzip_file(crai_path, text, reason)) return false;
    std::vector<CraiEntry> read;
    size_t at = 0;
    // A line that is not six numbers is refused, not skipped: a damaged
    // index read as fewer lines would hide the slices of the lost ones.
    for (size_t line = 1; at < text.size(); ++line) {
        size_t stop = text.find('\n', at);
        if (stop == std::string::npos) stop = text.size();
        if (stop < text.size()) text[stop] = '\0';
        const char* begin = text.c_str() + at;
        const char* end = text.c_str() + stop;
        at = stop + 1;
        if (blank_line(begin, end)) continue;
        CraiEntry entry;
        if (!parse_crai_line(begin, end, entry)) {
            reason = "line " + std::to_string(line) + " is not six numbers";
            return false;
        }
        reason = crai_entry_fault(entry);
        if (!reason.empty()) return false;
        read.push_back(entry);
    }
    entries = std::move(read);
    return true;
}

std::vector<int32_t> crai_slice_numbers(const std::vector<CraiEntry>& entries) {
    std::vector<int32_t> numbers(entries.size());
    int32_t number = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CraiEntry& entry = entries[i];
        if (i == 0 || entry.container_offset != entries[i - 1].container_offset)
            number = 0;
        else if (entry.slice_offset != entries[i - 1].slice_offset)
            ++number;
        numbers[i] = number;
    }
    return numbers;
}

void crai_to_bai(const std::string& crai_path, const std::string& bai_path, int32_t target_count) {
    std::vector<CraiEntry> entries;
    std::string reason;
    if (!read_crai_file(crai_path, entries, reason))
        throw std::runtime_error("cannot open file " + crai_path + ", " + reason);
    const std::vector<int32_t> numbers = crai_slice_numbers(entries);

    BamIndex index(bai_path, 0, "0");
    index.set_ref_count(target_count);
    {
        BamIndexHelper helper(&index.tables, target_count);
        uint64_t offset = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const CraiEntry& entry = entries[i];
            if (entry.refid >= target_count)
                throw std::runtime_error(crai_path + ": refid " + std::to_string(entry.refid) + " is not among the " +
                                         std::to_string(target_count) + " references of the header");
            if (numbers[i] > MAX_SLICE_NUMBER)
                throw std::runtime_error(crai_path + ": too many slices in the container at " +
                                         std::to_string(entry.container_offset));
            offset = uint64_t(entry.container_offset) << 16 | uint64_t(numbers[i]);
            if (i == 0) helper.save_off = helper.off_beg = helper.off_end = offset;
            // The binning and the linear index want end > beg: a slice of
            // span 0 still covers its start.
            const int64_t beg = std::max<int64_t>(int64_t(entry.start) - 1, 0);
            const int64_t end = std::max<int64_t>(int64_t(entry.start) + entry.span - 1, beg + 1);
            if (entry.refid >= 0 && end > MAX_BAI_POSITION)
                throw std::runtime_error(crai_path + ": a slice ends past what a .bai can index");
            helper.bi_add(entry.refid, uint32_t(beg), uint32_t(end), 0, offset, nullptr);
            if (entry.refid < 0) break;
        }
        helper.finish(offset, false);
    }
    index.save(bai_path.c_str());
}

// ---------------------------------------------------------------- choosing

bool cram_index_crai_first() {
    static const bool crai_first = [] {
        const char* value = getenv("cram_index_crai_first");
        return value ? strtol(value, nullptr, 10) != 0 : true;
    }();
    return crai_first;
}

CramIndexFile choose_cram_index_file(const std::string& path, bool crai_first) {
    const bool crai = file_exists(path + ".crai");
    if (crai_first && crai) return CramIndexFile::CRAI;
    if (!file_exists(path + ".bai")) return crai ? CramIndexFile::CRAI : CramIndexFile::NONE;
    return CramIndexFile::BAI;
}

// ---------------------------------------------------------------- loading

CramIndex::CramIndex(const std::string& path, const std::string& reference_path, const std::string& build_mode)
    : BamIndexBase(path, 0, build_mode) {
    if (this->build_mode > 1) rebuild(reference_path);
    const bool crai_first = cram_index_crai_first();
    const CramIndexFile chosen = choose_cram_index_file(path, crai_first);
    if (chosen == CramIndexFile::NONE) {
        const std::string crai = path + ".crai", bai = path + ".bai";
        throw std::invalid_argument(missing_index_message(path, crai_first ? std::vector<std::string>{crai, bai}
                                                                           : std::vector<std::string>{bai, crai},
                                                          "make it with: samtools index " + path));
    }
    if (chosen == CramIndexFile::CRAI) load_crai(path + ".crai");
    const int32_t references = cram_target_count(path, "");
    if (chosen == CramIndexFile::BAI) load_bai(references);
    check_against_data(references);
}

CramIndex::~CramIndex() = default;

void CramIndex::rebuild(const std::string& reference_path) const {
    const std::string crai = path + ".crai";
    const std::string bai = path + ".bai";
    // htslib's builder reads container and slice headers only, no bases.
    const int status = sam_index_build2(path.c_str(), crai.c_str(), 0);
    if (status < 0)
        throw std::invalid_argument("failed to build index file " + crai + " of " + path + " (htslib error " +
                                    std::to_string(status) + ")");
    const int32_t targets = cram_target_count(path, reference_path);
    try {
        crai_to_bai(crai, bai, targets);
    } catch (const std::exception& e) {
        throw std::invalid_argument("failed to build index file " + bai + ", " + e.what());
    }
}

void CramIndex::load_crai(const std::string& crai_path) {
    std::vector<CraiEntry> loaded;
    std::string reason;
    if (!read_crai_file(crai_path, loaded, reason))
        throw std::invalid_argument("failed to load index file " + crai_path + ", " + reason);
    std::vector<int32_t> numbers = crai_slice_numbers(loaded);
    for (size_t i = 0; i < loaded.size(); ++i)
        if (numbers[i] > MAX_SLICE_NUMBER)
            throw std::invalid_argument("failed to load index file " + crai_path + ", too many slices in the container at " +
                                        std::to_string(loaded[i].container_offset));
    entries = std::move(loaded);
    slice_numbers = std::move(numbers);
    for (size_t i = 0; i < entries.size(); ++i) slices_of_contig[entries[i].refid].push_back(uint32_t(i));
    index_file = crai_path;
}

void CramIndex::load_bai(int32_t references) {
    auto loaded = std::make_unique<BamIndex>(path, 0, "0");
    // The registered reader reads BAM only: the CRAM header's reference
    // count is read here and checked against the index.
    loaded->load(path.c_str(), references);
    loaded->print(stderr);
    index_file = loaded->index_file;
    bai = std::move(loaded);
}

void CramIndex::check_against_data(int32_t references) const {
    // Walking the container and slice headers reads a few hundred bytes per
    // container, no reads: cheap beside the run, and what a region query
    // relies on, so that a stale or damaged index stops the run at its
    // start instead of leaving reads out.
    const std::vector<FileSlice> slices = survey_slices(path, references);
    if (bai) return;
    const std::string mismatch = crai_mismatch(entries, slices, references);
    if (!mismatch.empty())
        throw std::invalid_argument("failed to load index file " + index_file + ", it does not index " + path + ": " +
                                    mismatch);
}

// ---------------------------------------------------------------- queries

const CraiEntry* CramIndex::first_entry(int tid, uint32_t beg) const {
    const auto slices = slices_of_contig.find(tid < 0 ? -1 : tid);
    if (slices == slices_of_contig.end()) return nullptr;
    for (const uint32_t i : slices->second) {
        const CraiEntry& entry = entries[i];
        // One base of slack: a slice of span 0 at beg is not missed.
        if (tid < 0 || int64_t(entry.start) + entry.span > int64_t(beg)) return &entry;
    }
    return nullptr;
}

uint64_t CramIndex::virtual_offset(const CraiEntry* entry) const {
    return uint64_t(entry->container_offset) << 16 | uint64_t(slice_numbers[size_t(entry - entries.data())]);
}

int CramIndex::query(int tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) {
    auto* out = dynamic_cast<CramIndex::IndexQueryResult*>(result);
    if (!out) return 1;
    if (!bai) {
        out->entry = first_entry(tid, beg);
        return out->entry ? 0 : 1;
    }
    if (tid < 0) {
        const uint64_t offset = bai->no_coor_offset(true).offset;
        out->offsets.emplace_back(offset, offset);
        return 0;
    }
    std::vector<BamChunk> chunks;
    const int status = bai->query(tid, beg, end, chunks);
    for (const BamChunk& chunk : chunks) out->offsets.emplace_back(chunk.beg, chunk.end);
    return status;
}

int CramIndex::query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>& out) const {
    if (bai) return bai->query(tid, beg, end, out);
    const CraiEntry* entry = first_entry(tid, beg);
    if (!entry) return 1;
    out.push_back(BamChunk{virtual_offset(entry), UINT64_MAX});
    return 0;
}

BamIndexBase::NoCoorOffset CramIndex::no_coor_offset(bool chunk_starts) const {
    if (bai) return bai->no_coor_offset(chunk_starts);
    const CraiEntry* entry = first_entry(-1, 0);
    return {entry ? virtual_offset(entry) : UINT64_MAX, true};
}

uint64_t CramIndex::record_count() const { return bai ? bai->record_count() : 0; }

bool CramIndex::first_container(int tid, uint32_t beg, uint32_t end, int64_t& container_offset) const {
    if (!bai) {
        const CraiEntry* entry = first_entry(tid, beg);
        if (entry) container_offset = entry->container_offset;
        return entry != nullptr;
    }
    if (tid < 0) {
        // The end of the records with coordinate is where the unplaced
        // slices begin; a chunk start would be a container of the last
        // contig before them.
        const uint64_t offset = bai->no_coor_offset(false).offset;
        if (offset == UINT64_MAX) return false;
        container_offset = int64_t(offset >> 16);
        return true;
    }
    std::vector<BamChunk> chunks;
    if (bai->query(tid, beg, end, chunks) != 0 || chunks.empty()) return false;
    uint64_t smallest = UINT64_MAX;
    for (const BamChunk& chunk : chunks) smallest = std::min(smallest, chunk.beg);
    container_offset = int64_t(smallest >> 16);
    return true;
}
