#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct BamHeader;
struct BamRecord;
class thread_coop;

// Parallel read output: each engine writes the reads of its current piece
// into a part file of its own (ReadWriterImpl) and hands the part over with
// its side data (ParallelReadWriterImpl::Result); the Merger appends the
// parts to the output strictly in piece order (ParallelReadWriterImpl).

// What a finished piece hands over besides its part file: the part's index
// data (BAM) or its containers (CRAM).
class WriterDataImpl {
public:
    WriterDataImpl() = default;
    virtual ~WriterDataImpl() = default;
    WriterDataImpl(const WriterDataImpl&) = delete;
    WriterDataImpl& operator=(const WriterDataImpl&) = delete;
};

// The piece writer of one engine, used by that engine's Walker thread only.
// Failures throw; a writer that was not closed loses its file's end.
class ReadWriterImpl {
public:
    explicit ReadWriterImpl(std::string base) : base(std::move(base)) {}
    virtual ~ReadWriterImpl() = default;
    ReadWriterImpl(const ReadWriterImpl&) = delete;
    ReadWriterImpl& operator=(const ReadWriterImpl&) = delete;

    // Starts the file of a piece: base + "_" + piece (in the run's temporary
    // folder when base is a device or a pipe), or base itself for a
    // negative piece. final: a complete output (the format's extension
    // appended) with header and index; otherwise a part without header,
    // whose data close() leaves for the merge. level < 0: the default.
    virtual void open(int piece, const BamHeader* header, int final, int level) = 0;
    // Completes the file; afterwards a part's data is in data.
    virtual void close() = 0;
    // Records come in coordinate order; the result is the bytes written.
    virtual int write(const BamRecord* record) = 0;
    // From now on blocks are compressed as tasks on pool (null: on this
    // thread again), after what is pending has been written.
    virtual void set_thread_pool(thread_coop* pool) = 0;

    std::string base;  // the output path; part names are made from it
    std::string path;  // the file written now
    int32_t final = 0;
    // The last closed part's data, until the engine takes it.
    std::unique_ptr<WriterDataImpl> data;
};

// The merging writer of the output. open() on the main thread, merge() on
// the Merger thread in piece order, close() once after the last merge.
// Until close() has run the output has no end-of-file marker, so a run that
// dies leaves a file that readers checking for it refuse.
class ParallelReadWriterImpl {
public:
    // One finished piece: its data and its part file. The second base of
    // the algorithms' piece results; deleting it deletes the whole result.
    class Result {
    public:
        Result() = default;
        virtual ~Result() = default;
        Result(const Result&) = delete;
        Result& operator=(const Result&) = delete;

        std::unique_ptr<WriterDataImpl> data;
        std::string path;
    };

    explicit ParallelReadWriterImpl(std::string path) : path(std::move(path)) {}
    // Releases only: an output that was not closed stays incomplete.
    virtual ~ParallelReadWriterImpl() = default;
    ParallelReadWriterImpl(const ParallelReadWriterImpl&) = delete;
    ParallelReadWriterImpl& operator=(const ParallelReadWriterImpl&) = delete;

    // Creates the output with its header; level < 0: the default.
    virtual void open(const BamHeader* header, int level) = 0;
    // The index file that close() writes beside the output.
    virtual std::string index_path() const = 0;
    // Appends the piece's part, joins its data into the output's index and
    // removes the part.
    virtual void merge(std::unique_ptr<Result> result) = 0;
    // Ends the output and writes its index; throws on failure.
    virtual void close() = 0;
    // Instead of close(), for a run that ends before any merge: removes the
    // output that open() created. Never throws.
    virtual void discard() = 0;

    std::string path;
};
