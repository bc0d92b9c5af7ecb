/*
 * Loads, builds, writes and queries BAI indexes, which lead from a range on a reference to chunks
 * of file offsets. Loading either parses an existing index and checks it against the data file, or
 * streams the records through a BamIndexHelper and saves the result. Both routes fill the same
 * tables, n_ref and n_no_coor, so one of them has to run before queries, counts, printing or
 * saving mean anything. A query gathers the chunks of the overlapping bins, drops those that end
 * before the linear index's offset, and merges the rest. Most failures are thrown as
 * std::invalid_argument with the file name in the text.
 */
#include "readdata/index/BamIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

#include "base/CreatedFiles.h"
#include "base/ByteOrder.h"
#include "base/ProfileStat.h"
#include "readdata/index/BamIndexHelper.h"
#include "readdata/index/IndexFiles.h"
#include "readdata/index/IndexSource.h"

namespace {
constexpr char MAGIC[4] = {'B', 'A', 'I', 1};
// The largest bin of the standard binning; 37449 is unused and 37450 is the
// pseudo-bin.
constexpr uint32_t MAX_BIN = 37448;

[[noreturn]] void refuse(const std::string& name, const std::string& what) {
    throw std::invalid_argument("Incorrect bam index file format: " + name + ": " + what);
}

// Reads the little-endian integers of an index file held in memory; every
// count is checked against what remains before anything is made from it.
class IndexReader {
public:
    IndexReader(const std::string& name, const std::vector<uint8_t>& bytes) : name(name), bytes(bytes) {}

    size_t remaining() const { return bytes.size() - at; }
    void need(uint64_t n, const char* what) const {
        if (n > remaining()) refuse(name, std::string("truncated in ") + what);
    }
    // The product is formed in 64 bits, so a large count cannot wrap. With 20 bytes left after the
    // count itself, a count of 3 and a unit of 8 needs 24 and is refused before the caller resizes
    // anything.
    int32_t count(const char* what, size_t unit) {
        need(4, what);
        const int32_t n = int32_t(take<uint32_t>());
        if (n < 0) refuse(name, std::string("negative count in ") + what);
        // Each counted item takes at least unit bytes of what remains.
        need(uint64_t(n) * unit, what);
        return n;
    }
    // Does no bounds check of its own: a call to need or count, or a test of the size, has to
    // cover the bytes first.
    template <class T>
    T take() {
        const T value = load_le<T>(bytes.data() + at);
        at += sizeof value;
        return value;
    }

private:
    // Both are references, so the name and the bytes must outlive the reader.
    const std::string& name;
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
};

bool ends_with_bam(const char* path) {
    const size_t length = strlen(path);
    // The length test comes first, since a shorter path would make the pointer start before the
    // string.
    return length >= 4 && strcasecmp(path + length - 4, ".bam") == 0;
}

std::string system_error_text() { return strerror(errno); }
}  // namespace

bool bam_pseudo_bin_enabled() {
    // The variable is looked up once, so later changes to the environment have no effect. Its
    // presence alone counts, whatever its value.
    static const bool enabled = getenv("disable_bam_max_bin") == nullptr;
    return enabled;
}

// A build_mode text that does not start with a number becomes 0, the mode in which load throws
// when it cannot open an index.
BamIndexBase::BamIndexBase(const std::string& path, int save_on_destroy, const std::string& build_mode)
    : path(path), save_on_destroy(save_on_destroy), build_mode(int32_t(strtol(build_mode.c_str(), nullptr, 10))) {}

BamIndex::BamIndex(const std::string& path, int save_on_destroy, const std::string& build_mode)
    : BamIndexBase(path, save_on_destroy, build_mode) {}

BamIndex::~BamIndex() = default;

void BamIndex::close() {
    if (!save_on_destroy) return;
    // Cleared before the save, so a second call writes nothing, even when the first save threw.
    save_on_destroy = 0;
    save(path.c_str());
}

// ---------------------------------------------------------------- loading

int BamIndex::load(const char* data_path, int32_t data_reference_count) {
    std::string name = std::string(data_path) + ".bai";
    index_file = name;
    // From mode 2 on, the index is rebuilt without looking for an existing one. Mode 0 requires an
    // index that can be opened; the other modes build one when opening fails.
    if (build_mode >= 2) {
        build_and_save(data_path, name);
        return 0;
    }
    std::vector<std::string> looked_for = {name};
    // For "x.bam" the names tried are "x.bam.bai" and then "x.bai". The last name tried stays in
    // index_file and is also where an automatic build saves.
    if (access(name.c_str(), F_OK) != 0 && ends_with_bam(data_path)) {
        name = std::string(data_path, strlen(data_path) - 4) + ".bai";
        looked_for.push_back(name);
    }
    index_file = name;
    FILE* file = fopen(name.c_str(), "rb");
    if (!file) {
        // Only a missing file gets the advice on making an index; other errors, such as denied
        // permission, are reported with the system's text.
        if (build_mode == 0 && errno == ENOENT) {
            const std::string remedy =
                has_csi_index(data_path) ? "make a .bai with: samtools index -b " : "make it with: samtools index ";
            throw std::invalid_argument(missing_index_message(data_path, looked_for, remedy + data_path));
        }
        if (build_mode == 0) throw std::invalid_argument("Failed to load index file " + name + ", " + system_error_text());
        fprintf(stderr, "Fail to load index file %s. Build the index file automatically\n", name.c_str());
        build_and_save(data_path, name);
        return 0;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = ferror(file);
    // fclose may change errno, so the read error is kept for the message.
    const int saved = errno;
    fclose(file);
    if (failed) throw std::invalid_argument("Failed to load index file " + name + ", " + strerror(saved));
    parse(name, bytes);
    check_against_data(name, data_path, data_reference_count);
    return 0;
}

void BamIndex::parse(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4 || memcmp(bytes.data(), MAGIC, 4) != 0)
        throw std::invalid_argument("Incorrect bam index file format");
    IndexReader in(name, bytes);
    // Steps over the four magic bytes compared above.
    in.take<uint32_t>();
    // Smallest contig: its n_bin and n_intv.
    const int32_t refs = in.count("the reference count", 8);
    BamIndexTables loaded;
    loaded.resize(size_t(refs));
    for (int32_t i = 0; i < refs; ++i) {
        // A bin takes at least 8 bytes, its number and its chunk count.
        const int32_t n_bin = in.count("the bin list", 8);
        auto& bins = loaded.bins[size_t(i)];
        for (int32_t b = 0; b < n_bin; ++b) {
            // The check on n_bin covered only the smallest size of each bin, and the chunks of
            // earlier bins may have used up those bytes.
            in.need(4, "the bin list");
            const uint32_t bin = in.take<uint32_t>();
            if (bin > MAX_BIN && bin != uint32_t(BAM_PSEUDO_BIN))
                refuse(name, "bin " + std::to_string(bin) + " of reference " + std::to_string(i) + " is out of range");
            // A chunk is two 8-byte offsets, so this check covers every take in the chunk loop
            // below.
            const int32_t n_chunk = in.count("the chunk list", 16);
            if (bin == uint32_t(BAM_PSEUDO_BIN) && n_chunk != 2)
                refuse(name, "the pseudo-bin of reference " + std::to_string(i) + " does not hold two chunks");
            // A bin met twice replaces the earlier chunks.
            std::vector<BamChunk>& chunks = bins[int32_t(bin)];
            chunks.resize(size_t(n_chunk));
            for (BamChunk& chunk : chunks) {
                chunk.beg = in.take<uint64_t>();
                chunk.end = in.take<uint64_t>();
                // The pseudo-bin is exempt because its second pair holds two record counts, which
                // need not ascend.
                if (bin != uint32_t(BAM_PSEUDO_BIN) && chunk.end < chunk.beg)
                    refuse(name, "a chunk of reference " + std::to_string(i) + " ends before it begins");
            }
        }
        const int32_t n_intv = in.count("the linear index", 8);
        auto& linear = loaded.linear[size_t(i)];
        linear.resize(size_t(n_intv));
        for (uint64_t& entry : linear) entry = in.take<uint64_t>();
    }
    uint64_t no_coor = 0;
    // The trailing count is optional: a file that ends right after the last linear index gives 0.
    if (in.remaining() == 8)
        no_coor = in.take<uint64_t>();
    else if (in.remaining() != 0)
        refuse(name, in.remaining() < 8 ? "truncated in the count of records without coordinate"
                                        : "unexpected bytes after the index data");
    // The members change only once the whole file has been parsed, so a file refused above leaves
    // the earlier index in place. The checks against the data file run after this point.
    n_ref = refs;
    n_no_coor = no_coor;
    tables = std::move(loaded);
}

void BamIndex::check_against_data(const std::string& name, const char* data_path,
                                  int32_t data_reference_count) const {
    struct stat data_status, index_status;
    if (stat(data_path, &data_status) == 0 && stat(name.c_str(), &index_status) == 0 &&
        index_status.st_mtime < data_status.st_mtime)
        fprintf(stderr, "Warning: the index file %s is older than the data file %s\n", name.c_str(), data_path);
    // An index with fewer references than the file would make every read
    // of the missing ones vanish from regions without a word.
    int32_t targets = data_reference_count;
    // A negative count means the caller does not know it, so the data file is opened to ask.
    if (targets < 0) {
        std::unique_ptr<IndexSource> data = open_index_source(data_path);
        if (!data) return;
        targets = data->reference_count();
    }
    if (targets != n_ref)
        refuse(name, "it indexes " + std::to_string(n_ref) + " references, " + data_path + " has " +
                         std::to_string(targets));
    // An offset past the end of the data would end a region early: its
    // reads would be missing with no error.
    if (stat(data_path, &data_status) == 0 && !offsets_within(uint64_t(data_status.st_size)))
        refuse(name, std::string("it points past the end of ") + data_path);
}

bool BamIndex::offsets_within(uint64_t file_size) const {
    // The upper 48 bits are a position in the file and the lower 16 a place within the block
    // there: 0x12340005 gives position 0x1234. An offset exactly at the end of the file passes.
    auto inside = [file_size](uint64_t offset) { return (offset >> 16) <= file_size; };
    for (const auto& bins : tables.bins)
        for (const auto& [bin, chunks] : bins)
            for (size_t i = 0; i < chunks.size(); ++i) {
                if (bin == BAM_PSEUDO_BIN && i == 1) continue;  // mapped and unmapped counts
                if (!inside(chunks[i].beg) || !inside(chunks[i].end)) return false;
            }
    for (const auto& linear : tables.linear)
        for (uint64_t entry : linear)
            if (!inside(entry)) return false;
    return true;
}

void BamIndex::build_and_save(const char* data_path, const std::string& name) {
    {
        // The inner scope ends the timer before save, so writing the file is not counted as build
        // time.
        static ProfileStat* const stat = get_profile_stat("bam_index_build");
        ScopedTimer timer(stat);
        build(data_path);
    }
    save(name.c_str());
}

// ---------------------------------------------------------------- building

int BamIndex::build(const char* data_path) {
    std::unique_ptr<IndexSource> data = open_index_source(data_path);
    if (!data || data->reference_count() < 0) return 1;
    set_ref_count(data->reference_count());
    n_no_coor = 0;

    // The reference count is set first because the helper is handed the tables and n_ref here.
    BamIndexHelper helper(&tables, n_ref);
    helper.save_off = helper.off_beg = helper.off_end = data->tell();
    IndexSource::Record record;
    uint64_t end_offset;
    for (;;) {
        if (!data->next(record)) {
            end_offset = data->tell();
            break;
        }
        if (helper.bi_add(record.tid, record.beg, record.end, record.flag, record.offset, record.name) == -1) {
            // The record that ended the loop has already been taken from the source, so the count
            // starts at 1 and the loop after finish adds the rest.
            n_no_coor = 1;
            end_offset = record.offset;
            break;
        }
    }
    helper.finish(end_offset, false);
    if (n_no_coor) {
        while (data->next(record)) {
            ++n_no_coor;
            // Once a record without coordinate has been met, the helper is finished and takes no
            // more. A placed record after it could not be indexed, so the build throws, and
            // build_and_save is left before it writes a file.
            if (record.tid >= 0)
                throw std::runtime_error("BAM file " + std::string(data_path) +
                                         " is not sorted: reads without coordinates  precedes reads with coordinates.");
        }
    }
    return 0;
}

// ---------------------------------------------------------------- saving

int BamIndex::save(const char* index_path) {
    std::vector<uint8_t> bytes(MAGIC, MAGIC + 4);
    // The width written follows from the argument's type, so the casts at the calls fix the file
    // layout. Without int32_t around a size(), eight bytes would be written on a 64-bit platform
    // where the format has four.
    auto put = [&](auto value) {
        bytes.resize(bytes.size() + sizeof value);
        store_le<decltype(value)>(bytes.data() + bytes.size() - sizeof value, value);
    };
    put(int32_t(n_ref));
    for (int32_t i = 0; i < n_ref; ++i) {
        const auto& bins = tables.bins[size_t(i)];
        int32_t n_bin = 0;
        // Bins without chunks are left out of the file, so this count must use the same test as
        // the loop below, or a reader would lose its place.
        for (const auto& entry : bins) n_bin += !entry.second.empty();
        put(n_bin);
        for (const auto& [bin, chunks] : bins) {
            if (chunks.empty()) continue;
            put(uint32_t(bin));
            put(int32_t(chunks.size()));
            for (const BamChunk& chunk : chunks) {
                put(chunk.beg);
                put(chunk.end);
            }
        }
        const auto& linear = tables.linear[size_t(i)];
        put(int32_t(linear.size()));
        for (uint64_t entry : linear) put(entry);
    }
    put(n_no_coor);

    FILE* file = CreatedFiles::fopen(index_path, "wb");
    if (!file) throw std::invalid_argument(std::string("Failed to create index file ") + index_path + ", " + system_error_text());
    // fflush brings out errors that buffering would hold back until the close.
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && fflush(file) == 0;
    const int saved = errno;
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // The message then uses the errno of the step that failed first.
    if (fclose(file) != 0 || !written)
        throw std::invalid_argument(std::string("Failed to write index file ") + index_path + ", " +
                                    strerror(written ? errno : saved));
    return 0;
}

void BamIndex::check_can_save(const std::string& index_path) {
    // Without blocking on a FIFO that nobody reads.
    const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
    // Opened without O_TRUNC, so an existing index keeps its contents during this test.
    int fd = ::open(index_path.c_str(), flags);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes created true only if this call made the file, so the unlink below cannot
        // remove one that another process created in the meantime.
        fd = ::open(index_path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    if (fd < 0) throw std::invalid_argument("Failed to create index file " + index_path + ", " + system_error_text());
    ::close(fd);
    if (created) unlink(index_path.c_str());
}

// ---------------------------------------------------------------- queries

int BamIndex::query(int tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) {
    // A null result or one of another type gives a null pointer here, and the query returns 1.
    auto* chunks = dynamic_cast<BamIndex::IndexQueryResult*>(result);
    if (!chunks) return 1;
    return query(tid, beg, end, chunks->chunks);
}

int BamIndex::query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>& out) const {
    // A reversed range or negative tid is an error, whereas an empty range or a tid beyond the
    // index succeeds and adds nothing.
    if (end < beg || tid < 0) return 1;
    if (tid >= n_ref || beg == end) return 0;
    // The binning ends at 2^29. A larger end would run past a level's last bin into the numbers of
    // the next level.
    if (end > (1u << 29)) end = 1u << 29;

    const std::vector<uint64_t>& linear = tables.linear[size_t(tid)];
    uint64_t min_offset = 0;
    if (!linear.empty()) {
        const size_t window = beg >> BAM_LINEAR_SHIFT;
        // A window past the end of the linear index takes the last entry, as no later one exists.
        min_offset = window < linear.size() ? linear[window] : linear.back();
        if (min_offset == 0) {
            // Zero stands for a window without an entry, so the nearest earlier one that is set is
            // used: with entries 500, 0, 0 and window 2 the result is 500. If none is set,
            // min_offset stays 0 and no chunk is dropped.
            for (size_t i = std::min(window, linear.size()); i-- > 0;) {
                if (linear[i] != 0) {
                    min_offset = linear[i];
                    break;
                }
            }
        }
    }

    // Every bin overlapping [beg, end), level by level; the map walk skips
    // the bins that hold nothing.
    const auto& bins = tables.bins[size_t(tid)];
    // Chunks already in out belong to the caller; sorting and merging start at this index and
    // leave them alone.
    const size_t first = out.size();
    static constexpr struct {
        int32_t offset;
        int shift;
    } levels[] = {{0, 29}, {1, 26}, {9, 23}, {73, 20}, {585, 17}, {4681, 14}};
    // Each level's offset is the number of its first bin. For [100000, 200000), shift 14 gives
    // bins 4681 + 6 to 4681 + 12, that is 4687 to 4693, and shift 17 gives 585 and 586.
    for (const auto& level : levels) {
        // Bin 0 spans every position the binning covers.
        const int32_t low = level.shift == 29 ? 0 : level.offset + int32_t(beg >> level.shift);
        // end is exclusive, so its last covered position is what counts: an end of 16384 does not
        // reach the second 16384-wide bin. With end limited above, high is at most 4681 + 32767 =
        // 37448, which keeps the pseudo-bin out.
        const int32_t high = level.shift == 29 ? 0 : level.offset + int32_t((end - 1) >> level.shift);
        for (auto it = bins.lower_bound(low); it != bins.end() && it->first <= high; ++it)
            for (const BamChunk& chunk : it->second)
                if (chunk.end >= min_offset) out.push_back(chunk);
    }
    // Both passes below keep at least one element, so with no chunk found the resize would add an
    // empty one.
    if (out.size() == first) return 0;

    auto begin = out.begin() + long(first);
    std::sort(begin, out.end());
    // Drop chunks contained in an earlier one, then join overlapping ones.
    size_t kept = first;
    // Chunks 100-200, 120-150 and 180-300 lose 120-150 here, and the second pass joins the other
    // two into 100-300.
    for (size_t i = first + 1; i < out.size(); ++i)
        if (out[i].end > out[kept].end) out[++kept] = out[i];
    out.resize(kept + 1);
    size_t merged = first;
    for (size_t i = first + 1; i < out.size(); ++i) {
        // Equality joins chunks that merely touch, so they are read as one run.
        if (out[i].beg <= out[merged].end)
            out[merged].end = std::max(out[merged].end, out[i].end);
        else
            out[++merged] = out[i];
    }
    out.resize(merged + 1);
    return 0;
}

// Searches from the last reference back to the first one that has bins. The result's flag is true
// when the offset is the end of the pseudo-bin's first chunk or when no reference has bins, and
// false when it is a maximum over chunks.
BamIndex::NoCoorOffset BamIndex::no_coor_offset(bool chunk_starts) const {
    for (int32_t i = n_ref; i-- > 0;) {
        const auto& bins = tables.bins[size_t(i)];
        if (bins.empty()) continue;
        if (!chunk_starts) {
            auto pseudo = bins.find(BAM_PSEUDO_BIN);
            if (pseudo != bins.end() && !pseudo->second.empty()) return {pseudo->second.front().end, true};
        }
        uint64_t offset = 0;
        for (const auto& [bin, chunks] : bins) {
            if (chunks.empty()) continue;
            if (chunk_starts) {
                // The second pair of the pseudo-bin holds counts, not offsets, so that bin must
                // not enter the maximum. Looking at just the last chunk of each bin relies on a
                // bin's chunks being in ascending order.
                if (bin != BAM_PSEUDO_BIN) offset = std::max(offset, chunks.back().beg);
            } else {
                // This branch is reached only when the pseudo-bin is absent or empty, so its
                // counts cannot be mistaken for offsets.
                offset = std::max(offset, chunks.back().end);
            }
        }
        return {offset, false};
    }
    return {UINT64_MAX, true};
}

uint64_t BamIndex::record_count() const {
    uint64_t count = n_no_coor;
    for (const auto& bins : tables.bins) {
        auto pseudo = bins.find(BAM_PSEUDO_BIN);
        // The pseudo-bin's second chunk carries the mapped count in beg and the unmapped count in
        // end: 900 and 100, with n_no_coor at 50, give 1050. A reference without that bin adds
        // nothing.
        if (pseudo != bins.end() && pseudo->second.size() >= 2)
            count += pseudo->second[1].beg + pseudo->second[1].end;
    }
    return count;
}

BamIndex* BamIndex::print(FILE* out) {
    // Checked on every call, unlike split, which keeps the value from the first call that gets
    // past this line. Without the variable nothing is printed and the result is null.
    if (!getenv("bam_index_print")) return nullptr;
    static const bool split = getenv("cram_index_print") != nullptr;
    const char* one = "\t   ";
    const char* two = "\t\t   ";
    fprintf(out, "n = %d\n", n_ref);
    for (int32_t i = 0; i < n_ref; ++i) {
        const auto& bins = tables.bins[size_t(i)];
        const auto& linear = tables.linear[size_t(i)];
        fprintf(out, "i = %d\n", i);
        fprintf(out, "%simap[%d].size = %d\n", one, i, int(bins.size()));
        for (const auto& [bin, chunks] : bins) {
            fprintf(out, "%skey = %d value = \n", two, bin);
            for (const BamChunk& c : chunks) {
                // The split form shows the file position and the lower 16 bits separately, so
                // 65541 prints as 1/5.
                if (split)
                    fprintf(out, "%s%lld/%d %lld/%d\n", two, (long long)(c.beg >> 16), int(c.beg & 0xffff),
                            (long long)(c.end >> 16), int(c.end & 0xffff));
                else
                    fprintf(out, "%s%lld %lld\n", two, (long long)c.beg, (long long)c.end);
            }
        }
        fprintf(out, "%slmap[%d].size() = %d\n", one, i, int(linear.size()));
        for (uint64_t entry : linear) {
            if (split)
                fprintf(out, "%s%lld/%d\n", two, (long long)(entry >> 16), int(entry & 0xffff));
            else
                fprintf(out, "%s%lld\n", two, (long long)entry);
        }
    }
    return this;
}
