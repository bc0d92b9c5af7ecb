/*
 * Formats printf output in two passes, first measuring and then filling a reused buffer, and reads
 * raw bytes back.
 */
#include "algo/metrics/coverage/CoverageTextFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/FileError.h"

void CoverageTextFile::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass consumes args, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // The extra byte holds the terminating NUL, which is not written out.
    scratch_.resize(size_t(length) + 1);
    vsnprintf(scratch_.data(), scratch_.size(), format, again);
    va_end(again);
    write(scratch_.data(), size_t(length));
}

size_t CoverageTextFile::read(char* data, size_t length) {
    const size_t got = fread(data, 1, length, get());
    if (got == 0 && ferror(get()))
        throw_file_error("Failed to read from", path().c_str(), strerror(errno), "file read error");
    return got;
}
