/*
 * Runs detect against a scripted processor, so the outcome does not depend on the machine that
 * runs the test. The two fakes replace the CPUID and XGETBV instructions and read their answers
 * from the globals, which each table row sets before the call.
 */
#include "base/InstructionSets.h"

#include <gtest/gtest.h>

namespace {
using instruction_sets_detail::CpuidRegisters;

// One fake processor at a time: leaf 0's maximum, leaf 1's ECX, leaf 7's
// EBX, and XCR0.
uint32_t fake_max_leaf = 0;
uint32_t fake_features = 0;
uint32_t fake_extended = 0;
uint64_t fake_xcr0 = 0;
int xgetbv_calls = 0;

// Registers come in the order EAX, EBX, ECX, EDX. A leaf above the maximum reads as zeros, so a
// row can set feature bits that stay out of reach.
CpuidRegisters fake_cpuid(uint32_t leaf) {
    if (leaf == 0) return {fake_max_leaf, 0, 0, 0};
    if (leaf == 7) return {0, fake_max_leaf >= 7 ? fake_extended : 0, 0, 0};
    return {0, 0, leaf == 1 && fake_max_leaf >= 1 ? fake_features : 0, 0};
}

uint64_t fake_xgetbv() {
    ++xgetbv_calls;
    return fake_xcr0;
}

constexpr uint32_t SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr uint32_t AVX512F = 1u << 16, AVX512BW = 1u << 30;
constexpr uint32_t ALL = SSE41 | AVX | OSXSAVE;

TEST(InstructionSets, AvxNeedsTheProcessorAndTheOperatingSystem) {
    // AVX needs XCR0 bits 1 (XMM) and 2 (YMM): 3 lacks the second and 5 the first. AVX-512 needs
    // bits 5 to 7 too: 0x67 lacks bit 7 and 0xC7 lacks bit 5.
    const struct {
        const char* name;
        uint32_t maxLeaf, features, extended;
        uint64_t xcr0;
        bool sse41, avx, asksXgetbv, avx512bw;
    } cases[] = {
        {"no leaf 1", 0, ALL, 0, 7, false, false, false, false},
        {"core2duo", 1, 0, 0, 0, false, false, false, false},
        {"Nehalem", 1, SSE41, 0, 0, true, false, false, false},
        {"AVX without OSXSAVE", 1, SSE41 | AVX, 0, 7, true, false, false, false},
        {"YMM state off", 1, ALL, 0, 3, true, false, true, false},
        {"XMM state off", 1, ALL, 0, 5, true, false, true, false},
        {"Haswell", 1, ALL, 0, 7, true, true, true, false},
        {"AVX bit alone", 1, AVX | OSXSAVE, 0, 6, false, true, true, false},
        {"AVX-512 bits without leaf 7", 1, ALL, AVX512F | AVX512BW, 0xE7, true, true, true, false},
        {"Zen 4", 7, ALL, AVX512F | AVX512BW, 0xE7, true, true, true, true},
        {"ZMM state off", 7, ALL, AVX512F | AVX512BW, 0x67, true, true, true, false},
        {"opmask state off", 7, ALL, AVX512F | AVX512BW, 0xC7, true, true, true, false},
        {"AVX-512F alone", 7, ALL, AVX512F, 0xE7, true, true, true, false},
        {"AVX-512 without AVX", 7, SSE41 | OSXSAVE, AVX512F | AVX512BW, 0xE7, true, false, false, false},
    };
    for (const auto& c : cases) {
        fake_max_leaf = c.maxLeaf;
        fake_features = c.features;
        fake_extended = c.extended;
        fake_xcr0 = c.xcr0;
        xgetbv_calls = 0;
        const InstructionSets sets = instruction_sets_detail::detect(fake_cpuid, fake_xgetbv);
        EXPECT_EQ(sets.sse41, c.sse41) << c.name;
        EXPECT_EQ(sets.avx, c.avx) << c.name;
        // XGETBV faults unless the operating system has set OSXSAVE, so it must not run without
        // that bit. The last row has OSXSAVE but no AVX and expects no call either.
        EXPECT_EQ(xgetbv_calls > 0, c.asksXgetbv) << c.name;
        EXPECT_EQ(sets.avx512bw, c.avx512bw) << c.name;
    }
}
}  // namespace
