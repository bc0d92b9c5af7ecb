#include "readdata/vcf/VCFCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "readdata/index/GenomeIndexFactory.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfDataLine.h"
#include "readdata/vcf/VcfFile.h"

// One allocation: this 24-byte header, then the text of whole lines.
struct VcfTextBlock {
    VcfTextBlock* next;
    uint32_t used;      // bytes of text held
    uint32_t capacity;  // bytes of text the block has room for
    uint32_t minPos;    // smallest pos of the records whose text it holds
    uint32_t maxEnd;    // largest end of those records

    char* text() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(VcfTextBlock) == 24);

namespace {
constexpr size_t POOLED_BLOCK_SIZE = 16384;
constexpr int FIRST_HEAP_BLOCK_SIZE = 32768;
constexpr int LARGEST_BLOCK_SIZE = 16 << 20;
constexpr uint32_t READ_AHEAD = 2000;

VcfTextBlock* new_block(size_t size) {
    auto* block = static_cast<VcfTextBlock*>(::operator new(size));
    block->next = nullptr;
    block->capacity = uint32_t(size - sizeof(VcfTextBlock));
    return block;
}

// The free 16 KiB blocks of one thread. Every cache gives its blocks back to
// the pool of the thread that releases them, which is the thread that reads
// through it, so the pools need no lock. Plain data, so that it stays usable
// to the thread's very end: a cache destroyed after the pool's blocks were
// freed (a static one on the main thread) then frees its blocks instead.
struct BlockPool {
    VcfTextBlock* head = nullptr;
    int count = -1;  // -1: not set up on this thread, or the thread is ending
};
thread_local BlockPool freeBlocks;

// Frees the thread's pooled blocks when the thread ends.
struct PoolRelease {
    PoolRelease() = default;
    PoolRelease(const PoolRelease&) = delete;
    PoolRelease& operator=(const PoolRelease&) = delete;
    ~PoolRelease() {
        while (freeBlocks.head) ::operator delete(std::exchange(freeBlocks.head, freeBlocks.head->next));
        freeBlocks.count = -1;
    }
};

// Constructing or copying a cache sets its thread's pool up.
void set_up_pool() {
    thread_local PoolRelease release;
    (void)release;
    if (freeBlocks.count < 0) freeBlocks.count = 0;
}

VcfTextBlock* take_pooled_block() {
    if (!freeBlocks.head) return new_block(POOLED_BLOCK_SIZE);
    VcfTextBlock* block = std::exchange(freeBlocks.head, freeBlocks.head->next);
    --freeBlocks.count;
    return block;
}

// Blocks bigger than a pooled one, and blocks given back on a thread without
// a pool, are freed instead.
void give_block(VcfTextBlock* block) {
    if (freeBlocks.count < 0 || block->capacity + sizeof(VcfTextBlock) > POOLED_BLOCK_SIZE) {
        ::operator delete(block);
        return;
    }
    block->next = freeBlocks.head;
    freeBlocks.head = block;
    ++freeBlocks.count;
}

void reset_block(VcfTextBlock* block) {
    block->next = nullptr;
    block->used = 0;
    block->minPos = UINT32_MAX;
    block->maxEnd = 0;
}

[[noreturn]] void throw_open_error(const char* reason, const std::string& path) {
    throw std::runtime_error(reason + path);
}

// A POS of 1 to 2^31 - 1 digits and nothing else.
bool parse_position(const char* text, int32_t& pos) {
    if (*text < '0' || *text > '9') return false;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) return false;
    }
    if (*text != '\0' || value == 0) return false;
    pos = int32_t(value - 1);
    return true;
}

// The value of INFO's END= item (at the column's start or after a ';'), or
// fallback without one; false when the value is no position (1 to
// 2^31 - 1, digits up to the next ';' or the column's end).
bool info_end(const char* info, uint32_t fallback, uint32_t& end) {
    end = fallback;
    for (const char* item = info; item;) {
        if (std::strncmp(item, "END=", 4) == 0) {
            int64_t value = 0;
            const char* digit = item + 4;
            for (; *digit >= '0' && *digit <= '9'; ++digit) {
                value = value * 10 + (*digit - '0');
                if (value > INT32_MAX) return false;
            }
            if (digit == item + 4 || (*digit != '\0' && *digit != ';') || value == 0) return false;
            end = uint32_t(value);
            return true;
        }
        item = std::strchr(item, ';');
        if (item) ++item;
    }
    return true;
}
}  // namespace

VCFCache::VCFCache(const char* path) : filePath(path) {
    handle = open_iohandle(path, "r");
    if (!handle) throw_open_error("Failed to open vcf file ", filePath);
    const auto* bgzf = dynamic_cast<const BGZFHandle*>(handle.get());
    compressed = bgzf != nullptr;
    // A file cut at a block border and indexed again would read as whole:
    // every look-up ends where the index does, before the end of the data,
    // where the reading itself would see the cut.
    if (bgzf && is_bgzf_file(path) && !bgzf->ends_with_eof_block())
        throw std::runtime_error("Truncated vcf file " + filePath + ": no end-of-file block");
    checkVcfFileFormat(handle.get(), path);
    // The reason a load fails is part of the one message: the run's
    // set-up opens an input more than once, checks that let the failure
    // pass included.
    std::unique_ptr<GenomeIndex> loaded = create_input_genome_index(path, GenomeIndex::Options{});
    std::string failure;
    if (!loaded->load(path, &failure)) throw_open_error("Failed to load index for ", filePath + ": " + failure);
    indexFile = loaded->indexPath(path);
    checkIndexContigs(*loaded);
    index = std::move(loaded);
    set_up_pool();
}

// A damaged contig name in an index would hide that contig's records: every
// look-up of it would find nothing, without a word. So the line where the
// records of each contig of the index begin must be of that contig; where
// that line tells nothing, the header must list the contig (when it lists
// any). A header that merely misses a contig of the data is no error.
void VCFCache::checkIndexContigs(const GenomeIndex& loaded) {
    VCFHeader header;
    seekTo(0);
    header.parse(handle.get());
    std::set<std::string, std::less<>> listed;
    for (const auto& [assembly, contigs] : header.getContigs())
        for (const Contig& contig : contigs)
            if (contig.name) listed.insert(contig.name);
    // An index of a longer file points past this one's end, where reading
    // finds no records and would end the contig early without a word.
    struct stat status;
    const bool regular = stat(filePath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    int64_t last = -1;  // where the index ends the file's records
    if (regular) {
        for (const Contig& contig : loaded.contigs()) {
            const GenomeIndex::ContigIndex* entry = loaded.find(contig.name);
            if (!entry || entry->record_count() == 0) continue;
            last = std::max(last, entry->end_offset());
            const int64_t end = compressed ? entry->end_offset() >> 16 : entry->end_offset();
            if (end > int64_t(status.st_size))
                throwMisfit("it places the records of contig " + std::string(contig.name) + " past the file's end");
        }
    }
    std::string line;
    for (const Contig& contig : loaded.contigs()) {
        const GenomeIndex::ContigIndex* entry = loaded.find(contig.name);
        if (!entry || entry->record_count() == 0) continue;
        seekToIndexed(entry->begin_offset());
        if (read_whole_line(handle.get(), line) < 0) throwReadError();
        const std::string_view text = line_text(line);
        const bool dataLine = !text.empty() && text[0] != '#';
        const std::string_view chrom = text.substr(0, text.find('\t'));
        if (dataLine && chrom == contig.name) continue;
        if (!listed.empty() && !listed.count(contig.name))
            throw std::runtime_error("Corrupted index file " + indexFile + ": contig " + contig.name +
                                     " is not in the header of " + filePath);
        if (dataLine)
            throw std::runtime_error("Corrupted index file " + indexFile + ": the records of contig " + contig.name +
                                     " begin with a line of contig " + std::string(chrom));
    }
    if (compressed && regular) checkNothingAfterTheIndexedRecords(last, int64_t(status.st_size));
}

// The index of a file that has since grown at its end fits every other
// check here (bgzip writes the same blocks for the same first lines), and
// every look-up past its last record would find nothing. So where it says
// the records end, a block of the file must start or go on, and reading on
// from there must find no record. A handle of its own keeps a failed read
// from the file's.
void VCFCache::checkNothingAfterTheIndexedRecords(int64_t last, int64_t size) {
    // The end of a file without its end-of-file block is its size.
    if (last < 0 || (last >> 16) >= size) return;
    const std::unique_ptr<IOHandle> probe = handle->clone();
    if (!probe) throw_open_error("Failed to open vcf file ", filePath);
    if (probe->seek(last, SEEK_SET) < 0) throwMisfit("it ends the records where no block of the file is");
    std::string line;
    int64_t at = last;
    for (;;) {
        const ssize_t n = read_whole_line(probe.get(), line);
        if (n < 0) throwMisfit("it ends the records where no block of the file is");
        if (n == 0) {
            // An empty block ends a bgzip member, not the file: `bgzip -c >>`
            // appends members after it.
            const int64_t next = probe->seek(0, SEEK_CUR);
            if (next <= at || (next >> 16) >= size) return;
            at = next;
            continue;
        }
        const std::string_view text = line_text(line);
        if (!text.empty() && text[0] != '#') throwMisfit("the file holds records after the last one it indexes");
    }
}

VCFCache::VCFCache(const VCFCache& other)
    : filePath(other.filePath),
      indexFile(other.indexFile),
      index(other.index),
      compressed(other.compressed),
      blockSize(other.blockSize) {
    handle = other.handle->clone();
    if (!handle) throw_open_error("Failed to open vcf file ", filePath);
    set_up_pool();
}

VCFCache::~VCFCache() { clearCache(); }

void VCFCache::readHeader(VCFHeader& header) {
    const int64_t here = handle->tell();
    if (here < 0) throwReadError();
    seekTo(0);
    header.parse(handle.get());
    seekTo(here);
}

void VCFCache::setContig(const char* contig) {
    const GenomeIndex::ContigIndex* entry = contig ? index->find(contig) : nullptr;
    if (entry == current) return;
    current = entry;
    windowStart = loadedEnd = 0;
    clearCache();
}

void VCFCache::advance(uint32_t start, uint32_t end) {
    if (windowStart < start) {
        releaseBefore(start);
        windowStart = start;
    }
    if (loadedEnd < end) {
        const uint32_t from = std::max(loadedEnd, windowStart);
        const uint32_t to = uint32_t(std::min<uint64_t>(std::max<uint64_t>(end, uint64_t(from) + READ_AHEAD), UINT32_MAX));
        load(from, to);
        loadedEnd = to;
    }
}

void VCFCache::fetch(uint32_t start, uint32_t end, std::vector<const VCFRecord*>& out) const {
    for (size_t i = firstRecord; i < records.size(); ++i) {
        const VCFRecord& rec = records[i];
        if (int64_t(rec.pos) >= int64_t(end)) break;
        if (rec.end > start) out.push_back(&rec);
    }
}

void VCFCache::clearCache() {
    while (firstBlock) give_block(std::exchange(firstBlock, firstBlock->next));
    lastBlock = nullptr;
    blockCount = 0;
    records.clear();
    firstRecord = 0;
}

bool VCFCache::findRecordFrom(const char* contig, uint32_t start, uint32_t& found) {
    setContig(nullptr);  // the reads below move the handle
    const GenomeIndex::ContigIndex* entry = index->find(contig);
    if (!entry) return false;
    std::vector<GenomeIndex::Chunk> chunks;
    if (entry->query(start, LOCUS_MAX, chunks) == 0) return false;
    const int64_t bound = entry->start_bound(start);
    std::string text;
    for (const GenomeIndex::Chunk& chunk : chunks) {
        if (chunk.end <= bound) continue;
        const int64_t from = std::max(chunk.start, bound);
        seekToIndexed(from);
        for (int64_t here = from; here < chunk.end; here = handle->tell()) {
            if (here < 0) throwReadError();
            const ssize_t n = read_whole_line(handle.get(), text);
            if (n < 0) throwReadError();
            if (n == 0) break;
            text.resize(line_text(text).size());
            if (text.empty() || text[0] == '#') continue;
            VCFRecord rec;
            const char* fault = nullptr;
            if (parseLine(rec, text.data(), &fault) != 0) throwCorrupted(rec, fault);
            if (std::strcmp(rec.chrom(), contig) != 0) throw std::runtime_error("Corrupted index for " + filePath);
            if (uint32_t(rec.pos) >= start) {
                found = uint32_t(rec.pos);
                return true;
            }
        }
    }
    return false;
}

int VCFCache::parseLine(VCFRecord& rec, char* line, const char** fault) {
    auto refuse = [&](const char* why) {
        if (fault) *fault = why;
        return -1;
    };
    char* chromEnd = std::strchr(line, '\t');
    if (!chromEnd) return refuse("fewer than three columns");
    char* posEnd = std::strchr(chromEnd + 1, '\t');
    if (!posEnd) return refuse("fewer than three columns");
    *chromEnd = *posEnd = '\0';
    if (!parse_position(chromEnd + 1, rec.pos)) return refuse("a POS that is no position");
    rec.line = line;
    char* cursor = posEnd + 1;
    rec.col[0] = int32_t(cursor - line);
    for (int c = 1; c < VCFRecord::COLUMNS; ++c) {
        char* tab = std::strchr(cursor, '\t');
        if (!tab) {
            const int32_t lineEnd = int32_t(cursor + std::strlen(cursor) - line);
            std::fill(rec.col + c, rec.col + VCFRecord::COLUMNS, lineEnd);
            break;
        }
        *tab = '\0';
        cursor = tab + 1;
        rec.col[c] = int32_t(cursor - line);
    }
    // A line cut short is no record: without REF it would cover no base,
    // and a cut END would end before it begins.
    const size_t refLength = std::strlen(rec.column(VCFRecord::REF));
    if (refLength == 0) return refuse("no REF");
    rec.refLength = int32_t(refLength);
    rec.altIsNonRef = std::strcmp(rec.column(VCFRecord::ALT), "<NON_REF>") == 0;
    const uint32_t refEnd = uint32_t(std::min<uint64_t>(uint64_t(rec.pos) + refLength, UINT32_MAX));
    if (!info_end(rec.column(VCFRecord::INFO), refEnd, rec.end)) return refuse("an END that is no position");
    if (rec.end <= uint32_t(rec.pos)) return refuse("an END before its POS");
    return 0;
}

void VCFCache::load(uint32_t from, uint32_t to) {
    if (!current) return;
    // The member keeps its chunk vector's room from load to load.
    ReadRanges& ranges = readRanges;
    ranges.chunks.clear();
    ranges.next = 0;
    ranges.end = 0;
    ranges.continuing = false;
    bool reading = startRead(from, to, ranges);
    while (reading && from < to) reading = fillBlock(from, to, ranges);
}

void VCFCache::seekToIndexed(int64_t offset) {
    if (handle->seek(offset, SEEK_SET) < 0) throwMisfit(handle->strerror());
    // The byte before a line is a line feed. Where offset is a block's
    // first byte that byte lies in the block before, which is not looked
    // for: the block itself was found where the index said.
    const bool blockStart = compressed ? (offset & 0xffff) == 0 : offset == 0;
    if (blockStart) return;
    char before = 0;
    if (handle->seek(offset - 1, SEEK_SET) < 0 || handle->read(&before, 1) != 1 ||
        handle->seek(offset, SEEK_SET) < 0)
        throwMisfit(handle->strerror());
    if (before != '\n') throwMisfit("it points inside a line");
}

// Where the line's place is known, its contig and position and the fault
// are named.
void VCFCache::throwCorrupted(const VCFRecord& rec, const char* fault) const {
    if (rec.line)
        throw std::runtime_error("Corrupted vcf file " + filePath + ": the record at " + rec.chrom() + ":" +
                                 std::to_string(int64_t(rec.pos) + 1) + " has " + fault);
    throw std::runtime_error("Corrupted vcf file " + filePath);
}

void VCFCache::throwMisfit(const std::string& why) const {
    throw std::runtime_error("Index " + indexFile + " does not fit " + filePath + ": " + why);
}

bool VCFCache::startRead(uint32_t& from, uint32_t to, ReadRanges& ranges) {
    if (size() > 0) {
        const VCFRecord& last = records.back();
        if (int64_t(from) <= int64_t(last.pos) || from == loadedEnd) {
            // The next line of the file follows the last record kept.
            ranges.continuing = true;
            ranges.end = current->end_offset();
            ranges.next = 0;
            from = std::max<uint32_t>(from, uint32_t(last.pos));
            return true;
        }
    }
    clearCache();
    if (current->query(from, to, ranges.chunks) == 0 || ranges.chunks.empty()) return false;
    seekToIndexed(ranges.chunks.front().start);
    ranges.end = ranges.chunks.front().end;
    ranges.next = 1;
    return true;
}

bool VCFCache::reachRange(ReadRanges& ranges) {
    const int64_t here = handle->tell();
    if (here < 0) throwReadError();
    if (here < ranges.end) return true;
    if (ranges.continuing || ranges.next >= ranges.chunks.size()) return false;
    const GenomeIndex::Chunk& chunk = ranges.chunks[ranges.next++];
    if (chunk.start != here) seekToIndexed(chunk.start);
    ranges.end = chunk.end;
    return true;
}

bool VCFCache::fillBlock(uint32_t& from, uint32_t to, ReadRanges& ranges) {
    // However the fill ends, a failure included, the block is listed (given
    // back when empty): records taken from it point into its text.
    struct Listing {
        VCFCache& cache;
        VcfTextBlock* block;
        ~Listing() { cache.appendBlock(block); }
    } listing{*this, takeBlock()};
    VcfTextBlock* block = listing.block;
    bool reading = true;
    for (;;) {
        if (!reachRange(ranges)) {
            reading = false;
            break;
        }
        const size_t room = block->capacity - 1 - block->used;
        if (room == 0) break;
        char* line = block->text() + block->used;
        const int64_t lineStart = handle->tell();
        const size_t n = readLine(line, room, lineStart);
        if (n == 0) {
            reading = false;
            break;
        }
        if (line[n - 1] != '\n' && n == room) {
            // The line goes on: into the next block, or into a bigger one
            // when even an empty block cannot hold it.
            seekTo(lineStart);
            if (block->used == 0) {
                if (blockSize >= LARGEST_BLOCK_SIZE)
                    throw std::runtime_error("Cannot handle vcf lines longer than " + std::to_string(room));
                blockSize = blockSize == 0 ? FIRST_HEAP_BLOCK_SIZE : blockSize * 2;
            }
            break;
        }
        // The last line of a file may lack its line feed; a CR before the
        // line feed (a file written with CRLF line ends) is no part of the
        // last column either.
        size_t length = line[n - 1] == '\n' ? n - 1 : n;
        if (length > 0 && line[length - 1] == '\r') --length;
        line[length] = '\0';
        const LineResult result = takeLine(block, line, from, to, ranges);
        if (result == LineResult::KEPT) block->used += uint32_t(n);
        if (result == LineResult::STOP) {
            seekTo(lineStart);
            reading = false;
            break;
        }
    }
    return reading;
}

size_t VCFCache::readLine(char* line, size_t room, int64_t lineStart) {
    size_t length = 0;
    int64_t here = lineStart;
    for (;;) {
        const ssize_t n = handle->read_until(line + length, room - length, '\n');
        if (n < 0) throwReadError();
        length += size_t(n);
        if (length == room || (length > 0 && line[length - 1] == '\n')) return length;
        // A BGZF read stops at an empty block, which files joined with cat
        // hold between their parts; only a read that did not move is the end.
        const int64_t after = handle->tell();
        if (after < 0) throwReadError();
        if (n == 0 && after == here) return length;
        here = after;
    }
}

VCFCache::LineResult VCFCache::takeLine(VcfTextBlock* block, char* line, uint32_t& from, uint32_t to,
                                        ReadRanges& ranges) {
    if (line[0] == '#') return LineResult::SKIPPED;
    VCFRecord rec;
    const char* fault = nullptr;
    if (parseLine(rec, line, &fault) != 0) throwCorrupted(rec, fault);
    if (std::strcmp(rec.chrom(), current->contig().c_str()) != 0)
        throw std::runtime_error("Corrupted index for " + filePath);
    if (rec.end <= from) {
        if (ranges.continuing)
            throw std::runtime_error("Unsorted vcf file " + filePath + ": the record at " + rec.chrom() + ":" +
                                     std::to_string(int64_t(rec.pos) + 1) + " ends before " +
                                     std::to_string(int64_t(from) + 1) + ", where an earlier record starts");
        return LineResult::SKIPPED;
    }
    if (uint32_t(rec.pos) >= to && block->used == 0) return LineResult::STOP;
    pushRecord(rec);
    block->minPos = std::min(block->minPos, uint32_t(rec.pos));
    block->maxEnd = std::max(block->maxEnd, rec.end);
    from = uint32_t(rec.pos);
    if (!ranges.continuing) {
        // From the first record kept on, the file is read in order up to
        // the contig's end, whatever the index ranges said.
        ranges.continuing = true;
        ranges.end = current->end_offset();
    }
    return LineResult::KEPT;
}

VcfTextBlock* VCFCache::takeBlock() const {
    VcfTextBlock* block = blockSize == 0 ? take_pooled_block() : new_block(size_t(blockSize));
    reset_block(block);
    return block;
}

void VCFCache::appendBlock(VcfTextBlock* block) {
    if (block->used == 0) {
        give_block(block);
        return;
    }
    if (lastBlock)
        lastBlock->next = block;
    else
        firstBlock = block;
    lastBlock = block;
    ++blockCount;
}

void VCFCache::releaseBefore(uint32_t start) {
    while (firstBlock && firstBlock->maxEnd <= start) {
        const char* textEnd = firstBlock->text() + firstBlock->used;
        while (firstRecord < records.size() && records[firstRecord].line >= firstBlock->text() &&
               records[firstRecord].line < textEnd)
            ++firstRecord;
        give_block(std::exchange(firstBlock, firstBlock->next));
        --blockCount;
    }
    if (!firstBlock) lastBlock = nullptr;
    if (firstRecord == records.size()) {
        records.clear();
        firstRecord = 0;
    }
}

void VCFCache::pushRecord(const VCFRecord& rec) {
    // Reclaiming the front only once it is half the vector keeps each
    // record's share of the moving constant.
    if (records.size() == records.capacity() && firstRecord > 0 && firstRecord >= records.size() / 2) {
        records.erase(records.begin(), records.begin() + ptrdiff_t(firstRecord));
        firstRecord = 0;
    }
    records.push_back(rec);
}

void VCFCache::seekTo(int64_t offset) {
    if (handle->seek(offset, SEEK_SET) < 0) throwReadError();
}

void VCFCache::throwReadError() const {
    throw std::runtime_error("Error reading vcf file " + filePath + ", " + handle->strerror());
}
