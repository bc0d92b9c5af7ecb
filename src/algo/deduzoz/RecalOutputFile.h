#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// The output of a table or part file. A file that fails half way is removed,
// so that nothing short passes for a finished table: open() and every
// failing write or close() throw std::runtime_error after the clean-up.
class RecalOutputFile {
public:
    // Opens path for writing, truncating it; throws "Error: failed to open
    // table file " + path.
    RecalOutputFile(const std::string& path, bool binary);
    ~RecalOutputFile();
    RecalOutputFile(const RecalOutputFile&) = delete;
    RecalOutputFile& operator=(const RecalOutputFile&) = delete;

    void write(const void* bytes, size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Flushes and closes the finished file.
    void close();
    // Closes and removes an unfinished file; never throws.
    void discard() noexcept;

private:
    [[noreturn]] void fail(int error);

    std::string path_;
    FILE* file_ = nullptr;
};
