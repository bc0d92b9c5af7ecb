/*
 * Checks how reads are cut to a reference window and how the resulting clips are paired and
 * ordered. Each test describes a read by CIGAR, position and qualities, builds it through a
 * fixture that owns it, and compares the clip as compact text of read offsets and reference
 * positions. The first tests cover trimming by window, base quality, soft clips and template
 * bounds. Later ones cover mate overlaps, both through whole lists and directly on two clips, then
 * the sort order, and finally clips padded around a site. Clips refer to reads by raw pointer, so
 * the fixture has to outlive them.
 */
#include "readdata/reads/ReadClip.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {
// Owns the reads of one test. Holding each behind its own unique_ptr keeps pointers returned by
// add valid when the vector grows; storing the objects inline would move them on reallocation.
class Reads {
public:
    Read* add(const RecordSpec& spec) {
        BamRecord rec = make_record(spec);
        reads_.push_back(std::make_unique<BAMRead>(&rec, nullptr, false));
        return reads_.back().get();
    }

private:
    std::vector<std::unique_ptr<BAMRead>> reads_;
};

RecordSpec spec_of(const char* cigar, int32_t pos, const std::string& qual = "") {
    RecordSpec spec;
    spec.cigar = cigar;
    spec.pos = pos;
    spec.qual = qual;
    return spec;
}

// Both ranges are half-open: "3-7@103-107" means read offsets 3 to 6 on reference positions 103 to
// 106.
std::string clip_text(const ReadClip& c) {
    return std::to_string(c.start) + "-" + std::to_string(c.end) + "@" + std::to_string(c.ref_start) + "-" +
           std::to_string(c.ref_end);
}

std::string clip_of(const Read* read, Locus beg, Locus end, uint8_t minQual, bool soft) {
    ReadClip clip;
    // A sentinel that no expected clip starts with, so the check below notices a getClip that
    // returns false but has already written the start.
    clip.start = -7;
    if (!read->getClip(beg, end, minQual, &clip, soft)) {
        EXPECT_EQ(clip.start, -7) << "written although false";
        return "none";
    }
    EXPECT_EQ(clip.read, read);
    EXPECT_EQ(clip.mate, nullptr);
    return clip_text(clip);
}
}  // namespace

TEST(ReadClip, ClipsForTheHaplotypeCallers) {
    Reads reads;
    const std::string q10 = std::string(10, '?');  // quality 30
    // Quality characters are Phred+33, so '#' is 2 and falls below a minimum of 10, while '?'
    // passes. In 5M3D5M at 100, offsets 0-4 cover 100-104, positions 105-107 are deleted and
    // offset 5 sits on 108. A window starting at 106 therefore moves forward to 108, and one
    // ending at 106 or 108 falls back to 105.
    const struct {
        const char* what;
        RecordSpec spec;
        Locus beg, end;
        uint8_t min_qual;
        bool soft;
        const char* clip;
    } cases[] = {
        {"whole read", spec_of("10M", 100), 0, 1000, 10, false, "0-10@100-110"},
        {"window inside", spec_of("10M", 100), 103, 107, 10, false, "3-7@103-107"},
        {"low-quality ends trimmed", spec_of("10M", 100, "##??????##"), 0, 1000, 10, false, "2-8@102-108"},
        {"all low quality", spec_of("10M", 100, "##########"), 0, 1000, 10, false, "none"},
        {"no bases", [] { RecordSpec s = spec_of("10M", 100); s.seq = "*"; return s; }(), 0, 1000, 0, false, "none"},
        {"window outside", spec_of("10M", 100), 200, 300, 0, false, "none"},
        {"start inside a deletion", spec_of("5M3D5M", 100), 106, 120, 0, false, "5-10@108-113"},
        {"end inside a deletion", spec_of("5M3D5M", 100), 100, 106, 0, false, "0-5@100-105"},
        {"end right after a deletion", spec_of("5M3D5M", 100), 100, 108, 0, false, "0-5@100-105"},
        // With soft clips and outside a proper pair the clipped bases stay out;
        // without, the offsets run from the first base while the reference
        // span is the aligned one.
        {"soft clips outside a pair", spec_of("3S7M", 100), 0, 1000, 0, true, "3-10@100-107"},
        {"soft clips not used", spec_of("3S7M", 100), 0, 1000, 0, false, "0-10@100-107"},
        {"soft clip before position 0", spec_of("5S5M", 2), 0, 1000, 0, true, "3-10@2-7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clip_of(reads.add(c.spec), c.beg, c.end, c.min_qual, c.soft), c.clip) << c.what;
    }
}

TEST(ReadClip, ProperPairsKeepTheirSoftClipsWithinTheTemplate) {
    Reads reads;
    // Five clipped bases before 1000 put the first base at 995, and all 150 bases end at 1145,
    // inside the template.
    RecordSpec forward = spec_of("5S145M", 1000);
    forward.flag = 0x1 | 0x2 | 0x20 | 0x40;
    forward.mtid = 0;
    forward.mpos = 1250;
    forward.isize = 300;
    EXPECT_EQ(clip_of(reads.add(forward), 0, 5000, 10, true), "0-150@995-1145");
    // With 350 bases the read would run past its template of 300, so the far end is now cut
    // instead of kept.
    forward.cigar = "5S345M";
    forward.seq = "";
    // The template ends at 1000 + 300 + 1 counted from the clipped start.
    EXPECT_EQ(clip_of(reads.add(forward), 0, 5000, 10, true), "0-301@995-1296");
    // Without soft clips the template limit does not apply: all 350 offsets stay, but the
    // reference span covers just the 345 aligned bases.
    EXPECT_EQ(clip_of(reads.add(forward), 0, 5000, 10, false), "0-350@1000-1345");

    // The mate starts at 1050, so the first 50 bases are dropped, while the ten clipped bases at
    // the end extend the span from 1100 to 1110.
    RecordSpec reverse = spec_of("100M10S", 1000);
    reverse.flag = 0x1 | 0x2 | 0x10 | 0x80;
    reverse.mtid = 0;
    reverse.mpos = 1050;
    reverse.isize = -160;
    // Soft clips count, but the read starts no earlier than its mate.
    EXPECT_EQ(clip_of(reads.add(reverse), 0, 5000, 10, true), "50-110@1050-1110");
}

TEST(ReadClip, MateOverlapsInClipLists) {
    Reads reads;
    RecordSpec first = spec_of("100M", 100);
    first.name = "p";
    first.flag = 0x1 | 0x2 | 0x20 | 0x40;
    first.mtid = 0;
    first.mpos = 150;
    first.isize = 150;
    RecordSpec second = first;
    second.pos = 150;
    second.flag = 0x1 | 0x2 | 0x10 | 0x80;
    second.mpos = 100;
    second.isize = -150;
    RecordSpec single = spec_of("100M", 120);
    single.name = "s";
    single.flag = 0x1 | 0x20;
    single.mtid = 0;
    single.mpos = 130;
    single.isize = 110;
    // Deliberately out of position order: the clips must come back sorted by start, 100, 120, 150,
    // whatever the input order.
    const ReadList list = {reads.add(second), reads.add(single), reads.add(first)};

    std::vector<ReadClip> clips;
    clipReads(0, 1000, 0, list, clips);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_STREQ(clips[0].read->name, "p");
    EXPECT_EQ(clip_text(clips[0]), "0-100@100-200");
    EXPECT_EQ(clip_text(clips[2]), "0-100@150-250");
    // Mates are linked by address into the clips vector itself, so resizing or reordering it after
    // clipReads would leave these pointers wrong.
    EXPECT_EQ(clips[0].mate, &clips[2]);
    EXPECT_EQ(clips[2].mate, &clips[0]);
    // The shared stretch is 150-200. It begins 50 bases into the earlier clip and at the very
    // start of the later one.
    EXPECT_EQ(clips[0].overlap_offset, 50);
    EXPECT_EQ(clips[2].overlap_offset, 0);
    EXPECT_EQ(clips[0].overlap_len, 50);
    EXPECT_EQ(clips[2].overlap_len, 50);
    EXPECT_EQ(clips[1].mate, nullptr);

    std::vector<int> mates;
    clipReadsWithMates(0, 1000, 0, list, clips, mates, false);
    // The same pairing expressed as indexes into clips, with -1 for a read whose mate is not in
    // the list.
    EXPECT_EQ(mates, std::vector<int>({2, -1, 0}));
    EXPECT_EQ(clips[0].overlap_len, 50);

    // This read is flagged as properly paired, but its mate is absent, so it must stay unpaired.
    // Reusing clips and mates also shows that results of the previous call do not linger.
    const ReadList alone = {list.front()};
    clipReadsWithMates(0, 1000, 0, alone, clips, mates, true);
    EXPECT_EQ(mates, std::vector<int>({-1}));
    EXPECT_EQ(clips[0].mate, nullptr);
}

TEST(ReadClip, MateOverlapOffsets) {
    Reads reads;
    auto clip = [&](const char* cigar, int32_t pos, Locus beg = 0, Locus end = 10000) {
        ReadClip c;
        EXPECT_TRUE(reads.add(spec_of(cigar, pos))->getClip(beg, end, 0, &c, false)) << cigar;
        return c;
    };
    // Offsets count read bases from the start of the earlier clip. With 20M10D80M at 100, offset
    // 20 sits on 130, so 150 is offset 40 and 60 bases remain. With 20M10I70M, offset 30 sits on
    // 120, so 150 is offset 60 and 40 remain. The window-cut clip begins at 120, hence 30 rather
    // than 50.
    const struct {
        const char* what;
        ReadClip a, b;
        bool overlap;
        int offset, length;
    } cases[] = {
        {"same start", clip("100M", 100), clip("50M", 100), true, 0, 50},
        {"second inside the first", clip("100M", 100), clip("100M", 150), true, 50, 50},
        {"given in either order", clip("100M", 150), clip("100M", 100), true, 50, 50},
        {"deletion before the overlap", clip("20M10D80M", 100), clip("100M", 150), true, 40, 60},
        {"insertion before the overlap", clip("20M10I70M", 100), clip("100M", 150), true, 60, 40},
        {"apart", clip("100M", 100), clip("100M", 200), false, 0, 0},
        {"window-cut first clip", clip("100M", 100, 120, 10000), clip("100M", 150), true, 30, 50},
    };
    for (auto c : cases) {
        // adjustMateOverlap writes into both clips and links them by address, so it works on named
        // copies that live through the checks.
        ReadClip a = c.a, b = c.b;
        EXPECT_EQ(adjustMateOverlap(a, b), c.overlap) << c.what;
        if (!c.overlap) continue;
        // Picks the clip that starts first, with a winning a tie, because just that one carries a
        // nonzero offset whichever way the arguments were passed.
        ReadClip& x = a.ref_start <= b.ref_start ? a : b;
        ReadClip& y = &x == &a ? b : a;
        EXPECT_EQ(x.mate, &y) << c.what;
        EXPECT_EQ(y.mate, &x) << c.what;
        EXPECT_EQ(x.overlap_offset, c.offset) << c.what;
        EXPECT_EQ(y.overlap_offset, 0) << c.what;
        EXPECT_EQ(x.overlap_len, c.length) << c.what;
        EXPECT_EQ(y.overlap_len, c.length) << c.what;
    }
}

TEST(ReadClip, SortOrder) {
    Reads reads;
    RecordSpec base = spec_of("10M", 100);
    auto clip_with = [&](auto change) {
        RecordSpec spec = base;
        change(spec);
        ReadClip c;
        EXPECT_TRUE(reads.add(spec)->getClip(0, 1000, 0, &c, false));
        return c;
    };
    const ReadClip plain = clip_with([](RecordSpec&) {});
    const ReadClip later = clip_with([](RecordSpec& s) { s.pos = 101; });
    const ReadClip reverse = clip_with([](RecordSpec& s) { s.flag = 0x10; s.name = "a"; });
    const ReadClip named = clip_with([](RecordSpec& s) { s.name = "r2"; });
    // The mate position must decide before the insert size, which here points the other way. The
    // extreme values also catch a comparison done by 32-bit subtraction, since INT32_MAX - (-1)
    // overflows.
    const ReadClip no_mate = clip_with([](RecordSpec& s) { s.mpos = -1; s.isize = INT32_MAX; });
    const ReadClip mate = clip_with([](RecordSpec& s) { s.mpos = INT32_MAX; s.isize = INT32_MIN; });
    const ReadClip low_isize = clip_with([](RecordSpec& s) { s.isize = INT32_MIN; });
    const ReadClip high_isize = clip_with([](RecordSpec& s) { s.isize = INT32_MAX; });
    const std::pair<const ReadClip*, const ReadClip*> ordered[] = {
        {&plain, &later}, {&plain, &reverse}, {&plain, &named}, {&no_mate, &mate}, {&low_isize, &high_isize},
    };
    // Testing both directions proves a strict order; the final check that a clip is not less than
    // itself is what std::sort requires of its comparator.
    for (const auto& [first, second] : ordered) {
        EXPECT_TRUE(ReadClipLess(*first, *second));
        EXPECT_FALSE(ReadClipLess(*second, *first));
    }
    EXPECT_FALSE(ReadClipLess(plain, plain));
}

TEST(ReadClip, ClipsAroundASite) {
    Reads reads;
    // The three leading low-quality bases move the start to offset 3 at 1003. Padding by 5 then
    // gives 998, and the end goes from 1100 to 1105; read offsets are not padded.
    Read* read = reads.add(spec_of("100M", 1000, "###" + std::string(97, '?')));
    ReadClip clip;
    // The start lies within pad of the site: the trimmed start stands, padded.
    ASSERT_TRUE(read->getClipAtSite(900, 1200, 1002, 5, 10, &clip));
    EXPECT_EQ(clip_text(clip), "3-100@998-1105");
    ASSERT_TRUE(read->getClipAtSite(900, 1200, 1050, 5, 10, &clip));
    EXPECT_EQ(clip_text(clip), "3-100@998-1105");
    // A window inside the read cuts it.
    ASSERT_TRUE(read->getClipAtSite(1020, 1060, 1040, 5, 10, &clip));
    EXPECT_EQ(clip_text(clip), "20-60@1015-1065");
    // Near position 0 the padded start stays at 0.
    Read* early = reads.add(spec_of("50M", 2));
    ASSERT_TRUE(early->getClipAtSite(0, 1000, 3, 5, 10, &clip));
    EXPECT_EQ(clip_text(clip), "0-50@0-57");
    // An insertion at the start widens the reference span.
    Read* inserted = reads.add(spec_of("4I46M", 100));
    ASSERT_TRUE(inserted->getClipAtSite(0, 1000, 101, 5, 10, &clip));
    EXPECT_EQ(clip_text(clip), "0-50@91-151");

    // A read with no base reaching the minimum quality, or with no sequence at all, yields no clip
    // even though the site lies inside its alignment.
    Read* dark = reads.add(spec_of("10M", 100, "##########"));
    EXPECT_FALSE(dark->getClipAtSite(0, 1000, 105, 5, 10, &clip));
    RecordSpec no_bases = spec_of("10M", 100);
    no_bases.seq = "*";
    EXPECT_FALSE(reads.add(no_bases)->getClipAtSite(0, 1000, 105, 5, 10, &clip));
}
