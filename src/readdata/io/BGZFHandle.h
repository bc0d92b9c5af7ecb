#pragma once
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "base/thread_coop.h"
#include "readdata/io/BgzfCodec.h"
#include "readdata/io/BlockLoan.h"
#include "readdata/io/IOHandle.h"

// What a reader's block annotator wrote for one block: count words at words,
// in room for capacity.
struct BlockNotes {
    uint32_t* words = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    // Below capacity only.
    void add(uint32_t word) { words[count++] = word; }
};

// Byte stream over a BGZF file (a series of gzip members of at most 65280
// uncompressed bytes, each carrying its compressed size). Positions are
// virtual offsets: block file offset << 16 | offset inside the block.
//
// Readers keep the current block and one previous block, so a seek back into
// the block just left costs nothing. Writers cut blocks at exactly 65280
// bytes; with a pool attached they compress blocks as pool tasks and still
// write them strictly in the order their data was written. Every written
// file ends with the 28-byte end-of-file block, written by close().
class BGZFHandle final : public IOHandle {
public:
    enum ErrorFlag : uint32_t {
        ZLIB_ERROR = 1,    // deflate/inflate failed or ISIZE differs from the data
        HEADER_ERROR = 2,  // bad block header
        IO_ERROR = 4,      // system failure (errnum) or truncated file (errnum 0)
        USAGE_ERROR = 8,
        CHECKSUM_ERROR = 16,  // CRC32 of the inflated data differs from the block's
        OFFSET_ERROR = 32,    // a virtual offset past the end of its block's data, or naming no block
    };

    // A buffer of one whole block (BgzfCodec::MAX_BLOCK_SIZE bytes) from the
    // process-wide store of such buffers, which it goes back to when freed
    // (from any thread). The store carves them from mappings that ask for
    // huge pages and keeps them for the next streams: every stream needs
    // dozens of these, and a 4 KB page touched for the first time costs a
    // fault each, which on some hosts is dearer than inflating into it.
    struct BufferReturn {
        void operator()(uint8_t* buffer) const noexcept;
    };
    using Buffer = std::unique_ptr<uint8_t[], BufferReturn>;
    static Buffer new_buffer();

    // A reader's stretch of the compressed file (RUN_SIZE bytes from
    // address), read on the pool with positioned reads, out of which the
    // reading thread cuts the blocks it reads ahead: copying the file's
    // bytes is then the pool's work, not that of the reading thread, the
    // one a deep piece waits on.
    struct Run {
        static constexpr int RUN_SIZE = 1 << 16;
        struct Return {
            void operator()(uint8_t* buffer) const noexcept;
        };
        Run();
        thread_coop::Job done;  // the read
        std::unique_ptr<uint8_t[], Return> data;
        int file = -1;  // descriptor read from
        int64_t address = 0;
        int length = 0;  // bytes read: fewer than RUN_SIZE where the file ends or failed
        int error = 0;   // errno of the failure that ended it, 0 at the file's end
        int users = 0;   // blocks read ahead that lie (partly) in it
        std::atomic<bool> ready{false};
        std::atomic<bool> dropped{false};
    };

    // One slot on the pool: a writer's compression of one block, or a
    // reader's inflation of one block read ahead.
    struct Block {
        // work: the writer's compression or the reader's inflation of this block.
        Block(int level, void (*work)(void*)) : done(work, this), codec(level) {}
        thread_coop::Job done;
        Buffer input;   // writer: data; reader: compressed block
        Buffer output;  // writer: compressed block; reader: data
        int input_length = 0;
        int output_length = 0;  // writer: block size, -1 failed, 0 written; reader: data length
        int status = 0;         // reader: BgzfCodec::inflate_block's result
        int64_t address = 0;    // reader: file offset of the block
        int64_t number = 0;     // writer: the block's number (write_position)
        BgzfCodec codec;
        // Reader: where the compressed block lies in runs (a second part when
        // it straddles two; input_length bytes in all), instead of in input.
        const uint8_t* part[2] = {nullptr, nullptr};
        int part_length[2] = {0, 0};
        Run* runs[2] = {nullptr, nullptr};
        BlockNotes notes;  // reader: what the annotator found in the data
        void (*annotate)(const uint8_t*, int, BlockNotes&) = nullptr;  // reader: the stream's annotator
        // Reader: set when the block is not wanted any more (a seek elsewhere),
        // so that a task not yet started skips the inflating.
        std::atomic<bool> dropped{false};
    };

    // A first-in first-out list of pointers that, once it has held its
    // most, never allocates: a deque allocates and frees a node every few
    // dozen pushes, and a reader pushes a slot per block.
    template <class T>
    class Queue {
    public:
        bool empty() const { return head == items.size(); }
        size_t size() const { return items.size() - head; }
        T* front() const { return items[head]; }
        T* back() const { return items.back(); }
        T* operator[](size_t i) const { return items[head + i]; }
        typename std::vector<T*>::const_iterator begin() const { return items.begin() + std::ptrdiff_t(head); }
        typename std::vector<T*>::const_iterator end() const { return items.end(); }
        void pop_front() {
            if (++head == items.size()) clear();
        }
        void pop_back() {
            items.pop_back();
            if (head == items.size()) clear();
        }
        void push_back(T* item) {
            if (items.size() == items.capacity() && head > 0) {
                items.erase(items.begin(), items.begin() + std::ptrdiff_t(head));
                head = 0;
            }
            items.push_back(item);
        }
        void clear() {
            items.clear();
            head = 0;
        }

    private:
        std::vector<T*> items;
        size_t head = 0;
    };

    struct Parallel {
        thread_coop* pool = nullptr;
        std::vector<std::unique_ptr<Block>> blocks;
        Queue<Block> pending;  // submission order
        Queue<Block> idle;
        size_t depth = 0;  // reader: the most blocks in flight at once, now
        // Reader: blocks queued at a time, a quarter of the depth.
        size_t batch() const { return std::max<size_t>(1, depth / 4); }
        int64_t taken = 0;  // reader: blocks taken since reading ahead last started afresh
        // Reader of a regular file: runs in file order, each following the
        // one before, the last ending at runs_end.
        std::vector<std::unique_ptr<Run>> run_store;
        Queue<Run> runs;
        std::vector<Run*> idle_runs;
        int64_t runs_end = 0;
    };

    BGZFHandle();
    ~BGZFHandle() override;

    // Opens the receiver in place. mode with 'r': reader; with 'w': writer,
    // level from the first digit in mode (default 6), 0 with 'u'. Path "-"
    // is standard input or output.
    int open_stream(const char* path, const char* mode);

    std::unique_ptr<IOHandle> clone() override;
    std::unique_ptr<IOHandle> open(const char* path, const char* mode) override;
    ssize_t read(void* buf, size_t n) override;
    ssize_t write(const void* buf, size_t n) override;
    // A virtual offset whose in-block part lies beyond its block's data is an
    // error (OFFSET_ERROR): at once when the block is held, else when it is read.
    int64_t seek(int64_t voffset, int whence) override;
    // Reader: seek() to where data must follow in the same block, such as
    // a record an index points at. An offset at the very end of its block's
    // data, which seek() takes as the next block's start, names no byte of
    // the block: only a damaged index, or one of other data, gives it for a
    // record, so it is an error here too (OFFSET_ERROR). Loads the block
    // when it is not held. 0, or -1 with the error set.
    int64_t seek_data(int64_t voffset);
    ssize_t read_until(void* buf, size_t n, char delim) override;
    int flush() override;
    // Appends src's data between the virtual offsets begin and end, copying
    // whole blocks of src without recompressing them, and records in map
    // where src's begin and its first whole block landed.
    int copy(IOHandle* src, int64_t begin, int64_t end, BlockMap* map) override;
    int close() override;
    int error() override { return int(error_flags); }
    const char* strerror() override;

    int read_block();

    // Writer: where the next byte written goes, as the number of its block
    // (the blocks this handle compresses count from 0, in file order) and
    // the offset in that block's data. Unlike tell(), it never waits for
    // blocks still being compressed: an index can take positions while the
    // pool compresses, and turn them into virtual offsets once each block's
    // file offset is known (set_block_listener).
    struct BlockPosition {
        int64_t block;
        int offset;
    };
    BlockPosition write_position() const { return {blocks_begun, block_offset}; }
    // Writer: listener(number, file offset) runs on the writing thread each
    // time one of the blocks that write_position numbers lands in the file,
    // in block order. Blocks appended by copy() are not numbered.
    void set_block_listener(std::function<void(int64_t, int64_t)> listener) {
        block_written = std::move(listener);
    }
    // Reader: whether the file ends with the end-of-file block that every
    // complete BGZF file has. A file cut at a block border reads as complete
    // otherwise. Input that cannot be checked (not a regular file) counts
    // as sound here; the stream's position does not move.
    bool ends_with_eof_block() const;
    // Flushes when n more bytes would not fit in the pending block, so that
    // a record that fits in a block never straddles two.
    int flush_if_full(size_t n);
    // Writer: compress blocks on pool (null detaches; pending blocks are
    // written first). Reader: inflate the blocks ahead of the read position
    // on pool. A pool without threads yet still works: its tasks then run on
    // the calling thread while it waits.
    int set_thread_pool(thread_coop* pool);

    // Reader with a pool: annotate(data, length, notes) runs on the pool
    // right after each block read ahead is inflated, so that the format
    // layer can parse the block there instead of on the reading thread. It
    // must not throw, and may be given any block (one that starts inside a
    // record of the format, or holds a header): what it writes is only a
    // hint that the format layer checks against its own position.
    // notes_words: the room it needs for a block, which set_thread_pool
    // gives every slot's notes.
    using BlockAnnotator = void (*)(const uint8_t* data, int length, BlockNotes& notes);
    void set_block_annotator(BlockAnnotator annotate, size_t notes_words) {
        annotator = annotate;
        annotator_words = notes_words;
    }

    // Reader: the loaded block around the read position, when the next byte
    // to read is in it, with the annotator's notes for that block (null when
    // the block was inflated without them). False at a block's end: read()
    // then loads the next block.
    struct BlockView {
        const uint8_t* data;
        int offset;  // of the read position in data
        int length;
        int64_t address;  // of the block in the file
        const BlockNotes* notes;
    };
    bool view_block(BlockView& view) const {
        if (block_offset >= block_length || rw_mode) return false;
        view = {block.get(), block_offset, block_length, block_address,
                notes_address == block_address ? &notes : nullptr};
        return true;
    }
    // Reader: a loan on the loaded block's buffer, held once for the caller,
    // so that records can point into the block instead of copying from it.
    // The stream inflates into a lent buffer again only after its last
    // holder dropped it, taking another buffer meanwhile; one still held
    // when the stream is destroyed is freed by its last holder. Only the
    // reading thread may hold and drop loans.
    BlockLoan* lend_block() {
        // Inline once lent: every record read from the block comes here.
        if (!block_loan) return lend(block_loan);
        ++block_loan->users;
        return block_loan;
    }
    // Reader: n bytes of a buffer lent as lend_block's are, for the caller
    // to fill (a record that does not lie whole in one block); loan gets the
    // caller's hold. Null when n exceeds a block's size.
    uint8_t* lend_room(int n, BlockLoan** loan);
    // Reader: tell() without its call and checks, for a cursor that asks
    // after every record; -1 when no file is open.
    int64_t read_position() const { return fp && !rw_mode ? block_address << 16 | block_offset : -1; }
    // Reader: moves the read position n bytes on inside the block that
    // view_block showed (n at most what is left of it), as read() would.
    void skip_in_block(int n) {
        block_offset += n;
        if (block_offset == block_length) move_to_next_block();
    }

    struct LoanShelf;
    // A lent buffer: the stream's while it holds the buffer as block or spare,
    // else kept here (buffer) until the last holder drops it.
    struct Loan : BlockLoan {
        Buffer buffer;
        LoanShelf* shelf = nullptr;
    };

private:
    enum RawResult { RAW_OK, RAW_END, RAW_HEADER, RAW_IO };

    // Before buffer (block or spare) is inflated into or handed to a slot:
    // when records still hold its loan they keep the buffer, and the stream
    // goes on with another one.
    void settle(Buffer& buffer, Loan*& loan);
    // A hold on held, the loan on a buffer of the stream, made when none.
    BlockLoan* lend(Loan*& held);

    void allocate();
    void set_stdio_buffer();
    int fail(uint32_t flag, int err = 0);
    int fail_offset(int in_block, int length, int64_t address);
    bool position_file(int64_t address, int* err);
    RawResult read_raw(uint8_t* dest, int64_t address, int* size, int* err);
    int load_next_block();
    int finish_load(int status, int length);
    bool end_is_sound(int64_t address);
    void keep_current_block();
    void exchange_with_spare();
    void move_to_next_block();
    template <bool UNTIL>
    ssize_t read_data(void* buf, size_t n, char delim);

    // Writer with a pool.
    int write_oldest_pending();
    int drain_pending();
    // Reader with a pool.
    int take_read_ahead();
    void fill_read_ahead();
    void discard_read_ahead();
    // Reader with runs.
    int queue_runs(int64_t until);
    void drop_runs();
    void release_runs(Block* slot);
    RawResult block_in_runs(Block* slot, int64_t address, bool may_wait, int* size, int* err, bool* later);
    // Waits for every task still using the pool state, without rethrowing.
    void release_parallel();

    FILE* fp = nullptr;
    int descriptor = -1;  // the opened file's; clones share it (their FILE reads with pread)
    uint32_t error_flags = 0;
    int level = -1;
    std::unique_ptr<BgzfCodec> codec;
    Buffer block;       // reader: current block's data; writer: pending data
    Buffer compressed;  // one whole compressed block
    Buffer spare;       // reader: kept previous block; writer: stdio buffer
    std::unique_ptr<char[]> reader_buffer;  // reader: stdio buffer
    int block_length = 0;
    int block_offset = 0;
    int64_t block_address = 0;  // reader: current block's offset; writer: bytes in the file
    int64_t next_address = 0;
    int64_t seek_target = -1;  // reader: the block address the last seek named
    int spare_length = 0;
    int64_t spare_address = 0;
    int64_t spare_next_address = 0;
    std::unique_ptr<Parallel> parallel;

    int64_t blocks_begun = 0;  // writer: numbers given to blocks so far
    std::function<void(int64_t, int64_t)> block_written;
    int64_t file_position = 0;     // where fp stands, -1 unknown
    int64_t last_load_end = -1;    // end of the block loaded last and whether
    bool last_load_empty = false;  // it was empty (an end-of-file block)
    int64_t read_ahead_address = 0;
    int64_t read_ahead_end = -1;   // where reading ahead stopped, and why
    RawResult read_ahead_failure = RAW_OK;
    int read_ahead_errno = 0;
    BlockAnnotator annotator = nullptr;
    size_t annotator_words = 0;
    BlockNotes notes;  // the annotator's, for the block at notes_address
    int64_t notes_address = -1;
    std::unique_ptr<uint32_t[]> notes_room;  // the reader's notes and every slot's
    size_t notes_room_words = 0;
    Loan* block_loan = nullptr;  // the loan on block's buffer, while lent
    Loan* spare_loan = nullptr;  // on spare's
    Buffer room;  // lend_room's buffer, filled from the front
    int room_used = 0;
    Loan* room_loan = nullptr;
    LoanShelf* shelf = nullptr;  // made at the first loan; outlives the stream while loans are held
    char message[96] = {};

    friend struct CopySourceGuard;
};

// True when path starts with a block header exactly as we write it.
bool is_bgzf_file(const char* path);
// Whether the first length bytes of the open file end with the 28-byte
// end-of-file block, which a BGZF writer adds only when it closes the file
// successfully: 1 yes, 0 no, -1 read error (errno set). Does not move the
// file's position.
int file_ends_with_eof_block(int descriptor, int64_t length);
