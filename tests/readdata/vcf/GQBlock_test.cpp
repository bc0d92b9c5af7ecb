// Reference-confidence blocks: the "#FGQB" line both ways, its number and
// run-list codecs, and the gVCF record of a finished block.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfTestSupport.h"

namespace {
// Coordinates are 0-based and half-open: end is start plus the number of bases, so start 99 with
// "A" gives end 100. The lengths of depths and qualities are not checked against the bases, so a
// caller has to pass one value per base to get a consistent block.
GQBlock make_block(int low, int high, uint32_t start, const std::string& bases, std::vector<int> depths,
                   std::vector<int> qualities, std::vector<int> minPL) {
    GQBlock block;
    block.gqLow = low;
    block.gqHigh = high;
    block.start = start;
    block.end = start + uint32_t(bases.size());
    block.bases.assign(bases.begin(), bases.end());
    block.DP = std::move(depths);
    block.GQ = std::move(qualities);
    block.minPL = std::move(minPL);
    return block;
}

// The comparison is made on the decoded vectors, not on the run-length text. Each EXPECT is
// non-fatal, so one call reports every field that differs.
void expect_same_block(const GQBlock& a, const GQBlock& b) {
    EXPECT_EQ(a.gqLow, b.gqLow);
    EXPECT_EQ(a.gqHigh, b.gqHigh);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.bases, b.bases);
    EXPECT_EQ(a.DP, b.DP);
    EXPECT_EQ(a.GQ, b.GQ);
    EXPECT_EQ(a.minPL, b.minPL);
}

struct LineCase {
    std::string name;
    GQBlock block;
    std::string contig;
    std::string line;
};

// The two run codecs count differently. After a base the number gives the further copies, so
// "AAAA" is A3 and a lone C has no number; after a depth or quality, x gives the whole run, so
// 7,7,7 is 7x3. The start is written 1-based: 99 becomes 100, and the block cleared at 100 writes
// 101 with a band of -1 to -1. ExtremeValues ends exactly at 2147483647 and keeps its lower-case
// bases.
std::vector<LineCase> line_cases() {
    GQBlock empty;
    empty.clear(100);
    return {
        {"OnePosition", make_block(20, 30, 99, "A", {7}, {25}, {0, 25, 250}), "chr1",
         "#FGQB\t1\t20\t30\tchr1\t100\tA\t7\t25\t0,25,250\n"},
        {"EmptyBlock", empty, "chr2", "#FGQB\t0\t-1\t-1\tchr2\t101\t\t\t\t\n"},
        {"Runs", make_block(0, 1, 0, "AAAACGGNN", {7, 7, 7, 5, 9, 9, 9, 9, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}),
         "chrUn_x.1", "#FGQB\t9\t0\t1\tchrUn_x.1\t1\tA3CG1N1\t7x3+5+9x4+0\t0x9\t\n"},
        {"ExtremeValues", make_block(-5, 99, 2147483645, "tt", {INT_MAX, INT_MIN}, {-1, -1}, {INT_MIN, 0}), "c",
         "#FGQB\t2\t-5\t99\tc\t2147483646\tt1\t2147483647+-2147483648\t-1x2\t-2147483648,0\n"},
    };
}

// The fixture holds no state of its own; it exists so that each LineCase becomes a separately
// named test.
class FgqbLine : public testing::TestWithParam<LineCase> {};

// readLine on text, with a contig buffer of bufLen bytes.
struct ReadResult {
    // True does not mean that a block was read: a line of another kind also returns true, with an
    // empty block. False is kept for a block line that is malformed or does not fit.
    bool ok;
    GQBlock block;
    std::string contig;
    std::string rest;  // what the stream holds after the call
};

ReadResult read_line(const std::string& text, int bufLen = 64, const std::string& file = "in.txt") {
    TempDir dir;
    std::unique_ptr<IOHandle> in = open_text(dir, text, file);
    ReadResult result;
    // The buffer starts without any terminator, so the string made from it below is right only if
    // readLine stores one itself, even for an empty name. After a rejected line the buffer is not
    // looked at.
    std::vector<char> contig(size_t(bufLen), 'z');
    result.block = make_block(3, 4, 10, "G", {1}, {1}, {1});  // overwritten unless rejected
    result.ok = result.block.readLine(in.get(), contig.data(), bufLen);
    result.contig = result.ok ? std::string(contig.data()) : "";
    char rest[256];
    // One read of at most 256 bytes is enough for the short leftovers compared here. A negative
    // result is clamped to 0, which makes the rest an empty string.
    const ssize_t n = in->read(rest, sizeof rest);
    result.rest.assign(rest, size_t(std::max<ssize_t>(n, 0)));
    return result;
}
}  // namespace

TEST_P(FgqbLine, WrittenAndReadBack) {
    const LineCase& c = GetParam();
    EXPECT_EQ(written_text([&](IOHandle* out) { EXPECT_TRUE(c.block.writeLine(out, c.contig.c_str())); }), c.line);
    // A data line follows the block line so that reading too far, or stopping before the newline,
    // shows up in rest.
    const ReadResult back = read_line(c.line + "chr1\t5\t.\tA\n");
    // Fatal on purpose: after a rejected line the block still holds its prefilled values, and
    // comparing those would only add noise.
    ASSERT_TRUE(back.ok);
    expect_same_block(back.block, c.block);
    EXPECT_EQ(back.contig, c.contig);
    EXPECT_EQ(back.rest, "chr1\t5\t.\tA\n") << "exactly the one line is consumed";
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FgqbLine, testing::ValuesIn(line_cases()),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(GQBlock, OtherLinesAreLeftUnread) {
    // The near misses cover a shorter tag ended by a TAB, a longer tag that begins with the right
    // one, an empty stream, and a stream that ends inside the tag. In each, the bytes examined to
    // decide must still be readable afterwards.
    const std::vector<std::string> texts = {"chr1\t5\t.\tA\tC\t.\t.\t.\n", "#FGQ\t1\n", "#FGQBX\t1\n", "", "#FG"};
    for (const std::string file : {"plain.vcf", "bgzf.vcf.gz"}) {
        for (const std::string& text : texts) {
            const ReadResult r = read_line(text, 64, file);
            EXPECT_TRUE(r.ok) << file << ": " << text;
            EXPECT_TRUE(r.block.isEmpty()) << text;
            EXPECT_EQ(r.block.gqLow, -1);
            // The block was prefilled with one G, so empty vectors show that readLine cleared it
            // and did not merely leave it alone.
            EXPECT_TRUE(r.block.bases.empty() && r.block.DP.empty() && r.block.GQ.empty() && r.block.minPL.empty());
            EXPECT_EQ(r.contig, "");
            EXPECT_EQ(r.rest, text) << file << ": the stream is where it was";
        }
    }
}

TEST(GQBlock, MalformedLinesAreRejected) {
    // Three positions described consistently: A2 is three bases, 4x3 three depths and 1+2+3 three
    // qualities. Checking first that it is accepted ties each rejection below to the one change
    // made in that line.
    const std::string good = "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,3\n";
    ASSERT_TRUE(read_line(good).ok);
    // Some cases would add up if the bad part were let through. 4x0+4x3 still yields three depths,
    // and in A-1C2 the runs count 0 and 3 bases, again three. The length 2000000000 fits an int,
    // so it has to be rejected because the fields supply only three values.
    struct Bad {
        const char* why;
        std::string line;
    } cases[] = {
        {"run count 0", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x0+4x3\t1+2+3\t0,3\n"},
        {"more depths than positions", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3+1\t1+2+3\t0,3\n"},
        {"fewer qualities than positions", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3\t1+2\t0,3\n"},
        {"base run past the block", "#FGQB\t3\t0\t10\tchr1\t5\tA3\t4x3\t1+2+3\t0,3\n"},
        {"too few bases", "#FGQB\t3\t0\t10\tchr1\t5\tA\t4x3\t1+2+3\t0,3\n"},
        {"negative base run", "#FGQB\t3\t0\t10\tchr1\t5\tA-1C2\t4x3\t1+2+3\t0,3\n"},
        {"huge base run", "#FGQB\t3\t0\t10\tchr1\t5\tA99999999999\t4x3\t1+2+3\t0,3\n"},
        {"length too large for an int", "#FGQB\t99999999999\t0\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,3\n"},
        {"huge length, short fields", "#FGQB\t2000000000\t0\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,3\n"},
        {"negative length", "#FGQB\t-3\t0\t10\tchr1\t5\t\t\t\t\n"},
        {"start 0", "#FGQB\t3\t0\t10\tchr1\t0\tA2\t4x3\t1+2+3\t0,3\n"},
        {"band not a number", "#FGQB\t3\tx\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,3\n"},
        {"depth overflows", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t2147483648x3\t1+2+3\t0,3\n"},
        {"dangling '+'", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3+\t1+2+3\t0,3\n"},
        {"missing count after x", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x\t1+2+3\t0,3\n"},
        {"empty PL value", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,\n"},
        {"PL not ended", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,3"},
        {"PL ended by a TAB", "#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,3\t\n"},
        {"line break in the bases", "#FGQB\t3\t0\t10\tchr1\t5\tA1\n#FGQB\t3\t0\t10\tchr1\t5\tA2\t4x3\t1+2+3\t0,3\n"},
        {"truncated after the contig", "#FGQB\t3\t0\t10\tchr1"},
        {"no contig TAB", "#FGQB\t3\t0\t10\tchr1\nchr2\t5\tA2\t4x3\t1+2+3\t0,3\n"},
    };
    for (const Bad& bad : cases) {
        const ReadResult r = read_line(bad.line);
        EXPECT_FALSE(r.ok) << bad.why;
        // 10 is the start that read_line puts in beforehand, while these lines carry 5 or 0; a
        // partly parsed line must therefore not reach the block.
        EXPECT_EQ(r.block.start, 10u) << bad.why << ": a rejected line leaves the block alone";
    }
}

// With a buffer of 10 bytes a name of 8 characters is accepted and one of 9 is rejected, so the
// longest name is two less than the buffer size.
TEST(GQBlock, ContigNameFitsTheBuffer) {
    const std::string name8(8, 'c');
    const auto line = [](const std::string& name) { return "#FGQB\t1\t0\t1\t" + name + "\t3\tA\t1\t1\t\n"; };
    const ReadResult fits = read_line(line(name8), 10);
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.contig, name8);
    EXPECT_FALSE(read_line(line(name8 + "c"), 10).ok);
}

// The character argument works both ways. On entry, a non-zero value is a character already taken
// from the stream and counts as the first: '4' followed by "2" gives 42. On return it holds the
// character that ended the number, -1 at the end of the stream, or READ_INT_TOO_LARGE. The value
// is 0 both without digits and on overflow, so a caller must look at the character to tell these
// from a real 0.
TEST(GQBlock, ReadInt) {
    struct Case {
        std::string input;
        int pushed;
        int value;
        int ch;
    } cases[] = {
        {"123\t", 0, 123, '\t'},   {"2\t", '4', 42, '\t'},      {"-5x", 0, -5, 'x'},
        {"+7", 0, 7, -1},          {"abc", 0, 0, 'a'},          {"", 0, 0, -1},
        {"-\t", 0, 0, '\t'},       {"2147483647,", 0, INT_MAX, ','},
        {"-2147483648,", 0, INT_MIN, ','},
        {"2147483648,", 0, 0, READ_INT_TOO_LARGE},
        {"-2147483649,", 0, 0, READ_INT_TOO_LARGE},
        {"99999999999999999999999\t", 0, 0, READ_INT_TOO_LARGE},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::unique_ptr<IOHandle> in = open_text(dir, c.input);
        int ch = c.pushed;
        EXPECT_EQ(readInt(in.get(), ch), c.value) << c.input;
        EXPECT_EQ(ch, c.ch) << c.input;
    }
}

TEST(GQBlock, IntRunsBothWays) {
    struct Case {
        std::vector<int> values;
        std::string text;
    } cases[] = {
        {{}, "\t"}, {{7}, "7\t"}, {{7, 7, 7, 5}, "7x3+5\t"}, {{1, 2, 2, -3, -3}, "1+2x2+-3x2\t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written_text([&](IOHandle* out) { writeIntRuns(out, c.values); }), c.text);
        TempDir dir;
        std::unique_ptr<IOHandle> in = open_text(dir, c.text);
        // The vector's size tells the reader how many values to expect, so it is set beforehand;
        // the 99s would show up if an element were not filled.
        std::vector<int> back(c.values.size(), 99);
        EXPECT_TRUE(readIntRuns(in.get(), back)) << c.text;
        EXPECT_EQ(back, c.values);
    }
    TempDir dir;
    std::vector<int> three(3);
    // The expected count is three: a run of four is too many and a run of two too few. The third
    // list has the right count but lacks its terminator.
    EXPECT_FALSE(readIntRuns(open_text(dir, "1x4\t").get(), three));
    EXPECT_FALSE(readIntRuns(open_text(dir, "1x2\t").get(), three));
    EXPECT_FALSE(readIntRuns(open_text(dir, "1x3").get(), three)) << "a list ends with a TAB";
}

// DP is the upper middle of the sorted depths: 3,1,2,4 sorts to 1,2,3,4 and gives 3. MIN_DP is the
// smallest. Three PL values give genotype 0/0, two give 0, and one or none leaves it empty;
// without PL values the PL key is dropped as well.
TEST(GQBlock, GvcfRecordOfABlock) {
    struct Case {
        std::vector<int> depths;
        std::vector<int> minPL;
        std::string format;
    } cases[] = {
        {{3, 1, 2, 4}, {0, 30, 300}, "GT:DP:GQ:MIN_DP:PL\t0/0:3:30:1:0,30,300"},
        {{5, 5, 9, 2}, {0, 150, 300}, "GT:DP:GQ:MIN_DP:PL\t0/0:5:99:2:0,150,300"},
        {{8, 1, 1, 8}, {0, 12}, "GT:DP:GQ:MIN_DP:PL\t0:8:12:1:0,12"},
        {{4, 4, 4, 4}, {7}, "GT:DP:GQ:MIN_DP:PL\t:4:99:4:7"},
        {{4, 4, 4, 4}, {}, "GT:DP:GQ:MIN_DP\t:4:0:4"},
        {{1000, 1003, 998, 1001}, {0, 30, 300}, "GT:DP:GQ:MIN_DP:PL\t0/0:1001:30:998:0,30,300"},
        // Depths too far apart to be counted are selected.
        {{1000, 3, 500, 7}, {0, 30, 300}, "GT:DP:GQ:MIN_DP:PL\t0/0:500:30:3:0,30,300"},
        {{INT_MAX, INT_MIN, 0, 5}, {0, 30, 300}, "GT:DP:GQ:MIN_DP:PL\t0/0:5:30:-2147483648:0,30,300"},
    };
    for (const Case& c : cases) {
        // The per-position qualities are all 1 to show that the record's GQ does not come from
        // them: it follows minPL, where 0,30,300 gives 30 and 0,150,300 is capped at 99. The
        // lower-case c is written as C in the REF column.
        const GQBlock block = make_block(20, 30, 99, "cGTA", c.depths, {1, 1, 1, 1}, c.minPL);
        const VariantContext vc(block, "chr3", "S1");
        EXPECT_EQ(vc.pos, 99);
        EXPECT_EQ(vc.end, 103);
        // The context points into the block's bases instead of copying them, so the block must
        // outlive it.
        EXPECT_EQ(vc.ref.bases, block.bases.data());
        const std::string line = written_text([&](IOHandle* out) { vc.write(out, {"S1"}); });
        EXPECT_EQ(line, "chr3\t100\t.\tC\t<NON_REF>\t.\t.\tEND=103\t" + c.format + "\n");
        // The writer's shortcut writes the record's text, whatever the columns.
        for (const std::vector<std::string>& columns : std::vector<std::vector<std::string>>{
                 {"S1"}, {"S0", "S1", "S2"}, {"S0"}, {}}) {
            // The columns cover the sample alone, among others, absent, and no columns at all; the
            // record written by the context is the reference for writeBlock each time.
            const std::string record = written_text([&](IOHandle* out) { vc.write(out, columns); });
            EXPECT_EQ(written_text([&](IOHandle* out) {
                          VariantContext::writeBlock(out, block, "chr3", "S1", columns);
                      }),
                      record);
        }
    }
    // A line longer than any before it: a long contig name and many columns.
    const GQBlock block = make_block(20, 30, 99, "cGTA", {3, 1, 2, 4}, {1, 1, 1, 1}, {0, 30, 300});
    // Sample S150 lies well inside the 200 columns, so there are other columns to write on both
    // sides of it.
    const std::string contig(700, 'c');
    std::vector<std::string> columns;
    for (int i = 0; i < 200; ++i) columns.push_back("S" + std::to_string(i));
    const VariantContext vc(block, contig.c_str(), "S150");
    EXPECT_EQ(written_text([&](IOHandle* out) {
                  VariantContext::writeBlock(out, block, contig.c_str(), "S150", columns);
              }),
              written_text([&](IOHandle* out) { vc.write(out, columns); }));
    // A block without positions has no reference base to report, so both the constructor and the
    // shortcut must throw.
    GQBlock empty;
    EXPECT_THROW(VariantContext(empty, "chr3", "S1"), std::invalid_argument);
    EXPECT_THROW(written_text([&](IOHandle* out) { VariantContext::writeBlock(out, empty, "chr3", "S1", {"S1"}); }),
                 std::invalid_argument);
}
