#include "readdata/reads/AlignmentHandleFactory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMHandle.h"
#include "readdata/io/BGZFHandle.h"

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

// Whether the BAM reader is the one to tell what the file is: a BGZF file
// whose first block cannot be read (the reader names the damage), one that
// begins "BAM\1" with or without BGZF, or a file that cannot be opened or
// read here (the opening names the reason). Anything else, an empty file or
// one cut short included, is none of our formats, and the indexes the run
// would look for first would only confuse the report.
bool left_to_bam_reader(const char* path) {
    if (strcmp(path, "-") == 0) return true;
    FILE* file = fopen(path, "r");
    if (!file) return true;
    char start[4];
    const size_t got = fread(start, 1, sizeof start, file);
    const bool unreadable = ferror(file) != 0;
    fclose(file);
    if (unreadable || (got == sizeof start && memcmp(start, "BAM\1", 4) == 0)) return true;
    if (!is_bgzf_file(path)) return false;
    BGZFHandle stream;
    if (stream.open_stream(path, "r") < 0) return true;
    char magic[4];
    const ssize_t read = stream.read(magic, sizeof magic);
    stream.close();
    return read < 0 || (read == ssize_t(sizeof magic) && memcmp(magic, "BAM\1", 4) == 0);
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
    if (!left_to_bam_reader(path)) {
        fprintf(stderr, "%s is not a BAM or CRAM file\n", path);
        throw std::runtime_error("file format error");
    }
    return std::make_unique<BAMHandle>(path);
}
