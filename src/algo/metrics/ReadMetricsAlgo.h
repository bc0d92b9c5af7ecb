#pragma once
#include <getopt.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/MetricTextFile.h"
#include "algo/metrics/ReadMetrics.h"
#include "base/Algo.h"
#include "readdata/reads/Read.h"

// Base of the algorithms that write read-metric tables. Each engine makes
// fresh metrics for every piece, hands every placed read to them once (in
// the step that holds its start) and every unplaced read once; the Merger
// adds the piece metrics into the run's totals in piece order; close()
// finalizes the totals and writes each metric's tables into the one output.
//
// A concrete algorithm only parses its group with the construction steps
// below and adds its factories; one that needs another hand-off of the reads
// makes its own engine from Engine and replaces processReads.
class ReadMetricsAlgo : public Algo {
public:
    // The metrics of one piece, in factory order.
    class Result : public Algo::Result {
    public:
        std::vector<std::unique_ptr<ReadMetrics>> metrics;
    };

    class Engine : public Algo::Engine {
    public:
        Engine(ShardContext* ctx, ReadMetricsAlgo* algo);
        void begin() override;
        void advance_to(Locus from, Locus to) override;
        void process_no_coor() override;
        std::unique_ptr<Algo::Result> finish_piece() override;

        // Hands reads (coordinate order, none starting before lo) to every
        // metric with the reference from lo to maxEnd, the largest read end.
        virtual void processReads(ReadList& reads, Locus lo, Locus to, Locus maxEnd);

    protected:
        // ref := the piece contig's bases [begin, end), NUL where there are
        // none (past the contig's end, a run without reference, unplaced
        // reads). Returns the number of bases fetched. A reference that
        // cannot be read ends the run: comparing reads with NUL would count
        // every base as a mismatch.
        int fetchReference(Locus begin, Locus end, std::string& ref);

        std::vector<std::unique_ptr<ReadMetrics>> metrics_;  // of the current piece
        const std::vector<std::unique_ptr<ReadMetricsFactory>>* factories_;
        ReadList reads_;   // reused by every step
        std::string ref_;  // reused by every step
    };

    ~ReadMetricsAlgo() override;

    void list_files(RunInputFiles& files) const override;
    // Opens the output.
    void setup() override;

    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    // Unplaced reads count too.
    bool can_skip_no_coor() override { return false; }
    // Finalizes the totals and writes every table; throws on a failed write.
    void close() override;
    void discard() override;

    // Adds one piece's metrics into the totals, factory by factory.
    virtual void mergeResult(std::unique_ptr<Result> result);

    const std::vector<std::unique_ptr<ReadMetrics>>& totals() const { return metrics_; }

protected:
    ReadMetricsAlgo(ShardContext* ctx, const char* name);

    // Construction steps shared by the metric algorithms, in the order they
    // run. Options: getopt_long from the group's first word with the long
    // options of table (all taking a value, each with val 0); every option
    // found goes to handle with its index in table. An unknown option or a
    // missing value throws UnknownOption ("NAME: unknown option --x").
    // Returns the index of the first argument.
    int parseOptions(int argc, char** argv, const option* table,
                     const std::function<void(int index, const char* value)>& handle);
    // The one argument left from first on: the output path.
    std::string outputArgument(int argc, char** argv, int first) const;
    // The run must have a reference and reads.
    void checkReferenceAndReads() const;
    // The output that setup opens; errorPrefix goes in front of the open error.
    void setOutput(const std::string& path, const std::string& errorPrefix = "");
    // Appends a factory and the run's total metric from it.
    void addFactory(std::unique_ptr<ReadMetricsFactory> factory);

    MetricTextFile output_;
    std::string output_path_;
    std::string output_error_prefix_;
    std::vector<std::unique_ptr<ReadMetrics>> metrics_;  // the run's totals, in factory order
    std::vector<std::unique_ptr<ReadMetricsFactory>> factories_;

private:
    void writeTables(ReadMetrics& metric);
};
