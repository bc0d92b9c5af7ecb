// Which reads of a window are duplicates: the tie rules of pair groups, the
// single-read rules and the optical copies, as tables of small cases.
#include "algo/preprocess/dedup/MarkDuplicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/OpticalDuplicates.h"
#include "algo/preprocess/dedup/ScoreTestReads.h"

namespace {
// Mates the score-info file knows, by the asking read's name.
class FakeLookup : public MateInfoImpl {
public:
    std::map<std::string, ScoreInfo> mates;
    const ScoreInfo* lookup(const Read& read) const override {
        auto found = mates.find(read.name);
        return found == mates.end() ? nullptr : &found->second;
    }
    uint64_t foreign_records(int32_t, uint32_t, uint32_t, const ReadList&) const override { return 0; }
};

struct Marked {
    std::vector<std::string> duplicates;  // "name/flag", sorted
    LibraryCounters counters;
    Histogram histogram;
};

Marked mark(std::vector<RecordSpec> specs, const FakeLookup& lookup = FakeLookup(), int32_t clip = 1,
            int32_t pixel_distance = 100, MarkingWindow window = {0, 0, 1 << 30},
            std::vector<int32_t> read_groups = {}) {
    std::stable_sort(specs.begin(), specs.end(), [](auto& x, auto& y) { return x.tid != y.tid ? x.tid < y.tid : x.pos < y.pos; });
    TestReads held;
    ReadList reads;
    for (const RecordSpec& s : specs) reads.push_back(&held.add(s));
    read_groups.resize(reads.size(), 0);
    DuplicateParams params;
    params.clip = clip;
    const std::vector<int32_t> library_of_group = {0, 0};
    DuplicateMarker::Tables tables{&params, &lookup, &library_of_group, pixel_distance};
    std::vector<Read*> duplicates;
    std::vector<LibraryCounters> counters(1);
    std::vector<Histogram> histograms(1);
    DuplicateMarker marker;
    marker.markDup(tables, window, reads, read_groups, duplicates, counters, histograms);
    Marked m;
    for (Read* r : duplicates) m.duplicates.push_back(std::string(r->name) + "/" + std::to_string(r->flag));
    std::sort(m.duplicates.begin(), m.duplicates.end());
    m.counters = counters[0];
    m.histogram = histograms[0];
    return m;
}

// A proper pair: forward read at pos with cigar, reverse mate at mate_pos.
std::vector<RecordSpec> pair(const std::string& name, int32_t pos, const std::string& cigar, int32_t mate_pos,
                             const std::string& qual = "") {
    RecordSpec f{name, 99, 0, pos, 60, cigar, "", qual, 0, mate_pos, 0};
    RecordSpec r{name, 147, 0, mate_pos, 60, "50M", "", "", 0, pos, 0};
    if (!qual.empty()) r.qual = std::string(50, qual[0]);
    if (f.qual.size() < 50 && !f.qual.empty()) f.qual = std::string(50, qual[0]);
    return {f, r};
}

std::vector<RecordSpec> join(std::initializer_list<std::vector<RecordSpec>> parts) {
    std::vector<RecordSpec> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
}  // namespace

TEST(MarkDuplicates, PairTiesAndFragments) {
    struct Case {
        const char* what;
        std::vector<RecordSpec> reads;
        std::vector<std::string> duplicates;
        int32_t clip = 1;
    };
    RecordSpec unpaired{"single", 0, 0, 100, 60, "50M", "", "I"};
    unpaired.qual = std::string(50, 'I');
    RecordSpec mate_near{"near", 97, 0, 100, 60, "50M", "", "", 0, 400};  // mate mapped, not fetched
    RecordSpec secondary{"sec", 355, 0, 100, 60, "50M", "", "", 0, 300};
    RecordSpec unmapped{"unm", 0x4 | 0x1 | 0x8, 0, 100, 0, "*", "AAAA", "", 0, 100};
    const Case cases[] = {
        {"equal scores: the leftmost first-end start stays",
         join({pair("b", 100, "5S45M", 300), pair("a", 95, "50M", 300)}), {"b/147", "b/99"}},
        {"equal starts and scores: the smaller name stays",
         join({pair("b", 100, "50M", 300), pair("a", 100, "50M", 300)}), {"b/147", "b/99"}},
        {"the better score stays whatever its start", join({pair("b", 100, "5S45M", 300, "I"), pair("a", 95, "50M", 300)}),
         {"a/147", "a/99"}},
        {"a soft clip before the contig start groups on a negative position",
         join({pair("b", 2, "5S45M", 300), pair("a", 0, "3S47M", 300)}), {"b/147", "b/99"}},
        {"clip 0: the clips do not move the ends", join({pair("b", 100, "5S45M", 300), pair("a", 95, "50M", 300)}),
         {}, 0},
        {"a single read on a kept end goes even when it scores higher",
         join({pair("a", 100, "50M", 300), {unpaired}}), {"single/0"}},
        {"a mate mapped near but not fetched: never marked by the single rule",
         join({pair("a", 100, "50M", 300), {mate_near}}), {}},
        {"secondary and unmapped reads are never duplicates", join({pair("a", 100, "50M", 300), {secondary, unmapped}}),
         {}},
        {"a name's reads pair in list order, two by two, whatever their flags",
         join({pair("q", 100, "50M", 300, "I"), pair("q", 100, "50M", 300)}), {}},
        {"a name's third read, alone, goes by the single-read rules",
         join({pair("t", 100, "50M", 300), {RecordSpec{"t", 99, 0, 100, 60, "50M", "", "", 0, 300, 0}}}), {}},
    };
    for (const Case& c : cases) {
        const Marked m = mark(c.reads, FakeLookup(), c.clip);
        EXPECT_EQ(m.duplicates, c.duplicates) << c.what;
    }
}

// A pair whose two ends share a 5' position takes the earlier read as its
// first end; so does every pair of its group, which then ties on name.
TEST(MarkDuplicates, StackedSingleReads) {
    RecordSpec low{"x1", 0, 0, 100, 60, "50M", "", ""};
    RecordSpec high = low;
    high.name = "x2";
    high.qual = std::string(50, 'I');
    RecordSpec same = low;
    same.name = "x3";
    // The best stays; of equal scores the earliest.
    EXPECT_EQ(mark({low, high, same}).duplicates, (std::vector<std::string>{"x1/0", "x3/0"}));
    // A read with a mapped mate at the same end keeps every one of them out.
    RecordSpec with_mate{"m", 97, 0, 100, 60, "50M", "", "", 0, 120};
    EXPECT_EQ(mark({low, high, with_mate}).duplicates, (std::vector<std::string>{"x1/0", "x2/0"}));
    // A read without qualities scores 0, not 255 a base.
    RecordSpec no_quals = low;
    no_quals.name = "x0";
    no_quals.qual = "*";
    EXPECT_EQ(mark({no_quals, low}).duplicates, (std::vector<std::string>{"x0/0"}));
}

// Far mates completed from the score-info file; a mate the file lacks
// makes a record that is never a duplicate.
TEST(MarkDuplicates, MatesFromTheScoreFile) {
    FakeLookup lookup;
    lookup.mates["a"] = ScoreInfo{5050, 5049, 147, 1500};
    lookup.mates["b"] = ScoreInfo{5050, 5049, 147, 1000};
    RecordSpec a{"a", 97 | 0x20, 0, 100, 60, "50M", "", "", 0, 5000};
    RecordSpec b = a, c = a;
    b.name = "b";
    c.name = "c";
    const Marked m = mark({a, b, c}, lookup);
    EXPECT_EQ(m.duplicates, (std::vector<std::string>{"b/" + std::to_string(97 | 0x20)}));
    EXPECT_EQ(m.counters.get(LibraryCounters::IN_SCORE_MAP), 2u);
    EXPECT_EQ(m.counters.get(LibraryCounters::NOT_IN_SCORE_MAP), 1u);
    EXPECT_EQ(m.counters.get(LibraryCounters::PAIRED), 3u);
}

TEST(MarkDuplicates, OpticalPoints) {
    struct Case {
        const char* name;
        bool parses;
        int32_t tile, x, y;
    };
    const Case cases[] = {
        {"m:1:2:3", false, 0, 0, 0},       // three ':'
        {"m:0:1:2:3", true, 1, 2, 3},      // four
        {":1:2:3", false, 0, 0, 0},        // the first character is not looked at
        {"a:b:7:10:-20", true, 7, 10, -20},
        {"a:b:7:x:20", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t tile = 0, x = 0, y = 0;
        EXPECT_EQ(parse_optical_point(c.name, tile, x, y), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(std::vector<int32_t>({tile, x, y}), std::vector<int32_t>({c.tile, c.x, c.y})) << c.name;
        }
    }
}

// Groups of identical pairs whose names place them on a flow cell.
TEST(MarkDuplicates, OpticalDuplicates) {
    auto group = [](std::vector<std::string> names) {
        std::vector<RecordSpec> all;
        for (const std::string& n : names) {
            auto p = pair(n, 100, "50M", 300);
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    struct Case {
        const char* what;
        std::vector<std::string> names;
        uint64_t optical;
    };
    const Case cases[] = {
        {"x and y d apart", {"i:1:5:1000:1000", "i:1:5:1100:1100"}, 1},
        {"x d + 1 apart", {"i:1:5:1000:1000", "i:1:5:1101:1000"}, 0},
        {"A-B-C chain, A-C too far", {"i:1:5:1000:1000", "i:1:5:1100:1000", "i:1:5:1200:1000"}, 2},
        {"different tiles", {"i:1:5:1000:1000", "i:1:6:1000:1000"}, 0},
        {"tile 40000 is negative in 16 bits", {"i:1:40000:1000:1000", "i:1:40000:1000:1001"}, 0},
        {"names with three ':'", {"i:5:1000:1000", "i:5:1000:1001"}, 0},
    };
    for (const Case& c : cases) {
        const Marked m = mark(group(c.names));
        EXPECT_EQ(m.counters.get(LibraryCounters::OPTICAL_DUP), c.optical) << c.what;
        EXPECT_EQ(m.histogram.counts.size(), c.optical) << c.what;
    }
    // Different read groups never cluster.
    std::vector<RecordSpec> two = group({"i:1:5:1000:1000", "i:1:5:1000:1001"});
    EXPECT_EQ(mark(two, FakeLookup(), 1, 100, {0, 0, 1 << 30}, {0, 1, 0, 1}).counters.get(LibraryCounters::OPTICAL_DUP),
              0u);
    // Seen from its second ends only, the group counts nothing.
    EXPECT_EQ(mark(two, FakeLookup(), 1, 100, {200, 200, 1 << 30}).counters.get(LibraryCounters::OPTICAL_DUP), 0u);
    // Without a pixel distance nothing is counted.
    EXPECT_EQ(mark(two, FakeLookup(), 1, -1).counters.get(LibraryCounters::OPTICAL_DUP), 0u);
}
