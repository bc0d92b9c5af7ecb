/*
 * Buffered data may fail only when flushed, so a finished file must go through close(), which
 * reports that; release() and the destructor close unchecked, for files being given up.
 */
#include "algo/preprocess/dedup/CheckedFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/CreatedFiles.h"

CheckedFile::~CheckedFile() {
    if (file_) std::fclose(file_);
}

bool CheckedFile::open(const std::string& path, const char* mode) {
    release();
    path_ = path;
    file_ = CreatedFiles::fopen(path.c_str(), mode);
    return file_ != nullptr;
}

void CheckedFile::release() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void CheckedFile::write(const void* bytes, size_t size) {
    // Needs an open file: file_ is not tested here.
    if (std::fwrite(bytes, 1, size, file_) != size) throw_write_error();
}

void CheckedFile::close() {
    if (!file_) return;
    FILE* file = file_;
    // Cleared before anything can throw, so the destructor cannot close the same stream twice.
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int saved = errno;
    const bool closed = std::fclose(file) == 0;
    // fclose() may have changed errno since; the message should give the reason of the first
    // failure.
    if (!flushed) errno = saved;
    if (!flushed || !closed) throw_write_error();
}

void CheckedFile::throw_write_error() const {
    // A failure without errno (ferror after an earlier silent one) still
    // says something.
    const char* reason = errno ? std::strerror(errno) : "write error";
    throw std::runtime_error(owner_ + ": cannot write file " + path_ + ", " + reason);
}

std::string cannot_open_message(const std::string& owner, const std::string& path) {
    return owner + ": cannot open file " + path + ", " + std::strerror(errno);
}
