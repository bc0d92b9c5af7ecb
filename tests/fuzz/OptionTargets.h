#pragma once
// The target of the CRAM option maps (--cram_options of the read writers,
// --cram_read_options of the driver).
#include "fuzz/FuzzTarget.h"

// The damaged option text, and texts made from random keys, values (numbers
// out of range, empty ones, text where a number belongs) and separators:
// the parser must take each or refuse it. A taken map holds only known keys
// with whole numbers where numbers belong, and a CRAM output written with
// it (unless it names a version the writers refuse) reads back with every
// record, through a reader given the same map.
void run_cram_options_target(ByteView input, FuzzContext& context);
