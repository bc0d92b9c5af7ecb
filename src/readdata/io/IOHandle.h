#pragma once
#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>

// Where appended data landed: source offset -> destination offset. A BGZF
// copy fills it while appending a file so that the region indexes can move
// the appended file's entries. Inserting a present key keeps the first value
// (std::map::emplace does exactly that).
class BlockMap : public std::map<int64_t, int64_t> {
public:
    using std::map<int64_t, int64_t>::map;
};

// Abstract byte stream over a file. Failures are reported by results (-1,
// null, negative codes) and kept in the handle (error, strerror); nothing
// here throws or prints, except open_iohandle.
class IOHandle {
public:
    virtual ~IOHandle() = default;
    IOHandle(const IOHandle&) = delete;
    IOHandle& operator=(const IOHandle&) = delete;

    // A second reader of the same open file at its own position; null when
    // the handle cannot be cloned.
    virtual std::unique_ptr<IOHandle> clone() = 0;
    // A new handle of the receiver's kind on path ("r" or "w"); null on failure.
    virtual std::unique_ptr<IOHandle> open(const char* path, const char* mode) = 0;
    // Bytes copied (fewer than n only at end of data), -1 on failure.
    virtual ssize_t read(void* buf, size_t n) = 0;
    // n, or -1 on failure.
    virtual ssize_t write(const void* buf, size_t n) = 0;
    // seek(0, SEEK_CUR) is tell on readers and writers alike.
    virtual int64_t seek(int64_t offset, int whence) = 0;
    // As read, but stops after the first delim, which is copied and counted.
    // Writes no terminating NUL.
    virtual ssize_t read_until(void* buf, size_t n, char delim) = 0;
    virtual int flush() = 0;
    // Appends src's data between begin and end (offsets of src's kind):
    // 0; -1 src is of another kind; -2 src could not be read or is shorter
    // than the range; -3 the receiver could not be written.
    virtual int copy(IOHandle* src, int64_t begin, int64_t end, BlockMap* map) = 0;
    // Writes what is pending and releases the file; -1 when any of it
    // failed (a full disk, a failed close). Destructors only release, so a
    // writer that is not closed loses its pending data and reports nothing.
    virtual int close() = 0;
    virtual int error() { return int(errnum); }
    virtual const char* strerror();

    int64_t tell() { return seek(0, SEEK_CUR); }
    bool is_writer() const { return rw_mode; }

    ssize_t write_string(const char* s);
    int vprintf(const char* fmt, va_list args);
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

protected:
    IOHandle() = default;

    bool rw_mode = false;  // false: read handle, true: write handle
    bool cloned = false;   // made by clone(): shares the parent's file
    uint32_t errnum = 0;   // errno of the last failure, 0 when none
};
