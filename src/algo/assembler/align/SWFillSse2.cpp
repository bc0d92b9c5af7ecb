// The fill with baseline x86-64 instructions: SSE2 has no 32-bit max, so it
// is a compare and a blend.
#include "algo/assembler/align/SWFillKernel.h"

namespace {
struct Sse2Max {
    __m128i operator()(__m128i a, __m128i b) const {
        const __m128i greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
    }
};
}  // namespace

void swFillSse2(const SWFillArgs& args) { fillAllRows(args, Sse2Max()); }
