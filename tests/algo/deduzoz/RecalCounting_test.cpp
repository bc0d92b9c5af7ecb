// Counting observations and errors of reads into the recalibration cells.
#include "algo/deduzoz/RecalCounting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/deduzoz/Covariates.h"
#include "algo/deduzoz/ReadElements.h"
#include "readdata/BamFiles.h"
#include "readdata/RecordBuilder.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "support/TestSupport.h"

namespace {

// Error totals are kept as whole numbers in units of 1/16777216, so sums of certain errors can be
// compared with EXPECT_EQ and a half error is exactly 8388608.
constexpr uint64_t ONE_ERROR = uint64_t(1) << 24;
constexpr int32_t Q30 = 30;
// Used below as a plain index of 78: the byte is taken as it stands, without subtracting 33, which
// would give 45.
constexpr int32_t QN = 'N';  // the default insertion and deletion quality byte

// A reference without short repeats to speak of, long enough for a read of
// more than 500 bases.
std::string makeReference(size_t length) {
    std::string bases;
    // A fixed seed makes the bases the same on every run and platform, and makes a shorter
    // reference a prefix of a longer one.
    uint32_t state = 12345;
    for (size_t i = 0; i < length; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined. The base comes from bits
        // 16 and 17 because the lowest bits of such a generator repeat after a few steps.
        state = state * 1103515245u + 12345u;
        bases.push_back("ACGT"[(state >> 16) & 3]);
    }
    return bases;
}

// Built once and kept for the whole run, so the pointer that count() takes from data() stays
// valid.
const std::string& ref_bases() {
    static const std::string bases = makeReference(700);
    return bases;
}

// Works on a copy and always changes the base: A becomes C and everything else becomes A. The
// offset must lie inside the string, as it is not checked.
std::string substituted(std::string bases, size_t at) {
    bases[at] = bases[at] == 'A' ? 'C' : 'A';
    return bases;
}

// One read group, its table and the reads counted into it. views is declared after group, so the
// reads are destroyed before the group they were given a pointer to. A test that needs untouched
// totals makes a new Counting.
struct Counting {
    RecalCounts counts{1};
    ReadGroup group;
    std::vector<RecalCounts::ReadGroupPair> pairs{{0, 0}};
    std::deque<std::unique_ptr<BAMRead>> views;

    Read* add(const RecordSpec& spec) {
        BamRecord record = make_record(spec);
        // Each read is held through its own pointer, so the address returned here stays good when
        // later reads are added, for as long as the Counting lives.
        views.push_back(std::make_unique<BAMRead>(&record, &group, false));
        return views.back().get();
    }
    // A read of the reference at pos with the CIGAR's bases, mismatches at
    // the read offsets given.
    RecordSpec spec(int32_t pos, int32_t length, std::vector<size_t> mismatches = {}) const {
        // pos + length must stay within the 700 reference bases: substr cuts the sequence short
        // without an error there, and it would no longer match the CIGAR.
        RecordSpec s;
        s.pos = pos;
        s.cigar = std::to_string(length) + "M";
        s.seq = ref_bases().substr(size_t(pos), size_t(length));
        // Each offset should be given once. A repeated one is substituted twice, and A to C to A
        // is no mismatch any more.
        for (size_t at : mismatches) s.seq = substituted(s.seq, at);
        return s;
    }
    // The whole reference is handed over from position 0, so read positions index it directly.
    // Sites are half-open and 0-based: {107, 108} covers position 107 alone.
    void count(const ReadList& reads, const std::vector<RecalCounts::SiteInterval>& sites = {}) {
        counts.countReads(0, 0, ref_bases().data(), int64_t(ref_bases().size()), sites.data(), sites.size(), reads,
                          0, int64_t(ref_bases().size()), pairs.data(), pairs.size());
    }
    // The cells stay null until a read is really counted, so this tells "nothing counted" apart
    // from a count of zero. observations() and errors() ask it first and answer 0.
    bool counted() const { return counts.readGroupCells(0) != nullptr; }
    // Call only when counted() is true; the null cells of an uncounted group are not handled here.
    RecalEventCells cells(int event) const { return counts.eventCells(counts.readGroupCells(0), event); }
    uint64_t observations(int event) const { return counted() ? cells(event).readGroup->observations : 0; }
    uint64_t errors(int event) const { return counted() ? cells(event).readGroup->errors : 0; }
};

// A view whose bases are decoded into another block, as after a tag has
// moved its record: the qualities move with them, and the old place no
// longer holds them.
class MovingRead : public BAMRead {
public:
    using BAMRead::BAMRead;
    // The first call copies the qualities out before overwriting the old place with 2, which is
    // below the limit of 6. A counter that kept the old pointer would therefore skip every base.
    // The flag keeps a second call from overwriting the moved qualities and from assigning the
    // vector from its own storage.
    char* getSeq() override {
        if (!moved_) {
            moved_ = true;
            moved_qualities_.assign(qual, qual + len);
            std::fill(qual, qual + len, uint8_t(2));
            qual = moved_qualities_.data();
        }
        return BAMRead::getSeq();
    }

private:
    bool moved_ = false;
    // Owns the bytes qual points to after the move; changing its size later would leave qual
    // dangling.
    std::vector<uint8_t> moved_qualities_;
};

TEST(RecalCountingTest, QualitiesAreTakenAfterTheBasesAreDecoded) {
    Counting c;
    BamRecord record = make_record(c.spec(100, 20, {7}));
    // Built directly rather than through add(), which makes a plain BAMRead whose qualities stay
    // in place.
    MovingRead read(&record, &c.group, false);
    c.count({&read});
    // Qualities fetched before getSeq() would all read 2 and give 0 observations instead of 20.
    EXPECT_EQ(c.observations(EVENT_SUBSTITUTION), 20u);
    EXPECT_EQ(c.errors(EVENT_SUBSTITUTION), ONE_ERROR);
}

TEST(RecalCountingTest, OneMismatchReachesEveryCovariateCell) {
    Counting c;
    const RecordSpec spec = c.spec(100, 20, {7});
    c.count({c.add(spec)});
    ASSERT_TRUE(c.counted());
    const RecalEventCells m = c.cells(EVENT_SUBSTITUTION);
    EXPECT_EQ(m.readGroup->observations, 20u);
    EXPECT_EQ(m.readGroup->errors, ONE_ERROR);
    EXPECT_EQ(m.quality[Q30].observations, 20u);
    EXPECT_EQ(m.quality[Q30].errors, ONE_ERROR);
    // The mismatch is certain here: its base alone carries the error.
    std::vector<int32_t> keys(20);
    // The keys are computed again from the read's own bases, so the test finds the context cell of
    // offset 7 without relying on what the counter left behind.
    computeContextKeys(20, 2, 16, spec.seq.data(), 0, 20, false, keys.data());
    EXPECT_EQ(m.contextCell(Q30, keys[7]).errors, ONE_ERROR);
    // Other bases of the read may share this context, so only a lower bound holds. A cycle belongs
    // to one offset, which is why the cycle cells below are checked for exactly 1.
    EXPECT_GE(m.contextCell(Q30, keys[7]).observations, 1u);
    const int32_t* slots = c.counts.readCycleSlots(false, false);
    EXPECT_EQ(m.cycleCell(Q30, slots[7]).observations, 1u);
    EXPECT_EQ(m.cycleCell(Q30, slots[7]).errors, ONE_ERROR);
    EXPECT_EQ(m.cycleCell(Q30, slots[6]).errors, 0u);
    // A read aligned as 20M has no indel, yet each of its bases is still an observation for both
    // indel events, filed under the default quality byte.
    for (int event : {EVENT_INSERTION, EVENT_DELETION}) {
        const RecalEventCells cells = c.cells(event);
        EXPECT_EQ(cells.readGroup->observations, 20u);
        EXPECT_EQ(cells.readGroup->errors, 0u);
        EXPECT_EQ(cells.quality[QN].observations, 20u);
    }
}

// Bases on known sites, of quality below 6, or not a base are skipped in
// every event.
TEST(RecalCountingTest, SkippedBases) {
    struct Case {
        const char* name;
        std::vector<RecalCounts::SiteInterval> sites;
        int lowQualityAt;
        uint64_t observations;
        uint64_t errors;
    };
    // The read covers 100 to 119 with its mismatch at 107. {98, 101} reaches only 100 and {110,
    // 112} takes 110 and 111, so 17 bases remain and the error with them. {120, 125} begins one
    // past the last base and takes nothing.
    const std::vector<Case> cases = {
        {"known site on the mismatch", {{107, 108}}, -1, 19, 0},
        {"known sites spanning three bases", {{98, 101}, {110, 112}}, -1, 17, ONE_ERROR},
        {"site beside the read", {{120, 125}}, -1, 20, ONE_ERROR},
        {"quality 5 on the mismatch", {}, 7, 19, 0},
        {"quality 5 elsewhere", {}, 3, 19, ONE_ERROR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Counting c;
        RecordSpec spec = c.spec(100, 20, {7});
        spec.qual.assign(20, char(33 + 30));
        // A negative offset leaves all qualities at 30. Quality characters carry an offset of 33,
        // so this one decodes to 5, just under the limit.
        if (k.lowQualityAt >= 0) spec.qual[size_t(k.lowQualityAt)] = char(33 + 5);
        c.count({c.add(spec)}, k.sites);
        EXPECT_EQ(c.observations(EVENT_SUBSTITUTION), k.observations);
        EXPECT_EQ(c.errors(EVENT_SUBSTITUTION), k.errors);
        // The insertion event has the same number of observations because a skipped base is left
        // out of all events, not just the one with the error.
        EXPECT_EQ(c.observations(EVENT_INSERTION), k.observations);
    }
}

TEST(RecalCountingTest, SoftClipsAndAdaptorsAreNotCounted) {
    struct Case {
        const char* name;
        std::string cigar;
        uint16_t flag;
        int32_t mpos;
        int32_t isize;
        uint64_t observations;
    };
    // Flag 0x1 is paired, 0x8 mate unmapped, 0x10 reverse and 0x20 mate reverse. The forward read
    // with an insert size of 15 keeps 16 bases and loses the 4 at its end; the reverse read loses
    // 100 to 103, the 4 before its mate's start at 104. Without a mapped mate on the opposite
    // strand nothing is cut.
    const std::vector<Case> cases = {
        {"soft clips cut", "3S20M2S", 0, -1, 0, 20},
        {"forward read past its fragment", "20M", 0x1 | 0x20, 100, 15, 16},
        {"reverse read before its mate's start", "20M", 0x1 | 0x10, 104, -20, 16},
        {"same strands: no fragment", "20M", 0x1, 100, 15, 20},
        {"mate unmapped: no fragment", "20M", 0x1 | 0x8 | 0x20, 100, 15, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Counting c;
        RecordSpec spec;
        spec.pos = 100;
        spec.cigar = k.cigar;
        spec.flag = k.flag;
        spec.mtid = 0;
        spec.mpos = k.mpos;
        spec.isize = k.isize;
        // The second character tells the cases apart: it is S in 3S20M2S and 0 in 20M. pos is the
        // first aligned base, so the clipped bases go in front of reference position 100.
        const bool clipped = k.cigar[1] == 'S';
        spec.seq = (clipped ? "GGG" : "") + ref_bases().substr(100, 20) + (clipped ? "TT" : "");
        c.count({c.add(spec)});
        EXPECT_EQ(c.observations(EVENT_SUBSTITUTION), k.observations);
        // Clipped bases that differ from the reference must not appear as mismatches either.
        EXPECT_EQ(c.errors(EVENT_SUBSTITUTION), 0u);
    }
}

// An insertion or deletion is charged to the base next to it that was
// sequenced first: before it on the forward strand, after it on the reverse.
TEST(RecalCountingTest, IndelFlagsFollowTheStrand) {
    struct Case {
        const char* name;
        std::string cigar;
        uint16_t flag;
        int event;
        int flaggedAt;
    };
    // The inserted bases sit at offsets 10 and 11, so the neighbours are 9 and 12. A deletion
    // takes up no read bases, so its neighbours are 9 and 10.
    const std::vector<Case> cases = {
        {"forward insertion", "10M2I10M", 0, EVENT_INSERTION, 9},
        {"reverse insertion", "10M2I10M", 0x10, EVENT_INSERTION, 12},
        {"forward deletion", "10M2D10M", 0, EVENT_DELETION, 9},
        {"reverse deletion", "10M2D10M", 0x10, EVENT_DELETION, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Counting c;
        RecordSpec spec;
        spec.pos = 100;
        spec.cigar = k.cigar;
        spec.flag = k.flag;
        const bool insertion = k.event == EVENT_INSERTION;
        // After an insertion the reference goes on at 110; after the deletion of 110 and 111 it
        // goes on at 112. The aligned bases then all match, and only the indel can be an error.
        spec.seq = ref_bases().substr(100, 10) + (insertion ? "GG" : "") +
                   ref_bases().substr(insertion ? 110 : 112, 10);
        c.count({c.add(spec)});
        const size_t length = spec.seq.size();
        std::vector<int32_t> flagged;
        // errorFlags still holds the flags of the one read just counted. Only the entries within
        // the read's length are looked at.
        for (size_t i = 0; i < length; ++i)
            if (c.counts.errorFlags[k.event][i]) flagged.push_back(int32_t(i));
        EXPECT_EQ(flagged, std::vector<int32_t>{k.flaggedAt});
        // An indel of two bases is one event and so one error, while every base, inserted ones
        // included, remains an observation: 22 for the insertion, 20 for the deletion.
        EXPECT_EQ(c.errors(k.event), ONE_ERROR);
        EXPECT_EQ(c.observations(k.event), length);
        EXPECT_EQ(c.errors(EVENT_SUBSTITUTION), 0u);
    }
}

// Reads that must not be counted at all, and one that ends the run.
TEST(RecalCountingTest, UncountableReads) {
    struct Case {
        const char* name;
        std::string cigar;
        std::string seq;
        std::string qual;
    };
    // For the reference skip, the second half of the sequence is taken from 210, which is 100 + 10
    // + 100, so the read matches perfectly and the N element is what rules it out.
    const std::vector<Case> cases = {
        {"no qualities", "20M", ref_bases().substr(100, 20), "*"},
        {"no CIGAR", "*", ref_bases().substr(100, 20), ""},
        {"reference skip", "10M100N10M", ref_bases().substr(100, 10) + ref_bases().substr(210, 10), ""},
        {"only soft clips", "20S", ref_bases().substr(100, 20), ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Counting c;
        RecordSpec spec;
        spec.pos = 100;
        spec.cigar = k.cigar;
        spec.seq = k.seq;
        spec.qual = k.qual;
        c.count({c.add(spec)});
        // Stronger than zero observations: not even the cells of the read group may have been
        // created.
        EXPECT_FALSE(c.counted());
    }
}

TEST(RecalCountingTest, DiscreteReadBeyondTheCycleLimitThrows) {
    Counting c;
    // One base more than the 500 cycles allowed. The read ends at 551, still inside the reference.
    Read* read = c.add(c.spec(50, 501, {10}));
    try {
        c.count({read});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: cycle 501 exceeding the maximum allowed: 500");
    }
    // A separate Counting, so nothing left by the call that threw can reach this count. The
    // platform index has to be set before counting; with 5 in place of 0, the same length passes
    // and all 501 bases count.
    Counting flow;
    flow.pairs[0].platformIndex = 5;
    flow.count({flow.add(flow.spec(50, 501))});
    EXPECT_EQ(flow.observations(EVENT_SUBSTITUTION), 501u);
}

TEST(RecalCountingTest, QualitiesAbove93ReachOnlyTheReadGroupCell) {
    Counting c;
    RecordSpec spec = c.spec(100, 20);
    spec.qual.assign(20, char(33 + 30));
    // 94 is the first quality above the limit, and 33 + 94 = 127 still fits a signed char.
    spec.qual[12] = char(33 + 94);
    c.count({c.add(spec)});
    const RecalEventCells m = c.cells(EVENT_SUBSTITUTION);
    EXPECT_EQ(m.readGroup->observations, 20u);
    // The base at offset 12 is missing from the quality cells and, below, from its cycle cell,
    // though the read group total still includes it.
    EXPECT_EQ(m.quality[Q30].observations, 19u);
    const int32_t* slots = c.counts.readCycleSlots(false, false);
    EXPECT_EQ(m.cycleCell(Q30, slots[12]).observations, 0u);
    EXPECT_EQ(m.cycleCell(Q30, slots[11]).observations, 1u);
}

TEST(RecalCountingTest, HalfAnErrorIsHalfTheFixedPointUnit) {
    RecalCounts counts(1);
    // addEventCounts writes straight into the cells, so they must be created first with
    // ensureReadGroupCells.
    const RecalEventCells cells = counts.eventCells(counts.ensureReadGroupCells(0), EVENT_SUBSTITUTION);
    const uint8_t qualities[2] = {20, 20};
    // The second base is skipped, so its error of 0.25 must reach no cell and its cycle key 4 must
    // stay unobserved.
    const uint8_t skip[2] = {0, 1};
    const int32_t cycleKeys[2] = {3, 4}, contextKeys[2] = {5, 6};
    const double errors[2] = {0.5, 0.25};
    RecalCounts::addEventCounts(qualities, 2, skip, cells, cycleKeys, contextKeys, errors, 93);
    EXPECT_EQ(cells.readGroup->observations, 1u);
    // 0.5 times 2^24, the same in each of the four cells that the first base reaches.
    EXPECT_EQ(cells.readGroup->errors, 8388608u);
    EXPECT_EQ(cells.quality[20].errors, 8388608u);
    EXPECT_EQ(cells.contextCell(20, 5).errors, 8388608u);
    EXPECT_EQ(cells.cycleCell(20, 3).errors, 8388608u);
    EXPECT_EQ(cells.cycleCell(20, 4).observations, 0u);
}

// The one walk over both indel events adds what two addEventCounts without
// errors add: runs of one quality, qualities changing base to base, past the
// last counted one, and skipped bases.
TEST(RecalCountingTest, IndelObservationsInOneWalkEqualTwoWalks) {
    // Case 0 has one insertion quality of 45 throughout. Case 1 steps through 30, 31, 32 and 33 in
    // runs of ten. Case 2 draws both qualities from 0 to 99, so some lie above the limit of 60
    // passed below.
    const std::vector<std::vector<uint8_t>> insertionCases = {
        std::vector<uint8_t>(40, 45), {}, {}};
    for (size_t which = 0; which < insertionCases.size(); ++which) {
        SCOPED_TRACE(which);
        uint32_t seed = uint32_t(11 + which);
        // The seed is captured by reference, so each draw moves it on and the order of the draws
        // decides the data. The low 8 bits are dropped as the least random.
        auto draw = [&seed](uint32_t bound) { return ((seed = seed * 1103515245u + 12345u) >> 8) % bound; };
        const int32_t n = 40;
        std::vector<uint8_t> insertion = insertionCases[which], deletion(static_cast<size_t>(n)), skip(static_cast<size_t>(n));
        std::vector<int32_t> cycleKeys(static_cast<size_t>(n)), contextKeys(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            // Case 0 is already filled with 40 values and must not grow; the others get one value
            // per base.
            if (which > 0) insertion.push_back(uint8_t(which == 1 ? 30 + i / 10 : draw(100)));
            deletion[size_t(i)] = uint8_t(which == 2 ? draw(100) : 45);
            // About one base in five is skipped.
            skip[size_t(i)] = draw(5) == 0;
            // Few distinct keys for 40 bases, so cells are hit repeatedly and have to add up
            // rather than be set.
            cycleKeys[size_t(i)] = int32_t(draw(20));
            contextKeys[size_t(i)] = int32_t(draw(64));
        }
        RecalCounts walked(1), twice(1);
        RecalEntry* walkedCells = walked.ensureReadGroupCells(0);
        RecalEntry* twiceCells = twice.ensureReadGroupCells(0);
        RecalCounts::addIndelObservations(insertion.data(), deletion.data(), n, skip.data(),
                                          walked.eventCells(walkedCells, EVENT_INSERTION),
                                          walked.eventCells(walkedCells, EVENT_DELETION), cycleKeys.data(),
                                          contextKeys.data(), 60);
        // A null error array counts observations alone, which is what the single walk does for
        // both events.
        RecalCounts::addEventCounts(insertion.data(), n, skip.data(), twice.eventCells(twiceCells, EVENT_INSERTION),
                                    cycleKeys.data(), contextKeys.data(), nullptr, 60);
        RecalCounts::addEventCounts(deletion.data(), n, skip.data(), twice.eventCells(twiceCells, EVENT_DELETION),
                                    cycleKeys.data(), contextKeys.data(), nullptr, 60);
        int32_t differing = 0;
        uint64_t observations = 0;
        // Compares the whole block of the read group, not only the two indel events, so a write
        // into a cell of another event would show as well.
        for (int32_t i = 0; i < walked.cellsPerReadGroup; ++i) {
            differing += walkedCells[i].observations != twiceCells[i].observations ||
                         walkedCells[i].errors != twiceCells[i].errors;
            observations += walkedCells[i].observations;
        }
        EXPECT_EQ(differing, 0);
        // Guards against two empty tables comparing equal. A base of quality up to 60 adds to four
        // cells per event: read group, quality, cycle and context. About 32 counted bases
        // therefore give well over 100.
        EXPECT_GT(observations, 100u);
    }
}

TEST(RecalCountingTest, PrepareReadRangesAndWindow) {
    struct Case {
        std::string cigar;
        int32_t pos;
        int32_t count;
        int64_t alignStart, alignEnd, windowStart, windowEnd;
        int32_t queryLength;
        bool tooClose;
    };
    // The window is the aligned range with 3 bases on each side, widened by an insertion at that
    // end: 2I10M starts at 100 - 3 - 2 = 95. Soft clips count in the query length but do not widen
    // it. A leading deletion is dropped, moving the start to 101, and its 5I then gives 101 - 3 -
    // 5 = 93. The read at 995 ends past the contig length of 1000, so its window stops there and
    // it is too close.
    const std::vector<Case> cases = {
        {"10M", 100, 1, 100, 110, 97, 113, 10, false},
        {"2S10M3S", 100, 3, 100, 110, 97, 113, 15, false},
        {"2I10M", 100, 2, 100, 110, 95, 113, 12, false},
        {"10M2I", 100, 2, 100, 110, 97, 115, 12, false},
        {"1D5I10M", 100, 2, 101, 111, 93, 114, 15, false},
        {"10M", 995, 1, 995, 1005, 992, 1000, 10, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cigar);
        Counting c;
        RecordSpec spec;
        spec.pos = k.pos;
        spec.cigar = k.cigar;
        Read* read = c.add(spec);
        // Room for 8 elements, more than any CIGAR here has.
        std::vector<int32_t> kinds(8), lengths(8);
        RecalCounts::PreparedRead with, without;
        EXPECT_EQ(c.counts.prepareRead(*read, 1000, kinds.data(), lengths.data(), with), k.count);
        EXPECT_EQ(with.alignStart, k.alignStart);
        EXPECT_EQ(with.alignEnd, k.alignEnd);
        EXPECT_EQ(with.windowStart, k.windowStart);
        EXPECT_EQ(with.windowEnd, k.windowEnd);
        EXPECT_EQ(with.queryLength, k.queryLength);
        EXPECT_EQ(with.tooClose, k.tooClose);
        // The step sizes its reference without storage: never narrower.
        c.counts.prepareRead(*read, 1000, nullptr, nullptr, without);
        // A window narrower than the full call's would leave that call needing reference bases
        // that were never loaded.
        EXPECT_LE(without.windowStart, with.windowStart);
        EXPECT_GE(without.windowEnd, with.windowEnd);
    }
}

TEST(RecalCountingTest, ReadOffsetAtResumes) {
    const int32_t kinds[] = {ELEMENT_MATCH, ELEMENT_INSERTION, ELEMENT_MATCH, ELEMENT_DELETION, ELEMENT_MATCH};
    const int32_t lengths[] = {5, 2, 5, 3, 5};
    // The position reached is carried from call to call, so the reference positions asked for must
    // ascend; a new walk needs all three set back to zero.
    int32_t readPosition = 0, index = 0;
    int64_t referencePosition = 0;
    // Reference 5 to 9 lies on read 7 to 11 because of the two inserted bases, so 6 gives 8.
    EXPECT_EQ(readOffsetAt(kinds, lengths, 5, 6, readPosition, referencePosition, index), 8);
    // The deletion covers reference 10 to 12 and answers with the last read base before it.
    EXPECT_EQ(readOffsetAt(kinds, lengths, 5, 11, readPosition, referencePosition, index), 11);  // in the deletion
    EXPECT_EQ(readOffsetAt(kinds, lengths, 5, 13, readPosition, referencePosition, index), 12);
    // Past the end the answer is 0, the same value as for the first base.
    EXPECT_EQ(readOffsetAt(kinds, lengths, 5, 40, readPosition, referencePosition, index), 0);
    // Fresh state, since the first walk is used up. A position before the alignment also gives 0,
    // even with an insertion in front.
    int32_t r2 = 0, i2 = 0;
    int64_t p2 = 0;
    const int32_t leadingInsertion[] = {ELEMENT_INSERTION, ELEMENT_MATCH};
    EXPECT_EQ(readOffsetAt(leadingInsertion, lengths, 2, -3, r2, p2, i2), 0);
}

// The step: reads filtered by flags and mapping quality, and each read
// counted by the one step that holds its start.
class RecalStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("ref.fa"), ">c1\n" + ref_bases() + "\n");
        // The index fields are name, length, byte offset of the first base, bases per line and
        // bytes per line. The header line takes 4 bytes, and the sequence is one line with its
        // newline. Both files must exist before the reference is opened.
        write_file(dir.file("ref.fa.fai"),
                   "c1\t" + std::to_string(ref_bases().size()) + "\t4\t" + std::to_string(ref_bases().size()) +
                       "\t" + std::to_string(ref_bases().size() + 1) + "\n");
        fasta = std::make_unique<FastaReference>(dir.file("ref.fa").c_str());
        piece.contig = "c1";
        piece.start = 0;
        piece.end = 700;
    }
    Locus step(const ReadList& overlapping, Locus from, Locus to) {
        // A copy, because countStepReads takes a list it may change, and the tests pass temporary
        // lists or use the same reads again.
        ReadList reads = overlapping;
        return counter.countStepReads(reads, *fasta, piece, 700, from, to);
    }

    TempDir dir;
    std::unique_ptr<FastaReference> fasta;
    ShardPiece piece;
    Counting c;
    std::vector<VCFCache*> noSites;
    // Members are initialised in the order they are declared, so c and noSites have to stand above
    // the counter built from them.
    RecalStepCounter counter{c.counts, c.pairs, noSites};
};

TEST_F(RecalStepTest, FlagsAndMappingQualityExclude) {
    struct Case {
        const char* name;
        uint16_t flag;
        uint8_t mapq;
        bool counted;
    };
    // The flags are 0x400, 0x100 and 0x200. Mapping quality 255 means "not available" in SAM, so
    // it is refused like 0 although it is the largest value.
    const std::vector<Case> cases = {
        {"plain", 0, 60, true},          {"duplicate", 0x400, 60, false}, {"secondary", 0x100, 60, false},
        {"QC failure", 0x200, 60, false}, {"MAPQ 0", 0, 0, false},         {"MAPQ 255", 0, 255, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Hides the fixture's own counting, so that a read counted in one case cannot make a later
        // case look counted.
        Counting fresh;
        RecalStepCounter counter(fresh.counts, fresh.pairs, noSites);
        RecordSpec spec = fresh.spec(100, 20, {7});
        spec.flag = k.flag;
        spec.mapq = k.mapq;
        ReadList reads{fresh.add(spec)};
        // The step returns its end even when every read was refused, so progress does not depend
        // on the reads.
        EXPECT_EQ(counter.countStepReads(reads, *fasta, piece, 700, 0, 200), 200u);
        EXPECT_EQ(fresh.counted(), k.counted);
    }
}

TEST_F(RecalStepTest, EachReadCountedOnce) {
    Read* first = c.add(c.spec(90, 20, {2}));    // inside step 1
    Read* across = c.add(c.spec(190, 20, {3}));  // starts in step 1, reaches step 2
    Read* second = c.add(c.spec(250, 20));       // inside step 2
    EXPECT_EQ(step({first, across}, 0, 200), 200u);
    // The read at 190 is counted whole here, including its ten bases beyond 200. The next step is
    // given it again and must add only the 20 bases of the read at 250.
    EXPECT_EQ(c.observations(EVENT_SUBSTITUTION), 40u);
    EXPECT_EQ(step({across, second}, 200, 400), 400u);
    EXPECT_EQ(c.observations(EVENT_SUBSTITUTION), 60u);
    EXPECT_EQ(c.errors(EVENT_SUBSTITUTION), 2 * ONE_ERROR);
}

// The first step of an interval also takes the reads that start in the gap
// before it, back to the previous interval of the same contig.
TEST_F(RecalStepTest, FirstStepOfAnIntervalTakesTheGap) {
    const Interval intervals[2] = {{"c1", 0, 100}, {"c1", 300, 400}};
    // source points into the array, where the previous interval lies directly before it, and
    // interval 1 says that there is one.
    piece.source = &intervals[1];
    piece.interval = 1;
    piece.start = 300;
    piece.end = 400;
    // Covers 85 to 104 and so reaches into the gap, but its start before 100 leaves it to the
    // previous interval. Only the read at 290 is counted.
    Read* beforePrevious = c.add(c.spec(85, 20));  // starts in the previous interval
    Read* inGap = c.add(c.spec(290, 20));
    EXPECT_EQ(step({beforePrevious, inGap}, 300, 400), 400u);
    EXPECT_EQ(c.observations(EVENT_SUBSTITUTION), 20u);
}

// Known sites come from the readers for the step's span: the site z:12323
// of the fixture (0-based 12322) is skipped in a read over it.
TEST(RecalStepSitesTest, KnownSitesOfTheReaders) {
    TempDir dir;
    const std::string bases = makeReference(13000);
    write_file(dir.file("z.fa"), ">z\n" + bases + "\n");
    write_file(dir.file("z.fa.fai"), "z\t13000\t3\t13000\t13001\n");
    FastaReference fasta(dir.file("z.fa").c_str());
    VCFCache sitesFile(test_data("cache_records.vcf").c_str());
    VCFCache sites(sitesFile);
    std::vector<VCFCache*> knownSites{&sites};
    Counting c;
    RecalStepCounter counter(c.counts, c.pairs, knownSites);
    // Comes before the first step on the contig, as in the full run below.
    counter.beginPiece("z");
    ShardPiece piece;
    piece.contig = "z";
    piece.end = 13000;
    RecordSpec spec;
    spec.pos = 12310;
    spec.cigar = "30M";
    // The site falls on offset 12 (12322 - 12310) and the mismatch on offset 20, so 29
    // observations remain and the error stays.
    spec.seq = substituted(bases.substr(12310, 30), 20);
    ReadList reads{c.add(spec)};
    counter.countStepReads(reads, fasta, piece, 13000, 12000, 13000);
    EXPECT_EQ(c.observations(EVENT_SUBSTITUTION), 29u);
    EXPECT_EQ(c.errors(EVENT_SUBSTITUTION), ONE_ERROR);
}

// The sample data counted step by step, every contig one piece: the
// observation and error totals per read group of the substitution event.
TEST(RecalCountingSlow, SampleTotals) {
    const std::string bamPath = shared_data("sample.bam");
    // Without the sample data the test ends here and passes without having checked anything.
    if (bamPath.empty()) return;
    const std::string referencePath = shared_data("ref.fa");
    const std::string sitesPath = shared_data("known_sites.vcf.gz");
    if (referencePath.empty() || sitesPath.empty()) return;
    register_bam_format();
    OpenedBam bam(bamPath);
    ReadCache cache(std::vector<BamImpl*>{&bam.handle});
    FastaReference fasta(referencePath.c_str());
    VCFCache sitesFile(sitesPath.c_str());
    VCFCache sites(sitesFile);
    std::vector<VCFCache*> knownSites{&sites};

    RecalCounts counts(0);
    // Holds one entry per read group in header order, so groups that are not counted need an entry
    // too, or the later ones would shift.
    std::vector<RecalCounts::ReadGroupPair> pairs;
    for (const ReadGroup& group : cache.header.read_groups) {
        RecalCounts::ReadGroupPair pair;
        if (group.id && group.platform) {
            pair.platformIndex = getSupportedPlatformIndex(group.platform);
            if (pair.platformIndex >= 0) pair.tableIndex = counts.addReadGroup(group.id);
        }
        // A group without an id, or with a missing or unsupported platform, gets no table and is
        // marked by -1.
        if (pair.tableIndex < 0) pair.platformIndex = -1;
        pairs.push_back(pair);
    }
    RecalStepCounter counter(counts, pairs, knownSites);
    std::vector<Contig> contigs;
    std::map<std::string, int> numbers;
    fasta.getContigs(contigs, numbers);
    constexpr Locus STEP = 1000;
    for (const Contig& contig : contigs) {
        // Contigs of the reference that the cache cannot select are passed over.
        if (!cache.setContig(contig.name)) continue;
        ShardPiece piece;
        piece.contig = contig.name;
        piece.start = 0;
        piece.end = contig.length;
        counter.beginPiece(contig.name);
        for (Locus from = 0; from < contig.length; from += STEP) {
            // The last step is cut at the contig end. Since a read belongs to the step that holds
            // its start, the steps can be added up without counting a read twice.
            const Locus to = std::min<Locus>(from + STEP, contig.length);
            // The cache must be moved to the span first, as countStep takes its reads from there.
            cache.advance(from, to);
            counter.countStep(cache, fasta, piece, contig.length, from, to);
        }
    }
    for (int32_t g = 0; g < counts.readGroupCount(); ++g) {
        RecalEntry* cells = counts.readGroupCells(g);
        // A group that had no countable read has no cells.
        if (!cells) continue;
        const RecalEntry& m = *counts.eventCells(cells, EVENT_SUBSTITUTION).readGroup;
        printf("%s observations %llu errors %.3f\n", counts.readGroupNames[size_t(g)].c_str(),
               static_cast<unsigned long long>(m.observations), errorsAsDouble(m.errors));
        const std::map<std::string, std::pair<double, double>> expected = {{"sample1.L1", {12420137, 46725}},
                                                                           {"sample1.L2", {12372265, 46607}}};
        const auto found = expected.find(counts.readGroupNames[size_t(g)]);
        // Groups without an expected value are printed but not checked.
        if (found == expected.end()) continue;
        // A tolerance of 0.1%, about 12420 observations for the first group.
        EXPECT_NEAR(double(m.observations), found->second.first, found->second.first * 0.001);
        // The expected errors are the plain mismatch counts; the alignment
        // model moves part of the errors of skipped known-site bases onto
        // their counted neighbours, about 11% more here.
        EXPECT_GT(errorsAsDouble(m.errors), found->second.second * 0.98);
        EXPECT_LT(errorsAsDouble(m.errors), found->second.second * 1.15);
    }
}

}  // namespace
