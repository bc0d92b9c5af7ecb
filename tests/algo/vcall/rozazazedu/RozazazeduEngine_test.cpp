// The haplotype caller's engine in process, step by step on hand-made
// reads: what the activity pass counts as evidence, where a region's
// padded span ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/Haplotype.h"
#include "algo/vcall/HaplotypeTestSupport.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "readdata/RecordBuilder.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace {
// The reference haplotype's CIGAR uses the operator table of a run.
const bool engineOperatorsBuilt = (init_cigar_operators(), true);

// An engine over the slice's reference with no reads in its cache and one
// sample; the piece is chr20 whole, its own interval.
struct InProcess {
    explicit InProcess(std::vector<std::string> options = {}) {
        ctx.ref = &ref;
        ctx.cache = &cache;
        std::vector<std::string> args{"Rozazazedu"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.file("out.vcf.gz"));
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        algo = std::make_unique<Rozazazedu>(&ctx, int(argv.size()), argv.data());
        algo->header.addSample("S1");
        contig = Contig{"chr20", 0, 15000};
        interval = Interval{"chr20", 0, 15000};
        ctx.contig = &contig;
        ctx.piece = ShardPiece{"chr20", 0, 15000, 0, 0, &interval};
        engine = std::make_unique<Rozazazedu::Engine>(&ctx, algo.get());
        engine->interval = &interval;
        group.sample_no = 0;
    }
    std::string bases(uint32_t from, uint32_t to) {
        std::string text(to - from, ' ');
        text.resize(size_t(ref.fetch("chr20", from, to, text.data())));
        return text;
    }
    // count reads of 60 reference bases from start, through spec's changes.
    void add_reads(int count, RecordSpec spec, const std::string& seq) {
        for (int k = 0; k < count; ++k) {
            spec.name = "r" + std::to_string(views.size());
            spec.seq = seq;
            BamRecord record = make_record(spec);
            views.push_back(std::make_unique<BAMRead>(&record, &group, false));
            engine->reads.push_back(views.back().get());
        }
    }
    // The activity of [from, to) from the reads added: probabilities and
    // depths per position.
    void activity(uint32_t from, uint32_t to) {
        Rozazazedu::Engine& e = *engine;
        e.resetPositionBuffers(to - from);
        e.refBuffer.resize(to - from);
        ref.fetch("chr20", from, to, e.refBuffer.data());
        e.refStart = from;
        e.refEnd = to;
        e.addActivityEvidence(from, to);
        depth.assign(e.coverage.begin(), e.coverage.begin() + (to - from));
        for (uint32_t& d : depth) d &= 0x7fffffffu;
        e.calcActiveProbabilities(from, to);
    }

    TempDir dir;
    FastaReference ref{test_data("ref_slice.fa").c_str()};
    ReadCache cache{std::vector<BamImpl*>()};
    ShardContext ctx;
    Contig contig;
    Interval interval;
    ReadGroup group;
    std::unique_ptr<Rozazazedu> algo;
    std::unique_ptr<Rozazazedu::Engine> engine;
    std::vector<std::unique_ptr<BAMRead>> views;
    std::vector<uint32_t> depth;
};

}  // namespace

// Ten reads over [1000, 1060) that all carry one change at 1052 (a
// mismatch, or a 1-base deletion after it), with the read fields and the
// option of each case.
TEST(RozazazeduEngine, ActivityEvidenceOfReadFields) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        uint8_t mapq;
        int32_t isize;
        bool deletion;
        char quality;  // of the changed base, Phred+33
        bool active;
        uint32_t depth;
    };
    const std::vector<Case> cases{
        {"mapq 20", {}, 20, 0, false, 'I', true, 10},
        {"mapq 19", {}, 19, 0, false, 'I', false, 0},
        {"fragment of 150", {}, 60, 150, false, 'I', true, 10},
        // A forward read of a 50-base fragment reads adapter from 1051 on.
        {"fragment of 50", {}, 60, 50, false, 'I', false, 0},
        {"quality at the limit", {}, 60, 0, false, '+', false, 10},  // 10, min_base_qual 10
        {"quality above the limit", {}, 60, 0, false, ',', true, 10},
        {"deletion, min_base_qual 29", {"--min_base_qual", "29"}, 60, 0, true, 'I', true, 10},
        {"deletion, min_base_qual 30", {"--min_base_qual", "30"}, 60, 0, true, 'I', false, 10},
    };
    for (const Case& c : cases) {
        InProcess run(c.options);
        const std::string ref = run.bases(1000, 1061);
        RecordSpec spec;
        spec.tid = 0;
        spec.pos = 1000;
        spec.mapq = c.mapq;
        std::string seq = ref.substr(0, 60), qual(60, 'I');
        if (c.deletion) {
            spec.cigar = "53M1D7M";
            seq = ref.substr(0, 53) + ref.substr(54, 7);
        } else {
            spec.cigar = "60M";
            seq[52] = seq[52] == 'A' ? 'C' : 'A';
            qual[52] = c.quality;
        }
        spec.qual = qual;
        if (c.isize != 0) {
            spec.flag = 0x1 | 0x2 | 0x20;
            spec.mtid = 0;
            spec.mpos = 1000;
            spec.isize = c.isize;
        }
        run.add_reads(10, spec, seq);
        run.activity(1000, 1060);
        const uint32_t at = c.deletion ? 53 : 52;
        EXPECT_EQ(run.engine->probabilities[at] > 0.5, c.active) << c.what << " " << run.engine->probabilities[at];
        EXPECT_EQ(run.depth[at], c.depth) << c.what;
        // Where the reads agree with the reference nothing is active.
        EXPECT_EQ(run.engine->probabilities[10], 0.0) << c.what;
    }
}

// X is the region padded by 100 bases inside the contig. Which regions
// reach processRegion is the piece's ownership's choice (RegionOwnership):
// a region past the piece's end is processed as any other.
TEST(RozazazeduEngine, RegionSpans) {
    InProcess run({"--assemble_mode", "5"});
    rozazazedu_debug_regions().parse("Rozazazedu", "*");
    run.ctx.piece = ShardPiece{"chr20", 0, 1000, 0, 0, &run.interval};
    Rozazazedu::Engine& e = *run.engine;
    e.doneStart = e.doneEnd = 0;
    testing::internal::CaptureStderr();
    e.processRegion({"chr20", 0, 300});
    e.processRegion({"chr20", 900, 1000});
    e.processRegion({"chr20", 1000, 1100});
    run.ctx.piece = ShardPiece{"chr20", 14000, 15000, 0, 0, &run.interval};
    e.doneStart = e.doneEnd = 14000;
    e.processRegion({"chr20", 14800, 15000});
    const std::string err = testing::internal::GetCapturedStderr();
    rozazazedu_debug_regions().parse("Rozazazedu", "");
    EXPECT_EQ(err,
              "@chr20:1-300 chr20:1-400\n"
              "@chr20:901-1000 chr20:801-1100\n"
              "@chr20:1001-1100 chr20:901-1200\n"
              "@chr20:14801-15000 chr20:14701-15000\n");
}

// Assemble mode 1 takes the feature-graph assembler where the region's
// least mean depth reaches resample_depth, else the read-threading one.
TEST(RozazazeduEngine, AssembleModeOneChoosesByDepth) {
    for (const char* depth : {"0", "1"}) {
        InProcess run({"--assemble_mode", "1", "--resample_depth", depth});
        rozazazedu_debug_regions().parse("Rozazazedu", "*#4");
        testing::internal::CaptureStderr();
        run.engine->processRegion({"chr20", 2000, 2100});
        const std::string err = testing::internal::GetCapturedStderr();
        rozazazedu_debug_regions().parse("Rozazazedu", "");
        const bool featureGraph = std::string(depth) == "0";
        EXPECT_NE(err.find(featureGraph ? "doFeatureAssemble=t doHCAssemble=f" : "doFeatureAssemble=f doHCAssemble=t"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("extened active region chr20:1901-2200"), std::string::npos);
    }
}

// The limit on alternative alleles: with M = 1 and scores -5, -2, -2 the
// allele first scoring -2 stays, with its column of the allele table; in
// gvcf mode NON_REF takes no part in the ranking and stays after the kept
// real allele, so M = 1 keeps one real allele.
TEST(RozazazeduEngine, AlleleLimitKeepsTheBestRealAlleles) {
    const char bases[] = "ACGT";
    for (const bool gvcf : {false, true}) {
        std::vector<std::string> options{"--max_alt_alleles", "1"};
        if (gvcf) options.insert(options.end(), {"--emit_mode", "gvcf"});
        InProcess run(options);
        Rozazazedu::Engine& e = *run.engine;
        e.siteAlleles = {Allele{bases, 1, 0}, Allele{bases + 1, 1, 0}, Allele{bases + 2, 1, 0}};
        e.scores = {0, -5, -2, -2};
        std::vector<std::vector<int>> lists{{0}, {1}, {2}, {3}};
        if (gvcf) {
            e.siteAlleles.push_back(non_ref_allele());
            e.scores.push_back(0);
            lists.push_back({});
        }
        const size_t alleles = e.siteAlleles.size() + 1;
        e.alleleTable.clear();
        for (int row = 0; row < 2; ++row)
            for (size_t l = 0; l < alleles; ++l) e.alleleTable.push_back(row * 10 + double(l));
        e.limitAlleles(lists);
        const size_t kept = gvcf ? 2 : 1;
        ASSERT_EQ(e.siteAlleles.size(), kept) << gvcf;
        EXPECT_EQ(e.siteAlleles[0].bases, bases + 1) << gvcf;
        if (gvcf) {
            EXPECT_TRUE(isNonRefAllele(e.siteAlleles[1]));
        }
        std::vector<double> expected{0, 2, 10, 12};
        if (gvcf) expected = {0, 2, 4, 10, 12, 14};
        EXPECT_EQ(e.alleleTable, expected) << gvcf;
        ASSERT_EQ(lists.size(), kept + 1);
        EXPECT_EQ(lists[1], std::vector<int>{2});
    }
}

// Genotype likelihoods per ploidy: two genotypes for ploidy 1, four for
// ploidy 3 with one alternative allele, normalised to the best at 0 and
// rounded to tenths; a read without a reference value is left out.
TEST(RozazazeduEngine, GenotypeLikelihoodsOfEachPloidy) {
    struct Case {
        const char* ploidy;
        std::vector<double> expected;
    };
    // One read: log10 likelihood -1 for the reference, 0 for the alternate.
    const std::vector<Case> cases{
        {"1", {-1.0, 0.0}},
        {"2", {-1.0, -0.3, 0.0}},
        {"3", {-1.0, -0.4, -0.2, 0.0}},
    };
    for (const Case& c : cases) {
        InProcess run({"--ploidy", c.ploidy});
        Rozazazedu::Engine& e = *run.engine;
        RecordSpec spec;
        spec.tid = 0;
        spec.pos = 1000;
        spec.cigar = "10M";
        run.add_reads(2, spec, run.bases(1000, 1010));
        std::vector<ReadClip> working(2);
        for (size_t m = 0; m < 2; ++m) working[m].read = e.reads[m];
        e.alleleTable = {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), -3.0};
        EventTable events;
        std::vector<Allele> haplotypes;
        std::vector<double> matrix;
        std::vector<ReadClip> none;
        GenomeLoc loc;
        Rozazazedu::Engine::RegionCalls calls{loc, loc, haplotypes, events, matrix, working, none, none, e.reads};
        e.fillGenotypeLikelihoods(calls, 2);
        ASSERT_EQ(e.siteLikelihoods.size(), 1u);
        const std::vector<double>& got = e.siteLikelihoods[0].likelihoods;
        ASSERT_EQ(got.size(), c.expected.size()) << c.ploidy;
        for (size_t g = 0; g < got.size(); ++g) EXPECT_NEAR(got[g], c.expected[g], 1e-9) << c.ploidy << " " << g;
        EXPECT_EQ(e.siteLikelihoods[0].ploidy, std::atoi(c.ploidy));
    }
}

using haplotype_test::cigar_haplotype;

// The alleles of one site from the haplotypes' events at 1002 (reference
// G, then TA): each allele as wide as the widest event, the haplotypes
// that carry it, those without an event on the reference allele.
TEST(RozazazeduEngine, SiteAllelesFromTheHaplotypesEvents) {
    //                        0123456789
    const std::string ref = "ACGTACGTAC";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> haplotypes;  // after the reference: bases, CIGAR
        std::vector<std::string> alleles;
        std::vector<int32_t> tails;
        std::vector<std::vector<int>> lists;
        bool singleBases;
    };
    const std::vector<Case> cases{
        // L = 3: the SNV takes the two reference bases after it.
        {"SNV and 2-base deletion",
         {{"ACA" + ref.substr(3), "10M"}, {"ACG" + ref.substr(5), "3M2D5M"}},
         {"ATA", "G"},
         {2, 0},
         {{0}, {1}, {2}},
         false},
        {"insertion on a mismatching anchor is one allele",
         {{"ACATT" + ref.substr(3), "3M2I7M"}},
         {"ATT"},
         {0},
         {{0}, {1}},
         false},
        {"one allele of two haplotypes",
         {{"ACA" + ref.substr(3), "10M"}, {ref, "10M"}, {"ACA" + ref.substr(3), "10M"}},
         {"A"},
         {0},
         {{0, 2}, {1, 3}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InProcess run;
        Rozazazedu::Engine& e = *run.engine;
        auto reference = cigar_haplotype(ref, "10M", true);
        std::vector<std::unique_ptr<Haplotype>> owned;
        std::vector<const Haplotype*> haps{reference.get()};
        for (const auto& [bases, cigar] : c.haplotypes) {
            owned.push_back(cigar_haplotype(bases, cigar));
            haps.push_back(owned.back().get());
        }
        std::vector<Allele> haplotypeAlleles;
        EventTable events;
        buildEventTable(haps, *reference, haplotypeAlleles, events);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events.begin()->first, 1002u);
        std::vector<RegionEvent>& records = events.begin()->second;
        int32_t widest = 0;
        for (const RegionEvent& r : records) widest = std::max(widest, r.refLength);
        e.alleleBases.clear();
        std::vector<std::vector<int>> lists;
        std::vector<uint8_t> marks(haps.size(), 0);
        EXPECT_EQ(e.buildSiteAlleles(records, widest, lists, marks), c.singleBases);
        ASSERT_EQ(e.siteAlleles.size(), c.alleles.size());
        for (size_t a = 0; a < c.alleles.size(); ++a) {
            EXPECT_EQ(std::string(e.siteAlleles[a].bases, size_t(e.siteAlleles[a].length)), c.alleles[a]) << a;
            EXPECT_EQ(e.siteAlleles[a].refTail, c.tails[a]) << a;
        }
        EXPECT_EQ(lists, c.lists);
        EXPECT_EQ(marks, std::vector<uint8_t>(haps.size(), 0));
    }
}

// The genotypes hear a read that leaves at most one base between itself
// and the site (the site widened by two bases); a read further away, or
// without likelihoods, gives NaN for every allele.
TEST(RozazazeduEngine, AlleleLikelihoodsOfReadsBesideTheSite) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int32_t refStart, refEnd;
        bool heard;
    };
    // The site: 1-base SNV at 1050; every read has 10 aligned bases.
    const std::vector<Case> cases{
        {"ends next to the site", 1040, 1050, true},
        {"one base between read and site", 1039, 1049, true},
        {"two bases between read and site", 1038, 1048, false},
        {"starts one base after the site", 1052, 1062, true},
        {"starts two bases after the site", 1053, 1063, false},
        {"covers the site", 1045, 1055, true},
    };
    InProcess run;
    Rozazazedu::Engine& e = *run.engine;
    RecordSpec spec;
    spec.tid = 0;
    spec.pos = 1000;
    spec.cigar = "10M";
    run.add_reads(int(cases.size()) + 1, spec, run.bases(1000, 1010));
    std::vector<ReadClip> working(cases.size() + 1);
    std::vector<double> matrix;
    for (size_t m = 0; m < working.size(); ++m) {
        const bool rowless = m == cases.size();  // covers the site, NaN row
        working[m].read = e.reads[m];
        working[m].start = 0;
        working[m].end = 10;
        working[m].ref_start = rowless ? 1045 : cases[m].refStart;
        working[m].ref_end = rowless ? 1055 : cases[m].refEnd;
        matrix.insert(matrix.end(), {rowless ? NaN : -1.0, -2.0});
    }
    const char alt[] = "T";
    e.siteAlleles = {Allele{alt, 1, 0}};
    const std::vector<std::vector<int>> lists{{0}, {1}};
    EventTable events;
    std::vector<Allele> haplotypes(2);
    std::vector<ReadClip> none;
    GenomeLoc loc;
    Rozazazedu::Engine::RegionCalls calls{loc, loc, haplotypes, events, matrix, working, none, none, e.reads};
    e.fillAlleleLikelihoods(calls, 1050, 1, lists);
    ASSERT_EQ(e.alleleTable.size(), working.size() * 2);
    for (size_t m = 0; m < cases.size(); ++m) {
        if (cases[m].heard) {
            EXPECT_EQ(e.alleleTable[m * 2], -1.0) << cases[m].what;
            EXPECT_EQ(e.alleleTable[m * 2 + 1], -2.0) << cases[m].what;
        } else {
            EXPECT_TRUE(std::isnan(e.alleleTable[m * 2])) << cases[m].what;
            EXPECT_TRUE(std::isnan(e.alleleTable[m * 2 + 1])) << cases[m].what;
        }
    }
    EXPECT_TRUE(std::isnan(e.alleleTable[cases.size() * 2])) << "NaN row";
    EXPECT_EQ(e.scores[1], -2.0 * 4);  // the four reads heard
    EXPECT_EQ(e.scores[0], 0.0);
}
