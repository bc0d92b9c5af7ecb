// The fill with SSE4.1's 32-bit max. This file alone is compiled with
// -msse4.1 (src/CMakeLists.txt); it runs only where the processor says so.
#include <smmintrin.h>

#include "algo/assembler/align/SWFillKernel.h"

namespace {
struct Sse41Max {
    __m128i operator()(__m128i a, __m128i b) const { return _mm_max_epi32(a, b); }
};
}  // namespace

void swFillSse41(const SWFillArgs& args) { fillAllRows(args, Sse41Max()); }
