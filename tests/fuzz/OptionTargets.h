#pragma once
// The targets of option texts: the CRAM option maps (--cram_options of the
// read writers, --cram_read_options of the driver) and the numbers of every
// algorithm's options.
#include "fuzz/FuzzTarget.h"

// The damaged option text, and texts made from random keys, values (numbers
// out of range, empty ones, text where a number belongs) and separators:
// the parser must take each or refuse it. A taken map holds only known keys
// with whole numbers where numbers belong, and a CRAM output written with
// it (unless it names a version the writers refuse) reads back with every
// record, through a reader given the same map.
void run_cram_options_target(ByteView input, FuzzContext& context);

// The damaged text, and texts made from signs, digits, points, exponents,
// blanks and words, read as an algorithm reads its numeric options, in a
// few ranges: a number taken is the whole text, read as strtoll or strtod
// read it, and inside the range; a text refused gets the algorithm's
// message naming the option and the text.
void run_option_numbers_target(ByteView input, FuzzContext& context);
