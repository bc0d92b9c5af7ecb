#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Algo.h"

class RecalCounts;
class VCFCache;

// Base-quality recalibration. A counting run (traversal) counts the reads
// into a recalibration table; a sharded run writes the same counts as a part
// file; a merge run (no reference, no reads) adds part files into one table;
// a plot run compares table files in one comma-separated file.
class DeduZoz : public Algo {
public:
    // Defined with the algorithm's code: the counting types stay out of
    // this header, which the start-up code includes beside the assembler's.
    class Engine;

    // Counting results live in the engines until they are released: a
    // piece's result carries nothing.
    class Result : public Algo::Result {};

    DeduZoz(ShardContext* ctx, int argc, char** argv);
    ~DeduZoz() override;

    void list_files(RunInputFiles& files) const override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* ctx, int index) override;
    void release_engine(std::unique_ptr<Algo::Engine> engine) override;
    void close() override;

    // A plot run's inputs as (table path, label), in the order before, after,
    // qcal.
    const std::vector<std::pair<std::string, std::string>>& plotInputs() const { return plotInputs_; }

private:
    void parseOptions(int argc, char** argv);
    void loadParts();
    void addReadGroups();
    void writePlot();

    std::mutex mutex_;
    std::unique_ptr<RecalCounts> counts_;
    std::map<std::string, int32_t> readGroupIndexes_;
    std::map<std::string, int32_t> platformIndexes_;
    std::vector<std::string> knownSitePaths_;
    std::string outputPath_;
    std::vector<std::string> partPaths_;
    std::string plotTables_[3];  // --before, --after, --qcal
    std::vector<std::pair<std::string, std::string>> plotInputs_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    bool merge_ = false;
    bool plot_ = false;
};

// Registers the "DeduZoz" builder; part of the start-up sequence.
void register_deduzoz();
