#include "readdata/reads/Read.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/CigarBlock.h"

namespace {
RecordSpec seq_spec(const char* cigar, int32_t pos, const char* seq = "") {
    RecordSpec spec;
    spec.cigar = cigar;
    spec.pos = pos;
    spec.seq = seq;
    return spec;
}

std::string walk(const Read& read, Locus beg, Locus end, int mask) {
    std::string text;
    CigarBlock blk;
    read.initBlocks(&blk, beg, end, mask);
    while (read.nextBlock(&blk)) {
        text += std::to_string(blk.read_start) + "-" + std::to_string(blk.read_end) + "@" +
                std::to_string(blk.ref_start) + "-" + std::to_string(blk.ref_end) + " c" +
                std::to_string(blk.op_class) + " p" + std::to_string(blk.prev_class) + " n" +
                std::to_string(blk.next_class) + "; ";
    }
    return text;
}

// A view together with the record it points into.
struct View {
    explicit View(const RecordSpec& spec) : record(make_record(spec)) { read.fromBam(&record); }
    BamRecord record;
    Read read;
};
}  // namespace

TEST(Read, FilterBitsSelectWithTheHighHalfOfTheMask) {
    const struct {
        uint16_t flag;
        int32_t mtid;
        uint8_t mapq;
        uint8_t filter;
    } cases[] = {
        {0x1, 1, 0, 9}, {0x1, 1, 255, 5}, {0x1, 0, 60, 0}, {0x9, 1, 60, 0}, {0x0, 1, 60, 0}, {0x1, -1, 60, 1},
    };
    for (const auto& c : cases) {
        RecordSpec spec;
        spec.flag = c.flag;
        spec.mtid = c.mtid;
        spec.mapq = c.mapq;
        View v(spec);
        EXPECT_EQ(v.read.filter, c.filter) << c.flag << " " << c.mtid << " " << int(c.mapq);
    }
    RecordSpec zero;
    zero.flag = 0x1;
    zero.mtid = 1;
    zero.mapq = 0;
    RecordSpec unavailable = zero;
    unavailable.mapq = 255;
    View a(zero), b(unavailable);
    EXPECT_TRUE(a.read.excludedBy(0x80000));
    EXPECT_FALSE(b.read.excludedBy(0x80000));
    EXPECT_TRUE(b.read.excludedBy(0x40000));
    EXPECT_TRUE(b.read.excludedBy(0x10000));
    EXPECT_TRUE(b.read.excludedBy(0x1));
    EXPECT_FALSE(b.read.excludedBy(0x400));
}

TEST(Read, ViewFieldsComeFromTheRecord) {
    RecordSpec spec = seq_spec("3S5M2D4M", 1000, "ACGTACGTACGT");
    spec.name = "pair7";
    spec.flag = 0x63;
    spec.mtid = 0;
    spec.mpos = 1200;
    spec.isize = 350;
    View v(spec);
    EXPECT_STREQ(v.read.name, "pair7");
    EXPECT_EQ(v.read.pos, 1000u);
    EXPECT_EQ(v.read.end, 1011u);
    EXPECT_EQ(v.read.mpos, 1200u);
    EXPECT_EQ(v.read.len, 12);
    EXPECT_EQ(v.read.n_cigar, 3u + 1u);
    EXPECT_EQ(v.read.getSeq(), nullptr);  // the base view decodes nothing
    EXPECT_EQ(v.read.getCigarString(), "3S5M2D4M");
    EXPECT_EQ(v.read.getFlagString(), "-----1R---Pp");
    View none(seq_spec("*", 500, "*"));
    EXPECT_EQ(none.read.end, 501u);
    EXPECT_EQ(none.read.getCigarString(), "");
    char text[13];
    flagToString(0xfff, text);
    EXPECT_STREQ(text, "Sdqs21RrUuPp");
    testing::internal::CaptureStderr();
    printFlagLegend();
    const std::string legend = testing::internal::GetCapturedStderr();
    EXPECT_EQ(legend.substr(0, 36), "-------------------------\nflag desc\n");
    EXPECT_NE(legend.find("\nS: Supplementary\n"), std::string::npos);
    EXPECT_NE(legend.find("\nU: mate Unmap\n"), std::string::npos);
}

TEST(Read, BlockWalk) {
    const int all = CIGAR_CLASS_MATCH | CIGAR_CLASS_INSERTION | CIGAR_CLASS_DELETION | CIGAR_CLASS_SOFT_CLIP;
    const struct {
        const char* cigar;
        int32_t pos;
        Locus beg, end;
        int mask;
        const char* blocks;
    } cases[] = {
        // An insertion at the region's start, then the match after it.
        {"5M2I5M", 100, 105, 110, 3, "5-7@105-105 c2 p1 n1; 7-12@105-110 c1 p2 n0; "},
        // An insertion right after the region's last base is reported; the walk then ends.
        {"5M2I5M", 100, 100, 105, 3, "0-5@100-105 c1 p0 n2; 5-7@105-105 c2 p1 n1; "},
        // A soft clip only where the region starts at the read's start.
        {"3S5M", 100, 100, 200, 16, "0-3@100-100 c16 p0 n1; "},
        {"3S5M", 100, 101, 200, 16, ""},
        {"3S5M2D4M1I3M5S", 1000, 0, LOCUS_MAX, all,
         "0-3@1000-1000 c16 p0 n1; 3-8@1000-1005 c1 p16 n4; 8-8@1005-1007 c4 p1 n1; "
         "8-12@1007-1011 c1 p4 n2; 12-13@1011-1011 c2 p1 n1; 13-16@1011-1014 c1 p2 n16; "
         "16-21@1014-1014 c16 p1 n0; "},
        // Hard clips, skips and pads are walked but never reported.
        {"2H5M3N5M2H", 100, 0, LOCUS_MAX, 1, "0-5@100-105 c1 p0 n-1; 5-10@108-113 c1 p0 n-1; "},
        {"3M2P3M", 0, 0, 10, 1, "0-3@0-3 c1 p0 n-1; 3-6@3-6 c1 p0 n0; "},
        {"3=1X3=", 0, 0, 7, 1, "0-3@0-3 c1 p0 n1; 3-4@3-4 c1 p1 n1; 4-7@4-7 c1 p1 n0; "},
        // Blocks cut at both ends of the region, and a deletion at its end.
        {"5M3D5M", 100, 102, 107, all, "2-5@102-105 c1 p1 n4; 5-5@105-107 c4 p1 n4; "},
        {"5M3D5M", 100, 100, 105, all, "0-5@100-105 c1 p0 n4; "},
        {"20M", 100, 105, 110, 1, "5-10@105-110 c1 p1 n1; "},
        // No reference span at all.
        {"5S", 100, 0, LOCUS_MAX, 16, "0-5@100-100 c16 p0 n0; "},
        // Regions off the read.
        {"10M", 100, 0, 100, all, ""},
        {"10M", 100, 110, 200, all, ""},
        {"*", 100, 0, LOCUS_MAX, all, ""},
    };
    for (const auto& c : cases) {
        View v(seq_spec(c.cigar, c.pos));
        EXPECT_EQ(walk(v.read, c.beg, c.end, c.mask), c.blocks) << c.cigar << " [" << c.beg << "," << c.end << ")";
    }
}

TEST(Read, ReferenceRangeToReadOffsets) {
    const struct {
        const char* cigar;
        const char* seq;
        Locus beg, end;
        bool overlaps;
        int boff, eoff;
    } cases[] = {
        {"5M3D5M", "", 106, 112, true, 5, 9},       // starts inside the deletion
        {"5M2I5M", "", 100, 105, true, 0, 7},       // the insertion at the end is included
        {"5M2I5M", "", 105, 110, true, 7, 12},      // ... and not the one at the start
        {"3S10M", "", 95, 105, true, 3, 8},
        {"5M3D5M", "", 101, 106, true, 1, 5},       // ends inside the deletion
        {"10M", "", 200, 300, false, -1, -1},
        {"10M", "", 0, 100, false, -1, -1},
        {"10M", "*", 100, 110, true, 0, 0},         // no bases: nothing outside them
        {"10M", "ACGTA", 100, 110, true, 0, 5},     // CIGAR longer than the bases
    };
    for (const auto& c : cases) {
        View v(seq_spec(c.cigar, 100, c.seq));
        int boff = -1, eoff = -1;
        EXPECT_EQ(v.read.getAlignment(c.beg, c.end, boff, eoff), c.overlaps) << c.cigar;
        EXPECT_EQ(boff, c.boff) << c.cigar << " [" << c.beg << "," << c.end << ")";
        EXPECT_EQ(eoff, c.eoff) << c.cigar << " [" << c.beg << "," << c.end << ")";
    }
}

TEST(Read, HighQualitySoftClips) {
    RecordSpec spec = seq_spec("2H3S5M2S", 100, "ACGTACGTAC");
    spec.qual = "+??" "?????" "?&";  // 10 30 30 | ... | 30 5
    View v(spec);
    int head = -1, tail = -1;
    v.read.countHighQualSoftClips(head, tail, 20);
    EXPECT_EQ(head, 2);
    EXPECT_EQ(tail, 1);
    View clips_only(seq_spec("4S", 100, "ACGT"));
    clips_only.read.countHighQualSoftClips(head, tail, 20);
    EXPECT_EQ(head, 4);
    EXPECT_EQ(tail, 0);
    // Without bases no quality passes a floor above 0; a floor of 0 takes
    // the clips' lengths from the CIGAR (duplicate marking's unclipped
    // ends of a read stored without bases).
    View no_bases(seq_spec("3S5M2S", 100, "*"));
    no_bases.read.countHighQualSoftClips(head, tail, 1);
    EXPECT_EQ(head, 0);
    EXPECT_EQ(tail, 0);
    no_bases.read.countHighQualSoftClips(head, tail, 0);
    EXPECT_EQ(head, 3);
    EXPECT_EQ(tail, 2);
}

TEST(Read, OrderOfReads) {
    RecordSpec a_spec;
    a_spec.isize = INT32_MIN;
    RecordSpec b_spec = a_spec;
    b_spec.isize = INT32_MAX;
    View a(a_spec), b(b_spec);
    EXPECT_LT(compareReads(a.read, b.read), 0);
    EXPECT_GT(compareReads(b.read, a.read), 0);
    b_spec = a_spec;
    b_spec.mpos = 10;
    View c(b_spec);  // a has no mate position (-1): it sorts first
    EXPECT_LT(compareReads(a.read, c.read), 0);
    b_spec = a_spec;
    b_spec.flag = 0x10;
    b_spec.name = "a";
    View d(b_spec);
    EXPECT_LT(compareReads(a.read, d.read), 0);  // forward first, whatever the name
    EXPECT_EQ(compareReads(a.read, a.read), 0);
}

TEST(Read, BaseViewWritesItsFieldsWithoutTags) {
    // A read without reference span takes the bin of its start base, like the
    // index builders do.
    RecordSpec spec = seq_spec("5S", 16384, "ACGTA");
    View v(spec);
    v.read.flag |= 0x400;
    BamRecord out;
    v.read.toBam(&out);
    EXPECT_EQ(out.bin, 4681 + 1);
    EXPECT_EQ(out.flag, 0x400);
    EXPECT_EQ(out.seq_len, 5);
    EXPECT_EQ(out.aux_len, 0);
    EXPECT_STREQ(bam_record_qname(&out), "r1");
    std::string bases(5, '?');
    bam_record_get_seq(&out, bases.data(), false);
    EXPECT_EQ(bases, "NNNNN");  // the base view has no decoded bases
    const struct {
        const char* cigar;
        int32_t pos;
        uint16_t bin;
    } bins[] = {{"10M", 100, 4681}, {"10M", 16380, 585}, {"*", -1, 4680}, {"200M", 131000, 73}};
    for (const auto& b : bins) {
        View w(seq_spec(b.cigar, b.pos));
        w.read.toBam(&out);
        EXPECT_EQ(out.bin, b.bin) << b.cigar << " at " << b.pos;
    }
}

TEST(BAMRead, CopiesTheRecordAndDecodesOnDemand) {
    RecordSpec spec = seq_spec("2M1I2M", 100, "ACGTA");
    BamRecord rec = make_record(spec);
    add_string_tag(rec, "PG", "bwa");
    add_string_tag(rec, "RG", "g1");
    BAMRead read(&rec, nullptr, false);
    memset(rec.data, 'x', size_t(rec.data_len));  // the view owns a copy
    EXPECT_STREQ(read.name, "r1");
    EXPECT_EQ(read.seq, nullptr);
    EXPECT_EQ(std::string(read.getSeq(), 5), "ACGTA");
    EXPECT_EQ(read.seq, read.getSeq());
    EXPECT_EQ(read.end, 104u);

    read.flag |= 0x400;
    read.tid = 3;
    read.mtid = 3;
    BamRecord out;
    read.toBam(&out);
    EXPECT_EQ(out.flag, 0x400);
    EXPECT_EQ(out.tid, 3);
    EXPECT_EQ(out.mtid, 3);
    EXPECT_EQ(out.pos, 100);
    EXPECT_EQ(bam_aux_find(&out, "PG"), nullptr);
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&out, "RG")), "g1");
    EXPECT_EQ(bam_aux_find(&read.record, "PG") != nullptr, true);  // the view keeps its own
}

// Writers take the view's own record whenever it equals what toBam would
// write; whichever record comes back, its bytes are toBam's.
TEST(BAMRead, AsBamIsToBamWithoutACopyWhereItCan) {
    const struct {
        const char* what;
        bool pg_tag;
        void (*change)(BAMRead&);
        bool own;
    } cases[] = {
        {"as loaded", false, [](BAMRead&) {}, true},
        {"a PG tag to drop", true, [](BAMRead&) {}, false},
        {"flag changed", false, [](BAMRead& r) { r.flag |= 0x8; }, false},
        {"contig renumbered", false, [](BAMRead& r) { r.tid = 2; }, false},
        {"mate contig renumbered", false, [](BAMRead& r) { r.mtid = 2; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BamRecord rec = make_record(seq_spec("2M1I2M", 100, "ACGTA"));
        if (c.pg_tag) add_string_tag(rec, "PG", "bwa");
        add_string_tag(rec, "RG", "g1");
        BAMRead read(&rec, nullptr, false);
        c.change(read);
        BamRecord scratch, expected;
        const BamRecord* out = read.asBam(&scratch);
        read.toBam(&expected);
        EXPECT_EQ(out == &read.record, c.own);
        EXPECT_EQ(std::make_tuple(out->tid, out->pos, out->flag, out->mtid, out->mpos, out->bin, out->n_cigar),
                  std::make_tuple(expected.tid, expected.pos, expected.flag, expected.mtid, expected.mpos,
                                  expected.bin, expected.n_cigar));
        ASSERT_EQ(out->data_len, expected.data_len);
        EXPECT_EQ(out->aux_len, expected.aux_len);
        EXPECT_EQ(memcmp(out->data, expected.data, size_t(out->data_len)), 0);
    }
}

TEST(BAMRead, BasesDecodedAfterATagWasAppended) {
    // A long tag appended to the view's record takes the room kept for the
    // decoded bases; decoding must make room again, keeping the view's fields.
    RecordSpec spec = seq_spec("5M", 100, "ACGTA");
    BamRecord rec = make_record(spec);
    BAMRead read(&rec, nullptr, false);
    read.tid = 7;
    const std::string value(5000, 'v');
    bam_aux_append(&read.record, "XV", 'Z', int32_t(value.size() + 1),
                   reinterpret_cast<const uint8_t*>(value.c_str()));
    EXPECT_EQ(std::string(read.getSeq(), 5), "ACGTA");
    EXPECT_STREQ(read.name, "r1");
    EXPECT_EQ(read.tid, 7);
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&read.record, "XV")), value.c_str());
}

TEST(BAMRead, IndelQualities) {
    RecordSpec spec = seq_spec("3M", 100, "ACG");
    BamRecord plain = make_record(spec);
    BAMRead without(&plain, nullptr, false);
    EXPECT_EQ(without.getBIQual(), default_indel_quals(3));
    EXPECT_EQ(without.bi_offset, 0);

    BAMRead with(&plain, nullptr, true);
    EXPECT_EQ(std::string(with.getBIQual()), "NNN");
    EXPECT_EQ(std::string(with.getBDQual()), "NNN");
    EXPECT_STREQ(bam_aux_to_string(bam_aux_find(&with.record, "BI")), "NNN");
    EXPECT_EQ(with.record.aux_len, 2 * (3 + 4));
    EXPECT_EQ(std::string(with.getSeq(), 3), "ACG");  // the spare area behind the added tags

    BamRecord tagged = make_record(spec);
    add_string_tag(tagged, "BI", "ABC");
    BAMRead kept(&tagged, nullptr, true);
    EXPECT_EQ(std::string(kept.getBIQual()), "ABC");
    EXPECT_EQ(std::string(kept.getBDQual()), "NNN");
    BAMRead found(&tagged, nullptr, false);
    EXPECT_EQ(std::string(found.getBIQual()), "ABC");

    BamRecord short_bi = make_record(spec);
    add_string_tag(short_bi, "BI", "AB");
    EXPECT_THROW(BAMRead(&short_bi, nullptr, true), std::runtime_error);
    BAMRead lazy(&short_bi, nullptr, false);
    EXPECT_THROW(lazy.getBIQual(), std::runtime_error);
}

TEST(BAMRead, DefaultQualitiesCoverLongReads) {
    const char* first = default_indel_quals(10);
    const std::string before(first, 4096);
    RecordSpec spec = seq_spec("6000M", 100);
    BamRecord rec = make_record(spec);
    BAMRead read(&rec, nullptr, false);
    const char* quals = read.getBIQual();
    EXPECT_EQ(std::string(quals, 6000), std::string(6000, 'N'));
    EXPECT_EQ(read.getBDQual(), quals);
    EXPECT_EQ(std::string(first, 4096), before);  // earlier buffers stay valid
    BAMRead with(&rec, nullptr, true);
    EXPECT_EQ(std::string(with.getBIQual(), 6000), std::string(6000, 'N'));
}

// A recycled view must be exactly what a new one would be, whatever it held
// before: shorter and longer reads, with and without added indel qualities,
// decoded bases, changed fields, and a record grown through the view.
TEST(BAMRead, AssignRecyclesTheView) {
    RecordSpec long_spec = seq_spec("200M", 50);
    long_spec.name = "long";
    BamRecord long_rec = make_record(long_spec);
    RecordSpec short_spec = seq_spec("2M1I2M", 100, "ACGTA");
    BamRecord short_rec = make_record(short_spec);
    add_string_tag(short_rec, "BI", "ABCDE");
    RecordSpec huge_spec = seq_spec("3000M", 7);
    huge_spec.name = "huge";
    BamRecord huge_rec = make_record(huge_spec);

    auto same = [](BAMRead& a, BAMRead& b) {
        EXPECT_STREQ(a.name, b.name);
        EXPECT_EQ(a.pos, b.pos);
        EXPECT_EQ(a.end, b.end);
        EXPECT_EQ(a.len, b.len);
        EXPECT_EQ(a.flag, b.flag);
        EXPECT_EQ(a.tid, b.tid);
        EXPECT_EQ(a.bi_offset, b.bi_offset);
        EXPECT_EQ(a.bd_offset, b.bd_offset);
        EXPECT_EQ(a.record.data_len, b.record.data_len);
        EXPECT_EQ(memcmp(a.record.data, b.record.data, size_t(a.record.data_len)), 0);
        EXPECT_EQ(std::string(a.getSeq(), size_t(a.len)), std::string(b.getSeq(), size_t(b.len)));
        EXPECT_EQ(std::string(a.getBIQual(), size_t(a.len)), std::string(b.getBIQual(), size_t(b.len)));
        EXPECT_EQ(std::string(a.getBDQual(), size_t(a.len)), std::string(b.getBDQual(), size_t(b.len)));
    };
    BAMRead recycled(&long_rec, nullptr, true);
    recycled.getSeq();
    recycled.flag |= 0x400;
    const uint8_t* block = recycled.record.data;
    struct Step {
        const BamRecord* rec;
        bool indel_quals;
    };
    for (const Step& step : {Step{&short_rec, true}, Step{&short_rec, false}, Step{&long_rec, false},
                             Step{&huge_rec, true}, Step{&long_rec, true}}) {
        recycled.assign(step.rec, nullptr, step.indel_quals);
        EXPECT_EQ(recycled.seq, nullptr);  // decoded anew
        BAMRead fresh(step.rec, nullptr, step.indel_quals);
        same(recycled, fresh);
    }
    EXPECT_NE(recycled.record.data, block);  // grew for the huge read

    // A tag appended through the view regrows its record; the next assign
    // must go by the record's new size, not the block size it knew.
    add_string_tag(recycled.record, "XX", std::string(100, 'x'));
    recycled.assign(&huge_rec, nullptr, true);
    BAMRead fresh(&huge_rec, nullptr, true);
    same(recycled, fresh);

    // A failed assign leaves the view as it was.
    BamRecord bad = make_record(short_spec);
    add_string_tag(bad, "BD", "AB");
    EXPECT_THROW(recycled.assign(&bad, nullptr, true), std::runtime_error);
    same(recycled, fresh);

    // Adopting a record instead of copying it gives the same view; the
    // record keeps its fields, holds the view's former block without data,
    // and a record read into that block again can be adopted in turn.
    BamRecord cursor;
    for (const Step& step : {Step{&short_rec, true}, Step{&long_rec, false}, Step{&huge_rec, true},
                             Step{&short_rec, false}, Step{&long_rec, true}}) {
        bam_record_copy(&cursor, step.rec);
        recycled.adopt(cursor, nullptr, step.indel_quals);
        EXPECT_EQ(recycled.seq, nullptr);
        BAMRead fresh_view(step.rec, nullptr, step.indel_quals);
        same(recycled, fresh_view);
        EXPECT_EQ(cursor.pos, step.rec->pos);
        EXPECT_EQ(cursor.data_len, 0);
    }
    // A failed adopt leaves the record as it was.
    bam_record_copy(&cursor, &bad);
    EXPECT_THROW(recycled.adopt(cursor, nullptr, true), std::runtime_error);
    EXPECT_EQ(cursor.data_len, bad.data_len);
    EXPECT_EQ(memcmp(cursor.data, bad.data, size_t(bad.data_len)), 0);
}

TEST(BAMRead, ReadWithoutBasesButWithCigar) {
    RecordSpec spec = seq_spec("5S10M", 100, "*");
    BamRecord rec = make_record(spec);
    BAMRead read(&rec, nullptr, true);
    EXPECT_EQ(read.len, 0);
    EXPECT_NE(read.getSeq(), nullptr);
    EXPECT_STREQ(read.getBIQual(), "");
    int boff = -1, eoff = -1;
    EXPECT_TRUE(read.getAlignment(100, 110, boff, eoff));
    EXPECT_EQ(boff, 0);
    EXPECT_EQ(eoff, 0);
    BamRecord out;
    read.Read::toBam(&out);
    EXPECT_EQ(out.seq_len, 0);
    EXPECT_EQ(out.n_cigar, 2);
}

TEST(Read, PairExtraction) {
    std::vector<std::unique_ptr<View>> views;
    auto add = [&](const char* name, int32_t pos, int32_t mpos, uint16_t flag, uint8_t mapq = 60) {
        RecordSpec spec = seq_spec("100M", pos);
        spec.name = name;
        spec.mpos = mpos;
        spec.mtid = 0;
        spec.flag = flag;
        spec.mapq = mapq;
        views.push_back(std::make_unique<View>(spec));
        return &views.back()->read;
    };
    auto names = [](const ReadList& reads) {
        std::string text;
        for (const Read* r : reads) text += std::string(r->name) + "@" + std::to_string(r->pos) + " ";
        return text;
    };
    Read* a1 = add("a", 100, 150, 0x1);
    Read* b1 = add("b", 120, 500, 0x1);
    Read* a2 = add("a", 150, 100, 0x1);
    Read* c1 = add("c", 160, -1, 0x0);
    Read* b2 = add("b", 500, 120, 0x1);
    Read* d1 = add("d", 170, 300, 0x1, 0);
    Read* d2 = add("d", 300, 170, 0x1);
    // Three reads of one name: the second replaces the first as the one
    // waiting for overlapping pairs, then meets the third.
    Read* e1 = add("e", 400, 600, 0x1);
    Read* e2 = add("e", 600, 400, 0x1);
    Read* e3 = add("e", 650, 400, 0x1);

    ReadList in = {a1, b1, a2, c1, b2, d1, d2, e1, e2, e3}, out;
    extractOverlappingMates(in, out);
    EXPECT_EQ(names(out), "a@100 a@150 e@600 e@650 ");  // b's mate starts after b ends
    EXPECT_EQ(names(in), "b@120 c@160 b@500 d@170 d@300 e@400 ");

    in = {a1, b1, a2, c1, b2, d1, d2, e1, e2, e3};
    out.clear();
    extractOverlappingPairs(in, out);
    EXPECT_EQ(names(out), "a@100 a@150 e@600 e@650 ");  // b and d do not overlap: nothing moves
    EXPECT_EQ(names(in), "b@120 c@160 b@500 d@170 d@300 e@400 ");

    in = {a1, b1, a2, c1, b2, d1, d2, e1, e2, e3};
    out = {c1};  // moved reads go after what out holds
    extractMatePairs(in, out, 0x80000);  // d1 has mapping quality 0
    EXPECT_EQ(names(out), "c@160 a@100 a@150 b@120 b@500 e@400 e@600 ");
    EXPECT_EQ(names(in), "c@160 d@170 d@300 e@650 ");
}
