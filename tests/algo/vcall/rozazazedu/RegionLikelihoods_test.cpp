// A region's events and likelihood matrix before its sites are called:
// which events the table keeps and joins, which clips get likelihoods, and
// how the matrix is cut into tasks without changing a cell.
#include "algo/vcall/rozazazedu/RegionLikelihoods.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/vcall/HaplotypeTestSupport.h"
#include "algo/pairhmm/DriverTestSupport.h"
#include "algo/pairhmm/HaplotypeLists.h"
#include "algo/pairhmm/PairHMM.h"
#include "readdata/BamFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestPool.h"
#include "support/TestSupport.h"

using haplotype_test::cigar_haplotype;

namespace {
const bool operatorsBuilt = (init_cigar_operators(), true);


std::string text(const char* bases, int32_t length) { return std::string(bases, size_t(length)); }
}  // namespace

TEST(RegionLikelihoods, EventTableKeepsJoinsAndSkips) {
    //               0123456789
    const std::string ref = "ACGTACGTAC";
    auto reference = cigar_haplotype(ref, "10M", true);
    reference->genomeLoc.stop = 1010;
    // A SNV at 1002 and a 2-base deletion anchored on it: one record.
    auto joined = cigar_haplotype("ACA" + ref.substr(5), "3M2D5M");
    // An insertion of TT after 1004, and an N substitution, which is skipped.
    auto insertion = cigar_haplotype(ref.substr(0, 5) + "TT" + ref.substr(5), "5M2I5M");
    auto withN = cigar_haplotype("ACGTNCGTAC", "10M");
    // The same SNV as the joined haplotype's, alone, on another haplotype.
    auto sameSnv = cigar_haplotype("ACATACGTAC", "10M");
    // A lowercase base in the alternative, and a deletion whose reference
    // bases hold one: both skipped.
    auto lowercase = cigar_haplotype("ACGTACGtAC", "10M");
    const std::string softRef = "ACGTACgTAC";
    auto softReference = cigar_haplotype(softRef, "10M", true);
    const std::vector<const Haplotype*> haps{reference.get(), joined.get(),    insertion.get(),
                                             withN.get(),     sameSnv.get(),   lowercase.get()};

    std::vector<Allele> alleles;
    EventTable events;
    buildEventTable(haps, *reference, alleles, events);
    ASSERT_EQ(alleles.size(), 6u);
    EXPECT_TRUE(alleles[0].isReference());
    EXPECT_FALSE(alleles[1].isReference());
    EXPECT_EQ(text(alleles[2].bases, alleles[2].length), ref.substr(0, 5) + "TT" + ref.substr(5));

    ASSERT_EQ(events.size(), 2u);  // 1002 and 1004; the N at 1004 is left out
    const std::vector<RegionEvent>& at1002 = events.at(1002);
    ASSERT_EQ(at1002.size(), 2u);
    EXPECT_EQ(at1002[0].haplotype, 1);
    EXPECT_EQ(text(at1002[0].refBases, at1002[0].refLength), "GTA");  // widened to the deletion's
    EXPECT_EQ(at1002[0].altLength, 1);
    EXPECT_EQ(text(at1002[0].altBases, 1), "A");
    EXPECT_EQ(at1002[0].indel, 0);  // the first event's mark
    EXPECT_EQ(at1002[1].haplotype, 4);
    EXPECT_EQ(text(at1002[1].refBases, at1002[1].refLength), "G");
    const std::vector<RegionEvent>& at1004 = events.at(1004);
    ASSERT_EQ(at1004.size(), 1u);
    EXPECT_EQ(at1004[0].haplotype, 2);
    EXPECT_EQ(text(at1004[0].refBases, at1004[0].refLength), "A");
    EXPECT_EQ(text(at1004[0].altBases, at1004[0].altLength), "ATT");
    EXPECT_NE(at1004[0].indel, 0);

    // Against a reference with a lowercase base at 1006, a deletion over it
    // is skipped; the SNV at 1002 before it is kept.
    auto overSoft = cigar_haplotype("ACATAC" + softRef.substr(8), "6M2D2M");
    buildEventTable({softReference.get(), overSoft.get()}, *softReference, alleles, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.begin()->first, 1002u);
}

// Clips of 9 bases or mapping quality 19 get no likelihoods; the cut into
// tasks changes no cell; R x H equal to the chunk size is one call, one
// cell more is cut, into tasks of ceil(size / haplotypes) clips; no clips,
// no task.
TEST(RegionLikelihoods, RowsAndChunks) {
    build_tables();
    const std::string ref = random_bases(120, 5);
    std::vector<std::string> haps{ref, ref.substr(0, 60) + "G" + ref.substr(61), ref.substr(0, 30) + ref.substr(32),
                                  ref.substr(0, 20) + "TT" + ref.substr(20)};
    DriverReads reads;
    for (unsigned r = 0; r < 8; ++r) reads.add(varied_read(ref.substr(r * 9, 40), r + 1));
    reads.add(varied_read(ref.substr(10, 9), 11));   // 9 bases
    reads.add(varied_read(ref.substr(10, 10), 12));  // 10 bases
    reads.clip();
    reads.reads[2]->mapq = 19;
    reads.reads[3]->mapq = 20;
    const std::vector<Allele> alleles = alleles_of(haps, 0);

    PairHMM hmm(3, 10, -4.5);
    TestPool pool(3);
    struct Case {
        size_t haplotypes;
        int32_t chunkCells;
        bool withPool;
        size_t chunks;
    };
    // 10 clips: with one haplotype 10 cells, with two 20.
    const std::vector<Case> cases{
        {2, 0, true, 0},  {2, -1, true, 0}, {2, 20, true, 0}, {2, 19, false, 0}, {2, 19, true, 1},
        {2, 4, true, 5},  {2, 1, true, 10}, {1, 10, true, 0}, {1, 9, true, 2},
        // 4 haplotypes, size 10: tasks of 3 clips, the last of 1.
        {4, 10, true, 4}, {4, 40, true, 0}, {4, 39, true, 1},
    };
    std::vector<double> single[5];
    for (const Case& c : cases) {
        const std::vector<Allele> used(alleles.begin(), alleles.begin() + std::ptrdiff_t(c.haplotypes));
        const size_t cells = reads.clips.size() * c.haplotypes;
        LikelihoodJob job;
        job.pairHmm = &hmm;
        job.pool = c.withPool ? &pool.pool : nullptr;
        job.chunkCells = c.chunkCells;
        std::vector<double> matrix;
        const std::string what = std::to_string(c.haplotypes) + "/" + std::to_string(c.chunkCells);
        EXPECT_EQ(computeRegionLikelihoods(job, reads.clips, used, matrix), c.chunks) << what;
        ASSERT_EQ(matrix.size(), cells);
        std::vector<double>& first = single[c.haplotypes];
        if (first.empty()) {
            first = matrix;
            const size_t h = c.haplotypes;
            EXPECT_TRUE(std::isnan(matrix[8 * h])) << "9 bases";
            EXPECT_FALSE(std::isnan(matrix[9 * h])) << "10 bases";
            EXPECT_TRUE(std::isnan(matrix[2 * h])) << "mapping quality 19";
            EXPECT_FALSE(std::isnan(matrix[3 * h])) << "mapping quality 20";
            EXPECT_LT(matrix[0], 0);
            continue;
        }
        for (size_t i = 0; i < cells; ++i) {
            if (std::isnan(first[i])) {
                EXPECT_TRUE(std::isnan(matrix[i])) << what << " cell " << i;
            } else {
                EXPECT_EQ(matrix[i], first[i]) << what << " cell " << i;
            }
        }
    }
    // A region without clips submits nothing, whatever the chunk size.
    LikelihoodJob job;
    job.pairHmm = &hmm;
    job.pool = &pool.pool;
    job.chunkCells = 1;
    std::vector<double> matrix{1.0};
    EXPECT_EQ(computeRegionLikelihoods(job, {}, alleles, matrix), 0u);
    EXPECT_TRUE(matrix.empty());
}

// Threads asleep for want of tasks, as when the run's last pieces are left
// to a few Walkers, each take an equal share of a region that the chunk size
// leaves whole or cuts too coarse, the caller a share too, but no task gets
// fewer than 256 reads x haplotypes; the cut changes no cell.
TEST(RegionLikelihoods, SleepingThreadsShareWholeRegions) {
    build_tables();
    const std::string ref = random_bases(120, 9);
    std::vector<std::string> haps{ref};
    for (size_t h = 1; h < 8; ++h) haps.push_back(ref.substr(0, 10 * h) + "T" + ref.substr(10 * h + 1));
    const std::vector<Allele> alleles = alleles_of(haps, 0);  // 8 haplotypes
    PairHMM hmm(3, 10, -4.5);
    struct Case {
        size_t clips;
        int32_t chunkCells;
        int sleeping;
        size_t chunks;
    };
    const std::vector<Case> cases{
        {128, 12800, 0, 0},  // 1024 cells: one call with nobody asleep
        {128, 12800, 3, 4},  // tasks of 32 clips, 256 cells
        {128, 12800, 1, 2},
        {128, 512, 0, 2},    // cut by the chunk size: 64 clips
        {128, 512, 3, 4},    // cut finer for the sleepers
        {128, 0, 3, 0},      // never cut
        {40, 12800, 3, 2},   // 320 cells: tasks of at least 32 clips
        {30, 12800, 3, 0},   // 240 cells: too few to share
        {128, 64, 3, 16},    // the chunk size's 8 clips are finer already
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.clips) + "/" + std::to_string(c.chunkCells) + "/" +
                                 std::to_string(c.sleeping);
        DriverReads reads;
        for (unsigned r = 0; r < c.clips; ++r) reads.add(varied_read(ref.substr(r % 80, 40), r + 1));
        reads.clip();
        LikelihoodJob job;
        job.pairHmm = &hmm;
        std::vector<double> expected;
        computeRegionLikelihoods(job, reads.clips, alleles, expected);

        TestPool pool(c.sleeping);
        for (int waited = 0; pool.pool.idle_threads() < c.sleeping && waited < 5000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(pool.pool.idle_threads(), c.sleeping) << what;
        job.pool = &pool.pool;
        job.chunkCells = c.chunkCells;
        std::vector<double> matrix;
        EXPECT_EQ(computeRegionLikelihoods(job, reads.clips, alleles, matrix), c.chunks) << what;
        ASSERT_EQ(matrix.size(), expected.size()) << what;
        for (size_t i = 0; i < matrix.size(); ++i) {
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(matrix[i])) << what << " cell " << i;
            } else {
                EXPECT_EQ(matrix[i], expected[i]) << what << " cell " << i;
            }
        }
    }
}

namespace {
// A read whose qualities cannot be had, as when memory runs out in the
// middle of a chunk task: the model asks for them on the task's thread.
template <class Failure>
class FailingRead : public TestRead {
public:
    using TestRead::TestRead;
    uint8_t* getQual() override { throw Failure("no qualities"); }
};

// A read whose task takes a while, so that it may still run on a helper
// when another task has failed.
class SlowRead : public TestRead {
public:
    using TestRead::TestRead;
    uint8_t* getQual() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return TestRead::getQual();
    }
};

struct NoMemory : std::bad_alloc {
    explicit NoMemory(const char*) {}
};
}  // namespace

// A task that throws fails the whole matrix, never a partial one: the
// first failure in chunk order reaches the caller, and only once every
// queued chunk has run (their rows are filled, the slow second one too),
// since every task points at the caller's matrix and clips. With and
// without helper threads.
TEST(RegionLikelihoods, ChunkFailureReachesTheCallerAfterEveryChunk) {
    build_tables();
    const std::string ref = random_bases(120, 7);
    const std::vector<std::string> haps{ref, ref.substr(0, 60) + "G" + ref.substr(61)};
    const std::vector<Allele> alleles = alleles_of(haps, 0);
    PairHMM hmm(3, 10, -4.5);
    auto readsWith = [&](bool failing) {
        auto reads = std::make_unique<DriverReads>();
        for (unsigned r = 0; r < 12; ++r) reads->add(varied_read(ref.substr(r * 6, 40), r + 1));
        const std::vector<uint8_t> quals(40, 30);
        reads->reads[1] = std::make_unique<SlowRead>(ref.substr(6, 40), quals, 60);
        if (failing) {
            // Rows 0 and 10 fail, each in its own chunk of one row; a
            // helper is still on row 1 when row 0 has failed.
            reads->reads[0] = std::make_unique<FailingRead<NoMemory>>(ref.substr(0, 40), quals, 60);
            reads->reads[10] = std::make_unique<FailingRead<std::runtime_error>>(ref.substr(60, 40), quals, 60);
        }
        reads->clip();
        return reads;
    };
    std::vector<double> expected;
    LikelihoodJob job;
    job.pairHmm = &hmm;
    computeRegionLikelihoods(job, readsWith(false)->clips, alleles, expected);
    for (const int helpers : {0, 3}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        const auto reads = readsWith(true);
        TestPool pool(helpers);
        job.pool = &pool.pool;
        job.chunkCells = 2;  // one row per chunk
        std::vector<double> matrix;
        EXPECT_THROW(computeRegionLikelihoods(job, reads->clips, alleles, matrix), std::bad_alloc);
        ASSERT_EQ(matrix.size(), expected.size());
        for (size_t i = 0; i < matrix.size(); ++i) {
            if (i / 2 == 0 || i / 2 == 10) continue;
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(matrix[i])) << "cell " << i;
            } else {
                EXPECT_EQ(matrix[i], expected[i]) << "cell " << i << " not computed";
            }
        }
    }
}

// Overlapping mates fetched fresh from a BAM, their records not decoded
// yet: a task reads its clip's mate, which may belong to another task's
// rows, so every read is decoded before any task starts. The matrix is
// the same as one call on the calling thread over reads fetched alike.
// Also built with -fsanitize=thread to check for races.
TEST(RegionLikelihoods, ChunksOverFreshOverlappingMatesMatchOneCall) {
    build_tables();
    static const bool registered = (register_bam_format(), true);
    ASSERT_TRUE(registered);
    std::string chr17;
    {
        std::ifstream fasta(test_data("ref_slice.fa"));
        std::string line;
        bool in = false;
        while (std::getline(fasta, line)) {
            if (line[0] == '>') {
                in = line.substr(1, 5) == "chr17";
                continue;
            }
            if (in) chr17 += line;
        }
    }
    ASSERT_EQ(chr17.size(), 15000u);
    // Pairs of fragments shorter than their reads overlap here.
    const Locus begin = 1800, end = 3200;
    const std::string window = chr17.substr(begin, end - begin);
    std::vector<std::string> haps{window, window.substr(0, 600) + "T" + window.substr(601),
                                  window.substr(0, 900) + window.substr(902)};
    const std::vector<Allele> alleles = alleles_of(haps, 0);
    PairHMM hmm(3, 10, -4.5);

    auto likelihoods = [&](thread_coop* pool, int32_t chunkCells, size_t& tasks) {
        OpenedBam bam(test_data("caller_sample.bam"));
        ReadCache cache(std::vector<BamImpl*>{&bam.handle});
        cache.setContig("chr17");
        cache.advance(begin, end);
        ReadList reads;
        cache.getReads(begin, end, 0, reads);
        std::vector<ReadClip> clips;
        clipReads(begin, end, 10, reads, clips);
        size_t mates = 0;
        for (const ReadClip& clip : clips) mates += clip.mate != nullptr;
        EXPECT_GT(mates, 10u);
        LikelihoodJob job;
        job.pairHmm = &hmm;
        job.pool = pool;
        job.chunkCells = chunkCells;
        std::vector<double> matrix;
        tasks = computeRegionLikelihoods(job, clips, alleles, matrix);
        return matrix;
    };
    size_t tasks = 0;
    const std::vector<double> single = likelihoods(nullptr, 0, tasks);
    ASSERT_EQ(tasks, 0u);
    ASSERT_GT(single.size(), 60u);
    TestPool pool(4);
    const std::vector<double> chunked = likelihoods(&pool.pool, 3, tasks);
    EXPECT_EQ(tasks, single.size() / 3);
    ASSERT_EQ(chunked.size(), single.size());
    for (size_t i = 0; i < single.size(); ++i) {
        if (std::isnan(single[i])) {
            EXPECT_TRUE(std::isnan(chunked[i])) << "cell " << i;
        } else {
            EXPECT_EQ(chunked[i], single[i]) << "cell " << i;
        }
    }
}
