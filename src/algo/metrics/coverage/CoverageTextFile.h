#pragma once
#include <cstdio>
#include <memory>
#include <string>

// A text file of the coverage tables. Every write and the close are
// checked: a full disk fails the run instead of leaving a short table.
class CoverageTextFile {
public:
    CoverageTextFile() = default;
    CoverageTextFile(const CoverageTextFile&) = delete;
    CoverageTextFile& operator=(const CoverageTextFile&) = delete;

    // Opens path with mode ("w" or "r"); false with errno set on failure.
    bool open(const std::string& path, const char* mode);
    void write(const char* data, size_t length);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // printf into the file.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reads up to length bytes; 0 at the end; throws on a read error.
    size_t read(char* data, size_t length);
    // Flushes and closes; throws the file-write error on failure.
    void close();
    // Closes unchecked and removes the file; never throws.
    void discard();

    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    struct Closer {
        void operator()(FILE* file) const { fclose(file); }
    };
    [[noreturn]] void failWrite(int error);

    std::string path_;
    std::unique_ptr<FILE, Closer> file_;
    std::string scratch_;  // reused by print
};
