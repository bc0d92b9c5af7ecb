#include "base/InstructionSets.h"

#include <gtest/gtest.h>

namespace {
using instruction_sets_detail::CpuidRegisters;

// One fake processor at a time: leaf 0's maximum, leaf 1's ECX, and XCR0.
uint32_t fake_max_leaf = 0;
uint32_t fake_features = 0;
uint64_t fake_xcr0 = 0;
int xgetbv_calls = 0;

CpuidRegisters fake_cpuid(uint32_t leaf) {
    if (leaf == 0) return {fake_max_leaf, 0, 0, 0};
    return {0, 0, leaf == 1 && fake_max_leaf >= 1 ? fake_features : 0, 0};
}

uint64_t fake_xgetbv() {
    ++xgetbv_calls;
    return fake_xcr0;
}

constexpr uint32_t SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;

TEST(InstructionSets, AvxNeedsTheProcessorAndTheOperatingSystem) {
    const struct {
        const char* name;
        uint32_t maxLeaf, features;
        uint64_t xcr0;
        bool sse41, avx, asksXgetbv;
    } cases[] = {
        {"no leaf 1", 0, SSE41 | AVX | OSXSAVE, 7, false, false, false},
        {"core2duo", 1, 0, 0, false, false, false},
        {"Nehalem", 1, SSE41, 0, true, false, false},
        {"AVX without OSXSAVE", 1, SSE41 | AVX, 7, true, false, false},
        {"YMM state off", 1, SSE41 | AVX | OSXSAVE, 3, true, false, true},
        {"XMM state off", 1, SSE41 | AVX | OSXSAVE, 5, true, false, true},
        {"Haswell", 1, SSE41 | AVX | OSXSAVE, 7, true, true, true},
        {"AVX bit alone", 1, AVX | OSXSAVE, 6, false, true, true},
    };
    for (const auto& c : cases) {
        fake_max_leaf = c.maxLeaf;
        fake_features = c.features;
        fake_xcr0 = c.xcr0;
        xgetbv_calls = 0;
        const InstructionSets sets = instruction_sets_detail::detect(fake_cpuid, fake_xgetbv);
        EXPECT_EQ(sets.sse41, c.sse41) << c.name;
        EXPECT_EQ(sets.avx, c.avx) << c.name;
        EXPECT_EQ(xgetbv_calls > 0, c.asksXgetbv) << c.name;
    }
}
}  // namespace
