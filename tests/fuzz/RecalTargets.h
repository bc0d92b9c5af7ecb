#pragma once
// The targets of base-quality recalibration's files: the text table file
// that -q and the plot step load, and the part files a merge run adds up.
#include <vector>

#include "fuzz/FuzzTarget.h"

// A damaged table file either fails to load or leaves rows that fit the
// cells they stand for: quality indexes within 0..93, contexts of the
// argued length in A, C, G, T, cycles within the maximum, finite numbers,
// a quantization map of at most 94 qualities.
void run_recal_table_target(ByteView input, FuzzContext& context);

// A damaged part file either fails to load or gives a set that writes the
// same part back (the loaded bytes: a prefix of the input) and writes a
// table file from its cells.
void run_recal_part_target(ByteView input, FuzzContext& context);
// The part file's string lengths and counts, as far as they can be walked.
std::vector<Field> recal_part_fields(ByteView data);
