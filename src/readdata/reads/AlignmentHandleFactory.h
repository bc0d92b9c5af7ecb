#pragma once
#include <memory>

#include "readdata/bam/BamImpl.h"

// The first 26 bytes can be read and begin with "CRAM".
bool is_cram_file(const char* path);
// The handle that the file's content calls for, not yet opened: a
// CRAMHandle for a CRAM file, a BAMHandle for a BAM file. A path that
// exists but is no regular file (a FIFO, a directory, a device) throws
// std::runtime_error "file open error" after "<path> is not a regular file"
// on standard error; a file that is neither BAM nor CRAM (BGZF holding
// something else, any other content, an empty file) throws
// std::runtime_error "file format error" after "<path> is not a BAM or CRAM
// file". What cannot be read here, and a BGZF file whose first block is
// damaged, go to the BAM handle, whose opening and reading name the reason.
std::unique_ptr<BamImpl> make_alignment_handle(const char* path);
