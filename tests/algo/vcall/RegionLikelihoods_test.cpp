// A region's events and likelihood matrix before its sites are called:
// which events the table keeps and joins, which clips get likelihoods, and
// how the matrix is cut into tasks without changing a cell.
#include "algo/vcall/RegionLikelihoods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/pairhmm/DriverTestSupport.h"
#include "algo/pairhmm/HaplotypeLists.h"
#include "algo/pairhmm/PairHMM.h"
#include "support/TestPool.h"

namespace {
const bool operatorsBuilt = (init_cigar_operators(), true);

// A haplotype at 1000 with its CIGAR against the reference, e.g. "3M2D5M".
std::unique_ptr<Haplotype> haplotype(const std::string& bases, const std::string& cigar, bool isRef = false) {
    auto hap = std::make_unique<Haplotype>(bases.c_str(), bases.size(), isRef);
    hap->genomeLoc = GenomeLoc{0, 1000, 1000 + int32_t(bases.size()), "chr1"};
    int32_t length = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            length = length * 10 + (c - '0');
            continue;
        }
        hap->cigar.push_back({length, c == 'M' ? CigarOperator::M : c == 'I' ? CigarOperator::I : CigarOperator::D});
        length = 0;
    }
    return hap;
}

std::string text(const char* bases, int32_t length) { return std::string(bases, size_t(length)); }
}  // namespace

TEST(RegionLikelihoods, EventTableKeepsJoinsAndSkips) {
    //               0123456789
    const std::string ref = "ACGTACGTAC";
    auto reference = haplotype(ref, "10M", true);
    reference->genomeLoc.stop = 1010;
    // A SNV at 1002 and a 2-base deletion anchored on it: one record.
    auto joined = haplotype("ACA" + ref.substr(5), "3M2D5M");
    // An insertion of TT after 1004, and an N substitution, which is skipped.
    auto insertion = haplotype(ref.substr(0, 5) + "TT" + ref.substr(5), "5M2I5M");
    auto withN = haplotype("ACGTNCGTAC", "10M");
    // The same SNV as the joined haplotype's, alone, on another haplotype.
    auto sameSnv = haplotype("ACATACGTAC", "10M");
    const std::vector<const Haplotype*> haps{reference.get(), joined.get(), insertion.get(), withN.get(), sameSnv.get()};

    std::vector<Allele> alleles;
    EventTable events;
    buildEventTable(haps, *reference, alleles, events);
    ASSERT_EQ(alleles.size(), 5u);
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
}

// Clips of 9 bases or mapping quality 19 get no likelihoods; the cut into
// tasks changes no cell; R x H equal to the chunk size is one call, one
// cell more is cut.
TEST(RegionLikelihoods, RowsAndChunks) {
    build_tables();
    const std::string ref = random_bases(120, 5);
    std::vector<std::string> haps{ref, ref.substr(0, 60) + "G" + ref.substr(61)};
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
    };
    std::vector<double> single[3];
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
}
