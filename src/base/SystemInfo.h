#pragma once
#include <cstdint>
#include <string>

// The operating system and processor lines of the run summary: "os version",
// "cpu vendor", then the processor's signature, feature words and brand as far
// as its CPUID leaves reach. Rewrites one process-wide text on every call: not
// for concurrent use (the entry point calls it once, before threads start).
const char* build_sysinfo_text();

// Seconds since the epoch, microsecond resolution.
double get_wall_time();
// Peak resident size of the process, in bytes.
int64_t get_peak_memory();
// Current resident size of the process, in bytes; 0 when it cannot be read.
int64_t get_resident_memory();

namespace sysinfo_detail {
// One CPUID query: {eax, ebx, ecx, edx} of leaf and sub-leaf.
using CpuidFunction = void (*)(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);
// The description for an operating system (null when uname failed) and a
// processor given by its CPUID function (null when there is none).
std::string format_sysinfo(const char* system_name, const char* release, CpuidFunction cpuid);
}  // namespace sysinfo_detail
