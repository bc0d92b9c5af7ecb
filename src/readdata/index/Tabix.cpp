/*
 * Builds, queries, shrinks, saves and loads the per-contig bins and linear windows of a .tbi.
 * While data are written, records go through add() in file order, and the indexes of separately
 * made parts are joined by the second add(). save() first moves the chunks of small bins to their
 * parents, then writes header, names, contigs and trailer through one BGZF stream. load() reads
 * the stream into memory, lets TabixReader parse it into a separate Tabix, and takes the result
 * over once every stage succeeded. Queries collect chunks from six bin levels and use the linear
 * windows to drop those that end too early.
 */
#include "readdata/index/Tabix.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ByteOrder.h"
#include "readdata/index/BamIndexBase.h"
#include "readdata/index/IndexFiles.h"
#include "readdata/io/BGZFHandle.h"

namespace {
constexpr char TBI_MAGIC[4] = {'T', 'B', 'I', 1};
// A window is 16384 bases wide, as wide as a bin of the finest level: position 40000 lies in
// window 40000 >> 14 = 2.
constexpr int WINDOW_SHIFT = 14;

// A position's bin at a level is firstBin + (position >> shift). Position 100000 falls into bin
// 4681 + 6 = 4687 at shift 14 and into 585 + 0 = 585 at shift 17.
struct Level {
    int shift;
    uint32_t firstBin;
};
// Coarsest first, as a query visits them.
constexpr Level LEVELS[] = {{29, 0}, {26, 1}, {23, 9}, {20, 73}, {17, 585}, {14, 4681}};

// The block of a BGZF virtual offset, or the offset itself for plain data.
int64_t data_unit(int64_t offset, bool compressedData) { return compressedData ? offset >> 16 : offset; }

// Sorted by start, then end; a chunk joins the one before it unless that
// one ends in an earlier unit (BGZF block, or byte for plain data).
void merge_chunks(std::vector<GenomeIndex::Chunk>& chunks, bool compressedData) {
    // Once sorted and joined, both the starts and the ends of the kept chunks ascend, so
    // compress_bins can take a bin's span from the first start and the last end.
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    size_t kept = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        // For BGZF data, one chunk ending at byte 500 of a block and the next starting at byte 900
        // of the same block become one: the block must be decompressed anyway. The bytes between
        // them then belong to the chunk too.
        if (kept > 0 &&
            data_unit(chunks[kept - 1].end, compressedData) >= data_unit(chunks[i].start, compressedData)) {
            chunks[kept - 1].end = std::max(chunks[kept - 1].end, chunks[i].end);
        } else {
            chunks[kept++] = chunks[i];
        }
    }
    chunks.resize(kept);
}

// The type argument fixes the width of the field in the file, so callers spell it out rather than
// have it deduced from the value.
template <class T>
void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    store_le<T>(bytes, value);
    out.append(bytes, sizeof bytes);
}

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Cuts off the directories, so that format_for doesn't take a dot in a directory name for the
// start of an extension.
std::string file_name_of(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
}  // namespace

// ---------------------------------------------------------------- building

void Tabix::Index::add(uint32_t start, uint32_t end, int64_t offset) {
    // On entry endOffset is where this record begins and offset is where it ends. New windows and
    // new chunks both start at endOffset, so note_record has to come last.
    check_start(start);
    if (start >= TABIX_POSITION_LIMIT) genome_index_contract_failure("start < 2^29");
    // A record of no length still occupies its base.
    if (end <= start) end = start + 1;
    // The first record fixes firstWindow. One covering 40000 to 50000 gives firstWindow 2 and
    // lastWindow 49999 >> 14 = 3, hence two entries, both holding the record's begin.
    if (linear.empty()) firstWindow = int32_t(start >> WINDOW_SHIFT);
    const int64_t lastWindow = int64_t((end - 1) >> WINDOW_SHIFT);
    // Only windows past the last held one are added. A window already held keeps its entry, which
    // came from an earlier record and so is the lower offset; windows skipped by the records
    // before get this record's begin.
    if (lastWindow - firstWindow + 1 > int64_t(linear.size()))
        linear.resize(size_t(lastWindow - firstWindow + 1), endOffset);

    const uint32_t bin = bam_region_bin(start, end);
    // Successive records of one bin extend its last chunk; a record of another bin in between ends
    // the run. Bins 4681, 4681, 585, 4681 thus leave two chunks in bin 4681. The test for an empty
    // list matters after adjust(), which can strip a bin of its chunks and leave it in the map.
    if (lastBin != bins.end() && lastBin->first == bin && !lastBin->second.empty()) {
        lastBin->second.back().end = offset;
    } else {
        lastBin = bins.try_emplace(bin).first;
        lastBin->second.push_back({endOffset, offset});
    }
    note_record(start, offset);
}

void Tabix::Index::add(const ContigIndex& base, const BlockMap& map) {
    // The reference cast throws std::bad_cast for an index of another kind; joins() answers
    // beforehand whether the kinds match.
    const auto& other = dynamic_cast<const Index&>(base);
    if (other.count < 1) return;
    count += other.count;
    // The distance is taken while endOffset is still the end of this index's own data; it is
    // overwritten further down.
    OffsetTranslation translate(map, endOffset - other.beginOffset);

    if (!other.linear.empty()) {
        if (linear.empty()) firstWindow = other.firstWindow;
        const int64_t otherLast = int64_t(other.firstWindow) + int64_t(other.linear.size()) - 1;
        // Windows held already keep their entries, as their data come first. Those in a gap repeat
        // the other's first entry: with windows 2 to 3 here and 6 to 7 there, windows 4, 5 and 6
        // take its entry 0 and window 7 its entry 1.
        for (int64_t w = int64_t(firstWindow) + int64_t(linear.size()); w <= otherLast; ++w) {
            const int64_t at = std::max<int64_t>(0, w - other.firstWindow);
            linear.push_back(translate(other.linear[size_t(at)]));
        }
    }
    endOffset = translate(other.endOffset);
    for (const auto& [bin, chunks] : other.bins) {
        std::vector<Chunk>& mine = bins[bin];
        for (const Chunk& chunk : chunks) mine.push_back({translate(chunk.start), translate(chunk.end)});
    }
    // The highest bin need not be the one of the last record. If the next record falls into it,
    // its last chunk is stretched up to that record, which covers more than needed but misses
    // nothing. std::prev needs a map that isn't empty.
    lastBin = bins.empty() ? bins.end() : std::prev(bins.end());
    pos = std::max(pos, other.pos);
}

// Drops what lies before offset, after n leading records have been taken away. Windows, chunks and
// beginOffset all move up to offset; endOffset stays.
void Tabix::Index::adjust(int n, int64_t offset) {
    // A loaded index counts chunks, not records: n records may be more than
    // it holds, yet records remain while bytes do.
    count = std::max(count - n, endOffset > offset ? 1 : 0);
    // Entries ascend, so the first one at or past offset ends the work.
    for (int64_t& entry : linear) {
        if (entry >= offset) break;
        entry = offset;
    }
    for (auto& [bin, chunks] : bins) {
        // Chunks wholly before offset go, and one that straddles it is cut. With offset 350, the
        // chunks 100-200 and 300-400 become the single chunk 350-400. A bin may end up without
        // chunks here, which add() and compress_bins() allow for.
        auto firstKept = std::find_if(chunks.begin(), chunks.end(), [offset](const Chunk& c) { return c.end > offset; });
        chunks.erase(chunks.begin(), firstKept);
        if (!chunks.empty() && chunks.front().start < offset) chunks.front().start = offset;
    }
    beginOffset = offset;
}

// ---------------------------------------------------------------- querying

int Tabix::Index::query(Locus begin, Locus end, std::vector<Chunk>& out) const {
    // "To the contig's end" (LOCUS_MAX) and anything past 2^29 reach only
    // the real bins; the pseudo-bin lies beyond them.
    end = Locus(std::min<uint64_t>(end, TABIX_POSITION_LIMIT));
    // The result says whether out holds any chunk, including those the caller had in it before,
    // and not whether this call added one.
    if (end <= begin) return out.empty() ? 0 : 1;
    int64_t minimum = 0;
    if (!linear.empty()) {
        // A begin before the first window takes the first entry, one past the last window the last
        // entry. Chunks ending at or before that offset can't hold a record that reaches the
        // region, whatever their bin.
        const int64_t at = std::clamp<int64_t>(int64_t(begin >> WINDOW_SHIFT) - firstWindow, 0,
                                               int64_t(linear.size()) - 1);
        minimum = linear[size_t(at)];
    }
    const size_t before = out.size();
    for (const Level& level : LEVELS) {
        // Both bounds are inclusive, hence end - 1. The region from 100000 to 200000 visits bins
        // 585 to 586 at shift 17 and 4687 to 4693 at shift 14; lower_bound skips the absent ones.
        const uint32_t from = level.firstBin + (begin >> level.shift);
        const uint32_t to = level.firstBin + ((end - 1) >> level.shift);
        for (auto bin = bins.lower_bound(from); bin != bins.end() && bin->first <= to; ++bin)
            for (const Chunk& chunk : bin->second)
                if (uint64_t(chunk.end) > uint64_t(minimum)) out.push_back(chunk);
    }
    if (out.empty()) return 0;
    // Sorts and joins just the chunks this call appended; what was in out before stays as it was.
    std::sort(out.begin() + ptrdiff_t(before), out.end(), [](const Chunk& a, const Chunk& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // Chunks join here when they touch or overlap by exact offset, not by block: 10-20, 20-30 and
    // 40-50 become 10-30 and 40-50.
    size_t kept = before;
    for (size_t i = before; i < out.size(); ++i) {
        if (kept > before && out[i].start <= out[kept - 1].end)
            out[kept - 1].end = std::max(out[kept - 1].end, out[i].end);
        else
            out[kept++] = out[i];
    }
    out.resize(kept);
    return 1;
}

// A record reaching a window set its linear entry, so one that starts in
// begin's window or later lies at or after that window's entry; past the
// last window, as query takes it, the last entry.
int64_t Tabix::Index::start_bound(Locus begin) const {
    if (linear.empty()) return beginOffset;
    const int64_t at =
        std::clamp<int64_t>(int64_t(begin >> WINDOW_SHIFT) - firstWindow, 0, int64_t(linear.size()) - 1);
    // A loaded window entry may be as low as 0, since read_contig refuses just negative ones, so
    // the bound is raised to where the contig's data begin.
    return std::max(beginOffset, linear[size_t(at)]);
}

// ---------------------------------------------------------------- bin compression

void Tabix::Index::compress_bins(uint64_t minimumSpan, bool compressedData) {
    // A span of 0, set by the noOptimize option, switches the merging off.
    if (minimumSpan == 0 || bins.size() < 2) return;
    // Finest level first, so that a small bin's chunks may travel up
    // several levels.
    for (auto level = std::rbegin(LEVELS); level != std::rend(LEVELS); ++level) {
        // A level's bins run from first to 8 * first, such as 585 to 4680 or 4681 to 37448. Bin 0
        // has no parent, so the loop ends there.
        const uint32_t first = level->firstBin;
        if (first == 0) break;
        for (auto bin = bins.lower_bound(first); bin != bins.end() && bin->first <= 8 * first;) {
            std::vector<Chunk>& chunks = bin->second;
            if (chunks.empty()) {
                bin = bins.erase(bin);
                continue;
            }
            // The span runs from the first start to the last end, gaps included. With a minimum of
            // 65536, a bin from the block at 1000000 to the block at 1050000 spans 50000 and moves
            // up. The sign is tested before the cast, which would turn a negative span into a huge
            // one.
            const int64_t span =
                data_unit(chunks.back().end, compressedData) - data_unit(chunks.front().start, compressedData);
            if (span >= 0 && uint64_t(span) >= minimumSpan) {
                ++bin;
                continue;
            }
            // The parent of bin 4687 is 4686 >> 3 = 585. Its number is below first, so it is
            // judged in turn when the next coarser level is done. Inserting it into the map leaves
            // both bin and chunks valid.
            std::vector<Chunk>& parent = bins[(bin->first - 1) >> 3];
            parent.insert(parent.end(), chunks.begin(), chunks.end());
            merge_chunks(parent, compressedData);
            bin = bins.erase(bin);
        }
    }
    // The bin lastBin pointed to may have been erased; end() makes the next add() look its bin up
    // afresh.
    lastBin = bins.end();
}

// ---------------------------------------------------------------- the index

Tabix::Tabix(const Options& options) : GenomeIndex(options), minimumSpan(options.noOptimize ? 0 : 65536) {}

// The copy gets the settings, contig list, header and merging span, while its noCoordinateCount
// starts at 0.
std::unique_ptr<GenomeIndex> Tabix::clone() const {
    auto copy = std::make_unique<Tabix>(settings);
    copy->setContigs(contigList);
    copy->tbiHeader = tbiHeader;
    copy->minimumSpan = minimumSpan;
    return copy;
}

std::unique_ptr<GenomeIndex::ContigIndex> Tabix::newContigIndex(const char* name) const {
    return std::make_unique<Index>(name);
}

Tabix::Header Tabix::header_for(const std::string& format) {
    Header header;
    // The magic is set for an unknown format name too; contigs and namesLength are left for save()
    // to fill in.
    header.magic = int32_t(load_le<uint32_t>(TBI_MAGIC));
    struct Preset {
        const char* name;
        int32_t format, sequence, begin, end, comment;
    };
    static constexpr Preset PRESETS[] = {
        {"sam", 1, 3, 4, 4, '@'},
        {"vcf", 2, 1, 2, 2, '#'},
        {"bed", 0x10000, 1, 2, 3, '#'},
        {"gff", 0, 1, 4, 5, '#'},
    };
    for (const Preset& preset : PRESETS) {
        if (strcasecmp(format.c_str(), preset.name) != 0) continue;
        header.format = preset.format;
        header.sequenceColumn = preset.sequence;
        header.beginColumn = preset.begin;
        header.endColumn = preset.end;
        header.comment = preset.comment;
    }
    return header;
}

// "runs/a.vcf.gz" gives "vcf"; "calls.gz" has no dot left once ".gz" is cut, so it gives "vcf" as
// well.
std::string Tabix::format_for(const char* dataPath) const {
    if (!settings.preset.empty()) return settings.preset;
    std::string name = file_name_of(dataPath);
    if (ends_with(name, ".gz")) name.resize(name.size() - 3);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "vcf" : name.substr(dot + 1);
}

// ---------------------------------------------------------------- saving

std::string Tabix::write_indices(bool compressedData) {
    std::string out;
    for (const Contig& contig : contigList) out.append(contig.name, strlen(contig.name) + 1);
    for (const Contig& contig : contigList) {
        auto* index = static_cast<Index*>(mutable_index(contig.name));
        if (!index) {
            // A contig without an index still needs its section: no bins and no windows.
            put<int32_t>(out, 0);
            put<int32_t>(out, 0);
            continue;
        }
        index->compress_bins(minimumSpan, compressedData);
        put<int32_t>(out, int32_t(index->bins.size()));
        for (const auto& [bin, chunks] : index->bins) {
            put<uint32_t>(out, bin);
            put<int32_t>(out, int32_t(chunks.size()));
            for (const Chunk& chunk : chunks) {
                put<uint64_t>(out, uint64_t(chunk.start));
                put<uint64_t>(out, uint64_t(chunk.end));
            }
        }
        // Windows before the first held one repeat its entry.
        const size_t windows = index->linear.empty() ? 0 : size_t(index->firstWindow) + index->linear.size();
        // The file has no field for the first window, so its windows count from 0. With
        // firstWindow 2 and two entries, four are written: windows 0 to 2 hold entry 0 and window
        // 3 holds entry 1.
        put<int32_t>(out, int32_t(windows));
        for (size_t w = 0; w < windows; ++w) {
            const int64_t at = std::max<int64_t>(0, int64_t(w) - index->firstWindow);
            put<uint64_t>(out, uint64_t(index->linear[size_t(at)]));
        }
    }
    return out;
}

bool Tabix::save(const char* dataPath) {
    const std::string indexPath = std::string(dataPath) + ".tbi";
    BGZFHandle file;
    if (file.open_stream(indexPath.c_str(), "w") != 0) {
        fprintf(stderr, "Failed to create tabix file %s: %s\n", indexPath.c_str(), file.strerror());
        return false;
    }
    // Called at the point of failure, so it reports the stream's state then; a short write without
    // a stream error reads as a truncated file.
    auto reason = [&file] { return file.error() ? file.strerror() : "file truncated"; };
    const bool compressedData = ends_with(dataPath, ".gz");
    tbiHeader = header_for(format_for(dataPath));
    tbiHeader.contigs = int32_t(contigList.size());
    tbiHeader.namesLength = 0;
    for (const Contig& contig : contigList) tbiHeader.namesLength += int32_t(strlen(contig.name) + 1);

    std::string header;
    // This order is the layout of the file; TabixReader::read() takes the fields in the same
    // order, so the two lists must change together.
    for (int32_t field : {tbiHeader.magic, tbiHeader.contigs, tbiHeader.format, tbiHeader.sequenceColumn,
                          tbiHeader.beginColumn, tbiHeader.endColumn, tbiHeader.comment, tbiHeader.skip,
                          tbiHeader.namesLength})
        put<int32_t>(header, field);
    if (file.write(header.data(), header.size()) != ssize_t(header.size())) {
        fprintf(stderr, "Failed to save header to tabix file %s: %s\n", indexPath.c_str(), reason());
        return false;
    }
    const std::string indices = write_indices(compressedData);
    if (file.write(indices.data(), indices.size()) != ssize_t(indices.size())) {
        fprintf(stderr, "Failed to save indices to tabix file %s: %s\n", indexPath.c_str(), reason());
        return false;
    }
    std::string trailer;
    put<uint64_t>(trailer, noCoordinateCount);
    // Closing is part of the check, because buffered data may fail to reach the file only then.
    if (file.write(trailer.data(), trailer.size()) != ssize_t(trailer.size()) || file.close() != 0) {
        fprintf(stderr, "Failed to save trailer to tabix file %s: %s\n", indexPath.c_str(), reason());
        return false;
    }
    // Reached only once the .tbi is complete; the outcome of the removal becomes that of save().
    return remove_stale_index(dataPath, ".idx");
}

// ---------------------------------------------------------------- loading

// Parses a whole .tbi held in memory into a fresh Tabix; the index that
// loads takes the result only when all of it was read.
class TabixReader {
public:
    TabixReader(const std::vector<uint8_t>& bytes, Tabix& into) : in(bytes), into(into) {}

    // Every value but DONE names the part at which reading stopped, from which load() picks its
    // message.
    enum Stage { HEADER, NOT_TABIX, INDICES, TRAILER, DONE };
    Stage read();
    // Why the stage failed; null when the data ran out.
    const char* why() const { return in.why(); }

private:
    bool read_names();
    bool read_contig(Tabix::Index& index);
    bool read_bin(Tabix::Index& index, int64_t& chunkCount);

    IndexBytes in;
    Tabix& into;
};

TabixReader::Stage TabixReader::read() {
    Tabix::Header& header = into.tbiHeader;
    for (int32_t* field : {&header.magic, &header.contigs, &header.format, &header.sequenceColumn,
                           &header.beginColumn, &header.endColumn, &header.comment, &header.skip,
                           &header.namesLength})
        if (!in.take(*field)) return HEADER;
    if (header.magic != int32_t(load_le<uint32_t>(TBI_MAGIC))) return NOT_TABIX;
    // The low 16 bits select the format. The bed and gff presets both leave 0 there and so give an
    // empty preset, after which format_for goes by the data file's extension.
    const int format = header.format & 0xffff;
    into.settings.preset = format == 1 ? "sam" : format == 2 ? "vcf" : "";
    if (!read_names()) return INDICES;
    int64_t total = 0;
    for (const Contig& contig : into.contigList) {
        auto index = std::make_unique<Tabix::Index>(contig.name);
        // Starting at the maximum lets read_bin lower it to the smallest chunk start by std::min.
        index->beginOffset = INT64_MAX;
        if (!read_contig(*index)) return INDICES;
        total += index->count;
        into.indices[contig.name] = std::move(index);
    }
    if (total > INT32_MAX) {
        in.fail("more chunks than an index can count");
        return INDICES;
    }
    into.recordTotal = uint32_t(total);
    // A file that ends right after the contigs is accepted and leaves the count as it was; a
    // trailer cut short is a failure.
    if (in.remaining() > 0 && !in.take(into.noCoordinateCount)) return TRAILER;
    return DONE;
}

bool TabixReader::read_names() {
    const Tabix::Header& header = into.tbiHeader;
    // Negative values have to go first: the casts to unsigned types below would turn them into
    // huge sizes.
    if (header.contigs < 0 || header.namesLength < 0) {
        in.fail("negative count");
        return false;
    }
    // Each name takes one byte at least, and each contig 8 more for its
    // bin and window counts.
    if (header.namesLength < header.contigs ||
        uint64_t(header.namesLength) + 8 * uint64_t(header.contigs) > in.remaining()) {
        in.fail(header.namesLength < header.contigs ? "the names block does not hold every contig"
                                                   : "count beyond the end of the file");
        return false;
    }
    size_t left = size_t(header.namesLength);
    std::string name;
    for (int32_t i = 0; i < header.contigs; ++i) {
        // The bytes used are measured by how far the reader moved, so that left tracks the names
        // block exactly and must end at 0.
        const size_t before = in.remaining();
        if (!in.text(name, left)) return false;
        left -= before - in.remaining();
        if (!into.list_contig(name, 0)) {
            in.fail("a contig is named twice");
            return false;
        }
    }
    if (left != 0) in.fail("the names block does not match its length");
    return left == 0;
}

bool TabixReader::read_contig(Tabix::Index& index) {
    int32_t binCount = 0;
    // A bin takes at least 8 bytes, 4 for its number and 4 for its chunk count; a window entry
    // below takes 8 and a chunk 16.
    if (!in.count(binCount, 8)) return false;
    int64_t chunkCount = 0;
    for (int32_t b = 0; b < binCount; ++b)
        if (!read_bin(index, chunkCount)) return false;
    if (chunkCount > INT32_MAX) {
        in.fail("more chunks than an index can count");
        return false;
    }
    index.count = int32_t(chunkCount);
    int32_t windows = 0;
    if (!in.count(windows, 8)) return false;
    // The windows of a file begin at 0, which is what firstWindow already holds in a fresh Index.
    index.linear.resize(size_t(windows));
    for (int64_t& entry : index.linear)
        if (!in.take(entry)) return false;
    // Offsets are stored as unsigned 64-bit values but held signed, so one of 2^63 or more shows
    // up as negative.
    if (std::any_of(index.linear.begin(), index.linear.end(), [](int64_t entry) { return entry < 0; })) {
        in.fail("an offset out of range");
        return false;
    }
    return true;
}

bool TabixReader::read_bin(Tabix::Index& index, int64_t& chunkCount) {
    uint32_t bin = 0;
    int32_t chunks = 0;
    if (!in.take(bin) || !in.count(chunks, 16)) return false;
    // Has to come before the range check, which would refuse 37450. The values are read past so
    // that the next bin starts at the right byte, and they don't add to the chunk count.
    if (bin == TABIX_PSEUDO_BIN) {
        // Statistics, not offsets: its second chunk holds record counts.
        uint64_t skipped;
        for (int32_t i = 0; i < 2 * chunks; ++i) in.take(skipped);
        if (chunks != 2) in.fail("the pseudo-bin does not hold two chunks");
        return !in.failed();
    }
    if (bin > TABIX_MAX_BIN) {
        in.fail("a bin number out of range");
        return false;
    }
    auto [entry, added] = index.bins.try_emplace(bin);
    if (!added) {
        in.fail("a bin is listed twice");
        return false;
    }
    entry->second.resize(size_t(chunks));
    for (GenomeIndex::Chunk& chunk : entry->second) {
        if (!in.take(chunk.start) || !in.take(chunk.end)) return false;
        if (chunk.start < 0 || chunk.end < 0) {
            in.fail("an offset out of range");
            return false;
        }
        if (chunk.end < chunk.start) {
            in.fail("a chunk ends before it starts");
            return false;
        }
        // The contig's data range grows to hold each chunk, as the file doesn't state it.
        index.beginOffset = std::min(index.beginOffset, chunk.start);
        index.endOffset = std::max(index.endOffset, chunk.end);
    }
    chunkCount += chunks;
    return true;
}

namespace {
// The whole decompressed stream; false when reading failed on the way.
bool read_whole_stream(BGZFHandle& file, std::vector<uint8_t>& bytes) {
    uint8_t buffer[65536];
    for (;;) {
        const int64_t before = file.tell();
        const ssize_t got = file.read(buffer, sizeof buffer);
        if (got < 0) return false;
        bytes.insert(bytes.end(), buffer, buffer + got);
        // An empty block in the middle ends a read without ending the data.
        if (got == 0 && file.tell() == before) return true;
    }
}
}  // namespace

bool Tabix::load(const char* dataPath, std::string* failure) {
    const std::string indexPath = std::string(dataPath) + ".tbi";
    const char* path = indexPath.c_str();
    BGZFHandle file;
    if (file.open_stream(path, "r") != 0)
        return refuse_load(failure, "Failed to open tabix file " + indexPath + ": " + file.strerror());
    std::vector<uint8_t> bytes;
    const bool complete = read_whole_stream(file, bytes);
    // The error text is copied before close(), as it is needed after the stream is gone.
    const std::string readError = complete ? "" : file.strerror();
    file.close();
    // Parsing into a separate object leaves this index as it was when any stage fails.
    Tabix loaded(settings);
    TabixReader reader(bytes, loaded);
    TabixReader::Stage stage = reader.read();
    // All fields were parsed but the stream broke after them, so the failure counts as one of the
    // trailer.
    if (stage == TabixReader::DONE && !complete) stage = TabixReader::TRAILER;
    // The parser's own complaint comes first, then the stream's error, and plain truncation if
    // neither has one.
    const std::string reason = reader.why() ? reader.why() : !complete ? readError.c_str() : "file truncated";
    switch (stage) {
        case TabixReader::HEADER:
            return refuse_load(failure, "Failed to load header from tabix file " + indexPath + ": " + reason);
        case TabixReader::NOT_TABIX:
            return refuse_load(failure, "File " + indexPath + " is not a tabix file");
        case TabixReader::INDICES:
            return refuse_load(failure, "Failed to load indices from tabix file " + indexPath + ": " + reason);
        case TabixReader::TRAILER:
            return refuse_load(failure, "Failed to load trailer from tabix file " + indexPath + ": " + reason);
        case TabixReader::DONE:
            break;
    }
    settings.preset = loaded.settings.preset;
    tbiHeader = loaded.tbiHeader;
    noCoordinateCount = loaded.noCoordinateCount;
    take_contigs(loaded);
    return true;
}
