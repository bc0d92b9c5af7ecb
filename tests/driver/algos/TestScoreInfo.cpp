// A test-only caller of VcfMerger, shaped as the score-info output of
// duplicate marking: each piece writes lines keyed by positions anywhere in
// the genome (a read's mate), in no order, into a file of its own; merge
// hands each piece's file to the merger in piece order, and finish merges
// them into one sorted, indexed file while the pool still runs.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "base/CreatedFiles.h"
#include "driver/algos/TestAlgorithms.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VcfMerger.h"

namespace {
uint32_t mix(uint32_t contig, uint32_t pos, uint32_t salt) {
    uint32_t h = contig * 0x9E3779B1u ^ pos * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// TestScoreInfo [--max_lines N] [--first_line TEXT] OUTPUT
// --first_line: piece 0 writes TEXT (and a line feed) as its file's first line.
class TestScoreInfo : public Algo {
public:
    TestScoreInfo(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        modes = 3;  // traversal and sharded traversal
        static const struct option options[] = {
            {"max_lines", required_argument, nullptr, 'm'},
            {"first_line", required_argument, nullptr, 'f'},
            {nullptr, 0, nullptr, 0},
        };
        int max_lines = 100000;
        for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
            if (c == 'm')
                max_lines = atoi(optarg);
            else if (c == 'f')
                first_line = optarg;
            else
                throw std::invalid_argument(name + ": unknown option");
        }
        if (optind != argc - 1) throw std::invalid_argument(name + ": missing output file");
        output = output_argument(argv[optind]);
        std::map<std::string, int> numbers;
        if (ctx->ref) ctx->ref->getContigs(contigs, numbers);
        merger = std::make_unique<VcfMerger>(&contigs, output, max_lines);
        merger->pool = ctx->pool;
    }

    class PieceFile : public Algo::Result {
    public:
        explicit PieceFile(std::string path) : path(std::move(path)) {}
        int64_t size() const override { return 64; }
        std::string path;
    };

    class ScoreEngine : public Engine {
    public:
        ScoreEngine(ShardContext* ctx, TestScoreInfo* algo) : Engine(ctx, algo), test(algo) {}

        void begin() override {
            Engine::begin();
            path = test->output + "_" + std::to_string(ctx->piece.number);
            file = CreatedFiles::fopen(path.c_str(), "w");
            if (!file) throw std::runtime_error(test->name + ": cannot open " + path);
            if (ctx->piece.number == 0 && !test->first_line.empty()) fprintf(file, "%s\n", test->first_line.c_str());
            contig = 0;
            while (contig < test->contigs.size() && test->contigs[contig].name != std::string(ctx->piece.contig))
                ++contig;
        }
        // A read every 29 bases or so; its line goes to its mate's position,
        // which lies anywhere in the genome; some mates share a position.
        void advance_to(Locus from, Locus to) override {
            const auto& all = test->contigs;
            for (Locus pos = from; pos < to; ++pos) {
                if (mix(uint32_t(contig), pos, 1) % 29 != 0 || all.empty()) continue;
                const Contig& mate = all[mix(uint32_t(contig), pos, 2) % all.size()];
                const uint32_t mate_pos = 1 + mix(uint32_t(contig), pos, 3) % (mate.length ? mate.length : 1) / 7 * 7;
                fprintf(file, "%s\t%u\t*\t*\t*\t*\t*\t%u;%u;%u;%u;r%u_%u\n", mate.name, mate_pos, pos + 1,
                        pos + 151, mix(uint32_t(contig), pos, 4) % 3, mix(uint32_t(contig), pos, 5) % 900,
                        uint32_t(contig), pos);
            }
        }
        std::unique_ptr<Algo::Result> finish_piece() override {
            if (fclose(file) != 0) throw std::runtime_error(test->name + ": cannot write " + path);
            file = nullptr;
            return std::make_unique<PieceFile>(path);
        }

    private:
        TestScoreInfo* test;
        std::string path;
        FILE* file = nullptr;
        size_t contig = 0;
    };

    std::unique_ptr<Engine> create_engine(ShardContext* ctx, int) override {
        return std::make_unique<ScoreEngine>(ctx, this);
    }
    bool can_skip_no_coor() override { return true; }
    void merge(const ShardPiece*, std::unique_ptr<Result> result) override {
        const auto& piece = static_cast<PieceFile&>(*result);
        if (merger->add(piece.path.c_str()) != 0) throw std::runtime_error(name + ": cannot read " + piece.path);
        CreatedFiles::remove(piece.path);
    }
    // On the Merger thread: the pool still runs the groups.
    void finish() override { merger->merge(); }

    std::string output;
    std::string first_line;
    std::vector<Contig> contigs;
    std::unique_ptr<VcfMerger> merger;
};
}  // namespace

void register_test_score_info() { static TemplateAlgoBuilder<TestScoreInfo> builder("TestScoreInfo"); }
