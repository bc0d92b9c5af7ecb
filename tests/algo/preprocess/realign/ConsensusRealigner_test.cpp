// Consensus realignment: the candidate sequences of a target's window, the
// choice among them (serial and on the pool alike), the improvement and
// column tests, and what the cleaning writes to stderr.
#include "algo/preprocess/realign/ConsensusRealigner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/preprocess/realign/ConsensusScores.h"
#include "algo/preprocess/realign/RealignDebug.h"
#include "base/ProfileStat.h"
#include "base/thread_coop.h"
#include "readdata/RecordBuilder.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/vcf/VcfCacheTestSupport.h"
#include "support/TestPool.h"
#include "support/TestSupport.h"
#include "CigarText.h"

namespace {

// Bases that repeat nowhere within a read's length.
std::string randomBases(size_t length, uint32_t seed) {
    std::string bases;
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        bases += "ACGT"[(seed >> 16) & 3];
    }
    return bases;
}

char otherBase(char base) { return base == 'A' ? 'C' : 'A'; }

// Read views over records built from SAM-like fields, in the order added.
class Reads {
public:
    Read* add(const RecordSpec& spec) {
        BamRecord& record = records_.emplace_back(make_record(spec));
        list.push_back(views_.emplace_back(std::make_unique<BAMRead>(&record, nullptr, false)).get());
        return list.back();
    }
    std::vector<Read*> list;

private:
    std::deque<BamRecord> records_;
    std::deque<std::unique_ptr<BAMRead>> views_;
};

RecordSpec spec(const char* name, int32_t pos, const std::string& cigar, const std::string& seq,
                const std::string& qual = "", uint16_t flag = 0, uint8_t mapq = 60) {
    RecordSpec s;
    s.name = name;
    s.pos = pos;
    s.cigar = cigar;
    s.seq = seq;
    s.qual = qual;
    s.flag = flag;
    s.mapq = mapq;
    return s;
}

// chr1: random bases with a 2-base deletion at 150 that reads carry;
// chr2: a run of 80 A's from the contig start, then random bases.
class Reference {
public:
    Reference() {
        chr1 = randomBases(300, 7);
        chr1.replace(147, 9, "CAGTCAGGT");  // the deletion of "TC" at 150 cannot move left
        chr2 = std::string(80, 'A') + randomBases(120, 11);
        write_file(dir.file("ref.fa"), ">chr1\n" + chr1 + "\n>chr2\n" + chr2 + "\n");
        write_file(dir.file("ref.fa.fai"), "chr1\t300\t6\t300\t301\nchr2\t200\t313\t200\t201\n");
        fasta = std::make_unique<FastaReference>(dir.file("ref.fa").c_str());
    }
    // Known sites of one contig, positioned as an engine positions them.
    const std::vector<std::unique_ptr<VCFCache>>& knownSites(const std::string& contig,
                                                             const std::vector<std::string>& records) {
        std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=300>\n##contig=<ID=chr2,length=200>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (const std::string& record : records) text += contig + "\t" + record + "\n";
        const std::string name = "known" + std::to_string(files_++) + ".vcf";
        caches_.clear();
        caches_.push_back(std::make_unique<VCFCache>(write_indexed_vcf(dir, name, text).c_str()));
        caches_.back()->setContig(contig.c_str());
        caches_.back()->advance(0, 300);
        return caches_;
    }

    TempDir dir;
    std::string chr1, chr2;
    std::unique_ptr<FastaReference> fasta;

private:
    std::vector<std::unique_ptr<VCFCache>> caches_;
    int files_ = 0;
};

CleanSettings settingsFor(Reference& ref, const char* contig) {
    CleanSettings settings;
    settings.contig = contig;
    settings.reference = ref.fasta.get();
    return settings;
}

// Runs cleanReads at debug level 2 and returns what it wrote to stderr.
std::string debugRun(const CleanSettings& settings, const TargetEvent& target, const std::vector<Read*>& reads,
                     CleanResult& result, int32_t level = REALIGN_DEBUG_CLEAN) {
    const int32_t saved = realignDebugLevel;
    realignDebugLevel = level;
    testing::internal::CaptureStderr();
    cleanReads(settings, target, reads, result);
    realignDebugLevel = saved;
    return testing::internal::GetCapturedStderr();
}

// The lines between "altConsenses from knownIndels:" and the next header.
std::vector<std::string> knownConsensusLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t at = log.find("altConsenses from knownIndels:\n");
    if (at == std::string::npos) return lines;
    at = log.find('\n', at) + 1;
    while (at < log.size() && log.compare(at, 10, "Consensus(") == 0) {
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(CreateConsensus, PutsOneIndelIntoTheWindow) {
    struct Case {
        const char* what;
        Locus start;
        int32_t refLength;
        const char* alt;
        const char* bases;
        const char* cigar;
    };
    // Window ACGTACGTAC at 100.
    const Case cases[] = {
        {"insertion", 103, 1, "TGG", "ACGTGGACGTAC", "4M2I6M"},
        {"deletion", 103, 3, "T", "ACGTGTAC", "4M2D4M"},
        {"deletion at the window end", 107, 3, "T", "ACGTACGT", "8M2D0M"},
    };
    for (const Case& c : cases) {
        const Consensus consensus = createConsensus("ACGTACGTAC", 100, c.start, c.refLength, c.alt);
        EXPECT_EQ(consensus.bases, c.bases) << c.what;
        EXPECT_EQ(cigarText(consensus.cigar), c.cigar) << c.what;
        EXPECT_EQ(consensus.refOffset, 0) << c.what;
        EXPECT_EQ(consensus.mismatchSum, 0) << c.what;
    }
    try {
        createConsensus("ACGTACGTAC", 100, 103, 2, "TA");
        FAIL() << "equal lengths accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "altLen == refLen in createConsensus");
    }
}

TEST(CreateConsensusFromRead, TheReadsOwnIndelInTheWindow) {
    const std::string window = randomBases(40, 3);  // at 100
    struct Case {
        const char* what;
        int32_t pos;
        const char* cigar;
        std::string seq;
        int32_t newStart;
        bool ok;
        std::string bases;
        const char* consensusCigar;
    };
    const std::string w = window;
    const Case cases[] = {
        {"deletion", 105, "5M2D5M", w.substr(5, 5) + w.substr(12, 5), -1, true, w.substr(0, 10) + w.substr(12),
         "5M2D5M"},
        {"insertion", 105, "5M2I5M", w.substr(5, 5) + "GG" + w.substr(10, 5), -1, true,
         w.substr(0, 10) + "GG" + w.substr(10), "5M2I5M"},
        {"inserted bases after the soft clip", 105, "3S5M2I5M", "TTT" + w.substr(5, 5) + "CA" + w.substr(10, 5), -1,
         true, w.substr(0, 10) + "CA" + w.substr(10), "5M2I5M"},
        {"from the new start", 105, "5M2D5M", w.substr(5, 5) + w.substr(12, 5), 103, true,
         w.substr(0, 8) + w.substr(10), "5M2D5M"},
        {"starts before the window", 99, "5M2D5M", "AAAAAAAAAA", -1, false, "", ""},
        {"two indels", 105, "3M1D3M1I3M", "AAAAAAAAAA", -1, false, "", ""},
        {"no indel", 105, "10M", "AAAAAAAAAA", -1, false, "", ""},
        {"an N in the insertion", 105, "5M2I5M", w.substr(5, 5) + "GN" + w.substr(10, 5), -1, false, "", ""},
        {"runs past the window", 130, "5M2D5M", "AAAAAAAAAA", -1, false, "", ""},
    };
    for (const Case& c : cases) {
        Reads reads;
        Read* read = reads.add(spec("r", c.pos, c.cigar, c.seq));
        int head, tail;
        read->countHighQualSoftClips(head, tail, 0);
        AlignedRead x(read, head, tail);
        x.unclipCigar();
        x.newStart = c.newStart;
        Consensus consensus;
        ASSERT_EQ(createConsensusFromRead(window, 100, x, consensus), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(consensus.bases, c.bases) << c.what;
        EXPECT_EQ(cigarText(consensus.cigar), c.consensusCigar) << c.what;
        EXPECT_EQ(consensus.refOffset, (c.newStart != -1 ? c.newStart : c.pos) - 100) << c.what;
    }
}

// Reads around the deletion at chr1:150: b holds 5 mismatches of quality 40
// whatever the consensus; a covers two bases past the deletion, aligned
// without it, their qualities q1 and q2; c carries the deletion in its CIGAR
// and is a duplicate, so it adds nothing to any sum.
struct DeletionScene {
    DeletionScene(const Reference& ref, int q2, bool duplicateOfA, uint8_t mapq) {
        std::string b = ref.chr1.substr(60, 30);
        for (int k : {2, 6, 10, 14, 18}) b[size_t(k)] = otherBase(b[size_t(k)]);
        std::string bQual(30, '?');
        for (int k : {2, 6, 10, 14, 18}) bQual[size_t(k)] = 'I';
        reads.add(spec("b", 60, "30M", b, bQual));
        const std::string a = ref.chr1.substr(110, 40) + ref.chr1.substr(152, 2);
        const std::string aQual = std::string(40, '?') + char(33 + 25) + char(33 + q2);
        reads.add(spec("a", 110, "42M", a, aQual, 0, mapq));
        if (duplicateOfA) reads.add(spec("a2", 110, "42M", a, aQual, 0x400, mapq));
        reads.add(spec("c", 130, "20M2D20M", ref.chr1.substr(130, 20) + ref.chr1.substr(152, 20), "", 0x400));
    }
    Reads reads;
    TargetEvent target{"chr1", 150, 151, 172, TARGET_INDEL, false};
};

TEST(CleanReads, MovesTheReadsOnceTheImprovementReachesFive) {
    Reference ref;
    struct Case {
        const char* what;
        int q2;
        bool duplicate;
        uint8_t mapq;
        std::vector<std::string> moved;
        int expectedMapq;
    };
    const Case cases[] = {
        {"raw 250, best 200", 25, false, 60, {"a"}, 70},
        {"raw 249, best 200", 24, false, 60, {}, 0},
        {"a duplicate adds nothing", 24, true, 60, {}, 0},
        {"a duplicate moves with the others", 25, true, 60, {"a", "a2"}, 70},
        {"mapping quality capped at 254", 25, false, 250, {"a"}, 254},
        {"mapping quality 255 stays", 25, false, 255, {"a"}, 255},
    };
    for (const Case& c : cases) {
        DeletionScene scene(ref, c.q2, c.duplicate, c.mapq);
        CleanResult result;
        cleanReads(settingsFor(ref, "chr1"), scene.target, scene.reads.list, result);
        EXPECT_EQ(result.windowStart, 30u) << c.what;
        EXPECT_EQ(result.window, ref.chr1.substr(30, 172)) << c.what;
        std::vector<std::string> moved;
        for (Read* read : scene.reads.list) {
            auto found = result.realigned.find(read);
            if (found == result.realigned.end()) continue;
            moved.push_back(read->name);
            const AlignedRead& x = *found->second;
            EXPECT_EQ(cigarText(x.newCigar), "40M2D2M") << c.what;
            EXPECT_EQ(x.newStart, 110) << c.what;
            EXPECT_EQ(x.realignedMappingQual, c.expectedMapq) << c.what;
        }
        EXPECT_EQ(moved, c.moved) << c.what;
    }
}

TEST(CleanReads, NothingMovesCloseToTheMateFixersLastForcedFlush) {
    Reference ref;
    struct Case {
        int32_t lastForcedFlush;
        bool moves;
    };
    // The first read starts at 60; a flush reaches 10 bases on.
    for (const Case c : {Case{-1, true}, Case{49, true}, Case{50, false}, Case{200, false}}) {
        DeletionScene scene(ref, 25, false, 60);
        CleanSettings settings = settingsFor(ref, "chr1");
        settings.lastForcedFlush = c.lastForcedFlush;
        settings.maxMateDistance = 10;
        CleanResult result;
        cleanReads(settings, scene.target, scene.reads.list, result);
        EXPECT_EQ(result.realigned.size(), c.moves ? 1u : 0u) << c.lastForcedFlush;
    }
}

TEST(CleanReads, ReadsMatchingTheReferenceMoveNothing) {
    Reference ref;
    Reads reads;
    reads.add(spec("r1", 250, "30M", ref.chr1.substr(250, 30)));
    reads.add(spec("r2", 270, "30M", ref.chr1.substr(270, 30)));
    const std::vector<std::unique_ptr<VCFCache>>& known = ref.knownSites(
        "chr1", {"261\t.\t" + ref.chr1.substr(260, 2) + "\t" + ref.chr1.substr(260, 1) + "\t.\t.\t."});
    CleanSettings settings = settingsFor(ref, "chr1");
    settings.knownSites = &known;
    CleanResult result;
    const std::string log = debugRun(settings, TargetEvent("chr1", 260, 261, 300, TARGET_INDEL, false),
                                     reads.list, result);
    EXPECT_TRUE(result.realigned.empty());
    EXPECT_EQ(knownConsensusLines(log).size(), 1u);
    EXPECT_NE(log.find("realign improve:0*0.001\n"), std::string::npos) << log;
    // The window runs 30 bases past the contig end, which hold zero bytes.
    EXPECT_EQ(result.window, ref.chr1.substr(220) + std::string(30, '\0'));
}

TEST(CleanReads, KnownIndelsThatMakeAConsensus) {
    Reference ref;
    // Reads cover [60, 90) and [110, 172); the window is [30, 202).
    const std::string& s = ref.chr1;
    auto at = [&](int pos, int length) { return s.substr(size_t(pos), size_t(length)); };
    struct Case {
        const char* what;
        std::string record;  // POS to INFO
        size_t consensuses;
    };
    const Case cases[] = {
        {"insertion", "121\t.\t" + at(120, 1) + "\t" + at(120, 1) + "GG\t.\t.\t.", 1},
        {"deletion", "121\t.\t" + at(120, 3) + "\t" + at(120, 1) + "\t.\t.\t.", 1},
        {"SNP", "121\t.\t" + at(120, 1) + "\t" + std::string(1, otherBase(s[120])) + "\t.\t.\t.", 0},
        {"two ALTs", "121\t.\t" + at(120, 1) + "\t" + at(120, 1) + "G," + at(120, 1) + "GG\t.\t.\t.", 0},
        {"first bases differ", "121\t.\t" + at(120, 3) + "\t" + std::string(1, otherBase(s[120])) + "\t.\t.\t.", 0},
        {"symbolic ALT", "121\t.\t" + at(120, 1) + "\t<DEL>\t.\t.\t.", 0},
        {"breakend", "121\t.\t" + at(120, 1) + "\t" + at(120, 1) + "]chr2:5]\t.\t.\t.", 0},
        {"star", "121\t.\t" + at(120, 3) + "\t*\t.\t.\t.", 0},
        {"overlaps no read", "94\t.\t" + at(93, 4) + "\t" + at(93, 1) + "\t.\t.\t.", 0},
        {"ends where a read starts, no position covered", "107\t.\t" + at(106, 4) + "\t" + at(106, 1) + "\t.\t.\t.",
         0},
        {"starts before the window", "26\t.\t" + at(25, 40) + "\t" + at(25, 1) + "\t.\t.\t.", 0},
    };
    for (const Case& c : cases) {
        DeletionScene scene(ref, 25, false, 60);
        CleanSettings settings = settingsFor(ref, "chr1");
        settings.knownSites = &ref.knownSites("chr1", {c.record});
        CleanResult result;
        const std::string log = debugRun(settings, scene.target, scene.reads.list, result);
        EXPECT_EQ(knownConsensusLines(log).size(), c.consensuses) << c.what << "\n" << log;
    }
}

TEST(CleanReads, DebugLinesOfTheCleaning) {
    Reference ref;
    DeletionScene scene(ref, 25, false, 60);
    CleanResult result;
    EXPECT_EQ(debugRun(settingsFor(ref, "chr1"), scene.target, scene.reads.list, result, 0), "");
    ASSERT_EQ(result.realigned.size(), 1u);

    const std::string log = debugRun(settingsFor(ref, "chr1"), scene.target, scene.reads.list, result);
    ASSERT_EQ(result.realigned.size(), 1u);
    EXPECT_EQ(log.rfind("clean reads for chr1:151-152\nb\t0\t0\t61\t60\t30M\t", 0), 0u) << log;
    const std::string window = ref.chr1.substr(30, 172);
    const std::string consensus = window.substr(0, 120) + window.substr(122);
    const std::vector<std::string> lines = {
        "\n-----\nleftMostIndex=31 ref=" + window + "\n",
        "altConsenses from knownIndels:\ngenerate consensus by read:\nns=131 mismatchScore=",
        "\nConsensus(100:" + consensus + ":20M2D20M:0)\n",
        "From reads totalRawMismatchSum=250\naltConsenses:\n",
        "refReads:\naltReads:\nns=61 mismatchScore=200 alignedScore=200 realignedMappingQual=60\tb\t",
        "bestConsensus:Consensus(100:" + consensus + ":20M2D20M:200)\nreadIdx:1-80:2-100\n",
        "realign improve:5000*0.001\n",
        "left aligned bestConsensus:Consensus(100:" + consensus + ":20M2D20M:200)\nupdated reads:\n",
        "nOrgMismatch=2 nCleanedMismatch=0 reduce?t\n",
        "ns=111 mismatchScore=50 alignedScore=50 realignedMappingQual=70\ta\t",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << line << "\n" << log;
        at = found + line.size();
    }
}

// A known deletion in a run that begins at the window start left-aligns to
// a leading deletion, which no read can be placed with. The read that
// carries its own deletion and soft clips would otherwise be written with
// its clip-free working CIGAR.
TEST(CleanReads, AConsensusNoReadCanBePlacedWithMovesNothing) {
    Reference ref;
    const std::string haplotype = ref.chr2.substr(0, 40) + ref.chr2.substr(41);
    Reads reads;
    reads.add(spec("d1", 0, "100M", haplotype.substr(0, 100)));
    reads.add(spec("d2", 5, "5S50M1D45M", "TTTTT" + haplotype.substr(5, 95)));
    CleanSettings settings = settingsFor(ref, "chr2");
    settings.knownSites = &ref.knownSites("chr2", {"41\t.\tAA\tA\t.\t.\t."});
    CleanResult result;
    const std::string log =
        debugRun(settings, TargetEvent("chr2", 40, 41, 101, TARGET_INDEL, false), reads.list, result);
    EXPECT_NE(log.find("left aligned bestConsensus:Consensus(0:"), std::string::npos) << log;
    EXPECT_NE(log.find(":1D"), std::string::npos) << log;
    EXPECT_NE(log.find("readIdx:0-0:1-5\n"), std::string::npos) << log;
    EXPECT_TRUE(result.realigned.empty());
}

// The search's choice depends on the pool and the chunk size only in the
// way it is run.
TEST(CleanReads, ParallelSearchOnlyWhenTheWorkExceedsOneChunk) {
    Reference ref;
    ProfileStat* coop = get_profile_stat("cleanReads_findBestConCoop");
    ProfileStat* serial = get_profile_stat("cleanReads_findBestCon");
    TestPool pool(2);
    struct Case {
        thread_coop* pool;
        int32_t chunkSize;
        bool parallel;
    };
    // Three reads differ from the reference; two consensuses.
    for (const Case c : {Case{&pool.pool, 5, true}, Case{&pool.pool, 6, false}, Case{&pool.pool, 0, false},
                         Case{nullptr, 5, false}}) {
        DeletionScene scene(ref, 25, false, 60);
        CleanSettings settings = settingsFor(ref, "chr1");
        settings.knownSites = &ref.knownSites("chr1", {"121\t.\t" + ref.chr1.substr(120, 3) + "\t" +
                                                       ref.chr1.substr(120, 1) + "\t.\t.\t."});
        settings.pool = c.pool;
        settings.chunkSize = c.chunkSize;
        const uint64_t coopBefore = coop->calls, serialBefore = serial->calls;
        CleanResult result;
        cleanReads(settings, scene.target, scene.reads.list, result);
        EXPECT_EQ(coop->calls - coopBefore, c.parallel ? 1u : 0u) << c.chunkSize;
        EXPECT_EQ(serial->calls - serialBefore, c.parallel ? 0u : 1u) << c.chunkSize;
        EXPECT_EQ(result.realigned.size(), 1u) << c.chunkSize;
    }
}

// 100 reads of a haplotype with one deletion against 300 deletion
// consensuses, one of them the haplotype twice: the earlier copy wins.
TEST(FindBestCon, SerialAndParallelChooseAlike) {
    const Locus windowStart = 1000;
    const std::string window = randomBases(400, 5);
    std::vector<Consensus> consensuses;
    for (int k = 0; k < 300; ++k) {
        const int32_t refLength = 2 + k % 3;
        consensuses.push_back(createConsensus(window, windowStart, windowStart + 50 + Locus(k), refLength,
                                              window.substr(size_t(50 + k), 1)));
    }
    consensuses[7] = consensuses[150];
    const std::string haplotype = consensuses[150].bases;
    Reads reads;
    std::vector<std::unique_ptr<AlignedRead>> altReads;
    for (int i = 0; i < 100; ++i) {
        const int32_t start = 20 + 3 * i;
        Read* read = reads.add(spec("r", int32_t(windowStart) + start, "50M", haplotype.substr(size_t(start), 50), "",
                                    i % 7 == 3 ? 0x400 : 0));
        auto& x = altReads.emplace_back(std::make_unique<AlignedRead>(read, 0, 0));
        x->mismatchScore = mismatchQualSum(*read, window, int32_t(windowStart), 0, 0, 0, INT32_MAX);
        x->alignedScore = alignedMismatchSum(*read, window, int32_t(windowStart));
    }
    const ConsensusChoice expected = findBestCon(consensuses, altReads, windowStart);
    ASSERT_EQ(expected.best, 7);
    const int64_t bestSum = consensuses[7].mismatchSum;
    EXPECT_EQ(bestSum, 0);
    ASSERT_GT(expected.pairs.size(), 20u);

    ProfileStat* chunks = get_profile_stat("cleanReads_findBestConChunk");
    struct Case {
        int helpers;
        int32_t chunkSize;
        uint64_t tasks;
    };
    const Case cases[] = {{0, 10000, 3}, {3, 10000, 3}, {3, 1, 300}, {3, 150, 150}, {3, 29999, 1},
                          {3, 40000, 1}, {3, 0, 0},     {0, -5, 0}};
    for (const Case& c : cases) {
        TestPool pool(c.helpers);
        const uint64_t before = chunks->calls;
        const ConsensusChoice choice = findBestConCoop(consensuses, altReads, windowStart, pool.pool, c.chunkSize);
        EXPECT_EQ(chunks->calls - before, c.tasks) << c.chunkSize;
        EXPECT_EQ(choice.best, expected.best) << c.chunkSize;
        EXPECT_EQ(choice.pairs, expected.pairs) << c.chunkSize;
        EXPECT_EQ(consensuses[size_t(choice.best)].mismatchSum, bestSum) << c.chunkSize;
    }
}

TEST(ClassifyColumn, DecidesAsDoubleArithmetic) {
    struct Case {
        const char* what;
        int64_t inputMismatch, cleanedMismatch, inputTotal, cleanedTotal;
        bool input, cleaned;
    };
    const int64_t big = INT32_MAX;
    const Case cases[] = {
        {"unchanged column", 30, 30, 30, 30, false, false},
        {"input at 0.15 exactly", 3, 0, 20, 20, false, false},
        {"input above 0.15", 4, 0, 20, 20, true, false},
        {"cleaned at 0.15 exactly", 0, 3, 20, 20, false, false},
        {"cleaned above 0.15", 0, 4, 20, 20, false, true},
        {"cleaned product at 0.25 exactly", 8, 2, 10, 10, true, false},
        {"cleaned product above 0.25", 8, 3, 10, 10, true, true},
        // 4 x total x cleaned mismatch passes 64 bits here.
        {"products past 64 bits", big, big - 1, big, big, true, true},
        // 536838145 x 536903681 is 2^58 + 1, which rounds to 2^58 =
        // 0.25 x 2^30 x 2^30: equal as doubles, so no cleaned column.
        {"products rounded as doubles", 1 << 30, 536903681, 536838145, 1 << 30, true, false},
    };
    for (const Case& c : cases) {
        const ColumnVote vote = classifyColumn(c.inputMismatch, c.cleanedMismatch, c.inputTotal, c.cleanedTotal);
        EXPECT_EQ(vote.input, c.input) << c.what;
        EXPECT_EQ(vote.cleaned, c.cleaned) << c.what;
    }
}

}  // namespace
