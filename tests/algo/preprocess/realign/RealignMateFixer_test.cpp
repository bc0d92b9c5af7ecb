// The realigner's mate fixer: mate fields of pairs it sees, coordinate order
// of moved reads, and which records the piece writes when.
#include "algo/preprocess/realign/RealignMateFixer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"

namespace {

enum : uint16_t {
    PAIRED = 0x1,
    UNMAPPED = 0x4,
    MATE_UNMAPPED = 0x8,
    REVERSE = 0x10,
    MATE_REVERSE = 0x20,
    FIRST = 0x40,
    SECOND = 0x80,
    SECONDARY = 0x100,
    SUPPLEMENTARY = 0x800,
};

struct Written {
    std::string name;
    uint16_t flag;
    int32_t pos;
    int32_t mpos;
    int32_t isize;
    uint16_t bin;
    bool hasPg;
    bool hasRg;
    std::string mateCigar;  // the "MC" tag; empty when absent
};

// Keeps what the piece writer was given, in order.
class RecordingWriter : public ReadWriterImpl {
public:
    RecordingWriter() : ReadWriterImpl("recorded") {}
    void open(int, const BamHeader*, int, int) override {}
    void close() override {}
    int write(const BamRecord* r) override {
        const uint8_t* mc = bam_aux_find(r, "MC");
        written.push_back(Written{bam_record_qname(r), r->flag, r->pos, r->mpos, r->isize, r->bin,
                                  bam_aux_find(r, "PG") != nullptr, bam_aux_find(r, "RG") != nullptr,
                                  mc ? reinterpret_cast<const char*>(mc + 1) : ""});
        return 1;
    }
    void set_thread_pool(thread_coop*) override {}

    const Written* find(const std::string& name, uint16_t flag) const {
        for (const Written& w : written)
            if (w.name == name && w.flag == flag) return &w;
        return nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Written& w : written) out.push_back(w.name);
        return out;
    }

    std::vector<Written> written;
};

RecordSpec readAt(const std::string& name, uint16_t flag, int32_t pos, const std::string& cigar = "10M",
                  int32_t mpos = -1, int32_t isize = 0, int32_t tid = 0, int32_t mtid = 0) {
    RecordSpec spec;
    spec.name = name;
    spec.flag = flag;
    spec.pos = pos;
    spec.cigar = cigar;
    spec.tid = tid;
    spec.mtid = flag & PAIRED ? mtid : -1;
    spec.mpos = mpos;
    spec.isize = isize;
    if (cigar == "*") spec.seq = "AAAAAAAAAA";
    return spec;
}

std::unique_ptr<BamRecord> built(const RecordSpec& spec) { return std::make_unique<BamRecord>(make_record(spec)); }

class MateFixerTest : public ::testing::Test {
protected:
    void SetUp() override { start(0, 1000000, 150000); }
    void start(Locus pieceStart, Locus pieceEnd, int32_t bufferLimit) {
        ctx.piece.start = pieceStart;
        ctx.piece.end = pieceEnd;
        fixer = std::make_unique<RealignMateFixer>(&ctx, &writer, 3000, 200, bufferLimit);
        fixer->reset(0);
    }
    // A lent read: the fixer copies it.
    void lend(const RecordSpec& spec, bool canFlush = true) {
        BamRecord record = make_record(spec);
        fixer->addRead(&record, false, canFlush);
    }
    void handOver(const RecordSpec& spec, bool canFlush = true) { fixer->addRead(built(spec), canFlush); }
    // Unpaired reads at from, from + 1, ... up to the count.
    void fill(int32_t count, int32_t from) {
        for (int32_t i = 0; i < count; ++i) lend(readAt("fill" + std::to_string(i), 0, from + i));
    }

    ShardContext ctx;
    RecordingWriter writer;
    std::unique_ptr<RealignMateFixer> fixer;
};

struct TemplateCase {
    const char* label;
    RecordSpec mate;    // waits in the map
    RecordSpec record;  // arrives second
    int32_t mateLength;
    int32_t recordLength;
};
void PrintTo(const TemplateCase& c, std::ostream* out) { *out << c.label; }

class MateFixerTemplate : public MateFixerTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(MateFixerTemplate, SetsPositionsAndTemplateLengths) {
    const TemplateCase& c = GetParam();
    lend(c.mate);
    handOver(c.record);
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 2u);
    const Written* mate = writer.find("p", c.mate.flag);
    const Written* record = writer.find("p", c.record.flag);
    ASSERT_TRUE(mate && record);
    EXPECT_EQ(mate->mpos, c.record.pos);
    EXPECT_EQ(record->mpos, c.mate.pos);
    EXPECT_EQ(mate->isize, c.mateLength);
    EXPECT_EQ(record->isize, c.recordLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MateFixerTemplate,
    ::testing::Values(
        // Forward at 100, reverse mate ending at 299.
        TemplateCase{"ForwardThenReverse", readAt("p", PAIRED | MATE_REVERSE | FIRST, 100, "10M", 180, 150),
                     readAt("p", PAIRED | REVERSE | SECOND, 200, "100M", 100, -150), 200, -200},
        TemplateCase{"SameFivePrimeEnd", readAt("p", PAIRED | FIRST, 100, "10M", 100, 0),
                     readAt("p", PAIRED | SECOND, 100, "20M", 100, 0), 1, -1},
        TemplateCase{"MateDownstream", readAt("p", PAIRED | REVERSE | FIRST, 300, "10M", 100, -210),
                     readAt("p", PAIRED | MATE_REVERSE | SECOND, 100, "10M", 300, 210), -210, 210},
        // Without CIGAR the 5' end of a reverse read is its start.
        TemplateCase{"ReverseWithoutCigar", readAt("p", PAIRED | FIRST, 100, "10M", 150, 60),
                     readAt("p", PAIRED | REVERSE | SECOND, 150, "*", 100, -60), 51, -51},
        TemplateCase{"OtherContig", readAt("p", PAIRED | FIRST, 100, "10M", 150, 60),
                     readAt("p", PAIRED | SECOND, 150, "10M", 100, -60, 1, 0), 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

struct DistanceCase {
    const char* label;
    int32_t isize;
    bool waits;
};
void PrintTo(const DistanceCase& c, std::ostream* out) { *out << c.label; }

class MateFixerDistance : public MateFixerTest, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(MateFixerDistance, OnlyCloseMatesWait) {
    const DistanceCase& c = GetParam();
    lend(readAt("p", PAIRED | FIRST, 1000, "10M", 1100, c.isize));
    lend(readAt("p", PAIRED | SECOND, 1200, "10M", 1100, -c.isize));
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 2u);
    EXPECT_EQ(writer.written[0].mpos, c.waits ? 1200 : 1100);
    EXPECT_EQ(writer.written[1].mpos, c.waits ? 1000 : 1100);
    EXPECT_EQ(writer.written[0].isize, c.waits ? 201 : c.isize);
}

INSTANTIATE_TEST_SUITE_P(Cases, MateFixerDistance,
                         ::testing::Values(DistanceCase{"Plus3000", 3000, true}, DistanceCase{"Plus3001", 3001, false},
                                           DistanceCase{"Minus3000", -3000, true},
                                           DistanceCase{"Minus3001", -3001, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MateFixerTest, UnmappedReadJoinsItsBufferedMate) {
    // The mapped mate was realigned from 480 to 500.
    handOver(readAt("u", PAIRED | MATE_UNMAPPED | FIRST, 500, "10M", 480, 0));
    lend(readAt("u", PAIRED | UNMAPPED | SECOND, 480, "*", 480, 0));
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 2u);
    const Written& mapped = writer.written[0];
    const Written& unmapped = writer.written[1];
    EXPECT_EQ(mapped.flag, PAIRED | MATE_UNMAPPED | FIRST);
    EXPECT_EQ(mapped.mpos, 500);
    EXPECT_EQ(mapped.isize, 0);
    EXPECT_EQ(unmapped.pos, 500);
    EXPECT_EQ(unmapped.mpos, 500);
    EXPECT_EQ(unmapped.isize, 0);
    EXPECT_EQ(unmapped.bin, bam_reg2bin(500, 501));
}

TEST_F(MateFixerTest, UnmappedReadOfAWrittenMateStaysAsItIs) {
    start(0, 1000000, 1);
    for (bool modified : {false, true}) {
        SCOPED_TRACE(modified);
        fixer->reset(0);
        writer.written.clear();
        const RecordSpec mapped = readAt("u", PAIRED | MATE_UNMAPPED | FIRST, 100, "10M", 90, 0);
        if (modified)
            handOver(mapped);
        else
            lend(mapped);
        // The buffer limit writes the mapped read before its mate comes.
        lend(readAt("x", 0, 600));
        lend(readAt("u", PAIRED | UNMAPPED | SECOND, 110, "*", 110, 7));
        fixer->flush();
        ASSERT_EQ(writer.names(), (std::vector<std::string>{"u", "u", "x"}));
        EXPECT_EQ(writer.written[1].pos, 110);
        EXPECT_EQ(writer.written[1].mpos, 110);
        EXPECT_EQ(writer.written[1].isize, 7);
    }
}

TEST_F(MateFixerTest, MappedReadMovesItsUnmappedMateInOrder) {
    lend(readAt("m", PAIRED | UNMAPPED | FIRST, 100, "*", 100, 0));
    lend(readAt("x", 0, 150));
    handOver(readAt("m", PAIRED | MATE_UNMAPPED | SECOND, 200, "10M", 100, 0));
    fixer->flush();
    EXPECT_EQ(writer.names(), (std::vector<std::string>{"x", "m", "m"}));
    const Written* unmapped = writer.find("m", PAIRED | UNMAPPED | FIRST);
    const Written* mapped = writer.find("m", PAIRED | MATE_UNMAPPED | SECOND);
    ASSERT_TRUE(unmapped && mapped);
    EXPECT_EQ(unmapped->pos, 200);
    EXPECT_EQ(unmapped->mpos, 200);
    EXPECT_EQ(unmapped->bin, bam_reg2bin(200, 201));
    EXPECT_EQ(mapped->mpos, 200);
    EXPECT_EQ(unmapped->isize, 0);
    EXPECT_EQ(mapped->isize, 0);
}

TEST_F(MateFixerTest, RequeuedMateLeavesItsTwinsBuffered) {
    // Identical unmapped reads: the first two pair off without a fix-up, the
    // third waits; moving it must not take its twins out of the buffer.
    for (int i = 0; i < 3; ++i) lend(readAt("t", PAIRED | UNMAPPED | FIRST, 100, "*", 100, 0));
    lend(readAt("t", PAIRED | MATE_UNMAPPED | SECOND, 200, "10M", 100, 0));
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 4u);
    std::vector<int32_t> positions;
    for (const Written& w : writer.written) positions.push_back(w.pos);
    EXPECT_EQ(positions, (std::vector<int32_t>{100, 100, 200, 200}));
}

TEST_F(MateFixerTest, LateRecordsAreDropped) {
    fixer->reset(1000);
    lend(readAt("before", 0, 999));
    handOver(readAt("handed", 0, 998));
    lend(readAt("at", 0, 1000));
    fixer->flush();
    EXPECT_EQ(writer.names(), std::vector<std::string>{"at"});

    // An emission step moves the emitted position.
    fixer->reset(0);
    writer.written.clear();
    fill(999, 0);
    lend(readAt("last", 0, 999));
    EXPECT_EQ(fixer->emittedPosition(), 598u);
    lend(readAt("late", 0, 597));
    lend(readAt("kept", 0, 598));
    fixer->flush();
    EXPECT_EQ(writer.written.size(), 1001u);
    EXPECT_EQ(writer.find("late", 0), nullptr);
    EXPECT_NE(writer.find("kept", 0), nullptr);
}

TEST_F(MateFixerTest, OnlyRecordsOfThePieceAreWritten) {
    start(1000, 2000, 150000);
    for (int32_t pos : {-1, 0, 999, 1000, 1999, 2000, 5000}) lend(readAt("r" + std::to_string(pos), 0, pos));
    lend(readAt("unplaced", UNMAPPED, -1, "*", -1, 0, -1, -1));
    fixer->flush();
    EXPECT_EQ(writer.names(), (std::vector<std::string>{"r1000", "r1999"}));
}

TEST_F(MateFixerTest, SecondaryAndSupplementaryNeverMate) {
    for (uint16_t extra : {SECONDARY, SUPPLEMENTARY}) {
        SCOPED_TRACE(extra);
        fixer->reset(0);
        writer.written.clear();
        // Neither waits for its mate nor fixes one.
        lend(readAt("s", PAIRED | FIRST | extra, 90, "10M", 300, 220));
        lend(readAt("s", PAIRED | FIRST, 100, "10M", 300, 210));
        lend(readAt("s", PAIRED | REVERSE | SECOND | extra, 250, "10M", 100, -210));
        lend(readAt("s", PAIRED | REVERSE | SECOND, 260, "10M", 100, -210));
        fixer->flush();
        ASSERT_EQ(writer.written.size(), 4u);
        EXPECT_EQ(writer.find("s", PAIRED | FIRST | extra)->mpos, 300);
        EXPECT_EQ(writer.find("s", PAIRED | FIRST)->mpos, 260);
        EXPECT_EQ(writer.find("s", PAIRED | REVERSE | SECOND | extra)->mpos, 100);
        EXPECT_EQ(writer.find("s", PAIRED | REVERSE | SECOND)->isize, -170);
    }
}

TEST_F(MateFixerTest, EmitsEveryThousandRecordsWithTheMargin) {
    fill(999, 0);
    EXPECT_TRUE(writer.written.empty());
    lend(readAt("last", 0, 999));
    // Written up to 400 bases behind the newest record.
    ASSERT_EQ(writer.written.size(), 599u);
    EXPECT_EQ(writer.written.back().pos, 598);
    fill(999, 1000);
    EXPECT_EQ(writer.written.size(), 599u);
    fixer->flush();
    EXPECT_EQ(writer.written.size(), 1999u);
}

TEST_F(MateFixerTest, AWaitingRecordHoldsEmissionBackByItsMate) {
    for (int32_t mpos : {598, 599}) {
        SCOPED_TRACE(mpos);
        fixer->reset(0);
        writer.written.clear();
        lend(readAt("w", PAIRED | FIRST, 0, "10M", mpos, mpos + 10));
        fill(998, 1);
        lend(readAt("last", 0, 999));
        EXPECT_EQ(writer.written.size(), mpos == 598 ? 599u : 0u);
    }
}

TEST_F(MateFixerTest, ForcedFlushWritesOnlyRecordsFarBehind) {
    start(0, 1000000, 3);
    for (int32_t pos : {100, 110, 120}) lend(readAt("a" + std::to_string(pos), 0, pos));
    lend(readAt("held", 0, 130), false);
    EXPECT_TRUE(writer.written.empty());
    EXPECT_EQ(fixer->lastForcedFlush(), -1);
    // Only what lies more than 400 bases behind the new read goes; the
    // emitted position follows, as after an emission.
    lend(readAt("next", 0, 525));
    EXPECT_EQ(writer.names(), (std::vector<std::string>{"a100", "a110", "a120"}));
    EXPECT_EQ(fixer->lastForcedFlush(), 120);
    EXPECT_EQ(fixer->emittedPosition(), 120u);
    lend(readAt("late", 0, 115));  // below what was written: dropped

    // A record without position leaves the values as they were.
    lend(readAt("unplaced", UNMAPPED, -1, "*", -1, 0, -1, -1));
    EXPECT_EQ(writer.written.size(), 3u);
    lend(readAt("far", 0, 1000));
    EXPECT_EQ(writer.names(), (std::vector<std::string>{"a100", "a110", "a120", "held", "next"}));
    EXPECT_EQ(fixer->lastForcedFlush(), 525);
    fixer->flush();
    EXPECT_EQ(writer.names(), (std::vector<std::string>{"a100", "a110", "a120", "held", "next", "far"}));

    fixer->reset(0);
    EXPECT_EQ(fixer->lastForcedFlush(), -1);
}

// A target moved a read right, past reads that come after it: a forced
// flush of the whole buffer wrote it ahead of them, and the output was
// unsorted.
TEST_F(MateFixerTest, ForcedFlushKeepsTheOutputSorted) {
    start(0, 1000000, 2);
    lend(readAt("first", 0, 100));
    handOver(readAt("moved", 0, 350), false);
    for (int32_t pos : {200, 210, 220, 700, 710, 1300}) lend(readAt("r" + std::to_string(pos), 0, pos));
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 8u);
    for (size_t i = 1; i < writer.written.size(); ++i)
        EXPECT_LE(writer.written[i - 1].pos, writer.written[i].pos) << writer.written[i].name;
    EXPECT_EQ(fixer->lastForcedFlush(), 710);
}

TEST_F(MateFixerTest, ForcedFlushForgetsOnlyWrittenLentReads) {
    start(0, 1000000, 3);
    lend(readAt("lent", PAIRED | FIRST, 100, "10M", 300, 210));
    handOver(readAt("built", PAIRED | FIRST, 110, "10M", 300, 200));
    lend(readAt("kept", PAIRED | FIRST, 515, "10M", 700, 100));
    // Flushes the first two; the lent read still buffered keeps waiting.
    lend(readAt("x", 0, 520));
    EXPECT_EQ(writer.names(), (std::vector<std::string>{"lent", "built"}));
    lend(readAt("lent", PAIRED | REVERSE | SECOND, 300, "10M", 100, -210), false);
    lend(readAt("built", PAIRED | REVERSE | SECOND, 305, "10M", 110, -200), false);
    lend(readAt("kept", PAIRED | REVERSE | SECOND, 700, "10M", 515, -100), false);
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 7u);
    EXPECT_EQ(writer.find("lent", PAIRED | REVERSE | SECOND)->isize, -210);
    EXPECT_EQ(writer.find("built", PAIRED | REVERSE | SECOND)->mpos, 110);
    EXPECT_EQ(writer.find("built", PAIRED | REVERSE | SECOND)->isize, -205);
    // Written before its mate came: its old mate fields stay.
    EXPECT_EQ(writer.find("built", PAIRED | FIRST)->mpos, 300);
    EXPECT_EQ(writer.find("kept", PAIRED | FIRST)->isize, 195);
    EXPECT_EQ(writer.find("kept", PAIRED | REVERSE | SECOND)->isize, -195);
}

TEST_F(MateFixerTest, ReleaseDropsOnlyTheFreedRecordsOwnEntry) {
    // A supplementary of the same name is freed while the primary waits.
    lend(readAt("q", PAIRED | FIRST | SUPPLEMENTARY, 5, "10M", 2000, 5000));
    // A waiting read written and freed before its (realigned) mate comes.
    lend(readAt("gone", PAIRED | FIRST, 100, "10M", 200, 110));
    fill(400, 200);
    lend(readAt("q", PAIRED | FIRST, 650, "10M", 2000, 1360));
    fill(596, 700);
    lend(readAt("last", 0, 1100));
    EXPECT_EQ(fixer->emittedPosition(), 599u);
    handOver(readAt("gone", PAIRED | REVERSE | SECOND, 800, "10M", 100, -110));
    handOver(readAt("q", PAIRED | REVERSE | SECOND, 2010, "10M", 650, -1370));
    fixer->flush();
    EXPECT_EQ(writer.find("q", PAIRED | FIRST)->mpos, 2010);
    EXPECT_EQ(writer.find("q", PAIRED | FIRST)->isize, 1370);
    EXPECT_EQ(writer.find("gone", PAIRED | REVERSE | SECOND)->mpos, 100);
    EXPECT_EQ(writer.find("gone", PAIRED | FIRST)->mpos, 200);
}

TEST_F(MateFixerTest, WritesWithoutProgramTag) {
    BamRecord record = make_record(readAt("pg", 0, 100));
    add_string_tag(record, "RG", "group");
    add_string_tag(record, "PG", "program");
    fixer->addRead(&record, false, true);
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 1u);
    EXPECT_FALSE(writer.written[0].hasPg);
    EXPECT_TRUE(writer.written[0].hasRg);
    // The lent record is its owner's, untouched.
    EXPECT_NE(bam_aux_find(&record, "PG"), nullptr);
}

TEST_F(MateFixerTest, ResetAndDestructorWriteNothing) {
    lend(readAt("a", 0, 100));
    fixer->reset(0);
    lend(readAt("b", 0, 100));
    fixer.reset();
    EXPECT_TRUE(writer.written.empty());
}

TEST_F(MateFixerTest, RecordWithoutPositionNeverBlocksLaterRecords) {
    // First in order on its contig, it is the last record an emission step
    // passes when the waiting read behind it stops the step.
    lend(readAt("nopos", UNMAPPED, -1, "*", -1, 0));
    lend(readAt("w", PAIRED | FIRST, 0, "10M", 2000, 2010));
    fill(997, 1);
    lend(readAt("last", 0, 999));
    EXPECT_EQ(fixer->emittedPosition(), 0u);
    lend(readAt("after", 0, 1000));
    fixer->flush();
    EXPECT_EQ(writer.written.size(), 1000u);
    EXPECT_NE(writer.find("after", 0), nullptr);
}

TEST_F(MateFixerTest, RecordSortedBehindTheEmittedOnesStaysAlive) {
    // On a later contig it sorts after every record of this one, though it
    // lies below the emitted position.
    lend(readAt("later", 0, 10, "10M", -1, 0, 1));
    fill(998, 500);
    lend(readAt("last", 0, 2000));
    EXPECT_EQ(fixer->emittedPosition(), 1497u);
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 1000u);
    EXPECT_EQ(writer.written.back().name, "later");
    EXPECT_EQ(writer.written.back().pos, 10);
}

TEST_F(MateFixerTest, DebugLines) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    fixer->setDebugOutput(out);
    lend(readAt("r1", PAIRED | MATE_REVERSE | FIRST, 100, "10M", 200, 150));
    handOver(readAt("r1", PAIRED | REVERSE | SECOND, 200, "10M", 100, -150), false);
    fixer->flush();
    fclose(out);
    const std::string lines(text, size);
    free(text);
    const std::string bases = "\tAAAAAAAAAA\t??????????";
    const std::string first = "r1\t97\t0\t101\t60\t10M\t=\t201\t150" + bases;
    const std::string firstFixed = "r1\t97\t0\t101\t60\t10M\t=\t201\t110" + bases;
    const std::string second = "r1\t145\t0\t201\t60\t10M\t=\t101\t-150" + bases;
    const std::string secondFixed = "r1\t145\t0\t201\t60\t10M\t=\t101\t-110" + bases;
    EXPECT_EQ(lines, "addRead for read:" + first + "\n isModified:f canFlush:t\n" + "forMateMatching add (D): r1\n" +
                         "insert read to bamOutputBuff:" + first + "\n" + "Done add Read\n" + "addRead for read:" +
                         second + "\n isModified:t canFlush:f\n" + "mate read:" + first + "\n isModified:f\n" +
                         "doNotFixMates:f\n" + "reQueueMate:f\n" + "forMateMatching.erase (C): r1\n" +
                         "insert read to bamOutputBuff:" + secondFixed + "\n" + "Done add Read\n" +
                         "flush at shard end\n" + "flush read:" + firstFixed + "\n" + "writeOut read:" + firstFixed +
                         "\n" + "flush read:" + secondFixed + "\n" + "writeOut read:" + secondFixed + "\n");
}

// A pair's "MC" tags name the mates' CIGARs as they are written: the tag of
// a read whose mate moved follows the new CIGAR; reads without the tag get
// none.
TEST_F(MateFixerTest, MateCigarTagsFollowTheMovedMate) {
    auto withMateCigar = [](const RecordSpec& spec, const char* cigar) {
        auto record = built(spec);
        bam_aux_append(record.get(), "MC", 'Z', int32_t(strlen(cigar) + 1), reinterpret_cast<const uint8_t*>(cigar));
        return record;
    };
    BamRecord first = std::move(*withMateCigar(readAt("p", PAIRED | FIRST | MATE_REVERSE, 100, "10M", 148, 58), "10M"));
    fixer->addRead(&first, false, true);
    fixer->addRead(withMateCigar(readAt("p", PAIRED | SECOND | REVERSE, 148, "4M2D6M", 100, -58), "10M"), false);
    lend(readAt("q", PAIRED | FIRST | MATE_REVERSE, 200, "10M", 240, 50));
    handOver(readAt("q", PAIRED | SECOND | REVERSE, 240, "3M1I6M", 200, -50));
    fixer->flush();
    ASSERT_EQ(writer.written.size(), 4u);
    EXPECT_EQ(writer.find("p", PAIRED | FIRST | MATE_REVERSE)->mateCigar, "4M2D6M");
    EXPECT_EQ(writer.find("p", PAIRED | SECOND | REVERSE)->mateCigar, "10M");
    EXPECT_EQ(writer.find("q", PAIRED | FIRST | MATE_REVERSE)->mateCigar, "");
    EXPECT_EQ(writer.find("q", PAIRED | SECOND | REVERSE)->mateCigar, "");
}

}  // namespace
