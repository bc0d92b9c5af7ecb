// Interval files of the three kinds, lists from strings and the contig checks.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/genome/IntervalList.h"
#include "support/TestSupport.h"

namespace {
// The list as text: per contig in number order "name:begin-end<strand>name"
// for every entry, so that a whole load compares in one assertion.
std::string dump(const IntervalList& list) {
    std::vector<std::string> names(list.contigIndex.size());
    for (const auto& [name, number] : list.contigIndex) names.at(size_t(number)) = name;
    std::string text;
    for (size_t number = 0; number < list.entries.size(); ++number) {
        for (const IntervalListEntry& e : list.entries[number]) {
            EXPECT_EQ(e.contig, list.contigIndex.find(names[number])->first.c_str());
            text += names[number] + ":" + std::to_string(e.begin) + "-" + std::to_string(e.end) +
                    (e.negative ? "-" : "+") + e.name + " ";
        }
    }
    return text;
}

struct FileCase {
    const char* label;
    std::string content;
    bool ok;
    int type;
    std::string entries;  // dump() of the loaded list
    size_t total;
    std::string err;  // exact standard error; "{path}" stands for the file's path
};

std::string with_path(std::string text, const std::string& path) {
    for (size_t at; (at = text.find("{path}")) != std::string::npos;) text.replace(at, 6, path);
    return text;
}

void check_load(const FileCase& c, const std::string& path) {
    SCOPED_TRACE(c.label);
    write_file(path, c.content);
    IntervalList list;
    testing::internal::CaptureStderr();
    const bool ok = list.load(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), with_path(c.err, path));
    ASSERT_EQ(ok, c.ok);
    if (!ok) return;
    EXPECT_EQ(list.type, c.type);
    EXPECT_EQ(dump(list), c.entries);
    EXPECT_EQ(list.total, c.total);
}
}  // namespace

TEST(IntervalList, LoadsEachKind) {
    const std::string long_name(3000, 'n');
    const std::vector<FileCase> cases = {
        {"BED, sorted and merged per contig",
         "#comment\tline\nchr1\t30\t40\nchr2\t5\t6\textra\tcolumns\nchr1\t10\t20\nchr1\t15\t30\n"
         "chr1\t41\t50\t  \n",
         true, IntervalList::BED, "chr1:10-40+ chr1:41-50+ chr2:5-6+ ", 5, ""},
        {"BED with an empty interval and a line longer than any buffer",
         "chr1\t7\t7\nchr1\t1\t2\t" + long_name + "\nchr1\t9\t9\n", true, IntervalList::BED,
         "chr1:1-2+ chr1:7-7+ chr1:9-9+ ", 3, ""},
        {"region strings", "# header\nchr1:1-10\n\nchr2\nchr1:5-20\nNO_COOR:\n", true,
         IntervalList::REGION_STRINGS,
         "chr1:0-20+ chr2:0-4294967295+ NO_COOR:0-0+ ", 4, ""},
        {"Picard list: names join, the first strand stays, an end beyond the contig warns",
         "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100\n@SQ\tSN:chr2\tLN:50\tSP:Homo "
         "sapiens\n@CO\tcomment\n#x\nchr2\t40\t60\t+\tc\nchr1\t1\t10\t+\ta\nchr1\t5\t20\t-\tb\n"
         "chr1\t21\t21\t-\td\nchr1\t30\t40\t-\te\n",
         true, IntervalList::PICARD, "chr1:0-21+a|b|d chr1:29-40-e chr2:39-60+c ", 5,
         "Warning: target out of bound at line 6\n"},
        {"Picard list ending in its header", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:100\n", true,
         IntervalList::PICARD, "", 0, ""},
        // The UCSC browser's lines and empty lines hold no interval, wherever
        // they are: bedtools passes over them.
        {"BED of the genome browser, empty lines between and at the end",
         "browser position chr1:1-100\nbrowser hide all\ntrack name=t description=\"two words\"\n\n"
         "chr1\t10\t20\n\nTrack name=u\nchr1\t30\t40\nBROWSER full\n\n",
         true, IntervalList::BED, "chr1:10-20+ chr1:30-40+ ", 2, ""},
        {"BED after empty lines", "\n\nchr1\t10\t20\n", true, IntervalList::BED, "chr1:10-20+ ", 1, ""},
        {"only a track line", "track name=none\n", true, IntervalList::BED, "", 0, ""},
        {"empty file", "", true, IntervalList::REGION_STRINGS, "", 0, ""},
        {"only comments: the last line read decides", "# a\n#b\tc\n", true, IntervalList::BED,
         "", 0, ""},
    };
    TempDir dir;
    for (const FileCase& c : cases) check_load(c, dir.file("list"));

    // The Picard header becomes the header contigs, pointing at the names.
    IntervalList list;
    write_file(dir.file("p"), "@HD\tVN:1.6\n@SQ\tSN:chrB\tLN:100\n@SQ\tLN:50\tSN:chrA\n");
    ASSERT_TRUE(list.load(dir.file("p")));
    ASSERT_EQ(list.headerContigs.size(), 2u);
    EXPECT_STREQ(list.headerContigs[0].name, "chrB");
    EXPECT_EQ(list.headerContigs[0].length, 100u);
    EXPECT_EQ(list.headerContigs[1].name, list.contigIndex.find("chrA")->first.c_str());
    EXPECT_EQ(list.headerContigs[1].length, 50u);
    EXPECT_EQ(list.contigIndex.at("chrA"), 1);
    EXPECT_EQ(&list.getTargets(), &list.entries);
}

TEST(IntervalList, RejectsBadFiles) {
    const std::string bed_failed = "Failed to load BED file {path}\n";
    const std::string picard_failed = "Failed to load Picard style interval list {path}\n";
    const std::string picard_head = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:100\n";
    const std::vector<FileCase> cases = {
        {"BED line with two columns", "chr1\t1\t2\nchr1\t10\n", false, 0, "", 0,
         "Minimum 3 tab seperated columns expected, got 2 at line 2\n" + bed_failed},
        // Empty lines pass, as bedtools passes them; a line of blanks does
        // not, as in bedtools.
        {"BED line of blanks", "chr1\t1\t2\n  \nchr1\t3\t4\n", false, 0, "", 0,
         "Minimum 3 tab seperated columns expected, got 1 at line 2\n" + bed_failed},
        {"BED line of a tab", "track x\nchr1\t1\t2\n\t\n", false, 0, "", 0,
         "Minimum 3 tab seperated columns expected, got 1 at line 3\n" + bed_failed},
        {"BED start no number", "chr1\tabc\t20\n", false, 0, "", 0,
         "Invalid start abc at line 1 of file {path}\n" + bed_failed},
        {"BED negative start", "chr1\t-5\t20\n", false, 0, "", 0,
         "Invalid start -5 at line 1 of file {path}\n" + bed_failed},
        {"BED end with trailing text", "chr1\t5\t20x\n", false, 0, "", 0,
         "Invalid end 20x at line 1 of file {path}\n" + bed_failed},
        {"BED end beyond 32 bits", "chr1\t5\t4294967296\n", false, 0, "", 0,
         "Invalid end 4294967296 at line 1 of file {path}\n" + bed_failed},
        {"BED start after end", "# c\nchr1\t30\t20\n", false, 0, "", 0,
         "Interval start 30 is after end 20 at line 2 of file {path}\n" + bed_failed},
        {"line numbers count every line, long ones once",
         "chr1\t1\t2\t" + std::string(5000, 'x') + "\nchr1\t2\n", false, 0, "", 0,
         "Minimum 3 tab seperated columns expected, got 2 at line 2\n" + bed_failed},
        {"region string", "chr1:1-5\n#x\nchr1:0-5\n", false, 0, "", 0,
         "Failed to parse string chr1:0-5 at line 3\nFailed to load intervals from file {path}\n"},
        {"@SQ without SN", "@HD\tVN:1.6\n@SQ\tLN:5\n@SQ\tSN:a\tLN:5\n@SQ\tSN:a\tLN:5\n"
         "@SQ\tSN:b\n@SQ\tSN:c\tLN:x\na\t1\t2\t+\tn\n", false, 0, "", 0,
         "Missing SN in @SQ line at line 2\nDuplicated SN in @SQ line at line 4\n"
         "Missing LN in @SQ line at line 5\nInvalid LN x at line 6 of file {path}\n" + picard_failed},
        {"Picard line with four columns", picard_head + "chr1\t1\t10\t+\n", false, 0, "", 0,
         "5 tab seperated columns expected, got 4 at line 3\n" + picard_failed},
        {"Picard contig not in header", picard_head + "chr9\t1\t10\t+\tx\n", false, 0, "", 0,
         "Cannot find contig chr9 at line 3\n" + picard_failed},
        {"Picard strand", picard_head + "chr1\t1\t10\t.\tx\n", false, 0, "", 0,
         "Invalid strand flag . at line 3\n" + picard_failed},
        {"Picard start 0", picard_head + "chr1\t0\t10\t+\tx\n", false, 0, "", 0,
         "Invalid start 0 at line 3 of file {path}\n" + picard_failed},
        {"Picard start after end", picard_head + "chr1\t12\t10\t+\tx\n", false, 0, "", 0,
         "Interval start 12 is after end 10 at line 3 of file {path}\n" + picard_failed},
        {"Picard negative end", picard_head + "chr1\t1\t-10\t+\tx\n", false, 0, "", 0,
         "Invalid end -10 at line 3 of file {path}\n" + picard_failed},
    };
    TempDir dir;
    for (const FileCase& c : cases) check_load(c, dir.file("list"));

    // A Picard start one past the end is the empty interval before it.
    check_load({"Picard empty interval", picard_head + "chr1\t11\t10\t+\tx\n", true,
                IntervalList::PICARD, "chr1:10-10+x ", 1, ""},
               dir.file("list"));

    IntervalList list;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load(dir.file("missing")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open file " + dir.file("missing") + ": No such file or directory\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load(dir.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to read header at line 1: Is a directory\n");
}

TEST(IntervalList, FromStringAndIntoMap) {
    IntervalList list;
    ASSERT_TRUE(list.loadString("chr2:5-10,chr1:1-3,,chr2:1-2,:4-5"));
    EXPECT_EQ(dump(list), "chr2:4-10+ chr2:0-2+ chr1:0-3+ ");  // not sorted, not merged
    EXPECT_EQ(list.total, 0u);
    EXPECT_EQ(list.type, IntervalList::REGION_STRINGS);
    EXPECT_THROW(
        {
            try {
                list.getTargets();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Interval list has no target information");
                throw;
            }
        },
        std::runtime_error);

    IntervalMap map;
    ASSERT_TRUE(parse_interval_string("chr1:100-200", map));
    list.addTo(map);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("chr2").size(), 2u);
    EXPECT_EQ(map.at("chr2")[1].end, 2u);
    EXPECT_EQ(map.at("chr2")[0].contig, map.find("chr2")->first.c_str());
    EXPECT_EQ(map.at("chr1").size(), 2u);
    EXPECT_EQ(map.at("chr1")[1].begin, 0u);

    IntervalList bad;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bad.loadString("chr1:1-3,chr1:abc"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to parse interval string chr1:abc\n");
}

TEST(IntervalList, ContigChecks) {
    TempDir dir;
    write_file(dir.file("p"), "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:100\n@SQ\tSN:chr2\tLN:50\n");
    IntervalList list;
    ASSERT_TRUE(list.load(dir.file("p")));

    struct Case {
        const char* label;
        int mode;
        std::vector<Contig> contigs;
        bool ok;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"reference matches", 0, {{"chr1", 0, 100}, {"chr2", 0, 50}}, true, ""},
        {"reference count", 0, {{"chr1", 0, 100}}, false,
         "interval list header and ref contigs have different number of contigs, 2 vs 1\n"},
        {"reference name", 0, {{"chr1", 0, 100}, {"chr3", 0, 50}}, false,
         "interval list header and ref contigs have different contig name for contig 1, chr2 "
         "vs chr3\n"},
        {"reference length", 0, {{"chr1", 0, 101}, {"chr2", 0, 50}}, false,
         "interval list header and ref contigs have different length for contig chr1, 100 vs "
         "101\n"},
        {"reads match", 1, {{"chr1", 0, 100}, {"chr2", 0, 50}}, true, ""},
        {"reads hold a subset", 1, {{"chr2", 0, 50}}, true, ""},
        {"no reads", 1, {}, true, ""},
        {"reads out of order", 1, {{"chr2", 0, 50}, {"chr1", 0, 100}}, false,
         "Contig chr1 in bam files is out of order compared to interval list file header\n"},
        {"reads contig unknown", 1, {{"chr1", 0, 100}, {"chrM", 0, 16}}, false,
         "Contig chrM in bam files is not in interval list file header\n"},
        {"reads contig size", 1, {{"chr1", 0, 99}}, false,
         "Contig chr1 in bam file has different size then in the interval list file header\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        EXPECT_EQ(list.checkContigs(c.contigs, c.mode), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }

    // Lists without a header pass whatever they are compared with.
    IntervalList bed;
    ASSERT_TRUE(bed.loadString("chr1:1-10"));
    EXPECT_TRUE(bed.checkContigs({{"chrZ", 0, 5}}, 0));
    EXPECT_TRUE(bed.checkContigs({{"chrZ", 0, 5}}, 1));
}

// The shipped targets in both formats describe the same regions.
TEST(IntervalList, TargetsAsBedAndAsPicardAgree) {
    IntervalList bed, picard;
    ASSERT_TRUE(bed.load(test_data("targets.bed")));
    ASSERT_TRUE(picard.load(test_data("targets.interval_list")));
    EXPECT_EQ(bed.type, IntervalList::BED);
    EXPECT_EQ(picard.type, IntervalList::PICARD);
    EXPECT_EQ(bed.total, 20u);
    EXPECT_EQ(picard.total, 20u);
    IntervalMap from_bed, from_picard;
    bed.addTo(from_bed);
    picard.addTo(from_picard);
    ASSERT_EQ(from_bed.size(), 2u);
    for (const auto& [contig, intervals] : from_bed) {
        const std::vector<Interval>& other = from_picard.at(contig);
        ASSERT_EQ(intervals.size(), other.size()) << contig;
        for (size_t i = 0; i < intervals.size(); ++i) {
            EXPECT_EQ(intervals[i].begin, other[i].begin);
            EXPECT_EQ(intervals[i].end, other[i].end);
        }
    }
    const IntervalList::Entries& targets = picard.getTargets();
    ASSERT_EQ(picard.headerContigs.size(), 2u);
    EXPECT_STREQ(picard.headerContigs[1].name, "chr20");
    EXPECT_EQ(picard.headerContigs[1].length, 700000u);
    EXPECT_EQ(targets[0].front().name, "target_01");
    EXPECT_TRUE(picard.checkContigs({{"chr17", 0, 81188}, {"chr20", 0, 700000}}, 0));
}

// Merging agrees with bedtools on a file of overlapping, touching and
// nested intervals, both when loading and through the interval map.
TEST(IntervalListPeer, MergeAgreesWithBedtools) {
    std::mt19937 random(20160302);
    std::string bed;
    const char* contigs[] = {"chr20", "chr17", "chrX"};
    for (int i = 0; i < 400; ++i) {
        const unsigned begin = random() % 6000;
        const unsigned length = 1 + random() % 150;
        bed += std::string(contigs[random() % 3]) + "\t" + std::to_string(begin) + "\t" +
               std::to_string(begin + length) + "\n";
        if (i % 20 == 0)  // a touching neighbour
            bed += std::string(contigs[i % 3]) + "\t" + std::to_string(begin + length) + "\t" +
                   std::to_string(begin + length + 7) + "\n";
    }
    TempDir dir;
    write_file(dir.file("in.bed"), bed);
    ProcessResult peer = run_process(
        "/bin/sh", {"-c", "LC_ALL=C sort -k1,1 -k2,2n \"$1\" | bedtools merge -i stdin", "sh", dir.file("in.bed")});
    ASSERT_EQ(peer.status, 0) << peer.err;

    IntervalList list;
    ASSERT_TRUE(list.load(dir.file("in.bed")));
    IntervalMap merged;
    list.addTo(merged);
    std::string ours;
    for (const auto& [contig, intervals] : merged)
        for (const Interval& i : intervals)
            ours += contig + "\t" + std::to_string(i.begin) + "\t" + std::to_string(i.end) + "\n";
    EXPECT_EQ(ours, peer.out);

    // The same intervals straight into a map, merged there.
    IntervalMap unmerged;
    std::istringstream lines(bed);
    std::string contig;
    unsigned begin, end;
    while (lines >> contig >> begin >> end)
        unmerged.add(contig, begin, end);
    merge_intervals(unmerged);
    std::string through_map;
    for (const auto& [name, intervals] : unmerged)
        for (const Interval& i : intervals)
            through_map += name + "\t" + std::to_string(i.begin) + "\t" + std::to_string(i.end) + "\n";
    EXPECT_EQ(through_map, peer.out);
}
