/*
 * Builds a read-only stdio stream over an existing descriptor, with the read position kept in a
 * heap cookie instead of the descriptor. open_pread_file forwards to open_pread_descriptor, which
 * checks the file, makes the cookie with its buffer and hands them to fopencookie and setvbuf.
 * From then on stdio calls pread_read and pread_seek with that cookie, and fclose ends in
 * pread_close, which frees it.
 */
#include "base/PreadFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

namespace {
struct PreadCookie {
    int32_t fd;  // not owned
    int32_t buffer_size;
    // Left unwritten until stdio fills it: a Walker's clone often never
    // reads through it (its blocks come read ahead on the pool), and writing
    // it whole cost every clone a page fault per 4 KB.
    std::unique_ptr<char[]> buffer;
    int64_t offset;
    int64_t size;  // taken when the stream was made
};

ssize_t pread_read(void* cookie, char* buf, size_t n) {
    PreadCookie* c = static_cast<PreadCookie*>(cookie);
    ssize_t r;
    do {
        r = pread(c->fd, buf, n, c->offset);
    } while (r < 0 && errno == EINTR);
    // End of file (0) and errors leave the offset where it was, so a later read starts at the same
    // place.
    if (r > 0) c->offset += r;
    return r;
}

int pread_seek(void* cookie, off64_t* pos, int whence) {
    PreadCookie* c = static_cast<PreadCookie*>(cookie);
    int64_t position = c->offset;
    if (whence == SEEK_SET)
        position = *pos;
    else if (whence == SEEK_CUR)
        position = c->offset + *pos;
    else if (whence == SEEK_END)
        position = c->size + *pos;
    // The end itself is a valid position: with size 100, SEEK_END with 0 gives 100, while 1 gives
    // 101 and EINVAL with the offset unchanged.
    if (position < 0 || position > c->size) {
        errno = EINVAL;
        return -1;
    }
    c->offset = position;
    *pos = position;
    return 0;
}

int pread_close(void* cookie) {
    delete static_cast<PreadCookie*>(cookie);
    return 0;
}
}  // namespace

FILE* open_pread_file(FILE* f, int buffer_size) { return open_pread_descriptor(fileno(f), buffer_size); }

FILE* open_pread_descriptor(int fd, int buffer_size) {
    struct stat status;
    if (fstat(fd, &status) != 0) return nullptr;
    if (!S_ISREG(status.st_mode)) {
        errno = ESPIPE;
        return nullptr;
    }
    if (buffer_size <= 0) buffer_size = 65536;
    PreadCookie* cookie = new (std::nothrow) PreadCookie{fd, buffer_size, {}, 0, status.st_size};
    if (!cookie) {
        errno = ENOMEM;
        return nullptr;
    }
    // Plain new char[] leaves the bytes unwritten; std::make_unique would zero them and touch
    // every page.
    cookie->buffer.reset(new (std::nothrow) char[size_t(buffer_size)]);
    if (!cookie->buffer) {
        delete cookie;
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t functions = {pread_read, nullptr, pread_seek, pread_close};
    FILE* stream = fopencookie(cookie, "r", functions);
    if (!stream) {
        // Without a stream pread_close never runs, so the cookie is freed here.
        delete cookie;
        return nullptr;
    }
    setvbuf(stream, cookie->buffer.get(), _IOFBF, size_t(buffer_size));
    return stream;
}
