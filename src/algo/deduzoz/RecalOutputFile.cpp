#include "algo/deduzoz/RecalOutputFile.h"

#include <cstring>
#include <stdexcept>

RecalOutputFile::RecalOutputFile(const std::string& path, bool binary) {
    if (!open(path, binary ? "wb" : "w")) throw std::runtime_error("Error: failed to open table file " + path);
}

RecalOutputFile::RecalOutputFile(const std::string& path, const std::string& kind, const std::string& openFailure)
    : kind_(kind) {
    if (!open(path, "w")) throw std::invalid_argument(openFailure);
}

void RecalOutputFile::write_failed(int error) {
    // Only a file this run created goes: a device named as the output stays.
    discard();
    throw std::runtime_error("Error: failed to write " + kind_ + " " + path() + ", " +
                             (error ? std::strerror(error) : "write error"));
}
