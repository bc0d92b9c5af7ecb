// The score-info record of one read, its two file forms and its key.
#include <gtest/gtest.h>

#include <string>

#include "algo/preprocess/dedup/ScoreInfo.h"
#include "algo/preprocess/dedup/ScoreTestReads.h"
#include "base/ByteOrder.h"

namespace {
struct HashCase {
    std::string name;
    uint32_t hash;
};

// Values worked out by hand and by an unbounded integer reduced mod 2^32:
// bytes above 0x7f count as negative, and long names wrap.
TEST(ScoreInfoKey, NameHashIsTimes131OverSignedBytesInUnsigned32Bits) {
    const HashCase cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 131 + 98},
        {"r1", 0x3a87},
        {"\xff", 0xffffffffu},
        {"\x80\x80", 0xffffbe00u},
        {"SIMX01:1:HSIMFC1XX:1:1108:19538:43998", 0x4191b48au},
        {std::string(254, 'x'), 0x41c94920u},
    };
    for (const HashCase& c : cases) EXPECT_EQ(score_info_name_hash(c.name.c_str()), c.hash) << c.name;
}

// The hash takes several characters a step: every length's remainder and
// every byte value must still give the one-at-a-time value.
TEST(ScoreInfoKey, NameHashOfEveryLengthAndByteIsTheOneAtATimeValue) {
    uint32_t seed = 12345;
    for (size_t length = 0; length <= 40; ++length) {
        std::string name;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            name += char(1 + (seed >> 16) % 255);  // any byte but NUL
        }
        uint32_t expected = 0;
        for (char c : name) expected = expected * 131u + uint32_t(int32_t(static_cast<signed char>(c)));
        EXPECT_EQ(score_info_name_hash(name.c_str()), expected) << "length " << length;
    }
}

TEST(ScoreInfoKey, OrdersByPositionThenWordThenNameAndKeepsTheBit) {
    const ScoreInfoKey first(10, "r1", 0), second(10, "r1", 1);
    EXPECT_FALSE(first == second);
    EXPECT_EQ(second.word, first.word | 1);
    EXPECT_EQ(uint32_t(first.word), score_info_name_hash("r1") << 1);
    EXPECT_TRUE(first < second);
    EXPECT_TRUE(ScoreInfoKey(9, "zz", 1) < first);
    // Names of one hash (equal words) are told apart by their bytes.
    ScoreInfoKey low(10, "a", 0), high(10, "b", 0);
    high.word = low.word;
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(ScoreInfoKey(10, "r1", 0) == first);
}

struct RecordCase {
    const char* what;
    RecordSpec read;
    ScoreInfo expected;  // end, five_prime, flags, score
};

TEST(ScoreInfo, RecordOfARead) {
    const auto spec = [](uint16_t flag, int32_t pos, const char* cigar, const char* qual, int32_t mtid,
                         uint8_t mapq) {
        RecordSpec s;
        s.flag = flag;
        s.pos = pos;
        s.cigar = cigar;
        s.qual = qual;
        s.mtid = mtid;
        s.mpos = 5000;
        s.mapq = mapq;
        return s;
    };
    const RecordCase cases[] = {
        {"forward: start less the leading soft clip", spec(99, 100, "5S90M5S", "", 0, 60), {190, 95, 99, 3000}},
        {"reverse: end - 1 plus the trailing soft clip, hard clips stepped over",
         spec(83, 200, "3H2S50M4S7H", "", 0, 60), {250, 253, 83, 1680}},
        {"mate on another contig and mapping quality 0 in the high half", spec(65, 10, "4M", "", 1, 0),
         {14, 10, (1 | 8) << 16 | 65, 120}},
        {"mapping quality 255", spec(65, 10, "4M", "", 0, 255), {14, 10, 4 << 16 | 65, 120}},
        {"only qualities above 14 count", spec(99, 10, "4M", "/0/0", 0, 60), {14, 10, 99, 30}},
        {"no qualities (0xFF) score 0", spec(99, 10, "4M", "*", 0, 60), {14, 10, 99, 0}},
        {"deletions and skips reach the end", spec(147, 10, "2S3M2D1N3M", "", 0, 60), {19, 18, 147, 240}},
    };
    for (const RecordCase& c : cases) {
        TestReads reads;
        Read& read = reads.add(c.read);
        const ScoreInfo info = make_score_info(read);
        EXPECT_EQ(info.end, c.expected.end) << c.what;
        EXPECT_EQ(info.five_prime, c.expected.five_prime) << c.what;
        EXPECT_EQ(info.flags, c.expected.flags) << c.what;
        EXPECT_EQ(info.score, c.expected.score) << c.what;
        EXPECT_EQ(read_score(read), c.expected.score) << c.what;
    }
}

// Qualities are summed sixteen at a time: reads of every length around the
// steps, with values on both sides of the cut at 15 and above 127.
TEST(ScoreInfo, ScoreOfEveryLengthCountsQualitiesAbove14) {
    const uint8_t values[] = {0, 14, 15, 16, 30, 41, 93, 127, 128, 200, 254, 255};
    uint32_t seed = 777;
    for (int32_t length = 1; length <= 40; ++length) {
        TestReads reads;
        RecordSpec spec;
        spec.cigar = std::to_string(length) + "M";
        Read& read = reads.add(spec);
        uint8_t* quals = read.getQual();
        int32_t expected = 0;
        for (int32_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The first quality stays below 0xFF, which means "no qualities".
            quals[i] = values[(seed >> 16) % (i == 0 ? 11 : 12)];
            if (quals[i] > 14) expected += quals[i];
        }
        EXPECT_EQ(read_score(read), expected) << "length " << length;
    }
}

TEST(ScoreInfo, WritesBothFormatsByteExact) {
    TestReads reads;
    RecordSpec spec;
    spec.name = "read/7";
    spec.flag = 99;
    spec.tid = 1;
    spec.pos = 500;
    spec.cigar = "5S90M5S";
    spec.mtid = 2;
    spec.mpos = 999;
    Read& read = reads.add(spec);
    const ScoreInfo info = make_score_info(read);

    MemoryFile vcf;
    ASSERT_TRUE(write_score_info_vcf(vcf.get(), "chr3", read, info));
    EXPECT_EQ(vcf.text(), "chr3\t1000\t*\t*\t*\t*\t*\t495;590;3000;" + std::to_string((1 << 16) | 99) + ";read/7\n");

    MemoryFile table;
    ASSERT_TRUE(write_score_info_table(table.get(), read, info));
    std::string expected(kScoreInfoTableHead, '\0');
    const int32_t fields[] = {1, 500, 590, 495, (1 << 16) | 99, 3000, 6};
    for (size_t i = 0; i < 7; ++i) store_le<int32_t>(&expected[4 * i], fields[i]);
    EXPECT_EQ(table.text(), expected + "read/7");
}
}  // namespace
