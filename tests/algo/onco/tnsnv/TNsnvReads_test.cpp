// What TNsnv asks of single reads and writes of single calls: the
// short-fragment clip, the base two overlapping mates give, the indel
// context of a read's bases, and the text pieces of a call-stats line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/onco/tnsnv/TNsnvCallOutput.h"
#include "algo/onco/tnsnv/TNsnvReads.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/RecordBuilder.h"
#include "readdata/reads/Read.h"

namespace {
// A read over a CIGAR given as text ("40M2D10M3I47M") at 0-based pos.
struct TestRead {
    TestRead(const std::string& cigar, Locus pos) {
        RecordSpec spec;
        spec.cigar = cigar;
        spec.pos = int32_t(pos);
        record = make_record(spec);
        read.fromBam(&record);
    }
    BamRecord record;
    Read read;
};

// The offsets of a context as a string of digits, one per read base.
std::string context_text(const std::vector<uint8_t>& context) {
    std::string text;
    for (uint8_t value : context) text += char('0' + value);
    return text;
}
}  // namespace

TEST(TNsnvReads, ShortFragmentClip) {
    const struct Case {
        const char* name;
        uint16_t flag;
        Locus pos, end, mpos;
        int32_t tlen;
        Locus start, stop;  // the walked range after the clip, from [pos, end)
    } cases[] = {
        // Read-through into adapter: the reverse read starts 5 bases before
        // its forward mate.
        {"reverse, TLEN -300, 5 bases before its mate", 0x1 | 0x2 | 0x10 | 0x80, 995, 1095, 1000, -300, 1000, 1095},
        {"reverse behind its mate", 0x1 | 0x2 | 0x10 | 0x80, 1200, 1300, 1000, -300, 1200, 1300},
        {"forward, TLEN 300", 0x1 | 0x2 | 0x20 | 0x40, 1000, 1100, 1200, 300, 1000, 1100},
        {"forward, TLEN 50", 0x1 | 0x2 | 0x20 | 0x40, 1000, 1100, 1000, 50, 1000, 1051},
        // 100 is the longest short fragment, whichever strand says so.
        {"forward, TLEN 100, 150 bases", 0x1 | 0x2 | 0x20 | 0x40, 1000, 1150, 1000, 100, 1000, 1101},
        {"forward, TLEN 101, 150 bases", 0x1 | 0x2 | 0x20 | 0x40, 1000, 1150, 1000, 101, 1000, 1150},
        {"reverse, TLEN 100, 5 bases before its mate", 0x1 | 0x2 | 0x10 | 0x80, 995, 1095, 1000, 100, 1000, 1095},
        {"reverse, TLEN 101, 5 bases before its mate", 0x1 | 0x2 | 0x10 | 0x80, 995, 1095, 1000, 101, 995, 1095},
        {"not paired", 0x10, 995, 1095, 1000, -300, 995, 1095},
        {"mate unmapped", 0x1 | 0x8 | 0x10, 995, 1095, 1000, -300, 995, 1095},
        {"both mates reverse", 0x1 | 0x10 | 0x20, 995, 1095, 1000, -300, 995, 1095},
        {"template length 0", 0x1 | 0x10, 995, 1095, 1000, 0, 995, 1095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read read;
        read.flag = c.flag;
        read.pos = c.pos;
        read.end = c.end;
        read.mpos = c.mpos;
        read.isize = c.tlen;
        Locus start = c.pos, stop = c.end;
        clip_short_fragment(read, start, stop);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(stop, c.stop);
    }
}

TEST(TNsnvReads, MateBaseChoice) {
    const uint8_t A = 0, C = 1;  // A is the reference
    const MateObservation none{}, deleted{false, true, 0, 0};
    auto base = [](uint8_t b, uint8_t q) { return MateObservation{true, false, b, q}; };
    const struct Case {
        const char* name;
        MateObservation first, second;
        MateChoice plain, preferNonRef;
    } cases[] = {
        {"agree, second better", base(C, 20), base(C, 30), MateChoice::SECOND, MateChoice::SECOND},
        {"agree, equal quality", base(C, 30), base(C, 30), MateChoice::FIRST, MateChoice::FIRST},
        {"disagree, second non-reference", base(A, 30), base(C, 30), MateChoice::NONE, MateChoice::SECOND},
        {"disagree, second reference", base(C, 30), base(A, 30), MateChoice::NONE, MateChoice::FIRST},
        {"first alone", base(C, 30), none, MateChoice::FIRST, MateChoice::FIRST},
        {"first against a deletion", base(C, 30), deleted, MateChoice::NONE, MateChoice::NONE},
        {"second alone", none, base(A, 30), MateChoice::SECOND, MateChoice::SECOND},
        {"second reference against a deletion", deleted, base(A, 30), MateChoice::NONE, MateChoice::NONE},
        {"second non-reference against a deletion", deleted, base(C, 30), MateChoice::NONE, MateChoice::SECOND},
        {"neither", deleted, none, MateChoice::NONE, MateChoice::NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_mate_base(c.first, c.second, A, false), c.plain);
        EXPECT_EQ(choose_mate_base(c.first, c.second, A, true), c.preferNonRef);
    }
}

TEST(TNsnvReads, IndelContextFollowsTheReadBases) {
    std::vector<uint8_t> context;
    const struct Case {
        const char* cigar;
        std::string expected;  // per read offset
    } cases[] = {
        // A deletion before an insertion: the deletion marks offsets 35-45
        // around read offset 40; the insertion starts at read offset 50
        // (the 2 deleted bases hold no read base), so it marks 46-55. Were
        // the deletion's length counted, it would mark 47-57 instead.
        {"40M2D10M3I47M", std::string(35, '0') + std::string(11, '2') + std::string(10, '1') + std::string(44, '0')},
        // Soft clips hold read bases, hard clips and skips none.
        {"5H10S20M30N10M1I9M", std::string(35, '0') + std::string(11, '1') + std::string(4, '0')},
        {"10M", std::string(10, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        const TestRead made(c.cigar, 1000);
        collect_indel_context(made.read, made.read.pos, made.read.end, context);
        EXPECT_EQ(context_text(context), c.expected);
    }
    // An indel outside the walked range (a short fragment's adapter) marks
    // nothing.
    const TestRead made("40M2D58M", 1000);
    collect_indel_context(made.read, 1000, 1030, context);
    EXPECT_EQ(context_text(context), std::string(98, '0'));
}

TEST(TNsnvCallText, ObservedInNormalsCount) {
    const struct Case {
        const char* info;
        int count;
    } cases[] = {
        {"AC=3,2;AN=10", 5},
        {"AC=3,2", 5},  // the last key: its values run to the end
        {"AN=10;AC=3,2", 5},
        {"AC=4", 4},
        {"MLEAC=1;AC=2", 2},  // AC itself, not the end of another key
        {"MLEAC=1", 0},
        {"AN=10", 0},
        {".", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(observed_in_normals_count(c.info), c.count) << c.info;
}

TEST(TNsnvCallText, ContextAndReasons) {
    const std::string window = "ACGTACGTAC";
    char context[8];
    call_context(context, 0, window.data(), 0, Locus(window.size()));
    EXPECT_STREQ(context, "---xCGT");
    call_context(context, 1, window.data(), 0, Locus(window.size()));
    EXPECT_STREQ(context, "--AxGTA");
    // A window that starts at 100: bases outside it are N.
    call_context(context, 108, window.data(), 100, Locus(window.size()));
    EXPECT_STREQ(context, "CGTxCNN");

    std::string line;
    append_failure_reasons(line, 0);
    EXPECT_EQ(line, "");
    append_failure_reasons(line, 1 << FAIL_FSTAR_TUMOR_LOD | 1 << FAIL_STRAND_ARTIFACT | 1 << FAIL_TRIALLELIC_SITE);
    EXPECT_EQ(line, "fstar_tumor_lod,strand_artifact,triallelic_site");
}
