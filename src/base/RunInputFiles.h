#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// The files a run reads and the files it will write. The entry point notes
// its own inputs (the alignment inputs with their indexes, the reference
// with its index, the interval files, the recalibration tables); every
// algorithm then names the files its options make it read and write
// (Algo::list_files), and check() refuses the run before anything is opened
// for writing when an output would truncate or replace an input.
//
// A path is an input when it is the same file (device and inode) as one, or,
// when either does not exist, when both name the same file once "." and ".."
// and the links of their folders are resolved.
class RunInputFiles {
public:
    // Notes a file the run reads; an empty path is ignored.
    void add_input(const std::string& path);
    // An indexed VCF input with whichever index its reader takes beside it
    // (".tbi" or ".idx").
    void add_indexed_vcf_input(const std::string& path);
    // Notes a file the run writes (an output, an index beside it, a file an
    // output's index replaces); an empty path is ignored.
    void add_output(const std::string& path);
    // Notes the family of part and temporary files base + "_" + piece number
    // (and base + "_tmp_" + numbers, with their suffixes) that a parallel
    // writer creates beside its output.
    void add_part_files(const std::string& base);

    // Checks every noted output and part family against every input: throws
    // the first refusal of check_output or check_part_files.
    void check() const;

    // Throws std::invalid_argument "Cannot write P: it is the input file I"
    // when path, an output or an index the run will write, is an input.
    void check_output(const std::string& path) const;
    // The same for the part files of base: refused when an input bears the
    // name of one of them, or when an existing file of such a name is an
    // input under another name. Throws std::invalid_argument "Cannot write
    // the part files B_N: the input file I is one of them".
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
    std::vector<std::string> outputs_;
    std::vector<std::string> part_bases_;
};
