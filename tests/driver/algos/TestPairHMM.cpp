// A test-only caller of PairHMM, shaped as the haplotype caller uses it:
// per step, the reads that start there against haplotypes made from those
// reads with small edits, computed directly or as pool chunks of reads.
// Writes every likelihood exactly (hex floats) in piece order, the engine
// the run chose, and the MXCSR control bits seen on every thread that took
// part (main, Merger, Walkers and whoever ran a chunk), which must be one.
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/pairhmm/EngineFactory.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/Algo.h"
#include "base/CreatedFiles.h"
#include "base/InstructionSets.h"
#include "base/RunInputFiles.h"
#include "base/thread_coop.h"
#include "driver/algos/TestAlgorithms.h"
#include "readdata/reads/ReadCache.h"

namespace {
// Rounding, exception masks, flush-to-zero and denormals-are-zero: what
// every thread must share. The low six bits are sticky status flags.
constexpr uint32_t MXCSR_CONTROL = 0xFFC0;

// TestPairHMM [--chunk CELLS] OUTPUT
class TestPairHMM : public Algo {
public:
    TestPairHMM(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]), hmm_(3, 10, -4.5) {
        modes = 3;
        static const struct option options[] = {
            {"chunk", required_argument, nullptr, 'c'},
            {nullptr, 0, nullptr, 0},
        };
        for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
            if (c != 'c') throw std::invalid_argument(name + ": unknown option");
            chunk_ = atoi(optarg);
        }
        if (optind != argc - 1) throw std::invalid_argument(name + ": missing output file");
        output_path_ = output_argument(argv[optind]);
    }
    ~TestPairHMM() override {
        if (output_) fclose(output_);
    }

    // Before any thread starts: every thread of the run inherits the
    // floating-point mode the run's engine needs.
    void list_files(RunInputFiles& files) const override { files.add_output(output_path_, name + " output"); }
    void setup() override {
        Algo::setup();
        output_ = CreatedFiles::fopen(output_path_.c_str(), "w");
        if (!output_) throw std::runtime_error(name + ": cannot open " + output_path_);
        PairHMM::prepareRun();
        note_mxcsr();
    }

    void note_mxcsr() {
        const uint32_t control = read_mxcsr() & MXCSR_CONTROL;
        seen_any_.fetch_or(control);
        seen_all_.fetch_and(control);
    }

    class Rows : public Result {
    public:
        std::string text;
        int64_t size() const override { return int64_t(text.size()); }
    };

    class LikelihoodEngine : public Engine {
    public:
        LikelihoodEngine(ShardContext* ctx, TestPairHMM* algo) : Engine(ctx, algo), test_(algo) {}
        void begin() override {
            Engine::begin();
            rows_ = std::make_unique<Rows>();
        }
        void advance_to(Locus from, Locus to) override;
        std::unique_ptr<Result> finish_piece() override { return std::move(rows_); }

    private:
        void make_haplotypes();
        void compute();
        void write_rows(Locus from);

        TestPairHMM* test_;
        std::unique_ptr<Rows> rows_;
        ReadList reads_;
        std::vector<ReadClip> clips_;
        std::vector<std::string> haplotypeBases_;
        std::vector<Allele> haplotypes_;
        std::vector<double> matrix_;
    };

    std::unique_ptr<Engine> create_engine(ShardContext* ctx, int) override {
        return std::make_unique<LikelihoodEngine>(ctx, this);
    }
    void merge(const ShardPiece*, std::unique_ptr<Result> result) override {
        note_mxcsr();
        fputs(static_cast<Rows&>(*result).text.c_str(), output_);
    }
    void close() override {
        note_mxcsr();
        FILE* f = output_;
        output_ = nullptr;
        const uint32_t any = seen_any_.load(), all = seen_all_.load();
        fprintf(f, "engine %s\n", run_engine_name().c_str());
        if (any == all) {
            fprintf(f, "mxcsr %04x\n", any);
        } else {
            fprintf(f, "mxcsr differs %04x %04x\n", any, all);
        }
        if (fclose(f) != 0) throw std::runtime_error(name + ": cannot close " + output_path_);
    }

private:
    PairHMM hmm_;
    int chunk_ = 0;
    std::string output_path_;
    FILE* output_ = nullptr;
    std::atomic<uint32_t> seen_any_{0};
    std::atomic<uint32_t> seen_all_{0xFFFFFFFFu};
};

void TestPairHMM::LikelihoodEngine::advance_to(Locus from, Locus to) {
    test_->note_mxcsr();
    reads_.clear();
    clips_.clear();
    ctx->cache->getReads(from, to, 0x4, reads_);
    start = to;
    for (Read* read : reads_) {
        if (Locus(read->pos) < from || read->len < 1) continue;
        ReadClip clip;
        clip.read = read;
        clip.start = 0;
        clip.end = read->len;
        clip.ref_start = int32_t(read->pos);
        clip.ref_end = int32_t(read->end);
        clips_.push_back(clip);
    }
    if (clips_.empty()) return;
    make_haplotypes();
    compute();
    write_rows(from);
}

// The first reads' bases, each also with one base changed and with two
// bases deleted in its middle: neighbours in sorted order share prefixes
// and suffixes, as assembled haplotypes do.
void TestPairHMM::LikelihoodEngine::make_haplotypes() {
    haplotypeBases_.clear();
    for (size_t i = 0; i < clips_.size() && haplotypeBases_.size() < 6; ++i) {
        Read* read = clips_[i].read;
        const std::string bases(read->getSeq(), size_t(read->len));
        if (bases.size() < 8) continue;
        std::string changed = bases, shorter = bases;
        const size_t middle = bases.size() / 2;
        changed[middle] = changed[middle] == 'A' ? 'C' : 'A';
        shorter.erase(middle, 2);
        haplotypeBases_.insert(haplotypeBases_.end(), {bases, changed, shorter});
    }
    if (haplotypeBases_.empty()) haplotypeBases_.push_back("ACGTACGTAC");
    haplotypes_.clear();
    for (size_t h = 0; h < haplotypeBases_.size(); ++h)
        haplotypes_.push_back({haplotypeBases_[h].data(), int(haplotypeBases_[h].size()), h == 0});
}

void TestPairHMM::LikelihoodEngine::compute() {
    const size_t H = haplotypes_.size(), reads = clips_.size();
    matrix_.assign(reads * H, 0.0);
    for (size_t i = 0; i < reads; ++i) {
        if (clips_[i].read->mapq < 20) matrix_[i * H] = std::nan("");
    }
    const int chunk = test_->chunk_;
    if (chunk < 1 || size_t(chunk) >= reads * H || !ctx->pool) {
        test_->hmm_.computeLikelihoods(clips_, haplotypes_, matrix_.data(), 0, unsigned(reads), 0);
        return;
    }
    const size_t readsPerChunk = (size_t(chunk) + H - 1) / H;
    std::vector<std::future<void>> chunks;
    for (size_t first = 0; first < reads; first += readsPerChunk) {
        const unsigned last = unsigned(std::min(reads, first + readsPerChunk));
        chunks.push_back(ctx->pool->submit([this, first, last] {
            test_->note_mxcsr();
            test_->hmm_.computeLikelihoods(clips_, haplotypes_, matrix_.data(), unsigned(first), last, 0);
        }));
    }
    ctx->pool->wait(chunks.begin(), chunks.end());
    for (auto& done : chunks) done.get();
}

void TestPairHMM::LikelihoodEngine::write_rows(Locus from) {
    const size_t H = haplotypes_.size();
    char value[64];
    rows_->text += std::string(ctx->piece.contig) + ":" + std::to_string(from) + "\n";
    for (size_t i = 0; i < clips_.size(); ++i) {
        rows_->text += clips_[i].read->name;
        for (size_t h = 0; h < H; ++h) {
            snprintf(value, sizeof value, " %a", matrix_[i * H + h]);
            rows_->text += value;
        }
        rows_->text += '\n';
    }
}
}  // namespace

void register_test_pairhmm() { static TemplateAlgoBuilder<TestPairHMM> builder("TestPairHMM"); }
