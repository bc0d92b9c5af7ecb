#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Locus.h"
#include "readdata/genome/Contig.h"
#include "readdata/io/IOHandle.h"

// The region index of a position-sorted data file (VCF text, plain or BGZF):
// per contig a ContigIndex maps genomic ranges to byte ranges of the file, so
// that a reader seeks straight to a region's records. Offsets are BGZF
// virtual offsets for BGZF data and byte offsets for plain files.
//
// Writers build it while they write (one ContigIndex per contig, fed each
// record after its text) and join the contig indexes of per-piece files as
// those are appended to the output. load() and save() print one line on
// standard error when they fail (load() hands it to its caller instead when
// asked) and answer false; only a broken caller contract throws.
class GenomeIndex {
public:
    struct Options {
        std::string preset;       // format name of a .tbi header: "vcf", "sam", "bed", "gff" or empty
        bool noOptimize = false;  // save as built: no bin compression or merging; keep empty contigs
        bool largeBins = false;   // a LinearIndex uses bins of 128000 bases instead of 8000
    };

    // A half-open range [start, end) of file offsets.
    struct Chunk {
        int64_t start = 0;
        int64_t end = 0;
        bool operator==(const Chunk&) const = default;
    };

    class ContigIndex {
    public:
        explicit ContigIndex(std::string name) : name(std::move(name)) {}
        virtual ~ContigIndex() = default;
        ContigIndex(const ContigIndex&) = delete;
        ContigIndex& operator=(const ContigIndex&) = delete;

        // Appends ranges holding every record that overlaps [begin, end):
        // sorted and not overlapping, possibly holding other records too.
        // 0 when out is still empty, else 1.
        virtual int query(Locus begin, Locus end, std::vector<Chunk>& out) const = 0;
        // No record that starts at or after begin lies before this offset:
        // a reader after such records alone skips the part of query's
        // ranges before it. The contig's data start where the index tells
        // no more.
        virtual int64_t start_bound(Locus) const { return beginOffset; }
        // The contig's data starts at offset.
        void init(int64_t offset) { beginOffset = endOffset = offset; }
        // After the contig's last record in its file.
        virtual void endBlock() = 0;
        // One record [start, end) whose text ends at offset; starts must not
        // go down.
        virtual void add(uint32_t start, uint32_t end, int64_t offset) = 0;
        // Joins the index of a piece file whose bytes [other's begin, other's
        // end) were just appended to this contig's file; map (filled by the
        // copy) says where they landed, an empty one that they follow this
        // index's end. other must be of the same kind.
        virtual void add(const ContigIndex& other, const BlockMap& map) = 0;
        // Whether add(other, map) takes other: the same kind (and, for a
        // .idx with records, the same bin width). Loaded files are checked
        // with it before they are joined.
        virtual bool joins(const ContigIndex& other) const = 0;
        // Forgets the first n records, whose text lies before offset.
        virtual void adjust(int n, int64_t offset) = 0;

        const std::string& contig() const { return name; }
        int64_t begin_offset() const { return beginOffset; }
        int64_t end_offset() const { return endOffset; }
        uint32_t last_start() const { return pos; }
        int32_t record_count() const { return count; }

    protected:
        // A contract failure unless start >= pos.
        void check_start(uint32_t start) const;
        void note_record(uint32_t start, int64_t offset) {
            endOffset = offset;
            pos = start;
            ++count;
        }

        std::string name;
        int64_t beginOffset = 0;
        int64_t endOffset = 0;  // just after the last record added
        uint32_t pos = 0;       // start of the last record added
        int32_t count = 0;
    };

    explicit GenomeIndex(const Options& options);
    virtual ~GenomeIndex() = default;
    GenomeIndex(const GenomeIndex&) = delete;
    GenomeIndex& operator=(const GenomeIndex&) = delete;

    // A new empty index of the same kind with this contig list (empty
    // entries) and header, ready to receive joined contig indexes.
    virtual std::unique_ptr<GenomeIndex> clone() const = 0;
    virtual std::unique_ptr<ContigIndex> newContigIndex(const char* name) const = 0;
    // Reads the index file next to dataPath into this fresh index. A file
    // that is damaged, truncated or inconsistent is refused whole: false,
    // and the index stays as it was. The one line saying why goes into
    // *failure when given (a reader that opens one input several times
    // reports it once, in its own exception), else onto standard error.
    virtual bool load(const char* dataPath, std::string* failure = nullptr) = 0;
    // Writes the index file next to dataPath and removes a stale index of
    // the other kind there.
    virtual bool save(const char* dataPath) = 0;
    // The index file of dataPath: dataPath with this kind's suffix.
    virtual std::string indexPath(const char* dataPath) const = 0;
    // The first record start (0-based) this kind cannot hold: a .tbi
    // addresses positions below 2^29. Writers check every start against it
    // before they add the record, and refuse the record with
    // beyondLimitMessage; a start at or past it is a contract failure.
    virtual uint64_t startLimit() const { return uint64_t(1) << 32; }
    // "cannot index <contig>:<start + 1> in <index file>: ..." for a start
    // at or past startLimit().
    std::string beyondLimitMessage(const std::string& contig, uint64_t start, const char* dataPath) const;

    // The contig list becomes contigs; names not yet indexed get an empty
    // entry, those already indexed keep theirs.
    void setContigs(const std::vector<Contig>& contigs);
    // Files ci under its name (appended to the contig list when unlisted).
    // A contig indexed twice is a contract failure.
    void addContigIndex(std::unique_ptr<ContigIndex> ci);
    // The end of a contig in the merging protocol: ci is closed and added
    // when it has records or noOptimize is set, else dropped.
    void finishContigIndex(std::unique_ptr<ContigIndex> ci);

    // The contig's index; null when it has none (no records).
    const ContigIndex* find(const std::string& contig) const;
    // Hands the contig's index out (null when none), leaving the contig
    // listed without one: a loaded index whose entries a writer joins into
    // its own output, adjusting them on the way, is dropped afterwards.
    std::unique_ptr<ContigIndex> releaseContigIndex(const std::string& contig);
    const std::vector<Contig>& contigs() const { return contigList; }
    // Records over all contig indexes added or loaded.
    uint32_t total() const { return recordTotal; }
    const Options& options() const { return settings; }

protected:
    // A refused load: line into *failure when given, else onto standard
    // error. False.
    static bool refuse_load(std::string* failure, const std::string& line);
    // Clears everything loaded or added: the contig list and the indexes.
    void reset_contigs();
    ContigIndex* mutable_index(const std::string& contig);
    // Lists contig with length (an empty entry); false when it is listed.
    bool list_contig(const std::string& contig, uint32_t length);
    // Swaps the contigs, indexes and total with other's (a load that
    // succeeded hands over what it built this way).
    void take_contigs(GenomeIndex& other);

    Options settings;
    std::vector<Contig> contigList;  // names point at the keys of indices
    std::map<std::string, std::unique_ptr<ContigIndex>> indices;
    uint32_t recordTotal = 0;
};

// Throws std::logic_error "Assertion failed: <condition>": the caller broke
// a rule of the index (records out of order, a contig indexed twice). Every
// reader and writer checks the bytes it takes in before they reach an index,
// so no input causes it; should one slip through, the run still ends through
// its error path, removing what it wrote, instead of aborting.
[[noreturn]] void genome_index_contract_failure(const char* condition);

// Where an offset x of an appended piece file landed: x + (value - key) of
// the greatest key of map not above x; with an empty map, x + shift.
// Offsets rise through a piece, so the segment found last is tried first.
class OffsetTranslation {
public:
    OffsetTranslation(const BlockMap& map, int64_t shift) : map(map), shift(shift) {}
    int64_t operator()(int64_t x);

private:
    const BlockMap& map;
    int64_t shift;
    int64_t segmentBegin = 1;  // the segment [segmentBegin, segmentEnd) found last
    int64_t segmentEnd = 0;
    int64_t segmentShift = 0;
};
