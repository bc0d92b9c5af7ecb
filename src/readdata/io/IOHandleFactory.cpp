/*
 * Decides whether a path is handled as BGZF or as plain bytes and opens the matching handle. Files
 * to be read are judged by their first 18 bytes, files to be written by their name, since they
 * have no content yet. The handle itself comes from the open method of a temporary prototype of
 * the chosen kind.
 */
#include "readdata/io/IOHandleFactory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/BgzfCodec.h"
#include "readdata/io/POSIXIOHandle.h"

FileCompression file_compression(const char* path) {
    struct stat status;
    // Asked before opening, because opening a named pipe could block and reading it would consume
    // data.
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return FileCompression::PLAIN;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileCompression::PLAIN;
    uint8_t header[BgzfCodec::HEADER_SIZE];
    ssize_t got;
    do {
        got = pread(fd, header, sizeof header, 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);  // read-only: nothing can be lost on close
    // Two magic bytes are enough for gzip; a gzip file shorter than 18 bytes is therefore GZIP,
    // never BGZF.
    if (got < 2 || header[0] != 0x1f || header[1] != 0x8b) return FileCompression::PLAIN;
    int blockSize;
    return got == ssize_t(sizeof header) && BgzfCodec::check_header(header, &blockSize) ? FileCompression::BGZF
                                                                                      : FileCompression::GZIP;
}

namespace {
// Looks only behind the last slash: "out/calls.vcf.gz" is true, "run.gz/calls" and "calls.bgz" are
// false.
bool named_gz(const char* path) {
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* extension = std::strrchr(name, '.');
    return extension && std::strcmp(extension + 1, "gz") == 0;
}
}  // namespace

std::unique_ptr<IOHandle> open_iohandle(const char* path, const char* mode) {
    // A gzip stream that is not BGZF goes to the BGZF reader too, which
    // names what is wrong with its first block.
    const bool bgzf = std::strcmp(mode, "r") == 0 ? file_compression(path) != FileCompression::PLAIN : named_gz(path);
    std::unique_ptr<IOHandle> handle;
    if (bgzf) {
        BGZFHandle prototype;
        handle = prototype.open(path, mode);
    } else {
        POSIXIOHandle prototype(-1, false);
        handle = prototype.open(path, mode);
    }
    if (!handle) {
        // Printing may change errno, and the caller is to find the reason of the failed open
        // there.
        int saved = errno;
        std::fprintf(stderr, "Failed to open %s: %s\n", path, ::strerror(saved));
        errno = saved;
    }
    return handle;
}
