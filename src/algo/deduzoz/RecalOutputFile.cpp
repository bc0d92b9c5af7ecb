#include "algo/deduzoz/RecalOutputFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/CreatedFiles.h"

RecalOutputFile::RecalOutputFile(const std::string& path, bool binary) : path_(path) {
    file_ = CreatedFiles::fopen(path.c_str(), binary ? "wb" : "w");
    if (!file_) throw std::runtime_error("Error: failed to open table file " + path);
}

RecalOutputFile::RecalOutputFile(const std::string& path, const std::string& kind, const std::string& openFailure)
    : path_(path), kind_(kind) {
    file_ = CreatedFiles::fopen(path.c_str(), "w");
    if (!file_) throw std::invalid_argument(openFailure);
}

RecalOutputFile::~RecalOutputFile() {
    if (file_) std::fclose(file_);
}

void RecalOutputFile::write(const void* bytes, size_t size) {
    if (!file_) fail(EBADF);
    if (size != 0 && std::fwrite(bytes, 1, size, file_) != size) fail(errno);
}

void RecalOutputFile::close() {
    if (!file_) return;
    FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed) fail(flushError);
    if (!closed) fail(errno);
}

void RecalOutputFile::discard() noexcept {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // Only a file this run created goes: a device named as the output stays.
    CreatedFiles::remove(path_);
}

void RecalOutputFile::fail(int error) {
    discard();
    throw std::runtime_error("Error: failed to write " + kind_ + " " + path_ + ", " +
                             (error ? std::strerror(error) : "write error"));
}
