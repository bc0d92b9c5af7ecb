/*
 * Adds text output to any handle by way of its virtual write: a string or a formatted line goes
 * out as one write call, whose result is passed back.
 */
#include "readdata/io/IOHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>


const char* IOHandle::strerror() { return ::strerror(int(errnum)); }

ssize_t IOHandle::write_string(const char* s) { return write(s, std::strlen(s)); }

int IOHandle::vprintf(const char* fmt, va_list args) {
    // VCF lines are mostly short: format on the stack and allocate only for
    // the rare long line.
    char local[1024];
    // The first vsnprintf uses up args, so the second pass for a long line needs its own copy.
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(local, sizeof local, fmt, args);
    if (length < 0) {
        va_end(again);
        errnum = errno ? uint32_t(errno) : uint32_t(EINVAL);
        return -1;
    }
    ssize_t result;
    // 1023 characters still fit with the terminating NUL; 1024 take the heap path.
    if (size_t(length) < sizeof local) {
        result = write(local, size_t(length));
    } else {
        std::unique_ptr<char[]> text(new char[size_t(length) + 1]);
        vsnprintf(text.get(), size_t(length) + 1, fmt, again);
        result = write(text.get(), size_t(length));
    }
    va_end(again);
    return int(result);
}

int IOHandle::printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = vprintf(fmt, args);
    va_end(args);
    return result;
}
