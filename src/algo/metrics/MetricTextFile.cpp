/*
 * Maps a failed open, whose reason comes from errno, and a failed write, whose error code arrives
 * as an argument, to exceptions with a readable reason.
 */
#include "algo/metrics/MetricTextFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/FileError.h"

void MetricTextFile::open(const std::string& path, const std::string& errorPrefix) {
    if (!CheckedFile::open(path, "w"))
        throw std::invalid_argument(errorPrefix + "cannot open file " + path + ", " + strerror(errno));
}

void MetricTextFile::write_failed(int error) {
    release();
    throw_file_error("Failed to write to", path().c_str(), strerror(error), "file write error");
}
