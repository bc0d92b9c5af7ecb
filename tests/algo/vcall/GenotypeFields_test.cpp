// The genotype fields of an emitted site: variant type and record columns,
// GT/PL/GQ per sample, AD/DP/SB from pileups and from reads with allele
// likelihoods, and the read helpers the annotators share. Every expected
// value is derived in the comments from the rules of the genotype step:
// value = round(-10 x likelihood), PL = value - best, GQ = min(99, second
// smallest - smallest), AD/DP counted per read.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "algo/vcall/AnnotationContext.h"
#include "algo/vcall/SiteTestSupport.h"
#include "readdata/vcf/SymbolicAllele.h"

using namespace site_test;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();

struct TypeCase {
    const char* name;
    const char* ref;
    std::vector<std::string> alts;
    std::vector<size_t> dropped;
    int32_t type;
};
}  // namespace

TEST(GenotypeFields, VariantTypeOfTheKeptAlts) {
    const TypeCase cases[] = {
        {"snp", "A", {"C"}, {}, VARIANT_SNP},
        {"insertion", "A", {"AT"}, {}, VARIANT_LENGTH_CHANGE},
        {"mnp", "AC", {"GT"}, {}, VARIANT_MNP},
        {"alt equal to ref", "AC", {"AC"}, {}, 0},
        {"snp and insertion", "A", {"C", "AT"}, {}, VARIANT_SNP | VARIANT_LENGTH_CHANGE},
        {"deletion and mnp", "AC", {"A", "GT", "AG"}, {}, VARIANT_LENGTH_CHANGE | VARIANT_MNP},
        {"only alt dropped", "A", {"C"}, {0}, 0},
        {"dropped insertion does not count", "A", {"C", "AT"}, {1}, VARIANT_SNP},
        // "<NON_REF>" travels as a one-byte code that no base equals.
        {"symbolic alt", "A", {"<NON_REF>"}, {}, VARIANT_SNP},
    };
    for (const TypeCase& c : cases) {
        Site site(99, c.ref, c.alts, 1);
        for (size_t i = 0; i < c.alts.size(); ++i)
            if (c.alts[i][0] == '<') site.set_symbolic_alt(i, lookupSymbolicAllele(c.alts[i].data(), c.alts[i].size()));
        for (size_t d : c.dropped) site.drop(d);
        site.context.fill_record(site.record);
        EXPECT_EQ(site.context.variantType, c.type) << c.name;
    }
}

TEST(GenotypeFields, RecordColumnsHoldTheKeptAltsOnly) {
    Site site(1234, "AC", {"A", "GT", "ACC"}, 1);
    site.drop(1);
    site.context.qual = 71.77;
    site.context.fill_record(site.record);
    EXPECT_EQ(site.record.chrom, "chr1");
    EXPECT_EQ(site.record.pos, 1234);
    EXPECT_EQ(site.record.end, 1236);  // pos + REF length
    EXPECT_EQ(std::string(site.record.ref.bases, size_t(site.record.ref.length)), "AC");
    ASSERT_EQ(site.record.alts.size(), 2u);
    EXPECT_EQ(std::string(site.record.alts[0].bases, 1), "A");
    EXPECT_EQ(std::string(site.record.alts[1].bases, 3), "ACC");
    EXPECT_DOUBLE_EQ(site.record.qual, 71.77);
}

namespace {
struct SampleCase {
    const char* name;
    std::vector<std::string> alts;  // REF is "A"
    std::vector<size_t> dropped;
    int ploidy;
    std::vector<double> gl;
    const char* gt;
    const char* pl;  // "-": no PL
    const char* gq;  // "-": no GQ
};

const double INF = std::numeric_limits<double>::infinity();

const SampleCase SAMPLE_CASES[] = {
    // Values 100, 0, 100: best 0/1, second 100.
    {"het diploid", {"C"}, {}, 2, {-10, 0, -10}, "0/1", "100,0,100", "99"},
    // Values 200, 100, 0.
    {"hom alt", {"C"}, {}, 2, {-20, -10, 0}, "1/1", "200,100,0", "99"},
    // Values 0, 30, 80: GQ 30 stays under the cap.
    {"hom ref", {"C"}, {}, 2, {0, -3, -8}, "0/0", "0,30,80", "30"},
    // Values 10, 10, 50: the earlier genotype wins the tie; the equal value
    // is the second smallest, so GQ 0; PL 0, 0, 40.
    {"tie keeps the earlier genotype", {"C"}, {}, 2, {-1, -1, -5}, "0/0", "0,0,40", "0"},
    // round(0.4) = round(0.0) = round(0.2) = 0: the sum 0 is below 1 at a
    // variant site, a no-call without PL or GQ.
    {"all values round to 0", {"C"}, {}, 2, {-0.04, 0, -0.02}, "./.", "-", "-"},
    // Genotypes 0/0 0/1 1/1 0/2 1/2 2/2 with ALT 1 dropped: 0/1, 1/1 and 1/2
    // are skipped; 0/0, 0/2, 2/2 give 200, 0, 100. The best [1, 0, 1] is
    // written over the kept alleles: ALT 2 is output allele 1.
    {"first alt dropped", {"C", "G"}, {0}, 2, {-20, -1, -1, 0, -1, -10}, "0/1", "200,0,100", "99"},
    // The kept genotypes give 1, 1, 1: sum 3, but 3 of 6 genotypes were
    // evaluated, so sum := 3 - 3 x best 1 = 0: a no-call.
    {"skipped genotypes lower the sum", {"C", "G"}, {0}, 2, {-0.1, -5, -5, -0.1, -5, -0.1}, "./.", "-", "-"},
    // No kept ALT (variant type 0): only 0/0 is evaluated (value 0, sum 0),
    // yet the sample stays called; no PL or GQ at a reference site.
    {"reference site", {"C"}, {0}, 2, {0, -5, -10}, "0/0", "-", "-"},
    // Values 30, 0.
    {"haploid", {"C"}, {}, 1, {-3, 0}, "1", "30,0", "30"},
    // Genotypes 0/0/0 0/0/1 0/1/1 1/1/1: values 100, 50, 0, 70.
    {"triploid", {"C"}, {}, 3, {-10, -5, 0, -7}, "0/1/1", "100,50,0,70", "50"},
    // -10 x -inf is no int: the value saturates at 2147483647, GQ at 99.
    {"minus infinity saturates", {"C"}, {}, 1, {-INF, 0}, "1", "2147483647,0", "99"},
    {"NaN counts as minus infinity", {"C"}, {}, 1, {NaN, 0}, "1", "2147483647,0", "99"},
    // -10 x -1e9 = 1e10 is above 2147483647.
    {"too large for an int", {"C"}, {}, 1, {-1e9, 0}, "1", "2147483647,0", "99"},
    // Three values of 2147483647: all equal, PL 0s and GQ 0.
    {"every genotype minus infinity", {"C"}, {}, 2, {-INF, -INF, -INF}, "0/0", "0,0,0", "0"},
    // An uncalled sample: "." per copy.
    {"uncalled triploid", {"C"}, {}, 3, {}, "././.", "-", "-"},
};
}  // namespace

TEST(GenotypeFields, GenotypeQualityAndLikelihoodsPerSample) {
    for (const SampleCase& c : SAMPLE_CASES) {
        Site site(99, "A", c.alts, 1);
        for (size_t d : c.dropped) site.drop(d);
        site.set(0, c.gl, c.ploidy);
        site.fill();
        EXPECT_EQ(site.format(0, "GT"), c.gt) << c.name;
        EXPECT_EQ(site.format(0, "PL"), c.pl) << c.name;
        EXPECT_EQ(site.format(0, "GQ"), c.gq) << c.name;
        // Neither pileup nor reads: no AD and no DP.
        EXPECT_FALSE(site.has_format(0, "AD")) << c.name;
        EXPECT_FALSE(site.has_format(0, "DP")) << c.name;
        const bool noCall = std::string(c.gt).find('.') != std::string::npos;
        EXPECT_EQ(site.likelihoods[0].likelihoods.empty(), noCall) << c.name << ": a no-call is left uncalled";
        EXPECT_EQ(site.context.bestGenotypes[0].empty(), noCall) << c.name;
    }
}

TEST(GenotypeFields, NoCallHasNoReadFields) {
    // The all-zero sample of a pileup site: "./." and neither AD nor DP,
    // although one of its reads covers the site.
    TestReads reads(2);
    Site site(104, "A", {"C"}, 2);
    site.set(0, {-0.04, 0, -0.02});
    site.set(1, {-10, 0, -10});
    site.set_pileup({reads.add(read_spec(100, "10M", "AAAACAAAAA"), 0),
                     reads.add(read_spec(100, "10M", "AAAACAAAAA"), 1)});
    site.fill();
    EXPECT_EQ(site.format(0, "GT"), "./.");
    EXPECT_FALSE(site.has_format(0, "AD"));
    EXPECT_FALSE(site.has_format(0, "DP"));
    EXPECT_EQ(site.format(1, "AD"), "0,1");
    EXPECT_EQ(site.format(1, "DP"), "1");
}

namespace {
// Alleles "C", "G", "T", "CC", "CG", ... (n of them), all differing from "A".
std::vector<std::string> many_alts(size_t n) {
    const char* bases = "CGT";
    std::vector<std::string> alts;
    for (size_t i = 0; alts.size() < n; ++i) {
        std::string text;
        for (size_t k = i + 1; k > 0; k = (k - 1) / 3) text.insert(text.begin(), bases[(k - 1) % 3]);
        alts.push_back(text);
    }
    return alts;
}

size_t value_count(const std::string& list) {
    return list == "-" ? 0 : size_t(std::count(list.begin(), list.end(), ',')) + 1;
}
}  // namespace

TEST(GenotypeFields, LikelihoodListLimit) {
    const struct {
        const char* name;
        size_t alts;
        size_t dropped;  // the last ones
        int ploidy;
        size_t likelihoods;
        size_t pl;
    } cases[] = {
        // 10 alleles, 3 copies: C(12, 3) = 220 genotypes evaluated, over 100.
        {"triploid, 9 kept alts", 9, 0, 3, 220, 0},
        // 5 kept alleles: C(7, 3) = 35 of the 220 genotypes evaluated.
        {"triploid, 4 kept alts", 9, 5, 3, 220, 35},
        // 15 alleles, 2 copies: 120 genotypes; a diploid sample always has PL.
        {"diploid, 14 kept alts", 14, 0, 2, 120, 120},
    };
    for (const auto& c : cases) {
        Site site(99, "A", many_alts(c.alts), 1);
        for (size_t d = 0; d < c.dropped; ++d) site.drop(c.alts - 1 - d);
        std::vector<double> gl(c.likelihoods, -1.0);
        gl[0] = 0;  // values 0, then 10 for every other genotype
        site.set(0, gl, c.ploidy);
        site.fill();
        EXPECT_EQ(value_count(site.format(0, "PL")), c.pl) << c.name;
        EXPECT_EQ(site.format(0, "GT"), c.ploidy == 3 ? "0/0/0" : "0/0") << c.name;
        EXPECT_EQ(site.format(0, "GQ"), "10") << c.name;
    }
}

TEST(GenotypeFields, GenotypeQualityMeanAndDeviation) {
    {
        // GQ before the cap: 100 (values 100, 0, 100), 50 (0, 50, 100) and
        // 30 (0, 30, 80); S3 is not called. Mean 180 / 3 = 60; deviation
        // sqrt((100^2 + 50^2 + 30^2 - 60 x 180) / 2) = sqrt(1300).
        Site site(99, "A", {"C"}, 4);
        site.set(0, {-10, 0, -10});
        site.set(1, {0, -5, -10});
        site.set(2, {0, -3, -8});
        site.fill();
        EXPECT_DOUBLE_EQ(site.context.gqMean, 60);
        EXPECT_NEAR(site.context.gqStdDev, std::sqrt(1300.0), 1e-12);
    }
    {
        // One GQ: the mean is that GQ (uncapped), the deviation is missing.
        Site site(99, "A", {"C"}, 1);
        site.set(0, {-20, -10, 0});
        site.fill();
        EXPECT_DOUBLE_EQ(site.context.gqMean, 100);
        EXPECT_TRUE(std::isnan(site.context.gqStdDev));
    }
    {
        // A reference site has no GQ at all.
        Site site(99, "A", {"C"}, 1);
        site.drop(0);
        site.set(0, {0, -5, -10});
        site.fill();
        EXPECT_TRUE(std::isnan(site.context.gqMean));
        EXPECT_TRUE(std::isnan(site.context.gqStdDev));
    }
}

TEST(GenotypeFields, AlleleDepthsFromThePileup) {
    // Site 104 (0-based), REF A, ALTs C and G; reads of 10 bases from 100,
    // base 4 at the site. S2 is not called.
    TestReads reads(3);
    Site site(104, "A", {"C", "G"}, 3);
    site.set(0, {-10, 0, -10, -10, -10, -10});
    site.set(1, {-10, 0, -10, -10, -10, -10});
    RecordSpec fragment = read_spec(100, "10M", "AAAACAAAAA", 60, 0x1 | 0x20);
    fragment.mpos = 100;
    fragment.isize = 3;  // forward read of a 3-base fragment: bases from 100+3+1 = 104 on are outside
    site.set_pileup({
        reads.add(read_spec(90, "10M", "CCCCCCCCCC"), 0),     // ends at 100: not at the site
        reads.add(read_spec(100, "10M", "AAAAAAAAAA"), 0),    // A: AD REF, DP
        reads.add(read_spec(100, "10M", "AAAACAAAAA"), 0),    // C: AD C, DP
        reads.add(read_spec(100, "10M", "AAAANAAAAA"), 0),    // N: neither
        reads.add(read_spec(100, "10M", "AAAATAAAAA"), 0),    // T: DP only
        reads.add(read_spec(100, "10M", "AAAAGAAAAA"), 0),    // G: AD G, DP
        reads.add(read_spec(100, "4M2D4M", "AAAAAAAA"), 0),   // deleted at the site: neither
        reads.add(fragment, 0),                               // outside its fragment: neither
        reads.add(read_spec(100, "10M", "AAAAAAAAAA"), -1),   // no sample: nowhere
        reads.add(read_spec(101, "10M", "AAACAAAAAA"), 1),    // C for S1
        reads.add(read_spec(102, "10M", "AACAAAAAAA"), 2),    // S2 not called
        reads.add(read_spec(105, "10M", "CCCCCCCCCC"), 0),    // starts after the site: the walk stops
    });
    site.fill();
    EXPECT_EQ(site.format(0, "AD"), "1,1,1");
    EXPECT_EQ(site.format(0, "DP"), "4");
    EXPECT_EQ(site.format(1, "AD"), "0,1,0");
    EXPECT_EQ(site.format(1, "DP"), "1");
    EXPECT_EQ(site.format(2, "GT"), "./.");
    EXPECT_FALSE(site.has_format(2, "AD"));
    EXPECT_FALSE(site.has_format(2, "DP"));
    EXPECT_FALSE(site.has_format(0, "SB"));
}

TEST(GenotypeFields, PileupBaseOfTwoAllelesCountsForTheLater) {
    // REF A and ALT AT share the first base: the later allele takes it.
    TestReads reads(1);
    Site site(104, "A", {"AT"}, 1);
    site.set(0, {-10, 0, -10});
    site.set_pileup({reads.add(read_spec(100, "10M", "AAAAAAAAAA"), 0)});
    site.fill();
    EXPECT_EQ(site.format(0, "AD"), "0,1");
    EXPECT_EQ(site.format(0, "DP"), "1");
}

namespace {
// Reads with allele likelihoods (haplotype caller): REF A, ALTs C and G with
// G dropped. Columns REF, C, G.
struct ReadRow {
    const char* what;
    int sample;
    uint16_t flag;
    std::vector<double> row;
};

const std::vector<ReadRow> CALLER_READS = {
    {"REF by 3", 0, 0, {0, -3, -9}},                            // AD REF, DP; SB REF forward
    {"C by 3", 0, 0, {-3, 0, -9}},                              // AD C, DP; SB ALT forward
    {"C by 0.1", 0, 0, {-0.1, 0, -9}},                          // margin too small: nothing
    {"C by exactly 0.2", 0, 0, {-0.2, 0, -9}},                  // not above 0.2: nothing
    // Among kept alleles C leads REF by 1: AD C, DP. Over all alleles the
    // dropped G leads: no SB.
    {"dropped G best", 0, 0, {-3, -2, 0}},
    {"overlapping, not used", 0, 0, {overlapping_marker(), 0, 0}},  // nothing
    {"not overlapping", 0, 0, {outside_marker(), 0, 0}},            // nothing
    {"no sample", -1, 0, {0, -3, -9}},                              // nowhere
    {"REF reverse", 0, 0x10, {0, -5, -9}},                          // AD REF, DP; SB REF reverse
};
}  // namespace

TEST(GenotypeFields, AlleleDepthsAndStrandsFromReadLikelihoods) {
    for (int mode : {EMIT_VARIANT, EMIT_GVCF}) {
        TestReads reads(1);
        Site site(104, "A", {"C", "G"}, 1);
        site.drop(1);
        site.context.emitMode = mode;
        site.set(0, {-10, 0, -10, -10, -10, -10});
        std::vector<Read*> list;
        std::vector<std::vector<double>> rows;
        for (const ReadRow& r : CALLER_READS) {
            list.push_back(reads.add(read_spec(100, "10M", "AAAAAAAAAA", 60, r.flag), r.sample));
            rows.push_back(r.row);
        }
        site.set_reads(list, rows);
        site.fill();
        EXPECT_EQ(site.format(0, "AD"), "2,2") << mode;
        EXPECT_EQ(site.format(0, "DP"), "4") << mode;
        EXPECT_EQ(site.format(0, "SB"), mode == EMIT_GVCF ? "1,1,1,0" : "-") << mode;
    }
}

TEST(GenotypeFields, IndelModelReadsBesideAPileup) {
    // REF A, ALT AT at 104. With a pileup, a diploid sample counts every one
    // of its reads for DP except one marked as not overlapping the site; a
    // triploid sample counts the A, C, G or T bases at the site. AD comes
    // from the preferred kept allele in both.
    TestReads reads(2);
    Site site(104, "A", {"AT"}, 2);
    site.set(0, {-10, 0, -10});
    site.set(1, {-10, 0, -10, -10}, 3);
    const std::vector<Read*> list = {
        reads.add(read_spec(100, "10M", "AAAAAAAAAA"), 0),   // REF
        reads.add(read_spec(100, "10M", "AAAATAAAAA"), 0),   // AT
        reads.add(read_spec(100, "10M", "AAAAAAAAAA"), 0),   // overlapping, not used: DP only
        reads.add(read_spec(100, "10M", "AAAAAAAAAA"), 0),   // not overlapping: nothing
        reads.add(read_spec(100, "10M", "AAAAAAAAAA"), 1),   // base A: DP; REF
        reads.add(read_spec(100, "10M", "AAAANAAAAA"), 1),   // base N: no DP; AT
        reads.add(read_spec(100, "4M2D4M", "AAAAAAAA"), 1),  // no base: no DP; AT
    };
    site.set_reads(list, {{0, -3},
                          {-3, 0},
                          {overlapping_marker(), 0},
                          {outside_marker(), 0},
                          {0, -3},
                          {-3, 0},
                          {-3, 0}});
    site.set_pileup(list);
    site.context.emitMode = EMIT_GVCF;
    site.fill();
    EXPECT_EQ(site.format(0, "AD"), "1,1");
    EXPECT_EQ(site.format(0, "DP"), "3");
    EXPECT_EQ(site.format(0, "SB"), "1,0,1,0");
    EXPECT_EQ(site.format(1, "AD"), "1,2");
    EXPECT_EQ(site.format(1, "DP"), "1");
    EXPECT_FALSE(site.has_format(1, "SB"));  // strands are counted with the diploid reads only
}

TEST(GenotypeFields, JointGenotypingFixesThePhasedHomAltGenotype) {
    // Neither pileup nor reads: PGT of a diploid hom-ALT sample becomes
    // "1|1"; a het sample and a triploid one keep theirs; no AD or DP.
    Site site(99, "A", {"C"}, 3);
    site.set(0, {-20, -10, 0});
    site.set(1, {-10, 0, -10});
    site.set(2, {-30, -20, -10, 0}, 3);
    for (size_t s = 0; s < 3; ++s) site.record.addFormat(site.sample(s), "PGT", "%s", "0|1");
    site.fill();
    EXPECT_EQ(site.format(0, "PGT"), "1|1");
    EXPECT_EQ(site.format(1, "PGT"), "0|1");
    EXPECT_EQ(site.format(2, "PGT"), "0|1");
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_FALSE(site.has_format(s, "AD")) << s;
        EXPECT_FALSE(site.has_format(s, "DP")) << s;
    }
}

TEST(GenotypeFields, ClipToFragment) {
    // A read at [100, 110) clipping the range [0, 1000).
    const struct {
        const char* what;
        uint16_t flag;
        int32_t mpos, isize;
        uint32_t begin, end;
    } cases[] = {
        {"unpaired", 0, -1, 0, 100, 110},
        // Forward: 100 <= 130 + 5, end := min(110, 100 + 5 + 1).
        {"forward, short fragment", 0x1 | 0x20, 130, 5, 100, 106},
        // A negative length passes: 100 <= 130 - 5, end := 100 + 5 + 1.
        {"forward, negative length", 0x1 | 0x20, 130, -5, 100, 106},
        // 100 > 90 + 5: the read starts past its fragment's reach.
        {"forward, mate far behind", 0x1 | 0x20, 90, 5, 100, 110},
        {"length 0", 0x1 | 0x20, 130, 0, 100, 110},
        {"length above 100", 0x1 | 0x20, 130, 101, 100, 110},
        {"length 100", 0x1 | 0x20, 130, 100, 100, 110},  // 100 + 100 + 1 is past the read
        {"not paired", 0x20, 130, 5, 100, 110},
        {"unmapped", 0x1 | 0x4 | 0x20, 130, 5, 100, 110},
        {"mate unmapped", 0x1 | 0x8 | 0x20, 130, 5, 100, 110},
        {"same orientation", 0x1, 130, 5, 100, 110},
        // Reverse: 110 > 104 + 1, begin := max(100, 104).
        {"reverse, mate inside", 0x1 | 0x10, 104, -8, 104, 110},
        // 110 > 110 fails: unchanged.
        {"reverse, mate at the last base", 0x1 | 0x10, 109, -8, 100, 110},
    };
    TestReads reads(1);
    for (const auto& c : cases) {
        RecordSpec spec = read_spec(100, "10M", "", 60, c.flag);
        spec.mpos = c.mpos;
        spec.mtid = c.mpos >= 0 ? 0 : -1;
        spec.isize = c.isize;
        const Read* read = reads.add(spec, 0);
        uint32_t begin = 0, end = 1000;
        clip_to_fragment(*read, begin, end);
        EXPECT_EQ(begin, c.begin) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
    uint32_t begin = 102, end = 108;
    clip_to_fragment(*reads.add(read_spec(100, "10M", ""), 0), begin, end);
    EXPECT_EQ(begin, 102u);
    EXPECT_EQ(end, 108u);
}

TEST(GenotypeFields, BestAlleleOfARow) {
    // ALTs C, G (dropped), T; columns REF, C, G, T.
    const std::vector<Allele> alts = {{"C", 1, 0}, {"G", 0, 0}, {"T", 1, 0}};
    const struct {
        const char* what;
        std::vector<double> row;
        int best, kept;
        double bestDiff, keptDiff;
    } cases[] = {
        {"REF", {0, -1, -2, -3}, 0, 0, 1, 1},
        // All: G leads C by 1. Kept: C leads T (-3) by 2.
        {"dropped G leads", {-5, -1, 0, -3}, 2, 1, 1, 2},
        // Equal values: the first keeps the lead, the difference is 0.
        {"tie", {-2, 0, -5, 0}, 1, 1, 0, 0},
        {"overlapping marker", {overlapping_marker(), 0, 0, 0}, -1, -1, 0, 0},
        {"outside marker", {outside_marker(), 0, 0, 0}, -1, -1, 0, 0},
    };
    for (const auto& c : cases) {
        double diff = 0;
        EXPECT_EQ(best_allele(alts, c.row.data(), diff), c.best) << c.what;
        if (c.best >= 0) {
            EXPECT_DOUBLE_EQ(diff, c.bestDiff) << c.what;
        }
        EXPECT_EQ(best_kept_allele(alts, c.row.data(), diff), c.kept) << c.what;
        if (c.kept >= 0) {
            EXPECT_DOUBLE_EQ(diff, c.keptDiff) << c.what;
        }
    }
}

TEST(GenotypeFields, FormatUnsigned) {
    EXPECT_EQ(format_unsigned(0), "0");
    EXPECT_EQ(format_unsigned(17), "17");
    EXPECT_EQ(format_unsigned(4294967295u), "4294967295");
}
