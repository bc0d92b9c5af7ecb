// The evaluation through the real binary on small tracks made here: its
// refusals, the report's layout, the pairing of records at one position,
// one report however the run is threaded or cut, and failures that leave no
// report behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "support/TestSupport.h"

using namespace eval_test;

namespace {
// symlink_status examines the entry itself and does not follow links, so even a dangling link left
// at the output path counts as existing.
bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// Evaluation records of every kind at c1:100..700 and c2:50, with the
// comparison tracks A and B around them.
struct PairingTracks {
    // Writes the reference and the three tracks into the test's own folder, which must outlive
    // every run that uses the paths. The evaluation records carry one genotype column for the
    // default sample. The comparison tracks pass an empty sample list, so their records stop at
    // INFO.
    explicit PairingTracks(const TempDir& dir)
        : reference(write_reference(dir)),
          eval(write_track(dir, "eval",
                           {"c1\t100\t.\tA\tG\t50\t.\t.\tGT\t0/1", "c1\t200\t.\tA\tG\t50\t.\t.\tGT\t0/1",
                            "c1\t300\t.\tA\tG\t50\t.\t.\tGT\t0/1", "c1\t400\t.\tA\tG\t50\t.\t.\tGT\t0/1",
                            "c1\t500\t.\tA\tG\t50\t.\t.\tGT\t0/1", "c1\t600\t.\tA\tAT\t50\t.\t.\tGT\t0/1",
                            "c2\t50\t.\tC\tT\t50\t.\t.\tGT\t1/1"})),
          // Per position: the same alleles; another ALT of the type; another
          // type; another ALT then the same alleles; filtered; alone.
          compA(write_track(dir, "compA",
                            {"c1\t100\t.\tA\tG\t.\t.\t.", "c1\t200\t.\tA\tT\t.\t.\t.", "c1\t300\t.\tA\tAT\t.\t.\t.",
                             "c1\t400\t.\tA\tT\t.\t.\t.", "c1\t400\t.\tA\tG\t.\t.\t.",
                             "c1\t500\t.\tA\tG\t.\tLowQual\t.", "c1\t700\t.\tC\tT\t.\t.\t."},
                            {})),
          compB(write_track(dir, "compB", {"c1\t100\t.\tA\tG\t.\t.\t.", "c2\t50\t.\tC\tT\t.\t.\t."}, {})) {}

    // Paths only, handed to the binary as arguments. Members are initialised in this order,
    // whatever the order of the constructor's list, so keep the two alike.
    std::string reference, eval, compA, compB;
};

// The empty report: every table's three header lines and no rows.
const char* const EMPTY_REPORT =
    "#:GATKReport.v1.1:8\n"
    "#:GATKTable:11:0:%s:%s:%s:%s:%s:%d:%d:%d:%.2f:%d:%.2f:;\n"
    "#:GATKTable:CompOverlap:The overlap between eval and comp sites\n"
    "CompOverlap\tCompRod\tEvalRod\tJexlExpression\tNovelty\tnEvalVariants\tnovelSites\tnVariantsAtComp\tcompRate\t"
    "nConcordant\tconcordantRate\n"
    "\n"
    "#:GATKTable:30:0:%s:%s:%s:%s:%s:%d:%d:%d:%d:%.8f:%.8f:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%.2e:%.2f:%.2f:"
    "%.2e:%.2f:%.2f:;\n"
    "#:GATKTable:CountVariants:Counts different classes of variants in the sample\n"
    "CountVariants\tCompRod\tEvalRod\tJexlExpression\tNovelty\tnProcessedLoci\tnCalledLoci\tnRefLoci\tnVariantLoci\t"
    "variantRate\tvariantRatePerBp\tnSNPs\tnMNPs\tnInsertions\tnDeletions\tnComplex\tnSymbolic\tnMixed\tnNoCalls\t"
    "nHets\tnHomRef\tnHomVar\tnSingletons\tnHomDerived\theterozygosity\theterozygosityPerBp\thetHomRatio\t"
    "indelRate\tindelRatePerBp\tinsertionDeletionRatio\n"
    "\n"
    "#:GATKTable:7:0:%s:%s:%s:%s:%s:%d:%.2f:;\n"
    "#:GATKTable:IndelLengthHistogram:Indel length histogram\n"
    "IndelLengthHistogram\tCompRod\tEvalRod\tJexlExpression\tNovelty\tLength\tFreq\n"
    "\n"
    "#:GATKTable:30:0:%s:%s:%s:%s:%s:%d:%d:%d:%d:%d:%s:%s:%s:%s:%s:%d:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:;\n"
    "#:GATKTable:IndelSummary:Evaluation summary for indels\n"
    "IndelSummary\tCompRod\tEvalRod\tJexlExpression\tNovelty\tn_SNPs\tn_singleton_SNPs\tn_indels\t"
    "n_singleton_indels\tn_indels_matching_gold_standard\tgold_standard_matching_rate\tn_multiallelic_indel_sites\t"
    "percent_of_sites_with_more_than_2_alleles\tSNP_to_indel_ratio\tSNP_to_indel_ratio_for_singletons\t"
    "n_novel_indels\tindel_novelty_rate\tn_insertions\tn_deletions\tinsertion_to_deletion_ratio\tn_large_deletions\t"
    "n_large_insertions\tinsertion_to_deletion_ratio_for_large_indels\tn_coding_indels_frameshifting\t"
    "n_coding_indels_in_frame\tframeshift_rate_for_coding_indels\tSNP_het_to_hom_ratio\tindel_het_to_hom_ratio\t"
    "ratio_of_1_and_2_to_3_bp_insertions\tratio_of_1_and_2_to_3_bp_deletions\n"
    "\n"
    "#:GATKTable:20:0:%s:%s:%s:%s:%s:%d:%d:%d:%.5f:%.3f:%d:%d:%.5f:%.3f:%d:%d:%.2f:%d:%d:%s:;\n"
    "#:GATKTable:MultiallelicSummary:Evaluation summary for multi-allelic variants\n"
    "MultiallelicSummary\tCompRod\tEvalRod\tJexlExpression\tNovelty\tnProcessedLoci\tnSNPs\tnMultiSNPs\t"
    "processedMultiSnpRatio\tvariantMultiSnpRatio\tnIndels\tnMultiIndels\tprocessedMultiIndelRatio\t"
    "variantMultiIndelRatio\tnTi\tnTv\tTiTvRatio\tknownSNPsPartial\tknownSNPsComplete\tSNPNoveltyRate\n"
    "\n"
    "#:GATKTable:14:0:%s:%s:%s:%s:%s:%d:%d:%.2f:%d:%d:%.2f:%d:%d:%.2f:;\n"
    "#:GATKTable:TiTvVariantEvaluator:Ti/Tv Variant Evaluator\n"
    "TiTvVariantEvaluator\tCompRod\tEvalRod\tJexlExpression\tNovelty\tnTi\tnTv\ttiTvRatio\tnTiInComp\tnTvInComp\t"
    "TiTvRatioStandard\tnTiDerived\tnTvDerived\ttiTvDerivedRatio\n"
    "\n"
    "#:GATKTable:24:0:%s:%s:%s:%s:%s:%d:%d:%d:%d:%d:%.2f:%.2f:%.2f:%.2f:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:;\n"
    "#:GATKTable:ValidationReport:Assess site accuracy and sensitivity of callset against follow-up validation "
    "assay\n"
    "ValidationReport\tCompRod\tEvalRod\tJexlExpression\tNovelty\tnComp\tTP\tFP\tFN\tTN\tsensitivity\tspecificity\t"
    "PPV\tFDR\tCompMonoEvalNoCall\tCompMonoEvalFiltered\tCompMonoEvalMono\tCompMonoEvalPoly\tCompPolyEvalNoCall\t"
    "CompPolyEvalFiltered\tCompPolyEvalMono\tCompPolyEvalPoly\tCompFiltered\tnDifferentAlleleSites\n"
    "\n"
    "#:GATKTable:20:0:%s:%s:%s:%s:%s:%d:%d:%d:%.2f:%s:%d:%.2f:%.1f:%d:%s:%d:%.1f:%d:%s:%d:;\n"
    "#:GATKTable:VariantSummary:1000 Genomes Phase I summary of variants table\n"
    "VariantSummary\tCompRod\tEvalRod\tJexlExpression\tNovelty\tnSamples\tnProcessedLoci\tnSNPs\tTiTvRatio\t"
    "SNPNoveltyRate\tnSNPsPerSample\tTiTvRatioPerSample\tSNPDPPerSample\tnIndels\tIndelNoveltyRate\t"
    "nIndelsPerSample\tIndelDPPerSample\tnSVs\tSVNoveltyRate\tnSVsPerSample\n"
    "\n";
}  // namespace

// Each case runs the binary once and expects status 1, the exact error text and no report. The
// runs at the end cover a message checked only in part and a track that is accepted although its
// contig is foreign.
TEST(VariantEvaluator, RefusalsCarryTheirMessages) {
    TempDir dir;
    const PairingTracks tracks(dir);
    // Shared by all the runs here. The checks that it is absent hold only while no earlier run has
    // written it, so the one run that succeeds has to stay last.
    const std::string out = dir.file("report.txt");
    const std::vector<std::string> withRef = {"-r", tracks.reference};
    // One track with a contig the reference lacks, used in three roles: refused as --eval and as
    // --comp, accepted as -d.
    const std::string c3 = write_track(dir, "c3", {"c3\t10\t.\tA\tG\t.\t.\t."}, {}, "##contig=<ID=c3,length=500>\n");
    // The reference's c2 has 8000 bases, so one base more must be noticed. The track has no
    // records, which shows that the header alone decides.
    const std::string longer =
        write_track(dir, "longer", {}, {}, "##contig=<ID=c1,length=30000>\n##contig=<ID=c2,length=8001>\n");
    // Only the data file is copied. The index beside the original, named with .tbi, stays behind,
    // so this copy has valid contents but cannot be queried by region.
    const std::string unindexed = dir.file("unindexed.vcf.gz");
    std::filesystem::copy_file(tracks.eval, unindexed);
    // Never created, so that opening it fails.
    const std::string absent = dir.file("absent.vcf.gz");

    // driver holds the options of the program itself, group those of the algorithm with the output
    // path as the last plain argument, and message the whole of the error output.
    struct Case {
        std::vector<std::string> driver, group;
        std::string message;
    };
    const std::string eval = tracks.eval, a = tracks.compA, b = tracks.compB;
    // A --name stays in force for the --eval and --comp tracks after it: "--name X --eval eval
    // --eval b" names both X. Without one the names are eval and comp, whatever the files are
    // called. A -d track is named dbsnp, so "--name dbsnp --comp b" collides with it. Naming dbsnp
    // with -k supplies no track, hence the refusal for a missing comparison track.
    const std::vector<Case> cases = {
        {withRef, {"--eval", eval, "-d", a}, "VariantEvaluator: missing output file\n"},
        {withRef, {"--eval", eval, "-d", a, out, "more"}, "VariantEvaluator: extra argument after output\n"},
        {{}, {"--eval", eval, "-d", a, out}, "VariantEvaluator: missing reference\n"},
        {withRef, {"-d", a, out}, "VariantEvaluator: no evaluation track\n"},
        {withRef, {"--eval", eval, "-k", "dbsnp", out},
         "VariantEvaluator: no comparison track; give one with -d or --comp\n"},
        {withRef, {"--eval", eval, "-d", a, "--nope", out}, "VariantEvaluator: unknown option --nope\n"},
        {withRef, {"-d", a, out, "--eval"}, "VariantEvaluator: unknown option --eval without a value\n"},
        // Two tracks of one name: the first would go unevaluated.
        {withRef, {"--eval", eval, "--eval", b, "-d", a, out},
         "VariantEvaluator: two evaluation tracks named eval; give each its own --name\n"},
        {withRef, {"--name", "X", "--eval", eval, "--eval", b, "-d", a, out},
         "VariantEvaluator: two evaluation tracks named X; give each its own --name\n"},
        {withRef, {"--eval", eval, "-d", a, "--name", "dbsnp", "--comp", b, out},
         "VariantEvaluator: two comparison tracks named dbsnp; give each its own --name\n"},
        {withRef, {"--eval", eval, "--comp", a, "--comp", b, out},
         "VariantEvaluator: two comparison tracks named comp; give each its own --name\n"},
        {withRef, {"--eval", c3, "-d", a, out},
         "Contig c3 from the vcf file " + c3 + " is not present in the reference\n"
         "VariantEvaluator: Contigs in vcf " + c3 + " are not compatible with reference\n"},
        {withRef, {"--eval", eval, "--comp", c3, out},
         "Contig c3 from the vcf file " + c3 + " is not present in the reference\n"
         "VariantEvaluator: Contigs in vcf " + c3 + " are not compatible with reference\n"},
        {withRef, {"--eval", eval, "-d", longer, out},
         "Contig c2 has different size in the vcf file " + longer + " than in the reference\n"
         "VariantEvaluator: Contigs in vcf " + longer + " are not compatible with reference\n"},
        {withRef, {"--eval", absent, "-d", a, out},
         "Failed to open " + absent + ": No such file or directory\nCannot open file " + absent + "\n"},
        {withRef, {"--eval", eval, "-d", a, eval}, "Cannot write " + eval + ": it is the input file " + eval + "\n"},
        {withRef, {"--eval", eval, "-d", a, dir.file("no/report.txt")},
         "Cannot write " + dir.file("no/report.txt") + " for VariantEvaluator output: folder " + dir.file("no") +
             ": No such file or directory\n"},
        // A sharded run would count its shards alone.
        {{"-r", tracks.reference, "--shard", "c1"}, {"--eval", eval, "-d", a, out},
         "Algo VariantEvaluator does not support sharded traversal mode\n"},
    };
    // The cases are independent of each other, so expectations are used instead of assertions and
    // one wrong message does not hide the rest.
    for (const Case& c : cases) {
        const ProcessResult r = run_evaluator(c.driver, c.group);
        EXPECT_EQ(r.status, 1) << c.message;
        // Equality, not a search: a further warning or progress line on the error stream would
        // fail the case too.
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(exists(out)) << c.message;
    }
    // The reader's own refusal names the file; dbSNP may hold contigs the
    // reference lacks.
    ProcessResult r = run_evaluator(withRef, {"--eval", unindexed, "-d", a, out});
    EXPECT_EQ(r.status, 1);
    // Only the file name is looked for, so the wording of the reader's message may change without
    // touching this test.
    EXPECT_NE(r.err.find(unindexed), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    // The same file that was refused above as --eval and as --comp. This run does write the
    // report, so no check for its absence may follow.
    r = run_evaluator(withRef, {"--eval", eval, "-d", c3, out});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A track name is a column of every report row: a tab would give the rows
// one column more than their header, a line break would cut them. A blank
// keeps the columns and is taken.
TEST(VariantEvaluator, TrackNamesThatWouldBreakTheReportRowsAreRefused) {
    TempDir dir;
    const PairingTracks tracks(dir);
    const std::string out = dir.file("report.txt");
    // The first four names hold a tab, a newline or a carriage return and must be refused, on both
    // kinds of track. The last two hold a blank and must come through unchanged.
    const struct {
        std::string name, shown;  // shown: as the message quotes it; empty: taken
        // Selects the kind of track that gets the name, and with it the report column in which the
        // name is looked up.
        bool comparison;
    } cases[] = {
        {"truth\tset", "truth\\tset", true}, {"calls\tv2", "calls\\tv2", false}, {"truth\n", "truth\\n", true},
        {"truth\rset", "truth\\rset", false}, {"truth set", "", true}, {"calls v2", "", false},
    };
    for (const auto& c : cases) {
        using Args = std::vector<std::string>;
        // --name must come before the track it names. In the first form it follows --eval, so the
        // evaluation track keeps its default name and only the comparison track is renamed.
        const Args group = c.comparison ? Args{"--eval", tracks.eval, "--name", c.name, "--comp", tracks.compA, out}
                                        : Args{"--name", c.name, "--eval", tracks.eval, "-d", tracks.compA, out};
        const ProcessResult r = run_evaluator({"-r", tracks.reference}, group);
        // An empty shown marks a name that is accepted: the run must succeed, and the rows are
        // read back to see that the name did not shift the columns.
        if (c.shown.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            const auto tables = read_report(read_file(out));
            for (const auto& [table, content] : tables)
                for (const auto& row : content.rows) {
                    // A name split by the reader would make the row longer than the header, so
                    // equal sizes show that the blank was not taken for a separator.
                    EXPECT_EQ(row.size(), content.columns.size()) << table;
                    // Column 0 repeats the table's name, column 1 is CompRod and column 2 is
                    // EvalRod.
                    EXPECT_EQ(row[c.comparison ? 1 : 2], c.name) << table;
                }
            // Removes the report so that a refused case placed after an accepted one would still
            // find the path empty.
            std::filesystem::remove(out);
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.shown;
        // The message shows the control character as a backslash escape, so the refusal itself
        // stays on one line.
        EXPECT_EQ(r.err, "VariantEvaluator: invalid --name \"" + c.shown +
                             "\": a tab or a line break in it would break the report's rows\n");
        EXPECT_FALSE(exists(out)) << c.shown;
    }
}

// Checks the shape of the report with the fewest tracks: the tables present, their common leading
// columns, the row counts in their format lines and the order of the rows. No -k is given, so
// there are "all" and "novel" rows but no "known" rows.
TEST(VariantEvaluator, ReportLayoutOfOneComparisonTrack) {
    TempDir dir;
    const PairingTracks tracks(dir);
    const std::string out = dir.file("report.txt");
    const ProcessResult r = run_evaluator({"-r", tracks.reference}, {"--eval", tracks.eval, "-d", tracks.compA, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto tables = read_report(read_file(out));
    // An assertion, because the lookups by table name further down would throw on a missing table.
    ASSERT_EQ(tables.size(), 8u);
    for (const auto& [name, table] : tables) {
        // Must stop the test when it fails: the next statement forms iterators up to column 5,
        // which would run past the end of a shorter header.
        ASSERT_GE(table.columns.size(), 5u) << name;
        EXPECT_EQ(std::vector<std::string>(table.columns.begin() + 1, table.columns.begin() + 5),
                  (std::vector<std::string>{"CompRod", "EvalRod", "JexlExpression", "Novelty"}));
        // rfind with position 0 can match only at the start, so this is a prefix test. It ties the
        // key under which the table was stored to its title line.
        EXPECT_EQ(table.title.rfind("#:GATKTable:" + name + ":", 0), 0u) << table.title;
        for (const auto& row : table.rows) EXPECT_EQ(row.size(), table.columns.size()) << name;
    }
    const Table& overlap = tables.at("CompOverlap");
    // The numbers after GATKTable are columns and rows, here 11 and 2, followed by one format for
    // each column. The same line reads 11:0 in the empty report, so the row count has to follow
    // the data.
    EXPECT_EQ(overlap.format, "#:GATKTable:11:2:%s:%s:%s:%s:%s:%d:%d:%d:%.2f:%d:%.2f:;");
    ASSERT_EQ(overlap.rows.size(), 2u);
    // The five leading cells identify a row: table, comparison track, evaluation track, expression
    // and novelty.
    EXPECT_EQ(std::vector<std::string>(overlap.rows[0].begin(), overlap.rows[0].begin() + 5),
              (std::vector<std::string>{"CompOverlap", "dbsnp", "eval", "none", "all"}));
    EXPECT_EQ(std::vector<std::string>(overlap.rows[1].begin(), overlap.rows[1].begin() + 5),
              (std::vector<std::string>{"CompOverlap", "dbsnp", "eval", "none", "novel"}));
    // Twenty rows per cell, "all" before "novel".
    const Table& histogram = tables.at("IndelLengthHistogram");
    // 40 rows come from one pair of tracks: 20 lengths for "all" and 20 for "novel".
    EXPECT_EQ(histogram.format, "#:GATKTable:7:40:%s:%s:%s:%s:%s:%d:%.2f:;");
    ASSERT_EQ(histogram.rows.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(histogram.rows[i][4], i < 20 ? "all" : "novel");
        // Lengths run from -10 to 10 without 0. Within a block of twenty, index 0 gives -10, index
        // 9 gives -1, index 10 skips to 1 and index 19 gives 10.
        const int length = int(i % 20) < 10 ? int(i % 20) - 10 : int(i % 20) - 9;
        EXPECT_EQ(histogram.rows[i][5], std::to_string(length));
        // The track's one indel is c1:600 A>AT, an insertion of one base, so length 1 takes the
        // whole frequency. No track is declared known here, so the record is novel as well and
        // both blocks show the same figures.
        EXPECT_EQ(histogram.rows[i][6], length == 1 ? "1.00" : "0.00");
    }
    // Processed loci: the whole reference.
    EXPECT_EQ(tables.at("CountVariants").value("dbsnp", "eval", "all", "nProcessedLoci"), "38000");
}

// Runs the seven evaluation records against both comparison tracks and checks which records are
// paired, which pairs are concordant, and where unpaired comparison records end up. The expected
// counts can be worked out by hand from the lists in PairingTracks.
TEST(VariantEvaluator, PairsRecordsAtOnePositionTrackByTrack) {
    TempDir dir;
    const PairingTracks tracks(dir);
    const std::string out = dir.file("report.txt");
    // B is given before A so that the name order expected below cannot come from the order of the
    // arguments. Only A is declared known with -k.
    const ProcessResult r =
        run_evaluator({"-r", tracks.reference, "-t", "2"},
                      {"--eval", tracks.eval, "--name", "B", "--comp", tracks.compB, "--name", "A", "--comp",
                       tracks.compA, "-k", "A", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto tables = read_report(read_file(out));
    const Table& overlap = tables.at("CompOverlap");
    // Tracks in name order; known rows between all and novel.
    std::vector<std::string> order;
    // Comparison track, evaluation track and novelty; the expression column is left out.
    for (const auto& row : overlap.rows) order.push_back(row[1] + "/" + row[2] + "/" + row[4]);
    EXPECT_EQ(order, (std::vector<std::string>{"A/eval/all", "A/eval/known", "A/eval/novel", "B/eval/all",
                                               "B/eval/novel"}));
    // Counts are kept as text because they are compared with report cells.
    struct Expected {
        std::string comp, novelty, evals, atComp, concordant;
    };
    // A: 100 same alleles, 200 another ALT (paired, not concordant), 300
    // another type (not paired), 400 the second record with the same
    // alleles, 500 filtered (paired, not at comp); B: 100 and c2:50, and B is
    // not known.
    for (const Expected& e : std::vector<Expected>{{"A", "all", "7", "3", "2"},
                                                   {"A", "known", "4", "3", "2"},
                                                   {"A", "novel", "3", "0", "0"},
                                                   {"B", "all", "7", "2", "2"},
                                                   {"B", "novel", "7", "2", "2"}}) {
        // Names the row in a failure message, since all five rows share the expectations below.
        SCOPED_TRACE(e.comp + "/" + e.novelty);
        // Of the 7 records, A knows those at 100, 200, 400 and 500, for being paired is enough
        // even with another ALT or a filtered partner. The other three, 300, 600 and c2:50, are
        // novel. Novelty is judged for each comparison track by itself: in B's rows all 7 are
        // novel, including those that A knows.
        EXPECT_EQ(overlap.value(e.comp, "eval", e.novelty, "nEvalVariants"), e.evals);
        // For A these are 100, 200 and 400. The pair at 500 makes its record known but does not
        // count here, as the comparison record is filtered.
        EXPECT_EQ(overlap.value(e.comp, "eval", e.novelty, "nVariantsAtComp"), e.atComp);
        // A drops from 3 to 2 because the ALT at 200 differs.
        EXPECT_EQ(overlap.value(e.comp, "eval", e.novelty, "nConcordant"), e.concordant);
    }
    // Comparison records: those paired with an evaluation record, and the
    // unclaimed ones (A: 300 and 700) alone as no calls. 400's A>T was
    // claimed, though not kept, and is counted nowhere.
    const Table& validation = tables.at("ValidationReport");
    // A has 7 records and one of them, the A>T at 400, is not counted. The remaining 6 split into
    // the 3 true positives, 2 no calls and 1 filtered record checked next.
    EXPECT_EQ(validation.value("A", "eval", "all", "nComp"), "6");
    EXPECT_EQ(validation.value("A", "eval", "all", "TP"), "3");
    EXPECT_EQ(validation.value("A", "eval", "all", "CompPolyEvalNoCall"), "2");
    EXPECT_EQ(validation.value("A", "eval", "all", "CompFiltered"), "1");
    // The unclaimed records at 300 and 700. No evaluation record made them known, so they fall
    // under novel.
    EXPECT_EQ(validation.value("A", "eval", "novel", "nComp"), "2");
    EXPECT_EQ(validation.value("B", "eval", "all", "nComp"), "2");
    const Table& titv = tables.at("TiTvVariantEvaluator");
    // The A>G records at 100 to 500 and the C>T at c2:50. The insertion at 600 is no SNP and adds
    // neither a transition nor a transversion.
    EXPECT_EQ(titv.value("B", "eval", "all", "nTi"), "6");
    // B's two records, A>G at c1:100 and C>T at c2:50, are both transitions.
    EXPECT_EQ(titv.value("B", "eval", "all", "nTiInComp"), "2");
    // Of A's two unclaimed records the one at 300 is an insertion, which leaves a single
    // transition.
    EXPECT_EQ(titv.value("A", "eval", "novel", "nTiInComp"), "1");  // 700 C>T
}

// Empty input is no error. The first run must still print the headers of all the tables, and the
// second shows which tables get rows when there are comparison records but nothing to evaluate.
TEST(VariantEvaluator, EmptyTracksGiveTablesWithoutRows) {
    TempDir dir;
    const std::string reference = write_reference(dir);
    const std::string eval = write_track(dir, "eval", {}), comp = write_track(dir, "comp", {});
    const std::string out = dir.file("report.txt");
    ProcessResult r = run_evaluator({"-r", reference}, {"--eval", eval, "-d", comp, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares the whole text, so column names, formats and blank lines are all pinned here. A
    // change to the layout of a table has to be made in EMPTY_REPORT as well.
    EXPECT_EQ(read_file(out), EMPTY_REPORT);

    // Comparison records alone reach only the two evaluators of comparison
    // records.
    const std::string sites = write_track(dir, "sites", {"c1\t10\t.\tA\tG\t.\t.\t.", "c2\t20\t.\tC\tA\t.\t.\t."}, {});
    // Writes to the same path as the first run, so the report read below is the new one.
    r = run_evaluator({"-r", reference}, {"--eval", eval, "-d", sites, out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, table] : read_report(read_file(out))) {
        const bool rows = name == "TiTvVariantEvaluator" || name == "ValidationReport";
        // Two rows are the "all" and "novel" cells of the single pair of tracks.
        EXPECT_EQ(table.rows.size(), rows ? 2u : 0u) << name;
        if (name == "TiTvVariantEvaluator") {
            // One transition, A>G, and one transversion, C>A, give 1/1.
            EXPECT_EQ(table.value("dbsnp", "eval", "all", "TiTvRatioStandard"), "1.00");
        } else if (name == "ValidationReport") {
            // Both comparison records are variants with no evaluation record at their positions,
            // so each counts as missed, and as novel since nothing paired with it.
            EXPECT_EQ(table.value("dbsnp", "eval", "novel", "FN"), "2");
        }
    }
}

// Random tracks with long deletions across the step and piece borders:
// every record counted once, and one text at any thread count or piece size.
TEST(VariantEvaluator, SameReportAtAnyThreadCountOrPieceSize) {
    TempDir dir;
    const std::string reference = write_reference(dir);
    // One generator with a fixed seed serves all the tracks, so a failure can be repeated. Each
    // call of make goes on where the last one stopped: adding, removing or reordering calls
    // changes the later tracks.
    std::mt19937 random(76);
    // A mix of substitutions, insertions, deletions, several ALTs, a symbolic allele and a record
    // without ALT. The last entry has a REF of 1200 bases, long enough to reach over many
    // following records and across borders.
    const std::vector<std::string> kindList = {"A\tG",   "A\tC",      "AC\tGT", "A\tAT",
                                               "ATTTTTTTTTTTTTTTTTTTT\tA", "A\tG,T", "A\tG,AT", "A\t<DEL>",
                                               "A\t.",   std::string(1200, 'A') + "\tA"};
    const char* const genotypes[] = {"0/1", "1/1", "./.", "0/0", "1|2", "0/1:DP"};
    // Writes a track of about count records, divided between the contigs by length, and returns
    // its path with the number of records really written. For 1500 the shares are 1184 on c1 and
    // 315 on c2.
    auto make = [&](const std::string& name, int count, bool samples) {
        std::vector<std::string> lines;
        for (const auto& [contig, length] : std::vector<std::pair<std::string, uint32_t>>{{"c1", 30000}, {"c2", 8000}}) {
            uint32_t pos = 1;
            for (int i = 0; i < count * int(length) / 38000; ++i) {
                // Steps of 1 to 40 keep the positions rising and distinct, as an indexed track
                // needs sorted records.
                pos += 1 + random() % 40;
                // Keeps the longest REF inside the contig: on c1 the last start is 28700, and 1200
                // bases from there end at 29899. On c2 this can stop the loop before its share is
                // reached.
                if (pos > length - 1300) break;
                // About one record in nine is filtered.
                std::string line = contig + "\t" + std::to_string(pos) + "\t.\t" + kindList[random() % kindList.size()] +
                                   "\t50\t" + (random() % 9 == 0 ? "q10" : "PASS") + "\t.";
                // The two genotypes are drawn independently, so one sample may be missing or
                // reference where the other is variant.
                if (samples) line += std::string("\tGT\t") + genotypes[random() % 6] + "\t" + genotypes[random() % 6];
                lines.push_back(line);
            }
        }
        // The count is taken from the lines, not from the requested number, because the loop above
        // may stop early.
        return std::make_pair(write_track(dir, name, lines, samples ? std::vector<std::string>{"s1", "s2"}
                                                                      : std::vector<std::string>{}),
                              lines.size());
    };
    const auto [eval, evalRecords] = make("eval", 1500, true);
    const auto [second, secondRecords] = make("second", 400, true);
    const auto known = make("known", 1500, false).first;
    const auto truth = make("truth", 800, true).first;
    // --name other applies to the second evaluation track only: -d keeps the name dbsnp, and the
    // last --name replaces it before --comp.
    const std::vector<std::string> group = {"--eval", eval, "--name", "other", "--eval", second, "-d", known,
                                            "-k", "dbsnp", "--name", "truth", "--comp", truth};
    std::string first;
    // The first setting, one thread and the default pieces, supplies the text that the other three
    // must reproduce byte for byte.
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "1"}, {"-t", "4"}, {"-t", "3", "--shard_param", "1000/100"},
          {"-t", "2", "--shard_param", "7919/1000"}}) {
        const std::string out = dir.file("report.txt");
        std::vector<std::string> args = {"-r", reference};
        args.insert(args.end(), driver.begin(), driver.end());
        std::vector<std::string> algo = group;
        algo.push_back(out);
        const ProcessResult r = run_evaluator(args, algo);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = read_file(out);
        // A report is never empty, as its headers are always printed, so an empty string reliably
        // marks the first round. The counts need checking only then, because the later texts must
        // equal this one.
        if (first.empty()) {
            first = text;
            const auto tables = read_report(text);
            const Table& overlap = tables.at("CompOverlap");
            for (const char* comp : {"dbsnp", "truth"}) {
                // Every record is expected once, whatever its FILTER, genotype or ALT. A deletion
                // seen from two neighbouring pieces and counted twice, or a record lost at a
                // border, would change the number.
                EXPECT_EQ(overlap.value(comp, "eval", "all", "nEvalVariants"), std::to_string(evalRecords));
                EXPECT_EQ(overlap.value(comp, "other", "all", "nEvalVariants"), std::to_string(secondRecords));
            }
        } else {
            // The last driver argument, a thread count or a piece size, tells which setting
            // differed.
            EXPECT_EQ(text, first) << driver.back();
        }
    }
}

// Covers two moments of failure: input that turns out damaged in the middle of the run, and output
// that cannot be written at the end. Neither may leave a partial report that could pass for a
// complete one.
TEST(VariantEvaluator, FailuresLeaveNoReport) {
    TempDir dir;
    const std::string reference = write_reference(dir);
    // Records at every position: a file of many BGZF blocks, damaged in the
    // middle, read through its intact index.
    std::vector<std::string> lines;
    // Positions stop at 29000, within the 30000 bases of c1.
    for (int pos = 1; pos <= 29000; ++pos) lines.push_back("c1\t" + std::to_string(pos) + "\t.\tA\tG\t50\t.\t.\tGT\t0/1");
    const std::string eval = write_track(dir, "eval", lines);
    std::string bytes = read_file(eval);
    // Guards the premise of the damage below: in a much smaller file the middle could fall into
    // the header or the first block, and the run would fail while opening instead of while
    // reading.
    ASSERT_GT(bytes.size(), 40000u);
    // Inverting a byte always changes it, whatever its value, so all 64 bytes are certain to
    // differ.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = char(~bytes[i]);
    const std::string damaged = dir.file("damaged.vcf.gz");
    write_file(damaged, bytes);
    // With an index present the track opens normally, and the damage comes to light only when the
    // traversal reaches it.
    std::filesystem::copy_file(eval + ".tbi", damaged + ".tbi");
    const std::string comp = write_track(dir, "comp", {"c1\t10\t.\tA\tG\t.\t.\t."}, {});
    const std::string out = dir.file("report.txt");
    ProcessResult r = run_evaluator({"-r", reference, "-t", "2"}, {"--eval", damaged, "-d", comp, out});
    // A read error during the traversal ends with 255, unlike the refusals and write errors, which
    // end with 1.
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(damaged), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));

    // The report is written at the end: a write that fails there fails the
    // run, and the short file goes.
    const std::string command = "trap '' XFSZ; ulimit -f 1; exec \"$0\" -r \"$1\" --progress 0 --algo VariantEvaluator "
                                "--eval \"$2\" -d \"$3\" \"$4\"";
    // Uses the undamaged track, so the traversal succeeds and only the writing can fail.
    r = run_process("/bin/bash", {"-c", command, KORVINTA_BINARY, reference, eval, comp, out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("VariantEvaluator: cannot write file " + out + ", File too large\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(out));
    // Some environments do not allow device nodes. The test is then skipped from here on, after
    // the checks above have run.
    const std::string full = full_device(dir, "full");
    if (full.empty()) GTEST_SKIP() << "no device nodes here";
    r = run_evaluator({"-r", reference}, {"--eval", eval, "-d", comp, full});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("VariantEvaluator: cannot write file " + full + ", No space left on device\n"),
              std::string::npos)
        << r.err;
    // The cleanup after a failed write must spare a device: the short regular file above is gone,
    // but this entry has to remain.
    EXPECT_TRUE(exists(full));
}
