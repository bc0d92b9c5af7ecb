// Realignment targets: evidence from known sites and reads, emission under
// an interval list, and the merging of neighbouring targets.
#include "algo/preprocess/realign/RealignTargets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Every target, site and interval in these tests lies on this contig. describe() leaves the contig
// out, so an expected string says nothing about it.
const char* const kContig = "chr1";

// Flattens a target into one string so that a failed comparison prints all the compared fields at
// once: f is farestPos, e the event bounds, t the type, k byEvent as 0 or 1, p the points.
std::string describe(const TargetEvent& t) {
    std::string text = std::to_string(t.locationStart) + "-" + std::to_string(t.locationStop) +
                       " f=" + std::to_string(t.farestPos) + " e=" + std::to_string(t.eventStart) + ".." +
                       std::to_string(t.eventStop) + " t=" + std::to_string(t.type) +
                       " k=" + std::to_string(int(t.byEvent)) + " p=[";
    for (size_t i = 0; i < t.points.size(); ++i) text += (i ? "," : "") + std::to_string(t.points[i]);
    return text + "]";
}

// Comparing the resulting vectors checks the number of targets and their order as well as their
// fields.
std::vector<std::string> describe(const std::vector<TargetEvent>& targets) {
    std::vector<std::string> out;
    for (const TargetEvent& t : targets) out.push_back(describe(t));
    return out;
}

struct Site {
    int32_t pos;  // 0-based
    // A lone dot is VCF's missing value, so sites written with three initialisers get an empty
    // INFO column.
    std::string ref, alt, info = ".";
};

// Known-sites records cut as the VCF reader cuts them, and read views.
class Evidence {
public:
    // Builds real parsed records and read views rather than mocks. The finder receives bare
    // pointers to them, so the Evidence object has to outlive every scan made with it.
    Evidence(const std::vector<Site>& sites, const std::vector<RecordSpec>& reads) {
        for (const Site& s : sites) {
            // VCF positions are 1-based, hence the added one: a site at 100 is written as 101. The
            // line stays in lines_ because parseLine is handed its own writable buffer, not a
            // copy.
            std::string& line = lines_.emplace_back(std::string(kContig) + "\t" + std::to_string(s.pos + 1) + "\t.\t" +
                                                    s.ref + "\t" + s.alt + "\t.\t.\t" + s.info);
            VCFRecord& record = records_.emplace_back();
            // A constructor cannot use gtest's ASSERT macros, which return from the function.
            // After a failed parse the record is therefore still added and the test goes on,
            // already marked as failed.
            EXPECT_EQ(VCFCache::parseLine(record, line.data()), 0);
            sites_.push_back(&record);
        }
        for (const RecordSpec& spec : reads) {
            BamRecord& record = bams_.emplace_back(make_record(spec));
            reads_.push_back(views_.emplace_back(std::make_unique<BAMRead>(&record, nullptr, false)).get());
        }
    }
    // The finder belongs to the caller, who must call beginPiece first and can inspect loci() or
    // intervalIndex() after the scan.
    std::vector<TargetEvent> scan(TargetFinder& finder, Locus from, Locus to) {
        std::vector<TargetEvent> targets;
        finder.createTargets(from, to, kContig, sites_, reads_, targets);
        return targets;
    }

private:
    // Deques, because adding at the end leaves earlier elements where they are; a growing vector
    // would move them and break the pointers held in sites_ and in the views. Members are
    // destroyed in reverse order, so the views go before their records, and the records before
    // their lines.
    std::deque<std::string> lines_;
    std::deque<VCFRecord> records_;
    std::vector<const VCFRecord*> sites_;
    std::deque<BamRecord> bams_;
    std::deque<std::unique_ptr<BAMRead>> views_;
    ReadList reads_;
};

// The defaults describe a forward, unpaired read of good mapping quality, so a case only names the
// property that should disqualify it.
RecordSpec readAt(int32_t pos, const char* cigar, uint16_t flag = 0, uint8_t mapq = 60) {
    RecordSpec spec;
    spec.pos = pos;
    spec.cigar = cigar;
    spec.flag = flag;
    spec.mapq = mapq;
    return spec;
}

// The mate is placed on contig index 0; a case that needs it elsewhere changes mtid afterwards.
RecordSpec pairedAt(int32_t pos, const char* cigar, uint16_t flag, int32_t mpos, int32_t isize) {
    RecordSpec spec = readAt(pos, cigar, flag);
    spec.mtid = 0;
    spec.mpos = mpos;
    spec.isize = isize;
    return spec;
}

TEST(AlleleClass, ClassifiesTheAlternateColumn) {
    struct Case {
        const char* ref;
        const char* alt;
        AlleleClass expected;
    };
    // Alleles are classed one by one and then combined: differing classes give MIXED, while
    // symbolic, star and breakend alleles add nothing. So "*,C" is still a SNP, and "AT,<NON_REF>"
    // still an indel.
    const Case cases[] = {
        {"A", "C", ALLELE_SNP},
        {"A", "C,G", ALLELE_SNP},
        {"A", "AT", ALLELE_INDEL},
        {"AT", "GC", ALLELE_MNP},
        {"AT", "A", ALLELE_INDEL},
        {"A", "C,AT", ALLELE_MIXED},
        {"AT", "GC,A", ALLELE_MIXED},
        {"A", "<DEL>", ALLELE_NONE},
        {"A", "*", ALLELE_NONE},
        {"A", "AT,<NON_REF>", ALLELE_INDEL},
        {"A", "C[chr2:100[", ALLELE_NONE},
        {"A", "*,C", ALLELE_SNP},
    };
    // Only the length of the reference allele is passed, so the class rests on that length and the
    // text of the alternate column.
    for (const Case& c : cases) EXPECT_EQ(classifyAlleles(strlen(c.ref), c.alt), c.expected) << c.ref << " " << c.alt;
}

TEST(TargetEventMerge, JoinsIndelsAndStretchesOverPointsNineBasesApart) {
    struct Case {
        TargetEvent base, other;
        const char* expected;
    };
    // Two points span an event when at most nine apart: 100 and 109 give 100..109, while 100 and
    // 110 leave it at -1..-1 though both points are kept. When the event is set or widened, the
    // other target's farestPos replaces the base's even if smaller, as 180 replaces 200 in the
    // fourth case. The base keeps its own location and type throughout.
    const Case cases[] = {
        {{kContig, 100, 100, 300, 1, false},
         {kContig, 109, 109, 350, 1, false},
         "100-100 f=350 e=100..109 t=1 k=0 p=[100,109]"},
        {{kContig, 100, 100, 300, 1, false},
         {kContig, 110, 110, 350, 1, false},
         "100-100 f=300 e=-1..-1 t=1 k=0 p=[100,110]"},
        {{kContig, 100, 100, 200, 2, false},
         {kContig, 105, 106, 250, 2, true},
         "100-100 f=250 e=100..106 t=2 k=1 p=[]"},
        {{kContig, 100, 100, 200, 3, false},
         {kContig, 105, 105, 180, 1, false},
         "100-100 f=180 e=100..105 t=3 k=0 p=[100,105]"},
        {{kContig, 100, 100, 300, 1, false},
         {kContig, 120, 120, 400, 2, false},
         "100-100 f=400 e=120..120 t=1 k=0 p=[100]"},
        {{kContig, 100, 101, 300, 2, false},
         {kContig, 103, 103, 280, 1, false},
         "100-101 f=300 e=100..101 t=2 k=0 p=[103]"},
    };
    for (const Case& c : cases) {
        TargetEvent merged = c.base;
        merged.merge(c.other);
        EXPECT_EQ(describe(merged), c.expected);
    }
}

TEST(RealignTargets, EvidenceFromKnownSitesAndReads) {
    struct Case {
        const char* what;
        std::vector<Site> sites;
        std::vector<RecordSpec> reads;
        Locus from, to;
        std::vector<std::string> expected;
    };
    // Positions follow from the alleles or the CIGAR. A read at 200 with 50M2D50M has its deletion
    // at 250..251 and ends before 302, which becomes f. The known deletion ATG to A at 100 covers
    // 100..102 and gives f=103. In the pair cases, a template of 80 is shorter than the 100 read
    // bases, so the read gives no evidence; one of 101 does. The deletion from 998 is cut to the
    // range and starts at 1000.
    const Case cases[] = {
        {"known insertion", {{100, "A", "AT"}}, {}, 0, 1000, {"100-101 f=101 e=100..101 t=2 k=1 p=[]"}},
        {"known deletion", {{100, "ATG", "A"}}, {}, 0, 1000, {"100-100 f=103 e=100..102 t=2 k=1 p=[]"}},
        {"known SNP without reads", {{100, "A", "C"}}, {}, 0, 1000, {}},
        {"known SNP under a read",
         {{100, "A", "C"}},
         {readAt(80, "50M")},
         0,
         1000,
         {"100-100 f=130 e=-1..-1 t=1 k=0 p=[100]"}},
        {"mixed record", {{100, "A", "C,AT"}}, {}, 0, 1000, {"100-100 f=101 e=100..100 t=3 k=1 p=[100]"}},
        {"two insertions", {{100, "A", "AT,ATT"}}, {}, 0, 1000, {"100-100 f=101 e=100..100 t=2 k=1 p=[]"}},
        {"read deletion", {}, {readAt(200, "50M2D50M")}, 0, 1000, {"250-250 f=302 e=250..251 t=2 k=0 p=[]"}},
        {"read insertion", {}, {readAt(200, "50M3I50M")}, 0, 1000, {"249-250 f=300 e=249..250 t=2 k=0 p=[]"}},
        {"known SNP inside a read's target",
         {{260, "A", "C"}},
         {readAt(200, "50M2D50M")},
         0,
         1000,
         {"250-250 f=302 e=250..251 t=2 k=0 p=[260]"}},
        {"duplicate", {}, {readAt(200, "50M2D50M", 0x400)}, 0, 1000, {}},
        {"secondary", {}, {readAt(200, "50M2D50M", 0x100)}, 0, 1000, {}},
        {"QC-failed", {}, {readAt(200, "50M2D50M", 0x200)}, 0, 1000, {}},
        {"mapping quality 0", {}, {readAt(200, "50M2D50M", 0, 0)}, 0, 1000, {}},
        {"mapping quality 255", {}, {readAt(200, "50M2D50M", 0, 255)}, 0, 1000, {}},
        {"mate on another contig",
         {},
         {[] {
             // pairedAt always sets mtid to 0, so this lambda, called on the spot, changes it
             // within the initialiser.
             RecordSpec s = pairedAt(200, "50M2D50M", 0x21, 300, 0);
             s.mtid = 1;
             return s;
         }()},
         0,
         1000,
         {}},
        {"forward read through its mate", {}, {pairedAt(200, "90M2D10M", 0x21, 200, 80)}, 0, 1000, {}},
        {"forward pair long enough",
         {},
         {pairedAt(200, "90M2D10M", 0x21, 200, 101)},
         0,
         1000,
         {"290-290 f=302 e=290..291 t=2 k=0 p=[]"}},
        {"forward read, same strands",
         {},
         {pairedAt(200, "90M2D10M", 0x1, 200, 80)},
         0,
         1000,
         {"290-290 f=302 e=290..291 t=2 k=0 p=[]"}},
        {"reverse read through its mate", {}, {pairedAt(200, "10M2D90M", 0x11, 250, -80)}, 0, 1000, {}},
        {"reverse read, no length",
         {},
         {pairedAt(200, "10M2D90M", 0x11, 250, 0)},
         0,
         1000,
         {"210-210 f=302 e=210..211 t=2 k=0 p=[]"}},
        {"deletion reaching in from before the range",
         {{998, "ATGCA", "A"}},
         {},
         1000,
         2000,
         {"1000-1000 f=1003 e=1000..1002 t=2 k=1 p=[]"}},
        {"records with END starting before the range",
         {{900, "A", "<DEL>", "END=1050"},
          {901, "A", "*", "END=1050"},
          {902, "A", "C", "END=1050"},
          {903, "A", "AT", "END=1050"},
          {1100, "A", "<DEL>", "END=1200"}},
         {readAt(950, "100M")},
         1000,
         2000,
         {}},
        {"empty range", {{100, "A", "AT"}}, {}, 100, 100, {}},
    };
    for (const Case& c : cases) {
        Evidence evidence(c.sites, c.reads);
        TargetFinder finder;
        // False with a null list means no interval list is in use, so targets are emitted anywhere
        // in the range. A fresh finder per case keeps loci from carrying over.
        finder.beginPiece(false, nullptr);
        EXPECT_EQ(describe(evidence.scan(finder, c.from, c.to)), c.expected) << c.what;
    }
}

TEST(RealignTargets, LaterKnownSitesAssignTheFurthestEnd) {
    // The sites are deliberately not in position order: the SNP at 102 comes last, after the
    // deletion from 100 has already covered that locus.
    Evidence evidence({{100, "ATGCAT", "A"}, {103, "CA", "GT"}, {105, "A", "C,G"}, {102, "T", "C"}}, {});
    TargetFinder finder;
    finder.beginPiece(false, nullptr);
    const std::vector<TargetEvent> targets = evidence.scan(finder, 0, 200);
    std::vector<int32_t> farest;
    for (Locus p = 100; p < 106; ++p) farest.push_back(finder.loci()[p].farestPos);
    // Each site assigns its end to the loci it covers, even where that lowers the value. The
    // deletion first sets 100 to 105 to 106; the site at 103 then sets 103 and 104 to 105, the one
    // at 105 sets 106 again, and the last lowers 102 to 103.
    EXPECT_EQ(farest, (std::vector<int32_t>{106, 106, 103, 105, 105, 106}));
    // The lowered ends split the six-base deletion into three targets, since each target stops
    // where its furthest end is reached: 103, then 105, then 106.
    EXPECT_EQ(describe(targets), (std::vector<std::string>{"100-100 f=103 e=100..102 t=2 k=1 p=[102]",
                                                           "103-103 f=105 e=103..104 t=2 k=1 p=[]",
                                                           "105-105 f=106 e=105..105 t=3 k=1 p=[105]"}));
}

TEST(RealignTargets, TargetsOnlyUnderTheIntervals) {
    struct Case {
        const char* what;
        std::vector<Interval> intervals;
        // False passes a null list while intervals are in use, which suppresses all targets on the
        // contig.
        bool contigListed;
        Locus from, to;
        std::vector<std::string> expected;
        // Where the finder stands in the list after the scan: intervals ending before the scanned
        // part are passed, so the index equals the list size once all are behind it.
        size_t intervalIndex;
    };
    // Each insertion would make a target of its own without intervals, so any that is absent was
    // held back by the list.
    const std::vector<Site> sites = {{100, "A", "AT"}, {200, "A", "AT"}, {300, "A", "AT"}};
    auto iv = [](Locus b, Locus e) { return Interval{kContig, b, e}; };
    const Case cases[] = {
        {"interval after the range", {iv(500, 600)}, true, 0, 400, {}, 0},
        {"intervals around the range", {iv(0, 50), iv(500, 600)}, true, 100, 400, {}, 1},
        {"intervals before the range", {iv(0, 50)}, true, 100, 400, {}, 1},
        {"one site under an interval", {iv(250, 350)}, true, 0, 1000, {"300-301 f=301 e=300..301 t=2 k=1 p=[]"}, 1},
        {"two intervals",
         {iv(90, 110), iv(290, 310)},
         true,
         0,
         1000,
         {"100-101 f=101 e=100..101 t=2 k=1 p=[]", "300-301 f=301 e=300..301 t=2 k=1 p=[]"},
         2},
        {"contig not in the list", {}, false, 0, 1000, {}, 0},
    };
    for (const Case& c : cases) {
        Evidence evidence(sites, {});
        TargetFinder finder;
        finder.beginPiece(true, c.contigListed ? &c.intervals : nullptr);
        EXPECT_EQ(describe(evidence.scan(finder, c.from, c.to)), c.expected) << c.what;
        // Read after the scan, because scanning is what advances the index.
        EXPECT_EQ(finder.intervalIndex(), c.intervalIndex) << c.what;
    }
}

}  // namespace
