#pragma once
#include <cstdint>

#include "readdata/reads/Read.h"

// Secondary and supplementary reads never count in the quality tables;
// QC-failed and unmapped ones as the metric's configuration says.
inline bool skippedByQualityMetrics(const Read& read, bool skipUnmapped, bool skipQcFailed) {
    if (read.flag & (0x100 | 0x800)) return true;
    if (skipQcFailed && (read.flag & 0x200)) return true;
    return skipUnmapped && (read.flag & 0x4);
}

// A record stored without qualities ("*") holds 0xFF in every quality byte:
// such a read has no quality to count, rather than 255 in every cycle.
inline bool lacksQualities(const uint8_t* quals, int32_t length) {
    if (length == 0 || quals[0] != 0xFF) return false;
    for (int32_t i = 1; i < length; ++i)
        if (quals[i] != 0xFF) return false;
    return true;
}
