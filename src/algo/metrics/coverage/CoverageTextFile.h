#pragma once
#include <cstddef>
#include <string>

#include "algo/metrics/MetricTextFile.h"

// A text file of the coverage tables: a metric output that is also read
// back (piece files) and written with printf. Every write and the close are
// checked: a full disk fails the run instead of leaving a short table.
class CoverageTextFile : public MetricTextFile {
public:
    using MetricTextFile::open;
    using MetricTextFile::write;
    void write(const char* data, size_t length) { CheckedFile::write(data, length); }
    // printf into the file.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reads up to length bytes; 0 at the end; throws on a read error.
    size_t read(char* data, size_t length);

private:
    std::string scratch_;  // reused by print
};
