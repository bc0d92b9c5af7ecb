#pragma once
#include <cstdint>

// Kinds of the element list that recalibration builds from a read's CIGAR:
// aligned (M, = and X), inserted, deleted, and soft-clipped at either end.
enum ReadElementKind : int32_t {
    ELEMENT_MATCH = 1,
    ELEMENT_INSERTION = 2,
    ELEMENT_DELETION = 4,
    ELEMENT_SOFT_CLIP = 16,
};
