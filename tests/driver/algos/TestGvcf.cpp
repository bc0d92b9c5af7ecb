// A test-only caller of the VCF and gVCF writers, driven by the real
// traversal: each engine writes its pieces through a clone into temporary
// files, the results reach Algo::merge in piece order, and close() finishes
// the output. Its records and blocks come from reference positions only
// (support/GvcfModel.h), so a run gives the same text however it is cut.
#include <getopt.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "driver/algos/TestAlgorithms.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/GVCFWriter.h"
#include "support/GvcfModel.h"

namespace {
// TestGvcf [--vcf] OUTPUT: the genome's gVCF (or, with --vcf, only its
// variant records through a plain VCFWriter) over the traversed pieces.
// TestGvcf --join OUTPUT PART...: joins the partial gVCF files of
// consecutive shards into OUTPUT when the run closes.
class TestGvcf : public Algo {
public:
    TestGvcf(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        modes = 7;
        static const struct option options[] = {
            {"vcf", no_argument, nullptr, 'v'},
            {"join", no_argument, nullptr, 'j'},
            {nullptr, 0, nullptr, 0},
        };
        for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
            if (c == 'v')
                plainVcf = true;
            else if (c == 'j')
                join = true;
            else
                throw std::invalid_argument(name + ": unknown option");
        }
        if (optind >= argc) throw std::invalid_argument(name + ": missing output file");
        outputPath = output_argument(argv[optind++]);
        for (; optind < argc; ++optind) parts.push_back(argv[optind]);
        if (!join && !parts.empty()) throw std::invalid_argument(name + ": extra argument after output");
        openOutput();
    }

    class PieceResult : public Algo::Result, public GVCFWriter::Result {
    public:
        std::string path;  // the piece's file, which the merge appends
    };

    class GvcfEngine : public Engine {
    public:
        GvcfEngine(ShardContext* ctx, TestGvcf* algo) : Engine(ctx, algo), test(algo), clone(algo->writer->clone()) {}

        void begin() override {
            Engine::begin();
            bases.clear();
            if (test->join) return;
            clone->open(piece_file_name(test->outputPath).c_str());
            clone->beginContig(ctx->piece.contig);
        }
        void advance_to(Locus from, Locus to) override {
            const size_t old = bases.size();
            bases.resize(old + (to - from));
            const int n = ctx->ref ? ctx->ref->fetch(ctx->piece.contig, from, to, bases.data() + old) : -1;
            bases.resize(old + size_t(n < 0 ? 0 : n));
            // ASCII upper case inline: toupper's call per base costs more than the writer's work.
            for (size_t i = old; i < bases.size(); ++i)
                if (bases[i] >= 'a' && bases[i] <= 'z') bases[i] = char(bases[i] - 'a' + 'A');
        }
        std::unique_ptr<Algo::Result> finish_piece() override {
            auto result = std::make_unique<PieceResult>();
            if (test->join) return result;
            const ShardPiece& piece = ctx->piece;
            const Locus end = piece.start + Locus(bases.size());
            gvcf_model::PieceWriter(*clone, piece.contig, piece.start, end, !test->plainVcf)
                .write(bases.data(), *result);
            clone->endContig(result.get());
            clone->close();
            result->path = clone->outputPath();
            return result;
        }

    private:
        TestGvcf* test;
        std::unique_ptr<VCFWriter> clone;
        std::string bases;
    };

    std::unique_ptr<Engine> create_engine(ShardContext* engineCtx, int) override {
        return std::make_unique<GvcfEngine>(engineCtx, this);
    }

    void merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) override {
        if (join) return;
        auto& pieceResult = static_cast<PieceResult&>(*result);
        writer->mergeFile(&pieceResult, pieceResult.path.c_str());
        std::remove(pieceResult.path.c_str());
    }

    void close() override {
        for (const std::string& part : parts) writer->merge(part.c_str());
        writer->close();
    }
    void discard() override { std::remove(outputPath.c_str()); }

private:
    void openOutput() {
        writer = plainVcf ? std::make_unique<VCFWriter>(name) : std::make_unique<GVCFWriter>(name);
        // A sharded run writes one shard's partial file.
        writer->options.noOptimize = ctx->mode == MODE_SHARDED;
        writer->options.largeBins = !plainVcf;
        writer->open(outputPath.c_str());
        if (join) return;  // the first part brings the header
        std::vector<Contig> contigs;
        std::map<std::string, int> numbers;
        if (ctx->ref) ctx->ref->getContigs(contigs, numbers);
        std::vector<std::pair<std::string, uint32_t>> list;
        for (const Contig& contig : contigs) list.emplace_back(contig.name, contig.length);
        VCFHeader header = gvcf_model::header(list);
        writer->writeHeader(header);
    }

    bool plainVcf = false;
    bool join = false;
    std::string outputPath;
    std::vector<std::string> parts;
    std::unique_ptr<VCFWriter> writer;
};
}  // namespace

void register_test_gvcf() { static TemplateAlgoBuilder<TestGvcf> builder("TestGvcf"); }
