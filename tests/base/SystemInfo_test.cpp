/*
 * Checks the text that describes the system, and the clock and memory readings. The formatter
 * receives the system names and the CPUID function as arguments, so a made-up processor can
 * replace the real one; two globals set how many leaves it claims to have. The other tests compare
 * results for this machine with what the kernel reports under /proc.
 */
#include "base/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
// A made-up processor: vendor "GenuineTestX", brand "Test CPU @ 1GHz".
uint32_t fake_max_basic, fake_max_extended;

// The registers are stored as eax, ebx, ecx, edx. A leaf not listed here answers with zeros.
void fake_cpuid(uint32_t leaf, uint32_t, uint32_t r[4]) {
    static const char brand[48] = "Test CPU @ 1GHz";
    r[0] = r[1] = r[2] = r[3] = 0;
    if (leaf == 0) {
        r[0] = fake_max_basic;
        memcpy(&r[1], "Genu", 4);  // ebx, edx, ecx
        memcpy(&r[3], "ineT", 4);
        memcpy(&r[2], "estX", 4);
    } else if (leaf == 1) {
        r[0] = 0x000906ea, r[2] = 0x7ffafbbf, r[3] = 0xbfebfbff;
    } else if (leaf == 7) {
        r[1] = 0x029c67af, r[2] = 0x40000000;
    } else if (leaf == 0x80000000u) {
        r[0] = fake_max_extended;
    } else if (leaf == 0x80000001u) {
        r[2] = 0x121, r[3] = 0x2c100800;
    } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
        // Each of the three leaves carries 16 of the 48 bytes. The brand has 15 characters, so it
        // fits in the first and the other two return zeros.
        memcpy(r, brand + (leaf - 0x80000002u) * 16, 16);
    }
}

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
}  // namespace

TEST(SystemInfo, TextStopsWhereTheProcessorsLeavesEnd) {
    // Leaf 1 and the amd line print edx before ecx, leaf 7 prints ebx before ecx. Values are
    // padded to eight hex digits, so 0x121 becomes 00000121.
    const std::string os = "os version: Linux 6.1.0\n", vendor = "cpu vendor: GenuineTestX\n",
                      leaf1 = " signature: 000906ea\n  features: bfebfbff 7ffafbbf\n",
                      leaf7 = "  extended: 029c67af 40000000\n",
                      amd = "  amd bits: 2c100800 00000121\n", brand = "     brand: Test CPU @ 1GHz\n";
    // The brand needs all three of its leaves, so a limit of 0x80000003 drops it but keeps the amd
    // bits. A highest basic leaf of 6 ends the text after leaf 1, even though extended leaves are
    // claimed.
    const struct {
        uint32_t max_basic, max_extended;
        std::string want;
    } cases[] = {
        {0x16, 0x80000008u, os + vendor + leaf1 + leaf7 + amd + brand},
        {0x16, 0x80000004u, os + vendor + leaf1 + leaf7 + amd + brand},
        {0x16, 0x80000003u, os + vendor + leaf1 + leaf7 + amd},
        {0x16, 0x80000000u, os + vendor + leaf1 + leaf7},
        {7, 0x80000008u, os + vendor + leaf1 + leaf7 + amd + brand},
        {6, 0x80000008u, os + vendor + leaf1},
        {1, 0x80000008u, os + vendor + leaf1},
        {0, 0x80000008u, os + vendor},
    };
    for (const auto& c : cases) {
        // The globals keep the last case's values after the loop. Its highest basic leaf is 0,
        // which is why the call with null names expects the vendor line alone.
        fake_max_basic = c.max_basic;
        fake_max_extended = c.max_extended;
        EXPECT_EQ(sysinfo_detail::format_sysinfo("Linux", "6.1.0", fake_cpuid), c.want);
    }
    // uname failed; no CPUID on this architecture.
    EXPECT_EQ(sysinfo_detail::format_sysinfo(nullptr, nullptr, fake_cpuid), vendor);
    EXPECT_EQ(sysinfo_detail::format_sysinfo("Linux", "6.1.0", nullptr), os);
}

TEST(SystemInfo, DescribesThisMachine) {
    const std::string text = build_sysinfo_text();
    // The kernel's own account of itself, read independently of uname.
    const std::string os = "os version: " + first_line("/proc/sys/kernel/ostype") + " " +
                           first_line("/proc/sys/kernel/osrelease") + "\n";
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(text.rfind(os, 0), 0u) << text;
#if defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, vendor;
    while (std::getline(cpuinfo, line))
        if (line.rfind("vendor_id", 0) == 0) {
            vendor = line.substr(line.find(": ") + 2);
            break;
        }
    EXPECT_NE(text.find("\ncpu vendor: " + vendor + "\n signature: "), std::string::npos) << text;
#endif
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::string(build_sysinfo_text()), text);  // rebuilt the same on every call
}

TEST(SystemInfo, ClockAndMemoryInBytes) {
    // 1.5e9 seconds after the epoch falls in 2017, so a clock counting from boot would fail.
    EXPECT_GT(get_wall_time(), 1.5e9);
    const size_t size = 64 << 20;
    std::vector<char> block(size);
    for (size_t i = 0; i < size; i += 4096) block[i] = char(i);  // touch every page
    const int64_t resident = get_resident_memory(), peak = get_peak_memory();
    // The block is 67108864 bytes; a result left in KiB would be far below that.
    EXPECT_GE(resident, int64_t(size));
    EXPECT_GE(peak, int64_t(size));
    // ru_maxrss is in KiB; the kernel's high-water mark agrees with our bytes.
    std::ifstream status("/proc/self/status");
    std::string line;
    int64_t high_water_kib = 0;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) high_water_kib = std::stoll(line.substr(6));
    // The two figures are read at different moments, so they may differ by 8 MiB either way.
    EXPECT_LE(peak, high_water_kib * 1024 + (int64_t(8) << 20));
    EXPECT_GE(peak, high_water_kib * 1024 - (int64_t(8) << 20));
    EXPECT_NE(block[4096], 1);
}
