#pragma once
#include <memory>

#include "readdata/io/IOHandle.h"

// What a file to be read holds, told by its first bytes whatever its name:
// BGZF blocks (gzip members whose extra field carries the block size, as
// bgzip, samtools and our writers make them), another gzip stream, or
// anything else. A path that is no regular file, or cannot be read, is
// PLAIN: nothing of a pipe is consumed here, and the opening names the
// system's reason.
enum class FileCompression { PLAIN, GZIP, BGZF };
FileCompression file_compression(const char* path);

// For reading ("r"): a BGZF handle when the file's bytes are gzip (a data
// file named .bgz, or a plain one named .gz, is read as what it is), else a
// plain one. For writing: a BGZF handle when the last path component ends
// in ".gz", else a plain one. Prints "Failed to open %s: %s\n" on standard
// error and returns null when the file cannot be opened.
std::unique_ptr<IOHandle> open_iohandle(const char* path, const char* mode);
