/*
 * Checks that pieces finished in any order reach the merging side in one fixed order, and that
 * progress lines go to stderr. A test lists its entries, then drives a real ShardScheduler: walker
 * threads take pieces, wait a random time and hand back a result of a stated size, while one
 * merger thread collects them. The pieces come back as plain records to compare. The threads are
 * joined without a timeout, so a scheduler that stalls shows as a test that never ends.
 */
#include "driver/ShardScheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "driver/DriverOptions.h"
#include "support/TestSupport.h"

namespace {
// The defaulted equality lets EXPECT_EQ compare whole vectors, numbers included; the operator
// below prints the entries of a mismatch.
struct Taken {
    std::string contig;
    Locus start, end;
    int number;
    bool operator==(const Taken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Taken& t) {
    return out << t.contig << ":" << t.start << "-" << t.end << "#" << t.number;
}

ShardPiece entry(const char* contig, Locus start, Locus end, int interval) {
    return {contig, start, end, interval, 0, nullptr};
}

// Reports a size without holding that much memory, so a test can reach the memory capacity with
// tiny objects.
class SizedResult : public Algo::Result {
public:
    explicit SizedResult(int64_t bytes) : bytes_(bytes) {}
    int64_t size() const override { return bytes_; }

private:
    int64_t bytes_;
};

// Runs walker threads over the scheduler, finishing pieces after random
// delays, and returns the pieces in the order the Merger got them.
std::vector<Taken> run(std::vector<ShardPiece> entries, DriverOptions options, int walkers,
                       std::vector<Taken>* handed_out = nullptr) {
    ShardScheduler scheduler(std::move(entries), options);
    std::vector<Taken> merged;
    std::mutex handed_mutex;
    // Starts before the walkers, so merging goes on while pieces are still being taken. Only this
    // thread writes merged, which is read after the join and so needs no lock.
    std::thread merger([&] {
        std::vector<FinishedPiece> batch;
        while (scheduler.collect_mergeable(batch))
            for (const FinishedPiece& f : batch)
                merged.push_back({f.piece.contig, f.piece.start, f.piece.end, f.piece.number});
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < walkers; ++w)
        threads.emplace_back([&, w] {
            std::mt19937 random(unsigned(w + 1));
            ShardPiece piece;
            while (scheduler.take_piece(piece)) {
                if (handed_out) {
                    // Guards the vector the walkers share. The lock is taken after take_piece
                    // returns, so the recorded order is sure to be the hand-out order with one
                    // walker only.
                    std::lock_guard<std::mutex> lock(handed_mutex);
                    handed_out->push_back({piece.contig, piece.start, piece.end, piece.number});
                }
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
                std::vector<std::unique_ptr<Algo::Result>> results;
                results.push_back(std::make_unique<SizedResult>(100));
                scheduler.add_finished(piece, std::move(results), 0, 0);
            }
        });
    for (auto& t : threads) t.join();
    merger.join();
    return merged;
}

DriverOptions options_with(uint32_t piece_length, int32_t capacity = 1000000,
                           int64_t memory = int64_t(6) << 30) {
    // The default memory is widened to 64 bits before the shift, as 6 << 30 does not fit in an
    // int.
    DriverOptions o;
    o.piece_length = piece_length;
    o.scheduler_capacity = capacity;
    o.scheduler_memory_capacity = memory;
    return o;
}
}  // namespace

TEST(ShardScheduler, UnplacedPiecesComeFirstAndMergeLast) {
    progress_enabled = 0;
    std::vector<Taken> handed;
    auto merged = run({entry("chr1", 0, 250, 0), entry("NO_COOR", 0, 0, 1)}, options_with(100), 1,
                      &handed);
    // Length 250 cut by 100 gives three pieces, the last 50 long. The unplaced entry is listed
    // second but takes number 0, so numbers follow the hand-out, not the merge.
    const std::vector<Taken> expected_handed = {
        {"NO_COOR", 0, 0, 0}, {"chr1", 0, 100, 1}, {"chr1", 100, 200, 2}, {"chr1", 200, 250, 3}};
    EXPECT_EQ(handed, expected_handed);
    const std::vector<Taken> expected_merged = {
        {"chr1", 0, 100, 1}, {"chr1", 100, 200, 2}, {"chr1", 200, 250, 3}, {"NO_COOR", 0, 0, 0}};
    EXPECT_EQ(merged, expected_merged);
}

TEST(ShardScheduler, MergeOrderHoldsWhateverTheScheduling) {
    progress_enabled = 0;
    // Two entries of one unit (shards cut interval 0), an exact multiple of the
    // piece length, an empty entry, and unplaced entries at the end.
    const std::vector<ShardPiece> entries = {
        entry("chr1", 0, 100, 0),   entry("chr1", 200, 300, 0), entry("chr2", 0, 400, 1),
        entry("chr3", 50, 50, 2),   entry("chr4", 0, 1234, 3),  entry("NO_COOR", 0, 0, 4),
        entry("NO_COOR", 0, 0, 5)};
    std::vector<Taken> reference;
    // The first round, one walker with ample limits, sets the reference for the other seven. A
    // result counts 100 bytes, so two waiting ones already pass a memory of 150; even limits of
    // zero must let the run end.
    for (int walkers : {1, 8})
        for (auto [capacity, memory] : {std::pair<int, int64_t>{1000000, int64_t(1) << 40},
                                        {1, int64_t(1) << 40},
                                        {1000000, 150},
                                        {0, 0}}) {
            SCOPED_TRACE(testing::Message() << walkers << " walkers, capacity " << capacity
                                            << ", memory " << memory);
            auto merged = run(entries, options_with(100, capacity, memory), walkers);
            if (reference.empty()) reference = merged;
            EXPECT_EQ(merged, reference);
        }
    // In merge order: chr1 2, chr2 4, the empty chr3 entry still 1, chr4 13 (1234 by 100, rounded
    // up), unplaced 2. The unplaced pieces hold numbers 0 and 1, so a placed piece at index i has
    // number i + 2, as 19 and 21 below.
    ASSERT_EQ(reference.size(), 2u + 4 + 1 + 13 + 2);
    EXPECT_EQ(reference.front(), (Taken{"chr1", 0, 100, 2}));
    EXPECT_EQ(reference[1], (Taken{"chr1", 200, 300, 3}));
    EXPECT_EQ(reference[6], (Taken{"chr3", 50, 50, 8}));
    EXPECT_EQ(reference[19], (Taken{"chr4", 1200, 1234, 21}));
    EXPECT_EQ(reference[20], (Taken{"NO_COOR", 0, 0, 0}));
    EXPECT_EQ(reference[21], (Taken{"NO_COOR", 0, 0, 1}));
}

TEST(ShardScheduler, OnlyUnplacedEntriesAndEmptyList) {
    progress_enabled = 0;
    auto merged = run({entry("NO_COOR", 0, 0, 0)}, options_with(100), 2);
    EXPECT_EQ(merged, (std::vector<Taken>{{"NO_COOR", 0, 0, 0}}));
    EXPECT_TRUE(run({}, options_with(100), 2).empty());
}

TEST(ShardScheduler, ProgressLinesEveryFivePercent) {
    progress_enabled = 1;
    TempDir dir;
    const std::string path = dir.file("stderr.txt");
    // Flushed before each switch of descriptor 2, so buffered text lands on the side it was
    // written for.
    fflush(stderr);
    int saved = dup(2);
    FILE* capture = fopen(path.c_str(), "w");
    dup2(fileno(capture), 2);
    run({entry("chr1", 0, 1000, 0)}, options_with(100), 1);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(capture);
    progress_enabled = 0;
    const std::string text = read_file(path);
    // Ten equal pieces make steps of 10%, so no 5% line can appear. The position is the piece's
    // start counted from 1: 10% gives chr1:1 and 100% gives chr1:901.
    for (int p = 10; p <= 100; p += 10) {
        const std::string head = "progress " + std::to_string(p) + "% @chr1:" +
                                 std::to_string((p / 10 - 1) * 100 + 1) + ", elapsed ";
        EXPECT_NE(text.find(head), std::string::npos) << head << "\n" << text;
    }
    EXPECT_EQ(text.find("progress 5%"), std::string::npos);
    EXPECT_NE(text.find(", output queue size 0\n"), std::string::npos) << text;
}
