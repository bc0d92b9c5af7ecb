#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>

// The regular files this process opened for writing, known by device and
// inode. Every output, index, part and temporary file of a run is opened
// through here, so that the clean-up after a failure removes exactly what
// the run wrote: never an input, a device or a pipe named as an output, nor
// a file that has taken an output's name since.
//
// A regular file that existed and was truncated counts as the run's own: its
// earlier content is gone either way. Thread-safe: Walkers create their part
// files while the Merger removes merged ones.
//
// An output that is a device or a pipe is written as it is, and nothing goes
// beside it: its part files go to a temporary folder of the run's own,
// which goes with everything in it when the run ends, whichever way.
class CreatedFiles {
public:
    // open(2) with flags that write; notes the file when it is regular.
    // -1 with errno set on failure; ECANCELED once remove_all has run.
    static int open(const char* path, int flags, mode_t mode = 0666);
    // fopen(3) for the modes "w", "wb", "a", "ab", "r+" and "rb+"; notes the
    // file when it is regular. Null with errno set on failure.
    static FILE* fopen(const char* path, const char* mode);

    // Unlinks path when it still names a regular file that the run noted
    // (the name itself, not a link's target) and forgets it. False, with
    // errno set, when it did not (ENOENT when the path is not the run's).
    static bool remove(const std::string& path) noexcept;
    // The file now at `to` was noted under `from`.
    static void renamed(const std::string& from, const std::string& to);
    // The file at path stays, whatever becomes of the run.
    static void keep(const std::string& path) noexcept;
    // Removes every noted file that is still at the name it was noted
    // under, and the temporary folder. The run failed: nothing it wrote may
    // pass for a result, and no thread creates a file from now on (open
    // fails with ECANCELED).
    static void remove_all() noexcept;

    // Whether path exists and is no regular file (a device, a pipe, a
    // socket), or names its file through a descriptor link (/dev/stdout,
    // also when it leads to a regular file): nothing goes beside it, no
    // index and no part file.
    static bool is_stream(const std::string& path);
    // What the names of the part files of the output path start with (a
    // piece's is base + "_" + its number): path itself, or for a stream a
    // name in the temporary folder, one for each path. The folder is made
    // on first need under $TMPDIR, or /tmp. Throws std::runtime_error when
    // it cannot be made.
    static std::string part_base(const std::string& path);
    // The run is over: removes the temporary folder with what is left in it.
    static void remove_temp_folder() noexcept;
};
