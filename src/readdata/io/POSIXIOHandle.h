#pragma once
#include <memory>

#include "readdata/io/IOHandle.h"

// Buffered byte stream over a file descriptor. Clones share the descriptor
// and read with pread at their own position, so worker threads each get a
// cursor into a file that was opened once.
class POSIXIOHandle final : public IOHandle {
public:
    static constexpr size_t CAPACITY = 16384;

    // Takes over fd (closed by close() unless the handle is a clone). With
    // fd < 0 the handle only serves as the prototype whose open() makes
    // real handles; everything else fails with EBADF.
    POSIXIOHandle(int fd, bool write);
    ~POSIXIOHandle() override;

    std::unique_ptr<IOHandle> clone() override;
    std::unique_ptr<IOHandle> open(const char* path, const char* mode) override;
    ssize_t read(void* buf, size_t n) override;
    ssize_t write(const void* buf, size_t n) override;
    int64_t seek(int64_t offset, int whence) override;
    ssize_t read_until(void* buf, size_t n, char delim) override;
    int flush() override;
    int copy(IOHandle* src, int64_t begin, int64_t end, BlockMap* map) override;
    int close() override;

private:
    int fill();
    // Reads up to n bytes at position straight into out (no buffering).
    ssize_t read_direct(void* out, size_t n);

    int descriptor = -1;
    int64_t position = 0;  // reader: just after the buffered bytes; writer: where the buffer belongs
    int64_t length = -1;   // file length when the handle was made, -1 unknown
    std::unique_ptr<char[]> buffer;
    char* cursor = nullptr;
    size_t available = 0;  // reader: unread bytes at cursor; writer: free room at cursor
};
