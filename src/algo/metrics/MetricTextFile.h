#pragma once
#include <string>

#include "base/CheckedFile.h"

// A text output of the metric algorithms: opened by the algorithm's setup
// (so that a bad path fails the run before any work), written and closed by
// close(). Every write and the close are checked: a full disk fails the run
// with "Failed to write to <path>: <reason>" on standard error and the
// exception "file write error".
class MetricTextFile : public CheckedFile {
public:
    // Opens path for writing, truncating it. Throws std::invalid_argument
    // errorPrefix + "cannot open file " + path + ", " + the system error.
    void open(const std::string& path, const std::string& errorPrefix = "");
    using CheckedFile::open;
    using CheckedFile::write;
    // Appends text; throws the file-write error when the system refuses it.
    void write(const std::string& text) { write(text.data(), text.size()); }
    bool isOpen() const { return is_open(); }

protected:
    void write_failed(int error) override;
};
