#include "algo/assembler/graph/AssemblyInput.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/Read.h"

void AssemblyInput::addSequence(const std::string& name, const std::string& sample, const char* bases,
                                int32_t start, int32_t stop, int32_t count, bool isRef) {
    sequences.push_back(InputSequence{sample, name, bases, start, stop, count, isRef});
}

std::string assemblySampleName(const Read& read) {
    const ReadGroup* group = read.read_group;
    if (group) {
        auto sample = group->attributes.find("SM");
        if (sample != group->attributes.end()) return sample->second;
    }
    // A read without a read group counts like one without a sample.
    char name[32];
    std::snprintf(name, sizeof name, "sample%d", (group ? group->sample_no : -1) + 1);
    return name;
}

namespace {

void appendPieceName(std::string& name, std::string_view readName, int32_t start, int32_t stop) {
    // An int32_t takes at most 11 characters.
    char numbers[32] = {'_'};
    char* end = std::to_chars(numbers + 1, numbers + 12, start).ptr;
    *end++ = '_';
    end = std::to_chars(end, numbers + sizeof numbers, stop).ptr;
    name.reserve(readName.size() + size_t(end - numbers));
    name.append(readName).append(numbers, end);
    // Names never grew past the 1023 characters of the buffer they were once
    // printed into.
    if (name.size() > 1023) name.resize(1023);
}

}  // namespace

void AssemblyInput::addReadPieces(Read& read, int32_t from, int32_t to, const uint8_t* qualities) {
    const char* const bases = read.getSeq() + from;
    const uint8_t* const quals = qualities + from;
    const int32_t n = to - from;
    auto good = [&](int32_t i) { return bases[i] != 'N' && quals[i] >= minBaseQuality; };
    std::string sample;
    for (int32_t i = 0; i < n;) {
        int32_t start = i;
        while (start < n && !good(start)) ++start;
        if (start == n) break;
        int32_t stop = start + 1;
        while (stop < n && good(stop)) ++stop;
        if (stop - start >= minKmerSize) {
            if (sample.empty()) sample = assemblySampleName(read);
            // "<read name>_<start>_<stop>", written straight into the
            // sequence's own name: one allocation per piece, no formatting.
            sequences.push_back(InputSequence{sample, {}, bases, start, stop, 1, false});
            appendPieceName(sequences.back().name, read.name ? read.name : "", start, stop);
        }
        i = stop + 1;
    }
}
