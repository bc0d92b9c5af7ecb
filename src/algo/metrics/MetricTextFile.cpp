#include "algo/metrics/MetricTextFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "base/FileError.h"

void MetricTextFile::open(const std::string& path, const std::string& errorPrefix) {
    file_.reset(CreatedFiles::fopen(path.c_str(), "w"));
    if (!file_) throw std::invalid_argument(errorPrefix + "cannot open file " + path + ", " + strerror(errno));
    path_ = path;
}

void MetricTextFile::failWrite(int error) {
    file_.reset();
    throw_file_error("Failed to write to", path_.c_str(), strerror(error), "file write error");
}

void MetricTextFile::write(const std::string& text) {
    if (!file_) failWrite(EBADF);
    if (text.empty()) return;
    if (fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) failWrite(errno);
}

void MetricTextFile::close() {
    if (!file_) return;
    FILE* file = file_.release();
    // Both steps run whatever the first gives: the stream must be released.
    const bool flushed = fflush(file) == 0;
    const int flush_error = errno;
    const bool closed = fclose(file) == 0;
    if (!flushed) throw_file_error("Failed to write to", path_.c_str(), strerror(flush_error), "file write error");
    if (!closed) throw_file_error("Failed to write to", path_.c_str(), strerror(errno), "file write error");
}

void MetricTextFile::discard() {
    if (!file_) return;
    file_.reset();
    // Only a file this run made goes: a device or a pipe named as the output
    // is left alone.
    CreatedFiles::remove(path_);
}
