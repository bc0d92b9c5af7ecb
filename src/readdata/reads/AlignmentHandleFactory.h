#pragma once
#include <memory>

#include "readdata/bam/BamImpl.h"

// The first 26 bytes can be read and begin with "CRAM".
bool is_cram_file(const char* path);
// The handle that the file's content calls for, not yet opened: a BAMHandle
// for everything but CRAM. CRAM input cannot be read yet: std::runtime_error.
// So is a path that exists but is no regular file (a FIFO, a directory, a
// device), after "<path> is not a regular file" on standard error.
std::unique_ptr<BamImpl> make_alignment_handle(const char* path);
