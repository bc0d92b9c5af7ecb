#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

class IOHandle;

// The first eight columns of a VCF data line, as views into the line; the
// columns after the eighth are not looked at.
struct VcfDataLine {
    std::string_view fields[8];
    int count = 0;

    // Splits line (without its line feed) at TABs.
    void split(std::string_view line);
    // 0-based start from POS; false when POS is no positive number.
    bool start(uint32_t& out) const;
    // The record's end: the value of "END=" in INFO (at its start or right
    // after a ';') when the line has eight columns and one is there, else
    // start + the length of REF. found tells which.
    uint32_t end(uint32_t start, bool& found) const;
};

// Reads one whole line, however long, into line (reused; bytes exactly as
// read, with the line feed): the number of bytes, 0 at end of input, -1 on
// a read error.
ssize_t read_whole_line(IOHandle* in, std::string& line);
// The line without its trailing CR and LF.
std::string_view line_text(const std::string& line);
