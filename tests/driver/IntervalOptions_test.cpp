// --interval and --shard: loaded while the driver options are parsed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/DriverOptions.h"
#include "support/TestSupport.h"

namespace {
// parse_driver_options over a private argument vector (getopt permutes it).
bool parse(const std::vector<std::string>& args, DriverOptions& options) {
    // The argument pointers lead into these strings, so the vector is filled completely before the
    // first pointer is taken; a later insert could move the strings and leave argv dangling. The
    // first element stands in the program name's place, which getopt skips.
    std::vector<std::string> storage = {"korvinta"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    // The closing null ends argv but is not counted: the argument count passed on is
    // storage.size().
    argv.push_back(nullptr);
    return parse_driver_options(options, int(storage.size()), argv.data());
}

using Ranges = std::vector<std::pair<Locus, Locus>>;

// The begin and end of each interval of one contig, in stored order. A contig the map lacks makes
// at() throw, which fails the calling test.
Ranges ranges(const IntervalMap& map, const std::string& contig) {
    Ranges out;
    for (const Interval& i : map.at(contig)) {
        // Between two char pointers EXPECT_EQ compares addresses, not text, so an equal name
        // stored elsewhere would not do.
        EXPECT_EQ(i.contig, map.find(contig)->first.c_str());
        out.emplace_back(i.begin, i.end);
    }
    return out;
}
}  // namespace

TEST(IntervalOptions, LoadedIntoTheMaps) {
    DriverOptions options;
    ASSERT_TRUE(parse({"-r", "ref.fa", "--interval", "chr20:1-100,chr9", "--shard",
                       "chr20:1-50,chr20:40-80", "--interval", test_data("targets.interval_list"),
                       "--shard", "chr17"},
                      options));
    EXPECT_EQ(options.mode, MODE_SHARDED);

    // Every list's targets, in list order and unmerged; the last list is kept.
    ASSERT_EQ(options.intervals.size(), 3u);
    // A contig named without a range covers all of it, from 0 to LOCUS_MAX.
    EXPECT_EQ(ranges(options.intervals, "chr9"), (Ranges{{0, LOCUS_MAX}}));
    const Ranges chr20 = ranges(options.intervals, "chr20");
    // One range from the option's text and 16 from the file, which is given second and so follows.
    ASSERT_EQ(chr20.size(), 17u);
    // The text counts from 1 and includes its end; the stored range counts from 0 and excludes it:
    // 1-100 becomes 0 to 100.
    EXPECT_EQ(chr20.front(), (std::pair<Locus, Locus>{0, 100}));
    EXPECT_EQ(chr20[1], (std::pair<Locus, Locus>{20090, 20461}));
    EXPECT_EQ(ranges(options.intervals, "chr17").size(), 4u);
    ASSERT_TRUE(options.interval_list);
    EXPECT_EQ(options.interval_list->type, IntervalList::PICARD);
    EXPECT_EQ(options.interval_list->headerContigs.size(), 2u);

    // Shard regions as given; they are merged when the pieces are cut.
    EXPECT_EQ(ranges(options.shards, "chr20"), (Ranges{{0, 50}, {39, 80}}));
    EXPECT_EQ(ranges(options.shards, "chr17"), (Ranges{{0, LOCUS_MAX}}));
}

TEST(IntervalOptions, AnyShardAsksForAShardedRun) {
    // Neither value names a region, so the map stays empty, yet the option alone sets the mode.
    for (const char* value : {"", ","}) {
        DriverOptions options;
        ASSERT_TRUE(parse({"-i", "x.bam", "--shard", value}, options));
        EXPECT_EQ(options.mode, MODE_SHARDED) << value;
        EXPECT_TRUE(options.shards.empty());
    }
    DriverOptions options;
    ASSERT_TRUE(parse({"-i", "x.bam", "--interval", test_data("targets.bed")}, options));
    EXPECT_EQ(options.mode, MODE_TRAVERSAL);
    EXPECT_EQ(options.interval_list->type, IntervalList::BED);
    EXPECT_EQ(options.intervals.at("chr20").size(), 16u);
}

TEST(IntervalOptions, FailuresEndWithStatusOne) {
    TempDir dir;
    write_file(dir.file("bad.bed"), "chr1\t10\t20\nchr1\t30\n");
    const std::string bad = dir.file("bad.bed");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // In both text lists the first region is good and the second fails; the message quotes the
    // failing region alone. 0-5 fails because positions start at 1.
    const std::vector<Case> cases = {
        {{"--interval", bad, "--algo", "TestWriter", dir.file("o")},
         "Minimum 3 tab seperated columns expected, got 2 at line 2\nFailed to load BED file " +
             bad + "\n"},
        {{"--interval", "chr1:1-10,chr1:abc", "--algo", "TestWriter", dir.file("o")},
         "Failed to parse interval string chr1:abc\n"},
        {{"-r", "ref.fa", "--shard", "chr1:1-10,chr1:0-5", "--algo", "TestWriter", dir.file("o")},
         "Failed to parse interval string chr1:0-5\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_process(KORVINTA_TEST_DRIVER, c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        // The whole error text is compared, so an additional message would fail the case too.
        EXPECT_EQ(r.err, c.err);
    }

    // A good list does not disturb a non-traversal run.
    ProcessResult r = run_process(KORVINTA_TEST_DRIVER,
                                  {"--interval", test_data("targets.bed"), "--algo", "TestWriter",
                                   dir.file("o")});
    EXPECT_EQ(r.status, 0) << r.err;
}
