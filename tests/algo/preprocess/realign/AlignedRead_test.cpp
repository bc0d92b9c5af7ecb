// The realigner's CIGAR rewriting: left-aligning an indel, placing a read on
// a consensus, the acceptance test and the output record.
#include "algo/preprocess/realign/AlignedRead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"
#include "support/TestSupport.h"
#include "CigarText.h"

namespace {

// Beside the CigarOps form of the shared header, not in place of it.
using ::cigarText;

std::string cigarText(const BamRecord* record) {
    const CigarWord* words = bam_record_cigar(record);
    CigarOps cigar;
    for (uint32_t i = 0; i < record->n_cigar; ++i) cigar.push_back(uint32_t(words[i]));
    return cigarText(cigar);
}

std::string stringTag(const BamRecord* record, const char* tag) {
    const uint8_t* type = bam_aux_find(record, tag);
    return type ? bam_aux_to_string(type) : "-";
}

int64_t intTag(const BamRecord* record, const char* tag) {
    const uint8_t* type = bam_aux_find(record, tag);
    return type ? bam_aux_to_int(type) : -1;
}

// A read made from SAM-like fields, its clips counted as the realigner does.
struct TestRead {
    explicit TestRead(const RecordSpec& spec) : record(make_record(spec)) { finish(); }
    TestRead(const RecordSpec& spec, const std::vector<std::pair<std::string, std::string>>& stringTags,
             int64_t nm = -1)
        : record(make_record(spec)) {
        if (nm >= 0) add_int_tag(record, "NM", 'C', nm);
        for (const auto& [tag, value] : stringTags) add_string_tag(record, tag.c_str(), value);
        finish();
    }
    void finish() {
        read = std::make_unique<BAMRead>(&record, nullptr, false);
        int head, tail;
        read->countHighQualSoftClips(head, tail, 0);
        aligned = std::make_unique<AlignedRead>(read.get(), head, tail);
    }
    BamRecord record;
    std::unique_ptr<BAMRead> read;
    std::unique_ptr<AlignedRead> aligned;
};

TEST(LeftAlignIndel, ShiftsTheOneIndelAsFarLeftAsTheBasesRepeat) {
    struct Case {
        const char* ref;
        const char* cigar;
        const char* seq;
        const char* expected;
    };
    const Case cases[] = {
        {"GCAAAAT", "4M1D2M", "GCAAAT", "2M1D4M"},
        {"GCAAT", "4M1I1M", "GCAAAT", "2M1I3M"},
        {"GCATGT", "3M1D2M", "GCAGT", "3M1D2M"},            // nothing repeats
        {"AAAAT", "2M1D2M", "AAAT", "1D4M"},                // the whole leading match moves
        {"GCAAAAT", "2M1D1M1I2M", "GCAAAT", "2M1D1M1I2M"},  // two indels: unchanged
        {"GCAAAAT", "7M", "GCAAAAT", "7M"},                 // none: unchanged
        {"GCACACAT", "5M2D1M", "GCACAT", "1M2D5M"},         // a dinucleotide repeat
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> cigar = parse_cigar(c.cigar);
        const CigarOps result = leftAlignIndel(cigar, c.ref, int32_t(strlen(c.ref)), c.seq, 0, 0);
        EXPECT_EQ(cigarText(result), c.expected) << c.ref << " " << c.cigar;
    }
}

TEST(LeftAlignIndel, StartsAtTheGivenReferenceAndSequenceIndexes) {
    // The same deletion as above, two bases into the reference and one into the sequence.
    const CigarOps result = leftAlignIndel(parse_cigar("4M1D2M"), "TTGCAAAAT", 9, "TGCAAAT", 2, 1);
    EXPECT_EQ(cigarText(result), "2M1D4M");
}

TEST(UpdateRead, PlacesTheReadOnTheConsensus) {
    struct Case {
        const char* consensus;
        int32_t length;  // unclipped read length
        int32_t offset;
        bool ok;
        int32_t newStart;   // -1: unchanged
        const char* cigar;  // "" : the read keeps its alignment
    };
    const int32_t r = 1000;
    const Case cases[] = {
        {"20M3D30M", 10, 5, true, r + 5, ""},  // ends before the deletion
        {"20M3D30M", 10, 15, true, r + 15, "5M3D5M"},
        {"20M3D30M", 10, 25, true, -1, ""},  // starts after it
        {"20M3D30M", 10, 20, true, -1, ""},
        {"20M4I30M", 10, 21, true, r + 20, "3I7M"},  // starts inside the insertion
        {"20M4I30M", 2, 21, true, -1, "2I"},         // lies inside it
        {"20M4I30M", 20, 10, true, r + 10, "10M4I6M"},
        {"20M4I30M", 7, 15, true, r + 15, "5M2I"},  // ends inside it
        {"20M4I30M", 10, 24, true, -1, ""},
        {"20M4I30M", 10, 10, true, r + 10, ""},  // ends where it starts
        {"4I30M", 10, 0, true, r, "4I6M"},
        {"3D47M", 10, 0, false, -1, ""},
        {"1I2D47M", 10, 0, false, -1, ""},
        {"20M", 10, 0, false, -1, ""},
    };
    for (const Case& c : cases) {
        RecordSpec spec;
        spec.pos = 990;
        spec.cigar = std::to_string(c.length) + "M";
        TestRead read(spec);
        Consensus consensus;
        consensus.cigar = parse_cigar(c.consensus);
        EXPECT_EQ(updateRead(consensus, r, *read.aligned, c.offset), c.ok) << c.consensus << " " << c.offset;
        EXPECT_EQ(read.aligned->newStart, c.newStart) << c.consensus << " " << c.offset;
        EXPECT_EQ(cigarText(read.aligned->newCigar), c.cigar) << c.consensus << " " << c.offset;
    }
}

TEST(UpdateRead, CountsTheIndelFromTheConsensusOffset) {
    RecordSpec spec;
    spec.cigar = "10M";
    TestRead read(spec);
    Consensus consensus;
    consensus.refOffset = 30;
    consensus.cigar = parse_cigar("20M3D30M");
    ASSERT_TRUE(updateRead(consensus, 1000, *read.aligned, 45));
    EXPECT_EQ(read.aligned->newStart, 1045);
    EXPECT_EQ(cigarText(read.aligned->newCigar), "5M3D5M");
}

TEST(AlignedReadClips, SoftClipsComeBackAroundTheNewCigarHardClipsOnlyWithThem) {
    struct Case {
        const char* readCigar;
        const char* ops;
        const char* expected;
        const char* unclipped;
    };
    const Case cases[] = {
        {"5S45M", "20M2D25M", "5S20M2D25M", "45M"},
        {"5H45M", "20M2D25M", "20M2D25M", "45M"},
        {"3H5S40M2S4H", "10M1I29M", "3H5S10M1I29M2S4H", "40M"},
        {"40M3S", "10M1D30M", "10M1D30M3S", "40M"},
        {"10M2I28M", "5M1D35M", "5M1D35M", "10M2I28M"},
    };
    for (const Case& c : cases) {
        RecordSpec spec;
        spec.cigar = c.readCigar;
        TestRead read(spec);
        read.aligned->setCigarKeepClips(parse_cigar(c.ops));
        EXPECT_EQ(cigarText(read.aligned->newCigar), c.expected) << c.readCigar;
        read.aligned->unclipCigar();
        EXPECT_EQ(cigarText(read.aligned->newCigar), c.unclipped) << c.readCigar;
    }
    RecordSpec spec;
    spec.cigar = "5S";
    TestRead clipsOnly(spec);
    clipsOnly.aligned->unclipCigar();
    EXPECT_TRUE(clipsOnly.aligned->newCigar.empty());
}

TEST(FinalizeUpdate, AcceptsAChangedAlignmentWithinTheMoveAndTheBounds) {
    struct Case {
        int32_t readStart;
        int32_t newStart;
        const char* cigar;
        MoveBounds bounds;
        bool accepted;
    };
    const MoveBounds open;
    const MoveBounds piece{1000, 2000, LOCUS_MAX};
    const MoveBounds shortContig{0, LOCUS_MAX, 1060};
    const Case cases[] = {
        {1000, 1200, "20M1D30M", open, true},  // a move of 200
        {1000, 1201, "20M1D30M", open, false},
        {1000, 800, "20M1D30M", open, true},
        {1000, 799, "20M1D30M", open, false},
        {1000, -1, "20M1D30M", open, true},
        {1000, 1100, "50M", open, false},  // the read's own CIGAR
        {1000, 1100, "", open, false},
        {1100, 990, "20M1D30M", piece, false},   // into the piece before
        {1950, 2001, "20M1D30M", piece, false},  // into the piece after
        {1950, 1999, "20M1D30M", piece, true},
        {900, 1001, "20M1D30M", piece, false},  // from the piece before into this one
        {900, 950, "20M1D30M", piece, true},
        {2100, 2000, "20M1D30M", piece, true},
        {1000, 1009, "20M1D30M", shortContig, true},   // ends at the contig end
        {1000, 1010, "20M1D30M", shortContig, false},  // one past it
    };
    for (const Case& c : cases) {
        RecordSpec spec;
        spec.pos = c.readStart;
        spec.cigar = "50M";
        TestRead read(spec);
        read.aligned->newStart = c.newStart;
        read.aligned->newCigar = parse_cigar(c.cigar);
        EXPECT_EQ(read.aligned->finalizeUpdate(200, c.bounds), c.accepted)
            << c.readStart << " -> " << c.newStart << " " << c.cigar;
        if (c.accepted && c.newStart == -1) {
            EXPECT_EQ(read.aligned->newStart, c.readStart);
        }
    }
}

TEST(EditTags, NmAndMdFollowTheAlignmentAgainstTheWindow) {
    struct Case {
        int32_t pos;
        const char* cigar;
        const char* seq;
        int64_t nm;  // -1: removed
        const char* md;
    };
    const char* window = "GCAAAAT";  // at 100
    const Case cases[] = {
        {100, "2M1D4M", "GCAAAT", 1, "2^A4"}, {100, "7M", "GCATAAT", 1, "3A3"}, {100, "2M1I5M", "GCGAAAAT", 1, "7"},
        {101, "1S6M", "TCAAAAT", 0, "6"},     {101, "6M", "CAAAAG", 1, "5T0"},  {100, "2M1D4M", "GCATAT", 2, "2^A1A2"},
        {100, "7M", "GCAAAAN", 1, "6T0"},     {103, "6M", "AAAAAA", -1, "-"},  // leaves the window
    };
    for (const Case& c : cases) {
        RecordSpec spec;
        spec.pos = c.pos;
        spec.cigar = c.cigar;
        spec.seq = c.seq;
        BamRecord record = make_record(spec);
        add_int_tag(record, "NM", 'C', 9);
        add_string_tag(record, "MD", "0");
        add_string_tag(record, "RG", "g1");
        refreshEditTags(&record, ReferenceWindow{window, 100, 7});
        EXPECT_EQ(intTag(&record, "NM"), c.nm) << c.cigar << " " << c.seq;
        EXPECT_EQ(stringTag(&record, "MD"), c.md) << c.cigar << " " << c.seq;
        EXPECT_EQ(stringTag(&record, "RG"), "g1");
    }
    RecordSpec spec;
    spec.pos = 101;
    spec.cigar = "6M";
    BamRecord bare = make_record(spec);
    refreshEditTags(&bare, ReferenceWindow{window, 100, 7});
    EXPECT_EQ(bare.aux_len, 0);
}

// The tags of moved reads as samtools calmd computes them from the same
// reference: runs of matches, mismatches next to deletions and at the ends,
// insertions, clips and 'N' bases.
TEST(EditTagsPeer, SamtoolsCalmdAgrees) {
    const std::string reference = "GCAAAATTGCATGCATTTTACGGACGTACCATNNACGTAC";  // at 0
    struct Case {
        int32_t pos;
        const char* cigar;
        const char* seq;
    };
    const Case cases[] = {
        {0, "10M", "GCAAAATTGC"},       {0, "10M", "TCAAGATTGA"},         {2, "3M2D5M", "AAATGCAT"},
        {2, "3M2D5M", "AAAGGCAT"},      {4, "2S4M3I4M", "CCAATTATCGCAT"}, {10, "5M1I5M3S", "ATGCAGTTTTACCC"},
        {20, "6M1D6M", "CGGACGACCATN"}, {25, "10M", "GTACCATCGA"},        {30, "4M4D2M", "CATNAC"},
        {5, "3M10N4M", "ATTTTTA"},
    };
    TempDir dir;
    write_file(dir.file("ref.fa"), ">c\n" + reference + "\n");
    std::string sam = "@SQ\tSN:c\tLN:" + std::to_string(reference.size()) + "\n";
    std::vector<std::pair<int64_t, std::string>> ours;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        sam += "r" + std::to_string(i) + "\t0\tc\t" + std::to_string(c.pos + 1) + "\t60\t" + c.cigar + "\t*\t0\t0\t" +
               c.seq + "\t*\n";
        RecordSpec spec;
        spec.pos = c.pos;
        spec.cigar = c.cigar;
        spec.seq = c.seq;
        BamRecord record = make_record(spec);
        add_int_tag(record, "NM", 'C', 0);
        add_string_tag(record, "MD", "0");
        refreshEditTags(&record, ReferenceWindow{reference.c_str(), 0, Locus(reference.size())});
        ours.emplace_back(intTag(&record, "NM"), stringTag(&record, "MD"));
    }
    write_file(dir.file("in.sam"), sam);
    const ProcessResult calmd =
        run_process(find_program("samtools"), {"calmd", dir.file("in.sam"), dir.file("ref.fa")});
    ASSERT_EQ(calmd.status, 0) << calmd.err;
    size_t index = 0;
    for (size_t at = 0; at < calmd.out.size();) {
        const size_t end = calmd.out.find('\n', at);
        const std::string line = calmd.out.substr(at, end - at);
        at = end == std::string::npos ? calmd.out.size() : end + 1;
        if (line.empty() || line[0] == '@') continue;
        ASSERT_LT(index, ours.size());
        const size_t nm = line.find("NM:i:"), md = line.find("MD:Z:");
        ASSERT_NE(nm, std::string::npos) << line;
        ASSERT_NE(md, std::string::npos) << line;
        EXPECT_EQ(ours[index].first, std::stoll(line.substr(nm + 5))) << line;
        EXPECT_EQ(ours[index].second, line.substr(md + 5, line.find('\t', md) - md - 5)) << line;
        ++index;
    }
    EXPECT_EQ(index, ours.size());
}

TEST(AlignedReadRecord, CarriesTheNewAlignmentAndEverythingElseOfTheRead) {
    RecordSpec spec;
    spec.name = "moved";
    spec.flag = 0x63;
    spec.pos = 100;
    spec.cigar = "1S4M1D2M";
    spec.seq = "TGCAAAT";
    spec.qual = "ABCDEFG";
    spec.mtid = 0;
    spec.mpos = 300;
    spec.isize = 250;
    spec.mapq = 60;
    TestRead read(spec, {{"MD", "4^A2"}, {"RG", "g1"}}, 1);
    read.aligned->newCigar = parse_cigar("1S2M1D4M");
    read.aligned->newStart = 120;
    read.aligned->realignedMappingQual = 70;
    ASSERT_TRUE(read.aligned->finalizeUpdate(200, MoveBounds{}));

    const char* window = "TTTTTTTTTTTTTTTTTTTTGCAAAAT";  // at 100
    const BamRecord* cached = read.aligned->toRecord(ReferenceWindow{window, 100, 27});
    std::unique_ptr<BamRecord> out = read.aligned->takeRecord(ReferenceWindow{window, 100, 27});
    ASSERT_EQ(out.get(), cached);
    EXPECT_FALSE(read.aligned->outRecord);
    EXPECT_EQ(out->pos, 120);
    EXPECT_EQ(cigarText(out.get()), "1S2M1D4M");
    EXPECT_EQ(out->mapq, 70);
    EXPECT_EQ(out->bin, bam_reg2bin(120, 127));
    EXPECT_EQ(std::string(bam_record_qname(out.get())), "moved");
    EXPECT_EQ(out->flag, 0x63);
    EXPECT_EQ(out->mpos, 300);
    EXPECT_EQ(out->isize, 250);
    std::string seq(size_t(out->seq_len), ' ');
    bam_record_get_seq(out.get(), seq.data(), false);
    EXPECT_EQ(seq, "TGCAAAT");
    EXPECT_EQ(0, memcmp(bam_record_qual(out.get()), bam_record_qual(&read.record), 7));
    EXPECT_EQ(intTag(out.get(), "NM"), 1);
    EXPECT_EQ(stringTag(out.get(), "MD"), "2^A4");
    EXPECT_EQ(stringTag(out.get(), "RG"), "g1");

    // Without a new CIGAR the record is the read's own.
    TestRead kept(spec, {{"MD", "4^A2"}}, 1);
    const BamRecord* same = kept.aligned->toRecord(ReferenceWindow{window, 100, 27});
    EXPECT_EQ(same->pos, 100);
    EXPECT_EQ(cigarText(same), "1S4M1D2M");
    EXPECT_EQ(stringTag(same, "MD"), "4^A2");
}

TEST(Reg2Bin, FollowsTheIndexBinning) {
    EXPECT_EQ(bam_reg2bin(0, 1), 4681);
    EXPECT_EQ(bam_reg2bin(16383, 16384), 4681);
    EXPECT_EQ(bam_reg2bin(16383, 16385), 585);
    EXPECT_EQ(bam_reg2bin(131071, 131073), 73);
    EXPECT_EQ(bam_reg2bin(0, 1 << 29), 0);
}

}  // namespace
