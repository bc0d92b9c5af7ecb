#pragma once
#include <cstdint>

// A 0-based position on a contig; as an end, LOCUS_MAX means the contig's end.
using Locus = uint32_t;
constexpr Locus LOCUS_MAX = 0xffffffffu;
