// The germline annotators on hand-built sites. Each expected value is
// derived in the comments from the annotator's rule and the statistics it
// calls: Fisher's p as the sum of the hypergeometric probabilities
// C(a+b, a) C(c+d, c) / C(n, a+c) no larger than the table's own, the odds
// ratio ln((R + 1/R) x ref ratio / alt ratio) after adding 1 to each cell,
// the rank-sum z from the exact Mann-Whitney probability, and the exact
// Hardy-Weinberg test of excess heterozygosity.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/Annotator.h"
#include "algo/vcall/SiteTestSupport.h"
#include "driver/StartUp.h"

using namespace site_test;

namespace {
class GermlineAnnotators : public ::testing::Test {
protected:
    void SetUp() override { static_startup(); }
};

// A called sample whose best genotype is given directly (annotators read
// only that and whether the likelihoods are empty).
void call(Site& site, size_t s, std::vector<int32_t> best, int ploidy = 2) {
    site.likelihoods[s].ploidy = ploidy;
    site.likelihoods[s].likelihoods = {0};
    site.context.bestGenotypes.resize(site.likelihoods.size());
    site.context.bestGenotypes[s] = std::move(best);
}

void annotate(Site& site, const char* key) { annotate_with_all_keys(key, site); }

struct Row {
    int annotator;  // position in the start-up order
    const char* id;
    const char* number;
    const char* type;
    const char* description;
};

const Row ROWS[] = {
    {0, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {0, "AC", "A", "Integer", "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {0, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {0, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as "
     "listed\""},
    {0, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as "
     "listed\""},
    {1, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {1, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {1, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {1, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {2, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {2, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {2, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {2, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {3, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the "
     "Hardy-Weinberg expectation\""},
    {3, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {4, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {5, "BaseQRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {5, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {5, "MQRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {5, "ReadPosRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {6, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {6, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
};
}  // namespace

TEST_F(GermlineAnnotators, StartUpRegistersSevenTablesVerbatim) {
    AnnotatorRegistry& registry = annotator_registry();
    const Annotator* owners[7] = {};
    size_t next[7] = {};
    for (const Row& row : ROWS) {
        ASSERT_EQ(registry.count(row.id), 1u) << row.id;
        const Annotator* annotator = registry.at(row.id);
        if (!owners[row.annotator]) owners[row.annotator] = annotator;
        EXPECT_EQ(annotator, owners[row.annotator]) << row.id << ": keys of one table share their annotator";
        // The table lists the keys in this order, every row INFO.
        const HeaderDef& def = annotator->definitions[next[row.annotator]++];
        EXPECT_EQ(def.kind, 0) << row.id;
        EXPECT_STREQ(def.id, row.id);
        EXPECT_STREQ(def.number, row.number) << row.id;
        EXPECT_STREQ(def.type, row.type) << row.id;
        EXPECT_STREQ(def.description, row.description) << row.id;
    }
    const std::set<const Annotator*> distinct(std::begin(owners), std::end(owners));
    EXPECT_EQ(distinct.size(), 7u);
    for (int a = 0; a < 7; ++a) EXPECT_EQ(owners[a]->definitions[next[a]].id, nullptr) << "table " << a << " ends";
    // A second start-up builds nothing new.
    register_germline_annotators();
    for (const Row& row : ROWS) EXPECT_EQ(registry.at(row.id), owners[row.annotator]) << row.id;
}

namespace {
const HeaderDef EARLIER_DEFS[] = {{0, "TestSharedKey", "1", "Integer", "\"earlier\""},
                                  {0, "TestEarlierOnly", "1", "Integer", "\"earlier\""},
                                  {0, nullptr, nullptr, nullptr, nullptr}};
const HeaderDef LATER_DEFS[] = {{1, "TestSharedKey", "1", "Integer", "\"later\""},
                                {0, nullptr, nullptr, nullptr, nullptr}};

class TestAnnotator final : public Annotator {
public:
    explicit TestAnnotator(const HeaderDef* defs) : Annotator(defs) {}
    void annotate(VariantContext& record, const AnnotationContext& context) const override {
        add_info(record, context, "TestSharedKey", "%s", "text");
        add_info_int(record, context, "TestEarlierOnly", 7);
        add_info_float(record, context, "TestSharedKey", 1.234);
    }
};
}  // namespace

TEST(Annotator, LaterRegistrationOfAKeyWins) {
    static TestAnnotator earlier(EARLIER_DEFS);
    static TestAnnotator later(LATER_DEFS);
    EXPECT_EQ(annotator_registry().at("TestSharedKey"), &later);
    EXPECT_EQ(annotator_registry().at("TestEarlierOnly"), &earlier);
}

// The keys are the emitting algorithm's: one annotator serves callers that
// asked for different keys, and one with none.
TEST(Annotator, WritesEnabledKeysOnly) {
    static TestAnnotator annotator(EARLIER_DEFS);
    const AnnotationKeys shared = {"TestSharedKey"}, other = {"TestEarlierOnly"};
    AnnotationContext context;
    VariantContext none, first, second;
    annotator.annotate(none, context);
    context.enabledKeys = &shared;
    annotator.annotate(first, context);
    context.enabledKeys = &other;
    annotator.annotate(second, context);
    EXPECT_TRUE(none.info.empty());
    ASSERT_EQ(first.info.size(), 1u);
    EXPECT_EQ(first.getInfo("TestSharedKey"), (VariantContext::ValueList{"text", "1.23"}));
    ASSERT_EQ(second.info.size(), 1u);
    EXPECT_EQ(second.getInfo("TestEarlierOnly"), (VariantContext::ValueList{"7"}));
}

TEST_F(GermlineAnnotators, AlleleCounts) {
    // REF A, ALTs C, G (dropped), T. S0 diploid 0/C, S1 diploid C/T, S2
    // haploid T, S3 not called. AN = 2 + 2 + 1 = 5; AC of C = 1 + 1 = 2 and
    // of T = 1 + 1 = 2, AF 2/5; the model's counts 2, (7), 1 give MLEAC 2,1
    // and MLEAF 2/5, 1/5.
    Site site(99, "A", {"C", "G", "T"}, 4);
    site.drop(1);
    call(site, 0, {1, 1, 0, 0});
    call(site, 1, {0, 1, 0, 1});
    call(site, 2, {0, 0, 0, 1}, 1);
    site.counts.mleCounts = {2, 7, 1};
    annotate(site, "AC");
    EXPECT_EQ(site.info("AC"), "2,2");
    EXPECT_EQ(site.info("AF"), "0.400,0.400");
    EXPECT_EQ(site.info("MLEAC"), "2,1");
    EXPECT_EQ(site.info("MLEAF"), "0.400,0.200");
    EXPECT_EQ(site.info("AN"), "5");
}

TEST_F(GermlineAnnotators, AlleleCountsWithoutCalledSamples) {
    // AN 0: a frequency would divide by zero, so AF and MLEAF stay out.
    Site site(99, "A", {"C", "T"}, 2);
    site.counts.mleCounts = {0, 1};
    annotate(site, "AC");
    EXPECT_EQ(site.info("AC"), "0,0");
    EXPECT_EQ(site.info("AF"), "-");
    EXPECT_EQ(site.info("MLEAC"), "0,1");
    EXPECT_EQ(site.info("MLEAF"), "-");
    EXPECT_EQ(site.info("AN"), "0");
}

TEST_F(GermlineAnnotators, AlleleCountsOfSitesWithoutAlts) {
    {
        // Every ALT dropped: only AN.
        Site site(99, "A", {"C"}, 1);
        site.drop(0);
        call(site, 0, {2, 0});
        annotate(site, "AC");
        EXPECT_EQ(site.info("AN"), "2");
        EXPECT_EQ(site.info("AC"), "-");
    }
    {
        // No ALT at all: nothing.
        Site site(99, "A", {}, 1);
        call(site, 0, {2});
        annotate(site, "AC");
        EXPECT_TRUE(site.record.info.empty());
    }
}

namespace {
// A SNP A>C at 104 with two samples: S0 called 0/1, S1 called 0/0.
struct CoverageSite {
    TestReads reads{2};
    Site site{104, "A", {"C"}, 2};
    CoverageSite() {
        call(site, 0, {1, 1});
        call(site, 1, {2, 0});
        site.context.variantType = VARIANT_SNP;
    }
    // Pileup reads: S0 mapq 60 and 255 (depth without RMS), S1 mapq 20, one
    // without sample mapq 40; one outside its fragment and one ending before
    // the site do not count.
    void add_pileup() {
        RecordSpec fragment = read_spec(100, "10M", "", 0, 0x1 | 0x20);
        fragment.mpos = 100;
        fragment.isize = 3;
        site.set_pileup({reads.add(read_spec(94, "10M", ""), 0), reads.add(read_spec(100, "10M", "", 60), 0),
                         reads.add(read_spec(100, "10M", "", 255), 0), reads.add(fragment, 0),
                         reads.add(read_spec(101, "10M", "", 20), 1), reads.add(read_spec(102, "10M", "", 40), -1)});
    }
};
}  // namespace

TEST_F(GermlineAnnotators, CoverageFromThePileup) {
    // DP 4; RMS over mapq 60, 20, 40: sqrt((3600 + 400 + 1600) / 3) =
    // 43.2049. S0's AD 3,4: 7 > 3 + 1, so the variant depth is 7 and
    // QD = 50 / 7 = 7.1429.
    for (int mode : {EMIT_VARIANT, EMIT_GVCF}) {
        CoverageSite c;
        c.add_pileup();
        c.site.context.emitMode = mode;
        c.site.record.addFormatInt("S0", "AD", 3);
        c.site.record.addFormatInt("S0", "AD", 4);
        annotate(c.site, "DP");
        EXPECT_EQ(c.site.info("DP"), "4");
        // gVCF keeps the raw sum for a later joint run.
        EXPECT_EQ(c.site.info("MQ"), mode == EMIT_GVCF ? "-" : "43.20");
        EXPECT_EQ(c.site.info("RAW_MQ"), mode == EMIT_GVCF ? "5600.00" : "-");
        EXPECT_EQ(c.site.info("QD"), "7.14");
    }
}

TEST_F(GermlineAnnotators, QualityByDepthCappedAt35) {
    // No AD: the depth marks stand in. S0 (called, not REF-only) had two
    // pileup reads: mark -1 - 2 = -3, |-3 + 1| = 2; S1 is REF-only: 0.
    // QUAL 72.4 / 2 = 36.2 is written 30; 69.8 / 2 = 34.9 stays.
    // S0's AD 5,1 (6 is not above 5 + 1) gives no variant depth but a mark of
    // 6 - 1 = 5: |5 + 1| = 6, and QUAL 60 / 6 = 10.
    const struct {
        double qual;
        std::vector<int> ad;
        const char* qd;
    } cases[] = {{72.4, {}, "30.00"}, {69.8, {}, "34.90"}, {60, {5, 1}, "10.00"}};
    for (const auto& q : cases) {
        CoverageSite c;
        c.add_pileup();
        c.site.context.qual = q.qual;
        for (int value : q.ad) c.site.record.addFormatInt("S0", "AD", value);
        annotate(c.site, "DP");
        EXPECT_EQ(c.site.info("QD"), q.qd) << q.qual;
    }
    // A reference site gets no QD.
    CoverageSite c;
    c.add_pileup();
    c.site.context.variantType = 0;
    annotate(c.site, "DP");
    EXPECT_EQ(c.site.info("QD"), "-");
    EXPECT_EQ(c.site.info("DP"), "4");
}

TEST_F(GermlineAnnotators, CoverageOfAnEmptyPileupWritesNothing) {
    CoverageSite c;
    c.site.set_pileup({c.reads.add(read_spec(90, "10M", ""), 0)});
    annotate(c.site, "DP");
    EXPECT_TRUE(c.site.record.info.empty());
}

TEST_F(GermlineAnnotators, CoverageFromReadsFollowsTheRowMarkers) {
    // A read marked as overlapping the site counts for DP and MQ (mapq 0
    // adds 0 to the sum); one marked as not overlapping counts for none:
    // DP 2, MQ sqrt(3600 / 2) = 42.43. MQ0 counts the mapq-0 read.
    CoverageSite c;
    c.site.context.variantType = VARIANT_LENGTH_CHANGE;
    c.site.set_reads({c.reads.add(read_spec(100, "10M", "", 60), 0), c.reads.add(read_spec(100, "10M", "", 0), 0),
                      c.reads.add(read_spec(100, "10M", "", 50), 1)},
                     {{0, -3}, {overlapping_marker(), 0}, {outside_marker(), 0}});
    annotate(c.site, "DP");
    annotate(c.site, "MQ0");
    EXPECT_EQ(c.site.info("DP"), "2");
    EXPECT_EQ(c.site.info("MQ"), "42.43");
    EXPECT_EQ(c.site.info("MQ0"), "1");
}

TEST_F(GermlineAnnotators, QualityByDepthOfLongIndelsFromThePileupGenotyper) {
    // Insertion A>ATTTTTTTT beside a pileup and reads: length change 8, one
    // ALT copy, factor max(1, 8 / 1 / 3) = 8/3. S0's AD 2,3 (5 > 2 + 1):
    // QD = 40 / (5 x 8/3) = 3.
    TestReads reads(1);
    Site site(104, "A", {"ATTTTTTTT"}, 1);
    call(site, 0, {1, 1});
    site.context.variantType = VARIANT_LENGTH_CHANGE;
    site.context.qual = 40;
    Read* read = reads.add(read_spec(100, "10M", ""), 0);
    site.set_pileup({read});
    site.set_reads({read}, {{0, -3}});
    site.record.addFormatInt("S0", "AD", 2);
    site.record.addFormatInt("S0", "AD", 3);
    annotate(site, "DP");
    EXPECT_EQ(site.info("QD"), "3.00");
}

TEST_F(GermlineAnnotators, CoverageOfJointGenotyping) {
    // No pileup, no reads: the inputs' DP 20 less S0's (REF-only) MIN_DP 5
    // gives 15 reads for RAW_MQ 18000: MQ sqrt(18000 / 15) = 34.64. S1 (not
    // REF-only, no AD) takes its DP 7 as its depth: mark -1 - 7, QD
    // 50 / 7 = 7.14. RAW_MQ and every MIN_DP are spent.
    Site site(99, "A", {"C"}, 2);
    call(site, 0, {2, 0});
    call(site, 1, {1, 1});
    site.context.variantType = VARIANT_SNP;
    site.record.addInfoInt("DP", 20);
    site.record.addInfo("RAW_MQ", "%s", "18000.00");
    site.record.addFormatInt("S0", "MIN_DP", 5);
    site.record.addFormatInt("S1", "MIN_DP", 3);
    site.record.addFormatInt("S1", "DP", 7);
    annotate(site, "DP");
    EXPECT_EQ(site.info("MQ"), "34.64");
    EXPECT_EQ(site.info("RAW_MQ"), "-");
    EXPECT_EQ(site.info("QD"), "7.14");
    EXPECT_FALSE(site.has_format(0, "MIN_DP"));
    EXPECT_FALSE(site.has_format(1, "MIN_DP"));
    // With MQ already there the inputs' values are not used: no RMS.
    Site known(99, "A", {"C"}, 1);
    call(known, 0, {1, 1});
    known.record.addInfo("MQ", "%s", "60.00");
    known.record.addInfoInt("DP", 20);
    known.record.addInfo("RAW_MQ", "%s", "18000.00");
    annotate(known, "DP");
    EXPECT_EQ(known.info("MQ"), "60.00");
    EXPECT_EQ(known.info("RAW_MQ"), "-");
}

TEST_F(GermlineAnnotators, GenotypeQualityStatistics) {
    Site site(99, "A", {"C"}, 3);
    call(site, 0, {1, 1});
    call(site, 2, {2, 0});
    site.context.gqMean = 60;
    site.context.gqStdDev = std::sqrt(1300.0);
    annotate(site, "NCC");
    EXPECT_EQ(site.info("NCC"), "1");
    EXPECT_EQ(site.info("GQ_MEAN"), "60.00");
    EXPECT_EQ(site.info("GQ_STDDEV"), "36.06");
    EXPECT_EQ(site.info("CCC"), "-");  // a header line only

    Site missing(99, "A", {"C"}, 1);
    missing.context.gqMean = std::nan("");
    missing.context.gqStdDev = std::nan("");
    annotate(missing, "NCC");
    EXPECT_EQ(missing.info("NCC"), "1");
    EXPECT_EQ(missing.info("GQ_MEAN"), "-");
    EXPECT_EQ(missing.info("GQ_STDDEV"), "-");
}

namespace {
// Diploid likelihoods over REF, C, G certain of one genotype: 0 there and
// -100 elsewhere, so its probability is 1 and the others' 1e-100.
std::vector<double> certain(size_t genotype) {
    std::vector<double> gl(6, -100);
    gl[genotype] = 0;
    return gl;
}
}  // namespace

TEST_F(GermlineAnnotators, InbreedingNeedsTenSamples) {
    // Genotype indexes over REF, C, G: 0/0 = 0, 0/1 = 1, 1/2 = 4.
    // Ten samples: five 0/0, four 0/1 and one 1/2 (two different ALTs: one
    // hom-var count outright). REF sum 5, het sum 4, hom-var sum 1; p =
    // (0.5 x 4 + 5) / 10 = 0.7; InbreedingCoeff = 1 - 4 / (2 x 10 x 0.7 x 0.3)
    // = 0.0476.
    // ExcessHet of (5, 4, 1): rare 1, common 5, R = 6, C = 14, N = 10;
    // mid = floor(84 / 19) = 4; p4 = 1, p6 = 2 x 10 / (5 x 6) = 2/3,
    // p2 = 3 x 4 / (4 x 12) = 1/4, p0 = 1/4 x 2 / (6 x 14) = 1/168;
    // q = (0.5 + 2/3) / (1 + 2/3 + 1/4 + 1/168) = 0.60681: 2.1695.
    // Nine samples (one 0/0 fewer): no InbreedingCoeff; ExcessHet of
    // (4, 4, 1): R = 6, C = 12, N = 9, mid 4; p6 = 2 x 8 / 30, p2 = 12 / 40,
    // p0 = 0.3 x 2 / 72; q = (0.5 + 0.5333) / 1.84167: 2.5097.
    const struct {
        int samples;
        const char* coeff;
        const char* excessHet;
    } cases[] = {{10, "0.0476", "2.1695"}, {9, "-", "2.5097"}};
    for (const auto& c : cases) {
        Site site(99, "A", {"C", "G"}, c.samples);
        const int homRef = c.samples - 5;
        for (int s = 0; s < c.samples; ++s) site.set(size_t(s), certain(s < homRef ? 0 : s < homRef + 4 ? 1 : 4));
        site.fill();
        annotate(site, "InbreedingCoeff");
        EXPECT_EQ(site.info("InbreedingCoeff"), c.coeff) << c.samples;
        EXPECT_EQ(site.info("ExcessHet"), c.excessHet) << c.samples;
    }
}

TEST_F(GermlineAnnotators, InbreedingWithoutHeterozygosity) {
    // Ten 0/0 samples at a site whose ALT is dropped: the only kept genotype
    // is 0/0 (no het or hom-var entry to read), p = 10 / 10 = 1: no
    // coefficient. Ten samples certain of 1/1: p = 0, none either. ExcessHet with no
    // rare allele: 0.5, -10 log10 0.5 = 3.0103.
    {
        Site site(99, "A", {"C"}, 10);
        site.drop(0);
        for (size_t s = 0; s < 10; ++s) site.set(s, {0, -100, -100});
        site.fill();
        ASSERT_EQ(site.context.variantType, 0);
        annotate(site, "InbreedingCoeff");
        EXPECT_EQ(site.info("InbreedingCoeff"), "-");
        EXPECT_EQ(site.info("ExcessHet"), "3.0103");
    }
    {
        Site site(99, "A", {"C"}, 10);
        for (size_t s = 0; s < 10; ++s) site.set(s, {NEG_INF, NEG_INF, 0});
        site.fill();
        annotate(site, "InbreedingCoeff");
        EXPECT_EQ(site.info("InbreedingCoeff"), "-");
        EXPECT_EQ(site.info("ExcessHet"), "3.0103");
    }
    {
        // No called diploid sample: neither value.
        Site site(99, "A", {"C"}, 3, 1);
        for (size_t s = 0; s < 2; ++s) site.set(s, {0, -100}, 1);
        site.fill();
        annotate(site, "InbreedingCoeff");
        EXPECT_TRUE(site.record.info.empty());
    }
}

TEST_F(GermlineAnnotators, MappingQualityZeroReads) {
    TestReads reads(1);
    RecordSpec fragment = read_spec(100, "10M", "", 0, 0x1 | 0x20);
    fragment.mpos = 100;
    fragment.isize = 3;
    const ReadList pileup = {reads.add(read_spec(90, "10M", "", 0), 0),   // ends before the site
                             reads.add(read_spec(100, "10M", "", 0), 0),  // counted, mapq 0
                             reads.add(fragment, 0),                      // outside its fragment
                             reads.add(read_spec(100, "10M", "", 30), 0)};
    const std::vector<Read*> withRows = {reads.add(read_spec(100, "10M", "", 0), 0),
                                         reads.add(read_spec(100, "10M", "", 0), 0),
                                         reads.add(read_spec(100, "10M", "", 0), 0)};
    const std::vector<std::vector<double>> rows = {{0, -3}, {overlapping_marker(), 0}, {outside_marker(), 0}};
    const struct {
        const char* what;
        int32_t type;
        bool pileup, reads;
        const char* mq0;
    } cases[] = {
        {"SNP pileup", VARIANT_SNP, true, false, "1"},
        {"reference site pileup", 0, true, true, "1"},
        // Other sites take the reads beside the pileup: the plain mapq-0 row
        // and the overlapping marker count, the outside marker does not.
        {"indel reads", VARIANT_LENGTH_CHANGE, true, true, "2"},
        {"indel pileup only", VARIANT_LENGTH_CHANGE, true, false, "0"},
        {"neither", VARIANT_SNP, false, false, "0"},
    };
    for (const auto& c : cases) {
        Site site(104, "A", {"C"}, 1);
        site.context.variantType = c.type;
        if (c.pileup) site.set_pileup(pileup);
        if (c.reads) site.set_reads(withRows, rows);
        annotate(site, "MQ0");
        EXPECT_EQ(site.info("MQ0"), c.mq0) << c.what;
    }
    // No pileup read covers the site: nothing.
    Site site(104, "A", {"C"}, 1);
    site.context.variantType = VARIANT_SNP;
    site.set_pileup({pileup[0]});
    annotate(site, "MQ0");
    EXPECT_EQ(site.info("MQ0"), "-");
}

namespace {
// Base qualities "5" (20) everywhere but q at offset.
std::string quals(size_t offset, char q) {
    std::string text(10, '5');
    text[offset] = q;
    return text;
}
}  // namespace

// With one value per group U is 1 or 0, the exact P(U) = 0.5 and
// z = +-sqrt(-ln(0.25 x 2 pi x 4 / 12)) = +-0.8044, the sign of U - 1/2.
TEST_F(GermlineAnnotators, RankSumsFromReads) {
    // SNP A>C at 104 from reads alone. ALT read at 100: offset 4 (quality 30,
    // '?'), mapq 50, read position 4 (not past half of 10), clip [1, 8):
    // clipping 10 - 8 + 1 = 3. REF read at 97: offset 7 (quality 20), mapq
    // 60, position 10 - 7 = 3, whole clip: clipping 0. ALT above REF for
    // base quality, position and clipping, below for mapping quality.
    // Left out: mapq 0 and 255, a margin of 0.1, an overlapping-marker row.
    TestReads reads(1);
    Site site(104, "A", {"C"}, 1);
    site.context.variantType = VARIANT_SNP;
    site.set_reads({reads.add(read_spec(100, "10M", "", 50, 0, quals(4, '?')), 0),
                    reads.add(read_spec(97, "10M", "", 60, 0, quals(7, '5')), 0),
                    reads.add(read_spec(100, "10M", "", 0, 0, quals(4, '&')), 0),
                    reads.add(read_spec(100, "10M", "", 255, 0, quals(4, '&')), 0),
                    reads.add(read_spec(100, "10M", "", 59, 0, quals(4, '&')), 0),
                    reads.add(read_spec(100, "10M", "", 59, 0, quals(4, '&')), 0)},
                   {{-3, 0}, {0, -3}, {-3, 0}, {-3, 0}, {-0.1, 0}, {overlapping_marker(), 0}});
    site.clips[0].start = 1;
    site.clips[0].end = 8;
    annotate(site, "BaseQRankSum");
    EXPECT_EQ(site.info("BaseQRankSum"), "0.804");
    EXPECT_EQ(site.info("ClippingRankSum"), "0.804");
    EXPECT_EQ(site.info("MQRankSum"), "-0.804");
    EXPECT_EQ(site.info("ReadPosRankSum"), "0.804");
}

// With two ALT values above (or below) one REF value: U = 2 (or 0),
// P = (1 x 0 + 2 x P(1, 1, 0)) / 3 = 1/3, z = +-sqrt(-ln(1/9 x 2 pi x 5 x
// 2 / 12)) = +-0.7360.
TEST_F(GermlineAnnotators, RankSumsOfTheIndelModel) {
    // Deletion AT>A at 104 with reads and a pileup: no clipping values. ALT:
    // a read deleting 104-105 (offset 3, the base before the deletion:
    // quality 30, position 3, mapq 40) and a read preferring the dropped
    // ALT ATT (offset 4: quality 35, position 4, mapq 45). REF: a read at
    // 102 (offset 2: quality 20, position 2, mapq 60).
    TestReads reads(1);
    Site site(104, "AT", {"A", "ATT"}, 1);
    site.drop(1);
    site.context.variantType = VARIANT_LENGTH_CHANGE;
    const std::vector<Read*> list = {reads.add(read_spec(100, "4M2D4M", "", 40, 0, "555?5555"), 0),
                                     reads.add(read_spec(100, "10M", "", 45, 0, quals(4, 'D')), 0),
                                     reads.add(read_spec(102, "10M", "", 60, 0, quals(2, '5')), 0)};
    site.set_reads(list, {{-3, 0, -9}, {-3, -9, 0}, {0, -3, -9}});
    site.set_pileup(list);
    annotate(site, "BaseQRankSum");
    EXPECT_EQ(site.info("BaseQRankSum"), "0.736");
    EXPECT_EQ(site.info("ClippingRankSum"), "-");
    EXPECT_EQ(site.info("MQRankSum"), "-0.736");
    EXPECT_EQ(site.info("ReadPosRankSum"), "0.736");
}

TEST_F(GermlineAnnotators, RankSumsFromThePileup) {
    // SNP A>C at 104, pileup only. ALT group: base C (quality 30, mapq 50,
    // offset 4) and base T, which is not REF either (quality 25, mapq 40,
    // read at 101: offset 3). REF: base A at 102 (quality 20, mapq 60,
    // offset 2). Left out: quality 5, mapq 0, mapq 255, a deletion at the
    // site. No clipping values.
    TestReads reads(1);
    Site site(104, "A", {"C"}, 1);
    site.context.variantType = VARIANT_SNP;
    site.set_pileup({reads.add(read_spec(100, "10M", "AAAACAAAAA", 50, 0, quals(4, '?')), 0),
                     reads.add(read_spec(100, "10M", "AAAACAAAAA", 50, 0, quals(4, '&')), 0),
                     reads.add(read_spec(100, "10M", "AAAACAAAAA", 0, 0, quals(4, '?')), 0),
                     reads.add(read_spec(100, "10M", "AAAACAAAAA", 255, 0, quals(4, '?')), 0),
                     reads.add(read_spec(100, "4M2D4M", "", 50), 0),
                     reads.add(read_spec(101, "10M", "AAATAAAAAA", 40, 0, quals(3, ':')), 0),
                     reads.add(read_spec(102, "10M", "AAAAAAAAAA", 60, 0, quals(2, '5')), 0)});
    annotate(site, "BaseQRankSum");
    EXPECT_EQ(site.info("BaseQRankSum"), "0.736");
    EXPECT_EQ(site.info("ClippingRankSum"), "-");
    EXPECT_EQ(site.info("MQRankSum"), "-0.736");
    EXPECT_EQ(site.info("ReadPosRankSum"), "0.736");
}

TEST_F(GermlineAnnotators, RankSumsNeedBothGroupsAndAVariant) {
    TestReads reads(1);
    Read* read = reads.add(read_spec(100, "10M", ""), 0);
    {
        // REF reads only: every z is undefined.
        Site site(104, "A", {"C"}, 1);
        site.context.variantType = VARIANT_SNP;
        site.set_reads({read}, {{0, -3}});
        annotate(site, "BaseQRankSum");
        EXPECT_TRUE(site.record.info.empty());
    }
    {
        Site site(104, "A", {"C"}, 1);
        site.set_reads({read, read}, {{0, -3}, {-3, 0}});
        annotate(site, "BaseQRankSum");
        EXPECT_TRUE(site.record.info.empty()) << "reference site";
    }
}

TEST_F(GermlineAnnotators, StrandBiasFromThePileup) {
    // SNP A>C at 104 (ALT G dropped), two samples, forward or reverse reads.
    // S0: REF forward x3 (mapq 60) and x1 at mapq 16, ALT reverse x1:
    //   all reads [4, 0, 0, 1]; min(mapq, quality) > 16: [3, 0, 0, 1].
    // S1: REF reverse at mapq 10, ALT forward: [0, 1, 1, 0] (2 reads: odds
    //   ratio only); filtered [0, 0, 1, 0].
    // Left out: quality 5, mapq 0, base T, base G of the dropped ALT, a read
    // without sample.
    // Fisher of [4, 0, 0, 1]: 1 / C(5, 4) = 0.2 (the only other table,
    // [3, 1, 1, 0], has 0.8); of [3, 0, 0, 1]: 1 / C(4, 3) = 0.25. p = 0.25,
    // FS = -10 log10 0.25 = 6.021.
    // SOR of [4, 1, 1, 1] + 1 = [5, 2, 2, 2]: R = 10 / 4 = 2.5, ref ratio
    // 2/5, alt ratio 1: ln(2.9 x 0.4) = ln 1.16 = 0.148.
    TestReads reads(2);
    Site site(104, "A", {"C", "G"}, 2);
    site.drop(1);
    site.context.variantType = VARIANT_SNP;
    const std::string ref = "AAAAAAAAAA", alt = "AAAACAAAAA";
    site.set_pileup({reads.add(read_spec(100, "10M", ref, 60), 0), reads.add(read_spec(100, "10M", ref, 60), 0),
                     reads.add(read_spec(100, "10M", ref, 60), 0), reads.add(read_spec(100, "10M", ref, 16), 0),
                     reads.add(read_spec(100, "10M", alt, 60, 0x10), 0),
                     reads.add(read_spec(100, "10M", ref, 10, 0x10), 1), reads.add(read_spec(100, "10M", alt, 60), 1),
                     reads.add(read_spec(100, "10M", alt, 60, 0, quals(4, '&')), 0),
                     reads.add(read_spec(100, "10M", alt, 0), 0), reads.add(read_spec(100, "10M", "AAAATAAAAA", 60), 0),
                     reads.add(read_spec(100, "10M", "AAAAGAAAAA", 60), 0),
                     reads.add(read_spec(100, "10M", alt, 60), -1)});
    annotate(site, "FS");
    EXPECT_EQ(site.info("FS"), "6.021");
    EXPECT_EQ(site.info("SOR"), "0.148");
}

TEST_F(GermlineAnnotators, StrandBiasFromReads) {
    // S0: REF forward x2, ALT reverse x1 -> [2, 0, 0, 1]; S1: REF forward ->
    // [1, 0, 0, 0] (one read: odds ratio only). Left out: a read preferring
    // the dropped ALT G, a margin of 0.1, a marker row, a read without
    // sample.
    // Fisher of [2, 0, 0, 1]: 1 / C(3, 2) = 1/3 ([1, 1, 1, 0] has 2/3):
    // FS = 10 log10 3 = 4.771. SOR of [3, 0, 0, 1] + 1 = [4, 1, 1, 2]:
    // R = 8, ref ratio 1/4, alt ratio 1/2: ln(8.125 x 0.5) = 1.402.
    TestReads reads(2);
    Site site(104, "A", {"C", "G"}, 2);
    site.drop(1);
    site.context.variantType = VARIANT_SNP;
    const std::vector<Read*> list = {
        reads.add(read_spec(100, "10M", ""), 0), reads.add(read_spec(100, "10M", ""), 0),
        reads.add(read_spec(100, "10M", "", 60, 0x10), 0), reads.add(read_spec(100, "10M", ""), 1),
        reads.add(read_spec(100, "10M", ""), 0), reads.add(read_spec(100, "10M", ""), 0),
        reads.add(read_spec(100, "10M", ""), 0), reads.add(read_spec(100, "10M", ""), -1)};
    site.set_reads(list, {{0, -3, -9},
                          {0, -3, -9},
                          {-3, 0, -9},
                          {0, -3, -9},
                          {-3, -9, 0},
                          {-0.1, 0, -9},
                          {overlapping_marker(), 0, 0},
                          {-3, 0, -9}});
    annotate(site, "FS");
    EXPECT_EQ(site.info("FS"), "4.771");
    EXPECT_EQ(site.info("SOR"), "1.402");
}

TEST_F(GermlineAnnotators, StrandBiasOfJointGenotyping) {
    // S0 (called) SB 5,0,1,4; S1 is not called, S2 has none. Fisher of
    // [5, 0, 1, 4] (margins 5, 5 / 6, 4): tables a = 1..5 have 5, 50, 100,
    // 50, 5 of C(10, 6) = 210; a = 5 has 5, and a = 1 as little: p = 10/210,
    // FS = 13.222. SOR of [6, 1, 2, 5]: R = 30/2 = 15, ref ratio 1/6, alt
    // ratio 2/5: ln(15.0667 x 0.41667) = 1.837. Every SB is spent.
    {
        Site site(99, "A", {"C"}, 3);
        call(site, 0, {1, 1});
        call(site, 2, {1, 1});
        site.context.variantType = VARIANT_SNP;
        site.record.addFormat("S0", "SB", "%s", "5,0,1,4");
        site.record.addFormat("S1", "SB", "%s", "9,9,9,9");
        annotate(site, "FS");
        EXPECT_EQ(site.info("FS"), "13.222");
        EXPECT_EQ(site.info("SOR"), "1.837");
        for (size_t s = 0; s < 3; ++s) EXPECT_FALSE(site.has_format(s, "SB")) << s;
    }
    {
        // An empty table still counts as a sample: Fisher of [0, 0, 0, 0] is
        // 1 (FS 0) and its odds ratio ln 2.
        Site site(99, "A", {"C"}, 1);
        call(site, 0, {1, 1});
        site.record.addFormat("S0", "SB", "%s", "0,0,0,0");
        annotate(site, "FS");
        EXPECT_EQ(site.info("FS"), "0.000");
        EXPECT_EQ(site.info("SOR"), "0.693");
    }
    {
        // No SB at all: nothing.
        Site site(99, "A", {"C"}, 1);
        call(site, 0, {1, 1});
        annotate(site, "FS");
        EXPECT_TRUE(site.record.info.empty());
    }
}
