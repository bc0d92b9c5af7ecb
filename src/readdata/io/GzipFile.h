#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Reads a whole gzip file (one member or several, as concatenated gzip
// output is) into text. Small side files such as a CRAM .crai are kept this
// way; no outside program is started. False, with reason set, when the file
// cannot be read or its stream is not gzip, corrupt or cut short: a caller
// never sees part of the data as if it were all of it.
bool read_gzip_file(const std::string& path, std::string& text, std::string& reason);

// Writes one gzip member to a file, compressed in-process. Every failure of
// the system (the file cannot be created, a write, a full disk, the close)
// throws std::system_error, a std::runtime_error whose text names the file
// and the system's reason and whose code() is the errno. finish() completes
// the stream and closes the file; a writer destroyed without it only lets go
// of its file, which then holds no complete gzip stream.
class GzipWriter {
public:
    enum class Creation {
        REPLACE,    // an existing file is truncated
        EXCLUSIVE,  // an existing file is an error (EEXIST)
    };

    explicit GzipWriter(std::string path, Creation creation = Creation::REPLACE);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    void write(const char* data, size_t n);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void finish();

    const std::string& path() const { return path_; }

private:
    struct Stream;
    // Compresses what is pending with the given zlib flush mode; every full
    // output buffer goes to the file.
    void deflate_pending(int flush);
    void write_out(const unsigned char* bytes, size_t n);
    [[noreturn]] void fail(const char* action, int error);

    std::string path_;
    std::unique_ptr<Stream> stream;
};
