#pragma once
// The target of the indexed VCF reader.
#include "fuzz/FuzzTarget.h"

// Damaged VCF text under the index of its intact fixture, as a file changed
// after it was indexed: the reader opens it, reads its header, walks every
// contig the index knows in steps and jumps, and must refuse damaged lines
// with its own errors; each record it hands out must lie in the window
// asked for and have its columns inside its line.
void run_vcf_cache_target(ByteView input, FuzzContext& context);

// A damaged partial gVCF file (under the index of its intact fixture) joined
// after the partial file of the shard before it, as --merge joins shards:
// the join either refuses it with its own errors or writes an output; when
// the damaged file's lines are still in order without a record twice, so
// are the output's.
void run_gvcf_join_target(ByteView input, FuzzContext& context);
