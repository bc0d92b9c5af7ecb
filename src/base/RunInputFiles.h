#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// The files a run reads and the files it will write. The entry point notes
// its own inputs (the alignment inputs with their indexes, the reference
// with its index, the interval files, the recalibration tables); every
// algorithm then names the files its options make it read and write
// (Algo::list_files), and check() refuses the run before anything is opened
// for writing when an output would truncate or replace an input, or when two
// outputs of the run would overwrite each other.
//
// Two paths are the same file when both exist and have one device and inode,
// or, when either does not exist, when both name the same file once "." and
// ".." and the links of their folders are resolved.
class RunInputFiles {
public:
    // Notes a file the run reads; an empty path is ignored.
    void add_input(const std::string& path);
    // An indexed VCF input with whichever index its reader takes beside it
    // (".tbi" or ".idx").
    void add_indexed_vcf_input(const std::string& path);
    // The files noted from now on are written by the next algorithm of the
    // run (its "--algo" group): two groups of one algorithm give the same
    // labels, and must still not write one file.
    void start_algorithm();
    // Notes a file the run writes (an output, an index beside it, a file an
    // output's index replaces); an empty path is ignored. label names the
    // algorithm and the option that make it, as the user would look for it:
    // "VarCal --tranches_file", "Dedup output".
    void add_output(const std::string& path, const std::string& label);
    // Notes the family of part and temporary files base + "_" + piece number
    // (and base + "_tmp_" + numbers, with their suffixes) that a parallel
    // writer creates beside its output; label as for add_output. Those of a
    // device or a pipe are not beside it (CreatedFiles::part_base): no
    // family is noted.
    void add_part_files(const std::string& base, const std::string& label);

    // The path under which an input that is the same file as path was
    // noted, or null.
    const std::string* find_input(const std::string& path) const;

    // Checks every noted output and part family against every input, then
    // against each other, then whether the run can write it: throws the
    // first refusal of check_output, check_part_files, check_outputs_apart
    // or check_writable.
    void check() const;

    // Throws std::invalid_argument "Cannot write P: it is the input file I"
    // when path, an output or an index the run will write, is an input.
    void check_output(const std::string& path) const;
    // The same for the part files of base: refused when an input bears the
    // name of one of them, or when an existing file of such a name is an
    // input under another name. Throws std::invalid_argument "Cannot write
    // the part files B_N: the input file I is one of them". Nothing to
    // refuse for a device or a pipe.
    void check_part_files(const std::string& base) const;
    // Refuses, with std::invalid_argument naming both labels, two outputs
    // that are one file, an output that is one of another's part files, and
    // two part families of one name. What one option of one algorithm notes
    // twice (both index kinds an output may get) is no clash; nor is a
    // device or a pipe, which nothing written to it replaces.
    void check_outputs_apart() const;
    // Refuses, with std::invalid_argument "Cannot write P for L: " and the
    // reason, an output or part family the run could not write: a new file
    // whose folder is missing or lets the run add no name ("folder F: " and
    // the system's error), an existing file it may not write, a folder. An
    // output written only after the whole pass (a table, metrics) would
    // otherwise fail hours in. A device or a pipe is written as it is, and
    // its index and part files are its writer's matter, not its folder's:
    // /dev/stdout stays an output.
    void check_writable() const;

private:
    struct File {
        std::string path;        // as the run was given it
        std::string normalized;  // absolute, links resolved
        bool exists = false;
        bool regular = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::string label;  // outputs only: who writes it
        int algorithm = 0;
    };
    struct PartFamily {
        std::string base;
        std::string prefix;  // the parts' names start so: normalized folder, base's name, "_"
        std::string label;
        int algorithm = 0;
    };

    static File describe(const std::string& path);
    static bool same_file(const File& a, const File& b);
    // The file of list that is the same file as path, or null.
    static const File* find_in(const std::vector<File>& list, const std::string& path);
    void check_parts_against_outputs(const PartFamily& family) const;
    // Whether output is the index of a stream (CreatedFiles::is_stream)
    // that the same writer writes: a stream gets none.
    bool indexes_stream(const File& output) const;

    std::vector<File> files_;
    std::vector<File> outputs_;
    std::vector<PartFamily> part_families_;
    int algorithm_ = 0;
};
