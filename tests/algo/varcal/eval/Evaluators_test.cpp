// The eight evaluators on hand-made pairs: what each counts, the values it
// prints, and merging cells as counting them together.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RecordSides.h"
#include "algo/varcal/eval/Evaluators.h"
#include "support/TestSupport.h"

using namespace eval_test;

namespace {
// Feeds pairs of an evaluation and a comparison record to the evaluators and checks the text they
// print, so number formats are tested along with the counts. Lines become pairs in make_pairs,
// count folds these into one cell through update, and row_values turns a printed row into a map
// from column name to text; values_of chains the three. A cell starts null and is made by update
// once the evaluator takes up a record, so null means that nothing was counted, and a cell has to
// be non-null before it is printed or merged. Evaluators are const throughout; counts live in the
// cell.
const uint64_t PROCESSED_LOCI = 1000;

// The evaluator of that name among the eight.
class EvaluatorSet {
public:
    // Passes the address of the loci member rather than its value, so the evaluators depend on
    // this object and must not be used after it is gone.
    EvaluatorSet() : all(makeEvaluators(&loci)) {}
    // The reference points into the set, which must outlive it. A name that matches none throws,
    // which fails the test at once instead of leaving nothing valid to return.
    const VariantEvaluator::Evaluator& get(const std::string& name) const {
        for (const auto& evaluator : all)
            if (evaluator->getName() == name) return *evaluator;
        throw std::runtime_error("no evaluator " + name);
    }

    // Has to stay declared before all: members are initialised in declaration order, and
    // makeEvaluators is given this one's address. The value 1000 is the numerator or denominator
    // of the per-locus rates expected below.
    uint64_t loci = PROCESSED_LOCI;
    std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> all;
};

// The pairs of (evaluation line, comparison line), "" for no record.
std::vector<std::unique_ptr<LinePair>> make_pairs(const std::vector<std::pair<std::string, std::string>>& lines) {
    // Each pair has its own heap allocation, so growth of the vector moves the pointers and leaves
    // the LinePair objects at their addresses.
    std::vector<std::unique_ptr<LinePair>> pairs;
    for (const auto& [eval, comp] : lines) pairs.push_back(std::make_unique<LinePair>(eval, comp));
    return pairs;
}

VariantEvaluator::Cell count(const VariantEvaluator::Evaluator& evaluator,
                             const std::vector<std::unique_ptr<LinePair>>& pairs) {
    // Stays null until an update makes it; callers test the returned cell as a bool to see whether
    // anything counted.
    VariantEvaluator::Cell cell;
    for (const auto& pair : pairs) evaluator.update(cell, pair->pair);
    return cell;
}

// The printed values of a row by column name.
std::map<std::string, std::string> row_values(const VariantEvaluator::Evaluator& evaluator,
                                              const VariantEvaluator::Cell& cell, int row = 0) {
    std::map<std::string, std::string> values;
    // A null cell cannot be dereferenced for printing. The failure is recorded and an empty map
    // returned, on which a caller's at() then throws.
    if (!cell) {
        ADD_FAILURE() << evaluator.getName() << " counted nothing";
        return values;
    }
    std::string text;
    evaluator.printRow(text, *cell, row);
    const std::vector<std::string> fields = split_text(text, '\t');
    const auto& columns = evaluator.getColumns();
    // A printed row splits into one field more than there are columns. The first field belongs to
    // no column, so column i is read from field i + 1.
    EXPECT_EQ(fields.size(), columns.size() + 1) << text;
    // The second bound matters when the size check above has failed: EXPECT_EQ does not stop the
    // function, and a short row must not be read past its end.
    for (size_t i = 0; i < columns.size() && i + 1 < fields.size(); ++i) values[columns[i].name] = fields[i + 1];
    return values;
}

std::map<std::string, std::string> values_of(const VariantEvaluator::Evaluator& evaluator,
                                             const std::vector<std::pair<std::string, std::string>>& lines) {
    // The temporary pairs live until the end of the full return expression, so they outlast both
    // the counting and the printing.
    return row_values(evaluator, count(evaluator, make_pairs(lines)));
}

// A deletion of n bases after an A.
std::string deletion(int n) { return site("A" + std::string(size_t(n), 'C'), "A"); }
}  // namespace

TEST(Evaluators, CountVariantsClassesOfRecords) {
    const EvaluatorSet set;
    // Genotypes are counted per sample and records per site: eight one-sample records and one with
    // three samples give 7 + 2 + 1 + 1 = 11 genotypes. The class columns add up to 8 while
    // nVariantLoci is 7, so the variant total cannot be taken as their sum. The rates use the 1000
    // loci: 7 / 1000 = 0.007, and per base 1000 / 7 = 142.857.
    const auto values = values_of(set.get("CountVariants"),
                                  {{site("A", "AT"), ""},
                                   {site("A", "TT"), ""},
                                   {site("A", "G,T", "1/2"), ""},
                                   {site("A", "G,AT", "1/2"), ""},
                                   {site("AC", "GT", "0/1"), ""},
                                   {site("ACG", "A", "1/1"), ""},
                                   {site("A", "<DEL>", "0/1"), ""},
                                   {site("A", ".", "0/0"), ""},
                                   {site("A", "G", "./.\t0/1\t0/0"), ""}});
    const std::map<std::string, std::string> expected = {
        {"nProcessedLoci", "1000"}, {"nCalledLoci", "9"},  {"nRefLoci", "1"},     {"nVariantLoci", "7"},
        {"nSNPs", "2"},             {"nMNPs", "1"},        {"nInsertions", "1"},  {"nDeletions", "1"},
        {"nComplex", "1"},          {"nSymbolic", "1"},    {"nMixed", "1"},       {"nNoCalls", "1"},
        {"nHets", "7"},             {"nHomRef", "2"},      {"nHomVar", "1"},      {"nHomDerived", "0"},
        // The SNP 1/2, the MNP 0/1 and the SNP with one 0/1 among its samples.
        {"nSingletons", "3"},       {"variantRate", "0.00700000"}, {"variantRatePerBp", "142.85714286"},
        {"heterozygosity", "7.00e-03"}, {"heterozygosityPerBp", "142.86"}, {"hetHomRatio", "7.00"},
        {"indelRate", "3.00e-03"},  {"indelRatePerBp", "333.33"}, {"insertionDeletionRatio", "1.00"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(values.at(name), value) << name;

    // Denominators of 0 divide by 1: 5 hets and no hom-var give 5.00.
    std::vector<std::pair<std::string, std::string>> hets(5, {site("A", "G"), ""});
    const auto onlyHets = values_of(set.get("CountVariants"), hets);
    EXPECT_EQ(onlyHets.at("hetHomRatio"), "5.00");
    EXPECT_EQ(onlyHets.at("insertionDeletionRatio"), "0.00");
    // With no indel the divisor is taken as 1, so the figure is 1000 / 1, the same as one indel
    // would give.
    EXPECT_EQ(onlyHets.at("indelRatePerBp"), "1000.00");
}

TEST(Evaluators, IndelLengthHistogramTwentyRowsOfSimpleIndels) {
    const EvaluatorSet set;
    const VariantEvaluator::Evaluator& histogram = set.get("IndelLengthHistogram");
    // One row for each length from -10 to 10 except 0, with deletions negative. The row count is
    // fixed and does not depend on which lengths occurred.
    EXPECT_EQ(histogram.getRowCount(), 20);
    // Not counted: an 11-base deletion, a complex indel, two ALT alleles,
    // other first bases, a SNP; without any counted record there is no cell.
    EXPECT_FALSE(count(histogram, make_pairs({{deletion(11), ""},
                                              {site("ACG", "AT"), ""},
                                              {site("A", "AT,ATT"), ""},
                                              {site("A", "CT"), ""},
                                              {site("A", "G"), ""}})));
    const auto pairs = make_pairs({{deletion(1), ""}, {deletion(1), ""}, {deletion(10), ""}, {site("A", "ACG"), ""},
                                   {site("T", "TAAAAAAAAAA"), ""}, {site("A", "AT,ATT"), ""}});
    // Five of the six records count, since the site with two ALT alleles is passed over. The two
    // 1-base deletions give 2 / 5 = 0.40 and the other three lengths 1 / 5 = 0.20 each.
    const VariantEvaluator::Cell cell = count(histogram, pairs);
    std::vector<std::string> lengths;
    double sum = 0;
    for (int row = 0; row < 20; ++row) {
        // All rows are printed from the same cell; the row index selects the length.
        const auto values = row_values(histogram, cell, row);
        lengths.push_back(values.at("Length"));
        sum += std::stod(values.at("Freq"));
        const std::string freq = values.at("Freq");
        if (values.at("Length") == "-1") EXPECT_EQ(freq, "0.40");
        else if (values.at("Length") == "-10" || values.at("Length") == "2" || values.at("Length") == "10")
            EXPECT_EQ(freq, "0.20");
        else
            EXPECT_EQ(freq, "0.00") << values.at("Length");
    }
    EXPECT_EQ(lengths, (std::vector<std::string>{"-10", "-9", "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1", "1",
                                                 "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    // The frequencies add up to 1 because the divisor is the number of counted records. Had the
    // skipped site been in it, the sum would be 5 / 6.
    EXPECT_DOUBLE_EQ(sum, 1.0);
}

TEST(Evaluators, IndelSummaryCountsEveryAllele) {
    const EvaluatorSet set;
    // Alleles are counted, not records: A to AT,ATTT adds two insertions and A to G,T two SNPs,
    // giving 4 indels and 3 SNPs. Only the 2-base deletion is matched by a comparison record, so 3
    // of 4 indels are novel, 75.00. One of the three indel sites has two ALT alleles, 33.33. The
    // genotype ratios go by record: three het indels and no hom give 3 / 1 = 3.00, the divisor 0
    // being taken as 1.
    const auto values = values_of(set.get("IndelSummary"),
                                  {{deletion(11), ""},
                                   {deletion(2), site("ACC", "A")},
                                   {site("A", "AT,ATTT", "1/2"), ""},
                                   {site("A", "G,T", "1/1"), ""},
                                   {site("A", "C"), ""},
                                   {site("A", "<DEL>"), ""}});
    const std::map<std::string, std::string> expected = {
        {"n_SNPs", "3"}, {"n_singleton_SNPs", "1"}, {"n_indels", "4"}, {"n_singleton_indels", "4"},
        {"n_multiallelic_indel_sites", "1"}, {"percent_of_sites_with_more_than_2_alleles", "33.33"},
        {"SNP_to_indel_ratio", "0.75"}, {"SNP_to_indel_ratio_for_singletons", "0.25"},
        {"n_novel_indels", "3"}, {"indel_novelty_rate", "75.00"}, {"n_insertions", "2"}, {"n_deletions", "2"},
        {"n_large_deletions", "1"}, {"n_large_insertions", "0"}, {"insertion_to_deletion_ratio_for_large_indels", "0.00"},
        {"frameshift_rate_for_coding_indels", "0.00"}, {"SNP_het_to_hom_ratio", "1.00"},
        {"indel_het_to_hom_ratio", "3.00"}, {"ratio_of_1_and_2_to_3_bp_insertions", "1.00"},
        {"ratio_of_1_and_2_to_3_bp_deletions", "1.00"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(values.at(name), value) << name;
    // Made before the type is looked at: a symbolic record alone has a row.
    EXPECT_TRUE(count(set.get("IndelSummary"), make_pairs({{site("A", "<DEL>"), ""}})));
}

TEST(Evaluators, MultiallelicSummaryOfSnpAndIndelSites) {
    const EvaluatorSet set;
    // The mixed site G,AT counts neither as a SNP nor as an indel site, which leaves 3 SNP sites,
    // 2 of them multiallelic (0.667). nTi and nTv take the alleles of those two alone: A to G and
    // C to T against A to T and C to A, so the plain A to G site does not raise nTi to 3. A
    // comparison with G alone knows G,T partially, while A,T knows T,A completely because allele
    // order does not matter.
    const auto values = values_of(set.get("MultiallelicSummary"),
                                  {{site("A", "G,T", "1/2"), site("A", "G")},
                                   {site("C", "T,A"), site("C", "A,T")},
                                   {site("A", "AT,ATT"), ""},
                                   {site("A", "G"), ""},
                                   {site("A", "G,AT"), ""}});
    const std::map<std::string, std::string> expected = {
        {"nProcessedLoci", "1000"}, {"nSNPs", "3"}, {"nMultiSNPs", "2"}, {"processedMultiSnpRatio", "0.00200"},
        {"variantMultiSnpRatio", "0.667"}, {"nIndels", "1"}, {"nMultiIndels", "1"},
        {"variantMultiIndelRatio", "1.000"}, {"nTi", "2"}, {"nTv", "2"}, {"TiTvRatio", "1.00"},
        {"knownSNPsPartial", "1"}, {"knownSNPsComplete", "1"}, {"SNPNoveltyRate", "0.00"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(values.at(name), value) << name;
}

TEST(Evaluators, VariantSummaryCategoriesAndSamples) {
    const EvaluatorSet set;
    const VariantEvaluator::Evaluator& summary = set.get("VariantSummary");
    // The limit between INDEL and SV lies between 50 and 51 changed bases.
    EXPECT_EQ(VariantSummary::category(LinePair(deletion(50), "").pair.eval), VariantSummary::INDEL);
    EXPECT_EQ(VariantSummary::category(LinePair(deletion(51), "").pair.eval), VariantSummary::SV);
    // The second allele is 52 bases against a REF of 1, an insertion of 51. That one allele makes
    // the record an SV although the first inserts a single base.
    EXPECT_EQ(VariantSummary::category(LinePair(site("A", "AT," + std::string(52, 'A')), "").pair.eval),
              VariantSummary::SV);
    EXPECT_EQ(VariantSummary::category(LinePair(site("A", "<INS>"), "").pair.eval), VariantSummary::SV);
    EXPECT_EQ(VariantSummary::category(LinePair(site("AC", "GT"), "").pair.eval), VariantSummary::NONE);

    // Sites only: one sample, every variant counted for it.
    const auto sitesOnly = values_of(summary, {{site("A", "G", ""), site("A", "G")}, {site("C", "A", ""), ""},
                                               {deletion(11), ""}, {deletion(51), ""}});
    const std::map<std::string, std::string> expected = {
        {"nSamples", "1"}, {"nProcessedLoci", "1000"}, {"nSNPs", "2"}, {"TiTvRatio", "1.00"},
        {"SNPNoveltyRate", "50.00"}, {"nSNPsPerSample", "2"}, {"TiTvRatioPerSample", "1.00"},
        {"SNPDPPerSample", "0.0"}, {"nIndels", "1"}, {"IndelNoveltyRate", "100.00"}, {"nIndelsPerSample", "1"},
        {"nSVs", "1"}, {"nSVsPerSample", "1"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(sitesOnly.at(name), value) << name;

    // The sample records grow with the first record of more samples; only
    // HET, HOM_VAR and unparsed samples count, DP where FORMAT has it.
    const auto samples = make_pairs({{site("A", "G", "0/1"), ""},
                                     {"c1\t100\t.\tA\tG\t50\t.\t.\tGT:DP\t0/0:3\t1/1:4\t./.:0", ""},
                                     {"c1\t100\t.\tA\tC\t50\t.\t.\tGT:DP\t0/1:5\t0/1:6\t1|1:7", ""}});
    // The first record has one sample and the later ones three, so the per-sample counts must grow
    // without losing what the first sample already holds. Its het SNP from record one is part of
    // its total of 2.
    const auto grown = row_values(summary, count(summary, samples));
    EXPECT_EQ(grown.at("nSamples"), "3");
    // The mean 5 / 3 = 1.67 prints as 1: it is cut to a whole number, not rounded.
    EXPECT_EQ(grown.at("nSNPsPerSample"), "1");   // (2 + 2 + 1) / 3
    // The first record has no DP in FORMAT, so the first sample has 2 SNPs but only 1 with a
    // depth. The mean 4 / 3 prints with one decimal.
    EXPECT_EQ(grown.at("SNPDPPerSample"), "1.3");  // (1 + 2 + 1) / 3
    // Samples' ti/tv: 1/1, 1/1, 0/1, averaged over three.
    EXPECT_EQ(grown.at("TiTvRatioPerSample"), "0.67");
}

TEST(Evaluators, TiTvAndValidationOfComparisonRecordsAlone) {
    const EvaluatorSet set;
    // A comparison record that no evaluation record claimed: only these two
    // evaluators count it.
    const auto unclaimed = make_pairs({{"", site("A", "G", "")}, {"", site("A", "T", "")}});
    for (const auto& evaluator : set.all) {
        const bool counts = evaluator->getName() == std::string("TiTvVariantEvaluator") ||
                            evaluator->getName() == std::string("ValidationReport");
        // A null cell converts to false, so this tells an evaluator that ignored both records from
        // one that counted them, whatever the counts are.
        EXPECT_EQ(bool(count(*evaluator, unclaimed)), counts) << evaluator->getName();
    }
    // The comparison holds A to G and A to T, one transition and one transversion, so its own
    // ratio is 1.00. The evaluation columns stay at 0 because no pair has an evaluation record.
    const auto titv = row_values(set.get("TiTvVariantEvaluator"), count(set.get("TiTvVariantEvaluator"), unclaimed));
    EXPECT_EQ(titv.at("nTi"), "0");
    EXPECT_EQ(titv.at("nTiInComp"), "1");
    EXPECT_EQ(titv.at("nTvInComp"), "1");
    EXPECT_EQ(titv.at("TiTvRatioStandard"), "1.00");
    EXPECT_EQ(titv.at("tiTvRatio"), "0.00");

    // A comparison record without genotypes counts as poly when it has an ALT, and 0/0 makes it
    // mono. A missing or filtered evaluation call is an FN at a poly site, hence 2, while the
    // missing call at the mono site is the TN. So sensitivity is 1 / (1 + 2) = 33.33 and
    // specificity 1 / (1 + 1) = 50.00. The filtered comparison record goes into nComp and
    // CompFiltered but into none of TP, FP, FN and TN.
    const auto validation = values_of(set.get("ValidationReport"),
                                      {{"", site("A", "G", "")},                  // poly, no call
                                       {site("A", "G"), site("A", "G", "")},      // poly, poly: TP
                                       {site("A", "G"), site("A", "G", "0/0")},   // mono, poly: FP
                                       {"", site("A", "G", "0/0")},               // mono, no call
                                       {site("A", "G", "0/1", "q10"), site("A", "G", "")},      // poly, filtered
                                       {site("A", "G"), site("A", "G", "", "LowQual")}});       // comp filtered
    const std::map<std::string, std::string> expected = {
        {"nComp", "6"}, {"TP", "1"}, {"FP", "1"}, {"FN", "2"}, {"TN", "1"}, {"sensitivity", "33.33"},
        {"specificity", "50.00"}, {"PPV", "50.00"}, {"FDR", "50.00"}, {"CompMonoEvalNoCall", "1"},
        {"CompMonoEvalFiltered", "0"}, {"CompMonoEvalMono", "0"}, {"CompMonoEvalPoly", "1"},
        {"CompPolyEvalNoCall", "1"}, {"CompPolyEvalFiltered", "1"}, {"CompPolyEvalPoly", "1"},
        {"CompFiltered", "1"}, {"nDifferentAlleleSites", "0"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(validation.at(name), value) << name;
    // Empty rows give the full rates.
    const auto empty = values_of(set.get("ValidationReport"), {{"", site("A", ".", "")}});
    // Without an evaluation record there is no TP and no FP, so the sensitivity and the PPV have
    // nothing to divide by. They read 100.00, and the FDR reads 0.00.
    EXPECT_EQ(empty.at("sensitivity"), "100.00");
    EXPECT_EQ(empty.at("specificity"), "100.00");
    EXPECT_EQ(empty.at("PPV"), "100.00");
    EXPECT_EQ(empty.at("FDR"), "0.00");
}

TEST(Evaluators, CompOverlapCountsUnfilteredComparisonRecords) {
    const EvaluatorSet set;
    // Being at a comparison site needs an unfiltered comparison record, not equal alleles: the
    // first three pairs qualify, 3 / 5 = 60.00. The LowQual record counts as absent, so its pair
    // is novel together with the last one. The concordant rate is taken over the three sites, not
    // over all five records: 2 / 3 = 66.67.
    const auto values = values_of(set.get("CompOverlap"), {{site("A", "G"), site("A", "G")},
                                                           {site("A", "G"), site("G", "A")},
                                                           {site("A", "G"), site("A", "T")},
                                                           {site("A", "G"), site("A", "G", "", "LowQual")},
                                                           {site("A", "G"), ""}});
    const std::map<std::string, std::string> expected = {
        {"nEvalVariants", "5"}, {"novelSites", "2"}, {"nVariantsAtComp", "3"}, {"compRate", "60.00"},
        {"nConcordant", "2"}, {"concordantRate", "66.67"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(values.at(name), value) << name;
}

// Counting in two cells and merging them prints what counting in one does,
// for every evaluator, also when the cells hold different sample counts.
TEST(Evaluators, MergedCellsPrintAsOneCount) {
    const EvaluatorSet set;
    // The pairs mix one, two and three samples, a comparison record alone, a filtered record and a
    // deletion of SV size. A cut at 3 leaves at most two samples per record in the first cell and
    // three in the second, so merge has to widen the first.
    const auto pairs = make_pairs({{site("A", "G"), site("A", "G")},
                                   {site("A", "G,T", "1/2\t0/1"), site("A", "T")},
                                   {deletion(2), ""},
                                   {site("A", "AT", "1/1\t0/0\t0/1"), site("A", "AT")},
                                   {"", site("C", "T", "")},
                                   {site("AC", "GT", "0/0", "q10"), ""},
                                   {deletion(60), site("AC", "A")}});
    for (const auto& evaluator : set.all) {
        // Names the evaluator in a failure message, which would otherwise give just the cut and
        // the row.
        SCOPED_TRACE(evaluator->getName());
        const VariantEvaluator::Cell whole = count(*evaluator, pairs);
        // Both ends are included: cut 0 puts every pair in the second cell and the last cut puts
        // every pair in the first, which covers merging with an empty side.
        for (size_t cut = 0; cut <= pairs.size(); ++cut) {
            VariantEvaluator::Cell first, second;
            for (size_t i = 0; i < pairs.size(); ++i) evaluator->update(i < cut ? first : second, pairs[i]->pair);
            // merge needs two cells that exist. When the first is still null the second is moved
            // into its place, and when the second is null the first is already the whole count.
            if (!first) first = std::move(second);
            else if (second) evaluator->merge(first, second);
            // Has to be an ASSERT: the rows below dereference both cells, and a mismatch would
            // mean reading through a null one.
            ASSERT_EQ(bool(first), bool(whole));
            if (!whole) continue;
            // Each row is compared, so the histogram is checked in all 20 of its rows. The
            // comparison is on printed text, which means that cells may differ inside as long as
            // they print alike.
            for (int row = 0; row < evaluator->getRowCount(); ++row) {
                std::string merged, counted;
                evaluator->printRow(merged, *first, row);
                evaluator->printRow(counted, *whole, row);
                EXPECT_EQ(merged, counted) << "cut " << cut << " row " << row;
            }
        }
    }
}
