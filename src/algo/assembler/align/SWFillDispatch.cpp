#include "algo/assembler/align/SWFill.h"
#include "base/InstructionSets.h"

SWFillFunction chosenSWFill() {
    static const SWFillFunction chosen = __builtin_cpu_supports("sse4.1") ? swFillSse41 : swFillSse2;
    return chosen;
}

SWFillFunction chosenNarrowSWFill(int32_t gapOpen, int32_t gapExtend) {
    // AVX2 needs the OS to save the YMM registers, which the AVX check covers.
    static const bool avx2 = processor_instruction_sets().avx && __builtin_cpu_supports("avx2");
    static const bool avx512 = processor_instruction_sets().avx512bw;
    if (avx512 && swFillNarrowAvx512Fits(gapOpen, gapExtend)) return swFillNarrowAvx512;
    return avx2 && swFillNarrowAvx2Fits(gapOpen, gapExtend) ? swFillNarrowAvx2 : swFillNarrowSse2;
}
