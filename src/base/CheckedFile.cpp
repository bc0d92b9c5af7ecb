#include "base/CheckedFile.h"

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
    const bool reading = mode[0] == 'r' && !std::strchr(mode, '+');
    file_ = reading ? std::fopen(path.c_str(), mode) : CreatedFiles::fopen(path.c_str(), mode);
    return file_ != nullptr;
}

void CheckedFile::release() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void CheckedFile::discard() noexcept {
    release();
    // Also after a failed close: a short file must not pass for an output.
    if (!path_.empty()) CreatedFiles::remove(path_);
}

void CheckedFile::write(const void* bytes, size_t size) {
    if (!file_) fail(EBADF);
    if (size != 0 && std::fwrite(bytes, 1, size, file_) != size) fail(errno);
}

void CheckedFile::close() {
    if (!file_) return;
    FILE* file = file_;
    file_ = nullptr;
    // Both steps run whatever the first gives: the stream must be released.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed) fail(flushError);
    if (!closed) fail(errno);
}

void CheckedFile::throw_write_error() { fail(errno); }

void CheckedFile::fail(int error) {
    write_failed(error);
    // An override that returned still ends the write.
    throw std::runtime_error(owner_ + ": cannot write file " + path_);
}

void CheckedFile::write_failed(int error) {
    // A failure without errno (ferror after an earlier silent one) still
    // says something.
    const char* reason = error ? std::strerror(error) : "write error";
    throw std::runtime_error(owner_ + ": cannot write file " + path_ + ", " + reason);
}

std::string cannot_open_message(const std::string& owner, const std::string& path) {
    return owner + ": cannot open file " + path + ", " + std::strerror(errno);
}
