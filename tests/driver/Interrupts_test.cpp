// A run stopped by SIGINT or SIGTERM while its pieces are being written
// leaves nothing that could pass for a result: neither its outputs nor the
// piece files beside them, nor the folder of a pipe's pieces; its inputs
// stay as they were. It ends with the
// status a shell gives a process the signal ended (128 + the signal).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
const std::string interrupt_examples = std::string(KORVINTA_TEST_DATA) + "/../../examples";

// A started program whose standard error goes to a file; the test ends it.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::string& err_path) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Started from a script's background job, the test program has
            // SIGINT ignored, which its children inherit, and a run keeps a
            // signal its caller ignores; the test plays a user interrupting
            // a run started from their own shell.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            const int in = open("/dev/null", O_RDONLY);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (status_ >= 0) return false;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return false;
    }
    void signal(int number) const { kill(pid_, number); }
    // The exit status, or 128 + the signal that ended it.
    int wait() {
        int raw = 0;
        if (status_ < 0 && waitpid(pid_, &raw, 0) == pid_)
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Whether folder holds a piece file of output: its name, "_" and a number.
bool has_piece_file(const std::string& folder, const std::string& output) {
    for (const std::string& name : folder_entries(folder)) {
        if (name.size() <= output.size() + 1 || name.compare(0, output.size() + 1, output + "_") != 0) continue;
        if (name.find_first_not_of("0123456789", output.size() + 1) == std::string::npos) return true;
    }
    return false;
}
}  // namespace

// The reads are written in pieces while a test algorithm sleeps in each
// piece, so the run lasts well past the moment its first piece file
// appears; the signal comes then, once, or twice as an impatient user
// sends it.
TEST(Interrupts, ARunEndedBySignalLeavesNoOutputAndNoPieceFile) {
    const struct {
        int signal;
        int count;
        const char* name;
    } cases[] = {{SIGINT, 1, "SIGINT"}, {SIGTERM, 1, "SIGTERM"}, {SIGINT, 2, "SIGINT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(c.count));
        TempDir dir;
        fs::create_directory(dir.file("in"));
        fs::create_directory(dir.file("out"));
        for (const std::string name : {"ref.fa", "ref.fa.fai"})
            fs::copy_file(interrupt_examples + "/" + name, dir.file("in/" + name));
        fs::copy_file(test_data("dedup.bam"), dir.file("in/in.bam"));
        fs::copy_file(test_data("dedup.bam.bai"), dir.file("in/in.bam.bai"));
        Child run(KORVINTA_TEST_DRIVER,
                  {"-r", dir.file("in/ref.fa"), "-i", dir.file("in/in.bam"), "-t", "2", "--shard_param", "5000",
                   "--algo", "ReadWriter", dir.file("out/o.bam"), "--algo", "TestTraversal", "--sleep_us", "1000000",
                   dir.file("out/x.txt")},
                  dir.file("err.txt"));
        ASSERT_TRUE(run.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!has_piece_file(dir.file("out"), "o.bam") && run.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(has_piece_file(dir.file("out"), "o.bam")) << read_file(dir.file("err.txt"));
        for (int i = 0; i < c.count; ++i) run.signal(c.signal);
        EXPECT_EQ(run.wait(), 128 + c.signal);
        const std::string err = read_file(dir.file("err.txt"));
        EXPECT_NE(err.find("Interrupted by " + std::string(c.name) + ": the files the run created are removed\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(folder_entries(dir.file("out")), std::vector<std::string>{});
        EXPECT_EQ(folder_entries(dir.file("in")),
                  (std::vector<std::string>{"in.bam", "in.bam.bai", "ref.fa", "ref.fa.fai"}));
        EXPECT_EQ(read_file(dir.file("in/in.bam")), read_file(test_data("dedup.bam")));
        EXPECT_EQ(read_file(dir.file("in/in.bam.bai")), read_file(test_data("dedup.bam.bai")));
    }
}

// Interrupted while it writes the pieces of a pipe's output, which go to a
// folder of the run's own under TMPDIR: that folder goes too.
TEST(Interrupts, TheFolderOfAPipesPiecesGoesToo) {
    TempDir dir, scratch;
    const std::string fifo = dir.file("out.cram");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&fifo] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[65536];
        while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
        }
        if (fd >= 0) close(fd);
    });
    const char* tmpdir = getenv("TMPDIR");
    const std::string before = tmpdir ? tmpdir : "";
    setenv("TMPDIR", scratch.path().c_str(), 1);
    Child run(KORVINTA_TEST_DRIVER,
              {"-r", interrupt_examples + "/ref.fa", "-i", test_data("dedup.bam"), "-t", "2", "--shard_param", "5000",
               "--algo", "ReadWriter", "--output_format", "cram", fifo, "--algo", "TestTraversal", "--sleep_us",
               "1000000", dir.file("x.txt")},
              dir.file("err.txt"));
    if (before.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", before.c_str(), 1);
    // The folder, once a piece file is in it.
    auto piece_folder = [&scratch]() -> std::string {
        for (const std::string& name : folder_entries(scratch.path()))
            if (has_piece_file(scratch.file(name), "1-out.cram")) return name;
        return "";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (piece_folder().empty() && run.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(piece_folder(), "") << read_file(dir.file("err.txt"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM);
    // A reader still waiting for the run to open the pipe is let go.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    reader.join();
    EXPECT_EQ(folder_entries(scratch.path()), std::vector<std::string>{});
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"err.txt", "out.cram"}));
}
