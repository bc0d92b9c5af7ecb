#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// The output of a table, part or plot file. A file that fails half way is
// removed, so that nothing short passes for a finished one: every failing
// write or close() throws std::runtime_error after the clean-up.
class RecalOutputFile {
public:
    // Opens path for writing, truncating it; throws "Error: failed to open
    // table file " + path.
    RecalOutputFile(const std::string& path, bool binary);
    // A text file of another kind, named so in the write failures ("csv
    // file"); a file that cannot be opened throws
    // std::invalid_argument(openFailure).
    RecalOutputFile(const std::string& path, const std::string& kind, const std::string& openFailure);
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
    std::string kind_ = "table file";
    FILE* file_ = nullptr;
};
