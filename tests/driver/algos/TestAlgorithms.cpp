/*
 * Supplies small algorithms that exercise the driver, and registers them by name together with
 * those of the other test sources. A constructor parses the options and the output path, and
 * create_engine hands out engines that work through pieces. For the two algorithms with real
 * engines, begin resets the engine's state, advance_to and process_no_coor add to it, and
 * finish_piece packs it into a Result that merge casts back to its own type. What merge gathers
 * reaches the output file at the latest in close, which throws if the file cannot be closed. The
 * other two have no engine and ignore merge.
 */
#include "driver/algos/TestAlgorithms.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "base/CreatedFiles.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/ReadCache.h"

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
                throw unknown_option(name, c, argc, argv, "", options);
        }
        // getopt_long moves the operands behind the options, so optind now points at the first
        // operand. Exactly one is accepted: none and more than one each get their own message.
        if (optind >= argc) throw std::invalid_argument(name + ": missing output file");
        output_ = output_argument(argv[optind++]);
        if (optind < argc) throw std::invalid_argument(name + ": extra argument after output");
    }

    void merge(const ShardPiece*, std::unique_ptr<Result>) override {}
    std::unique_ptr<Engine> create_engine(ShardContext*, int) override { return nullptr; }

    void close() override {
        // Thrown before fopen, so with --fail_close this method neither creates nor truncates the
        // output.
        if (fail_close_) throw std::runtime_error(name + ": cannot close " + output_);
        FILE* f = fopen(output_.c_str(), "w");
        if (!f) throw std::runtime_error(name + ": cannot open " + output_);
        fprintf(f, "%s %s\n", text_.c_str(), run_mode_name(ctx->mode));
        // fprintf may only fill the stdio buffer, so a write error such as a full disk can first
        // show up here.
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
// Records what its engines see of every piece (steps, reference bases,
// unplaced batches) and writes one line per piece in merge order, so a run's
// output shows the order and the content the driver produced.
class TestTraversal : public Algo {
public:
    TestTraversal(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        modes = 3;
        static const struct option options[] = {
            {"sleep_us", required_argument, nullptr, 's'},
            {"throw_at", required_argument, nullptr, 't'},
            {"keep_no_coor", no_argument, nullptr, 'k'},
            {"ref_bases", no_argument, nullptr, 'r'},
            {"result_bytes", required_argument, nullptr, 'b'},
            {"widen", required_argument, nullptr, 'w'},
            {"bases_only", no_argument, nullptr, 'o'},
            {nullptr, 0, nullptr, 0},
        };
        for (;;) {
            int c = getopt_long(argc, argv, "", options, nullptr);
            if (c == -1) break;
            switch (c) {
                case 's': sleep_us = atoi(optarg); break;
                case 't': throw_at = atoi(optarg); break;
                case 'k': keep_no_coor = true; break;
                case 'r': ref_bases = true; break;
                case 'b': result_bytes = atoll(optarg); break;
                case 'w': widen = unsigned(atoi(optarg)); break;
                case 'o': bases_only = true; break;
                default: throw std::invalid_argument(name + ": unknown option");
            }
        }
        if (optind != argc - 1) throw std::invalid_argument(name + ": missing output file");
        output_path_ = output_argument(argv[optind]);
    }
    void list_files(RunInputFiles& files) const override { files.add_output(output_path_, name + " output"); }
    // The file is opened here, not in the constructor, so merge and finish may run only after
    // setup.
    void setup() override {
        Algo::setup();
        output_ = CreatedFiles::fopen(output_path_.c_str(), "w");
        if (!output_) throw std::runtime_error(name + ": cannot open " + output_path_);
    }
    // Closes the file only when close() did not run, since close() clears output_.
    ~TestTraversal() override {
        if (output_) fclose(output_);
    }

    class PieceResult : public Result {
    public:
        PieceResult(std::string text, int64_t bytes) : text(std::move(text)), bytes(bytes) {}
        // Reports the number given by --result_bytes, not the length of the text, so a test can
        // claim a large result while holding a small one.
        int64_t size() const override { return bytes; }
        std::string text;
        int64_t bytes;
    };

    class TestEngine : public Engine {
    public:
        TestEngine(ShardContext* ctx, TestTraversal* algo) : Engine(ctx, algo), test_(algo) {
            // The process id and the engine's address give engines differing seeds, so sleep times
            // vary between engines and runs. They never enter the text.
            random_.seed(unsigned(getpid()) ^ unsigned(reinterpret_cast<uintptr_t>(this)));
        }
        void begin() override {
            Engine::begin();
            // The check keeps start from dropping below zero: with --widen 100 a start of 250
            // becomes 150, while a start of 50 stays at 50. The text below takes its bounds from
            // the piece, so it shows them unwidened.
            if (start >= test_->widen) start -= test_->widen;
            end += test_->widen;
            const ShardPiece& p = ctx->piece;
            text_.clear();
            if (!test_->bases_only)
                text_ = std::to_string(p.number) + " " + p.contig + ":" + std::to_string(p.start) + "-" +
                    std::to_string(p.end) + " contig_length " + std::to_string(ctx->contig->length);
            // Sleeps for a random time below sleep_us microseconds, which lets pieces finish out
            // of order. The test for a positive value also avoids a modulo by zero.
            if (test_->sleep_us > 0) usleep(random_() % unsigned(test_->sleep_us));
            if (p.number == test_->throw_at)
                throw std::runtime_error("engine failed on piece " + std::to_string(p.number));
        }
        void advance_to(Locus from, Locus to) override {
            if (test_->bases_only) {
                // The bases are fetched straight into the end of text_, which is then cut to what
                // arrived. With 100 characters held and a step of 100 bases, the text grows to
                // 200; if fetch returns 40 it ends at 140, and a negative return leaves it at 100.
                const size_t old = text_.size();
                text_.resize(old + (to - from));
                int n = ctx->ref->fetch(ctx->piece.contig, from, to, text_.data() + old);
                text_.resize(old + size_t(n < 0 ? 0 : n));
                return;
            }
            text_ += " [" + std::to_string(from) + "," + std::to_string(to) + ")";
            if (test_->ref_bases && ctx->ref) {
                std::vector<char> bases(to - from);
                int n = ctx->ref->fetch(ctx->piece.contig, from, to, bases.data());
                unsigned sum = 0;
                // A checksum that depends on the order of the bases and wraps as unsigned
                // arithmetic does: "AC" gives 65 * 31 + 67 = 2082, but "CA" gives 2142.
                for (int i = 0; i < n; ++i) sum = sum * 31 + unsigned(char(bases[size_t(i)]));
                text_ += "=" + std::to_string(n) + "/" + std::to_string(sum);
            }
        }
        void process_no_coor() override { text_ += " no_coor_batch"; }
        std::unique_ptr<Result> finish_piece() override {
            // No newline here, so the bases of successive pieces join into one unbroken sequence;
            // finish() likewise adds no line in this mode.
            if (test_->bases_only) return std::make_unique<PieceResult>(text_, test_->result_bytes);
            return std::make_unique<PieceResult>(text_ + "\n", test_->result_bytes);
        }

    private:
        // Not owned. The options are read through it, so the algorithm must outlive its engines.
        TestTraversal* test_;
        std::string text_;
        std::minstd_rand random_;
    };

    std::unique_ptr<Engine> create_engine(ShardContext* ctx, int) override {
        return std::make_unique<TestEngine>(ctx, this);
    }
    void merge(const ShardPiece*, std::unique_ptr<Result> result) override {
        fputs(static_cast<PieceResult&>(*result).text.c_str(), output_);
    }
    bool can_skip_no_coor() override { return !keep_no_coor; }
    void finish() override {
        if (!bases_only) fputs("finish\n", output_);
    }
    void close() override {
        // output_ is cleared before fclose so that the destructor does not close the file a second
        // time, even when this throws.
        FILE* f = output_;
        output_ = nullptr;
        if (fclose(f) != 0) throw std::runtime_error(name + ": cannot close " + output_path_);
    }

    int sleep_us = 0;
    int throw_at = -1;
    bool keep_no_coor = false;
    bool ref_bases = false;
    int64_t result_bytes = 1024;
    unsigned widen = 0;
    bool bases_only = false;  // only the reference bases of every step

private:
    std::string output_path_;
    FILE* output_ = nullptr;
};
// Counts the reads it is given, each once, and writes the total: what a
// benchmark of reading runs beside a peer's record count.
class CountReads : public Algo {
public:
    CountReads(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        // Takes no options: argv holds just the name and the output path.
        if (argc != 2) throw std::invalid_argument(name + ": missing output file");
        output_path_ = argv[1];
    }

    class Count : public Result {
    public:
        explicit Count(int64_t n) : n(n) {}
        int64_t size() const override { return 16; }
        int64_t n;
    };

    class CountEngine : public Engine {
    public:
        CountEngine(ShardContext* ctx, CountReads* algo) : Engine(ctx, algo) {}
        void begin() override {
            Engine::begin();
            count_ = 0;
        }
        void advance_to(Locus from, Locus to) override {
            reads_.clear();
            ctx->cache->getReads(from, to, 0, reads_);
            // A read that crosses a step boundary can be returned for both steps, so it counts
            // only where it starts. A read from 190 to 240 counts in step [100,200) and not in
            // [200,300), where 190 is below from.
            for (Read* read : reads_) count_ += Locus(read->pos) >= from;
            start = to;  // the cache may free what lies before
        }
        void process_no_coor() override {
            reads_.clear();
            // Adds the number returned for the batch, with no position test, as these reads are
            // unplaced.
            count_ += int64_t(ctx->cache->getAllReads(0, reads_));
        }
        std::unique_ptr<Result> finish_piece() override { return std::make_unique<Count>(count_); }

    private:
        int64_t count_ = 0;
        ReadList reads_;
    };

    std::unique_ptr<Engine> create_engine(ShardContext* ctx, int) override {
        return std::make_unique<CountEngine>(ctx, this);
    }
    void merge(const ShardPiece*, std::unique_ptr<Result> result) override {
        // A plain sum, so the total does not depend on the order of the pieces.
        total_ += static_cast<Count&>(*result).n;
    }
    // Unplaced reads belong to the total, so their batches must not be skipped.
    bool can_skip_no_coor() override { return false; }
    void close() override {
        FILE* f = fopen(output_path_.c_str(), "w");
        if (!f) throw std::runtime_error(name + ": cannot open " + output_path_);
        fprintf(f, "%lld\n", static_cast<long long>(total_));
        if (fclose(f) != 0) throw std::runtime_error(name + ": cannot close " + output_path_);
    }

private:
    std::string output_path_;
    int64_t total_ = 0;
};
}  // namespace

// The builders are function-local statics: they are constructed on the first call, stay alive
// until the program exits, and are not constructed again by a repeated call. Call this before an
// algorithm is looked up by one of these names.
void register_test_algorithms() {
    static TemplateAlgoBuilder<CountReads> count_reads("CountReads");
    static TemplateAlgoBuilder<TestTraversal> traversal("TestTraversal");
    static TemplateAlgoBuilder<TestWriter> writer("TestWriter");
    static TemplateAlgoBuilder<TestTraversalOnly> traversal_only("TestTraversalOnly");
    register_test_gvcf();
    register_test_score_info();
    register_test_pairhmm();
    register_test_caller();
    register_test_assembly();
    register_test_realigned();
    register_test_varcal();
}
