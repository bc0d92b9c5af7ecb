/*
 * Cuts the piece-list entries into numbered pieces on demand and releases their results in list
 * order, whatever order the Walkers finish them in. take_piece moves a cursor along the list and
 * records which piece numbers an entry received. add_finished stores results and moves the
 * frontier, the first piece not yet finished, over consecutive finished ones; collect_mergeable
 * drains what lies before it. mutex_ guards this state. A piece taken must come back through
 * add_finished, or the frontier stops there and the Merger waits on.
 */
#include "driver/ShardScheduler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>

#include "base/SystemInfo.h"
#include "base/thread_coop.h"
#include "driver/DriverOptions.h"

namespace {
// Taken while a scheduler's mutex_ is already held, so nothing under this lock may take that one.
std::mutex progress_mutex;
int stdin_is_socket = -1;  // settled on the first progress line

bool is_unplaced(const ShardPiece& entry) { return strcmp(entry.contig, "NO_COOR") == 0; }
}  // namespace

ShardScheduler::ShardScheduler(std::vector<ShardPiece> entries, const DriverOptions& options)
    : pieces_(std::move(entries)),
      piece_length_(options.piece_length),
      count_limit_(uint32_t(options.scheduler_capacity)),
      count_low_mark_(int32_t(options.scheduler_capacity * 0.8)),
      memory_limit_(options.scheduler_memory_capacity),
      memory_low_mark_(int64_t(double(options.scheduler_memory_capacity) * 0.8)),
      start_time_(get_wall_time()) {
    const int32_t n = int32_t(pieces_.size());
    // cursor_ and frontier_entry_ keep their -1, so take_piece and collect_mergeable both return
    // false at once.
    if (n == 0) return;

    int32_t unplaced = 0;  // trailing "NO_COOR" entries, handed out first
    while (unplaced < n && is_unplaced(pieces_[n - 1 - unplaced])) ++unplaced;
    // With 5 entries of which the last is unplaced, the cursor starts at 4, and wrap_end_ = 4
    // later ends the main run. A list of only unplaced entries is walked as an ordinary run from
    // 0.
    if (unplaced > 0 && unplaced < n) {
        cursor_ = wrap_end_ = n - unplaced;
        frontier_piece_ = -1;  // merging waits for the main run
    } else {
        cursor_ = 0;
        wrap_end_ = 0;
        frontier_piece_ = 0;
    }
    run_end_ = n;
    cursor_entry_ = cursor_;
    next_start_ = pieces_[cursor_].start;
    next_piece_ = 0;

    // An end number of -1 means that the entry's last piece has not been handed out yet.
    entry_pieces_.assign(size_t(n), {0, -1});
    // Sized by the last entry, so no earlier entry may have a higher interval number.
    last_entry_of_.assign(size_t(pieces_.back().interval) + 1, -1);
    for (int32_t i = 0; i < n; ++i) {
        last_entry_of_[size_t(pieces_[i].interval)] = i;
        total_bases_ += int64_t(pieces_[i].end) - pieces_[i].start;
    }
    frontier_entry_ = last_entry_of_[size_t(pieces_[0].interval)];
}

bool ShardScheduler::take_piece(ShardPiece& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cursor_ < 0) return false;
    const ShardPiece& entry = pieces_[size_t(cursor_)];
    ++busy_;
    out = entry;
    out.start = next_start_;
    out.end = next_start_ + piece_length_;
    out.number = next_piece_;
    ++next_piece_;
    // The piece length may carry the next start past 2^32: compare in 64 bits.
    const uint64_t next = uint64_t(next_start_) + piece_length_;
    // An entry 0-250 with piece length 100 yields 0-100, 100-200 and 200-250. One ending exactly
    // at 200 stops after two pieces, with no empty third.
    if (next < entry.end) {
        next_start_ = Locus(next);
        return true;
    }
    out.end = entry.end;
    ++cursor_;
    if (cursor_ < run_end_) {
        next_start_ = pieces_[size_t(cursor_)].start;
        // The end is recorded as the entry's last piece goes out, hence before that piece can
        // finish and advance_frontier needs it. Pieces 0, 1 and 2 give the pair (0, 3), and the
        // next entry begins at 3.
        entry_pieces_[size_t(cursor_entry_)].second = next_piece_;
        entry_pieces_[size_t(cursor_)].first = next_piece_;
        cursor_entry_ = cursor_;
    } else if (wrap_end_ > 0) {
        // The unplaced run is done; the main run starts at entry 0 and the
        // frontier becomes known.
        run_end_ = wrap_end_;
        // Cleared so that the end of the main run takes the last branch instead of wrapping again.
        wrap_end_ = 0;
        cursor_ = 0;
        next_start_ = pieces_[0].start;
        entry_pieces_[size_t(cursor_entry_)].second = next_piece_;
        entry_pieces_[0].first = next_piece_;
        cursor_entry_ = 0;
        frontier_entry_ = last_entry_of_[size_t(pieces_[0].interval)];
        frontier_piece_ = entry_pieces_[0].first;
    } else {
        cursor_ = -1;
        entry_pieces_[size_t(cursor_entry_)].second = next_piece_;
        wake_merger();
    }
    return true;
}

// With the frontier at piece 7, piece 6 of the same unit gives -1, 7 gives 0 and 9 gives 1;
// between units only the list position counts.
int ShardScheduler::compare_to_frontier(const Key& key) const {
    if (frontier_entry_ < 0) return -1;  // everything is mergeable
    // Entries cut from one run interval form a unit named by its last entry.
    const int32_t unit = last_entry_of_[size_t(key.first)];
    if (unit != frontier_entry_) return unit < frontier_entry_ ? -1 : 1;
    if (key.second != frontier_piece_) return key.second < frontier_piece_ ? -1 : 1;
    return 0;
}

void ShardScheduler::advance_frontier() {
    ++frontier_piece_;
    if (frontier_piece_ != entry_pieces_[size_t(frontier_entry_)].second) return;
    const int32_t next_entry = frontier_entry_ + 1;
    if (next_entry == int32_t(pieces_.size())) {
        frontier_entry_ = -1;
    } else {
        frontier_entry_ = last_entry_of_[size_t(pieces_[size_t(next_entry)].interval)];
        // Read from the table, not counted on: unplaced entries come last here but hold the lowest
        // numbers, having been handed out first.
        frontier_piece_ = entry_pieces_[size_t(next_entry)].first;
    }
}

void ShardScheduler::add_finished(const ShardPiece& piece,
                                  std::vector<std::unique_ptr<Algo::Result>> results,
                                  int64_t user_micros, int64_t sys_micros) {
    std::unique_lock<std::mutex> lock(mutex_);
    user_micros_ += user_micros;
    sys_micros_ += sys_micros;
    for (const auto& result : results)
        if (result) bytes_waiting_ += result->size();

    if (progress_enabled) {
        const int64_t old = done_bases_;
        done_bases_ += int64_t(piece.end) - piece.start;
        if (total_bases_ > 0) {
            const int64_t p = done_bases_ * 100 / total_bases_, q = old * 100 / total_bases_;
            // Prints when a multiple of 5 is crossed: 9 to 11 percent does, 11 to 14 does not. It
            // also means percent is at least 5, so write_progress never divides by zero.
            if (p / 5 > q / 5) write_progress(piece, int(p));
        }
    }

    const Key key{piece.interval, piece.number};
    finished_.emplace(key, FinishedPiece{piece, std::move(results)});

    if (frontier_entry_ >= 0 && compare_to_frontier(key) == 0) {
        // If pieces 3 and 4 already wait when 2 arrives, the frontier moves from 2 to 5 and all
        // three become mergeable.
        advance_frontier();
        // Pieces finished out of order may now continue the frontier.
        for (const auto& entry : finished_) {
            if (frontier_entry_ < 0) break;
            const int order = compare_to_frontier(entry.first);
            if (order > 0) break;
            if (order == 0) advance_frontier();
        }
        wake_merger();
    }

    // Lowered before the wait, so a throttled Walker does not count as one that could still bring
    // the frontier piece.
    --busy_;
    // With no other piece out nobody could finish the frontier piece, and with
    // the frontier unknown nothing can be merged: waiting could never end.
    while (busy_ > 0 &&
           (finished_.size() > count_limit_ || bytes_waiting_ > memory_limit_) &&
           frontier_piece_ >= 0)
        room_.wait(lock);
}

bool ShardScheduler::collect_mergeable(std::vector<FinishedPiece>& batch, thread_coop* pool) {
    batch.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!finished_.empty() && compare_to_frontier(finished_.begin()->first) < 0) {
            auto node = finished_.extract(finished_.begin());
            for (const auto& result : node.mapped().results)
                if (result) bytes_waiting_ -= result->size();
            batch.push_back(std::move(node.mapped()));
            // Walkers stop above the limits but are woken only at 80 percent of them, so that they
            // do not stop and start with every piece: a limit of 100 wakes at 80.
            if (int64_t(finished_.size()) <= count_low_mark_ && bytes_waiting_ <= memory_low_mark_)
                room_.notify_all();
        }
        if (!batch.empty()) return true;
        if (cursor_ < 0 && frontier_entry_ < 0) return false;
        if (!pool) {
            result_ready_.wait(lock);
            continue;
        }
        merger_pool_ = pool;
        // Cleared under the lock after the checks above; wake_merger sets it under the same lock,
        // so news arriving after the unlock is still seen.
        merger_news_.store(false, std::memory_order_relaxed);
        // Never with the scheduler's lock held: a Walker that brings news
        // takes the pool's lock under this one.
        lock.unlock();
        thread_coop::Task task;
        // One task at most, then the queue is looked at again.
        if (pool->take_or_sleep(task, merger_news_)) task();
        lock.lock();
    }
}

void ShardScheduler::wake_merger() {
    result_ready_.notify_one();
    // Set before the pool is woken, so that a woken Merger finds it.
    merger_news_.store(true, std::memory_order_release);
    if (merger_pool_) merger_pool_->wake_waiters();
}

void ShardScheduler::write_progress(const ShardPiece& piece, int percent) {
    const double elapsed = get_wall_time() - start_time_;
    // At 20 percent after 10 s this gives 80 * (10 / 20) = 40 s.
    const double remaining = (100 - percent) * (elapsed / percent);
    char line[1024];
    int length = snprintf(line, sizeof line,
                          "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem "
                          "%dMB, user %.1fs, sys %.1fs, output queue size %d\n",
                          percent, piece.contig, int(piece.start + 1), elapsed, remaining,
                          int(get_peak_memory() >> 20), user_micros_ / 1e6, sys_micros_ / 1e6,
                          int(finished_.size()));
    // snprintf returns the length the full text would have had, which may exceed the buffer.
    if (length >= int(sizeof line)) length = int(sizeof line) - 1;
    std::lock_guard<std::mutex> lock(progress_mutex);
    if (stdin_is_socket < 0) {
        // Only a descriptor that is verifiably a socket gets the copy: a file
        // that reused descriptor 0 must never receive progress text.
        struct stat status;
        stdin_is_socket = fstat(0, &status) == 0 && S_ISSOCK(status.st_mode) ? 1 : 0;
    }
    // A lost progress line harms nothing: write results are not checked.
    ssize_t written = 0;
    if (stdin_is_socket == 1) written = write(0, line, size_t(length));
    written = write(2, line, size_t(length));
    (void)written;
}
