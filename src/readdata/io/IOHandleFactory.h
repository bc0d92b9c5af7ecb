#pragma once
#include <memory>

#include "readdata/io/IOHandle.h"

// A BGZF handle when the last path component ends in ".gz", else a plain
// one. Prints "Failed to open %s: %s\n" on standard error and returns null
// when the file cannot be opened.
std::unique_ptr<IOHandle> open_iohandle(const char* path, const char* mode);
