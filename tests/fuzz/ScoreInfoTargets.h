#pragma once
// The target of the duplicate-marking score file loader.
#include "fuzz/FuzzTarget.h"

// A damaged "table" score file: the loader must take it whole or refuse it
// with its own error naming the file, never read past a name or trust a
// length; once it took the file, every record of it must be found by the
// read that asks for it.
void run_score_info_table_target(ByteView input, FuzzContext& context);
// The contig index and name length of each record.
std::vector<Field> score_info_table_fields(ByteView data);

// A damaged partial metrics file of a sharded marking run: the reader must
// take it or refuse it naming the file; what it takes names a library for
// every counter.
void run_partial_metrics_target(ByteView input, FuzzContext& context);
