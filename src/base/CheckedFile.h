#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// An output file of stdio whose every failure reaches the caller, so that a
// full disk never leaves a short file behind a successful run: a write or
// close that fails reports through write_failed, which throws. The outputs
// of the algorithms differ only in how they word that failure and whether
// they remove the file first; they derive from this class and say so in
// their write_failed. The destructor only releases.
//
// This class's own wording: std::runtime_error "<owner>: cannot write file
// <path>, <reason>".
class CheckedFile {
public:
    explicit CheckedFile(std::string owner = "") : owner_(std::move(owner)) {}
    virtual ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Opens path with an fopen mode: for writing ("w", "wb", "a"...) as a
    // file the run created, for reading ("r", "rb") as it is. False with
    // errno set when the file cannot be opened; closes any file still open
    // first, unchecked.
    bool open(const std::string& path, const char* mode);
    void write(const void* bytes, size_t size);
    // Flushes and closes; does nothing when no file is open.
    void close();
    // Closes without a check: the file will not be used.
    void release();
    // Closes without a check, if still open, and removes the file when the
    // run created it (a device or a pipe named as the output stays), also
    // after a close that failed; never throws.
    void discard() noexcept;
    // Reports a failed write of the caller's own (through get()) with errno.
    [[noreturn]] void throw_write_error();

    FILE* get() const { return file_; }
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

protected:
    // Reports a failed write or close with the system's error number (0
    // when none is known) by throwing.
    virtual void write_failed(int error);

private:
    [[noreturn]] void fail(int error);

    std::string owner_;
    std::string path_;
    FILE* file_ = nullptr;
};

// "<owner>: cannot open file <path>, <reason>" from errno.
std::string cannot_open_message(const std::string& owner, const std::string& path);
