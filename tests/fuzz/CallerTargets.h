#pragma once
// The target of the haplotype caller's debug-region text (dbgloc).
#include "fuzz/FuzzTarget.h"

// A damaged dbgloc value: every piece the parser keeps names a contig that
// lies inside the parsed text and a region that does not end before it
// starts, and looking a region up in the list never fails.
void run_dbgloc_target(ByteView input, FuzzContext& context);
