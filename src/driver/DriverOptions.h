#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/genome/IntervalMap.h"

// Nonzero enables the progress lines; set by --progress.
extern int32_t progress_enabled;

// The driver options, everything before the first "--algo".
struct DriverOptions {
    std::string reference;
    std::vector<std::string> inputs;
    std::vector<std::string> qual_cal;
    int32_t mode = MODE_TRAVERSAL;
    uint32_t piece_length = 1000000;
    uint32_t step = 1000;
    // The list of the last --interval; the lists of earlier ones live on
    // only in intervals.
    std::unique_ptr<IntervalList> interval_list;
    IntervalMap intervals;  // the targets of every --interval
    IntervalMap shards;     // the regions of every --shard
    // The --interval values that were read as files.
    std::vector<std::string> interval_files;
    // The --interval values that were read as region strings, and the
    // --shard values, as given: their items are checked against the contigs
    // once these are known.
    std::vector<std::string> interval_strings;
    std::vector<std::string> shard_values;
    // Any --shard asks for a sharded run, even one whose value names no region.
    bool shard_given = false;
    int32_t thread_count = 1;
    int32_t scheduler_capacity = 1000000;
    int64_t scheduler_memory_capacity = int64_t(6) << 30;
    int32_t debug = 0;
    int32_t skip_no_coor = 0;
    bool passthru = false;
    // --cram_read_options, parsed: option key -> value.
    std::map<std::string, std::string> cram_read_options;
    // argv[0] and every driver argument, each preceded by one blank.
    std::string command_line;
    // The reference opened for the run (none without -r); released by the
    // entry point after the algorithms.
    std::unique_ptr<FastaReference> ref;
};

// Parses argv[1..argc-1] (argc is the index of the first "--algo") and decides
// the run mode. On a bad option it prints the message (and the usage where
// due) and returns false: the run ends with status 1.
bool parse_driver_options(DriverOptions& out, int argc, char** argv);

// Whether given, an option as written ("-t", "--thread_count=4", "--thread"),
// is one that the driver takes before the first "--algo".
bool is_driver_option(const std::string& given);

// The usage text on standard error, listing the registered algorithms.
void print_usage(const char* program);

// The usage's closing list alone, "Available algos:" and one registered name a
// line in the registry's order: what a mistyped algorithm name is answered with.
void print_algo_names();

// The hardware thread count, at least 1.
int hardware_thread_count();
