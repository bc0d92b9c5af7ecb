#pragma once
#include <cstdio>
#include <memory>
#include <string>

// A text output of the metric algorithms: opened by the algorithm's setup
// (so that a bad path fails the run before any work), written and closed by
// close(). Every write and the close are checked: a full disk fails the run.
class MetricTextFile {
public:
    MetricTextFile() = default;
    MetricTextFile(const MetricTextFile&) = delete;
    MetricTextFile& operator=(const MetricTextFile&) = delete;

    // Opens path for writing, truncating it. Throws std::invalid_argument
    // errorPrefix + "cannot open file " + path + ", " + the system error.
    void open(const std::string& path, const std::string& errorPrefix = "");
    // Appends text; throws the file-write error when the system refuses it.
    void write(const std::string& text);
    // Flushes and closes; throws the file-write error on failure.
    void close();
    // Closes without checking and removes the file when the run created it;
    // never throws.
    void discard();

    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

protected:
    struct Closer {
        void operator()(FILE* file) const { fclose(file); }
    };
    [[noreturn]] void failWrite(int error);

    std::string path_;
    std::unique_ptr<FILE, Closer> file_;
};
