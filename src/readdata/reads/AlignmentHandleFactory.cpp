#include "readdata/reads/AlignmentHandleFactory.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "readdata/bam/BAMHandle.h"

bool is_cram_file(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return false;
    char start[26];
    const bool result = fread(start, 1, sizeof start, file) == sizeof start && memcmp(start, "CRAM", 4) == 0;
    fclose(file);
    return result;
}

std::unique_ptr<BamImpl> make_alignment_handle(const char* path) {
    if (is_cram_file(path)) {
        // The CRAM handle joins here (and its cursor factory the registry)
        // once this program can decode CRAM.
        fprintf(stderr, "CRAM input %s cannot be read by this build\n", path);
        throw std::runtime_error("file format error");
    }
    return std::make_unique<BAMHandle>(path);
}
