/*
 * Turns CPUID and XCR0 bits into the flags that choose a vector kernel. The decision sits in
 * detect, which gets both register reads as function pointers and so works on whatever values they
 * return. The processor's own readers are passed in on the first call of
 * processor_instruction_sets, and the result is kept.
 */
#include "base/InstructionSets.h"

#include <cpuid.h>
#include <xmmintrin.h>

namespace instruction_sets_detail {
InstructionSets detect(CpuidFunction cpuid, XgetbvFunction xgetbv) {
    InstructionSets sets;
    // Leaf 0 gives the highest basic leaf in eax; at 0 there is no leaf 1 to read.
    if (cpuid(0).eax == 0) return sets;
    const uint32_t features = cpuid(1).ecx;
    sets.sse41 = (features >> 19) & 1;
    const bool avx = (features >> 28) & 1;
    const bool osxsave = (features >> 27) & 1;
    const uint64_t xmmAndYmmState = 0x6, zmmState = 0xE0;
    const uint64_t xcr0 = avx && osxsave ? xgetbv() : 0;
    sets.avx = avx && osxsave && (xcr0 & xmmAndYmmState) == xmmAndYmmState;
    // A leaf above the highest one may return another leaf's data, so leaf 7 is read only when it
    // exists.
    if (sets.avx && cpuid(0).eax >= 7) {
        const uint32_t extended = cpuid(7).ebx;
        const bool avx512f = (extended >> 16) & 1, avx512bw = (extended >> 30) & 1;
        sets.avx512bw = avx512f && avx512bw && (xcr0 & zmmState) == zmmState;
    }
    return sets;
}
}  // namespace instruction_sets_detail

namespace {
instruction_sets_detail::CpuidRegisters processor_cpuid(uint32_t leaf) {
    instruction_sets_detail::CpuidRegisters r{};
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

uint64_t processor_xgetbv() {
    uint32_t low, high;
    // Raw encoding: the file is built without -mxsave.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t(high) << 32) | low;
}
}  // namespace

const InstructionSets& processor_instruction_sets() {
    static const InstructionSets sets = instruction_sets_detail::detect(processor_cpuid, processor_xgetbv);
    return sets;
}

uint32_t read_mxcsr() { return _mm_getcsr(); }

void set_flush_to_zero() { _mm_setcsr(_mm_getcsr() | MXCSR_FLUSH_TO_ZERO); }
