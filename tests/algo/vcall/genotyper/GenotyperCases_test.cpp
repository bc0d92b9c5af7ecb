// The pileup caller's edge cases as tables over one small fixture
// (tests/data/make-genotyper-cases.sh, which lists the cases): per case the
// records the real binary writes at its position, or none; the same text
// whatever the steps, pieces and threads; and, in process, the reference
// window of a step, reads that belong to no sample and events of 400 bases.
//
// The expected SNP likelihoods are sums of the base table's rows: one read
// of base b at effective quality q adds log10(sum over the genotype's copies
// of P(b | copy)) - log10(ploidy), with the diploid mixing of 1e-4 between
// bases; PL is -10 times the difference to the best genotype, rounded. For
// ploidy 2 over REF A and ALT G (AA, AG, GG):
//   3 x [30][G]             103, 9, 0    19 x [30][G]   653, 57, 0
//   3 x [20][G]              74, 9, 0    18 x [30][G]   618, 54, 0
//   (3 x [40][G] would be   125, 9, 0)   12 x [30][T]   412, 36, 0 (over A, T)
//   3 x pair [30][30][G][G] 134, 9, 0
// and for ploidy 1 (A, G): 3 x [30][G] 104, 0; 3 x [20][G] 74, 0; 6 x [30][G]
// 209, 0; 19 x [30][G] 661, 0. Indel likelihoods come from the pair-HMM: only
// the alleles, GT, AD and DP are checked for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/genotyper/Genotyper.h"
#include "readdata/RecordBuilder.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadCache.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
const std::string reference = test_data("genotyper_cases.fa");
const std::string reads = test_data("genotyper_cases.bam");

// The data lines of a run over the fixture.
std::string call(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    TempDir dir;
    const std::string out = dir.file("out.vcf.gz");
    std::vector<std::string> args = {"-r", reference, "-i", reads};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("Genotyper");
    args.insert(args.end(), group.begin(), group.end());
    args.push_back(out);
    const ProcessResult result = run_process(KORVINTA_BINARY, args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::istringstream in(output_text(out));
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines += line + "\n";
    return lines;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
    return out;
}

// Per case, the records at its position in file order as "REF ALT SAMPLE";
// an expected SAMPLE may stop after any field (GT:AD:DP for the indels).
// A case with a QUAL expects it in each of its records.
struct Case {
    const char* what;
    const char* chrom;
    int pos;  // 1-based
    std::vector<std::string> records;
    const char* qual = nullptr;
};

void expect_cases(const std::string& text, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::vector<std::string> got;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> f = fields(line);
            if (f.size() >= 10 && f[0] == c.chrom && f[1] == std::to_string(c.pos)) {
                got.push_back(f[3] + " " + f[4] + " " + f[9]);
                if (c.qual) {
                    EXPECT_EQ(f[5], c.qual) << c.what;
                }
            }
        }
        std::string all;
        for (const std::string& record : got) all += "\n  " + record;
        ASSERT_EQ(got.size(), c.records.size()) << c.what << all;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == c.records[i] || got[i].rfind(c.records[i] + ":", 0) == 0)
                << c.what << "\n  got      " << got[i] << "\n  expected " << c.records[i];
    }
}

// The default run (SNPs and indels) is shared by the table and the
// comparisons with other cuts.
class GenotyperCases : public testing::Test {
protected:
    static void SetUpTestSuite() { both = new std::string(call({}, {"--var_type", "BOTH"})); }
    static void TearDownTestSuite() {
        delete both;
        both = nullptr;
    }
    static std::string* both;
};
std::string* GenotyperCases::both = nullptr;

TEST_F(GenotyperCases, SnpRecords) {
    expect_cases(*both, {
        // 1 deletion in 19 + 1 is exactly 5 %: still genotyped; the read
        // deleting the site has no base for AD or DP.
        {"5 % deletions", "chr1", 1001, {"A G 1/1:0,19:19:57:653,57,0"}},
        {"more than 5 % deletions", "chr1", 2101, {}},
        {"G at Q30, MAPQ 60 over A", "chr1", 3201, {"A G 1/1:0,3:3:9:103,9,0"}},
        {"Q40 at MAPQ 20 counts as Q20", "chr1", 4301, {"A G 1/1:0,3:3:9:74,9,0"}},
        // A mate's N leaves the other mate's base alone: the single row.
        {"first mate N", "chr1", 5401, {"A G 1/1:0,3:3:9:103,9,0"}},
        {"second mate N", "chr1", 6501, {"A G 1/1:0,3:3:9:103,9,0"}},
        {"both mates G: one pair row each", "chr1", 7601, {"A G 1/1:0,6:6:9:134,9,0"}},
        {"reference N", "chr1", 8701, {}},
        {"reference R counts as N", "chr1", 9801, {}},
        // Mapping quality 0 makes its base quality 0, below 17: it counts
        // in AD and DP but adds no row.
        {"a read at mapping quality 0", "chr1", 10901, {"A G 1/1:1,3:4:9:103,9,0"}},
    });
}

TEST_F(GenotyperCases, IndelRecords) {
    expect_cases(*both, {
        // Depth at the key x 0.25 must not exceed the events: 5 of 20 pass,
        // 7 of 30 and 5 of 21 do not; 4 events make no candidate.
        {"5 of 20 reads", "chr2", 1001, {"GCT G 0/1:15,5:20"}},
        {"4 of 20 reads", "chr2", 2101, {}},
        {"7 of 30 reads", "chr2", 3201, {}},
        {"5 of 21 reads", "chr2", 4301, {}},
        // The read ending with CA adds its vote to CATG: 5 votes.
        {"insertion at the usable end", "chr2", 5401, {"T TCATG 0/1:10,5:15"}},
        {"insertion at the usable end before the longer one", "chr2", 6501, {}},
        {"insertion at a read's first base", "chr2", 7601, {}},
        {"deletion at a read's first base", "chr2", 8701, {}},
        {"insertion at a read's second base", "chr2", 9801, {"A AGGA 0/1:10,5:15"}},
        // The deletion's haplotype (C then T, G) sorts before the
        // insertion's (C then T, T).
        {"3-base deletion and 2-base insertion", "chr2", 10901, {"CGAG C,CTTGAG 1/2:0,5,5:10"}},
        {"SNP record before the indel record", "chr2", 12001,
         {"A T 1/1:0,12:12:36:412,36,0", "ACG A 0/1:7,5:12"}},
        {"reference N at the key", "chr2", 13101, {}},
        // Deletions of more than 200 bases are dropped before they are
        // counted, wherever the key lies in its step: the 5 short ones are
        // then too few for 24 reads.
        {"400-base deletion", "chr2", 14201, {}},
        {"300-base deletions among 2-base ones", "chr2", 15301, {}},
        {"250-base insertion: nothing to score", "chr2", 16401, {}},
        {"reference R at the key", "chr2", 17501, {}},
        {"key 79", "chr3", 80, {}},
        {"key 1119, 81 bases before the end", "chr3", 1120, {"GGC G 0/1:5,5:10"}},
        {"key 80", "chr4", 81, {"AGT A 0/1:5,5:10"}},
        {"key 280", "chr4", 281, {"GAC G 0/1:5,5:10"}},
        {"key 1120, 80 bases before the end", "chr4", 1121, {}},
    });
}

// In "all" mode the 5 % deletion rule holds no position back.
TEST_F(GenotyperCases, AllModeGenotypesPastTheDeletionRule) {
    expect_cases(call({"--interval", "chr1:2101-2101"}, {"--emit_mode", "all"}),
                 {{"more than 5 % deletions", "chr1", 2101, {"A G 1/1:0,18:18:54:618,54,0"}}});
}

// Without SNPs no reference test is made before an indel key; a reference
// R is an N there too, in REF and ALT alike.
TEST_F(GenotyperCases, IndelsAloneAtReferenceN) {
    const std::string text = call({}, {"--var_type", "INDEL"});
    expect_cases(text, {
        {"reference N at the key", "chr2", 13101, {"NTG N 0/1:6,6:12"}},
        {"reference R at the key", "chr2", 17501, {"NAC N 0/1:6,6:12"}},
        {"no SNP record", "chr2", 12001, {"ACG A 0/1:7,5:12"}},
    });
}

// A haploid sample whose reads split evenly between REF and ALT has
// likelihoods that cannot tell the two apart: the site's QUAL is the indel
// prior's alone, -10 log10(0.000125), as near such a split it nearly is.
// The 5 of 20 reads beside it do inform the call.
TEST_F(GenotyperCases, HaploidEvenSplitsLeaveThePrior) {
    const std::string text =
        call({}, {"--var_type", "INDEL", "--ploidy", "1", "--emit_mode", "confident"});
    expect_cases(text, {
        {"reference N at the key, 6 of 12 reads deleting", "chr2", 13101, {"NTG . 0:0"}, "39.03"},
        {"key 80, 5 of 10 reads deleting", "chr4", 81, {"AGT . 0:10"}, "39.03"},
        {"5 of 20 reads deleting", "chr2", 1001, {"GCT . 0:20"}, "593.03"},
    });
}

// With both models on, every ploidy and emit mode writes what each model
// writes alone, SNP records first at a position, except an indel site left
// without an ALT where the SNP model wrote a record: the reference is stated
// there once. At ploidy 1 five reads of fifteen make no ALT (chr2:1001,
// 5401, 9801, 12001, and in "all" mode 10901 too), and at 5401 both models'
// records were "T ." alike; at ploidy 2 and 3 every indel is called and
// stands beside the SNP record. Bases below min_base_qual 40 give the SNP
// model no data and so no record in "confident" mode: the indel model's
// records without an ALT are then the only ones there. The intervals leave
// out the keys at reference N, where SNPs on keep indels off.
TEST(GenotyperModels, BothWriteEachModelsRecordsOncePerPosition) {
    struct Run {
        const char* ploidy;
        const char* mode;
        const char* minBaseQual;
        int noAltIndels;  // indel records without an ALT at an SNP record
    };
    const std::vector<Run> runs = {
        {"1", "variant", "17", 0}, {"1", "confident", "17", 4}, {"1", "all", "17", 5},
        {"2", "variant", "17", 0}, {"2", "confident", "17", 0}, {"2", "all", "17", 0},
        {"3", "variant", "17", 0}, {"3", "confident", "17", 0}, {"3", "all", "17", 0},
        {"1", "confident", "40", 0},
    };
    const std::vector<std::string> interval = {
        "--interval", "chr2:900-1100,chr2:5300-5500,chr2:9700-9900,chr2:10800-11000,chr2:11900-12100"};
    for (const Run& r : runs) {
        const std::string what = std::string("ploidy ") + r.ploidy + ", " + r.mode + ", bases from " + r.minBaseQual;
        auto call_models = [&](const char* varType) {
            return call(interval, {"--var_type", varType, "--ploidy", r.ploidy, "--emit_mode", r.mode,
                                   "--min_base_qual", r.minBaseQual});
        };
        // Position -> its records in file order; the one contig sorts.
        std::map<int, std::vector<std::string>> expected;
        std::set<int> snpPositions;
        std::istringstream snps(call_models("SNP")), indels(call_models("INDEL"));
        for (std::string line; std::getline(snps, line);) {
            const int pos = std::stoi(fields(line)[1]);
            expected[pos].push_back(line);
            snpPositions.insert(pos);
        }
        int noAltIndels = 0;
        for (std::string line; std::getline(indels, line);) {
            const std::vector<std::string> f = fields(line);
            const int pos = std::stoi(f[1]);
            if (f[4] == "." && snpPositions.count(pos)) {
                ++noAltIndels;
                continue;
            }
            expected[pos].push_back(line);
        }
        std::string text;
        for (const auto& [pos, lines] : expected)
            for (const std::string& line : lines) text += line + "\n";
        EXPECT_TRUE(same_text(call_models("BOTH"), text)) << what;
        EXPECT_EQ(noAltIndels, r.noAltIndels) << what;
    }
}

// At ploidy 1 nothing mixes the bases: a base of quality 0 (here a read of
// mapping quality 0, let in by min_base_qual 0) makes its own base
// impossible. Where it reads the reference base, REF is out and the first
// other base is called with a saturated PL; the QUAL is infinite.
TEST_F(GenotyperCases, HaploidQualityZero) {
    const std::string text = call({}, {"--var_type", "SNP", "--ploidy", "1", "--min_base_qual", "0"});
    expect_cases(text, {
        {"19 reads", "chr1", 1001, {"A G 1:0,19:19:99:661,0"}},
        {"G at Q30", "chr1", 3201, {"A G 1:0,3:3:99:104,0"}},
        {"Q40 at MAPQ 20", "chr1", 4301, {"A G 1:0,3:3:74:74,0"}},
        {"mates: no pair rows", "chr1", 7601, {"A G 1:0,6:6:99:209,0"}},
        {"G over a quality-0 A", "chr1", 10901, {"A G 1:1,3:4:99:2147483647,0"}},
        {"a quality-0 reference base", "chr1", 10891, {"A C 1:4,0:4:99:2147483647,0"}},
    });
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = fields(line);
        if (f[0] == "chr1" && (f[1] == "10891" || f[1] == "10901")) {
            EXPECT_TRUE(std::isinf(std::strtod(f[5].c_str(), nullptr))) << line;
        }
    }
}

// Every window is the site's own: no step, piece or thread count changes a
// byte. Steps at 150, 200 and 201 start their windows at 0, 0 and 1. Five
// runs of the binary, each building the pair rows: slow.
class GenotyperCasesSlow : public GenotyperCases {};

TEST_F(GenotyperCasesSlow, TextDependsOnNoCut) {
    const std::vector<std::vector<std::string>> drivers = {
        {"--shard_param", "100000/150"},
        {"-t", "2", "--shard_param", "100000/200"},
        {"-t", "3", "--shard_param", "100000/201"},
        {"-t", "3", "--shard_param", "700/150"},
    };
    for (const auto& driver : drivers) {
        EXPECT_TRUE(same_text(call(driver, {"--var_type", "BOTH"}), *both)) << driver.back();
    }
}

// An engine over the fixture's reference with no reads in its cache; the
// header has the one sample S1.
struct InProcess {
    explicit InProcess(const std::string& varType) {
        ctx.ref = &ref;
        ctx.cache = &cache;
        std::vector<std::string> args = {"Genotyper", "--var_type", varType, "--ploidy", "1", dir.file("out.vcf.gz")};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        algo = std::make_unique<Genotyper>(&ctx, int(argv.size()), argv.data());
        algo->header.addSample("S1");
        engine = std::make_unique<Genotyper::Engine>(&ctx, algo.get());
    }
    std::string bases(const char* contig, uint32_t from, uint32_t to) {
        std::string text(to - from, ' ');
        text.resize(size_t(ref.fetch(contig, from, to, text.data())));
        return text;
    }

    TempDir dir;
    FastaReference ref{reference.c_str()};
    ReadCache cache{std::vector<BamImpl*>()};
    ShardContext ctx;
    std::unique_ptr<Genotyper> algo;
    std::unique_ptr<Genotyper::Engine> engine;
};

TEST(GenotyperCasesEngine, StepWindows) {
    struct Step {
        const char* varType;
        uint32_t from, to, start, end;
    };
    // chr4 has 1200 bases: with indels the window reaches 200 bases out on
    // either side, within the contig; without them it is the step.
    const std::vector<Step> steps = {
        {"INDEL", 150, 300, 0, 500},   {"INDEL", 200, 400, 0, 600}, {"INDEL", 201, 402, 1, 602},
        {"BOTH", 1000, 1200, 800, 1200}, {"SNP", 201, 402, 201, 402},
    };
    for (const Step& step : steps) {
        InProcess run(step.varType);
        run.ctx.piece.contig = "chr4";
        run.engine->advance_to(step.from, step.to);
        const std::string what = std::string(step.varType) + " " + std::to_string(step.from);
        EXPECT_EQ(run.engine->windowStart, step.start) << what;
        ASSERT_EQ(run.engine->windowEnd, step.end) << what;
        EXPECT_EQ(std::string(run.engine->windowBases.data(), step.end - step.start),
                  run.bases("chr4", step.start, step.end))
            << what;
    }
}

// The reads of a case as the fixture script makes them: read k starts at
// key - 10 - k with 60 bases of the reference (bases, from basesStart on);
// the first `events` reads delete `deleted` bases after the key, or insert
// `inserted` there.
struct CaseReads {
    ReadList make(const std::string& bases, uint32_t basesStart, uint32_t key, int count, int events, int deleted,
                  const std::string& inserted, ReadGroup* group) {
        ReadList list;
        for (int k = 0; k < count; ++k) {
            RecordSpec spec;
            spec.pos = int32_t(key) - 10 - k;
            const size_t at = size_t(spec.pos) - basesStart, head = size_t(11 + k), tail = size_t(49 - k);
            spec.cigar = "60M";
            spec.seq = bases.substr(at, 60);
            if (k < events && deleted > 0) {
                spec.cigar = std::to_string(head) + "M" + std::to_string(deleted) + "D" + std::to_string(tail) + "M";
                spec.seq = bases.substr(at, head) + bases.substr(at + head + size_t(deleted), tail);
            } else if (k < events) {
                spec.cigar = std::to_string(head) + "M" + std::to_string(inserted.size()) + "I" +
                             std::to_string(tail) + "M";
                spec.seq = bases.substr(at, head) + inserted + bases.substr(at + head, tail);
            }
            BamRecord record = make_record(spec);
            views.push_back(std::make_unique<BAMRead>(&record, group, false));
            list.push_back(views.back().get());
        }
        return list;
    }
    std::vector<std::unique_ptr<BAMRead>> views;
};

// A read of no sample (no read group, or a group without SM) adds no row,
// no depth and no indel event.
TEST(GenotyperCasesEngine, ReadsWithoutSampleCountNowhere) {
    InProcess run("BOTH");
    run.ctx.piece.contig = "chr2";
    Genotyper::Engine& engine = *run.engine;
    engine.advance_to(900, 1100);
    // The chr2 case at key 1000: 20 reads, 5 deleting the 2 bases after it.
    const std::string bases = run.bases("chr2", 900, 1100);
    std::deque<ReadGroup> groups(2);  // S1, and a group without SM
    groups[0].sample_no = 0;
    CaseReads reads;
    for (ReadGroup* group : {static_cast<ReadGroup*>(nullptr), &groups[1], &groups[0]}) {
        const ReadList list = reads.make(bases, 900, 1000, 20, 5, 2, "", group);
        const bool sample = group == &groups[0];
        engine.resetPileup(200);
        engine.findIndelCandidates(list, 900, 1100);
        EXPECT_EQ(engine.candidates.size(), sample ? 1u : 0u);
        if (sample) {
            ASSERT_EQ(engine.candidates.count(1000), 1u);
            ASSERT_EQ(engine.candidates.at(1000).size(), 1u);
            EXPECT_EQ(engine.candidates.at(1000).begin()->count, 5);
        }
        engine.addReads(list, 900, 1100);
        EXPECT_EQ(engine.counts[100].depth, sample ? 20 : 0);
        EXPECT_EQ(engine.counts[101].deletions, sample ? 5 : 0);
        const double* row = engine.sample_row(0, 100);
        EXPECT_EQ(row[0] != 0, sample) << row[0];
    }
}

// Events of 400 bases, 5 in 10 reads, early in a long step: the deletion
// runs past its site's window (though not past the step's) and is dropped
// before it is counted; the insertion is a candidate, but its haplotypes
// leave no span to score a read on (L <= 0): no read is scored and the
// sample has no likelihoods.
TEST(GenotyperCasesEngine, EventsOfFourHundredBases) {
    InProcess run("INDEL");
    run.ctx.piece.contig = "chr2";
    Genotyper::Engine& engine = *run.engine;
    engine.advance_to(16300, 17000);
    const std::string bases = run.bases("chr2", 16300, 17000);
    ReadGroup group;
    group.sample_no = 0;
    CaseReads reads;
    engine.findIndelCandidates(reads.make(bases, 16300, 16400, 10, 5, 400, "", &group), 16300, 17000);
    EXPECT_TRUE(engine.candidates.empty());

    const ReadList insertions = reads.make(bases, 16300, 16400, 10, 5, 0, bases.substr(200, 400), &group);
    engine.findIndelCandidates(insertions, 16300, 17000);
    ASSERT_EQ(engine.candidates.count(16400), 1u);
    engine.genotypeIndel(16400, 16300, 17000, insertions, false);
    ASSERT_EQ(engine.readMatrix.size(), 10u * 2);
    for (size_t r = 0; r < 10; ++r) EXPECT_TRUE(std::isnan(engine.readMatrix[r * 2])) << r;
    EXPECT_TRUE(engine.likelihoods[0].likelihoods.empty());
}
}  // namespace
