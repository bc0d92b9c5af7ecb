#pragma once
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/ReadWriterImpl.h"
#include "readdata/cram/CramEncoder.h"
#include "readdata/cram/CramIndex.h"

class CramIndexHelper;
class FastaReference;
class thread_coop;

// What a CRAM part hands to the merge: one .crai line per slice, container
// offsets counted from the start of the part, and the part's length.
class CramData : public WriterDataImpl {
public:
    std::vector<CraiEntry> entries;
    int64_t bytes = 0;
};

// The piece writer of CRAM output. Reads are gathered in batches of
// bases_per_container bases (or the reads a container holds); the batches
// take a fixed number of codec writers (CramEncoderLane) by a fixed rule,
// each lane's batches encoded in turn by pool tasks when a pool is given,
// and the batches' containers are written strictly in the order the
// batches were finished. A part holds bare containers; a final file
// (piece < 0) also its header, end-of-file container, .crai and .bai.
class CramWriter : public ReadWriterImpl {
public:
    CramWriter(std::string base, const FastaReference* reference, const std::map<std::string, std::string>* options);
    // Releases only: waits for its encoding tasks, leaves an unclosed file.
    ~CramWriter() override;

    void open(int piece, const BamHeader* header, int final, int level) override;
    void close() override;
    int write(const BamRecord* record) override;
    void set_thread_pool(thread_coop* pool) override;

private:
    struct Batch;
    struct LaneTurn;
    // Hands the gathered reads to the encoder; with every pool slot taken,
    // first writes the oldest batch.
    void finish_batch();
    std::unique_ptr<CramWriteBatch> new_records() const;
    // The records to gather into next: the idle ones, else the spare if it
    // is ready, else new ones.
    std::unique_ptr<CramWriteBatch> next_records();
    // With no idle records (a piece's first batches, or a long piece that
    // keeps the lanes busy), a pool thread makes the next ones and touches
    // their memory, which the reading thread would otherwise do as it
    // gathers reads. The spare has room for a batch like the one just finished.
    void prepare_spare(size_t records, size_t bytes);
    void encode(Batch& batch) const;
    // Hands batch to its lane: to a new task when none has the lane, else
    // to the queue that task works through.
    void queue_on_lane(LaneTurn& turn, Batch* batch);
    void run_lane(LaneTurn& turn, Batch* batch) const;
    // Encodes batch on this thread and sets its promise; returns the
    // failure, if any.
    std::exception_ptr encode_and_report(Batch& batch) const;
    // Waits for batch's encoding (its failure rethrown); piece_read: the
    // piece has no reads left to gather.
    void await(Batch& batch, bool piece_read = false);
    // Whether batch's encoding ended (its failure taken), without waiting.
    bool encoded(Batch& batch);
    // An encoded batch keeps only its containers: its reads are not needed
    // again, and their memory serves the next batches at once, instead of
    // waiting behind slower batches to be written.
    void settle(Batch& batch);
    // The oldest batch, once encoded, written out and kept for reuse.
    void write_oldest(bool piece_read = false);
    void write_batch(Batch& batch);
    void drain();
    // The lane of the next batch, by its number in the piece alone, so that
    // the output is the same for any thread count.
    LaneTurn* next_lane();
    size_t lanes() const;

    const FastaReference* reference_;
    const std::map<std::string, std::string>* options_;
    std::shared_ptr<const CramOutputFormat> format_;
    std::unique_ptr<CramIndexHelper> index_writer_;
    thread_coop* pool_ = nullptr;
    int fd_ = -1;
    int64_t written_ = 0;  // bytes of the file so far
    int64_t bases_ = 0;    // bases gathered since the last batch was finished
    std::unique_ptr<CramWriteBatch> current_;
    std::deque<std::unique_ptr<Batch>> in_flight_;
    std::vector<std::unique_ptr<Batch>> idle_batches_;
    std::unique_ptr<CramWriteBatch> idle_records_;
    std::unique_ptr<CramWriteBatch> spare_;
    std::future<void> spare_ready_;
    std::vector<CraiEntry> entries_;
    std::vector<std::unique_ptr<LaneTurn>> lanes_;
    size_t batches_ = 0;  // batches of this piece so far
};

// The merging writer of a CRAM output: the header at open, each part's
// containers in piece order, and at close the end-of-file container, the
// .crai and the .bai (none beside a device or a pipe). Needs the run's
// reference.
class ParallelCramWriter : public ParallelReadWriterImpl {
public:
    ParallelCramWriter(std::string path, const FastaReference* reference,
                       const std::map<std::string, std::string>* options);
    ~ParallelCramWriter() override;

    void open(const BamHeader* header, int level) override;
    std::string index_path() const override { return path + ".crai"; }
    void merge(std::unique_ptr<Result> result) override;
    void close() override;
    void discard() override;

private:
    const FastaReference* reference_;
    const std::map<std::string, std::string>* options_;
    std::shared_ptr<const CramOutputFormat> format_;
    std::unique_ptr<CramIndexHelper> index_writer_;
    int fd_ = -1;
    int64_t written_ = 0;
};
