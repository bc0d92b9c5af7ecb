#pragma once
#include <cstdint>

// Spreads the error flags of an uncertain stretch over it: positions
// max(0, blockStart - 1) .. last each get the stretch's average per event, so
// the read's total error stays the same.
void spreadBlockErrors(int32_t last, int32_t blockStart, const int32_t* const* flags, double* const* errors);

// The base as the alignment model compares it: a, c, g, t or n.
char baqBase(char base);

// The base as the model compares it, as a code: a, c, g, t in either case
// are 0 to 3, anything else 4.
uint8_t baqCode(char base);
