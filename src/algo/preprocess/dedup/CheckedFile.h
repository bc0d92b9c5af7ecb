#pragma once
#include <cstdio>
#include <string>

// A stdio file whose every failure reaches the caller: open() reports with
// errno, write() and close() throw std::runtime_error "<owner>: cannot write
// file <path>, <reason>", so that a full disk never leaves a short file
// behind a successful run. The destructor only releases.
class CheckedFile {
public:
    explicit CheckedFile(std::string owner) : owner_(std::move(owner)) {}
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Opens path for writing with an fopen mode ("w", "wb"), as a file the
    // run created. False with errno set when the file cannot be opened;
    // closes any file still open first, unchecked.
    bool open(const std::string& path, const char* mode);
    void write(const void* bytes, size_t size);
    // Flushes and closes; does nothing when no file is open.
    void close();
    // Closes without a check: the file will not be used.
    void release();
    [[noreturn]] void throw_write_error() const;

    FILE* get() const { return file_; }
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    std::string owner_;
    std::string path_;
    FILE* file_ = nullptr;
};

// "<owner>: cannot open file <path>, <reason>" from errno.
std::string cannot_open_message(const std::string& owner, const std::string& path);
