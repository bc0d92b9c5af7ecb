#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Algo.h"

struct DriverOptions;

// A finished piece and its results, one per algorithm in list order.
struct FinishedPiece {
    ShardPiece piece;
    std::vector<std::unique_ptr<Algo::Result>> results;
};

// Hands the piece-list entries out to the Walker threads in pieces of at most
// the piece length, collects the finished pieces and lets the Merger take them
// strictly in piece-list order. Unplaced ("NO_COOR") entries at the end of the
// list are handed out first and merged last. Walkers are throttled while too
// many finished pieces, or too many result bytes, wait for the Merger.
class thread_coop;

class ShardScheduler {
public:
    ShardScheduler(std::vector<ShardPiece> entries, const DriverOptions& options);

    // For Walkers: the next piece, or false when none is left.
    bool take_piece(ShardPiece& out);
    // For Walkers: stores a finished piece; returns when the caller may take
    // its next piece.
    void add_finished(const ShardPiece& piece, std::vector<std::unique_ptr<Algo::Result>> results,
                      int64_t user_micros, int64_t sys_micros);
    // For the Merger: fills batch with the mergeable pieces in order, waiting
    // while none is; false at the end of the run. With a pool, the waiting
    // Merger runs its queued tasks (decoding ahead of a Walker, compressing),
    // so that a run of one Walker still reads and works at once.
    bool collect_mergeable(std::vector<FinishedPiece>& batch, thread_coop* pool = nullptr);

private:
    using Key = std::pair<int32_t, int32_t>;  // (interval, piece number)

    // Where a finished piece stands against the first piece not yet merged:
    // negative before it (mergeable), 0 at it, positive beyond it.
    int compare_to_frontier(const Key& key) const;
    void advance_frontier();
    // Something may be mergeable, or the run is over: under the lock.
    void wake_merger();
    void write_progress(const ShardPiece& piece, int percent);

    std::vector<ShardPiece> pieces_;
    uint32_t piece_length_;
    uint32_t count_limit_;
    int32_t count_low_mark_;
    int64_t total_bases_ = 0;
    int64_t done_bases_ = 0;
    int64_t bytes_waiting_ = 0;
    int64_t memory_limit_;
    int64_t memory_low_mark_;
    int32_t cursor_ = -1;
    int32_t wrap_end_ = 0;
    int32_t run_end_ = 0;
    int32_t cursor_entry_ = -1;
    int32_t next_piece_ = 0;
    Locus next_start_ = 0;
    int32_t frontier_entry_ = -1;
    int32_t frontier_piece_ = -1;
    std::vector<std::pair<int32_t, int32_t>> entry_pieces_;  // (first number, end number)
    std::vector<int32_t> last_entry_of_;                     // per run interval
    std::map<Key, FinishedPiece> finished_;
    std::mutex mutex_;
    std::condition_variable result_ready_;
    // Where a Merger that runs queued tasks sleeps, and the news it wakes
    // for: a queued task wakes it there, with no polling.
    thread_coop* merger_pool_ = nullptr;
    std::atomic<bool> merger_news_{false};
    std::condition_variable room_;
    int32_t busy_ = 0;
    int64_t user_micros_ = 0;
    int64_t sys_micros_ = 0;
    double start_time_;
};
