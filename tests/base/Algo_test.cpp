/*
 * Exercises the algorithm framework through two small subclasses: setup's check of the run mode,
 * what an engine takes from its context, and which builder a twice-registered name leads to. Each
 * test makes its own ShardContext on the stack and passes it by pointer, so the context must
 * outlive the algorithm and engine built on it. The algorithm's name comes from argv[0], so every
 * argv here starts with one.
 */
#include "base/Algo.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
class Minimal : public Algo {
public:
    Minimal(ShardContext* ctx, int, char** argv) : Algo(ctx, argv[0]) {}
    void merge(const ShardPiece*, std::unique_ptr<Result>) override {}
    std::unique_ptr<Engine> create_engine(ShardContext* ctx, int) override {
        return std::make_unique<MinimalEngine>(ctx, this);
    }
    class MinimalEngine : public Engine {
    public:
        using Engine::Engine;
        void advance_to(Locus, Locus) override {}
        std::unique_ptr<Result> finish_piece() override { return std::make_unique<Result>(); }
    };
};

class Other : public Minimal {
public:
    using Minimal::Minimal;
};
}  // namespace

TEST(AlgoFramework, SetupChecksTheMode) {
    // modes is a set of bits: 1 admits traversal and 4 admits non-traversal. 6 is larger than 1
    // but lacks that bit, so traversal is refused.
    const struct {
        int mode;
        int modes;
        const char* error;
    } cases[] = {
        {MODE_TRAVERSAL, 1, nullptr},
        {MODE_SHARDED, 1, "Algo Minimal does not support sharded traversal mode"},
        {MODE_NON_TRAVERSAL, 1, "Algo Minimal does not support non-traversal mode"},
        {MODE_NON_TRAVERSAL, 4, nullptr},
        {MODE_TRAVERSAL, 6, "Algo Minimal does not support traversal mode"},
    };
    for (const auto& c : cases) {
        ShardContext ctx;
        ctx.mode = c.mode;
        char name[] = "Minimal";
        char* argv[] = {name, nullptr};
        Minimal algo(&ctx, 1, argv);
        algo.modes = c.modes;
        if (c.error) {
            try {
                algo.setup();
                ADD_FAILURE() << "no error for mode " << c.mode;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        } else {
            EXPECT_NO_THROW(algo.setup());
        }
    }
}

TEST(AlgoFramework, EngineDefaults) {
    ShardContext ctx;
    char name[] = "Minimal";
    char* argv[] = {name, nullptr};
    Minimal algo(&ctx, 1, argv);
    auto engine = algo.create_engine(&ctx, 0);
    ctx.piece.start = 100;
    ctx.piece.end = 250;
    ctx.piece.number = 12;
    // The piece is filled in after the engine was created, so begin has to read it from the
    // context at this point.
    engine->begin();
    EXPECT_EQ(engine->start, 100u);
    EXPECT_EQ(engine->end, 250u);
    EXPECT_EQ(engine->piece_file_name("out.vcf"), "out.vcf_12");
    // There is no second begin: the file name follows the context's piece number at the time of
    // the call.
    ctx.piece.number = 0;
    EXPECT_EQ(engine->piece_file_name("out.vcf"), "out.vcf_0");
    EXPECT_EQ(engine->finish_piece()->size(), 1024);
    EXPECT_TRUE(algo.can_skip_no_coor());
}

TEST(AlgoFramework, RegistryLaterRegistrationWins) {
    // The registry hands back the builders' own addresses, so they are static to stay valid after
    // this test.
    static TemplateAlgoBuilder<Minimal> first("ZZTestDuplicate");
    static TemplateAlgoBuilder<Other> second("ZZTestDuplicate");
    AlgoRegistry& registry = algo_registry();
    EXPECT_EQ(registry.count("ZZTestDuplicate"), 1u);
    EXPECT_EQ(registry.at("ZZTestDuplicate"), &second);

    ShardContext ctx;
    char name[] = "ZZTestDuplicate";
    char* argv[] = {name, nullptr};
    std::unique_ptr<Algo> algo = registry.at("ZZTestDuplicate")->create(&ctx, 1, argv);
    // Other derives from Minimal, so only a cast to Other tells the two builders' products apart.
    EXPECT_NE(dynamic_cast<Other*>(algo.get()), nullptr);
    EXPECT_EQ(algo->name, "ZZTestDuplicate");
    // Builders only construct: the mode is checked by setup, which the driver
    // calls once every output has been checked against the run's inputs.
    ctx.mode = MODE_SHARDED;
    std::unique_ptr<Algo> sharded = registry.at("ZZTestDuplicate")->create(&ctx, 1, argv);
    EXPECT_THROW(sharded->setup(), std::runtime_error);
}
