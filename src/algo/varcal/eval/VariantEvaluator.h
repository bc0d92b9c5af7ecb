#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/varcal/eval/TrackVariant.h"
#include "base/Algo.h"
#include "base/CheckedFile.h"

class VCFCache;

// The evaluation of call sets against comparison sets:
//
//   VariantEvaluator --eval CALLS [-d DBSNP] [-k NAME]... [--name NAME]
//                    [--comp VCF]... REPORT
//
// Every evaluation record is paired with the comparison records at its
// position, track by track, sorted into strata (comparison track,
// evaluation track, expression, novelty) and counted by eight evaluators in
// one cell per combination of strata. The cells of the pieces are merged in
// piece order and written by close() as a GATKReport v1.1 text, one table
// per evaluator.
class VariantEvaluator : public Algo {
public:
    // A cell's counters; each evaluator derives its own.
    class Evaluation {
    public:
        virtual ~Evaluation() = default;
    };
    using Cell = std::unique_ptr<Evaluation>;

    // One column of an evaluator's table: its name and the format written
    // into the table's header line (the printed values have their own).
    struct ColumnDef {
        const char* name;
        const char* format;
    };

    // One evaluator: shared by every engine, it keeps no state but its
    // constant tables; all counts live in the cells.
    class Evaluator {
    public:
        virtual ~Evaluator() = default;
        virtual const char* getName() const = 0;
        virtual const char* getDescription() const = 0;
        // Counts the pair into cell, creating the evaluator's counters
        // there when it first counts something.
        virtual void update(Cell& cell, const VariantPair& pair) const = 0;
        // Adds other into mine (both hold this evaluator's counters); may
        // exchange the two.
        virtual void merge(Cell& mine, Cell& other) const = 0;
        virtual const std::vector<ColumnDef>& getColumns() const = 0;
        virtual int getRowCount() const { return 1; }
        // Appends the row's values of the cell, each after a tab.
        virtual void printRow(std::string& out, const Evaluation& cell, int row) const = 0;
    };

    // One stratification of the pairs.
    class Stratifier {
    public:
        virtual ~Stratifier() = default;
        virtual const char* getName() const = 0;
        virtual const std::vector<std::string>& getStrata() const = 0;
        // Sizes bits to the number of strata and sets those the pair is in.
        virtual void stratify(const VariantPair& pair, std::vector<char>& bits) const = 0;
    };

    class Engine;

    // One piece's counts.
    class Result : public Algo::Result {
    public:
        uint64_t processedLoci = 0;
        std::vector<Cell> cells;  // null where nothing was counted
    };

    VariantEvaluator(ShardContext* ctx, int argc, char** argv);
    ~VariantEvaluator() override;

    void list_files(RunInputFiles& files) const override;
    void setup() override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    void close() override;
    void discard() override;

    // Tracks in byte order of their names; the indices are the track numbers.
    std::vector<std::string> evalPaths, evalNames;
    std::vector<std::string> compPaths, compNames;
    std::set<int> knownComps;
    // The -d track: a file of known sites, which may hold records on
    // contigs the reference lacks, as its header may.
    int dbsnpComp = -1;
    std::string outputPath;

    std::vector<std::unique_ptr<Evaluator>> evaluators;
    std::vector<std::unique_ptr<Stratifier>> stratifiers;
    std::vector<std::vector<std::string>> strata;
    int cellCount = 0;
    Result totals;

    std::vector<std::unique_ptr<VCFCache>> evalReaders, compReaders;

private:
    void parseOptions(int argc, char** argv);
    void addTrack(std::vector<std::pair<std::string, std::string>>& tracks, const std::string& trackName,
                  const char* path, const char* kind, bool reportMissing);
    // Refuses a --name that would break the report's rows.
    void checkTrackNames() const;
    // The comparison or evaluation tracks in name order.
    static void orderTracks(std::vector<std::pair<std::string, std::string>>& tracks,
                            std::vector<std::string>& names, std::vector<std::string>& paths);

    CheckedFile report_{"VariantEvaluator"};
};

// Registers the "VariantEvaluator" builder; part of the start-up sequence.
void register_variant_evaluator();
