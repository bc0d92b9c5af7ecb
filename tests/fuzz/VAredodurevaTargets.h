#pragma once
// The target of the VAredodureva options.
#include "fuzz/FuzzTarget.h"

// A damaged option list, its words taken as a VAredodureva group's
// arguments in a run of one tumor and one normal read group: the algorithm
// takes it or refuses it with std::invalid_argument (its own name first,
// or the dbSNP reader's "Cannot open file"); taken numbers lie in their
// ranges (qualities 0 to 255, assemble_mode 0 to 3, a depth window of at
// least one base, no count below 0) and the tumor sample is found.
void run_varedodureva_options_target(ByteView input, FuzzContext& context);
