#pragma once
#include <string>
#include <vector>

// What a finished child process left behind.
struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs program with the arguments (argv[0] is the program path), standard
// input from /dev/null, and captures both output streams. A peer tool named
// by the program or by a word of an argument (a shell pipeline) fails the
// current test unless its suite is labelled peer or slow (see
// tests/CMakeLists.txt). Several threads of a test may run processes at once.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir = "");

// The program's path on the search path; the bare name when none is found.
// Asked inside a test for a peer tool, the same label check as run_process.
std::string find_program(const std::string& name);

// A fresh directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string test_data(const std::string& name);

// The path of a file of the shared sample data: in the folder named by the
// environment variable KORVINTA_SHARED_DATA, else in ../shared/data beside
// the source tree. When neither holds it, the current test is marked skipped
// with a message saying where it looked, and the result is "": the test then
// returns. Only a suite labelled slow may read the shared data.
std::string shared_data(const std::string& name);

// A full device (writes fail with "No space left on device") of the test's
// own at dir/name, so that a program that removes a failed output can only
// ever remove this node, never the system's /dev/full. "" when device nodes
// cannot be made here (no privilege): the caller skips that case.
std::string full_device(const TempDir& dir, const std::string& name);

std::string read_file(const std::string& path);
// The pieces of text between separators: every separator splits, so empty
// fields and an empty last piece are kept.
std::vector<std::string> split_text(const std::string& text, char separator);
// The names in folder, sorted.
std::vector<std::string> folder_entries(const std::string& folder);
void write_file(const std::string& path, const std::string& text);
