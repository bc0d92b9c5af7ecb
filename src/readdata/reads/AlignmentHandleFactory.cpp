#include "readdata/reads/AlignmentHandleFactory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMHandle.h"

namespace {
// Inputs are read through their index, by every Walker at its own place:
// only a regular file can be read that way. A FIFO is refused before its
// first bytes are taken (looking at the content would consume them, and
// opening it waits for a writer); a missing file is left to the opening,
// which names the system's reason. "-" is standard input, as the BAM
// reader takes it.
void check_regular_file(const char* path) {
    struct stat status;
    const int found = strcmp(path, "-") == 0 ? fstat(STDIN_FILENO, &status) : stat(path, &status);
    if (found == 0 && !S_ISREG(status.st_mode)) {
        fprintf(stderr, "%s is not a regular file\n", path);
        throw std::runtime_error("file open error");
    }
}
}  // namespace

bool is_cram_file(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return false;
    char start[26];
    const bool result = fread(start, 1, sizeof start, file) == sizeof start && memcmp(start, "CRAM", 4) == 0;
    fclose(file);
    return result;
}

std::unique_ptr<BamImpl> make_alignment_handle(const char* path) {
    check_regular_file(path);
    if (is_cram_file(path)) return std::make_unique<CRAMHandle>(path);
    return std::make_unique<BAMHandle>(path);
}
