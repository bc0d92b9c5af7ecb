#include "readdata/io/IOHandleFactory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/POSIXIOHandle.h"

std::unique_ptr<IOHandle> open_iohandle(const char* path, const char* mode) {
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* extension = std::strrchr(name, '.');
    std::unique_ptr<IOHandle> handle;
    if (extension && std::strcmp(extension + 1, "gz") == 0) {
        BGZFHandle prototype;
        handle = prototype.open(path, mode);
    } else {
        POSIXIOHandle prototype(-1, false);
        handle = prototype.open(path, mode);
    }
    if (!handle) {
        int saved = errno;
        std::fprintf(stderr, "Failed to open %s: %s\n", path, ::strerror(saved));
        errno = saved;
    }
    return handle;
}
