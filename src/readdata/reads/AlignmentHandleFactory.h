#pragma once
#include <memory>

#include "readdata/bam/BamImpl.h"

// The first 26 bytes can be read and begin with "CRAM".
bool is_cram_file(const char* path);
// The handle that the file's content calls for, not yet opened: a
// CRAMHandle for a CRAM file, a BAMHandle for everything else. A path that
// exists but is no regular file (a FIFO, a directory, a device) throws
// std::runtime_error after "<path> is not a regular file" on standard error.
std::unique_ptr<BamImpl> make_alignment_handle(const char* path);
