#pragma once
#include <cstdint>
#include <vector>

class IOHandle;

// A gVCF reference-confidence block: consecutive reference positions whose
// genotype quality falls into one band [gqLow, gqHigh). Its "#FGQB" line
// keeps an unfinished block in the partial outputs of sharded runs:
//   #FGQB <len> <gqLow> <gqHigh> <contig> <start+1> <bases> <DP runs> <GQ runs> <minPL,...>
// TAB-separated; bases run-length coded ("AAAAC" is "A3C"), the depth and
// quality lists as run lists ("7 7 7 5" is "7x3+5").
struct GQBlock {
    int gqLow = -1;   // inclusive; -1 when empty
    int gqHigh = -1;  // exclusive; -1 when empty
    uint32_t start = 0;  // 0-based first position
    uint32_t end = 0;    // 0-based position after the last
    std::vector<int> minPL;  // per genotype, the smallest PL over the block
    std::vector<int> GQ;     // per position
    std::vector<int> DP;     // per position
    std::vector<char> bases;  // reference base per position

    bool isEmpty() const { return start == end; }
    // Empties the block where it ends, or at position.
    void clear() { clear(end); }
    void clear(uint32_t position);

    // True when the stream reports no error after writing.
    bool writeLine(IOHandle* out, const char* contig) const;
    // Reads one "#FGQB" line into the block and its contig name into
    // contigBuf (at most bufLen - 2 characters). A line of any other kind, or
    // the end of input, is left unread: the block comes back empty with an
    // empty name and the answer is true. False for a malformed line or a read
    // error (the stream is then somewhere inside the line).
    bool readLine(IOHandle* in, char* contigBuf, int bufLen);
};

// Set in readInt's ch when the number does not fit an int; callers see a
// character that ends no field and reject the line.
constexpr int READ_INT_TOO_LARGE = -2;

// Reads an optionally signed decimal integer byte by byte. On entry ch holds
// a character already read (0 for none); on return the character that ended
// the number (-1 at end of input, READ_INT_TOO_LARGE when the number does not
// fit an int; its value is then 0). No digit at all gives 0.
int readInt(IOHandle* in, int& ch);

// Writes a run list ending in a TAB: "value" for a run of one, "valuexcount"
// for longer runs, joined by '+'.
void writeIntRuns(IOHandle* out, const std::vector<int>& values);
// Reads a run list into values, already sized to the block's length; true
// only when the list ends with a TAB and fills values exactly.
bool readIntRuns(IOHandle* in, std::vector<int>& values);
