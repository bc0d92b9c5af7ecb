/*
 * Checks what the two models feed the engine and what the haplotype model does to a finished row.
 * Some tests build a read in memory, run setup_read and compare the recorded qualities or gap
 * opens with literal values. Others look directly at the gap-open tables, the repeat count,
 * postProcess or the text of dumpReadClip. Clips hold plain pointers to reads and mates, so every
 * read here is a named local that lives longer than its clip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "algo/pairhmm/HaploModel.h"
#include "algo/pairhmm/IndelModel.h"
#include "algo/pairhmm/ModelTestSupport.h"

namespace {
std::vector<uint8_t> quals_of(size_t n, uint8_t q) { return std::vector<uint8_t>(n, q); }

TEST(IndelModel, GapOpenFallsWithTheHomopolymerRun) {
    const IndelModel model(45, 10);
    // The index is the run length. The value drops by one per base beyond three, so a run of 18
    // gives 45 - 15 = 30, and a run of 19 would give 29 but is held at 30.
    EXPECT_EQ(model.gapOpenByRun, (std::vector<uint8_t>{45, 45, 45, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35,
                                                          34, 33, 32, 31, 30, 30}));
    // The floor of 30 looks at the low byte: a negative value reads as large.
    EXPECT_EQ(IndelModel(20, 10).gapOpenByRun[19], 30);
    // 20 - 16 = 4 is below the floor and becomes 30, while 10 - 16 = -6 is the byte 250, which
    // passes the floor unchanged.
    EXPECT_EQ(IndelModel(10, 10).gapOpenByRun[19], uint8_t(10 - 16));
}

struct IndelCase {
    const char* name;
    std::string bases, bi, bd;
    std::vector<int> expectedIns, expectedDel;
};

class IndelModelQualities : public ::testing::TestWithParam<IndelCase> {};

TEST_P(IndelModelQualities, TagsOrHomopolymerRuns) {
    const IndelCase& c = GetParam();
    TestRead read(c.bases, quals_of(c.bases.size(), 200), 60, c.bi, c.bd);
    const ReadClip clip = whole_clip(&read);
    const RecordingEngine engine = setup_read(IndelModel(45, 10), clip);
    EXPECT_EQ(engine.column(&RecordingEngine::Position::ins), c.expectedIns);
    EXPECT_EQ(engine.column(&RecordingEngine::Position::del), c.expectedDel);
    // Only the low seven bits of a base quality reach the engine: 200 arrives as 72.
    EXPECT_EQ(engine.column(&RecordingEngine::Position::qual), std::vector<int>(c.bases.size(), 200 & 127));
    EXPECT_EQ(engine.column(&RecordingEngine::Position::gcp), std::vector<int>(c.bases.size(), 10));
}

// Every base takes the value of its whole run: A, CC and GGG are runs of up to three and give 45,
// TTTT is a run of four and gives 44.
const std::vector<int> RUNS = {45, 45, 45, 45, 45, 45, 44, 44, 44, 44};
INSTANTIATE_TEST_SUITE_P(
    Reads, IndelModelQualities,
    ::testing::Values(IndelCase{"NoTags", "ACCGGGTTTT", "", "", RUNS, RUNS},
                      IndelCase{"InsertionTagOnly", "ACCGGGTTTT", "IIIIIIIIII", "", RUNS, RUNS},
                      IndelCase{"BothTags", "ACGT", "I5+\xe0", "0I?!", {40, 20, 10, 63}, {15, 40, 30, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The read layer grows its default buffer for long reads; the model must
// still see it as a missing tag.
TEST(IndelModel, ReadsLongerThanTheFirstDefaultBufferUseHomopolymerRuns) {
    const std::string bases = std::string(5000, 'A') + "C";
    TestRead read(bases, quals_of(bases.size(), 30), 60);
    const RecordingEngine engine = setup_read(IndelModel(45, 10), whole_clip(&read));
    ASSERT_EQ(engine.positions.size(), bases.size());
    // A run of 5000 is far past the end of the 20-entry table and takes its last value, 30; the
    // single C after it gives 45.
    EXPECT_EQ(engine.positions.front().ins, 30);
    EXPECT_EQ(engine.positions.back().del, 45);
}

TEST(HaploModel, PcrTablesPerModel) {
    EXPECT_TRUE(HaploModel(0, 10, -1, -4.5).pcrTable.empty());
    // The index is the tandem repeat count, 0 to 20. Model 0 has no table and so puts no repeat
    // cap on the gap opens.
    EXPECT_EQ(HaploModel(1, 10, -1, -4.5).pcrTable,
              (std::vector<uint8_t>{40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
    EXPECT_EQ(HaploModel(2, 10, -1, -4.5).pcrTable,
              (std::vector<uint8_t>{40, 40, 40, 39, 39, 39, 38, 38, 37, 37, 36, 35, 34, 33, 32, 30, 28, 26, 23, 20, 17}));
    EXPECT_EQ(HaploModel(3, 10, -1, -4.5).pcrTable,
              (std::vector<uint8_t>{40, 40, 40, 40, 39, 39, 39, 39, 39, 38, 38, 38, 37, 37, 37, 36, 36, 35, 34, 33, 33}));
}

// Copies ahead are counted from base i + 1, copies behind end with base i itself. In ACACACAC at
// 1, ACACAC lies ahead and AC behind, so the count is 3 + 1 = 4.
TEST(HaploModel, TandemRepeatCounts) {
    const struct {
        const char* bases;
        int i, count;
    } cases[] = {
        {"ACACACAC", 0, 3},   // unit CA ahead three times
        {"ACACACAC", 1, 4},   // unit AC: three ahead, one behind
        {"AAAAT", 1, 4},      // A A ahead, A A behind
        {"ACGTACGT", 0, 1},   // nothing repeats: one base, no copy behind
        {"TTTTTTTT", 6, 8},   // no room for two copies ahead: one, and seven behind
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tandemRepeatCount(c.bases, int(strlen(c.bases)), c.i), c.count) << c.bases << " at " << c.i;
    }
}

TEST(HaploModel, CapsQualitiesAndGapOpens) {
    // Mapping quality 30 caps the 40s, and a quality below 18 becomes 6, so 17 falls while 18
    // stays.
    TestRead read("ACACACAC", {17, 18, 40, 40, 40, 40, 40, 40}, 30, "", "");
    const RecordingEngine engine = setup_read(HaploModel(1, 10, -1, -4.5), whole_clip(&read));
    EXPECT_EQ(engine.column(&RecordingEngine::Position::qual), (std::vector<int>{6, 18, 30, 30, 30, 30, 30, 30}));
    // Position 0 sees CA three times: 38; the last position is never capped.
    const std::vector<int> gapOpen = engine.column(&RecordingEngine::Position::ins);
    EXPECT_EQ(gapOpen.front(), 38);
    EXPECT_EQ(gapOpen.back(), 45);
    EXPECT_EQ(engine.column(&RecordingEngine::Position::del), gapOpen);

    // The cap comes before the drop to 6: 40 is capped to 10, which is then below 18. Unlike in
    // IndelModel, each tag counts alone: the insertion tag decodes to 0 and is floored, while the
    // missing deletion tag leaves 45.
    TestRead lowMapq("ACGT", quals_of(4, 40), 10, "!!!!");
    const RecordingEngine low = setup_read(HaploModel(0, 10, -1, -4.5), whole_clip(&lowMapq));
    EXPECT_EQ(low.column(&RecordingEngine::Position::qual), std::vector<int>(4, 6));
    EXPECT_EQ(low.column(&RecordingEngine::Position::ins), std::vector<int>(4, 6));  // floored
    EXPECT_EQ(low.column(&RecordingEngine::Position::del), std::vector<int>(4, 45));
}

TEST(HaploModel, OverlappingMatesCountSharedBasesOnce) {
    TestRead first("ACGTAC", quals_of(6, 35), 60);
    TestRead second("TACGGA", {15, 35, 35, 35, 35, 35}, 60);
    // The mates point at elements of the vector, so it must not grow after this. Each
    // overlap_offset counts in its own clip's bases.
    std::vector<ReadClip> clips{whole_clip(&first), whole_clip(&second)};
    // first's bases 3.. (TAC) lie over second's 0.. (TAC); then G against G? no: T.
    clips[0].mate = &clips[1];
    clips[0].overlap_offset = 3;
    clips[0].overlap_len = 3;
    clips[1].mate = &clips[0];
    clips[1].overlap_offset = 0;
    clips[1].overlap_len = 3;
    second.seq[2] = 'G';  // disagrees with first's C
    const HaploModel model(0, 10, -1, -4.5);
    // Where the mates agree, each quality is capped at 20; where they differ, both drop to 6. The
    // second read's first base agrees, but its 15 is below 18 and so ends at 6 as well.
    EXPECT_EQ(setup_read(model, clips[0]).column(&RecordingEngine::Position::qual),
              (std::vector<int>{35, 35, 35, 20, 20, 6}));
    EXPECT_EQ(setup_read(model, clips[1]).column(&RecordingEngine::Position::qual),
              (std::vector<int>{6, 20, 6, 35, 35, 35}));
}

TEST(HaploModel, BoundSampleIsCappedAtSixty) {
    ReadGroup group;
    group.sample_no = 1;
    TestRead read("ACGT", quals_of(4, 70), 25);
    read.read_group = &group;
    const ReadClip clip = whole_clip(&read);
    // The read's sample number matches the model's third argument here, so 70 is capped at 60 and
    // the mapping quality of 25 plays no part. With sample 0 below there is no match, and 25 is
    // the cap.
    EXPECT_EQ(setup_read(HaploModel(0, 10, 1, -4.5), clip).column(&RecordingEngine::Position::qual),
              std::vector<int>(4, 60));
    EXPECT_EQ(setup_read(HaploModel(0, 10, 0, -4.5), clip).column(&RecordingEngine::Position::qual),
              std::vector<int>(4, 25));
}

TEST(HaploModel, PostProcessFloorsAndFlags) {
    const HaploModel model(0, 10, -1, -4.5);
    TestRead longRead(std::string(100, 'A'), quals_of(100, 30), 60);
    TestRead shortRead(std::string(50, 'A'), quals_of(50, 30), 60);
    const ReadClip longClip = whole_clip(&longRead), shortClip = whole_clip(&shortRead);
    // Two rules meet in each row. Values are raised to the best non-reference value minus 4.5, as
    // in -7.9 - 4.5 = -12.4 for the first row. Then a row whose best value, reference included,
    // lies under a limit that grows with read length (-8 for 100 bases, -4 for 50) is flagged in
    // its first cell only.
    const struct {
        const ReadClip* clip;
        std::vector<double> row;
        int refIndex;
        std::vector<double> expected;  // NaN: flagged
    } cases[] = {
        {&longClip, {-20, -7.9, -12}, -1, {-12.4, -7.9, -12}},
        {&longClip, {-9, -8.5, -9.2}, 0, {std::nan(""), -8.5, -9.2}},  // best -8.5 < -8
        {&shortClip, {-3, -5, -9.7}, 0, {-3, -5, -9.5}},            // the reference counts for the threshold
        {&shortClip, {-5, -3.9}, -1, {-5, -3.9}},                   // -4 with 50 bases
        {&shortClip, {-5, -4.1}, 1, {std::nan(""), -4.1}},
    };
    for (const auto& c : cases) {
        std::vector<double> row = c.row;
        model.postProcess(c.clip, row.data(), int(row.size()), c.refIndex);
        for (size_t h = 0; h < row.size(); ++h) {
            if (std::isnan(c.expected[h])) {
                // The flag is a NaN with its sign bit set, and NaN equals nothing, so it needs its
                // own test instead of a comparison.
                EXPECT_TRUE(std::isnan(row[h]) && std::signbit(row[h]));
            } else {
                EXPECT_DOUBLE_EQ(row[h], c.expected[h]) << h;
            }
        }
    }
}

TEST(DumpReadClip, OneLinePerRead) {
    TestRead read("ACGTA", {30, 31, 32, 33, 34}, 60);
    ReadClip clip = whole_clip(&read);
    clip.start = 1;
    clip.end = 4;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    // These belong to the clipped bases, starting at clip.start, and print as quality plus 33: 31
    // becomes @. The reference span is not narrowed by the clip; only its start is shifted to
    // count from one.
    const uint8_t quals[] = {31, 32, 33};
    dumpReadClip(out, &clip, quals, "ABC", "DEF");
    // An empty clip still prints its line, with the span and all tabs but no bases or qualities.
    clip.end = 1;
    dumpReadClip(out, &clip, quals, "", "");
    // The stream sets text and size only on a flush or close, so it is closed before the
    // comparison; the buffer is then the caller's to free.
    fclose(out);
    EXPECT_STREQ(text, "read1\t101-105\tCGT\t@AB\tABC\tDEF\nread1\t101-105\t\t\t\t\n");
    free(text);
}
}  // namespace
