// Clips placed by their most likely haplotype: which haplotype is taken,
// where the read lands and with which CIGAR, and that the new view shares the
// fetched read's memory and writes a valid record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/align/AlignTestSupport.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/assembler/align/SmithWaterman.h"
#include "algo/vcall/ReadRealigner.h"
#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {
// Reference from 1000 on: a CA repeat at 1010-1019, the rest without
// repeats.
const std::string REF =
    "GATTACAGTG"
    "CACACACACA"
    "TGGTCCATGAGCTTAGCAATCGGTACCTGAAG"
    "TCTTCGAGGATCCATTGCGATACGTGCTAA";
constexpr int32_t REF_START = 1000;
constexpr double MINUS_INF = -std::numeric_limits<double>::infinity();
const double NOT_A_NUMBER = std::nan("");

struct HaplotypeSpec {
    std::string bases;
    std::string cigar;  // against REF
};

const HaplotypeSpec REFERENCE{REF, "82M"};
// A G past the reference's last base.
const HaplotypeSpec APPENDED_G{REF + "G", "82M1I"};
// CA inserted after the repeat, where an assembler may leave it.
const HaplotypeSpec INSERTION{REF.substr(0, 20) + "CA" + REF.substr(20), "20M2I62M"};
// The last CA of the repeat (1018-1019) deleted, on its right.
const HaplotypeSpec REPEAT_DELETION{REF.substr(0, 18) + REF.substr(20), "18M2D62M"};

std::unique_ptr<Haplotype> makeHaplotype(const HaplotypeSpec& spec, bool isRef) {
    auto hap = std::make_unique<Haplotype>(spec.bases.data(), spec.bases.size(), isRef);
    hap->genomeLoc = GenomeLoc{0, REF_START, REF_START + int32_t(REF.size()), "chr1"};
    hap->cigar = cigarOf(spec.cigar);
    return hap;
}

// One fetched read, its clip and the realignment of the clip.
struct ClipRegion {
    std::unique_ptr<Haplotype> ref = makeHaplotype(REFERENCE, true);
    std::vector<std::unique_ptr<Haplotype>> owned;
    std::vector<const Haplotype*> haplotypes;
    std::unique_ptr<BAMRead> fetched;
    std::vector<ReadClip> clips;
    std::vector<std::unique_ptr<RealignedRead>> realigned;
    SMITHWATERMAN::SWPairwiseAlignment aligner{SOFTCLIP};

    ClipRegion(const std::vector<HaplotypeSpec>& specs, const std::string& seq, const std::string& cigar, int32_t pos,
               int32_t clipStart) {
        for (const HaplotypeSpec& spec : specs) {
            owned.push_back(makeHaplotype(spec, spec.cigar == REFERENCE.cigar));
            haplotypes.push_back(owned.back().get());
        }
        RecordSpec record;
        record.name = "read1";
        record.pos = pos;
        record.cigar = cigar;
        record.seq = seq;
        for (size_t k = 0; k < seq.size(); ++k) record.qual += char('!' + 10 + k % 30);
        BamRecord bam = make_record(record);
        fetched = std::make_unique<BAMRead>(&bam, nullptr, false);
        ReadClip clip;
        clip.read = fetched.get();
        clip.start = clipStart;
        clip.end = int32_t(seq.size());
        clip.ref_start = pos;
        clip.ref_end = int32_t(fetched->end);
        clips.push_back(clip);
    }
    // With the debug checks, which every real case passes.
    void realign(const std::vector<double>& row, double tieTolerance = 0.0) {
        realignClipsToBestHaplotypes(clips, row, haplotypes, *ref, true, aligner, realigned, tieTolerance);
    }
};

std::string cigarText(const Read& read) { return read.getCigarString(); }
}  // namespace

TEST(ReadRealigner, PlacesEachClipThroughItsBestHaplotype) {
    struct Case {
        const char* what;
        std::vector<HaplotypeSpec> haplotypes;
        std::vector<double> row;
        std::string seq;
        std::string cigar;  // fetched
        int32_t pos;        // fetched
        int32_t clipStart;
        bool realigned;
        int32_t newPos;
        std::string newCigar;
        double tieTolerance = 0.0;
    };
    // Ends on the G: through APPENDED_G an insertion, against the reference
    // a clip past its end.
    const std::string endsOnG = REF.substr(62, 20) + "G";
    const std::string repeatRead = "TT" + REPEAT_DELETION.bases.substr(15, 13);
    const std::vector<Case> cases{
        {"tie takes the lower index", {APPENDED_G, REFERENCE}, {-3, -3}, endsOnG, "21M", 1062, 0, true, 1062,
         "20M1I"},
        {"strictly better later haplotype", {APPENDED_G, REFERENCE}, {-4, -3}, endsOnG, "20M1I", 1062, 0, true, 1062,
         "20M1S"},
        // The somatic caller's ties: within a millionth the lower index wins.
        {"within the tolerance takes the lower index", {APPENDED_G, REFERENCE}, {-3, -3 + 0.9e-6}, endsOnG, "21M",
         1062, 0, true, 1062, "20M1I", 1e-6},
        {"beyond the tolerance takes the better", {APPENDED_G, REFERENCE}, {-3, -3 + 1.1e-6}, endsOnG, "21M", 1062, 0,
         true, 1062, "20M1S", 1e-6},
        {"any better without a tolerance", {APPENDED_G, REFERENCE}, {-3, -3 + 0.9e-6}, endsOnG, "21M", 1062, 0, true,
         1062, "20M1S"},
        {"NaN row keeps the fetched read", {APPENDED_G, REFERENCE}, {NOT_A_NUMBER, -3}, endsOnG, "21M", 1062, 0, false,
         1062, "21M"},
        {"all minus infinity keeps the fetched read", {APPENDED_G, REFERENCE}, {MINUS_INF, MINUS_INF}, endsOnG, "21M",
         1062, 0, false, 1062, "21M"},
        // 3M2D10M left-aligned in the repeat starts with the deletion: the
        // read starts after it instead.
        {"leading deletion moves the start", {REFERENCE, REPEAT_DELETION}, {-9, -1}, repeatRead, "2S13M", 1015, 2,
         true, 1017, "13M"},
        {"insertion of the haplotype, left-aligned", {REFERENCE, INSERTION}, {-9, -1},
         INSERTION.bases.substr(5, 40), "15M2I23M", 1005, 0, true, 1005, "5M2I33M"},
        {"soft clip realigned moves the start", {REFERENCE}, {-1}, REF.substr(5, 40), "5S35M", 1010, 0, true, 1005,
         "40M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipRegion region(c.haplotypes, c.seq, c.cigar, c.pos, c.clipStart);
        region.realign(c.row, c.tieTolerance);
        const ReadClip& clip = region.clips[0];
        ASSERT_EQ(region.realigned.size(), c.realigned ? 1u : 0u);
        EXPECT_EQ(cigarText(*clip.read), c.newCigar);
        EXPECT_EQ(clip.read->pos, Locus(c.newPos));
        if (!c.realigned) {
            EXPECT_EQ(clip.read, region.fetched.get());
            EXPECT_EQ(clip.start, c.clipStart);
            continue;
        }
        const Read& read = *clip.read;
        EXPECT_EQ(&read, region.realigned[0].get());
        const int32_t len = int32_t(c.seq.size()) - c.clipStart;
        EXPECT_EQ(clip.start, 0);
        EXPECT_EQ(clip.end, len);
        EXPECT_EQ(clip.ref_start, int32_t(read.pos));
        EXPECT_EQ(clip.ref_end, int32_t(read.end));
        EXPECT_EQ(read.len, len);
        EXPECT_EQ(read.end, read.pos + Locus(cigarOf(c.newCigar).getReferenceLength()));
        // Shared with the fetched read from the clip start on, not copied.
        EXPECT_EQ(read.name, region.fetched->name);
        EXPECT_EQ(read.seq, region.fetched->getSeq() + c.clipStart);
        EXPECT_EQ(read.qual, region.fetched->qual + c.clipStart);
        EXPECT_EQ(read.mapq, region.fetched->mapq);
    }
}

// The record of a realigned read is that of the clip's bases at the new
// place, as a reader decodes it back.
TEST(ReadRealigner, RealignedReadWritesItsOwnRecord) {
    ClipRegion region({REFERENCE, REPEAT_DELETION}, "TT" + REPEAT_DELETION.bases.substr(15, 13), "2S13M", 1015, 2);
    region.realign({-9, -1});
    ASSERT_EQ(region.realigned.size(), 1u);
    RealignedRead& read = *region.realigned[0];
    BamRecord record;
    read.toBam(&record);
    Read decoded;
    decoded.fromBam(&record);
    EXPECT_STREQ(decoded.name, "read1");
    EXPECT_EQ(decoded.pos, 1017u);
    EXPECT_EQ(decoded.end, read.end);
    EXPECT_EQ(decoded.getCigarString(), "13M");
    std::string bases(size_t(decoded.len), ' ');
    bam_record_get_seq(&record, bases.data(), false);
    EXPECT_EQ(bases, std::string(read.seq, size_t(read.len)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.qual), size_t(decoded.len)),
              std::string(reinterpret_cast<char*>(read.qual), size_t(read.len)));
    EXPECT_EQ(read.getBIQual(), default_indel_quals(size_t(read.len)));
}

// A clip whose bases occur once in its haplotype, all of them A, C, G or T,
// is placed there as all matches without the fill; any other goes through
// the aligner, which the fill's ties and gaps need.
TEST(ReadRealigner, OnlyUniqueExactClipsSkipTheFill) {
    struct CountingAligner : SMITHWATERMAN::SWPairwiseAlignment {
        int calls = 0;
        CountingAligner() : SWPairwiseAlignment(SOFTCLIP) {}
        void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* alternate,
                   int32_t altLen, const SWParameters& parameters) override {
            ++calls;
            SWPairwiseAlignment::align(result, reference, refLen, alternate, altLen, parameters);
        }
    };
    struct Case {
        const char* what;
        std::string seq;
        int32_t pos;
        int fills;
        std::string newCigar;
    };
    const std::string inside = REF.substr(30, 40);
    const std::vector<Case> cases{
        {"unique exact in the middle", inside, 1030, 0, "40M"},
        {"unique exact at the haplotype's start", REF.substr(0, 40), 1000, 0, "40M"},
        {"unique exact at the haplotype's end", REF.substr(42, 40), 1042, 0, "40M"},
        {"one mismatch", inside.substr(0, 10) + (inside[10] == 'A' ? "C" : "A") + inside.substr(11), 1030, 1,
         "40M"},
        {"an N", inside.substr(0, 10) + "N" + inside.substr(11), 1030, 1, "40M"},
        {"lowercase", inside.substr(0, 10) + "a" + inside.substr(11), 1030, 1, "40M"},
        // Overlapping copies in the CA repeat: the fill's tie decides.
        {"found more than once", REF.substr(12, 6), 1012, 1, ""},
        {"found nowhere", REF.substr(60, 20) + REF.substr(10, 20), 1060, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipRegion region({REFERENCE}, c.seq, std::to_string(c.seq.size()) + "M", c.pos, 0);
        CountingAligner aligner;
        realignClipsToBestHaplotypes(region.clips, std::vector<double>{-1}, region.haplotypes, *region.ref, true,
                                     aligner, region.realigned);
        EXPECT_EQ(aligner.calls, c.fills);
        if (c.newCigar.empty()) continue;
        ASSERT_EQ(region.realigned.size(), 1u);
        EXPECT_EQ(region.clips[0].read->pos, Locus(c.pos));
        EXPECT_EQ(cigarText(*region.clips[0].read), c.newCigar);
    }
}

// An aligner whose CIGAR misses bases trips the first check, named as the
// engine's; without the checks nothing is verified.
TEST(ReadRealigner, DebugChecksNameTheFailedCondition) {
    struct ShortAligner : SMITHWATERMAN::SWPairwiseAlignment {
        ShortAligner() : SWPairwiseAlignment(SOFTCLIP) {}
        void align(SWAlignmentResult& result, const char*, int32_t, const char*, int32_t,
                   const SWParameters&) override {
            result.cigar->push_back({5, CigarOperator::M});
            result.alignmentOffset = 0;
        }
    };
    // One mismatch, so that the aligner is asked.
    ClipRegion region({REFERENCE}, REF.substr(5, 20) + "A" + REF.substr(26, 19), "40M", 1005, 0);
    ShortAligner aligner;
    try {
        realignClipsToBestHaplotypes(region.clips, std::vector<double>{-1}, region.haplotypes, *region.ref, true,
                                     aligner, region.realigned);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "src/algo/vcall/rozazazedu: Rozazazedu::Engine::calcRegion: Assertion "
                     "`swCigar.getReadLength() == len' failed.");
    }
    realignClipsToBestHaplotypes(region.clips, std::vector<double>{-1}, region.haplotypes, *region.ref, false,
                                 aligner, region.realigned);
    EXPECT_EQ(region.realigned.size(), 1u);
}
