/*
 * Buffers reads and writes of one descriptor in a block of 16384 bytes. A reader's position lies
 * behind the buffered bytes, so its logical place is position - available; a writer's position is
 * where the buffer's first byte belongs, so its place is position plus the bytes pending. Reading,
 * seeking and flushing all keep to this. An original handle moves the kernel's file offset along
 * with position, while a clone leaves that offset alone and passes its own position to pread.
 */
#include "readdata/io/POSIXIOHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/CreatedFiles.h"

POSIXIOHandle::POSIXIOHandle(int fd, bool write) : descriptor(fd) {
    rw_mode = write;
    if (fd < 0) return;
    // On a pipe lseek fails and length stays -1, which later makes seek refuse a reader. Otherwise
    // the descriptor is rewound, to match position 0.
    length = lseek(fd, 0, SEEK_END);
    if (length >= 0) lseek(fd, 0, SEEK_SET);
    buffer.reset(new char[CAPACITY]);
    cursor = buffer.get();
    available = write ? CAPACITY : 0;
}

POSIXIOHandle::~POSIXIOHandle() {
    if (descriptor >= 0 && !cloned) ::close(descriptor);
}

std::unique_ptr<IOHandle> POSIXIOHandle::open(const char* path, const char* mode) {
    // Any mode that does not begin with r creates or truncates the file.
    bool write = mode[0] != 'r';
    int fd = write ? CreatedFiles::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666) : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<POSIXIOHandle>(fd, write);
}

std::unique_ptr<IOHandle> POSIXIOHandle::clone() {
    if (descriptor < 0 || rw_mode) {
        errnum = EBADF;
        return nullptr;
    }
    // Built field by field: the constructor would move the shared
    // descriptor's file position while measuring the length.
    std::unique_ptr<POSIXIOHandle> copy(new POSIXIOHandle(-1, false));
    copy->descriptor = descriptor;
    // The parent keeps ownership of the descriptor, so a clone is usable only until the parent
    // closes it.
    copy->cloned = true;
    // Starts at the parent's logical place, not behind its read-ahead: with position 16384 and
    // 16000 bytes unread, the clone begins at 384.
    copy->position = position - int64_t(available);
    copy->length = length;
    copy->buffer.reset(new char[CAPACITY]);
    copy->cursor = copy->buffer.get();
    copy->available = 0;
    return copy;
}

// Makes one successful system call, retried after a signal, and moves position by what it got. The
// result may be short; 0 is the end of the data.
ssize_t POSIXIOHandle::read_direct(void* out, size_t n) {
    for (;;) {
        ssize_t count = cloned ? pread(descriptor, out, n, position) : ::read(descriptor, out, n);
        if (count >= 0) {
            position += count;
            return count;
        }
        if (errno != EINTR) {
            errnum = uint32_t(errno);
            return -1;
        }
    }
}

// To be called only with available at 0, since it overwrites the buffer. It returns 0 at the end
// of the data too, which callers recognise by available still being 0.
int POSIXIOHandle::fill() {
    ssize_t count = read_direct(buffer.get(), CAPACITY);
    if (count < 0) return -1;
    cursor = buffer.get();
    available = size_t(count);
    return 0;
}

// Serves buffered bytes first, then refills or reads directly until n bytes are there or the data
// ends. A failure returns -1 even when some bytes were already copied and consumed.
ssize_t POSIXIOHandle::read(void* buf, size_t n) {
    if (descriptor < 0 || rw_mode) {
        errnum = EBADF;
        return -1;
    }
    char* out = static_cast<char*>(buf);
    size_t copied = 0;
    while (copied < n) {
        if (available == 0) {
            // With 100 bytes buffered, a read of 40000 copies those 100 and asks for the other
            // 39900 directly.
            if (n - copied >= CAPACITY) {
                // A large read goes straight to the caller; the buffer then
                // holds nothing, which keeps its range consistent for seek.
                cursor = buffer.get();
                ssize_t count = read_direct(out + copied, n - copied);
                if (count < 0) return -1;
                if (count == 0) break;
                copied += size_t(count);
                continue;
            }
            if (fill() < 0) return -1;
            if (available == 0) break;
        }
        size_t take = std::min(available, n - copied);
        std::memcpy(out + copied, cursor, take);
        cursor += take;
        available -= take;
        copied += take;
    }
    return ssize_t(copied);
}

ssize_t POSIXIOHandle::read_until(void* buf, size_t n, char delim) {
    if (descriptor < 0 || rw_mode) {
        errnum = EBADF;
        return -1;
    }
    char* out = static_cast<char*>(buf);
    size_t copied = 0;
    while (copied < n) {
        if (available == 0) {
            if (fill() < 0) return -1;
            if (available == 0) break;
        }
        size_t take = std::min(available, n - copied);
        // The search stops at the room left in buf, so a delimiter further on stays unread and a
        // later call finds it.
        const void* hit = std::memchr(cursor, delim, take);
        bool found = hit != nullptr;
        if (found) take = size_t(static_cast<const char*>(hit) - cursor) + 1;
        std::memcpy(out + copied, cursor, take);
        cursor += take;
        available -= take;
        copied += take;
        if (found) break;
    }
    return ssize_t(copied);
}

ssize_t POSIXIOHandle::write(const void* buf, size_t n) {
    if (descriptor < 0 || !rw_mode) {
        errnum = EBADF;
        return -1;
    }
    const char* in = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        // A full buffer is written only when more bytes arrive, so a disk error may show up in a
        // later write, in flush or in close.
        if (available == 0 && flush() < 0) return -1;
        size_t take = std::min(available, n - done);
        std::memcpy(cursor, in + done, take);
        cursor += take;
        available -= take;
        done += take;
    }
    return ssize_t(n);
}

int POSIXIOHandle::flush() {
    if (descriptor < 0 || !rw_mode) {
        errnum = EBADF;
        return -1;
    }
    const char* data = buffer.get();
    // The free room tells how much is pending: 16284 bytes free means 100 to write.
    size_t pending = CAPACITY - available;
    while (pending > 0) {
        ssize_t count = cloned ? pwrite(descriptor, data, pending, position) : ::write(descriptor, data, pending);
        if (count < 0) {
            if (errno == EINTR) continue;
            errnum = uint32_t(errno);
            // Keep what was not written at the front, so the buffer still
            // describes the bytes that belong at position.
            std::memmove(buffer.get(), data, pending);
            cursor = buffer.get() + pending;
            available = CAPACITY - pending;
            return -1;
        }
        position += count;
        data += count;
        pending -= size_t(count);
    }
    cursor = buffer.get();
    available = CAPACITY;
    return 0;
}

int64_t POSIXIOHandle::seek(int64_t offset, int whence) {
    // A writer counts the bytes it wrote: on a pipe or a device too, which
    // have no length, it tells where it is.
    if (descriptor < 0 || (length < 0 && !rw_mode)) {
        errnum = EBADF;
        return -1;
    }
    // Answered before the tests below, so that a writer can tell its place though it cannot move.
    // A writer at position 16384 with 100 bytes pending reports 16484.
    if (offset == 0 && whence == SEEK_CUR)
        return rw_mode ? position + int64_t(CAPACITY - available) : position - int64_t(available);
    if (rw_mode) {
        errnum = EBADF;
        return -1;
    }
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = position - int64_t(available) + offset;
    else if (whence == SEEK_END)
        target = length + offset;
    // The end itself is a valid target. The length was measured when the file was opened, so data
    // appended since then cannot be sought to.
    if (target < 0 || target > length) {
        errnum = EINVAL;
        return -1;
    }
    // Offset of the buffer's first byte: position 16384 with 1000 bytes consumed and 15384 unread
    // gives 0. A target from there up to position needs no system call, backwards included.
    int64_t buffered_start = position - int64_t(cursor - buffer.get()) - int64_t(available);
    if (target >= buffered_start && target < position) {
        cursor = buffer.get() + (target - buffered_start);
        available = size_t(position - target);
        return target;
    }
    cursor = buffer.get();
    available = 0;
    // pread takes the offset as an argument, so a clone only notes it; moving the shared file
    // offset would disturb the parent's reads.
    if (cloned) {
        position = target;
    } else if (position != target) {
        off_t result = lseek(descriptor, target, SEEK_SET);
        if (result < 0) {
            errnum = uint32_t(errno);
            return -1;
        }
        position = result;
    }
    return target;
}

// Moves the bytes through write, so after a result of 0 the last of them may still be in the
// receiver's buffer. The source is left at the end of the range, and the block map is not filled.
// A range with end before begin gives -1 like a source of another kind.
int POSIXIOHandle::copy(IOHandle* src, int64_t begin, int64_t end, BlockMap*) {
    auto* source = dynamic_cast<POSIXIOHandle*>(src);
    if (!source || end < begin) {
        errnum = EINVAL;
        return -1;
    }
    if (source->seek(begin, SEEK_SET) < 0) return -2;
    char chunk[CAPACITY];
    while (begin < end) {
        size_t want = size_t(std::min<int64_t>(int64_t(sizeof chunk), end - begin));
        ssize_t got = source->read(chunk, want);
        if (got < 0) return -2;
        if (got == 0) {
            // The source ends before the range does: a short copy is a
            // failure, never a success.
            source->errnum = ENODATA;
            return -2;
        }
        if (write(chunk, size_t(got)) < 0) return -3;
        begin += got;
    }
    return 0;
}

int POSIXIOHandle::close() {
    if (descriptor < 0) return 0;
    int result = 0;
    // A failed flush does not stop the close, so the descriptor is released either way, and errnum
    // keeps the first failure.
    if (rw_mode && flush() < 0) result = -1;
    if (!cloned && ::close(descriptor) < 0 && result == 0) {
        errnum = uint32_t(errno);
        result = -1;
    }
    // Marks the handle as closed: a second close returns 0, the destructor leaves the descriptor
    // number alone, and reads and writes fail with EBADF.
    descriptor = -1;
    buffer.reset();
    cursor = nullptr;
    available = 0;
    return result;
}
