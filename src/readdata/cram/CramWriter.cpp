#include "readdata/cram/CramWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "base/thread_coop.h"
#include "readdata/cram/CramIndexWriter.h"

namespace {
// Batches in flight share this many codec writers: a piece encodes at most
// this many batches at once. Each lane repeats the codec's trials of
// compression methods on its first blocks and holds a writer's memory.
constexpr size_t ENCODER_LANES = 8;
// A piece's first batches all take the first lane, the later ones the other
// lanes in turn: a short piece (a whole genome's, a few batches each) pays
// one writer's trials and memory instead of one per batch, while a long one
// still spreads over every lane.
constexpr size_t FIRST_LANE_BATCHES = 3;
// Record places a new batch takes at once, so that the reading thread does
// not move them as the batch grows.
constexpr int64_t MOST_RESERVED_RECORDS = 1 << 18;

std::string system_reason() { return strerror(errno); }

// Writes all of data, or sets errno and returns false.
bool write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        data += done;
        n -= size_t(done);
    }
    return true;
}

int create_file(const std::string& path) {
    const int fd = CreatedFiles::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("CramWriter: cannot open file " + path + ", " + system_reason());
    return fd;
}

void close_file(int& fd, const std::string& path) {
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw std::runtime_error("CramWriter: failed to flush container in " + path + ", " + system_reason());
}
}  // namespace

// A batch in the order of writing: its reads until they are encoded, then
// only its containers.
struct CramWriter::Batch {
    std::unique_ptr<CramWriteBatch> records;
    LaneTurn* lane = nullptr;
    std::promise<void> promise;  // set by whoever encodes it
    std::future<void> done;
    bool checked = false;  // done was waited for and its failure taken
    std::atomic<bool> started{false};  // a thread took up its encoding
    std::string bytes;
    std::vector<CraiEntry> entries;
};

// A lane and the batches waiting for it: one task at a time encodes them, in
// the order they were finished, so that the reader never waits for a lane.
struct CramWriter::LaneTurn {
    CramEncoderLane lane;
    std::mutex mutex;
    std::deque<Batch*> waiting;  // behind the batch being encoded
    bool running = false;        // a task has the lane
    std::exception_ptr failure;  // the lane's first; its later batches fail alike
    std::future<void> task;      // the latest task that had the lane
};

CramWriter::CramWriter(std::string base, const FastaReference* reference,
                       const std::map<std::string, std::string>* options)
    : ReadWriterImpl(std::move(base)), reference_(reference), options_(options) {}

CramWriter::~CramWriter() {
    for (auto& batch : in_flight_) {
        if (batch->checked || !batch->done.valid()) continue;
        if (pool_) pool_->wait(batch->done);
        try {
            batch->done.get();
        } catch (...) {
            // Reported by close(), or the run is failing anyway.
        }
    }
    for (auto& turn : lanes_) {
        if (!turn->task.valid()) continue;
        if (pool_) pool_->wait(turn->task);
        turn->task.wait();
    }
    if (spare_ready_.valid()) {
        if (pool_) pool_->wait(spare_ready_);
        spare_ready_.wait();
    }
    if (fd_ >= 0) ::close(fd_);
}

void CramWriter::open(int piece, const BamHeader* header, int final_mode, int) {
    if (!reference_) throw std::invalid_argument("CramWriter: cram output requires reference");
    final = final_mode;
    path = piece < 0 ? base : CreatedFiles::part_base(base) + "_" + std::to_string(piece);
    if (final) path += ".cram";
    // Every part of an output has the same header: its format is settled once.
    if (!format_) format_ = make_cram_output_format(path, header, reference_, options_);
    fd_ = create_file(path);
    written_ = 0;
    bases_ = 0;
    batches_ = 0;
    entries_.clear();
    data.reset();
    if (final) {
        index_writer_ = std::make_unique<CramIndexHelper>(path, header->n_targets);
        if (!write_all(fd_, format_->prefix.data(), format_->prefix.size()))
            throw std::runtime_error("CramWriter: failed to flush container in " + path + ", " + system_reason());
        written_ = int64_t(format_->prefix.size());
    }
    if (!current_) current_ = new_records();
}

int CramWriter::write(const BamRecord* record) {
    current_->add(record);
    bases_ += record->seq_len;
    if (bases_ >= format_->bases_limit || int64_t(current_->size()) >= format_->records_limit) finish_batch();
    return 1;
}

void CramWriter::finish_batch() {
    bases_ = 0;
    if (!current_ || current_->size() == 0) return;
    const size_t records = current_->size();
    const size_t bytes = current_->byte_size();
    std::unique_ptr<Batch> batch;
    if (!idle_batches_.empty()) {
        batch = std::move(idle_batches_.back());
        idle_batches_.pop_back();
    } else {
        batch = std::make_unique<Batch>();
    }
    batch->records = std::move(current_);
    batch->lane = next_lane();
    if (!pool_) {
        encode(*batch);
        batch->checked = true;
        settle(*batch);
        in_flight_.push_back(std::move(batch));
        write_oldest();
    } else {
        // At most one batch per lane and one per pool thread are in flight:
        // encoding, waiting for their lane, or waiting to be written behind
        // a slow one (a lane's first batch pays the codec's trials). The
        // oldest is written first, so containers keep the order in which
        // batches were finished.
        const size_t slots = size_t(std::max(1, pool_->thread_count()));
        while (in_flight_.size() >= lanes() + slots) write_oldest();
        Batch* task = batch.get();
        task->promise = std::promise<void>();
        task->done = task->promise.get_future();
        task->started.store(false, std::memory_order_relaxed);
        in_flight_.push_back(std::move(batch));
        try {
            if (task->lane) {
                queue_on_lane(*task->lane, task);
            } else {
                pool_->submit([this, task] { encode_and_report(*task); });
            }
        } catch (...) {
            // Not queued (out of memory): nobody would ever end its wait.
            task->promise.set_exception(std::current_exception());
            throw;
        }
        for (auto& flying : in_flight_) encoded(*flying);
        // Encoded batches go out now: each one held longer keeps its
        // containers' memory from the next batches.
        while (!in_flight_.empty() && in_flight_.front()->checked) write_oldest();
    }
    current_ = next_records();
    if (pool_) prepare_spare(records, bytes);
}

std::unique_ptr<CramWriteBatch> CramWriter::next_records() {
    if (idle_records_) return std::move(idle_records_);
    if (spare_ && spare_ready_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        spare_ready_.get();  // its failure (out of memory), as it was thrown
        return std::move(spare_);
    }
    return new_records();
}

void CramWriter::prepare_spare(size_t records, size_t bytes) {
    if (spare_ || idle_records_) return;
    spare_ = new_records();
    CramWriteBatch* spare = spare_.get();
    spare_ready_ = pool_->submit([spare, records, bytes] { spare->prepare(records, bytes); });
}

std::unique_ptr<CramWriteBatch> CramWriter::new_records() const {
    auto records = std::make_unique<CramWriteBatch>();
    records->reserve(size_t(std::min<int64_t>(format_->records_limit, MOST_RESERVED_RECORDS)));
    return records;
}

void CramWriter::encode(Batch& batch) const {
    if (batch.lane)
        batch.lane->lane.encode(*format_, *batch.records);
    else
        batch.records->encode(*format_);
}

void CramWriter::queue_on_lane(LaneTurn& turn, Batch* batch) {
    {
        std::lock_guard<std::mutex> lock(turn.mutex);
        if (turn.running) {
            // The lane's task encodes it in turn: a thread has it in hand.
            batch->started.store(true, std::memory_order_relaxed);
            turn.waiting.push_back(batch);
            return;
        }
        turn.running = true;
    }
    try {
        turn.task = pool_->submit([this, &turn, batch] { run_lane(turn, batch); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(turn.mutex);
        turn.running = false;
        throw;
    }
}

std::exception_ptr CramWriter::encode_and_report(Batch& batch) const {
    batch.started.store(true, std::memory_order_release);
    try {
        encode(batch);
        batch.promise.set_value();
        return nullptr;
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        batch.promise.set_exception(failure);
        return failure;
    }
}

void CramWriter::run_lane(LaneTurn& turn, Batch* batch) const {
    for (;;) {
        if (turn.failure) {
            batch->started.store(true, std::memory_order_release);
            batch->promise.set_exception(turn.failure);
        } else {
            // A lane that failed half-way cannot encode the next batch.
            turn.failure = encode_and_report(*batch);
        }
        // The batch is not touched again: its reader may reuse it at once.
        std::lock_guard<std::mutex> lock(turn.mutex);
        if (turn.waiting.empty()) {
            turn.running = false;
            return;
        }
        batch = turn.waiting.front();
        turn.waiting.pop_front();
    }
}

size_t CramWriter::lanes() const { return format_->lanes ? ENCODER_LANES : 0; }

void CramWriter::await(Batch& batch, bool piece_read) {
    if (batch.checked) return;
    // With threads to spare the reader keeps to its own work and lets them
    // encode: an encoding it took up would hold back every later batch. But
    // a batch still queued found no thread free, as when every thread reads
    // a piece of its own: the reader encodes too until a thread takes it up,
    // or it would wait for nothing. Once the piece is read, the thread
    // encodes whatever is queued while its batch is unfinished. One task at
    // a time: the whole queue would hold the piece back long after its own
    // batches are done.
    const bool helping = piece_read || pool_->thread_count() <= 2;
    pool_->wait_taking_tasks(batch.done, helping ? nullptr : &batch.started);
    batch.checked = true;
    batch.done.get();  // the encoder's failure, as it was thrown
    settle(batch);
}

bool CramWriter::encoded(Batch& batch) {
    if (batch.checked) return true;
    if (batch.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    batch.checked = true;
    batch.done.get();  // the encoder's failure, as it was thrown
    settle(batch);
    return true;
}

void CramWriter::settle(Batch& batch) {
    if (!batch.records) return;
    std::swap(batch.bytes, batch.records->bytes);
    std::swap(batch.entries, batch.records->entries);
    // One idle set is enough for the batch gathered next; more go back: a
    // writer between pieces would otherwise hold a set for every batch its
    // last piece had in flight, tens of MB each, for the rest of the run.
    if (!idle_records_) {
        batch.records->clear();
        idle_records_ = std::move(batch.records);
    } else {
        batch.records.reset();
    }
}

void CramWriter::write_oldest(bool piece_read) {
    if (pool_) await(*in_flight_.front(), piece_read);
    std::unique_ptr<Batch> batch = std::move(in_flight_.front());
    in_flight_.pop_front();
    write_batch(*batch);
    batch->checked = false;
    idle_batches_.push_back(std::move(batch));
}

void CramWriter::write_batch(Batch& batch) {
    for (CraiEntry entry : batch.entries) {
        entry.container_offset += written_;
        if (index_writer_)
            index_writer_->add(entry);
        else
            entries_.push_back(entry);
    }
    if (!write_all(fd_, batch.bytes.data(), batch.bytes.size()))
        throw std::runtime_error("CramWriter: failed to flush container in " + path + ", " + system_reason());
    written_ += int64_t(batch.bytes.size());
    batch.bytes.clear();
    batch.entries.clear();
}

// Every batch encoded and written, the lanes closed. The piece is read: the
// thread encodes whatever is queued while it waits, its own batches or not.
void CramWriter::drain() {
    while (!in_flight_.empty()) write_oldest(true);
    for (auto& turn : lanes_) {
        // Its batches are done; the task that had the lane is ending.
        if (turn->task.valid()) turn->task.get();
        turn->failure = nullptr;
        turn->lane.close(*format_);
    }
}

CramWriter::LaneTurn* CramWriter::next_lane() {
    if (!format_->lanes) return nullptr;
    if (lanes_.empty())
        for (size_t i = 0; i < ENCODER_LANES; ++i) lanes_.push_back(std::make_unique<LaneTurn>());
    const size_t batch = batches_++;
    const size_t lane = batch < FIRST_LANE_BATCHES ? 0 : 1 + (batch - FIRST_LANE_BATCHES) % (ENCODER_LANES - 1);
    return lanes_[lane].get();
}

void CramWriter::set_thread_pool(thread_coop* pool) {
    if (format_) drain();
    pool_ = pool;
}

void CramWriter::close() {
    finish_batch();
    // A piece starts its lanes afresh: which pieces one writer gets depends
    // on the threads.
    drain();
    if (final) {
        if (!write_all(fd_, format_->eof.data(), format_->eof.size()))
            throw std::runtime_error("CramWriter: failed to flush container in " + path + ", " + system_reason());
        close_file(fd_, path);
        std::unique_ptr<CramIndexHelper> index = std::move(index_writer_);
        index->finish();
        return;
    }
    close_file(fd_, path);
    auto part = std::make_unique<CramData>();
    part->entries = std::move(entries_);
    part->bytes = written_;
    entries_.clear();
    data = std::move(part);
}

// ---------------------------------------------------------------- merging

ParallelCramWriter::ParallelCramWriter(std::string path, const FastaReference* reference,
                                       const std::map<std::string, std::string>* options)
    : ParallelReadWriterImpl(std::move(path)), reference_(reference), options_(options) {}

ParallelCramWriter::~ParallelCramWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void ParallelCramWriter::open(const BamHeader* header, int) {
    if (!reference_) throw std::invalid_argument("CramWriter: cram output requires reference");
    format_ = make_cram_output_format(path, header, reference_, options_);
    // A device or a pipe gets no index beside it.
    if (!CreatedFiles::is_stream(path)) index_writer_ = std::make_unique<CramIndexHelper>(path, header->n_targets);
    fd_ = create_file(path);
    if (!write_all(fd_, format_->prefix.data(), format_->prefix.size()))
        throw std::runtime_error("CramWriter: cannot open file " + path + ", " + system_reason());
    written_ = int64_t(format_->prefix.size());
}

void ParallelCramWriter::merge(std::unique_ptr<Result> result) {
    if (!result) return;
    const auto* part = dynamic_cast<const CramData*>(result->data.get());
    const std::string& part_path = result->path;
    const int in = ::open(part_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::invalid_argument("CramWriter: cannot open file " + part_path + ", " + system_reason());
    auto fail = [&](const std::string& reason) {
        ::close(in);
        throw std::runtime_error("CramWriter: failed to merge tmp file " + part_path + ", " + reason);
    };
    struct stat status;
    if (fstat(in, &status) != 0) fail(system_reason());
    // A part that lost bytes would put other data under its index lines.
    if (part && status.st_size != part->bytes) fail("it holds " + std::to_string(status.st_size) + " bytes, not " + std::to_string(part->bytes));
    static thread_local std::string buffer(1 << 20, '\0');
    for (int64_t copied = 0; copied < status.st_size;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail(got == 0 ? "it ends early" : system_reason());
        if (!write_all(fd_, buffer.data(), size_t(got))) fail(system_reason());
        copied += got;
    }
    ::close(in);
    if (part && index_writer_)
        for (CraiEntry entry : part->entries) {
            entry.container_offset += written_;
            index_writer_->add(entry);
        }
    written_ += int64_t(status.st_size);
    CreatedFiles::remove(part_path);
}

void ParallelCramWriter::close() {
    if (fd_ < 0) return;
    if (!write_all(fd_, format_->eof.data(), format_->eof.size()))
        throw std::runtime_error("CramWriter: failed to write to " + path + ", " + system_reason());
    const int closing = fd_;
    fd_ = -1;
    if (::close(closing) != 0) throw std::runtime_error("CramWriter: failed to write to " + path + ", " + system_reason());
    std::unique_ptr<CramIndexHelper> index = std::move(index_writer_);
    if (index) index->finish();
}

void ParallelCramWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    index_writer_.reset();
    CreatedFiles::remove(path);
}
