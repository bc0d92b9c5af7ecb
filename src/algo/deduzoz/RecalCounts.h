#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/deduzoz/BaqBatch.h"
#include "algo/deduzoz/RecalArguments.h"
#include "algo/deduzoz/RecalEntry.h"

// Quality indexes 0 to 93: plain Phred for substitutions, Phred + 33 (the BI
// and BD text) for insertions and deletions.
inline constexpr int32_t RECAL_QUALITY_COUNT = 94;

// The cells of one event inside a read group's array, and the row widths to
// address them: quality cell q, context cell (q, key), cycle cell (q, key).
struct RecalEventCells {
    RecalEntry* readGroup;
    RecalEntry* quality;
    RecalEntry* context;
    RecalEntry* cycle;
    int32_t contextWidth;  // 4^k + 1, the last column for bases without a context
    int32_t cycleWidth;    // maxCycle - minCycle + 2, the last column out of range

    RecalEntry& contextCell(int32_t q, int32_t key) const { return context[q * contextWidth + key]; }
    RecalEntry& cycleCell(int32_t q, int32_t key) const { return cycle[q * cycleWidth + key]; }
};

// The counting set: per read group one dense array of cells, so that counting
// a base touches fixed offsets without any lookup. The price is 296667 cells
// (about 9 MiB) per read group with the default arguments, allocated only
// once the read group has a counted read.
class RecalCounts {
public:
    explicit RecalCounts(int32_t readGroupCount);

    // The index of a read-group name; an unknown name gets the next index and
    // an empty cell slot.
    int32_t addReadGroup(const std::string& name);

    // Recomputes the cycle bounds, the slot table and the dimensions from the
    // arguments, as after construction. Only while no read group has cells.
    void applyArguments();

    int32_t readGroupCount() const { return int32_t(cells_.size()); }
    // The read group's cells, or null while it has no counts.
    RecalEntry* readGroupCells(int32_t readGroup) const { return cells_[readGroup].get(); }
    // The read group's cells, created reset on first use.
    RecalEntry* ensureReadGroupCells(int32_t readGroup);
    // Where event e's block begins inside a read group's array.
    int32_t eventBlockStart(int event) const;
    RecalEventCells eventCells(RecalEntry* readGroupCells, int event) const;
    // The cycle-slot array of a read: reverse strand and second of pair select it.
    const int32_t* readCycleSlots(bool reverse, bool secondOfPair) const {
        return cycleSlots.data() + size_t(int(reverse) + 2 * int(secondOfPair)) * size_t(arguments.maximum_cycle_value);
    }

    RecalArguments arguments;
    std::vector<int32_t> cycleSlots;

    // Base alignment quality model.
    double gapOpenProbability = 1e-4;
    double gapExtensionProbability = 0.1;
    int32_t bandWidth = 7;
    // The model's band must span the length difference of window and query,
    // so its work grows with the read's deletions: 75M20000D75M cost 13 s and
    // 350 MB. A read whose window and aligned query differ by more than this
    // is refused, as a read that skips reference (N) is never counted.
    int32_t maxLengthDifference = 100;
    int8_t minBaseQuality = 4;
    // Per quality 0..93: {p / 3, 1 - p}, p the error probability of the
    // quality raised to at least minBaseQuality.
    std::array<std::array<double, 2>, RECAL_QUALITY_COUNT> emissionPairs;

    int32_t minCycle = 0;
    int32_t maxCycle = 0;
    std::vector<std::string> readGroupNames;

    int32_t qualityCount = RECAL_QUALITY_COUNT;
    int32_t mismatchContextCells = 0;
    int32_t indelContextCells = 0;
    int32_t cycleCells = 0;
    int32_t eventBlockCells[RECAL_EVENT_COUNT] = {0, 0, 0};
    int32_t cellsPerReadGroup = 0;

    // Qualities up to this merge for free in quantization; bases below it are
    // not counted.
    int32_t minInterestingQuality = 6;

    // Fractional errors of one read (FractionalErrors.cpp). Flags and element
    // list are those of the counting walk; the result points at the three
    // arrays of fractional errors (M, I, D), or is null when the read must not
    // be counted (excluded or too-close reads, fewer than two aligned bases,
    // deletions past maxLengthDifference). alignStartOffset is alignStart's
    // offset in the reference window; [firstAligned, alignedEnd) the read
    // positions of the first M or I element and after the last.
    const double* const* computeFractionalErrors(int32_t queryLength, const uint8_t* qualities, const char* bases,
                                                 const char* reference, int32_t referenceLength,
                                                 const int32_t* elementKinds, const int32_t* elementLengths,
                                                 int32_t elementCount, int32_t alignStartOffset, int32_t firstAligned,
                                                 int32_t alignedEnd, bool excluded, bool tooClose);
    // The banded pair HMM of base alignment quality: per query base its MAP
    // state (4 (k - 1) for a match to window base k, one more for an insertion
    // after it) and its alignment quality.
    void computeBaq(const char* reference, int32_t referenceLength, const char* query, int32_t queryLength,
                    const uint8_t* qualities, int32_t* states, uint8_t* alignmentQualities);
    // Whether the model refuses a query of alignedLength bases for its
    // window: one base alone, or a length difference past maxLengthDifference.
    bool modelRefuses(int32_t referenceLength, int32_t alignedLength) const;
    // Models computed ahead for a stretch of reads. While plannedBaqJob names
    // a job whose inputs are the read's, computeFractionalErrors takes its
    // result instead of computing it; otherwise it computes.
    BaqBatch baqBatch;
    int32_t plannedBaqJob = -1;
    // Grows the per-read storage to queryLength bases; never shrinks it.
    void reserveReadStorage(int32_t queryLength);

    // Files (RecalTableFile.cpp, RecalPartFile.cpp). writeTable writes the
    // table file, or with binaryPart the part file; an empty path writes
    // nothing; a file that cannot be written throws std::runtime_error.
    // loadPart reads a part file into this set's arguments and dimensions
    // and returns its cell arrays by read-group index (null for a group
    // without cells); it throws std::runtime_error naming the file when the
    // file is unreadable, cut or inconsistent, and then leaves the set as
    // it was. After the first part, every part must have the same arguments
    // and dimensions, and the same read-group name at each index.
    void writeTable(const std::string& path, bool binaryPart);
    std::vector<std::unique_ptr<RecalEntry[]>> loadPart(const std::string& path);
    // Adds the cell arrays of a loaded part by read-group index: a group
    // without cells takes the array over, otherwise observations and errors
    // add up. The arrays are consumed. Throws std::invalid_argument when
    // there are more arrays than read groups (loadPart makes room for them).
    void addPart(std::vector<std::unique_ptr<RecalEntry[]>>& arrays);
    // Adds other's counts by read-group index, as addPart adds a part: a
    // group without cells takes other's array over, otherwise observations
    // and errors add up. other's arrays are consumed. Both sets must have
    // the same arguments; other may not have more read groups.
    void merge(RecalCounts& other);

    // Counting (RecalCounting.cpp).

    // A known variant site of a step, as offsets from the step's lowest read
    // start.
    struct SiteInterval {
        int32_t start = 0, end = 0;
    };
    // Per read group of the merged header: its table index and platform
    // index, both -1 when its reads are not counted.
    struct ReadGroupPair {
        int32_t tableIndex = -1;
        int32_t platformIndex = -1;
    };
    // What the block walk of prepareRead learns of a read. Positions are
    // 64-bit so that a read placed past a contig's end cannot wrap.
    struct PreparedRead {
        bool leadingClip = false;   // bases before the first aligned block
        bool trailingClip = false;  // bases after the last one
        int64_t alignStart = 0, alignEnd = 0;
        int32_t queryStart = 0, queryLength = 0;  // after trimmed bases are dropped
        bool leadingSoftClip = false;             // a leading S element was recorded
        int32_t elementsBeforeTrailingClip = 0;
        int32_t leadingDeletions = 0;  // 0 or 1
        int64_t windowStart = 0, windowEnd = 0;  // of the alignment-quality model
        bool tooClose = false;  // the window would pass the contig's end
    };
    // The read's element list (into kinds/lengths when given, each with room
    // for n_cigar + 2 elements) and its ranges. Returns the element count, or
    // -1 when the read has no aligned block.
    int32_t prepareRead(const class Read& read, int64_t contigLength, int32_t* kinds, int32_t* lengths,
                        PreparedRead& prepared) const;
    // Sets the known-site byte of every query base that an interval (offsets
    // from lo) covers.
    void markKnownSites(const int32_t* kinds, const int32_t* lengths, int32_t count, const SiteInterval* intervals,
                        size_t intervalCount, int32_t maskLength, int64_t alignStartFromLo, int64_t alignedLength,
                        int64_t readStartFromLo, int64_t readSpan);
    // Counts the reads of one step. reference holds referenceLength bases
    // from lo - referenceOffset; pairs is indexed by read-group header index.
    // A discrete-platform read longer than maximum_cycle_value throws
    // std::runtime_error.
    void countReads(int64_t lo, int64_t referenceOffset, const char* reference, int64_t referenceLength,
                    const SiteInterval* intervals, size_t intervalCount, const std::vector<class Read*>& reads,
                    int32_t longestElementCount, int64_t contigLength, const ReadGroupPair* pairs,
                    size_t pairCount);
    // One read of a step as counting takes it, soft clips cut: its core
    // element list (count entries at kinds/lengths, inside elementKinds and
    // elementLengths, so valid until the next read) and the rest of
    // countRead's arguments.
    struct StepRead {
        const char* reference = nullptr;  // the model's window; null when it is outside the step's buffer
        int32_t windowLength = 0;
        const int32_t* kinds = nullptr;
        const int32_t* lengths = nullptr;
        int32_t count = 0;
        PreparedRead prepared;
        bool excluded = false, reverse = false, secondOfPair = false;
        int32_t queryLength = 0;
        const char* bases = nullptr;
        const uint8_t* qualities = nullptr;
        const char* insertionQualities = nullptr;
        const char* deletionQualities = nullptr;
        ReadGroupPair pair;
    };
    // Fills out for a read of a step (countReads' arguments); false when
    // the read is not counted.
    bool stepRead(class Read& read, int64_t lo, int64_t referenceOffset, const char* reference,
                  int64_t referenceLength, int32_t longestElementCount, int64_t contigLength,
                  const ReadGroupPair* pairs, size_t pairCount, StepRead& out);
    // Queues the read's model into baqBatch when counting it will need one;
    // its job number, or -1.
    int32_t planBaq(const StepRead& read);
    // One read after its soft clips are cut: reference holds the window's
    // bases, skipMask the known-site byte of each query base. False when
    // the read was not counted.
    bool countRead(const char* reference, uint8_t* skipMask, int32_t windowLength, const int32_t* kinds,
                   const int32_t* lengths, int32_t count, const PreparedRead& prepared, bool excluded, bool reverse,
                   bool secondOfPair, int32_t queryLength, const char* bases, const uint8_t* qualities,
                   const char* insertionQualities, const char* deletionQualities, int32_t tableIndex,
                   int32_t platformIndex);
    // Adds one event's observations and, with errors, its fractional errors
    // over the bases whose skip byte is 0; qualities above maxQuality reach
    // the read-group cell only.
    static void addEventCounts(const uint8_t* qualities, int32_t queryLength, const uint8_t* skipMask,
                               const RecalEventCells& cells, const int32_t* cycleKeys, const int32_t* contextKeys,
                               const double* errors, int32_t maxQuality);
    // addEventCounts of the insertion and the deletion event of a read
    // without errors of either, in one walk over the bases.
    static void addIndelObservations(const uint8_t* insertionQualities, const uint8_t* deletionQualities,
                                     int32_t queryLength, const uint8_t* skipMask, const RecalEventCells& insertion,
                                     const RecalEventCells& deletion, const int32_t* cycleKeys,
                                     const int32_t* contextKeys, int32_t maxQuality);
    // Whether counting can take the read at all: it has base qualities and
    // no reference skip (the alignment-quality band would span the skip).
    static bool isCountable(const class Read& read);

    std::vector<uint8_t> siteMask;  // known sites, then the skip mask
    std::vector<int32_t> elementKinds, elementLengths;
    std::vector<int32_t> cycleKeyStorage, contextKeyStorage;
    std::vector<int32_t> plannedBaqJobs;  // per read of a stretch

    // Per-read work storage, reused from read to read.
    std::vector<int32_t> errorFlags[RECAL_EVENT_COUNT];  // 0 or 1 per query base
    std::vector<double> fractionalErrors[RECAL_EVENT_COUNT];
    std::vector<int32_t> mapStates;
    std::vector<uint8_t> alignmentQualities;
    std::vector<uint8_t> qualityOffsets;
    std::vector<double> forwardCells, backwardCells, emissionCells, rowScales;
    std::vector<uint8_t> referenceCodes, queryCodes;

private:
    std::vector<std::unique_ptr<RecalEntry[]>> cells_;
    // Set by the first part loaded: every later part must match its
    // arguments and dimensions.
    bool partLoaded_ = false;
    double* fractionalErrorArrays_[RECAL_EVENT_COUNT] = {nullptr, nullptr, nullptr};
};
