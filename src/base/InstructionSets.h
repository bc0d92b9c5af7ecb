#pragma once
#include <cstdint>

// Which vector instruction sets this process may use. Vector kernels are
// compiled per file with their own flags and chosen at run time from this,
// never from the build machine.
struct InstructionSets {
    bool sse41 = false;
    bool avx = false;  // the processor has it and the OS saves the YMM registers
    // AVX-512F and BW, with the OS saving the mask and all of the ZMM registers.
    bool avx512bw = false;
};

namespace instruction_sets_detail {
struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};
using CpuidFunction = CpuidRegisters (*)(uint32_t leaf);
using XgetbvFunction = uint64_t (*)();  // extended control register 0
// AVX counts only with its CPUID bit, OSXSAVE, and XMM and YMM state enabled
// in XCR0: a processor whose OS does not save the upper halves of the
// registers would lose them on every context switch. XGETBV is asked only
// when OSXSAVE says it exists. AVX-512BW counts likewise, with AVX and the
// opmask and ZMM state in XCR0 too.
InstructionSets detect(CpuidFunction cpuid, XgetbvFunction xgetbv);
}  // namespace instruction_sets_detail

// This processor's, detected once.
const InstructionSets& processor_instruction_sets();

// The SSE control and status register of the calling thread.
uint32_t read_mxcsr();
// Sets flush-to-zero (bit 0x8000) on the calling thread, nothing else.
void set_flush_to_zero();
inline constexpr uint32_t MXCSR_FLUSH_TO_ZERO = 0x8000;
