// Which reads of a step get a score-info record.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/ScoreCollector.h"
#include "algo/preprocess/dedup/ScoreTestReads.h"

namespace {
// With the default cigar a read covers 100 bases of contig 0, so a forward read at 1000 has its 5'
// base at 1000 and a reverse one at 1099.
RecordSpec read_at(const char* name, uint16_t flag, int32_t pos, int32_t mtid, int32_t mpos,
                   const char* cigar = "100M") {
    RecordSpec spec;
    spec.name = name;
    spec.flag = flag;
    spec.tid = 0;
    spec.pos = pos;
    spec.mtid = mtid;
    spec.mpos = mpos;
    spec.cigar = cigar;
    return spec;
}

struct Case {
    const char* what;
    std::vector<RecordSpec> reads;
    int32_t reduce;
    std::string written;  // names of the records, in writing order
    uint64_t skipped;     // "nodup_skip_score"
    // The window of starts, a included and b not: 900 is in, 899 and 1700 are out.
    int32_t a = 900, b = 1700;
};

// The read's name ends each "vcf" line.
std::string names_of(const std::string& lines) {
    // Joins the names with single spaces and gives an empty string when nothing was written. The
    // name is what follows the last ';', so test names must not contain one.
    std::istringstream in(lines);
    std::string names;
    for (std::string line; std::getline(in, line);)
        names += (names.empty() ? "" : " ") + line.substr(line.rfind(';') + 1);
    return names;
}
}  // namespace

TEST(ScoreCollector, SelectionAndReduceRule) {
    // Orientation covers the mate's strand too: 97 and 65 are both forward, but their mates
    // differ, so they are no partners. The clipped read at 1003 with 3S counts from 1000. Reverse
    // reads meet at their ends: 1000 with 100M and 1050 with 50M both end at 1100, so b is a
    // partner although its start lies past 1020. In the sorting case the reads come in exactly the
    // reverse of the expected order, so output in input order would fail.
    const Case cases[] = {
        {"599 bases apart on one contig: no record", {read_at("a", 97, 1000, 0, 1599)}, 0, "", 0},
        {"600 bases apart: a record", {read_at("a", 97, 1000, 0, 1600)}, 0, "a", 0},
        {"the mate 600 bases before", {read_at("a", 97, 1600, 0, 1000)}, 0, "a", 0},
        {"a mate on another contig needs no distance", {read_at("a", 97, 1000, 1, 1000)}, 0, "a", 0},
        {"unpaired, secondary, supplementary, unmapped, mate unmapped: never",
         {read_at("u", 0, 1000, 1, 1), read_at("s", 97 | 0x100, 1000, 1, 1), read_at("p", 97 | 0x800, 1000, 1, 1),
          read_at("m", 97 | 0x4, 1000, 1, 1), read_at("n", 97 | 0x8, 1000, 1, 1)},
         0, "", 0},
        {"a mate flagged mapped without a contig: no record", {read_at("a", 97, 1000, -1, 5000)}, 0, "", 0},
        {"the window takes its first base, not its end",
         {read_at("in", 97, 900, 1, 1), read_at("out", 97, 1700, 1, 1), read_at("before", 97, 899, 1, 1)}, 0, "in",
         0},
        {"reduce: a lone read is counted, not written", {read_at("a", 97, 1000, 1, 1)}, 1, "", 1},
        {"reduce: two reads of one 5' position, mate contig and orientation",
         {read_at("a", 97, 1000, 1, 1), read_at("b", 97, 1000, 1, 9)}, 1, "a b", 0},
        {"reduce: orientations differ", {read_at("a", 97, 1000, 1, 1), read_at("b", 65, 1000, 1, 1)}, 1, "", 2},
        {"reduce: mate contigs differ", {read_at("a", 97, 1000, 1, 1), read_at("b", 97, 1000, 0, 5000)}, 1, "", 2},
        {"reduce: one 5' position through a soft clip",
         {read_at("a", 97, 1000, 1, 1), read_at("b", 97, 1003, 1, 1, "3S97M")}, 1, "a b", 0},
        {"reduce: a partner past the window counts",
         {read_at("a", 81, 1000, 1, 1), read_at("b", 81, 1050, 1, 1, "50M")}, 1, "a", 0, 900, 1020},
        {"reduce: a partner that may get no record counts",
         {read_at("a", 97, 1000, 1, 1), read_at("b", 97 | 0x100, 1000, 1, 1)}, 1, "a", 0},
        {"sorted by 5' position, then orientation, then mate contig",
         {read_at("z", 97, 1200, 1, 1), read_at("y", 113, 1000, 1, 1, "200M"), read_at("x", 81, 1000, 1, 1, "200M"),
          read_at("w", 97, 1000, 1, 1)},
         0, "w x y z", 0},
    };
    // The order gives the indexes that tid and mtid use: 0 is chr1, 1 is chr2.
    const std::vector<Contig> contigs = {{"chr1", 0, 100000}, {"chr2", 0, 100000}};
    for (const Case& c : cases) {
        TestReads held;
        ReadList reads;
        // The collector gets all reads, also those outside the window and those that get no
        // record, because they can still be partners under the reduce rule.
        for (const RecordSpec& spec : c.reads) reads.push_back(&held.add(spec));
        DuplicateParams params;
        params.reduce = c.reduce;
        ScoreCounts counts;
        MemoryFile out;
        // A new collector, counts and output for each case, so nothing carries over from the one
        // before.
        ScoreCollector collector;
        ASSERT_TRUE(collector.collect(c.a, c.b, reads, params, contigs, out.get(), counts)) << c.what;
        // Kept in one string, because the count below needs both iterators from the same object.
        const std::string text = out.text();
        EXPECT_EQ(names_of(text), c.written) << c.what;
        // Each record is one line, so the counter must equal the number of newlines.
        EXPECT_EQ(counts.score, uint64_t(std::count(text.begin(), text.end(), '\n'))) << c.what;
        EXPECT_EQ(counts.nodup_skip_score, c.skipped) << c.what;
    }
}
