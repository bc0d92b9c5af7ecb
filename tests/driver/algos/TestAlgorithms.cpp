#include "driver/algos/TestAlgorithms.h"

#include <getopt.h>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/Algo.h"

namespace {
// Writes its --text to its output on close; supports every mode. With
// --fail_close its close fails, as a full disk would.
class TestWriter : public Algo {
public:
    TestWriter(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        modes = 7;
        static const struct option options[] = {
            {"text", required_argument, nullptr, 't'},
            {"fail_close", no_argument, nullptr, 'f'},
            {nullptr, 0, nullptr, 0},
        };
        for (;;) {
            int c = getopt_long(argc, argv, "", options, nullptr);
            if (c == -1) break;
            if (c == 't')
                text_ = optarg;
            else if (c == 'f')
                fail_close_ = true;
            else
                throw std::invalid_argument(name + ": unknown option");
        }
        if (optind >= argc) throw std::invalid_argument(name + ": missing output file");
        output_ = argv[optind++];
        if (optind < argc) throw std::invalid_argument(name + ": extra argument after output");
    }

    void merge(const ShardPiece*, std::unique_ptr<Result>) override {}
    std::unique_ptr<Engine> create_engine(ShardContext*, int) override { return nullptr; }

    void close() override {
        if (fail_close_) throw std::runtime_error(name + ": cannot close " + output_);
        FILE* f = fopen(output_.c_str(), "w");
        if (!f) throw std::runtime_error(name + ": cannot open " + output_);
        fprintf(f, "%s %s\n", text_.c_str(), run_mode_name(ctx->mode));
        if (fclose(f) != 0) throw std::runtime_error(name + ": cannot close " + output_);
    }

private:
    std::string text_ = "hello";
    std::string output_;
    bool fail_close_ = false;
};

// Leaves the supported modes at their default: traversal only.
class TestTraversalOnly : public Algo {
public:
    TestTraversalOnly(ShardContext* ctx, int, char** argv) : Algo(ctx, argv[0]) {}
    void merge(const ShardPiece*, std::unique_ptr<Result>) override {}
    std::unique_ptr<Engine> create_engine(ShardContext*, int) override { return nullptr; }
};
}  // namespace

void register_test_algorithms() {
    static TemplateAlgoBuilder<TestWriter> writer("TestWriter");
    static TemplateAlgoBuilder<TestTraversalOnly> traversal_only("TestTraversalOnly");
}
