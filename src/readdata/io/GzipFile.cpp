#include "readdata/io/GzipFile.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

bool read_bytes(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) {
        reason = strerror(errno);
        return false;
    }
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    if (ferror(file.get())) {
        reason = strerror(errno);
        return false;
    }
    return true;
}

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
    zs.avail_in = uInt(bytes.size());
    unsigned char out[65536];
    for (;;) {
        zs.next_out = out;
        zs.avail_out = sizeof out;
        const int status = inflate(&zs, Z_NO_FLUSH);
        text.append(reinterpret_cast<const char*>(out), sizeof out - zs.avail_out);
        if (status == Z_STREAM_END) {
            if (zs.avail_in == 0) return true;
            // Another member follows.
            if (inflateReset(&zs) != Z_OK) break;
            continue;
        }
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
    text.clear();
    return inflate_members(bytes, text, reason);
}
