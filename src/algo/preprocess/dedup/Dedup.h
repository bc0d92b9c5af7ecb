#pragma once
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/preprocess/ReadWriter.h"
#include "algo/preprocess/dedup/DuplicationMetrics.h"
#include "algo/preprocess/dedup/MarkDuplicates.h"
#include "algo/preprocess/dedup/MateInfo.h"
#include "algo/preprocess/dedup/ScoreCollector.h"
#include "base/Histogram.h"

class VCFCache;
struct VCFRecord;

// The marking run of duplicate marking: writes every read as ReadWriter
// does, with flag 0x400 on the duplicates (or without them), deciding each
// window from the reads around it and, for mates too far to be fetched,
// from the score-info file of the first run. Counts per library what the
// duplication metrics need; a sharded run writes its counters for a later
// run with --merge, which adds them up into the table.
class Dedup : public ReadWriter {
public:
    class Result : public ReadWriter::Result {
    public:
        std::vector<LibraryCounters> counters;  // by library
        std::vector<Histogram> histograms;
        uint64_t foreign_records = 0;  // DuplicateMarker::foreign_records, summed
    };

    class Engine : public ReadWriter::Engine {
    public:
        Engine(ShardContext* ctx, Dedup* algo);
        ~Engine() override;
        void begin() override;
        void advance_to(Locus from, Locus to) override;
        void process_no_coor() override;
        std::unique_ptr<Algo::Result> finish_piece() override;
        virtual void processWindow(Locus a, Locus b, const ReadList& reads);

    private:
        struct Step {
            Locus from, to;
        };
        // What marking one window produces, with the marker's scratch.
        struct WindowMarks {
            std::vector<int32_t> read_groups;  // by read of the list
            std::vector<Read*> duplicates;     // sorted: looked up by address
            std::vector<LibraryCounters> counters;
            std::vector<Histogram> histograms;
            DuplicateMarker marker;
        };
        // A held step's window and list, and its marks.
        struct HeldWindow {
            MarkingWindow window{};
            ReadList reads;
            MateInfoByVcf vcf_lookup;
            WindowMarks marks;
            std::shared_ptr<std::atomic<bool>> claim;  // set by whoever marks it
            bool marked_here = false;                  // by the Walker itself
        };

        Dedup& owner() const { return *static_cast<Dedup*>(algo); }
        size_t batch_limit() const;
        Locus fetch_start(const Step& step) const;
        Locus fetch_end(const Step& step) const;
        MarkingWindow window_of(const Step& step) const;
        MarkingWindow fetch_step(const Step& step, ReadList& reads, MateInfoByVcf& vcf_lookup);
        void fetch_held_steps();
        void mark_and_write_step(Locus from, Locus to);
        void run_held_steps();
        void mark_window(const MarkingWindow& window, const ReadList& reads, const MateInfoByVcf& vcf_lookup,
                         WindowMarks& marks) const;
        void add_marks(const WindowMarks& marks);
        void refill_vcf_lookup(const ReadList& reads, Locus fetch_start, Locus fetch_end, MateInfoByVcf& lookup);
        Locus low_bound(Locus a) const;
        void write_window(const MarkingWindow& window, const ReadList& reads, const WindowMarks& marks);

        std::vector<LibraryCounters> counters_;
        std::vector<Histogram> histograms_;
        uint64_t foreign_records_ = 0;
        WindowMarks marks_;  // of the step marked on its own
        MateInfoByVcf vcf_lookup_;
        std::vector<std::unique_ptr<VCFCache>> vcf_readers_;
        std::vector<const VCFRecord*> vcf_records_;
        std::vector<Step> steps_;  // held back, in order
        ReadList batch_reads_;     // the held steps' reads, in start order
        std::vector<Locus> batch_starts_, batch_ends_;
        std::vector<std::unique_ptr<HeldWindow>> held_;
        std::vector<std::future<void>> marking_;
    };

    Dedup(ShardContext* ctx, int argc, char** argv);
    ~Dedup() override;

    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    void list_files(RunInputFiles& files) const override;
    // Reports the libraries on standard error, writes the metrics file and
    // completes the output. The output is completed and kept even when the
    // metrics file cannot be written: the error then names the complete files.
    // A run whose score-info lookups all missed, with records of reads the
    // input does not have, fails and keeps nothing (check_mates_found).
    void close() override;
    void loadPartialMetrics(int count, char** paths);

    const std::vector<std::string>& library_names() const { return library_names_; }

private:
    int parse_options(int argc, char** argv);
    void prepare_marking();
    void detect_score_info_format();
    void build_libraries();
    void report_libraries() const;
    void check_mates_found();
    Histogram fresh_histogram() const { return Histogram(1.0, 1.0, 2147483647.0); }

    DuplicateParams params_;
    std::string score_info_format_;
    std::vector<std::string> score_info_files_;
    std::vector<std::string> partial_files_;  // of a merge run
    std::unique_ptr<MateInfoByMap> table_lookup_;
    bool merge_mode_ = false;
    bool remove_duplicates_ = false;
    int32_t pixel_distance_ = 100;
    bool optical_histogram_ = false;
    std::vector<LibraryCounters> counters_;
    std::vector<Histogram> histograms_;
    uint64_t foreign_records_ = 0;  // of the pieces merged
    std::string metrics_path_;
    std::vector<std::unique_ptr<VCFCache>> vcf_readers_;
    std::vector<int32_t> library_of_group_;
    std::map<std::string, int32_t> library_index_;
    std::vector<std::string> library_names_;
};

// Registers the "Dedup" builder; part of the start-up sequence.
void register_dedup();
