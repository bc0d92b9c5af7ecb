// The engine's reference-confidence blocks: how positions fall into GQ
// bands, which block a piece holds back, which it writes, and which it hands
// to the merge; what the piece's temporary file holds.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/VariantCallAlgo.h"
#include "base/Log10Tables.h"
#include "readdata/genome/Contig.h"
#include "support/TestSupport.h"

namespace {
constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

class EngineCaller : public VariantCallAlgo {
public:
    // The framework's engine; the tests call its operations themselves.
    class BareEngine : public Engine {
    public:
        using Engine::Engine;
        void advance_to(Locus, Locus) override {}
    };

    explicit EngineCaller(ShardContext* ctx) : VariantCallAlgo(ctx, "BareCaller") {}
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int) override {
        return std::make_unique<BareEngine>(engineCtx, this);
    }
};

// A gVCF caller of one sample on contig c1 (length 1000), its output a
// plain-text .g.vcf in dir, and one engine on piece 0 = [start, end).
struct PieceRun {
    PieceRun(const TempDir& dir, uint32_t start, uint32_t end, const char* contig = "c1") : algo(&ctx) {
        init_log10_tables();
        contigRecord.name = "c1";
        contigRecord.length = 1000;
        algo.emitMode = EMIT_GVCF;
        algo.header.addSample("one");
        algo.outputPath = dir.file("out.g.vcf");
        algo.setup();
        engineCtx.piece.contig = contig;
        engineCtx.piece.start = start;
        engineCtx.piece.end = end;
        engineCtx.contig = &contigRecord;
        engine = std::make_unique<EngineCaller::BareEngine>(&engineCtx, &algo);
        engine->begin();
    }
    ~PieceRun() { algo.discard(); }

    // Positions from `from` on with these GQs: likelihoods 0, -(gq + 0.3) / 10
    // and -(2 gq + 1) / 10, so GQ = round(gq + 0.3) = gq and the PLs are
    // 0, round(gq + 0.3) = gq and 2 gq + 1.
    void add(uint32_t from, const std::vector<int>& gqs, int depth = 7) {
        std::vector<double> likelihoods;
        for (int gq : gqs) likelihoods.insert(likelihoods.end(), {0, -(gq + 0.3) / 10, -(2.0 * gq + 1) / 10});
        add_likelihoods(from, likelihoods, 2, depth);
    }
    void add_likelihoods(uint32_t from, const std::vector<double>& likelihoods, int n, int depth = 7) {
        const size_t positions = likelihoods.size() / size_t(n + 1);
        const std::vector<int32_t> depths(positions, depth);
        const std::string bases(positions, 'A');
        engine->add_ref_confidence(from, from + uint32_t(positions), bases.data(), depths.data(), likelihoods.data(), n);
    }
    // Finishes the piece: its result, and the lines of its temporary file.
    VariantCallAlgo::Result& finish() {
        std::unique_ptr<Algo::Result> finished = engine->finish_piece();
        result.reset(dynamic_cast<VariantCallAlgo::Result*>(finished.release()));
        if (result) lines = data_lines(read_file(result->path));
        return *result;
    }
    static std::vector<std::string> data_lines(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
            if (text[at] != '#') out.push_back(text.substr(at, next - at));
        return out;
    }

    ShardContext ctx;
    ShardContext engineCtx;
    Contig contigRecord;
    EngineCaller algo;
    std::unique_ptr<VariantCallAlgo::Engine> engine;
    std::unique_ptr<VariantCallAlgo::Result> result;
    std::vector<std::string> lines;
};

struct Block {
    int gqLow, gqHigh;
    uint32_t start, end;
    std::vector<int> GQ;
};

void expect_block(const GQBlock& got, const Block& want, const std::string& what) {
    EXPECT_EQ(got.gqLow, want.gqLow) << what;
    EXPECT_EQ(got.gqHigh, want.gqHigh) << what;
    EXPECT_EQ(got.start, want.start) << what;
    EXPECT_EQ(got.end, want.end) << what;
    EXPECT_EQ(got.GQ, want.GQ) << what;
    EXPECT_EQ(got.DP.size(), want.GQ.size()) << what;
    EXPECT_EQ(got.bases.size(), want.GQ.size()) << what;
}
}  // namespace

// GQ 3, 3, 0, 65, 99 with the default bands: [3, 4) twice, [0, 1), [60, 70),
// [99, 2147483647). The first is held back for the merge, the middle two are
// written, the last is still open at the piece's end.
TEST(VariantCallEngine, PositionsFallIntoBands) {
    TempDir dir;
    PieceRun run(dir, 100, 200);
    run.add(100, {3, 3, 0, 65, 99});
    VariantCallAlgo::Result& result = run.finish();
    expect_block(result.first, {3, 4, 100, 102, {3, 3}}, "first");
    EXPECT_EQ(result.first.minPL, (std::vector<int>{0, 3, 7}));
    expect_block(result.last, {99, INT_MAX, 104, 105, {99}}, "last");
    EXPECT_EQ(result.last.minPL, (std::vector<int>{0, 99, 199}));
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], "c1\t103\t.\tA\t<NON_REF>\t.\t.\tEND=103\tGT:DP:GQ:MIN_DP:PL\t0/0:7:0:7:0,0,1");
    EXPECT_EQ(run.lines[1], "c1\t104\t.\tA\t<NON_REF>\t.\t.\tEND=104\tGT:DP:GQ:MIN_DP:PL\t0/0:7:65:7:0,65,131");
}

// Ranges already covered add nothing; an overlapping one adds only what is
// new; a gap closes the block and starts the next at the range.
TEST(VariantCallEngine, CoveredOverlappingAndGappedRanges) {
    TempDir dir;
    PieceRun run(dir, 0, 500);
    run.add(10, {20, 21, 22});
    run.add(10, {50, 50});      // covered: nothing
    run.add(11, {50, 50, 25});  // 11 and 12 covered, 13 added
    run.add(14, {});            // empty range
    run.add(20, {24});          // after a gap: a block of its own
    VariantCallAlgo::Result& result = run.finish();
    expect_block(result.first, {20, 21, 10, 11, {20}}, "first");
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0].substr(0, run.lines[0].find("\tGT")), "c1\t12\t.\tA\t<NON_REF>\t.\t.\tEND=12");
    EXPECT_EQ(run.lines[1].substr(0, run.lines[1].find("\tGT")), "c1\t13\t.\tA\t<NON_REF>\t.\t.\tEND=13");
    EXPECT_EQ(run.lines[2].substr(0, run.lines[2].find("\tGT")), "c1\t14\t.\tA\t<NON_REF>\t.\t.\tEND=14");
    expect_block(result.last, {24, 25, 20, 21, {24}}, "last");
}

TEST(VariantCallEngine, BandsGiveTheBlocksTheirBounds) {
    TempDir dir;
    PieceRun run(dir, 0, 500);
    ASSERT_TRUE(VariantCallAlgo::parse_gq_bands(run.algo.gqBands, "5-20/5"));
    run.add(0, {0, 4, 5, 14, 15, 99, 16});
    VariantCallAlgo::Result& result = run.finish();
    expect_block(result.first, {0, 5, 0, 2, {0, 4}}, "first");
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_NE(run.lines[0].find("\tEND=3\t"), std::string::npos);  // [5, 10): 5
    EXPECT_NE(run.lines[1].find("\tEND=4\t"), std::string::npos);  // [10, 15): 14
    expect_block(result.last, {15, INT_MAX, 4, 7, {15, 99, 16}}, "last");
}

// Quality conversions of likelihoods far apart, infinite or NaN: saturated
// at 2147483647 (GQ then capped at 99). NaN counts as minus infinity.
TEST(VariantCallEngine, ConversionsSaturate) {
    struct Case {
        std::string name;
        std::vector<double> likelihoods;
        int n;
        int gq;
        std::vector<int> minPL;
    };
    const std::vector<Case> cases{
        {"hom_alt_minus_infinity", {0, -1.07, -INFINITE}, 2, 11, {0, 11, INT_MAX}},
        {"all_but_best_minus_infinity", {0, -INFINITE, -INFINITE}, 2, 99, {0, INT_MAX, INT_MAX}},
        {"nan_as_minus_infinity", {0, QUIET_NAN, -1.0}, 2, 10, {0, INT_MAX, 10}},
        {"nan_second", {-2.0, 0, QUIET_NAN}, 2, 20, {20, 0, INT_MAX}},
        {"all_minus_infinity", {-INFINITE, -INFINITE, -INFINITE}, 2, 99, {INT_MAX, INT_MAX, INT_MAX}},
        {"beyond_int", {0, -3e8, -4e8}, 2, 99, {0, INT_MAX, INT_MAX}},
        {"just_below_int", {0, -214748364.6, -1}, 2, 10, {0, 2147483646, 10}},
        {"one_genotype", {-5}, 0, 99, {0}},
        {"haploid", {-0.5, 0}, 1, 5, {5, 0}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        PieceRun run(dir, 0, 500);
        run.add_likelihoods(0, c.likelihoods, c.n);
        VariantCallAlgo::Result& result = run.finish();
        EXPECT_EQ(result.last.GQ, std::vector<int>{c.gq}) << c.name;
        EXPECT_EQ(result.last.minPL, c.minPL) << c.name;
    }
}

// Per genotype the smallest PL of the block; a depth per position.
TEST(VariantCallEngine, BlockKeepsSmallestPLs) {
    TempDir dir;
    PieceRun run(dir, 0, 500);
    run.add_likelihoods(0, {0, -3.04, -5.0, 0, -2.96, -4.0, 0, -3.0, -6.0}, 2, 12);
    VariantCallAlgo::Result& result = run.finish();
    EXPECT_EQ(result.last.GQ, (std::vector<int>{30, 30, 30}));
    EXPECT_EQ(result.last.minPL, (std::vector<int>{0, 30, 40}));
    EXPECT_EQ(result.last.DP, (std::vector<int>{12, 12, 12}));
}

// The piece's end: a block that reaches the contig's end is closed (held
// back when it is the piece's first); one that reaches only the piece's end
// stays open in the result; a piece without blocks holds the empty block at
// its end.
TEST(VariantCallEngine, FinishPieceCases) {
    {
        TempDir dir;
        PieceRun run(dir, 100, 200);
        VariantCallAlgo::Result& result = run.finish();
        expect_block(result.first, {-1, -1, 200, 200, {}}, "empty piece first");
        EXPECT_TRUE(result.last.isEmpty());
        EXPECT_EQ(result.last.end, 200u);
        EXPECT_TRUE(run.lines.empty());
    }
    {
        TempDir dir;
        PieceRun run(dir, 900, 1000);
        run.add(990, std::vector<int>(10, 45));
        VariantCallAlgo::Result& result = run.finish();
        expect_block(result.first, {45, 46, 990, 1000, std::vector<int>(10, 45)}, "contig end first");
        EXPECT_TRUE(result.last.isEmpty());
        EXPECT_EQ(result.last.start, 1000u);
    }
    {
        TempDir dir;
        PieceRun run(dir, 900, 1000);
        run.add(900, {1});
        run.add(990, std::vector<int>(10, 45));
        VariantCallAlgo::Result& result = run.finish();
        expect_block(result.first, {1, 2, 900, 901, {1}}, "contig end after a first");
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0].substr(0, run.lines[0].find("\tGT")), "c1\t991\t.\tA\t<NON_REF>\t.\t.\tEND=1000");
        EXPECT_TRUE(result.last.isEmpty());
    }
    {
        TempDir dir;
        PieceRun run(dir, 100, 200);
        run.add(150, std::vector<int>(50, 45));
        VariantCallAlgo::Result& result = run.finish();
        expect_block(result.first, {-1, -1, 150, 150, {}}, "piece end first");
        expect_block(result.last, {45, 46, 150, 200, std::vector<int>(50, 45)}, "piece end last");
        EXPECT_TRUE(run.lines.empty());
    }
}

// The scheduler's memory account sees the blocks a result holds.
TEST(VariantCallEngine, ResultSizeCountsTheBlocks) {
    TempDir dir;
    PieceRun run(dir, 0, 2000000);
    run.contigRecord.length = 3000000;
    run.add(0, std::vector<int>(1000000, 45));
    VariantCallAlgo::Result& result = run.finish();
    EXPECT_EQ(result.last.GQ.size(), 1000000u);
    EXPECT_GE(result.size(), 9000000);
    EXPECT_TRUE(run.lines.empty());
}

// The piece of unplaced reads: no temporary file, no result.
TEST(VariantCallEngine, UnplacedPieceWritesNothing) {
    TempDir dir;
    PieceRun run(dir, 0, 0, "NO_COOR");
    EXPECT_EQ(run.engine->finish_piece(), nullptr);
    run.algo.close();
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"out.g.vcf", "out.g.vcf.idx"}));
}

// The temporary file of a piece is named after the output and the piece;
// its records carry index entries that the merge appends to the output's.
TEST(VariantCallEngine, PiecesMergeIntoTheOutput) {
    TempDir dir;
    PieceRun run(dir, 0, 1000);
    EXPECT_EQ(run.engine->tempName, dir.file("out.g.vcf_0"));
    run.add(0, std::vector<int>(300, 45));
    run.add(300, std::vector<int>(700, 12));
    std::unique_ptr<Algo::Result> result = run.engine->finish_piece();
    run.algo.merge(&run.engineCtx.piece, std::move(result));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"out.g.vcf"}));
    run.algo.close();
    const std::vector<std::string> lines = PieceRun::data_lines(read_file(dir.file("out.g.vcf")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find("\tGT")), "c1\t1\t.\tA\t<NON_REF>\t.\t.\tEND=300");
    EXPECT_EQ(lines[1].substr(0, lines[1].find("\tGT")), "c1\t301\t.\tA\t<NON_REF>\t.\t.\tEND=1000");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"out.g.vcf", "out.g.vcf.idx"}));
}

// A failed run: the output, its index and the pieces' files go, whatever
// the run had reached.
TEST(VariantCallEngine, DiscardRemovesWhatTheRunWrote) {
    TempDir dir;
    write_file(dir.file("out.g.vcf_x"), "not a piece file");
    PieceRun run(dir, 0, 1000);
    run.add(0, std::vector<int>(300, 45));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"out.g.vcf", "out.g.vcf_0", "out.g.vcf_x"}));
    run.engine->finish_piece();
    run.algo.discard();
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.g.vcf_x"});
}
