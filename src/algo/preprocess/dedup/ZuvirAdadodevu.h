#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "algo/preprocess/dedup/ScoreCollector.h"
#include "base/Algo.h"
#include "base/CheckedFile.h"
#include "readdata/reads/Read.h"

class VcfMerger;

// The first run of duplicate marking: walks the mapped reads and writes the
// score-info file that the marking run needs for the pairs whose two reads it
// will not see together. Writes no reads. Each engine writes its piece into
// a piece file; merge appends the "table" pieces to the output in piece
// order, or hands the "vcf" pieces to a VcfMerger, which sorts them by mate
// position into one indexed VCF when the run finishes.
class ZuvirAdadodevu : public Algo {
public:
    class Result : public Algo::Result {
    public:
        std::string path;
        std::map<std::string, uint64_t> counters;
    };

    class Engine : public Algo::Engine {
    public:
        Engine(ShardContext* ctx, ZuvirAdadodevu* algo);
        void begin() override;
        void advance_to(Locus from, Locus to) override;
        std::unique_ptr<Algo::Result> finish_piece() override;
        void processWindow(Locus a, Locus b, const ReadList& reads);

    private:
        ZuvirAdadodevu& owner() const { return *static_cast<ZuvirAdadodevu*>(algo); }

        CheckedFile piece_file_;
        ScoreCounts counts_;
        ScoreCollector collector_;
        ReadList reads_;
    };

    ZuvirAdadodevu(ShardContext* ctx, int argc, char** argv);
    ~ZuvirAdadodevu() override;

    void list_files(RunInputFiles& files) const override;
    void setup() override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    void finish() override;
    void close() override;
    void discard() override;

    const DuplicateParams& params() const { return params_; }

private:
    void parse_options(int argc, char** argv);
    void append_piece(const std::string& path);

    DuplicateParams params_;
    int32_t block_size_ = 1000000;
    std::string output_path_;
    CheckedFile output_;
    std::map<std::string, uint64_t> counters_;
    std::unique_ptr<VcfMerger> merger_;
};

// Registers the "ZuvirAdadodevu" builder; part of the start-up sequence.
void register_zuvir_adadodevu();
