#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// The files a run reads: its alignment inputs with their indexes, the
// reference with its index, the interval files. The entry point fills it
// before any algorithm is created; every writer of the run checks each path
// it will write against it before it opens anything for writing, so that an
// output never truncates or replaces what the run reads.
//
// A path is an input when it is the same file (device and inode) as one, or,
// when either does not exist, when both name the same file once "." and ".."
// and the links of their folders are resolved.
class RunInputFiles {
public:
    // Notes a file the run reads; an empty path is ignored.
    void add(const std::string& path);

    // Throws std::invalid_argument "Cannot write P: it is the input file I"
    // when path, an output or an index the run will write, is an input.
    void check_output(const std::string& path) const;
    // The same for the part files base + "_" + piece number that a parallel
    // writer creates beside its output: refused when an input bears the name
    // of one of them, or when an existing file of such a name is an input
    // under another name. Throws std::invalid_argument "Cannot write the part
    // files B_N: the input file I is one of them".
    void check_part_files(const std::string& base) const;

private:
    struct File {
        std::string path;        // as the run was given it
        std::string normalized;  // absolute, links resolved
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

    // The input that is the same file as path, or null.
    const File* find(const std::string& path) const;

    std::vector<File> files_;
};
