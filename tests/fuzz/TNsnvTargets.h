#pragma once
// The targets of the TNsnv options and of its panel-of-normals INFO text.
#include "fuzz/FuzzTarget.h"

// A damaged option list, its words taken as a TNsnv group's arguments: the
// parser takes it or refuses it with std::invalid_argument "TNsnv: ...";
// taken numbers lie in their ranges (qualities 0 to 255, fractions and
// powers 0 to 1, counts 0 or more, thresholds finite).
void run_tnsnv_options_target(ByteView input, FuzzContext& context);

// A damaged INFO text of a panel-of-normals record: the count of normals
// that carry the site is read without leaving the text.
void run_tnsnv_pon_info_target(ByteView input, FuzzContext& context);
