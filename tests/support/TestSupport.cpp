#include "support/TestSupport.h"
#include "support/BuildTreeCache.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {
// The programs the tests run as oracles. A test that starts one is labelled
// peer (or slow), so that the unit label needs none of them installed.
const char* const PEER_TOOLS[] = {"samtools", "bcftools", "tabix", "bgzip", "htsfile",
                                  "bedtools", "PicardCommandLine", "picard", "java", "gzip", "freebayes",
                                  "snakemake"};

bool is_peer_tool(const std::string& word) {
    const std::string name = std::filesystem::path(word).filename().string();
    return std::find(std::begin(PEER_TOOLS), std::end(PEER_TOOLS), name) != std::end(PEER_TOOLS);
}

// The running test's suite, or the suite being set up; "" outside both.
std::string current_suite() {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (const testing::TestInfo* test = unit.current_test_info()) return test->test_suite_name();
    if (const testing::TestSuite* suite = unit.current_test_suite()) return suite->name();
    return "";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Fails the current test, once, when the label its suite's name gives rules
// out what it does; the CTest labels come from the same names. A suite's own
// set-up ends the program instead: GoogleTest would report its tests as
// skipped, which CTest does not count as a failure.
void expect_label_allows(const std::string& what, bool peer_allowed) {
    const std::string suite = current_suite();
    if (suite.empty()) return;  // not yet inside a test: the later use inside one is checked
    if (ends_with(suite, "Slow") || (peer_allowed && ends_with(suite, "Peer"))) return;
    const std::string message = "suite " + suite + " " + what + ", so its name must end in " +
                                (peer_allowed ? "Peer (or Slow when it takes seconds)" : "Slow") +
                                " to get the right CTest label (see tests/CMakeLists.txt)";
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        fprintf(stderr, "%s\n", message.c_str());
        std::exit(1);
    }
    static const testing::TestInfo* reported = nullptr;
    if (test == reported) return;
    reported = test;
    ADD_FAILURE() << message;
}

void expect_no_peer_tool_unless_labelled(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    for (const std::string& arg : args) {
        std::istringstream in(arg);
        for (std::string word; in >> word;) words.push_back(word);
    }
    for (const std::string& word : words) {
        if (!is_peer_tool(word)) continue;
        expect_label_allows("runs " + std::filesystem::path(word).filename().string(), true);
        return;
    }
}

void skip_current_test(const std::string& message) { GTEST_SKIP() << message; }
}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir) {
    expect_no_peer_tool_unless_labelled(program, args);
    // Safe from several threads of a test at once: the pipes reach no other
    // thread's child. posix_spawn, not fork: a forked copy of a test program
    // shares every page of it copy-on-write, and under the sanitizers (shadow
    // memory, the allocator's quarantine) the parent then pays a page fault
    // for each page it writes again; the spawned child shares nothing.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // The statuses a shell gives: 126 for a working folder it cannot
        // enter, 127 for a program it cannot start.
        ProcessResult failed;
        failed.status = !working_dir.empty() && access(working_dir.c_str(), X_OK) != 0 ? 126 : 127;
        return failed;
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string find_program(const std::string& name) {
    if (is_peer_tool(name)) expect_label_allows("looks for " + name, true);
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvinta-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Appended in place: GCC 12 warns falsely (-Warray-bounds) on the chain of
// temporaries that `+` builds from the literal, once GoogleTest's
// precompiled header comes first.
std::string test_data(const std::string& name) {
    std::string path = KORVINTA_TEST_DATA;
    path += '/';
    path += name;
    return path;
}

std::string shared_data(const std::string& name) {
    namespace fs = std::filesystem;
    expect_label_allows("reads the shared sample data", false);
    std::vector<fs::path> folders;
    const char* named = getenv("KORVINTA_SHARED_DATA");
    if (named && *named) folders.emplace_back(named);
    folders.push_back((fs::path(KORVINTA_SOURCE_DIR) / ".." / "shared" / "data").lexically_normal());
    std::string looked;
    for (const fs::path& folder : folders) {
        std::error_code ignored;
        if (fs::exists(folder / name, ignored)) return fs::canonical(folder / name).string();
        looked += (looked.empty() ? "" : ", ") + folder.string();
    }
    skip_current_test("shared data file " + name + " not found in " + looked +
                      " (set KORVINTA_SHARED_DATA to the folder that holds it)");
    return "";
}

std::string full_device(const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? path : "";
}

namespace {
// Size and modification time of each input, as one text.
std::string input_stamp(const std::vector<std::string>& inputs) {
    std::string stamp;
    for (const std::string& input : inputs) {
        struct stat st {};
        if (stat(input.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + input);
        stamp += input + "\t" + std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return stamp;
}

// An exclusive flock held while the object lives.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        while (flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                close(fd_);
                throw std::runtime_error("cannot lock " + path);
            }
    }
    ~FileLock() { close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};
}  // namespace

std::string build_tree_cache(const std::string& name, const std::vector<std::string>& inputs,
                             const std::function<void(const std::string& folder)>& make) {
    namespace fs = std::filesystem;
    const fs::path root = fs::read_symlink("/proc/self/exe").parent_path() / "test-cache";
    fs::create_directories(root);
    const std::string folder = (root / name).string(), stampFile = folder + ".stamp";
    const std::string stamp = input_stamp(inputs);
    const FileLock lock(folder + ".lock");
    std::error_code missing;
    if (fs::exists(stampFile, missing) && read_file(stampFile) == stamp) return folder;
    // The stamp goes first and comes back last, so that a make cut short
    // leaves nothing that looks finished.
    fs::remove(stampFile);
    fs::remove_all(folder);
    fs::create_directories(folder);
    make(folder);
    if (!testing::Test::HasFailure()) write_file(stampFile, stamp);
    return folder;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> split_text(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        pieces.push_back(text.substr(from, at - from));
    pieces.push_back(text.substr(from));
    return pieces;
}
