/*
 * Keeps for a contig the file offsets at which the records of its fixed-width bins start, and
 * stores them as a .idx file. While records come in, ChrIndex::add extends positions, which count
 * from firstBin; a finished ChrIndex has its end offset as one more entry, and merge_bins,
 * write_sections and the merging add rely on that. save fills the header from the data file,
 * widens bins where records are sparse, then writes header and sections. load goes the other way
 * through LinearIndexReader, calling read_header, list_dictionary and read_sections in that order
 * on a separate LinearIndex, whose contents it takes over at the end.
 */
#include "readdata/index/LinearIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "base/CreatedFiles.h"
#include "base/ByteOrder.h"
#include "readdata/index/IndexFiles.h"

namespace {
constexpr char TIDX_MAGIC[4] = {'T', 'I', 'D', 'X'};
constexpr const char* DICT_PREFIX = "DICT:";
// Must stay the length of DICT_PREFIX: is_dict_key compares this many characters and
// list_dictionary cuts them off to get the contig name.
constexpr size_t DICT_PREFIX_LENGTH = 5;

template <class T>
bool write_number(FILE* file, T value) {
    char bytes[sizeof(T)];
    store_le<T>(bytes, value);
    return fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
}

bool is_dict_key(const std::string& key) { return key.compare(0, DICT_PREFIX_LENGTH, DICT_PREFIX) == 0; }

// The run's set-up opens an input more than once, and each engine may open
// it again: the warning is for the user, once per data file of the run.
void warn_outdated_once(const struct stat& data, const char* indexPath) {
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> warned;
    const std::lock_guard<std::mutex> hold(lock);
    // Device and inode identify the data file, so two paths or links to the same file give one
    // warning. emplace reports true only for a pair not seen before.
    if (warned.emplace(data.st_dev, data.st_ino).second) fprintf(stderr, "Warning: outdated index file %s\n", indexPath);
}
}  // namespace

bool read_u32(FILE* file, uint32_t& value) {
    char bytes[4];
    if (fread(bytes, 1, 4, file) != 4) return false;
    value = load_le<uint32_t>(bytes);
    return true;
}

// Reaching the end of the file before a NUL is a failure, though text then holds what was read so
// far.
bool read_cstring(FILE* file, std::string& text) {
    text.clear();
    for (int c; (c = getc(file)) != EOF;) {
        if (c == 0) return true;
        text.push_back(char(c));
    }
    return false;
}

bool write_cstring(FILE* file, const std::string& text) {
    // The one byte more is the terminating NUL, by which read_cstring finds the end; a NUL inside
    // text would end it early on reading.
    return fwrite(text.c_str(), 1, text.size() + 1, file) == text.size() + 1;
}

// ---------------------------------------------------------------- building

void LinearIndex::ChrIndex::add(uint32_t start, uint32_t end, int64_t offset) {
    check_start(start);
    const int64_t length = int64_t(end) - int64_t(start);
    // The .idx stores this as a signed 32-bit number, so the length is computed in 64 bits and
    // clamped; a record whose end lies before its start cannot lower it.
    longestFeature = int32_t(std::clamp<int64_t>(std::max<int64_t>(longestFeature, length), 0, INT32_MAX));
    size_t needed = 1;
    // The first record fixes firstBin and later ones are counted from it. With a bin width of 100,
    // a start at 250 gives firstBin 2; a next start at 570 lies in bin 5, so 4 entries are needed
    // and bins 3, 4 and 5 are all filled with the same offset.
    if (positions.empty())
        firstBin = int32_t(start / binWidth);
    else
        needed = size_t(int64_t(start / binWidth) - firstBin + 1);
    // A bin without a start of its own begins where this record does.
    if (needed > positions.size()) positions.resize(needed, endOffset);
    // Comes after the resize, which needs endOffset as the earlier records left it.
    note_record(start, offset);
}

// Appends the index of a later stretch of the same contig. This index must still be open, without
// its end offset in positions, while other must be finished. An empty other is left before the
// width check, so its width does not matter; an empty receiver adopts the width of other.
void LinearIndex::ChrIndex::add(const ContigIndex& base, const BlockMap& map) {
    const auto& other = dynamic_cast<const ChrIndex&>(base);
    if (other.count < 1) return;
    if (count == 0) binWidth = other.binWidth;
    if (binWidth != other.binWidth) genome_index_contract_failure("binWidth == ci.binWidth");
    OffsetTranslation translate(map, endOffset - other.beginOffset);
    count += other.count;
    longestFeature = std::max(longestFeature, other.longestFeature);
    // other's last position is its end offset, not a bin.
    const int64_t otherBins = int64_t(other.positions.size()) - 1;
    if (positions.empty()) firstBin = other.firstBin;
    const int64_t otherLast = int64_t(other.firstBin) + otherBins - 1;
    // Bins already held keep their positions, since the records here come before those of other.
    // Bins in a gap take the first position of other: holding bins 2 to 4 and adding an other with
    // bins 7 and 8, the loop runs over 5 to 8 and reads entries 0, 0, 0 and 1.
    for (int64_t bin = int64_t(firstBin) + int64_t(positions.size()); bin <= otherLast; ++bin) {
        const int64_t at = std::max<int64_t>(0, bin - other.firstBin);
        positions.push_back(translate(other.positions[size_t(at)]));
    }
    endOffset = translate(other.endOffset);
    pos = std::max(pos, other.pos);
}

// Asks beforehand what the merging add would enforce, so the conditions must change together. The
// pointer cast gives null for another kind of index, where the reference cast in add would throw.
bool LinearIndex::ChrIndex::joins(const ContigIndex& base) const {
    const auto* other = dynamic_cast<const ChrIndex*>(&base);
    return other && (other->count < 1 || count == 0 || binWidth == other->binWidth);
}

// Takes n records off the front, so that the contig now begins at offset. Positions ascend, so
// only the leading ones need raising and the loop can stop early: 10, 40, 90 with an offset of 50
// become 50, 50, 90.
void LinearIndex::ChrIndex::adjust(int n, int64_t offset) {
    count -= n;
    for (int64_t& position : positions) {
        if (position >= offset) break;
        position = offset;
    }
    beginOffset = offset;
}

int LinearIndex::ChrIndex::query(Locus begin, Locus, std::vector<Chunk>& out) const {
    // A record that overlaps begin starts at most longestFeature before it.
    const Locus searchStart = Locus(longestFeature) >= begin ? 0 : begin - Locus(longestFeature);
    // With a bin width of 100 and a longest feature of 150, a query at 420 searches from 270,
    // which is bin 2, less firstBin. A start before the first held bin uses that bin.
    const int64_t bin = std::max<int64_t>(0, int64_t(searchStart / binWidth) - firstBin);
    // Past the last bin nothing is added; the result then tells whether out already held chunks,
    // not whether this call found one.
    if (bin >= int64_t(positions.size())) return out.empty() ? 0 : 1;
    // The region's end is not needed: the reader stops at the first record
    // past it.
    out.push_back({positions[size_t(bin)], endOffset});
    return 1;
}

// The records of a bin start where its position says, after those of the
// bins before it.
int64_t LinearIndex::ChrIndex::start_bound(Locus begin) const {
    if (positions.empty()) return beginOffset;
    // Unlike in query, longestFeature is not taken off: what counts here is where records start,
    // not which ones reach into begin.
    const int64_t bin = std::max<int64_t>(0, int64_t(begin / binWidth) - firstBin);
    return bin < int64_t(positions.size()) ? positions[size_t(bin)] : positions.back();
}

// Widens the bins by a whole factor when they hold few records. Needs a finished index, as the
// last entry is taken as the end of the last bin. A threshold of 0 turns this off, and bins of
// LARGE_BIN_WIDTH are left as they are.
void LinearIndex::ChrIndex::merge_bins(double threshold) {
    if (positions.size() < 2 || binWidth == LARGE_BIN_WIDTH || threshold == 0 || count == 0) return;
    int64_t largest = 0;
    for (size_t i = 1; i < positions.size(); ++i) largest = std::max(largest, positions[i] - positions[i - 1]);
    // All records lie at one offset; going on would divide by zero.
    if (largest == 0) return;
    const double spread = double(positions.back() - positions.front());
    // How often the largest bin fits into the bytes of threshold average records. With a threshold
    // of 100, a spread of 50000 bytes and 1000 records, 100 records take 5000 bytes; a largest bin
    // of 1000 bytes gives a factor of 5.
    const double factor = std::floor(threshold * spread / (double(largest) * double(count)));
    if (factor < 2) return;
    const int64_t d = factor > double(INT32_MAX) ? INT32_MAX : int64_t(factor);
    // The new bins are counted from bin 0, so the unheld ones before firstBin are included and the
    // division rounds up. With firstBin 3, 9 positions and a factor of 5 there are 11 bins, merged
    // into 3; they start at old bins 0, 5 and 10, which are entries 0, 2 and 7. The end offset is
    // then added again and firstBin becomes 0.
    const int64_t bins = int64_t(positions.size()) + firstBin - 1;
    const int64_t merged = (bins + d - 1) / d;
    std::vector<int64_t> wider;
    wider.reserve(size_t(merged) + 1);
    for (int64_t i = 0; i < merged; ++i)
        wider.push_back(positions[size_t(std::max<int64_t>(0, i * d - firstBin))]);
    wider.push_back(positions.back());
    positions = std::move(wider);
    firstBin = 0;
    binWidth = uint32_t(std::min<int64_t>(int64_t(binWidth) * d, UINT32_MAX));
}

// ---------------------------------------------------------------- the index

LinearIndex::LinearIndex(const Options& options)
    : GenomeIndex(options),
      magic(load_le<uint32_t>(TIDX_MAGIC)),
      binWidth(options.largeBins ? LARGE_BIN_WIDTH : BIN_WIDTH),
      mergeThreshold(options.noOptimize ? 0 : 100) {}

// Copies the header fields, the contig list and the settings of this index; the loop over indices
// copies no ChrIndex, only a bin width.
std::unique_ptr<GenomeIndex> LinearIndex::clone() const {
    auto copy = std::make_unique<LinearIndex>(settings);
    copy->setContigs(contigList);
    copy->magic = magic;
    copy->type = type;
    copy->indexVersion = indexVersion;
    copy->path = path;
    copy->dataSize = dataSize;
    copy->dataTime = dataTime;
    copy->checksum = checksum;
    copy->indexFlags = indexFlags;
    copy->indexProperties = indexProperties;
    copy->mergeThreshold = mergeThreshold;
    copy->binWidth = binWidth;
    for (const auto& [name, index] : indices)
        if (index) {
            // merge_bins or a loaded file may have given the contigs another width than binWidth.
            // New contig indices of the copy must start with the width in use, or the merging add
            // would reject them.
            copy->binWidth = static_cast<const ChrIndex&>(*index).binWidth;
            break;
        }
    return copy;
}

std::unique_ptr<GenomeIndex::ContigIndex> LinearIndex::newContigIndex(const char* name) const {
    return std::make_unique<ChrIndex>(name, binWidth);
}

// ---------------------------------------------------------------- saving

bool LinearIndex::write_header(FILE* file) const {
    // The order and widths of these fields are the file format; read_header takes them back in the
    // same order.
    bool ok = fwrite(&magic, 1, 4, file) == 4 && write_number<uint32_t>(file, type) &&
              write_number<uint32_t>(file, indexVersion) && write_cstring(file, path) &&
              write_number<uint64_t>(file, dataSize) && write_number<uint64_t>(file, dataTime) &&
              write_cstring(file, checksum) && write_number<uint32_t>(file, indexFlags) &&
              write_number<int32_t>(file, int32_t(indexProperties.size()));
    for (const auto& [key, value] : indexProperties)
        ok = ok && write_cstring(file, key) && write_cstring(file, value);
    // Flushing here lets a failed write show up as a header failure and not later among the
    // sections.
    return ok && fflush(file) == 0;
}

bool LinearIndex::write_sections(FILE* file) const {
    int32_t sections = 0;
    // The count must match the sections written below, so both loops go by the same find.
    for (const Contig& contig : contigList) sections += find(contig.name) != nullptr;
    bool ok = write_number<int32_t>(file, sections);
    for (const Contig& contig : contigList) {
        const auto* index = static_cast<const ChrIndex*>(find(contig.name));
        if (!index || !ok) continue;
        // Bins before the first held one repeat its position.
        const std::vector<int64_t> closed = index->positions.empty() ? std::vector<int64_t>{index->end_offset()}
                                                                     : index->positions;
        const int64_t firstBin = index->positions.empty() ? 0 : index->firstBin;
        // The file has no field for firstBin, so bins are counted from 0. With firstBin 2 and
        // positions 10, 40, 90 this gives 4 bins, written as the five numbers 10, 10, 10, 40, 90.
        const int64_t bins = int64_t(closed.size()) + firstBin - 1;
        // The width passes through int32_t and is read back as uint32_t, which keeps its bits. The
        // 0 further on fills the word that read_section reads as reserved.
        ok = write_cstring(file, contig.name) && write_number<int32_t>(file, int32_t(index->binWidth)) &&
             write_number<int32_t>(file, int32_t(bins)) && write_number<int32_t>(file, index->longestFeature) &&
             write_number<int32_t>(file, 0) && write_number<int32_t>(file, index->record_count());
        for (int64_t k = 0; ok && k <= bins; ++k)
            ok = write_number<int64_t>(file, closed[size_t(std::max<int64_t>(0, k - firstBin))]);
    }
    return ok;
}

// The data file must be complete by now: its size goes into the header, and load refuses the index
// when the size differs. On the way, the header fields, properties and bins of this object change
// too.
bool LinearIndex::save(const char* dataPath) {
    struct stat status;
    if (stat(dataPath, &status) != 0) {
        fprintf(stderr, "%s: %s\n", dataPath, strerror(errno));
        return false;
    }
    magic = load_le<uint32_t>(TIDX_MAGIC);
    type = 1;
    indexVersion = 3;
    path = dataPath;
    dataSize = uint64_t(status.st_size);
    // Whole seconds turned into milliseconds; load makes the same conversion before it compares.
    dataTime = uint64_t(status.st_mtime) * 1000;
    indexFlags = 0;
    // Entries from an earlier load or save are dropped first, as adding the contigs again would
    // leave names twice, which list_dictionary rejects.
    std::erase_if(indexProperties, [](const auto& property) { return is_dict_key(property.first); });
    for (const Contig& contig : contigList)
        indexProperties.emplace_back(DICT_PREFIX + std::string(contig.name), std::to_string(contig.length));
    for (auto& [name, index] : indices)
        if (index) static_cast<ChrIndex&>(*index).merge_bins(mergeThreshold);

    const std::string indexPath = std::string(dataPath) + ".idx";
    FILE* file = CreatedFiles::fopen(indexPath.c_str(), "w");
    if (!file) {
        fprintf(stderr, "Failed to create index file %s: %s\n", indexPath.c_str(), strerror(errno));
        return false;
    }
    auto reason = [file] { return ferror(file) ? strerror(errno) : feof(file) ? "file truncated" : "file corrupted"; };
    if (!write_header(file)) {
        fprintf(stderr, "Failed to save header to index file %s: %s\n", indexPath.c_str(), reason());
        fclose(file);
        return false;
    }
    const bool written = write_sections(file) && fflush(file) == 0;
    // Taken before fclose, since reason looks at the stream. A failure of fclose itself is
    // reported only when there was none before it.
    const char* failure = written ? nullptr : reason();
    if (fclose(file) != 0 && !failure) failure = strerror(errno);
    if (failure) {
        fprintf(stderr, "Failed to save indices to index file %s: %s\n", indexPath.c_str(), failure);
        return false;
    }
    // The other index goes only once this one is fully written. When it cannot be removed, save
    // returns false although the .idx is complete.
    return remove_stale_index(dataPath, ".tbi");
}

// ---------------------------------------------------------------- loading

// Reads a .idx through its stream into a fresh LinearIndex; the index that
// loads takes the result only when all of it was read. Every count is
// checked against the bytes left in the file before it sizes anything.
class LinearIndexReader {
public:
    // The stream is borrowed, and whoever opened it closes it; into is filled in place.
    LinearIndexReader(FILE* file, const std::string& indexPath, LinearIndex& into)
        : file(file), indexPath(indexPath), into(into) {
        struct stat status;
        // When the size cannot be had, 0 makes the later count checks fail, so nothing is sized by
        // an unchecked number.
        fileSize = fstat(fileno(file), &status) == 0 ? int64_t(status.st_size) : 0;
    }

    enum Result { OK, BAD_HEADER, NOT_INDEX, BAD_SECTIONS };
    Result read_header();
    bool list_dictionary();
    bool read_sections();
    // Why reading stopped: the system's text, "file truncated", or what
    // was wrong with the numbers.
    const char* why() const {
        // A failed check leaves no mark on the stream, so its reason must come before the stream's
        // state.
        if (problem) return problem;
        return ferror(file) ? strerror(errno) : feof(file) ? "file truncated" : "file corrupted";
    }

private:
    template <class T>
    bool take(T& value) {
        char bytes[sizeof(T)];
        if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
        value = load_le<T>(bytes);
        return true;
    }
    bool count(int32_t& n, int64_t unit);
    bool fail(const char* reason) {
        problem = reason;
        return false;
    }
    bool read_properties();
    bool read_section();

    FILE* file;
    const std::string& indexPath;
    LinearIndex& into;
    int64_t fileSize = 0;
    const char* problem = nullptr;
};

// unit is the least number of bytes one item can take. The product is formed in 64 bits, so a
// large count cannot wrap round and pass.
bool LinearIndexReader::count(int32_t& n, int64_t unit) {
    if (!take(n)) return false;
    if (n < 0) return fail("negative count");
    const int64_t left = fileSize - int64_t(ftello(file));
    if (int64_t(n) * unit > left) return fail("count beyond the end of the file");
    return true;
}

// A file too short for the magic is BAD_HEADER, one with other first bytes is NOT_INDEX. The type
// is judged last, so a header that breaks off is reported as such whatever its type.
LinearIndexReader::Result LinearIndexReader::read_header() {
    if (!take(into.magic)) return BAD_HEADER;
    if (into.magic != load_le<uint32_t>(TIDX_MAGIC)) return NOT_INDEX;
    if (!take(into.type) || !take(into.indexVersion) || !read_cstring(file, into.path) || !take(into.dataSize) ||
        !take(into.dataTime) || !read_cstring(file, into.checksum) || !take(into.indexFlags) || !read_properties())
        return BAD_HEADER;
    return into.type == 1 ? OK : NOT_INDEX;
}

bool LinearIndexReader::read_properties() {
    if (into.indexVersion >= 3) {
        int32_t n = 0;
        // A property takes at least 2 bytes, the NULs of an empty key and an empty value.
        if (!count(n, 2)) return false;
        std::string key, value;
        for (int32_t i = 0; i < n; ++i) {
            if (!read_cstring(file, key) || !read_cstring(file, value)) return false;
            into.indexProperties.emplace_back(key, value);
        }
        return true;
    }
    // Before version 3 this flag tells whether a dictionary follows; without it there is nothing
    // more to read.
    if (!(into.indexFlags & 0x8000)) return true;
    // Version 2 kept the sequence dictionary as (name, length) pairs.
    int32_t n = 0;
    if (!count(n, 5)) return false;
    std::string name;
    for (int32_t i = 0; i < n; ++i) {
        int32_t length = 0;
        if (!read_cstring(file, name) || !take(length)) return false;
        // Turned into the property form of version 3, so that list_dictionary and save know only
        // one form; the flag is cleared and the version raised to match.
        into.indexProperties.emplace_back(DICT_PREFIX + name, std::to_string(length));
    }
    into.indexFlags &= ~0x8000u;
    into.indexVersion = 3;
    return true;
}

// Runs before the sections are read, so that contigs are listed in dictionary order and with their
// lengths; read_section knows only names. A value without digits gives length 0.
bool LinearIndexReader::list_dictionary() {
    for (const auto& [key, value] : into.indexProperties) {
        if (!is_dict_key(key)) continue;
        const uint32_t length = uint32_t(strtoul(value.c_str(), nullptr, 10));
        if (!into.list_contig(key.substr(DICT_PREFIX_LENGTH), length)) return fail("a contig is named twice");
    }
    return true;
}

bool LinearIndexReader::read_sections() {
    int32_t sections = 0;
    // A section takes a NUL and five words at least.
    if (!count(sections, 1 + 5 * 4)) return false;
    for (int32_t i = 0; i < sections; ++i)
        if (!read_section()) return false;
    return true;
}

bool LinearIndexReader::read_section() {
    std::string name;
    uint32_t width = 0, reserved = 0;
    int32_t bins = 0, longest = 0, records = 0;
    if (!read_cstring(file, name) || !take(width) || !take(bins) || !take(longest) || !take(reserved) ||
        !take(records))
        return false;
    if (bins < 0 || records < 0 || longest < 0) return fail("negative count");
    if (width == 0) return fail("a bin width of 0");
    // There is one position more than there are bins: 4 bins need 5 numbers, or 40 bytes.
    if ((int64_t(bins) + 1) * 8 > fileSize - int64_t(ftello(file))) return fail("count beyond the end of the file");
    auto index = std::make_unique<LinearIndex::ChrIndex>(name, width);
    index->positions.resize(size_t(bins) + 1);
    for (int64_t& position : index->positions)
        if (!take(position)) return false;
    // Looks for a neighbour pair that descends; equal neighbours are bins without records and
    // pass. As the first position is not negative and none descends, none is negative.
    if (index->positions.front() < 0 ||
        std::adjacent_find(index->positions.begin(), index->positions.end(), std::greater<>()) !=
            index->positions.end())
        return fail("a bin that ends before it starts");
    index->longestFeature = longest;
    index->count = records;
    // write_sections repeats the first held position in the bins before it, so the first number is
    // where the contig's records begin.
    index->beginOffset = index->positions.front();
    index->endOffset = index->positions.back();
    // The result is ignored, because a name from the dictionary is listed already. A repeated
    // section shows in the entry below, which is then taken.
    into.list_contig(name, 0);
    auto& entry = into.indices[name];
    if (entry) return fail("a contig is named twice");
    // Added in 64 bits, as recordTotal itself would wrap.
    if (uint64_t(into.recordTotal) + uint64_t(records) > UINT32_MAX) return fail("more records than an index can count");
    into.recordTotal += uint32_t(records);
    entry = std::move(index);
    return true;
}

// Reads into a separate index and assigns the members only after the last check, so a refused file
// does not leave this one half filled. mergeThreshold and binWidth are not taken over; they stay
// as the options set them.
bool LinearIndex::load(const char* dataPath, std::string* failure) {
    const std::string indexPath = std::string(dataPath) + ".idx";
    const char* name = indexPath.c_str();
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(name, "r"), fclose);
    if (!file) return refuse_load(failure, "Failed to open index file " + indexPath + ": " + strerror(errno));
    LinearIndex loaded(settings);
    LinearIndexReader reader(file.get(), indexPath, loaded);
    switch (reader.read_header()) {
        case LinearIndexReader::BAD_HEADER:
            return refuse_load(failure, "Failed to load header from index file " + indexPath + ": " + reader.why());
        case LinearIndexReader::NOT_INDEX:
            return refuse_load(failure, "File " + indexPath + " is not an index file");
        default:
            break;
    }
    struct stat status;
    if (stat(dataPath, &status) != 0) return refuse_load(failure, std::string(dataPath) + ": " + strerror(errno));
    // Another size means the offsets belong to other data, so the index is refused. Data merely
    // newer than the header says gives a warning, as a copied or touched file may be unchanged.
    if (uint64_t(status.st_size) != loaded.dataSize)
        return refuse_load(failure, "File size mismatch in index header " + indexPath);
    if (uint64_t(status.st_mtime) * 1000 > loaded.dataTime) warn_outdated_once(status, name);
    if (!reader.list_dictionary() || !reader.read_sections())
        return refuse_load(failure, indexPath + ": " + reader.why());
    magic = loaded.magic;
    type = loaded.type;
    indexVersion = loaded.indexVersion;
    path = loaded.path;
    dataSize = loaded.dataSize;
    dataTime = loaded.dataTime;
    checksum = loaded.checksum;
    indexFlags = loaded.indexFlags;
    indexProperties = std::move(loaded.indexProperties);
    take_contigs(loaded);
    return true;
}
