#pragma once
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalTables.h"
#include "readdata/genome/Contig.h"
#include "readdata/index/BamIndexBase.h"
#include "readdata/reads/AlignmentHandleFactory.h"
#include "readdata/reads/ReadCache.h"

struct DriverOptions;
class FastaReference;
class RunInputFiles;

// The run's shared inputs beyond the reference: the alignment files with
// their indexes, the read cache over all of them, and the run's contig list.
// Opened by the entry point before any thread starts, released after every
// thread has ended.
struct RunInputs {
    std::vector<std::unique_ptr<BamIndexBase>> indexes;
    std::vector<std::unique_ptr<BamImpl>> handles;  // each uses the index at its position
    std::vector<std::string> index_files;           // the file each index was read from
    int cram_count = 0;
    std::unique_ptr<ReadCache> cache;               // over handles; none without inputs
    // One set per -q, in order, attached to this cache and to every
    // Walker's; released after every cache is gone.
    std::vector<std::unique_ptr<RecalTables>> recal_tables;
    std::vector<Contig> contigs;
    std::map<std::string, int> contig_numbers;

    RunInputs() = default;
    RunInputs(const RunInputs&) = delete;
    RunInputs& operator=(const RunInputs&) = delete;
    // The cache goes before the handles it reads, the handles before their
    // indexes, and the recalibration tables last, in load order.
    ~RunInputs();
    // The same, now: the entry point's closing stage.
    void close();

    // The tables as the read caches take them.
    std::vector<QualityRecalibrator*> recalibrators() const;
};

// Opens every -i input with its index and builds the read cache, then loads
// every -q table and attaches them to it; writes the "input file size:"
// line. Failures throw; a CRAM input without a reference is
// std::invalid_argument("cram input needs reference"), a table that cannot
// be loaded std::invalid_argument("Error: DeduZoz failed to load table file "
// + path), a read group of two tables std::invalid_argument("Conflicting
// DeduZoz tables"), an input given twice (one path, or one file under two
// names) std::invalid_argument naming both, before any input is opened.
void open_read_inputs(DriverOptions& options, RunInputs& inputs, std::ostringstream& summary);

// Notes every file the driver reads in files: the reference and its index,
// the alignment inputs and their indexes, the interval files and the
// recalibration tables.
void list_input_files(const DriverOptions& options, const RunInputs& inputs, RunInputFiles& files);

// Settles the run's contig list from the merged read header (or the
// reference without reads) and checks it and the interval list against the
// reference. False after the checks' messages: the run ends with status 1.
bool settle_contigs(DriverOptions& options, RunInputs& inputs);

// A Walker's private copies of the inputs: one clone per handle and a read
// cache over them, checked against the run's contig list.
struct WalkerInputs {
    std::vector<std::unique_ptr<BamImpl>> clones;
    std::unique_ptr<ReadCache> cache;

    WalkerInputs() = default;
    WalkerInputs(const WalkerInputs&) = delete;
    WalkerInputs& operator=(const WalkerInputs&) = delete;
    ~WalkerInputs();
};

// A Walker's own clones of the inputs and its read cache, with the run's
// recalibration tables attached silently (the run's cache has reported on
// them); CRAM clones decode with the Walker's reference copy. The clones inflate or decode ahead of
// where they read on pool, so that reading a deep piece does not keep a
// Walker to one core. False when the clones' merged header
// does not fit the run's contigs (the messages are printed).
bool open_walker_inputs(const RunInputs& run, const FastaReference* reference, thread_coop* pool,
                        WalkerInputs& out);
