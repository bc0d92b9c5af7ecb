#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/ScoreInfo.h"
#include "readdata/reads/Read.h"

struct VCFRecord;

// Read names packed one after another into blocks of 1 MiB instead of being
// allocated one by one; a name longer than a block gets a block of its own.
class NameBlocks {
public:
    static constexpr size_t kBlockSize = 1048576;

    // Room for length bytes and a terminator, which the caller fills; stays
    // valid until clear() or destruction.
    char* reserve(size_t length);
    // Forgets every name; the first block is kept for the next names.
    void clear();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Block> blocks_;
    size_t used_ = 0;  // bytes taken of the last block
};

// Finds the score-info record of a read's mate, written by the first run of
// duplicate marking. Read-only once loaded.
class MateInfoImpl {
public:
    virtual ~MateInfoImpl() = default;
    // The record of read's mate, or null when the file has none.
    virtual const ScoreInfo* lookup(const Read& read) const = 0;
    // Of the records stored at a position in [from, to) of contig, those
    // that name no read of reads although reads start at their position. A
    // record names the read that starts at its key's position, with its
    // name and first-in-pair bit; a file made from the input names reads it
    // has. reads: in start order, every read that starts in [from, to).
    virtual uint64_t foreign_records(int32_t contig, uint32_t from, uint32_t to, const ReadList& reads) const = 0;

protected:
    struct Entry {
        ScoreInfoKey key;
        ScoreInfo info;
    };
    // Sorts the entries by key; of equal keys the one added first stays.
    static void keep_first_of_each_key(std::vector<Entry>& entries);
    static const ScoreInfo* find(const std::vector<Entry>& entries, const ScoreInfoKey& key);
    static uint64_t count_foreign(const std::vector<Entry>& entries, uint32_t from, uint32_t to,
                                  const ReadList& reads);
};

// Throws std::invalid_argument "Dedup: Cannot open score info file P,
// <reason>" (errno's text) for a score info file that cannot be opened.
[[noreturn]] void throw_score_info_unopened(const std::string& path);

// The "table" files of a run, all loaded once before the traversal and then
// shared read-only by every engine. A record is stored under the writing
// read's contig and start; its mate asks with its own mate fields.
class MateInfoByMap : public MateInfoImpl {
public:
    // files must outlive the object; contig_count is the size of the run's
    // merged contig list, which the writing run must have had too.
    MateInfoByMap(const std::vector<std::string>* files, size_t contig_count);

    // Reads every file in list order; of two records of one read the first
    // file's stays. Throws std::invalid_argument "Dedup: Cannot open score
    // info file P, <reason>" for a file that cannot be opened and
    // std::runtime_error naming the file for a damaged one. Timer
    // "loadScoreInfo".
    void load();
    const ScoreInfo* lookup(const Read& read) const override;
    uint64_t foreign_records(int32_t contig, uint32_t from, uint32_t to, const ReadList& reads) const override;

private:
    void load_file(const std::string& path);

    const std::vector<std::string>* files_;
    std::vector<std::vector<Entry>> by_contig_;
    NameBlocks names_;
};

// The "vcf" records of the current window, refilled at every step of one
// engine from the score-info readers. A line sits at the position of the
// read that will ask for it.
class MateInfoByVcf : public MateInfoImpl {
public:
    // Replaces the contents with records (readers in order, records in file
    // order). Throws std::runtime_error "Dedup: score_info format changed.
    // Please rerun algo ZuvirAdadodevu." for an INFO of six fields, "Dedup:
    // score info fie is in incorrect format or corrupted" for any other
    // count but five.
    void load(const std::vector<const VCFRecord*>& records);
    const ScoreInfo* lookup(const Read& read) const override;
    // The records are the window's contig's: contig is not looked at.
    uint64_t foreign_records(int32_t contig, uint32_t from, uint32_t to, const ReadList& reads) const override;

private:
    void add(const VCFRecord& record);

    std::vector<Entry> entries_;
    NameBlocks names_;
    std::vector<char> info_;  // the INFO text being split
    std::vector<char*> fields_;
};
