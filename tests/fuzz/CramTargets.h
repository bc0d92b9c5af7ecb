#pragma once
// The targets of the CRAM and region-index readers: a CRAM file read whole
// through its containers, a .crai, and a .tbi or .idx loaded beside their
// intact data.
#include "fuzz/FuzzTarget.h"

// Opens the damaged file as a run does (with the fixture's reference) and
// reads every record; then seeks through the fixture's intact index.
void run_cram_target(ByteView input, FuzzContext& context);
// Loads the damaged .crai beside its intact CRAM file and seeks each contig.
void run_crai_target(ByteView input, FuzzContext& context);
// Loads the damaged .tbi or .idx (by the fixture's suffix) beside its intact
// data file and queries each contig.
void run_region_index_target(ByteView input, FuzzContext& context);
