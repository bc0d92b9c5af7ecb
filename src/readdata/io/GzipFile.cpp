/*
 * Reads a whole gzip file into a string and writes a single gzip member to a file, both through
 * zlib. Reading first loads the compressed file into memory, then inflates member after member
 * until the input is used up, and reports failure through a reason text. Writing passes from write
 * through deflate_pending to write_out; compressed bytes gather in the Stream's buffer and reach
 * the descriptor when it is full or the stream ends. A system or zlib failure there throws and
 * marks the stream broken, and finish has to be the last call.
 */
#include "readdata/io/GzipFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/CreatedFiles.h"

namespace {
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// Appends the file's bytes to bytes. After a failure bytes may hold the part read so far.
bool read_bytes(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) {
        reason = strerror(errno);
        return false;
    }
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    if (ferror(file.get())) {
        reason = strerror(errno);
        return false;
    }
    return true;
}

// Frees zlib's inflate state on every way out of inflate_members, but only once inflateInit2 has
// succeeded.
struct InflateStream {
    z_stream stream{};
    bool ready = false;
    ~InflateStream() {
        if (ready) inflateEnd(&stream);
    }
};

bool inflate_members(const std::vector<unsigned char>& bytes, std::string& text, std::string& reason) {
    InflateStream inflater;
    z_stream& zs = inflater.stream;
    // 16 + window bits: gzip wrapping only, checked CRC and length.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        reason = "cannot start inflating";
        return false;
    }
    inflater.ready = true;
    zs.next_in = const_cast<unsigned char*>(bytes.data());
    // zlib counts input in 32 bits; read_gzip_file turns larger files away before this, so the
    // cast loses nothing.
    zs.avail_in = uInt(bytes.size());
    unsigned char out[65536];
    for (;;) {
        zs.next_out = out;
        zs.avail_out = sizeof out;
        const int status = inflate(&zs, Z_NO_FLUSH);
        // The output is taken before the status is looked at, because the call that returns
        // Z_STREAM_END usually delivers the member's last bytes too. After a failure text can
        // therefore hold partial data.
        text.append(reinterpret_cast<const char*>(out), sizeof out - zs.avail_out);
        if (status == Z_STREAM_END) {
            // Input left over must start another member. inflateReset keeps next_in and avail_in,
            // so the loop goes on right behind the trailer, and bytes there that are no gzip
            // header are reported as corrupt.
            if (zs.avail_in == 0) return true;
            // Another member follows.
            if (inflateReset(&zs) != Z_OK) break;
            continue;
        }
        // Z_BUF_ERROR means no progress was possible. The output buffer is emptied in each round,
        // so what is lacking is input: the file ends inside a member.
        if (status == Z_BUF_ERROR && zs.avail_in == 0) {
            reason = "the gzip stream is truncated";
            return false;
        }
        if (status != Z_OK) {
            reason = std::string("the gzip stream is corrupt") + (zs.msg ? std::string(": ") + zs.msg : "");
            return false;
        }
    }
    reason = "cannot inflate the gzip stream";
    return false;
}
}  // namespace

bool read_gzip_file(const std::string& path, std::string& text, std::string& reason) {
    std::vector<unsigned char> bytes;
    if (!read_bytes(path, bytes, reason)) return false;
    if (bytes.empty()) {
        // Even the gzip of nothing has a header and a trailer.
        reason = "the gzip stream is truncated";
        return false;
    }
    if (bytes.size() > UINT32_MAX) {
        reason = "the file is too large";
        return false;
    }
    // Cleared only here, so a file that cannot be read, is empty or is too large leaves the
    // caller's text as it was.
    text.clear();
    return inflate_members(bytes, text, reason);
}

// ---------------------------------------------------------------- writing

struct GzipWriter::Stream {
    int fd = -1;
    z_stream zs{};
    bool deflating = false;
    // After a failure nothing more is written: a later finish() must not
    // close what would look like a whole stream.
    bool broken = false;
    std::vector<unsigned char> out = std::vector<unsigned char>(65536);

    // Reached without finish(), this drops what deflate still holds and ignores the result of the
    // close.
    ~Stream() {
        if (deflating) deflateEnd(&zs);
        if (fd >= 0) ::close(fd);
    }
};

// When fail throws in here, ~GzipWriter does not run, but the finished member stream is still
// destroyed and closes the descriptor.
GzipWriter::GzipWriter(std::string path, Creation creation)
    : path_(std::move(path)), stream(std::make_unique<Stream>()) {
    int flags = O_WRONLY | O_CREAT;
    flags |= creation == Creation::EXCLUSIVE ? O_EXCL : O_TRUNC;
    stream->fd = CreatedFiles::open(path_.c_str(), flags, 0666);
    if (stream->fd < 0) fail("cannot create file", errno);
    // 16 + window bits: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("cannot start compressing file", ENOMEM);
    stream->deflating = true;
    stream->zs.next_out = stream->out.data();
    stream->zs.avail_out = uInt(stream->out.size());
}

GzipWriter::~GzipWriter() = default;

// The error number comes as an argument, so building the message cannot change it.
void GzipWriter::fail(const char* action, int error) {
    stream->broken = true;
    throw std::system_error(error, std::generic_category(), std::string(action) + " " + path_);
}

// Loops because the system may take fewer bytes than asked for; each round goes on behind the
// bytes already taken.
void GzipWriter::write_out(const unsigned char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(stream->fd, bytes, n);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) fail("cannot write file", errno);
        // A write that takes nothing would loop for ever.
        if (written == 0) fail("cannot write file", EIO);
        bytes += written;
        n -= size_t(written);
    }
}

// Runs deflate until the pending input is consumed or, with Z_FINISH, until the trailer is out.
// With Z_NO_FLUSH a partly filled buffer stays for the next call, so many small writes cost few
// system calls.
void GzipWriter::deflate_pending(int flush) {
    z_stream& zs = stream->zs;
    for (;;) {
        const int status = deflate(&zs, flush);
        // Z_BUF_ERROR is no failure here: when the last input filled the output exactly, the next
        // round finds nothing to do, returns it with room left, and the loop ends.
        if (status == Z_STREAM_ERROR) fail("cannot compress data for file", EINVAL);
        if (zs.avail_out == 0 || status == Z_STREAM_END) {
            write_out(stream->out.data(), stream->out.size() - zs.avail_out);
            zs.next_out = stream->out.data();
            zs.avail_out = uInt(stream->out.size());
        }
        if (status == Z_STREAM_END) return;
        // Without Z_FINISH, deflate is done once it has taken all the input
        // and left room in the output.
        if (flush == Z_NO_FLUSH && zs.avail_in == 0 && zs.avail_out != 0) return;
    }
}

void GzipWriter::write(const char* data, size_t n) {
    if (stream->broken || !stream->deflating)
        throw std::runtime_error("cannot write file " + path_ + ": it failed or was finished before");
    while (n > 0) {
        // avail_in is 32 bits wide, so 5 GiB go in as 4294967295 and then 1073741825 bytes.
        const size_t piece = n < size_t(UINT_MAX) ? n : size_t(UINT_MAX);
        stream->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream->zs.avail_in = uInt(piece);
        deflate_pending(Z_NO_FLUSH);
        data += piece;
        n -= piece;
    }
}

void GzipWriter::finish() {
    if (stream->broken || !stream->deflating)
        throw std::runtime_error("cannot finish file " + path_ + ": it failed or was finished before");
    stream->zs.next_in = nullptr;
    stream->zs.avail_in = 0;
    // If this throws, deflating is still true and ~Stream frees the deflate state.
    deflate_pending(Z_FINISH);
    deflateEnd(&stream->zs);
    stream->deflating = false;
    const int fd = stream->fd;
    // Given up before the close, so that ~Stream does not close the same number again, even when
    // the close fails and throws.
    stream->fd = -1;
    // Some file systems report a failed write only here.
    if (::close(fd) != 0) fail("cannot close file", errno);
}
