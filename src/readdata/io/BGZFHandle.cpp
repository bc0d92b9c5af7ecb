#include "readdata/io/BGZFHandle.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/CreatedFiles.h"
#include "base/PreadFile.h"
#include "base/thread_coop.h"

namespace {
constexpr int BLOCK_DATA = BgzfCodec::BLOCK_DATA_SIZE;
constexpr int BUFFER_SIZE = BgzfCodec::MAX_BLOCK_SIZE;
constexpr int WRITER_STDIO_BUFFER = 65536;
constexpr int READER_STDIO_BUFFER = 131072;
constexpr int CLONE_STDIO_BUFFER = 262144;

// The stores behind BGZFHandle::new_buffer and a reader's runs, one per
// buffer size. Their mappings are never given back: freed buffers wait for
// the next stream, and a run's streams come and go by the thousand (a
// cursor per piece, a writer per part). Sanitized builds take each buffer
// from the heap instead, so that the address sanitizer still sees every
// buffer's bounds and lifetime.
template <size_t SIZE>
class BufferStore {
public:
    static BufferStore& get() {
        static BufferStore* store = new BufferStore;  // outlives every static stream
        return *store;
    }
    uint8_t* take() {
#if defined(__SANITIZE_ADDRESS__)
        return new uint8_t[SIZE];
#else
        std::lock_guard<std::mutex> lock(mutex);
        if (idle.empty()) grow();
        uint8_t* buffer = idle.back();
        idle.pop_back();
        return buffer;
#endif
    }
    void give(uint8_t* buffer) noexcept {
#if defined(__SANITIZE_ADDRESS__)
        delete[] buffer;
#else
        std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(buffer);  // room reserved when the buffer was made
#endif
    }

private:
    // One huge page's worth of buffers at a time, carved from address space
    // reserved REGION at a time: a mapping of its own per huge page made
    // every first touch take the address-space lock (a fresh mapping's first
    // page fault does) for the several milliseconds of zeroing a huge page,
    // stalling every thread that maps or grows its heap meanwhile.
    static constexpr size_t MAPPING = size_t(2) << 20;
    static constexpr size_t REGION = 32 * MAPPING;
    static constexpr size_t PER_MAPPING = MAPPING / SIZE;
    static_assert(PER_MAPPING > 0 && MAPPING % SIZE == 0);

    void grow() {
        idle.reserve(made + PER_MAPPING);
        if (region_left == 0) {
            // Only address space: pages are made as buffers are first written.
            void* region = mmap(nullptr, REGION, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) throw std::bad_alloc();
            // A kernel without huge pages ignores it; the buffers then fault
            // in page by page.
            madvise(region, REGION, MADV_HUGEPAGE);
            region_next = static_cast<uint8_t*>(region);
            region_left = REGION / MAPPING;
        }
        uint8_t* bytes = region_next;
        region_next += MAPPING;
        --region_left;
        // Handed out from the front of the mapping first.
        for (size_t i = PER_MAPPING; i-- > 0;) idle.push_back(bytes + i * SIZE);
        made += PER_MAPPING;
    }

    std::mutex mutex;
    std::vector<uint8_t*> idle;
    size_t made = 0;
    uint8_t* region_next = nullptr;
    size_t region_left = 0;  // mappings left in the region
};
using BlockStore = BufferStore<size_t(BUFFER_SIZE)>;
using RunStore = BufferStore<size_t(BGZFHandle::Run::RUN_SIZE)>;

// Runs are read this far past the next block to cut (a whole block and
// more), so that the pool's reads stay ahead of the reading thread, and a
// piece's reading stops at most this far past its end (runs are only
// copied, never inflated, past the blocks read ahead). Small runs keep the
// bytes just read in the cache for the inflating that follows.
constexpr int64_t RUNS_AHEAD = 3 * int64_t(BGZFHandle::Run::RUN_SIZE);
static_assert(RUNS_AHEAD > BgzfCodec::MAX_BLOCK_SIZE);
// Enough for the runs ahead and those the blocks in flight lie in.
constexpr size_t RUN_COUNT = 10;
// A reader starts with two blocks in flight per thread and may go up to this
// many times as many (see take_read_ahead); each block more may lie in a run
// of its own.
constexpr size_t MAX_DEPTH_FACTOR = 4;
// Blocks a reader takes after a fresh start before it may go deeper: as
// Walkers start, every reader finds threads asleep and its first blocks
// not inflated yet.
constexpr int64_t DEPTH_WARM_UP = 256;

// Up to n bytes of the file at offset, fewer only where the file ends or a
// read fails (err: its errno, else 0): the count read.
size_t read_at(int descriptor, uint8_t* dest, size_t n, int64_t offset, int* err) {
    size_t got = 0;
    *err = 0;
    while (got < n) {
        const ssize_t r = pread(descriptor, dest + got, n - got, off_t(offset) + off_t(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            break;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return got;
}

// Standard input or output through a descriptor of our own, so that close()
// treats it like any file.
FILE* open_standard(int fd, const char* mode) {
    int copy = dup(fd);
    if (copy < 0) return nullptr;
    FILE* file = fdopen(copy, mode);
    if (!file) {
        int saved = errno;
        ::close(copy);
        errno = saved;
    }
    return file;
}

// Waits for one slot's task, running queued ones meanwhile (see
// thread_coop::wait_taking_tasks): otherwise the writer would end up
// compressing nearly everything itself. A reader runs only urgent tasks
// (blocks someone waits for): a block being compressed takes many times
// as long as the inflating it waits for, and the reader is usually the one
// thread a deep piece's run waits on.
void wait_for_slot(thread_coop& pool, thread_coop::Job& done, bool urgent_only) {
    if (urgent_only)
        pool.wait_urgent(done);
    else
        pool.wait_taking_tasks(done);
}

// The pool's work on a slot or run (thread_coop::Job): none throws.
void read_run(void* context) {
    auto* run = static_cast<BGZFHandle::Run*>(context);
    if (!run->dropped.load(std::memory_order_relaxed)) {
        int err = 0;
        run->length = int(read_at(run->file, run->data.get(), size_t(BGZFHandle::Run::RUN_SIZE), run->address, &err));
        run->error = err;
    }
    run->ready.store(true, std::memory_order_release);
}

void inflate_slot(void* context) {
    auto* slot = static_cast<BGZFHandle::Block*>(context);
    if (slot->dropped.load(std::memory_order_relaxed)) return;
    const uint8_t* compressed = slot->part[0] ? slot->part[0] : slot->input.get();
    if (slot->part_length[1] > 0) {
        // Straddles two runs: made whole here, off the reading thread.
        std::memcpy(slot->input.get(), slot->part[0], size_t(slot->part_length[0]));
        std::memcpy(slot->input.get() + slot->part_length[0], slot->part[1], size_t(slot->part_length[1]));
        compressed = slot->input.get();
    }
    slot->status =
        slot->codec.inflate_block(compressed, size_t(slot->input_length), slot->output.get(), &slot->output_length);
    slot->notes.count = 0;
    if (slot->annotate && slot->status == 0) slot->annotate(slot->output.get(), slot->output_length, slot->notes);
}

void compress_slot(void* context) {
    auto* slot = static_cast<BGZFHandle::Block*>(context);
    slot->output_length = slot->codec.compress_block(slot->output.get(), slot->input.get(), size_t(slot->input_length));
}
}  // namespace

BGZFHandle::Run::Run() : done(read_run, this) {}

BGZFHandle::BGZFHandle() = default;

void BGZFHandle::BufferReturn::operator()(uint8_t* buffer) const noexcept { BlockStore::get().give(buffer); }

void BGZFHandle::Run::Return::operator()(uint8_t* buffer) const noexcept { RunStore::get().give(buffer); }

BGZFHandle::Buffer BGZFHandle::new_buffer() { return Buffer(BlockStore::get().take()); }

// A stream's loans and the buffers they gave back. Reserved ahead so that
// giving a loan back (from a record's destructor) never allocates.
struct BGZFHandle::LoanShelf {
    std::vector<std::unique_ptr<Loan>> loans;  // every loan made
    std::vector<Loan*> idle;                   // not lent
    std::vector<Buffer> buffers;  // given back, for the stream's next blocks
    size_t away = 0;        // loans whose buffer the stream let go of, still held
    bool orphaned = false;  // the stream is gone: the last loan back deletes the shelf

    static void returned(BlockLoan* base) {
        auto* loan = static_cast<Loan*>(base);
        if (!loan->buffer) return;  // the stream holds the buffer: it sees users == 0
        LoanShelf* shelf = loan->shelf;
        if (shelf->orphaned)
            loan->buffer.reset();
        else
            shelf->buffers.push_back(std::move(loan->buffer));
        shelf->idle.push_back(loan);
        if (--shelf->away == 0 && shelf->orphaned) delete shelf;
    }
};

BGZFHandle::~BGZFHandle() {
    // Only releases: a writer that was not closed gets no end-of-file block,
    // so what it left reads as truncated rather than as a complete file.
    release_parallel();
    if (fp) fclose(fp);
    if (shelf) {
        // Buffers still lent go to their holders, the last of whom frees them.
        for (auto [buffer, loan] :
             {std::pair{&block, &block_loan}, std::pair{&spare, &spare_loan}, std::pair{&room, &room_loan}}) {
            if (!*loan) continue;
            if ((*loan)->users > 0) {
                (*loan)->buffer = std::move(*buffer);
                ++shelf->away;
            }
            *loan = nullptr;
        }
        shelf->orphaned = true;
        shelf->buffers.clear();
        if (shelf->away == 0) delete shelf;
    }
}

uint8_t* BGZFHandle::lend_room(int n, BlockLoan** loan) {
    if (n < 0 || n > BUFFER_SIZE) return nullptr;
    if (!room) room = new_buffer();
    // Filled again from the front once nobody holds what it lent; when full
    // while held, its holders keep it and another buffer takes its place.
    if ((room_loan && room_loan->users == 0) || room_used + n > BUFFER_SIZE) {
        settle(room, room_loan);
        room_used = 0;
    }
    *loan = lend(room_loan);
    uint8_t* at = room.get() + room_used;
    room_used += n;
    return at;
}

BlockLoan* BGZFHandle::lend(Loan*& held) {
    if (!shelf) shelf = new LoanShelf;
    if (!held) {
        if (shelf->idle.empty()) {
            shelf->loans.push_back(std::make_unique<Loan>());
            Loan* made = shelf->loans.back().get();
            made->shelf = shelf;
            made->returned = LoanShelf::returned;
            if (shelf->idle.capacity() < shelf->loans.size()) {
                shelf->idle.reserve(2 * shelf->loans.size());
                shelf->buffers.reserve(2 * shelf->loans.size());
            }
            shelf->idle.push_back(made);
        }
        held = shelf->idle.back();
        shelf->idle.pop_back();
    }
    ++held->users;
    return held;
}

void BGZFHandle::settle(Buffer& buffer, Loan*& loan) {
    if (!loan) return;
    if (loan->users > 0) {
        Buffer next;
        if (shelf->buffers.empty()) {
            next = new_buffer();
        } else {
            next = std::move(shelf->buffers.back());
            shelf->buffers.pop_back();
        }
        loan->buffer = std::move(buffer);
        buffer = std::move(next);
        ++shelf->away;
    } else {
        shelf->idle.push_back(loan);  // room reserved when it was made
    }
    loan = nullptr;
}

void BGZFHandle::allocate() {
    if (!block) block = new_buffer();
    if (!compressed) compressed = new_buffer();
    if (!spare) spare = new_buffer();
    codec = std::make_unique<BgzfCodec>(level);
}

void BGZFHandle::set_stdio_buffer() {
    if (rw_mode) {
        // A writer's stdio buffer is the spare block (readers keep a block in it).
        setvbuf(fp, reinterpret_cast<char*>(spare.get()), _IOFBF, WRITER_STDIO_BUFFER);
    } else if (!cloned) {
        // Fewer, larger reads than the default; clones bring their own.
        if (!reader_buffer) reader_buffer.reset(new char[READER_STDIO_BUFFER]);
        setvbuf(fp, reader_buffer.get(), _IOFBF, READER_STDIO_BUFFER);
    }
}

int BGZFHandle::fail(uint32_t flag, int err) {
    error_flags |= flag;
    if (flag == IO_ERROR) errnum = uint32_t(err);
    return -1;
}

int BGZFHandle::fail_offset(int in_block, int length, int64_t address) {
    snprintf(message, sizeof message, "offset %d in the block at %lld is beyond its %d bytes", in_block,
             (long long)address, length);
    return fail(OFFSET_ERROR);
}

int BGZFHandle::open_stream(const char* path, const char* mode) {
    if (fp) return fail(USAGE_ERROR);
    bool standard = std::strcmp(path, "-") == 0;
    if (std::strpbrk(mode, "rR")) {
        rw_mode = false;
        fp = standard ? open_standard(STDIN_FILENO, "r") : fopen(path, "r");
    } else if (std::strpbrk(mode, "wW")) {
        rw_mode = true;
        const char* digit = std::strpbrk(mode, "0123456789");
        level = digit ? *digit - '0' : -1;
        if (std::strchr(mode, 'u')) level = 0;
        fp = standard ? open_standard(STDOUT_FILENO, "w") : CreatedFiles::fopen(path, "w");
    } else {
        return fail(USAGE_ERROR);
    }
    if (!fp) return fail(IO_ERROR, errno);
    descriptor = fileno(fp);
    allocate();
    set_stdio_buffer();
    error_flags = 0;
    errnum = 0;
    block_length = block_offset = spare_length = 0;
    block_address = next_address = spare_address = spare_next_address = 0;
    file_position = 0;
    last_load_end = -1;
    blocks_begun = 0;
    return 0;
}

std::unique_ptr<IOHandle> BGZFHandle::open(const char* path, const char* mode) {
    FILE* file = mode[0] == 'r' && !std::strchr(mode, '+') ? fopen(path, mode) : CreatedFiles::fopen(path, mode);
    if (!file) return nullptr;
    auto handle = std::make_unique<BGZFHandle>();
    handle->fp = file;
    handle->descriptor = fileno(file);
    handle->rw_mode = mode[0] != 'r';
    handle->level = level;
    handle->allocate();
    handle->set_stdio_buffer();
    return handle;
}

std::unique_ptr<IOHandle> BGZFHandle::clone() {
    if (!fp || rw_mode) {
        fail(USAGE_ERROR);
        return nullptr;
    }
    // Positioned reads: a clone never moves the shared descriptor's position,
    // so clones on different threads need no lock.
    FILE* file = open_pread_descriptor(descriptor, CLONE_STDIO_BUFFER);
    if (!file) {
        fail(IO_ERROR, errno);
        return nullptr;
    }
    auto handle = std::make_unique<BGZFHandle>();
    handle->fp = file;
    handle->descriptor = descriptor;
    handle->cloned = true;
    handle->level = level;
    handle->allocate();
    return handle;
}

bool is_bgzf_file(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return false;
    uint8_t header[BgzfCodec::HEADER_SIZE];
    bool result = fread(header, 1, sizeof header, file) == sizeof header &&
                  std::memcmp(header, BgzfCodec::HEADER, sizeof BgzfCodec::HEADER) == 0;
    fclose(file);
    return result;
}

const char* BGZFHandle::strerror() {
    if (error_flags & IO_ERROR) return errnum ? ::strerror(int(errnum)) : "truncated file";
    if (error_flags & HEADER_ERROR) return "corrupted or invalid header";
    if (error_flags & (CHECKSUM_ERROR | OFFSET_ERROR)) return message;
    if (error_flags & ZLIB_ERROR) return "zlib error";
    if (error_flags & USAGE_ERROR) return "usage error";
    return ::strerror(0);
}

// ---------------------------------------------------------------- reading

bool BGZFHandle::position_file(int64_t address, int* err) {
    if (file_position == address) return true;
    if (fseeko(fp, address, SEEK_SET) != 0) {
        *err = errno;
        file_position = -1;
        return false;
    }
    file_position = address;
    return true;
}

BGZFHandle::RawResult BGZFHandle::read_raw(uint8_t* dest, int64_t address, int* size, int* err) {
    if (!position_file(address, err)) return RAW_IO;
    constexpr size_t HEADER = BgzfCodec::HEADER_SIZE;
    size_t got = fread(dest, 1, HEADER, fp);
    file_position += int64_t(got);
    if (got < HEADER) {
        if (ferror(fp)) {
            *err = errno;
            file_position = -1;
            return RAW_IO;
        }
        return got == 0 ? RAW_END : RAW_HEADER;
    }
    int bsize = 0;
    if (!BgzfCodec::check_header(dest, &bsize)) return RAW_HEADER;
    size_t rest = size_t(bsize) + 1 - HEADER;
    got = fread(dest + HEADER, 1, rest, fp);
    file_position += int64_t(got);
    if (got < rest) {
        *err = ferror(fp) ? errno : 0;
        if (*err) file_position = -1;
        return RAW_IO;
    }
    *size = bsize + 1;
    return RAW_OK;
}

bool BGZFHandle::ends_with_eof_block() const {
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return true;
    return file_ends_with_eof_block(descriptor, int64_t(status.st_size)) == 1;
}

int file_ends_with_eof_block(int descriptor, int64_t length) {
    constexpr size_t EOF_SIZE = sizeof BgzfCodec::EOF_BLOCK;
    if (length < int64_t(EOF_SIZE)) return 0;
    uint8_t tail[EOF_SIZE];
    const ssize_t got = pread(descriptor, tail, EOF_SIZE, off_t(length) - off_t(EOF_SIZE));
    if (got < 0) return -1;
    return got == ssize_t(EOF_SIZE) && std::memcmp(tail, BgzfCodec::EOF_BLOCK, EOF_SIZE) == 0 ? 1 : 0;
}

bool BGZFHandle::end_is_sound(int64_t address) {
    // Every writer ends its file with an empty block: reaching the end right
    // after a non-empty block means the file was cut at a block border.
    if (address == last_load_end) return last_load_empty;
    if (address < int64_t(sizeof BgzfCodec::EOF_BLOCK)) return false;
    // A seek landed on the end without reading the block before it.
    int err = 0;
    if (!position_file(address - int64_t(sizeof BgzfCodec::EOF_BLOCK), &err)) return false;
    uint8_t tail[sizeof BgzfCodec::EOF_BLOCK];
    size_t got = fread(tail, 1, sizeof tail, fp);
    file_position = got == sizeof tail ? address : -1;
    return got == sizeof tail && std::memcmp(tail, BgzfCodec::EOF_BLOCK, sizeof tail) == 0;
}

int BGZFHandle::finish_load(int status, int length) {
    // A bad block stays the next one to read: reading again fails again
    // rather than going on silently after it.
    if (status != 0) next_address = block_address;
    if (status == BgzfCodec::DATA_ERROR) return fail(ZLIB_ERROR);
    if (status == BgzfCodec::CHECKSUM_ERROR) {
        snprintf(message, sizeof message, "CRC32 mismatch in the block at offset %lld", (long long)block_address);
        return fail(CHECKSUM_ERROR);
    }
    block_length = length;
    last_load_end = next_address;
    last_load_empty = length == 0;
    return 0;
}

int BGZFHandle::load_next_block() {
    block_address = next_address;
    block_length = 0;
    int size = 0, err = 0;
    RawResult result;
    if (parallel && next_address == read_ahead_end) {
        // Reading ahead already met what lies here; a pipe cannot be re-read.
        result = read_ahead_failure;
        err = read_ahead_errno;
    } else {
        result = read_raw(compressed.get(), block_address, &size, &err);
    }
    switch (result) {
        case RAW_END:
            return end_is_sound(block_address) ? 0 : fail(IO_ERROR, 0);
        case RAW_HEADER:
            // Where a seek (an index) pointed, no block: an offset into the
            // middle of a block, which no writer of an index gives.
            if (block_address == seek_target) {
                snprintf(message, sizeof message, "chunk offset inside a block: no block starts at offset %lld",
                         (long long)block_address);
                return fail(OFFSET_ERROR);
            }
            return fail(HEADER_ERROR);
        case RAW_IO:
            return fail(IO_ERROR, err);
        case RAW_OK:
            break;
    }
    next_address = block_address + size;
    settle(block, block_loan);
    int length = 0;
    int status = codec->inflate_block(compressed.get(), size_t(size), block.get(), &length);
    return finish_load(status, length);
}

void BGZFHandle::keep_current_block() {
    std::swap(block, spare);
    std::swap(block_loan, spare_loan);
    spare_length = block_length;
    spare_address = block_address;
    spare_next_address = next_address;
}

void BGZFHandle::exchange_with_spare() {
    std::swap(block, spare);
    std::swap(block_loan, spare_loan);
    std::swap(block_length, spare_length);
    std::swap(block_address, spare_address);
    std::swap(next_address, spare_next_address);
    last_load_end = next_address;
    last_load_empty = false;
}

void BGZFHandle::move_to_next_block() {
    block_length = 0;
    block_offset = 0;
    block_address = next_address;
}

int BGZFHandle::read_block() {
    if (!fp || rw_mode) return fail(USAGE_ERROR);
    if (block_length > 0) block_offset = 0;
    if (spare_length > 0 && spare_address == next_address) {
        exchange_with_spare();
        return 0;
    }
    if (block_length > 0 && spare_address < block_address) keep_current_block();
    if (parallel) {
        int taken = take_read_ahead();
        if (taken != 0) return taken < 0 ? -1 : 0;
    }
    return load_next_block();
}

template <bool UNTIL>
ssize_t BGZFHandle::read_data(void* buf, size_t n, char delim) {
    if (!fp || rw_mode) return fail(USAGE_ERROR);
    if (n == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buf);
    size_t copied = 0;
    while (copied < n) {
        if (block_offset >= block_length && read_block() != 0) return -1;
        int available = block_length - block_offset;
        if (available <= 0) {
            // A seek named an offset past the data of the block just loaded
            // (a damaged or foreign index): that is no end of the data.
            if (available < 0) return fail_offset(block_offset, block_length, block_address);
            if (block_length > 0) {
                // A seek to the very end of the data of a block not held
                // then: the next block's start, as for a block held.
                move_to_next_block();
                continue;
            }
            // End of data, or an empty block: the call ends here and the next
            // one goes on after it.
            move_to_next_block();
            return ssize_t(copied);
        }
        size_t take = std::min(size_t(available), n - copied);
        const uint8_t* from = block.get() + block_offset;
        bool found = false;
        if constexpr (UNTIL) {
            if (const void* hit = std::memchr(from, delim, take)) {
                take = size_t(static_cast<const uint8_t*>(hit) - from) + 1;
                found = true;
            }
        }
        std::memcpy(out + copied, from, take);
        block_offset += int(take);
        copied += take;
        if (found) break;
    }
    // The position after a block's last byte is the next block's start.
    if (block_offset == block_length) move_to_next_block();
    return ssize_t(copied);
}

ssize_t BGZFHandle::read(void* buf, size_t n) { return read_data<false>(buf, n, 0); }

ssize_t BGZFHandle::read_until(void* buf, size_t n, char delim) { return read_data<true>(buf, n, delim); }

int64_t BGZFHandle::seek(int64_t voffset, int whence) {
    if (!fp) return fail(USAGE_ERROR);
    if (voffset == 0 && whence == SEEK_CUR) {
        // Blocks still being compressed belong before the pending data:
        // write them first, so that an index records true offsets.
        if (rw_mode && parallel && !parallel->pending.empty() && drain_pending() < 0) return -1;
        return block_address << 16 | block_offset;
    }
    if (rw_mode || whence != SEEK_SET) return fail(USAGE_ERROR);
    int64_t target = voffset >> 16;
    int in_block = int(voffset & 0xffff);
    if (target == block_address) {
        // A block only named by a seek (next_address not past it yet) is
        // checked once it is loaded, by read_data.
        if (next_address != block_address && in_block > block_length)
            return fail_offset(in_block, block_length, target);
        block_offset = in_block;
        return 0;
    }
    if (spare_length > 0 && target == spare_address) {
        if (in_block > spare_length) return fail_offset(in_block, spare_length, target);
        exchange_with_spare();
        block_offset = in_block;
        return 0;
    }
    if (block_length > 0 && spare_address < block_address) keep_current_block();
    block_address = next_address = seek_target = target;
    block_offset = in_block;
    block_length = 0;
    if (parallel) {
        if (!parallel->pending.empty() && parallel->pending.front()->address == target) return 0;
        discard_read_ahead();
    }
    int err = 0;
    if (!position_file(target, &err)) return fail(IO_ERROR, err);
    return 0;
}

int64_t BGZFHandle::seek_data(int64_t voffset) {
    if (seek(voffset, SEEK_SET) < 0) return -1;
    const int in_block = int(voffset & 0xffff);
    if (in_block == 0 || block_offset < block_length) return 0;
    // The block named is not loaded yet (a held one has its length).
    if (block_length == 0 && read_block() != 0) return -1;
    if (block_offset < block_length) return 0;
    return fail_offset(in_block, block_length, voffset >> 16);
}

// ------------------------------------------------------ reading on the pool

int BGZFHandle::queue_runs(int64_t until) {
    Parallel& state = *parallel;
    int queued = 0;
    while (state.runs_end < until && !state.idle_runs.empty()) {
        // Nothing lies past a run that came back short.
        if (!state.runs.empty()) {
            const Run* last = state.runs.back();
            if (last->ready.load(std::memory_order_acquire) && last->length < Run::RUN_SIZE) break;
        }
        Run* run = state.idle_runs.back();
        state.idle_runs.pop_back();
        if (!run->data) run->data.reset(RunStore::get().take());
        run->address = state.runs_end;
        run->length = 0;
        run->error = 0;
        run->users = 0;
        run->ready.store(false, std::memory_order_relaxed);
        run->dropped.store(false, std::memory_order_relaxed);
        state.runs_end += Run::RUN_SIZE;
        run->file = descriptor;
        state.pool->queue(run->done, thread_coop::URGENT);
        state.runs.push_back(run);
        ++queued;
    }
    return queued;
}

void BGZFHandle::drop_runs() {
    Parallel& state = *parallel;
    for (Run* run : state.runs) run->dropped.store(true, std::memory_order_relaxed);
    for (Run* run : state.runs) {
        wait_for_slot(*state.pool, run->done, true);
        run->users = 0;
        state.idle_runs.push_back(run);
    }
    state.runs.clear();
}

void BGZFHandle::release_runs(Block* slot) {
    for (Run*& run : slot->runs) {
        if (run) --run->users;
        run = nullptr;
    }
    Parallel& state = *parallel;
    // A run every block of which was cut and taken is read no more.
    while (!state.runs.empty()) {
        Run* front = state.runs.front();
        if (front->users > 0 || front->address + Run::RUN_SIZE > read_ahead_address) break;
        // Its bytes were all seen, but its task may still be finishing.
        wait_for_slot(*state.pool, front->done, true);
        state.runs.pop_front();
        state.idle_runs.push_back(front);
    }
}

// Cuts the block at address out of the runs for slot, telling what read_raw
// would have of it. later: its bytes are not read yet, and may_wait was false.
BGZFHandle::RawResult BGZFHandle::block_in_runs(Block* slot, int64_t address, bool may_wait, int* size, int* err,
                                                bool* later) {
    Parallel& state = *parallel;
    if (state.runs.empty() || address < state.runs.front()->address || address > state.runs_end) {
        // A new start (no block in flight then): runs from here.
        drop_runs();
        state.runs_end = address;
    }
    queue_runs(address + RUNS_AHEAD);
    // How many of the n bytes from address the file holds, and the error
    // that cut them short; false when they are not read yet.
    auto available = [&](int n, int* have, int* error) {
        int64_t at = address;
        const int64_t want = address + n;
        *error = 0;
        for (Run* run : state.runs) {
            if (run->address + Run::RUN_SIZE <= at) continue;
            if (!run->ready.load(std::memory_order_acquire)) {
                if (!may_wait) return false;
                wait_for_slot(*state.pool, run->done, true);
            }
            at = std::max(at, std::min(want, run->address + run->length));
            if (at == want) break;
            if (run->length < Run::RUN_SIZE) {
                *error = run->error;
                *have = int(at - address);
                return true;
            }
        }
        if (at < want) return false;  // runs not queued that far yet (all in use)
        *have = n;
        return true;
    };
    constexpr int HEADER = BgzfCodec::HEADER_SIZE;
    int have = 0, error = 0;
    if (!available(HEADER, &have, &error)) {
        *later = true;
        return RAW_OK;
    }
    if (have < HEADER) {
        if (error) {
            *err = error;
            return RAW_IO;
        }
        return have == 0 ? RAW_END : RAW_HEADER;
    }
    // The runs the block starts in and (when it straddles) ends in.
    size_t first = 0;
    while (state.runs[first]->address + Run::RUN_SIZE <= address) ++first;
    Run* run = state.runs[first];
    const int in_run = int(address - run->address);
    const int head_in_run = std::min(HEADER, Run::RUN_SIZE - in_run);
    uint8_t header[HEADER];
    std::memcpy(header, run->data.get() + in_run, size_t(head_in_run));
    if (head_in_run < HEADER)
        std::memcpy(header + head_in_run, state.runs[first + 1]->data.get(), size_t(HEADER - head_in_run));
    int bsize = 0;
    if (!BgzfCodec::check_header(header, &bsize)) return RAW_HEADER;
    if (!available(bsize + 1, &have, &error)) {
        *later = true;
        return RAW_OK;
    }
    if (have < bsize + 1) {
        *err = error;
        return RAW_IO;
    }
    *size = bsize + 1;
    slot->part[0] = run->data.get() + in_run;
    slot->part_length[0] = std::min(*size, Run::RUN_SIZE - in_run);
    slot->runs[0] = run;
    ++run->users;
    if (slot->part_length[0] < *size) {
        Run* next = state.runs[first + 1];
        slot->part[1] = next->data.get();
        slot->part_length[1] = *size - slot->part_length[0];
        slot->runs[1] = next;
        ++next->users;
    } else {
        slot->part[1] = nullptr;
        slot->part_length[1] = 0;
    }
    return RAW_OK;
}

void BGZFHandle::fill_read_ahead() {
    Parallel& state = *parallel;
    // Blocks go out a quarter of the depth at a time, with one thread woken
    // for them: a wake-up per block cost the reader, the thread everything
    // waits on, a system call each and kept the other threads cycling
    // between sleep and work. The threads already awake take the rest and
    // wake more; while one inflates a block, none is woken from here.
    if (state.pending.size() + state.batch() > state.depth && !state.pending.empty()) return;
    const bool in_runs = !state.run_store.empty();
    int queued = 0;
    while (state.pending.size() < state.depth && read_ahead_address != read_ahead_end) {
        // The slot idle the shortest time: the spare slots of a reader that
        // never went deeper then never take buffers.
        Block* slot = state.idle.back();
        if (!slot->output) slot->output = new_buffer();
        int size = 0, err = 0;
        RawResult result;
        if (in_runs) {
            // Waits for a run only when no block is in flight; otherwise the
            // next take tries again.
            bool later = false;
            const size_t runs_before = state.runs.size();
            result = block_in_runs(slot, read_ahead_address, state.pending.empty(), &size, &err, &later);
            queued += int(state.runs.size() > runs_before);
            if (later) break;
        } else {
            if (!slot->input) slot->input = new_buffer();
            result = read_raw(slot->input.get(), read_ahead_address, &size, &err);
        }
        if (result != RAW_OK) {
            read_ahead_end = read_ahead_address;
            read_ahead_failure = result;
            read_ahead_errno = err;
            break;
        }
        // Only a block that straddles two runs is made whole in input.
        if (!slot->input && slot->part_length[1] > 0) {
            try {
                slot->input = new_buffer();
            } catch (...) {
                release_runs(slot);  // the slot stays idle, holding no run
                throw;
            }
        }
        state.idle.pop_back();
        slot->address = read_ahead_address;
        slot->input_length = size;
        slot->dropped.store(false, std::memory_order_relaxed);
        read_ahead_address += size;
        slot->annotate = annotator;
        // The reader waits for these blocks, in order: they go before the
        // compression of outputs, which nobody waits for yet.
        state.pool->queue(slot->done, thread_coop::URGENT);
        state.pending.push_back(slot);
        ++queued;
    }
    if (queued) state.pool->wake_unless_urgent_running();
}

int BGZFHandle::take_read_ahead() {
    Parallel& state = *parallel;
    if (!state.pending.empty() && state.pending.front()->address != next_address) discard_read_ahead();
    if (state.pending.empty()) {
        state.taken = 0;
        read_ahead_address = next_address;
        fill_read_ahead();
        if (state.pending.empty()) return 0;
    }
    Block* slot = state.pending.front();
    if (++state.taken > DEPTH_WARM_UP && !slot->done.ready() && state.depth < state.blocks.size()) {
        // Read ahead as far as the refills keep it, and yet the next block is
        // not inflated while half the pool sleeps: a reader that has the
        // pool nearly to itself (one deep piece) outruns the blocks in flight
        // between the wake-ups. Going deeper hands the sleepers more at a
        // time; where the threads are busy (many readers at once) it would
        // only hold more memory.
        const int asleep = state.pool->idle_threads();
        if (state.pending.size() + state.batch() > state.depth && asleep > 0 &&
            2 * asleep >= state.pool->thread_count())
            state.depth = std::min(state.blocks.size(), state.depth + state.batch());
    }
    state.pending.pop_front();
    wait_for_slot(*state.pool, slot->done, true);
    state.idle.push_back(slot);
    release_runs(slot);
    block_address = slot->address;
    next_address = slot->address + slot->input_length;
    int result = 0;
    if (slot->status == 0) {
        // Hand the slot our old buffer instead of copying the data out.
        settle(block, block_loan);
        std::swap(block, slot->output);
        std::swap(notes, slot->notes);
        notes_address = slot->address;
        result = finish_load(0, slot->output_length);
    } else {
        result = finish_load(slot->status, 0);
    }
    fill_read_ahead();
    return result < 0 ? -1 : 1;
}

void BGZFHandle::discard_read_ahead() {
    if (!parallel) return;
    Parallel& state = *parallel;
    for (Block* slot : state.pending) slot->dropped.store(true, std::memory_order_relaxed);
    while (!state.pending.empty()) {
        Block* slot = state.pending.front();
        state.pending.pop_front();
        wait_for_slot(*state.pool, slot->done, true);
        slot->runs[0] = slot->runs[1] = nullptr;
        state.idle.push_back(slot);
    }
    drop_runs();
    read_ahead_end = -1;
    read_ahead_failure = RAW_OK;
}

void BGZFHandle::release_parallel() {
    if (!parallel) return;
    if (!rw_mode) {
        for (Block* slot : parallel->pending) slot->dropped.store(true, std::memory_order_relaxed);
        for (Run* run : parallel->runs) run->dropped.store(true, std::memory_order_relaxed);
    }
    for (Block* slot : parallel->pending) wait_for_slot(*parallel->pool, slot->done, !rw_mode);
    for (Run* run : parallel->runs) wait_for_slot(*parallel->pool, run->done, true);
    parallel.reset();
}

int BGZFHandle::set_thread_pool(thread_coop* pool) {
    if (!fp) return fail(USAGE_ERROR);
    if (parallel) {
        if (rw_mode) {
            if (drain_pending() < 0) return -1;
        } else {
            discard_read_ahead();
        }
        parallel.reset();
    }
    if (!pool) return 0;
    auto state = std::make_unique<Parallel>();
    state->pool = pool;
    // One slot per pool thread, at least one: without threads the tasks run
    // on this thread whenever it waits for a slot. Inflating is quick next to
    // the reader's own work, so readers keep twice as many blocks in flight.
    // A Walker may attach the pool while the run is still starting threads:
    // count the processors too, so it is not left with the first few slots.
    const size_t processors = std::thread::hardware_concurrency();
    size_t count = std::max<size_t>({1, size_t(pool->thread_count()), processors});
    count *= 2;
    state->depth = count;
    // A reader's spare slots cost a few words each until it goes deeper.
    if (!rw_mode) count *= MAX_DEPTH_FACTOR;
    // The reader's notes and every slot's, in one allocation with room that
    // never grows: each made on its own grew the reading thread's heap, a
    // system call under the address-space lock apiece as every Walker
    // starts; and grown on the pool, each was allocated in one thread's heap
    // and freed into it from another, contending for its lock.
    if (annotator) {
        const size_t words = (count + 1) * annotator_words;
        if (notes_room_words < words) {
            notes_room = std::make_unique_for_overwrite<uint32_t[]>(words);
            notes_room_words = words;
        }
        notes = BlockNotes{notes_room.get(), 0, annotator_words};
        notes_address = -1;
    }
    for (size_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<Block>(level, rw_mode ? compress_slot : inflate_slot);
        // A reader's buffers are taken as its slots are first filled: a
        // Walker attaches the pool to its clones before it knows whether a
        // piece is left for it, and buffers taken but never used would
        // spread the used ones over more huge pages, each zeroed whole at
        // its first touch.
        if (rw_mode) {
            slot->input = new_buffer();
            slot->output = new_buffer();
        }
        if (annotator) slot->notes = BlockNotes{notes_room.get() + (i + 1) * annotator_words, 0, annotator_words};
        state->idle.push_back(slot.get());
        state->blocks.push_back(std::move(slot));
    }
    // A regular file is read in runs on the pool; a pipe, which cannot be
    // read at a position, block by block on this thread.
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        for (size_t i = 0; i < RUN_COUNT + count - state->depth; ++i) {
            auto run = std::make_unique<Run>();  // its buffer taken when first queued
            state->idle_runs.push_back(run.get());
            state->run_store.push_back(std::move(run));
        }
    }
    parallel = std::move(state);
    read_ahead_end = -1;
    read_ahead_failure = RAW_OK;
    return 0;
}

// ---------------------------------------------------------------- writing

ssize_t BGZFHandle::write(const void* buf, size_t n) {
    if (!fp || !rw_mode) return fail(USAGE_ERROR);
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        size_t take = std::min(size_t(BLOCK_DATA - block_offset), n - done);
        std::memcpy(block.get() + block_offset, in + done, take);
        block_offset += int(take);
        done += take;
        if (block_offset == BLOCK_DATA && flush() < 0) return -1;
    }
    return ssize_t(n);
}

int BGZFHandle::flush_if_full(size_t n) {
    if (size_t(block_offset) + n > size_t(BLOCK_DATA)) return flush();
    return 0;
}

int BGZFHandle::write_oldest_pending() {
    Parallel& state = *parallel;
    Block* slot = state.pending.front();
    state.pending.pop_front();
    wait_for_slot(*state.pool, slot->done, false);
    state.idle.push_back(slot);
    if (slot->output_length < 0) return fail(ZLIB_ERROR);
    size_t size = size_t(slot->output_length);
    if (fwrite(slot->output.get(), 1, size, fp) != size) return fail(IO_ERROR, errno);
    if (block_written) block_written(slot->number, block_address);
    block_address += int64_t(size);
    slot->output_length = 0;
    return 0;
}

int BGZFHandle::drain_pending() {
    while (!parallel->pending.empty())
        if (write_oldest_pending() < 0) return -1;
    return 0;
}

int BGZFHandle::flush() {
    if (!fp || !rw_mode) return fail(USAGE_ERROR);
    if (block_offset == 0) return 0;
    if (!parallel) {
        int size = codec->compress_block(compressed.get(), block.get(), size_t(block_offset));
        if (size < 0) return fail(ZLIB_ERROR);
        if (fwrite(compressed.get(), 1, size_t(size), fp) != size_t(size)) return fail(IO_ERROR, errno);
        if (block_written) block_written(blocks_begun, block_address);
        ++blocks_begun;
        block_address += size;
        block_offset = 0;
        return 0;
    }
    Parallel& state = *parallel;
    if (state.idle.empty() && write_oldest_pending() < 0) return -1;
    Block* slot = state.idle.front();
    state.idle.pop_front();
    std::swap(slot->input, block);
    slot->input_length = block_offset;
    slot->number = blocks_begun++;
    state.pool->queue(slot->done, thread_coop::BACKGROUND);
    state.pool->wake(1);
    state.pending.push_back(slot);
    block_offset = 0;
    return 0;
}

int BGZFHandle::close() {
    if (!fp) return 0;
    if (rw_mode) {
        if (flush() != 0) return -1;
        if (parallel) {
            if (drain_pending() < 0) return -1;
            parallel.reset();
        }
        if (fwrite(BgzfCodec::EOF_BLOCK, 1, sizeof BgzfCodec::EOF_BLOCK, fp) != sizeof BgzfCodec::EOF_BLOCK ||
            fflush(fp) != 0)
            return fail(IO_ERROR, errno);
    } else if (parallel) {
        discard_read_ahead();
        parallel.reset();
    }
    block_length = block_offset = spare_length = 0;
    block_address = next_address = spare_address = spare_next_address = 0;
    int result = fclose(fp);
    fp = nullptr;
    descriptor = -1;
    if (result != 0) return fail(IO_ERROR, errno);
    return 0;
}

// ---------------------------------------------------------------- copying

// The copy reads the source's file directly: its blocks read ahead would go
// stale, so they are dropped and its pool is set aside until the copy ends.
struct CopySourceGuard {
    explicit CopySourceGuard(BGZFHandle* source) : source(source) {
        if (!source->parallel) return;
        source->discard_read_ahead();
        held = std::move(source->parallel);
    }
    ~CopySourceGuard() {
        if (held) source->parallel = std::move(held);
    }
    BGZFHandle* source;
    std::unique_ptr<BGZFHandle::Parallel> held;
};

int BGZFHandle::copy(IOHandle* src, int64_t begin, int64_t end, BlockMap* map) {
    auto* source = dynamic_cast<BGZFHandle*>(src);
    if (!source) {
        errnum = EINVAL;
        return fail(USAGE_ERROR);
    }
    if (!fp || !rw_mode || !source->fp || source->rw_mode || end < begin) return fail(USAGE_ERROR);
    CopySourceGuard guard(source);
    if (source->seek(begin, SEEK_SET) < 0) return -2;
    const int64_t end_block = end >> 16;
    const int end_offset = int(end & 0xffff);

    const int begin_offset = int(begin & 0xffff);
    if (begin_offset > 0) {
        if (source->block_length == 0 && source->read_block() < 0) return -2;
        bool ends_here = source->block_address == end_block;
        int stop = ends_here ? end_offset : source->block_length;
        if (stop > source->block_length || begin_offset > stop) {
            source->fail(IO_ERROR, 0);
            return -2;
        }
        int count = stop - begin_offset;
        if (block_offset + count > BLOCK_DATA && flush() < 0) return -3;
        int64_t here = tell();
        if (here < 0) return -3;
        if (map) map->emplace(begin, here);
        if (write(source->block.get() + begin_offset, size_t(count)) < 0) return -3;
        if (ends_here) {
            source->block_offset = stop;
            return 0;
        }
        source->move_to_next_block();
        begin = source->block_address << 16;
    }

    if (flush() < 0 || (parallel && drain_pending() < 0)) return -3;
    if (map) map->emplace(begin, block_address << 16);

    // Whole blocks travel in their compressed form.
    int64_t address = source->block_address;
    while (address < end_block) {
        int size = 0, err = 0;
        switch (source->read_raw(compressed.get(), address, &size, &err)) {
            case RAW_OK:
                break;
            case RAW_END:
                source->fail(IO_ERROR, 0);
                return -2;
            case RAW_HEADER:
                source->fail(HEADER_ERROR);
                return -2;
            case RAW_IO:
                source->fail(IO_ERROR, err);
                return -2;
        }
        if (fwrite(compressed.get(), 1, size_t(size), fp) != size_t(size)) return fail(IO_ERROR, errno);
        address += size;
        block_address += size;
    }
    source->block_address = source->next_address = address;
    source->block_length = 0;
    source->block_offset = 0;
    if (address != end_block) {
        // end does not point at a block start of the source.
        source->fail(HEADER_ERROR);
        return -2;
    }

    if (end_offset > 0) {
        if (source->read_block() < 0) return -2;
        if (source->block_length < end_offset) {
            source->fail(IO_ERROR, 0);
            return -2;
        }
        if (write(source->block.get(), size_t(end_offset)) < 0) return -3;
        source->block_offset = end_offset;
    }
    return 0;
}
