/*
 * Reports on the host and the process: a text about the system and processor, the wall clock, and
 * peak and current memory. build_sysinfo_text passes the uname strings and a CPUID reader to
 * format_sysinfo, which does the formatting and stops early wherever the processor offers no
 * further leaves. On other than x86 the reader is null and the text ends after the system line.
 */
#include "base/SystemInfo.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace sysinfo_detail {
namespace {
// Formats with one field ignore b. The longest line made here has 30 characters, so piece does not
// cut it.
void append_format(std::string& out, const char* format, uint32_t a, uint32_t b = 0) {
    char piece[64];
    snprintf(piece, sizeof piece, format, a, b);
    out += piece;
}
}  // namespace

std::string format_sysinfo(const char* system_name, const char* release, CpuidFunction cpuid) {
    std::string out;
    if (system_name) {
        out += "os version: ";
        out += system_name;
        out += ' ';
        out += release;
        out += '\n';
    }
    if (!cpuid) return out;

    uint32_t r[4];  // eax, ebx, ecx, edx
    cpuid(0, 0, r);
    // Leaf 0 returns the highest basic leaf. Later leaves are read only after a check against this
    // limit or the extended one, since values from an unsupported leaf mean nothing.
    const uint32_t max_basic = r[0];
    char vendor[13];
    // The vendor string is spread over ebx, edx and ecx in that order, hence r[1], r[3], r[2].
    memcpy(vendor, &r[1], 4);
    memcpy(vendor + 4, &r[3], 4);
    memcpy(vendor + 8, &r[2], 4);
    vendor[12] = '\0';
    out += "cpu vendor: ";
    out += vendor;
    out += '\n';
    if (max_basic == 0) return out;

    cpuid(1, 0, r);
    append_format(out, " signature: %08x\n", r[0]);
    append_format(out, "  features: %08x %08x\n", r[3], r[2]);
    if (max_basic <= 6) return out;

    cpuid(7, 0, r);
    append_format(out, "  extended: %08x %08x\n", r[1], r[2]);
    cpuid(0x80000000u, 0, r);
    const uint32_t max_extended = r[0];
    if (max_extended <= 0x80000000u) return out;

    cpuid(0x80000001u, 0, r);
    append_format(out, "  amd bits: %08x %08x\n", r[3], r[2]);
    if (max_extended < 0x80000004u) return out;

    char brand[49];
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
        cpuid(0x80000002u + leaf, 0, r);
        // Each leaf yields 16 bytes: leaf 2 fills 32 to 47, leaving byte 48 for the terminator.
        memcpy(brand + leaf * 16, r, 16);
    }
    brand[48] = '\0';
    out += "     brand: ";
    out += brand;  // ends at its first zero byte
    out += '\n';
    return out;
}
}  // namespace sysinfo_detail

namespace {
#if defined(__x86_64__) || defined(__i386__)
void read_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) {
    __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
}
constexpr sysinfo_detail::CpuidFunction processor_cpuid = read_cpuid;
#else
constexpr sysinfo_detail::CpuidFunction processor_cpuid = nullptr;
#endif
}  // namespace

const char* build_sysinfo_text() {
    // Grows as needed: a long release string never cuts the processor lines.
    static std::string text;
    struct utsname os;
    const bool have_os = uname(&os) == 0;
    // A failed uname passes null, which drops the system line but keeps the processor lines.
    text = sysinfo_detail::format_sysinfo(have_os ? os.sysname : nullptr,
                                          have_os ? os.release : nullptr, processor_cpuid);
    // Points into the static text, so it holds only until the next call rewrites it.
    return text.c_str();
}

double get_wall_time() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // 5 s and 250000 µs give 5.25.
    return double(now.tv_sec) + double(now.tv_usec) * 1e-6;
}

int64_t get_peak_memory() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_maxrss) * 1024;  // reported in KiB
}

int64_t get_resident_memory() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0;
    // The first field, total size, is skipped and not counted, so 1 means the resident page count
    // was read. 300 pages of 4096 bytes give 1228800.
    const bool ok = fscanf(f, "%*s%ld", &pages) == 1;
    fclose(f);
    return ok ? int64_t(pages) * sysconf(_SC_PAGESIZE) : 0;
}
