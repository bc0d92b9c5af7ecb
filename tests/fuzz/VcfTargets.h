#pragma once
// The target of the indexed VCF reader.
#include "fuzz/FuzzTarget.h"

// Damaged VCF text under the index of its intact fixture, as a file changed
// after it was indexed: the reader opens it, reads its header, walks every
// contig the index knows in steps and jumps, and must refuse damaged lines
// with its own errors; each record it hands out must lie in the window
// asked for and have its columns inside its line.
void run_vcf_cache_target(ByteView input, FuzzContext& context);
