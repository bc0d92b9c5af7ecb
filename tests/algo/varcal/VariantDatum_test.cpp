// A VCF record as a data point (its kinds, labels, QUAL, FILTER and INFO
// values), the log odds of a Phred prior, and the parameter text of a
// training resource.
#include "algo/varcal/VariantDatum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/varcal/TrainingSource.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

namespace {
// Runs tables of short VCF snippets and resource strings through the parsers and compares each
// field of the result. A VCF line goes through pointOf, which parses it into a record, sets the
// kind mask and ALT count from classifyAlleles, and only then calls parseVariantDatum for labels,
// QUAL, FILTER and INFO. The return value says whether the record is a point at all, so the tests
// assert it before they read fields. Training resources take a separate path through
// TrainingSource::parseLabels, which returns a complete source or throws std::invalid_argument.
TEST(VariantDatum, AllelesGiveKindsAndCount) {
    struct Case {
        const char* ref;
        const char* alt;
        // The union of the kinds of the ALT alleles, each judged against REF on its own: AC to
        // GT,A gives VAR_MNP for GT and VAR_INDEL for A. It is 0 when no allele has a kind.
        int mask;
        int altCount;
    } cases[] = {
        {"A", "G", VAR_SNP, 1},
        {"A", "C", VAR_SNP, 1},
        {"A", "G,T", VAR_SNP, 2},
        {"A", "AT,G", VAR_SNP | VAR_INDEL, 2},  // an indel record
        {"AT", "A", VAR_INDEL, 1},
        {"AC", "GT", VAR_MNP, 1},
        {"AC", "GT,A", VAR_MNP | VAR_INDEL, 2},
        {"A", "A", 0, 1},  // ALT = REF adds nothing
        {"a", "g", VAR_SNP, 1},
        {"A", "G,,", VAR_SNP, 3},  // empty pieces count, add nothing
        // No base run: no kind (no real ALT, no data point).
        {"A", ".", 0, 1},
        {"A", "*", 0, 1},
        {"A", "G,*", VAR_SNP, 2},
        {"A", "<DEL>", 0, 1},
        {"A", "<NON_REF>", 0, 1},
        {"A", "G,<NON_REF>", VAR_SNP, 2},
        {"A", "A[chr2:100[", 0, 1},
        {"A", "A.", 0, 1},
    };
    for (const Case& c : cases) {
        // The count is one more than the number of commas in ALT, whatever the pieces hold, so G,*
        // gives 2 although * adds no kind.
        uint16_t altCount = 0;
        EXPECT_EQ(classifyAlleles(c.ref, c.alt, &altCount), c.mask) << c.ref << " " << c.alt;
        EXPECT_EQ(altCount, c.altCount) << c.ref << " " << c.alt;
        // The count pointer is optional: with null the mask must come out the same.
        EXPECT_EQ(classifyAlleles(c.ref, c.alt, nullptr), c.mask);
    }
}

// The point made from a data line, typed as the engine types it; false
// when the record is no data point.
bool pointOf(const std::string& line, VariantDatum& point, const std::vector<std::string>& names,
             const FilterSet& ignored = {}) {
    // parseLine takes a mutable char pointer, so it works on a copy. The copy has to stay in scope
    // until parseVariantDatum has read the record.
    std::string text = line;
    VCFRecord record;
    EXPECT_EQ(VCFCache::parseLine(record, text.data()), 0) << line;
    uint16_t altCount = 0;
    point.typeMask = uint16_t(classifyAlleles(record.column(VCFRecord::REF), record.column(VCFRecord::ALT), &altCount));
    point.altCount = altCount;
    // 7 is an arbitrary contig index, handed through to point.contig, where the next test looks
    // for it.
    return parseVariantDatum(record, point, names, 7, ignored);
}

TEST(VariantDatum, RecordGivesPositionLabelsAndQual) {
    struct Case {
        const char* line;
        // Narrower than the VAR_SNP bit of the mask: A to G,T has that bit, yet snp is false
        // because there are two ALT alleles.
        bool snp;
        // True for a transition, A with G or C with T, and false for records that are not snp.
        bool ti;
        double qual;
    } cases[] = {
        {"c1\t100\t.\tA\tG\t50.5\tPASS\t.", true, true, 50.5},
        {"c1\t100\t.\tC\tT\t50\t.\t.", true, true, 50},
        {"c1\t100\t.\tc\tt\t50\t.\t.", true, true, 50},
        {"c1\t100\t.\tA\tC\t.\t.\t.", true, false, 0},  // "." reads 0
        {"c1\t100\t.\tA\tg\t1\t.\t.", true, false, 1},  // not in the same case
        {"c1\t100\t.\tA\tG,T\t1\t.\t.", false, false, 1},
        {"c1\t100\t.\tAC\tGT\t1\t.\t.", false, false, 1},
        {"c1\t100\t.\tA\tAT\t1\t.\t.", false, false, 1},
    };
    for (const Case& c : cases) {
        VariantDatum point;
        ASSERT_TRUE(pointOf(c.line, point, {})) << c.line;
        // POS is 1-based in VCF and pos is 0-based, so 100 becomes 99.
        EXPECT_EQ(point.pos, 99u);
        EXPECT_EQ(point.contig, 7);
        // A tab separates REF from ALT, so the A to C row does not contain "AC". The AC to GT row
        // alone expects a length of 2.
        EXPECT_EQ(point.refLen, std::string(c.line).find("AC") != std::string::npos ? 2u : 1u) << c.line;
        EXPECT_EQ(point.snp, c.snp) << c.line;
        EXPECT_EQ(point.ti, c.ti) << c.line;
        EXPECT_EQ(point.qual, c.qual) << c.line;
    }
}

TEST(VariantDatum, FilterDecidesWhetherARecordIsAPoint) {
    const FilterSet ignored{"LowQual", "q10"};
    struct Case {
        const char* filter;
        // Each piece between semicolons has to be PASS in any case, a dot, empty or in the ignored
        // set. One other piece drops the record: LowQual;SB fails on SB although LowQual is
        // ignored.
        bool kept;
    } cases[] = {
        {"PASS", true}, {"pass", true}, {"Pass", true}, {".", true}, {"", true},
        {"LowQual", true},  // ignored
        {"LowQual;q10", true}, {"PASS;;.", true},
        {"lowqual", false},  // the set is case-sensitive
        {"LowQual;SB", false}, {"SB", false}, {"PASSED", false},
    };
    for (const Case& c : cases) {
        VariantDatum point;
        // An empty filter leaves two tabs in a row, that is an empty FILTER column, so INFO stays
        // in its place.
        const std::string line = std::string("c1\t5\t.\tA\tG\t9\t") + c.filter + "\tDP=3";
        EXPECT_EQ(pointOf(line, point, {"DP"}, ignored), c.kept) << c.filter;
    }
}

TEST(VariantDatum, InfoValuesFlagsAbsentAndDots) {
    // The order here fixes the slots: annotations[j] belongs to names[j], wherever the key stands
    // in INFO.
    const std::vector<std::string> names{"QD", "MQ", "FS", "DB", "SOR", "X"};
    VariantDatum point;
    // MQRankSum=4 is not asked for and begins with MQ, so a match by prefix would put 4 in slot 1
    // instead of 0.
    ASSERT_TRUE(pointOf("c1\t5\t.\tA\tG\t9\tPASS\tQD=1.5;MQ=.;DB;FS=;SOR=2,3;QD=2.25;MQRankSum=4", point, names));
    ASSERT_EQ(point.annotations.size(), names.size());
    EXPECT_EQ(point.annotations[0], 2.25);  // the last of a repeated key
    EXPECT_EQ(point.annotations[1], 0.0);   // "." reads 0
    EXPECT_TRUE(std::isnan(point.annotations[2]));  // an empty value
    EXPECT_TRUE(std::isnan(point.annotations[3]));  // a flag
    EXPECT_EQ(point.annotations[4], 2.0);   // a list reads its first number
    EXPECT_TRUE(std::isnan(point.annotations[5]));  // absent
    // Missing goes with NaN, not with 0: the empty FS is missing, while the dot of MQ is a present
    // value of 0.
    EXPECT_TRUE(point.isMissing(2));
    EXPECT_FALSE(point.isMissing(1));

    // Values that read as no finite number are missing, as "nan" is; the
    // largest finite ones are kept.
    VariantDatum huge;
    // 1e400 is beyond the range of a double (about 1.8e308) and becomes missing like a written
    // infinity, while -1e308 still fits.
    ASSERT_TRUE(pointOf("c1\t5\t.\tA\tG\t9\tPASS\tQD=-inf;MQ=inf;FS=1e400;DB=nan;SOR=-1e308;X=Infinity", huge,
                        names));
    // Slot 4 is left out because SOR holds the finite value checked next.
    for (size_t j : {0, 1, 2, 3, 5}) EXPECT_TRUE(std::isnan(huge.annotations[j])) << names[j];
    EXPECT_EQ(huge.annotations[4], -1e308);

    // INFO "." and a line without an INFO column: every value missing.
    for (const char* line : {"c1\t5\t.\tA\tG\t9\tPASS\t.", "c1\t5\t.\tA\tG\t9\tPASS"}) {
        VariantDatum bare;
        ASSERT_TRUE(pointOf(line, bare, names)) << line;
        for (double v : bare.annotations) EXPECT_TRUE(std::isnan(v)) << line;
    }
}

TEST(VariantDatum, ResizeAddsZerosMarkedMissing) {
    Datum d;
    d.annotations = {1.0};
    d.missing = {false};
    // Both vectors grow together from 1 to 3. The flags tell the two filler zeros from a measured
    // 0, and the existing value keeps its own flag.
    d.resize(3);
    EXPECT_EQ(d.annotations, (std::vector<double>{1.0, 0.0, 0.0}));
    EXPECT_EQ(d.missing, (std::vector<bool>{false, true, true}));
}

TEST(VariantDatum, PhredPriorAsLog10Odds) {
    // A prior Q stands for the probability p = 1 - 10^(-Q/10), and the result is log10(p / (1 -
    // p)). For Q = 2, p is 0.369 and the odds are 0.369 / 0.631 = 0.585, whose log10 is -0.233;
    // odds below 1 give a negative value.
    EXPECT_NEAR(phredToLog10Odds(2), -0.2329234, 5e-8);
    EXPECT_NEAR(phredToLog10Odds(12), 1.1716952, 5e-8);
    EXPECT_NEAR(phredToLog10Odds(15), 1.4860446, 5e-8);
    // The largest prior a resource may give still has finite odds.
    EXPECT_TRUE(std::isfinite(phredToLog10Odds(TrainingSource::MAX_PRIOR)));
    // For large Q the log odds approach Q / 10, so 15 means a prior near 150. Much higher, a
    // probability held as a double would round to 1 and leave the odds infinite.
    EXPECT_NEAR(phredToLog10Odds(TrainingSource::MAX_PRIOR), 15.0, 0.1);
}

TEST(TrainingSource, ParameterText) {
    struct Case {
        const char* text;
        const char* name;
        // A flag that the text does not name stays false, and a prior that it does not name stays
        // 0, although a written prior=0 is refused below.
        bool known, training, bad, truth, consensus;
        double prior;
    } cases[] = {
        {"truth,known=false,training=true,truth=true,prior=15", "truth", false, true, false, true, false, 15},
        {"dbsnp,known=true,prior=2", "dbsnp", true, false, false, false, false, 2},
        {"x,bad=true,consensus=true", "x", false, false, true, false, true, 0},
        {"x,known=false,training=false,bad=false,truth=false,consensus=false", "x", false, false, false, false, false,
         0},
        {"x,known=true,known=false", "x", false, false, false, false, false, 0},  // the last wins
        {"x,", "x", false, false, false, false, false, 0},
        {"x,,truth=true,", "x", false, false, false, true, false, 0},  // empty items say nothing
        {",known=true", "", true, false, false, false, false, 0},
        {"x,prior=0.5", "x", false, false, false, false, false, 0.5},
        {"x,prior=1e3", "x", false, false, false, false, false, TrainingSource::MAX_PRIOR},  // clamped
        {"x,prior=inf", "x", false, false, false, false, false, TrainingSource::MAX_PRIOR},
    };
    for (const Case& c : cases) {
        // The text before the first comma is the name, which may be empty. The comma itself is
        // required: "x," parses, while "truth" alone is refused.
        const TrainingSource s = TrainingSource::parseLabels(c.text);
        EXPECT_EQ(s.name, c.name) << c.text;
        EXPECT_EQ(s.known, c.known) << c.text;
        EXPECT_EQ(s.training, c.training) << c.text;
        EXPECT_EQ(s.bad, c.bad) << c.text;
        EXPECT_EQ(s.truth, c.truth) << c.text;
        EXPECT_EQ(s.consensus, c.consensus) << c.text;
        EXPECT_EQ(s.prior, c.prior) << c.text;
    }
    struct Refusal {
        const char* text;
        // The whole message is compared: it quotes the offending item and then the full source
        // text. An item without "=" is quoted as if its value were empty, so training appears as
        // "training=".
        const char* message;
    } refusals[] = {
        {"truth", "cannot parse training data source truth"},
        {"", "cannot parse training data source "},
        {"x,prior=0", "invalid prior=0 in training data source x,prior=0: the prior must be a number above 0"},
        {"x,prior=-3", "invalid prior=-3 in training data source x,prior=-3: the prior must be a number above 0"},
        {"x,prior=abc", "invalid prior=abc in training data source x,prior=abc: the prior must be a number above 0"},
        {"x,prior=", "invalid prior= in training data source x,prior=: the prior must be a number above 0"},
        {"x,prior=nan", "invalid prior=nan in training data source x,prior=nan: the prior must be a number above 0"},
        {"x,prior=12q", "invalid prior=12q in training data source x,prior=12q: the prior must be a number above 0"},
        {"x,prior=1e999", "invalid prior=1e999 in training data source x,prior=1e999: the prior must be a number above 0"},
        // A label is "true" or "false", spelt so; a key is one of the six.
        {"x,training=TRUE", "invalid training=TRUE in training data source x,training=TRUE: a label is true or false"},
        {"x,known=True", "invalid known=True in training data source x,known=True: a label is true or false"},
        {"x,bad=1", "invalid bad=1 in training data source x,bad=1: a label is true or false"},
        {"x,truth=yes", "invalid truth=yes in training data source x,truth=yes: a label is true or false"},
        {"x,consensus=", "invalid consensus= in training data source x,consensus=: a label is true or false"},
        {"x,training", "invalid training= in training data source x,training: a label is true or false"},
        {"x,traning=true", "unknown key traning in training data source x,traning=true: the keys are known, "
                           "training, bad, truth, consensus and prior"},
        {"x,prior=0.5,Known=true", "unknown key Known in training data source x,prior=0.5,Known=true: the keys are "
                                   "known, training, bad, truth, consensus and prior"},
        {"x,=true", "unknown key  in training data source x,=true: the keys are known, training, bad, truth, "
                    "consensus and prior"},
    };
    for (const Refusal& r : refusals) {
        try {
            TrainingSource::parseLabels(r.text);
            // Reached when parseLabels returns instead of throwing. ADD_FAILURE does not end the
            // test, so the remaining refusals are still tried.
            ADD_FAILURE() << r.text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
}
}  // namespace
