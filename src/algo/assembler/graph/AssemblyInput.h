#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Read;

// One sequence of the assembly: a haplotype or a good piece of a read. The
// bases are not copied; they outlive the assembly of the region.
struct InputSequence {
    std::string sample;
    std::string name;
    const char* bases = nullptr;
    int32_t start = 0;
    int32_t stop = 0;  // usable range [start, stop) of bases
    int32_t count = 1;
    bool isRef = false;
};

// What the assembler threads for one region: the reference first, then the
// given alleles, then the read pieces.
class AssemblyInput {
public:
    AssemblyInput(int32_t minKmer, uint8_t minQuality) : minKmerSize(minKmer), minBaseQuality(minQuality) {}

    void addSequence(const std::string& name, const std::string& sample, const char* bases, int32_t start,
                     int32_t stop, int32_t count, bool isRef);
    // Adds each maximal run of good bases (not 'N', quality at least
    // minBaseQuality) of the read's range [from, to) that holds minKmerSize
    // bases or more. qualities is indexed like the read's bases.
    void addReadPieces(Read& read, int32_t from, int32_t to, const uint8_t* qualities);

    int32_t minKmerSize;
    uint8_t minBaseQuality;
    std::vector<InputSequence> sequences;
};

// The read's sample as the assembly groups it: its read group's "SM", else
// "sample" and the read group's sample index plus one.
std::string assemblySampleName(const Read& read);
