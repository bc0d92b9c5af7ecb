// Physical phasing of one active region's sites: which sites join a phase
// group, their PGT and the group's PID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/vcall/rozazazedu/Phaser.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfTestSupport.h"

namespace {
const char* const SAMPLE = "S1";

// One written site: its record and what the site calling hands the phaser.
struct Site {
    // Zero-based position: 1000 appears as 1001 in the PID and in the written record.
    int pos;
    const char* ref;
    std::vector<const char*> alts;  // "" dropped, "<NON_REF>" the symbolic allele
    // List i + 1 belongs to alts[i], so a dropped alternative still needs its place, an empty
    // list, while <NON_REF> at the end has none. Alternatives {"", "G"} therefore go with {{0, 1},
    // {}, {2}}.
    std::vector<std::vector<int>> haplotypes;  // REF first, then per alternative
};

struct PhaseCase {
    std::string name;
    // Nonzero marks the reference haplotype, and the number of entries sets how many haplotypes
    // the phaser is given. Indices in Site::haplotypes refer to this order.
    std::vector<int> referenceFlags;  // per haplotype
    std::vector<Site> sites;
    // Both pgt and pid are indexed by record, so they need one entry per site, including sites
    // expected to stay unphased.
    std::vector<std::string> pgt;  // per record, "" for none
    std::vector<std::string> pid;
};

Allele allele(const char* text) {
    // The symbolic allele has to be recognised first, or its text would be taken for nine bases.
    // Empty text falls through and gets length 0, which phase() treats as dropped.
    if (std::strcmp(text, "<NON_REF>") == 0) return non_ref_allele();
    return Allele{text, int(std::strlen(text)), 0};
}

// Haplotype 0 is the reference one unless a case says otherwise; NON_REF
// carries no haplotype.
const std::vector<PhaseCase>& phase_cases() {
    // Expected values follow the haplotypes that carry the alternative, with the reference one
    // left out. The same set at two sites gives 0|1 twice, and complementary sets give 0|1 and
    // 1|0. With haplotypes 1 to 3 tested, {2} and {3} are neither, so those sites stay unphased;
    // {1, 2, 3} links to both, and that conflict leaves all three without values. The first case
    // must stay first, because ValuesReachTheSampleColumn takes it by index.
    static const std::vector<PhaseCase> cases = {
        {"SameHaplotypesOneGroup", {1, 0, 0},
         {{1000, "A", {"G", "<NON_REF>"}, {{0, 1}, {2}}}, {1010, "C", {"T", "<NON_REF>"}, {{0, 1}, {2}}}},
         {"0|1", "0|1"}, {"1001_A_G", "1001_A_G"}},
        {"SameTestHaplotypeOneGroup", {1, 0, 0},
         {{1000, "AT", {"A", "<NON_REF>"}, {{0, 2}, {1}}}, {1010, "C", {"CGG", "<NON_REF>"}, {{0, 2}, {1}}}},
         {"0|1", "0|1"}, {"1001_AT_A", "1001_AT_A"}},
        {"ComplementaryHaplotypesOpposite", {1, 0, 0},
         {{500, "G", {"C", "<NON_REF>"}, {{0, 1}, {2}}}, {520, "T", {"A", "<NON_REF>"}, {{0, 2}, {1}}}},
         {"0|1", "1|0"}, {"501_G_C", "501_G_C"}},
        {"ThirdSiteLinksBothGivesUp", {1, 0, 0, 0},
         {{10, "A", {"G", "<NON_REF>"}, {{0, 1, 3}, {2}}},
          {20, "A", {"T", "<NON_REF>"}, {{0, 1, 2}, {3}}},
          {30, "C", {"G", "<NON_REF>"}, {{0}, {1, 2, 3}}}},
         {"", "", ""}, {"", "", ""}},
        {"SingleSite", {1, 0, 0}, {{10, "A", {"G", "<NON_REF>"}, {{0, 1}, {2}}}}, {""}, {""}},
        {"UnlinkedSites", {1, 0, 0, 0},
         {{10, "A", {"G", "<NON_REF>"}, {{0, 1, 3}, {2}}}, {20, "A", {"T", "<NON_REF>"}, {{0, 1, 2}, {3}}}},
         {"", ""}, {"", ""}},
        {"MultiAllelicSiteIgnored", {1, 0, 0},
         {{10, "A", {"G", "<NON_REF>"}, {{0, 1}, {2}}},
          {15, "A", {"C", "T", "<NON_REF>"}, {{0}, {1}, {2}}},
          {20, "C", {"T", "<NON_REF>"}, {{0, 1}, {2}}}},
         {"0|1", "", "0|1"}, {"11_A_G", "", "11_A_G"}},
        {"AlleleOnEveryNonReferenceHaplotypeLinksToAll", {1, 0, 0},
         {{10, "A", {"G", "<NON_REF>"}, {{0}, {1, 2}}}, {20, "C", {"T", "<NON_REF>"}, {{0, 2}, {1}}}},
         {"0|1", "0|1"}, {"11_A_G", "11_A_G"}},
        {"NoReferenceHaplotypeTestsHaplotypeZero", {0, 0, 0},
         {{10, "A", {"G", "<NON_REF>"}, {{1, 2}, {0}}}, {20, "C", {"T", "<NON_REF>"}, {{0}, {1, 2}}}},
         {"0|1", "1|0"}, {"11_A_G", "11_A_G"}},
        {"ReferenceHaplotypeLeftOut", {0, 0, 1},
         {{10, "A", {"G", "<NON_REF>"}, {{0, 2}, {1}}}, {20, "C", {"T", "<NON_REF>"}, {{1, 2}, {0}}}},
         {"0|1", "1|0"}, {"11_A_G", "11_A_G"}},
        {"DroppedAlleleExaminesTheOther", {1, 0, 0},
         {{10, "A", {"", "G"}, {{0, 1}, {}, {2}}}, {20, "C", {"T", "<NON_REF>"}, {{0, 1}, {2}}}},
         {"0|1", "0|1"}, {"11_A_G", "11_A_G"}},
    };
    return cases;
}

// The held records of the case's region after the phaser has finished.
std::vector<VariantContext> phase(const PhaseCase& c) {
    // Bases are the same for every haplotype here, so the cases differ in the reference flags and
    // the haplotype lists alone.
    std::vector<Allele> haplotypes;
    for (int flag : c.referenceFlags) haplotypes.push_back(Allele::haplotype("ACGT", 4, flag != 0));
    std::vector<VariantContext> held;
    // The phaser gets the address of the vector itself, which stays valid while the loop appends
    // records and the vector's storage moves.
    BuggyPhaser phaser(&haplotypes, &held);
    for (const Site& site : c.sites) {
        std::vector<Allele> alleles;
        VariantContext record;
        record.chrom = "chr1";
        record.pos = site.pos;
        record.ref = allele(site.ref);
        for (const char* text : site.alts) {
            alleles.push_back(allele(text));
            // A dropped allele is missing from the record but stays in alleles, which keeps
            // alleles aligned with site.haplotypes.
            if (alleles.back().length != 0) record.alts.push_back(alleles.back());
        }
        // The record goes in before addVariant, so during that call the last entry of held is the
        // site's own record.
        held.push_back(record);
        phaser.addVariant(alleles, site.haplotypes);
    }
    phaser.finish(SAMPLE);
    return held;
}

class PhaseTest : public testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseTest, GroupsAndValues) {
    const PhaseCase& c = GetParam();
    const std::vector<VariantContext> held = phase(c);
    // Stops the test before the loop would index past the expected values.
    ASSERT_EQ(held.size(), c.pgt.size());
    for (size_t r = 0; r < held.size(); ++r) {
        const auto& pgt = held[r].getFormat(SAMPLE, "PGT");
        const auto& pid = held[r].getFormat(SAMPLE, "PID");
        // An unphased record must have no value at all, an empty vector, rather than one empty
        // string.
        EXPECT_EQ(pgt, c.pgt[r].empty() ? std::vector<std::string>{} : std::vector<std::string>{c.pgt[r]})
            << "record " << r;
        EXPECT_EQ(pid, c.pid[r].empty() ? std::vector<std::string>{} : std::vector<std::string>{c.pid[r]})
            << "record " << r;
    }
}

TEST(Phaser, ValuesReachTheSampleColumn) {
    const std::vector<VariantContext> held = phase(phase_cases()[0]);
    ASSERT_EQ(held.size(), 2u);
    // Position 1000 is written as 1001, the same number the PID carries, and the FORMAT column
    // names both keys in the order of their values.
    EXPECT_EQ(written_text([&](IOHandle* out) { held[0].write(out, {SAMPLE}); }),
              "chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\tPGT:PID\t0|1:1001_A_G\n");
}

INSTANTIATE_TEST_SUITE_P(Phaser, PhaseTest, testing::ValuesIn(phase_cases()),
                         [](const testing::TestParamInfo<PhaseCase>& info) { return info.param.name; });
}  // namespace
