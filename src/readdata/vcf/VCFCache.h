#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFRecord.h"

class VCFHeader;
struct VcfTextBlock;

// The reader of an indexed VCF input (plain text with its .idx, or BGZF with
// its .tbi, whatever the file's name), window by window along one contig at a time. Lines are kept as
// raw text in a chain of text blocks with their columns located but not
// parsed, so a record costs one line read and one scan for TABs; the blocks
// come from a free list of the reading thread and go back to it, so the
// steady state allocates nothing.
//
// An algorithm opens one cache per input in its set-up; every engine reads
// through its own copy, which shares the loaded index but has its own read
// position and blocks. A copy reads through a clone of the original's handle
// and must not outlive it. A cache is used by one thread.
//
// Calling order: per piece setContig; per step advance(range), then fetch
// within that range. The window only moves forward.
//
// Every failure throws std::runtime_error with the reason and the path.
class VCFCache {
public:
    // Opens path, checks that it is a VCF of version 4 and loads its index,
    // each contig of which must point at a line of that contig (where no
    // data line is there to tell, it must be listed in the header).
    explicit VCFCache(const char* path);
    // The same input with the same index, its own read position and an
    // empty cache with no contig.
    VCFCache(const VCFCache& other);
    VCFCache& operator=(const VCFCache&) = delete;
    ~VCFCache();

    // Parses the file's header; the read position is left as it was.
    void readHeader(VCFHeader& header);
    // Makes contig current. A contig the index does not know leaves no
    // contig: later loads read nothing. Another contig than the current one
    // empties the cache and puts the window back to 0.
    void setContig(const char* contig);
    // Releases the leading blocks whose records all end at or before start
    // and loads every record overlapping [start, end) that is not loaded
    // yet; a load reads at least 2000 bases beyond its own start, in whole
    // blocks.
    void advance(uint32_t start, uint32_t end);
    // Appends the cached records overlapping [start, end) in file order.
    // The pointers stay valid until the next advance, setContig or
    // destruction.
    void fetch(uint32_t start, uint32_t end, std::vector<const VCFRecord*>& out) const;
    // Gives every block back and forgets every record.
    void clearCache();
    // The 0-based start of the contig's first record that starts at or
    // after start, read from the ranges the index gives for it, not from
    // the whole contig: false when there is none. Leaves no contig current.
    bool findRecordFrom(const char* contig, uint32_t start, uint32_t& found);

    // Locates the columns of a NUL-terminated data line without its line
    // feed, cutting it at its first nine TABs, and reads POS and the end.
    // 0, or -1 when the line has fewer than three columns, POS is no
    // position, REF is empty or END is no position at or after POS; then
    // fault (when given) gets what is wrong.
    static int parseLine(VCFRecord& rec, char* line, const char** fault = nullptr);

    const GenomeIndex& genomeIndex() const { return *index; }
    const std::string& path() const { return filePath; }
    // Records held now, and the text blocks that hold them.
    size_t size() const { return records.size() - firstRecord; }
    int heldBlocks() const { return blockCount; }

private:
    // A read of file ranges: the ones the index gave, or one range running
    // on to the contig's end once the read continues sequentially.
    struct ReadRanges {
        std::vector<GenomeIndex::Chunk> chunks;
        size_t next = 0;     // the chunk to seek to when the current one ends
        int64_t end = 0;     // end of the current range
        bool continuing = false;
    };
    enum class LineResult { KEPT, SKIPPED, STOP };

    // Refuses an index that names a contig the file does not have.
    void checkIndexContigs(const GenomeIndex& loaded);
    // Refuses an index of a file that has since grown at its end: last is
    // where it ends the records, size the file's.
    void checkNothingAfterTheIndexedRecords(int64_t last, int64_t size);
    void load(uint32_t from, uint32_t to);
    // False when there is nothing to read for [from, to).
    bool startRead(uint32_t& from, uint32_t to, ReadRanges& ranges);
    // Fills one block; false when reading is over.
    bool fillBlock(uint32_t& from, uint32_t to, ReadRanges& ranges);
    // Reads one line, or as much of it as room holds; 0 at the end of data.
    size_t readLine(char* line, size_t room, int64_t lineStart);
    LineResult takeLine(VcfTextBlock* block, char* line, uint32_t& from, uint32_t to, ReadRanges& ranges);
    // False when no range is left.
    bool reachRange(ReadRanges& ranges);
    VcfTextBlock* takeBlock() const;
    void appendBlock(VcfTextBlock* block);
    void releaseBefore(uint32_t start);
    void pushRecord(const VCFRecord& rec);
    void seekTo(int64_t offset);
    // Seeks to where the index says a range of lines begins. A seek that
    // fails there, or that lands inside a line, means that the index is not
    // this file's (a stale one, one of another file): said so, instead of
    // reading from there as if the bytes were lines.
    void seekToIndexed(int64_t offset);
    [[noreturn]] void throwReadError() const;
    [[noreturn]] void throwMisfit(const std::string& why) const;
    // A line that parseLine refused with fault.
    [[noreturn]] void throwCorrupted(const VCFRecord& rec, const char* fault) const;

    std::string filePath;
    std::string indexFile;  // the index's own path, for messages
    std::shared_ptr<const GenomeIndex> index;  // shared with the copies
    std::unique_ptr<IOHandle> handle;
    bool compressed = false;  // read through BGZF, as its bytes tell: offsets are virtual
    const GenomeIndex::ContigIndex* current = nullptr;
    uint32_t windowStart = 0;  // the lowest position still needed
    uint32_t loadedEnd = 0;    // end of the range loaded so far
    // Records in file order from firstRecord on; the released front is
    // reclaimed in place, so that the vector stops growing.
    std::vector<VCFRecord> records;
    size_t firstRecord = 0;
    VcfTextBlock* firstBlock = nullptr;
    VcfTextBlock* lastBlock = nullptr;
    int blockCount = 0;
    ReadRanges readRanges;  // of the load under way
    // 0: blocks from the thread's pool of 16 KiB blocks; else the size of
    // the heap blocks that a longer line made necessary.
    int blockSize = 0;
};
