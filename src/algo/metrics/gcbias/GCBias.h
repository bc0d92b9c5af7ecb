#pragma once
#include <string>
#include <vector>

#include "algo/metrics/ReadMetricsAlgo.h"

class GCBiasMetric;

// Coverage against the GC content of the reference: every reference position
// gets the GC class of the 100-base window from it on; every aligned read
// counts in the class of the window at its start. Writes the per-class table
// and a summary file with the AT and GC dropout.
//   --algo GCBias --summary SUMMARY OUTPUT
class GCBias : public ReadMetricsAlgo {
public:
    // The windows need the reference of the whole step, not just of the
    // reads: this engine slides them along the piece and attributes the
    // reads itself.
    class Engine : public ReadMetricsAlgo::Engine {
    public:
        Engine(ShardContext* ctx, GCBias* algo);
        void begin() override;
        void processReads(ReadList& reads, Locus lo, Locus to, Locus maxEnd) override;

    private:
        // Fetches the reference from start on; ref_ ends at the contig's end.
        void fetchWindowReference(int64_t start, int64_t hi);
        // Extends the class vector to [start, hi) and computes the classes not
        // yet known; counts the windows of the piece.
        void computeClasses(GCBiasMetric& metric, int64_t start, int64_t hi);
        // The class of the window at index i of ref_, sliding from the window
        // before it unless the state is fresh.
        int32_t slideWindow(size_t i);
        void countRead(GCBiasMetric& metric, BAMRead& read, int64_t start);
        int64_t errorCount(BAMRead& read, int64_t refStart) const;

        int32_t windowSize_;
        std::vector<int32_t> classes_;  // from basePosition_ on
        int64_t basePosition_ = 0;
        int32_t windowNs_ = 0;
        int32_t windowGC_ = 0;
        char windowFirst_ = 0;
        bool windowFresh_ = true;
        bool classesFresh_ = true;
    };

    GCBias(ShardContext* ctx, int argc, char** argv);

    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    void list_files(RunInputFiles& files) const override;
    void setup() override;
    // Writes the summary file, then the table.
    void close() override;
    void discard() override;

private:
    MetricTextFile summary_;
    std::string summary_path_;
};

// Registers the "GCBias" builder; part of the start-up sequence.
void register_gc_bias();
