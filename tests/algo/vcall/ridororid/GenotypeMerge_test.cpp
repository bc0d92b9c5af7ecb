// Joint genotyping's carrying over of one input's sample values onto the
// merged alleles, and the merge of the inputs' FORMAT and INFO values.
#include "algo/vcall/ridororid/GenotypeMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VariantContext.h"

namespace {
// The one-character code that stands for <NON_REF>, with a terminator. It has static storage, so
// an Allele may point at it for the whole run.
const char NON_REF[] = {Allele::NON_REF_CODE, 0};

// One input's record at a site, its alternates given their merge indexes.
struct Input {
    // parseLine works on this buffer, so it is held here beside the record for as long as the
    // record is used.
    std::string text;
    VCFRecord record;
    JointEvent event;

    Input(const std::string& line, const std::vector<std::pair<std::string, int>>& alts, bool starts = true)
        : text(line) {
        // parseLine returns 0 for a line it could read; anything else is a mistake in the test's
        // own line.
        EXPECT_EQ(VCFCache::parseLine(record, text.data()), 0) << line;
        event.record = &record;
        event.ref = record.column(VCFRecord::REF);
        event.refLength = int(std::string(event.ref).size());
        event.startsAtSite = starts;
        for (const auto& [bases, index] : alts) {
            // The symbolic allele is handed over as its code, not as its text, and so has length
            // 1. "-" becomes an allele of length 0.
            const char* at = bases == "<NON_REF>" ? NON_REF : bases.c_str();
            const int length = bases == "<NON_REF>" ? 1 : bases == "-" ? 0 : int(bases.size());
            Allele alt{at, length, 0};
            // In these tests a positive number is the allele's place among the merged alternates,
            // counted from 1; 0 goes with <NON_REF>, and -1 with a deletion that has no place of
            // its own there.
            alt.mergedNumber = index;
            event.alts.push_back(alt);
        }
    }
    // The event points at this object's own record, so a copy would still refer to the original.
    // Deleting the copy constructor rules out implicit moves as well.
    Input(const Input&) = delete;
};

// Runs mergeGenotypes while being constructed and keeps all it filled in. sampleMap gives each
// sample column its slot in the results, and -1 passes a column over.
struct Merged {
    std::vector<GenotypeLikelihoods> likelihoods;
    std::vector<GenotypeAttr> attributes;
    std::vector<int32_t> alleleMap;
    GenotypeScratch scratch;
    int unusable = 0;

    Merged(Input& input, size_t mergedCount, std::vector<int> sampleMap = {0}, bool starLast = false) {
        // Two slots even for a single sample, so a test can see that the slot of an absent sample
        // stays empty.
        likelihoods.resize(2);
        attributes.resize(2);
        // One entry for REF and one for each merged alternate; entry i becomes the input allele
        // that merged allele i is read from.
        alleleMap.assign(mergedCount + 1, 0);
        // Has to be set before the call, which reads it: it says that the last merged allele is
        // "*".
        scratch.starLast = starLast;
        unusable = mergeGenotypes(input.event, sampleMap, alleleMap, scratch, likelihoods, attributes);
    }
};

// PL to log10 likelihood, 30 becoming -3. The tests compare doubles exactly, so this keeps to a
// multiplication by -0.1; dividing by -10 could differ in the last bit.
std::vector<double> scaled(const std::vector<int>& pl) {
    std::vector<double> out;
    for (int value : pl) out.push_back(-0.1 * value);
    return out;
}

// A record at a fixed place. INFO DP is 20, unlike the depths the samples give, so a depth taken
// from INFO would show up. Several sample columns go into samples with tabs between them.
std::string line(const std::string& ref, const std::string& alt, const std::string& format,
                 const std::string& samples) {
    return "c1\t101\t.\t" + ref + "\t" + alt + "\t50\t.\tDP=20\t" + format + "\t" + samples;
}
}  // namespace

TEST(GenotypeMerge, IntListReadsDotsAsZeroAndCountsThem) {
    std::vector<int32_t> list;
    const std::string text = "0,30,.,300:55";
    // The length 10 ends just before the colon, so 55 belongs to the next field and must not be
    // read.
    EXPECT_EQ(parseIntList(text.data(), 10, list), 1);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 30, 0, 300}));
    // A word that is no number counts like a dot and reads as 0, while a negative number is kept
    // as it is. The list is replaced at each call, not added to.
    EXPECT_EQ(parseIntList("12,x,-4", 7, list), 1);
    EXPECT_EQ(list, (std::vector<int32_t>{12, 0, -4}));
    EXPECT_EQ(parseIntList("7", 1, list), 0);
    EXPECT_EQ(list, std::vector<int32_t>{7});
}

// A reference block under two merged alleles: both stand for its NON_REF.
TEST(GenotypeMerge, BlockLikelihoodsSpreadOverTheMergedAlleles) {
    Input block(line("A", "<NON_REF>", "GT:DP:GQ:MIN_DP:PL", "0/0:14:30:12:0,30,300"), {{"<NON_REF>", 0}});
    Merged merged(block, 2);
    EXPECT_EQ(merged.unusable, 0);
    EXPECT_EQ(merged.alleleMap, (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(merged.likelihoods[0].ploidy, 2);
    // With both merged alleles read as input allele 1, the genotypes 0/0 0/1 1/1 0/2 1/2 2/2
    // become 0/0 0/1 1/1 0/1 1/1 1/1.
    EXPECT_EQ(merged.likelihoods[0].likelihoods, scaled({0, 30, 300, 30, 300, 300}));
    // A FORMAT without AD leaves the depths empty, which differs from an AD of ".", read as zeros.
    // addSampleAttributes treats the empty case in its own way.
    EXPECT_TRUE(merged.attributes[0].alleleDepths.empty());
    EXPECT_EQ(merged.attributes[0].depth, 12);  // MIN_DP, not DP
    // GT, DP, GQ and PL are not passed on as extra fields; only what the merge does not compute
    // itself is.
    ASSERT_EQ(merged.attributes[0].extraFields.size(), 1u);
    EXPECT_EQ(merged.attributes[0].extraFields[0], (std::pair<std::string, std::string>{"MIN_DP", "12"}));
}

// Merged alleles T (from another input) and G; this input has G and NON_REF.
TEST(GenotypeMerge, DiploidLikelihoodsFollowTheAlleleMap) {
    Input snp(line("A", "G,<NON_REF>", "GT:AD:DP:GQ:PL:SB:PGT", "0/1:6,8,1:15:99:10,0,20,30,40,50:1,2,3,4:0|1"),
              {{"G", 2}, {"<NON_REF>", 0}});
    Merged merged(snp, 2);
    EXPECT_EQ(merged.alleleMap, (std::vector<int32_t>{0, 2, 1}));
    // Input genotypes 0/0 0/1 1/1 0/2 1/2 2/2 carry 10 0 20 30 40 50; merged
    // 0/0 0/1 1/1 0/2 1/2 2/2 are input 0/0 0/2 2/2 0/1 1/2 1/1.
    EXPECT_EQ(merged.likelihoods[0].likelihoods, scaled({10, 30, 50, 0, 40, 20}));
    // AD goes through the same map as PL: REF keeps 6, T takes the 1 of NON_REF and G takes its 8.
    EXPECT_EQ(merged.attributes[0].alleleDepths, (std::vector<int32_t>{6, 1, 8}));
    EXPECT_EQ(merged.attributes[0].depth, 15);
    // The remaining fields keep their text and their FORMAT order.
    const std::vector<std::pair<std::string, std::string>> extra{{"SB", "1,2,3,4"}, {"PGT", "0|1"}};
    EXPECT_EQ(merged.attributes[0].extraFields, extra);
}

TEST(GenotypeMerge, PloidyComesFromTheGenotype) {
    struct Case {
        std::string sample;
        int32_t ploidy;
        std::vector<int> expected;
    };
    // ALT G without NON_REF under merged G and T: T reads as REF.
    const std::vector<Case> cases{
        {"1:.:90,0", 1, {90, 0, 90}},
        {"0|1:.:50,0,70", 2, {50, 0, 70, 50, 0, 50}},
        {"0/1:.:50,0,70", 2, {50, 0, 70, 50, 0, 50}},
    };
    for (const Case& c : cases) {
        Input snp(line("A", "G", "GT:AD:PL", c.sample), {{"G", 1}});
        Merged merged(snp, 2);
        EXPECT_EQ(merged.unusable, 0) << c.sample;
        EXPECT_EQ(merged.likelihoods[0].ploidy, c.ploidy) << c.sample;
        // In the haploid case the merged alleles read as REF, G, REF, hence 90, 0, 90. In the
        // diploid ones 0/2 and 2/2 read as 0/0 with 50, and 1/2 as 0/1 with 0. The separator, | or
        // /, makes no difference.
        EXPECT_EQ(merged.likelihoods[0].likelihoods, scaled(c.expected)) << c.sample;
        // A dot for AD gives one zero for each merged allele, REF included, whatever the ploidy.
        EXPECT_EQ(merged.attributes[0].alleleDepths, (std::vector<int32_t>{0, 0, 0})) << c.sample;
    }
}

// Triploid: every merged genotype maps to the input genotype with the same
// copies, numbered in VCF order.
TEST(GenotypeMerge, AnyPloidyGoesThroughTheGenotypeIndex) {
    // Input alleles REF, G, NON_REF: 10 triploid genotypes, PL = 10 x index.
    Input snp(line("A", "G,<NON_REF>", "GT:PL", "0/0/1:0,10,20,30,40,50,60,70,80,90"), {{"G", 2}, {"<NON_REF>", 0}});
    // A triploid genotype a <= b <= c is at a + b(b+1)/2 + c(c+1)(c+2)/6. The mapped copies must
    // be sorted before this is applied: merged 0/1/2 maps to 0/2/1, sorted 0/1/2, at 0 + 1 + 4 =
    // 5, whose PL is 50.
    Merged merged(snp, 2);
    EXPECT_EQ(merged.likelihoods[0].ploidy, 3);
    // Merged order 000 001 011 111 002 012 112 022 122 222 with 1 -> input
    // NON_REF (2) and 2 -> input G (1): input 000 002 022 222 001 012 122
    // 011 112 111, at 0 4 7 9 1 5 8 2 6 3.
    EXPECT_EQ(merged.likelihoods[0].likelihoods, scaled({0, 40, 70, 90, 10, 50, 80, 20, 60, 30}));
}

TEST(GenotypeMerge, UnusableSamplesAreNotGenotyped) {
    // unusable: samples whose values are at fault; columnsDiffer: the
    // record's sample columns are not those of the input's samples (a
    // missing sample is not genotyped either, but its values are no fault).
    struct Case {
        std::string name, format, samples;
        std::vector<int> sampleMap;
        int unusable;
        bool columnsDiffer = false;
    };
    // With three alleles a diploid sample needs six PL values and three AD values. One bad value
    // discards the whole sample rather than being patched. In the last case the second column maps
    // to -1, so its "x" is not held against the record.
    const std::vector<Case> cases{
        {"PL count", "GT:PL", "0/1:0,10,20,30,40", {0}, 1},
        {"dot PL", "GT:PL", "0/1:0,10,.,30,40,50", {0}, 1},
        {"whole dot PL", "GT:PL", "0/1:.", {0}, 1},
        {"every PL negative", "GT:PL", "0/1:-10,-1,-20,-30,-40,-50", {0}, 1},
        {"one PL negative", "GT:PL", "0/1:0,10,-20,30,40,50", {0}, 1},
        {"AD count", "GT:AD:PL", "0/1:3,4:0,10,20,30,40,50", {0}, 1},
        {"no GT", "AD:PL", "3,4,0:0,10,20,30,40,50", {0}, 1},
        {"PL before GT", "PL:GT", "0,10,20,30,40,50:0/1", {0}, 1},
        {"too few columns", "GT:PL", "0/1:0,10,20,30,40,50", {0, 1}, 0, true},
        {"too many columns", "GT:PL", "0/1:0,10,20,30,40,50\t0/1:0,10,20,30,40,50", {0}, 0, true},
        {"no PL is no fault", "GT:AD", "0/1:3,4,0", {0}, 0},
        {"a second column of a known sample", "GT:PL", "0/1:0,10,20,30,40,50\tx", {0, -1}, 0},
    };
    for (const Case& c : cases) {
        Input snp(line("A", "G,<NON_REF>", c.format, c.samples), {{"G", 1}, {"<NON_REF>", 0}});
        Merged merged(snp, 1, c.sampleMap);
        EXPECT_EQ(merged.unusable, c.unusable) << c.name;
        EXPECT_EQ(merged.scratch.columnsDiffer, c.columnsDiffer) << c.name;
        // Slot 1 stays empty in every case: either no column maps to it or the line lacks that
        // column.
        EXPECT_TRUE(merged.likelihoods[1].likelihoods.empty()) << c.name;
        // Slot 0 must be empty where the only sample is at fault. A line short of its second
        // column still has a good first one, and surplus columns are left out of this check.
        if ((c.unusable > 0 || c.columnsDiffer) && c.sampleMap.size() == 1 && c.name != "too many columns") {
            EXPECT_TRUE(merged.likelihoods[0].likelihoods.empty()) << c.name;
        }
    }
    // The well-formed sample of a line that lacks the second column is
    // genotyped.
    Input shortLine(line("A", "G,<NON_REF>", "GT:PL", "0/1:0,10,20,30,40,50"), {{"G", 1}, {"<NON_REF>", 0}});
    Merged merged(shortLine, 1, {0, 1});
    // One merged alternate gives three diploid genotypes.
    EXPECT_EQ(merged.likelihoods[0].likelihoods.size(), 3u);
}

TEST(GenotypeMerge, DotAlleleDepthsAreZeros) {
    Input snp(line("A", "G,<NON_REF>", "GT:AD:DP:PL", "0/1:.:.:0,10,20,30,40,50"), {{"G", 1}, {"<NON_REF>", 0}});
    Merged merged(snp, 1);
    EXPECT_EQ(merged.unusable, 0);
    // Unlike a dot for PL, a dot for AD or DP does not make the sample unusable.
    EXPECT_EQ(merged.attributes[0].alleleDepths, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(merged.attributes[0].depth, 0);
}

// A record from upstream with two deletions that span the site: "*" is the
// one whose homozygous genotype is the most likely.
TEST(GenotypeMerge, StarTakesTheLikeliestSpanningDeletion) {
    const std::string format = "GT:PL";
    // Input alleles REF, A, AC, NON_REF; homozygous 1/1 at 2, 2/2 at 5.
    Input first(line("ACGT", "A,AC,<NON_REF>", format, "1/2:90,50,80,60,0,70,90,90,90,90"),
                {{"A", -1}, {"AC", -1}, {"<NON_REF>", 0}}, false);
    Merged a(first, 2, {0}, true);  // merged: a SNP, then "*"
    // A lower PL is more likely: 2/2 at 70 beats 1/1 at 80, so "*" reads input allele 2. The SNP
    // is not in this input and falls to NON_REF, allele 3.
    EXPECT_EQ(a.alleleMap, (std::vector<int32_t>{0, 3, 2}));
    Input second(line("ACGT", "A,AC,<NON_REF>", format, "1/2:90,50,60,60,0,70,90,90,90,90"),
                 {{"A", -1}, {"AC", -1}, {"<NON_REF>", 0}}, false);
    Merged b(second, 2, {0}, true);
    // Only the PL of 1/1 has changed, from 80 to 60, which now beats 70 and moves "*" to input
    // allele 1.
    EXPECT_EQ(b.alleleMap, (std::vector<int32_t>{0, 3, 1}));
}

TEST(GenotypeMerge, SampleAttributesWriteKeptAllelesOnly) {
    VariantContext record;
    std::vector<GenotypeLikelihoods> likelihoods(2);
    // Non-empty likelihoods are what marks a sample as genotyped; the test clears them further
    // down to switch one off.
    likelihoods[0].likelihoods = {0, -1, -2, -1, -2, -2};
    likelihoods[1].likelihoods = {0, -1, -2, -1, -2, -2};
    std::vector<GenotypeAttr> attributes(2);
    attributes[0].alleleDepths = {5, 7, 2};
    attributes[0].depth = 14;
    attributes[1].depth = 9;  // a block: no AD
    attributes[1].extraFields = {{"MIN_DP", "9"}};
    const char bases[] = "GT";
    // Length 0 marks an allele as dropped, so its depth is left out: 5,7,2 is written as 5,7.
    const std::vector<Allele> merged{{bases, 1, 0}, {bases + 1, 0, 0}};  // T dropped
    const std::vector<std::string> names{"s1", "s2"};
    // The result is the sum of the depths written, 14 + 9. The samples are listed in reverse to
    // show that values follow the index and not the place in the list.
    EXPECT_EQ(addSampleAttributes(record, names, {1, 0}, merged, likelihoods, attributes), 23);
    EXPECT_EQ(record.getFormat("s1", "AD"), (VariantContext::ValueList{"5", "7"}));
    EXPECT_EQ(record.getFormat("s1", "DP"), VariantContext::ValueList{"14"});
    // A block has no depths per allele, so its whole depth of 9 goes to REF and the kept alternate
    // gets 0.
    EXPECT_EQ(record.getFormat("s2", "AD"), (VariantContext::ValueList{"9", "0"}));
    EXPECT_EQ(record.getFormat("s2", "MIN_DP"), VariantContext::ValueList{"9"});
    // An ungenotyped sample writes nothing.
    VariantContext other;
    likelihoods[0].likelihoods.clear();
    EXPECT_EQ(addSampleAttributes(other, names, {0}, merged, likelihoods, attributes), 0);
    EXPECT_TRUE(other.getFormat("s1", "DP").empty());
}

TEST(GenotypeMerge, InfoValuesMergeByKey) {
    struct Input {
        std::string info;
        bool starts;
        // The depth to add for this input, given apart from its INFO. Where the two differ it is
        // this one that counts: DP=7 beside a 3 adds 3.
        int32_t depthSum;
    };
    struct Case {
        std::string name;
        std::vector<Input> inputs;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // For an even count the median is the upper of the middle two: -0.3, 0.5, 1.2, 2.0 gives 1.20.
    // BaseQRankSum stays an integer while all its inputs are, but RAW_MQ=3600 is written with two
    // decimals.
    const std::vector<Case> cases{
        {"worked example",
         {{"DP=20;MQRankSum=-0.5;RAW_MQ=3600", true, 20}, {"END=12", true, 12}},
         {{"DP", "32"}, {"MQRankSum", "-0.50"}, {"RAW_MQ", "3600.00"}}},
        {"median of three",
         {{"MQRankSum=1.2", true, 1}, {"MQRankSum=-0.3", true, 1}, {"MQRankSum=0.5", true, 1}},
         {{"DP", "3"}, {"MQRankSum", "0.50"}}},
        {"upper median of four",
         {{"MQRankSum=1.2", true, 1}, {"MQRankSum=-0.3", true, 1}, {"MQRankSum=0.5", true, 1},
          {"MQRankSum=2.0", true, 1}},
         {{"DP", "4"}, {"MQRankSum", "1.20"}}},
        {"integers stay integers", {{"BaseQRankSum=25", true, 0}, {"BaseQRankSum=25", true, 0}},
         {{"BaseQRankSum", "25"}, {"DP", "0"}}},
        {"one decimal makes a float", {{"BaseQRankSum=25", true, 0}, {"BaseQRankSum=25.0", true, 0}},
         {{"BaseQRankSum", "25.00"}, {"DP", "0"}}},
        {"computed keys are not taken", {{"AC=1;AF=0.5;AN=2;MLEAC=1;MLEAF=0.5;END=9;DB;ExcessHet=3", true, 6}},
         {{"DP", "6"}}},
        {"a spanning record gives only DP", {{"DP=7;MQRankSum=2", false, 3}, {"MQRankSum=1", true, 4}},
         {{"DP", "11"}, {"MQRankSum", "1"}}},
        {"no number, no value", {{"A;B=;C=1,2;D=x;E=3e", true, 5}}, {{"DP", "5"}}},
        {"a fractional depth is no depth", {{"DP=7.5", true, 5}}, {{"DP", "5"}}},
    };
    // Since it outlives each case, annotateAttributes has to leave it empty; otherwise the 32 of
    // the first case would be added to the DP of the second.
    VariantAttr info;  // kept across sites, as an engine keeps it
    for (const Case& c : cases) {
        // All inputs of a site are gathered before the record is written, as a median needs every
        // value.
        for (const Input& input : c.inputs) gatherInfo(info, input.info.c_str(), input.starts, input.depthSum);
        VariantContext record;
        annotateAttributes(record, info);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& [key, values] : record.info)
            for (const std::string& value : values) got.emplace_back(key, value);
        // The expected pairs must be listed in key order, the order in which the record's INFO is
        // walked.
        EXPECT_EQ(got, c.expected) << c.name;
    }
}
