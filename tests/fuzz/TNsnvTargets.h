#pragma once
// The target of the TNsnv options.
#include "fuzz/FuzzTarget.h"

// A damaged option list, its words taken as a TNsnv group's arguments: the
// parser takes it or refuses it with std::invalid_argument "TNsnv: ...";
// taken numbers lie in their ranges (qualities 0 to 255, fractions and
// powers 0 to 1, counts 0 or more, thresholds finite).
void run_tnsnv_options_target(ByteView input, FuzzContext& context);
