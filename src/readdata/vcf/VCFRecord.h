#pragma once
#include <cstdint>

// One data line of an indexed VCF input as the reading cache holds it: the
// raw text, located but not parsed. The first nine TABs of the line are
// replaced by NUL bytes, so `line` itself reads as the CHROM column and every
// located column as a C string; the sample columns after the first keep
// their TABs.
struct VCFRecord {
    enum Column { ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, FIRST_SAMPLE, COLUMNS };

    char* line = nullptr;  // inside a text block of the cache that read it
    int32_t pos = 0;       // POS - 1
    uint32_t end = 0;      // exclusive: INFO's END= when given, else pos + length of REF
    // Offsets from line of the columns after POS; a column the line lacks
    // points at the line's terminating NUL. 32 bits wide: the first sample
    // column of a line with thousands of long INFO items may start far past
    // the first 32 KiB.
    int32_t col[COLUMNS] = {};
    // Read with the line while its bytes are at hand, so that a caller
    // walking many inputs' reference blocks need not touch the text again:
    // the bytes of REF, and whether ALT is "<NON_REF>" alone.
    int32_t refLength = 0;
    bool altIsNonRef = false;

    const char* column(Column c) const { return line + col[c]; }
    const char* chrom() const { return line; }
};
