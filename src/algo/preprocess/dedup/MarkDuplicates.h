#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "algo/preprocess/dedup/DuplicationMetrics.h"
#include "algo/preprocess/dedup/MateInfo.h"
#include "algo/preprocess/dedup/ScoreCollector.h"
#include "base/Histogram.h"
#include "readdata/reads/Read.h"

// One read pair, or one read whose mate's part comes from the score-info
// file: both runs of a long-range pair build the same record.
struct PairEnd {
    int32_t library = 0;
    int32_t score = 0;
    int32_t pos1 = 0;  // unclipped 5' position of the first end
    int32_t pos2 = 0;
    int32_t contig2 = 0;
    int32_t read_group = -1;  // of read1, else of read2: optical clusters stay within one
    Read* read1 = nullptr;    // the fetched read at each end, if any
    Read* read2 = nullptr;
    uint8_t orientation = 0;  // bit 0: first end reverse; bit 1: second end reverse
    uint8_t dupOfNext = 0;
    uint8_t notInScoreMap = 0;
};

// One read decided alone, on its own 5' end.
struct FragmentEnd {
    int32_t library = 0;
    int32_t pos = 0;
    int32_t score = 0;
    int32_t ordinal = 0;
    uint8_t strand = 0;
    uint8_t dupOfNext = 0;
    uint8_t hasMappedMate = 0;
    Read* read = nullptr;
};

// What one marking call sees besides its reads. The windows are [a, b);
// low <= a reaches back over a gap before an interval.
struct MarkingWindow {
    int32_t low = 0;
    int32_t a = 0;
    int32_t b = 0;
};

// The duplicates of a window: the reads of a group of pairs with the same
// library, 5' ends and orientation but the best, and the single reads
// stacked on a kept end or on each other. Counts the reads the window owns
// and the optical duplicates of each group. One object per engine: its
// record vectors are reused from window to window.
class DuplicateMarker {
public:
    struct Tables {
        const DuplicateParams* params = nullptr;
        const MateInfoImpl* lookup = nullptr;
        const std::vector<int32_t>* library_of_group = nullptr;  // by read-group index
        int32_t pixel_distance = -1;                              // 0 or less: no optical counting
    };

    // reads in coordinate order, read_groups the read-group index of each;
    // duplicates receives the duplicate reads sorted by address. counters and
    // histograms are indexed by library.
    void markDup(const Tables& tables, const MarkingWindow& window, const ReadList& reads,
                 std::span<const int32_t> read_groups, std::vector<Read*>& duplicates,
                 std::vector<LibraryCounters>& counters, std::vector<Histogram>& histograms);
    // The score-info records of the last call's window that name no read
    // of the window although reads start at their place
    // (MateInfoImpl::foreign_records).
    uint64_t foreign_records() const { return foreign_records_; }

private:
    struct Candidate {
        Read* read;
        int32_t read_group;
        int32_t ordinal;
        uint32_t name_hash = 0;  // set for the reads that may pair
    };
    struct KeptEnd {
        int32_t library;
        uint32_t pos;
        uint8_t strand;
        auto operator<=>(const KeptEnd&) const = default;
    };

    void classify(const Tables& tables, const MarkingWindow& window, const ReadList& reads,
                  std::span<const int32_t> read_groups, std::vector<LibraryCounters>& counters);
    void pair_candidates();
    void add_pair(const Tables& tables, const Candidate& r, const Candidate& s);
    void add_lone_read(const Tables& tables, const Candidate& c, int32_t contig, std::vector<LibraryCounters>& counters);
    void decide_pairs(const Tables& tables, const MarkingWindow& window, std::vector<Read*>& duplicates,
                      std::vector<LibraryCounters>& counters, std::vector<Histogram>& histograms);
    void decide_fragments(const Tables& tables, std::vector<Read*>& duplicates);
    int32_t five_prime(const Read& read, const DuplicateParams& params) const;

    std::vector<Candidate> candidates_;
    std::vector<std::pair<Candidate, Candidate>> pairs_;
    struct NameSlot {
        uint32_t hash = 0;
        int32_t named_by = -1;  // the candidate whose name the slot holds; -1: empty
        int32_t waiting = -1;   // the candidate of the name still without a partner
    };
    std::vector<NameSlot> name_slots_;
    std::vector<uint8_t> paired_;
    std::vector<Candidate> fragments_in_;
    std::vector<PairEnd> pair_ends_;
    std::vector<FragmentEnd> fragments_;
    std::vector<KeptEnd> kept_;
    std::vector<int64_t> optical_;
    uint64_t foreign_records_ = 0;
};
