// Region strings, interval maps and their merging.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalMap.h"

namespace {
struct RegionCase {
    std::string text;
    bool ok;
    std::string contig;
    Locus begin;
    Locus end;
};
}  // namespace

TEST(Region, ParseTable) {
    const std::vector<RegionCase> cases = {
        {"chr2", true, "chr2", 0, LOCUS_MAX},
        {"chr2:1000", true, "chr2", 999, 1000},
        {"chr2:1000-2000", true, "chr2", 999, 2000},
        {"chr2:1000+10", true, "chr2", 999, 1009},
        {"chr2:1000-", true, "chr2", 999, LOCUS_MAX},
        {"chr2:1000+", true, "chr2", 999, LOCUS_MAX},
        {"chr2:", true, "chr2", 0, LOCUS_MAX},
        {"chr2:  ", true, "chr2", 0, LOCUS_MAX},
        {"chr2:100-99", true, "chr2", 99, 99},
        {"chr2:1-4294967295", true, "chr2", 0, LOCUS_MAX},
        {"chr2:1000-2000xyz", true, "chr2", 999, 2000},  // trailing text ignored
        {"NO_COOR:1-5", true, "NO_COOR", 0, 0},
        {"NO_COOR:", true, "NO_COOR", 0, 0},
        {"NO_COOR", true, "NO_COOR", 0, LOCUS_MAX},
        {"NO:5", true, "NO", 4, 5},
        {"HLA-A*01:01:1-10", false, "", 0, 0},  // only the first colon separates
        {"chr2:0-5", false, "", 0, 0},
        {"chr2:0", false, "", 0, 0},
        {"chr2:abc", false, "", 0, 0},
        {"chr2:10x20", false, "", 0, 0},
        {"chr2:10 ", false, "", 0, 0},
        {"chr2:100-98", false, "", 0, 0},
        {"chr2:-5", false, "", 0, 0},
        // Positions that do not fit 32 bits fail instead of wrapping around.
        {"chr2:4294967297", false, "", 0, 0},
        {"chr2:1-4294967296", false, "", 0, 0},
        {"chr2:10+4294967295", false, "", 0, 0},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        Interval region;
        ASSERT_EQ(parse_region(text.data(), region), c.ok);
        if (!c.ok) {
            EXPECT_EQ(text.c_str(), c.text);  // untouched on failure
            continue;
        }
        EXPECT_EQ(region.contig, text.c_str());
        EXPECT_STREQ(region.contig, c.contig.c_str());
        EXPECT_EQ(region.begin, c.begin);
        EXPECT_EQ(region.end, c.end);
    }
}

TEST(Region, FormatIsTheInverseOfParse) {
    EXPECT_EQ(format_region({"chr1", 0, 100}), "chr1:1-100");
    EXPECT_EQ(format_region({"chr1", 4294967294u, LOCUS_MAX}), "chr1:4294967295-4294967295");
    std::string text = format_region({"chrX", 999, 2000});
    Interval back;
    ASSERT_TRUE(parse_region(text.data(), back));
    EXPECT_STREQ(back.contig, "chrX");
    EXPECT_EQ(back.begin, 999u);
    EXPECT_EQ(back.end, 2000u);
}

namespace {
std::vector<std::pair<Locus, Locus>> ranges(const IntervalMap& map, const std::string& contig) {
    std::vector<std::pair<Locus, Locus>> out;
    auto found = map.find(contig);
    if (found == map.end()) return out;
    for (const Interval& i : found->second) {
        EXPECT_EQ(i.contig, found->first.c_str());
        out.emplace_back(i.begin, i.end);
    }
    return out;
}
using Ranges = std::vector<std::pair<Locus, Locus>>;
}  // namespace

TEST(IntervalMap, ParseAndMerge) {
    IntervalMap map;
    ASSERT_TRUE(parse_interval_string("chr1:1-100,chr1:50-200,chr1:201-300", map));
    EXPECT_EQ(merge_intervals(map), 1u);
    EXPECT_EQ(ranges(map, "chr1"), (Ranges{{0, 300}}));

    // Unsorted input, duplicates, containment, gaps, empty regions and
    // several contigs; empty items and empty contig names are skipped.
    IntervalMap many;
    ASSERT_TRUE(parse_interval_string(
        "chr2:500-600,,chr1:10-20,chr2:100-200,:5-6,chr2:150-160,chr2:100-200,chr2:202-"
        "300,chr2:700-699,chr2:601-601,chr3",
        many));
    EXPECT_EQ(ranges(many, "chr2").size(), 7u);
    EXPECT_EQ(merge_intervals(many), 6u);
    EXPECT_EQ(ranges(many, "chr1"), (Ranges{{9, 20}}));
    EXPECT_EQ(ranges(many, "chr2"), (Ranges{{99, 200}, {201, 300}, {499, 601}, {699, 699}}));
    EXPECT_EQ(ranges(many, "chr3"), (Ranges{{0, LOCUS_MAX}}));
    EXPECT_EQ(many.count(""), 0u);

    // Contigs without intervals go.
    many["chr9"];
    EXPECT_EQ(merge_intervals(many), 6u);
    EXPECT_EQ(many.count("chr9"), 0u);
}

TEST(IntervalMap, FailedItemKeepsEarlierOnes) {
    IntervalMap map;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_interval_string("chr1:5-10,chr1:0-3,chr2:1-2", map));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to parse interval string chr1:0-3\n");
    EXPECT_EQ(ranges(map, "chr1"), (Ranges{{4, 10}}));
    EXPECT_EQ(map.count("chr2"), 0u);
}

TEST(IntervalMap, CopiesPointAtTheirOwnKeys) {
    auto original = std::make_unique<IntervalMap>();
    ASSERT_TRUE(parse_interval_string("chrA:1-5,chrB:3-4", *original));
    IntervalMap copy(*original);
    IntervalMap assigned;
    assigned = *original;
    IntervalMap moved(std::move(*original));
    original.reset();
    for (const IntervalMap* map : {&copy, &assigned, &moved}) {
        EXPECT_EQ(ranges(*map, "chrA"), (Ranges{{0, 5}}));
        EXPECT_EQ(ranges(*map, "chrB"), (Ranges{{2, 4}}));
    }
}
