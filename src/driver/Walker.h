#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Algo.h"
#include "readdata/genome/Interval.h"

struct DriverOptions;
struct RunInputs;
class ShardScheduler;
class thread_coop;

// The run-wide objects a worker thread borrows; none changes while threads run.
struct RunShared {
    ShardScheduler* scheduler = nullptr;
    const RunInputs* inputs = nullptr;  // handles to clone, the run's contigs
    const DriverOptions* options = nullptr;
    std::vector<Algo*> algorithms;
    thread_coop* pool = nullptr;
};

// Takes pieces from the scheduler and drives its own engines over them, with
// private copies of everything that reads input. Any failure ends the process
// with status 255: outputs of a half-done run must not look complete.
class Walker {
public:
    explicit Walker(RunShared shared) : shared_(std::move(shared)) {}
    void operator()();

private:
    void run();
    // One piece from the scheduler: every engine over it, the results handed
    // back. loaded_before is the cache's read count after the last piece.
    void walk_piece(ShardContext& ctx, std::vector<std::unique_ptr<Algo::Engine>>& engines,
                    int64_t& loaded_before);
    RunShared shared_;
    // What the thread is doing, for the message when memory runs out: a
    // stage, and the piece being walked (none: number -1).
    const char* stage_ = "starting a worker thread";
    ShardPiece piece_{nullptr, 0, 0, 0, -1, nullptr};
};

// Hands every finished piece's results to the algorithms strictly in piece
// order, then finishes them.
class Merger {
public:
    Merger(ShardScheduler* scheduler, std::vector<Algo*> algorithms, thread_coop* pool = nullptr)
        : scheduler_(scheduler), algorithms_(std::move(algorithms)), pool_(pool) {}
    void operator()();

private:
    void run();
    ShardScheduler* scheduler_;
    std::vector<Algo*> algorithms_;
    thread_coop* pool_;
    // What the thread is doing, for the message when memory runs out: the
    // piece whose results are being merged, else (-1) a stage.
    int32_t merging_ = -1;
    const char* stage_ = "collecting finished pieces";
};

// Ends the process at once with status 255 after printing the message.
[[noreturn]] void fatal_thread_error(const char* message);
// fatal_thread_error with "Out of memory while " and what; the message is
// made without allocating.
[[noreturn]] void fatal_thread_out_of_memory(const char* what);
