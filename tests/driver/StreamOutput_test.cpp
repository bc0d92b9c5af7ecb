// Outputs that are pipes: a FIFO read as `cat` reads it, and /dev/stdout.
// Written as they are, in many pieces on several threads: the stream holds
// what a regular file would, nothing is made beside it (no index, no part
// file), and the folder that held the parts is gone after the run, also
// after a failed one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
const std::string examples = std::string(KORVINTA_TEST_DATA) + "/../../examples";

// TMPDIR of the runs, for this object's life.
class TmpdirForRuns {
public:
    explicit TmpdirForRuns(const std::string& path) {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) before_ = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TmpdirForRuns() {
        if (had_) setenv("TMPDIR", before_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    TmpdirForRuns(const TmpdirForRuns&) = delete;
    TmpdirForRuns& operator=(const TmpdirForRuns&) = delete;

private:
    std::string before_;
    bool had_ = false;
};

// A run writing to a FIFO that one reader opens once and reads to the end
// of the stream, as `cat` does. A run that opens the FIFO again after its
// first close would wait for a reader for ever: after a minute the test
// lets it write, and fails.
ProcessResult run_into_fifo(const std::string& program, const std::vector<std::string>& args,
                            const std::string& fifo, std::string& stream) {
    std::future<std::string> reader = std::async(std::launch::async, [&fifo] {
        std::string text;
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
        if (fd >= 0) close(fd);
        return text;
    });
    std::future<ProcessResult> run = std::async(std::launch::async, [&] { return run_process(program, args); });
    // A run that ends without opening the FIFO leaves the reader waiting
    // for a writer: it is given one that writes nothing.
    while (reader.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    stream = reader.get();
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the run opened " << fifo << " again after closing it";
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        char buffer[65536];
        while (run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
        close(fd);
    }
    return run.get();
}

// The names made in a folder while the object lives, those that are gone
// again too (inotify).
class NamesMade {
public:
    explicit NamesMade(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << strerror(errno);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0)
            << folder << ": " << strerror(errno);
    }
    ~NamesMade() {
        if (fd_ >= 0) close(fd_);
    }
    NamesMade(const NamesMade&) = delete;
    NamesMade& operator=(const NamesMade&) = delete;

    // The names made since the last call that start with prefix.
    std::vector<std::string> take(const std::string& prefix = "") {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
            for (const char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string(event->name).compare(0, prefix.size(), prefix) == 0)
                    names.push_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        return names;
    }

private:
    int fd_;
};

// The records of an output, as the peer tool reads them: "" when it cannot.
std::string peer_records(const std::string& path, bool cram) {
    const ProcessResult r = cram ? run_process(find_program("samtools"),
                                               {"view", "-T", examples + "/ref.fa", path})
                                 : run_process(find_program("bcftools"), {"view", "-H", path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.status == 0 ? r.out : "";
}

// One output written in many pieces, "@" standing for it.
struct StreamCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> indexes;  // what a regular output gets beside it
    bool cram;
};

const std::string genotyper_ref = test_data("genotyper_cases.fa"), genotyper_bam = test_data("genotyper_cases.bam");

const std::vector<StreamCase> stream_cases = {
    {"VCF", {"-r", genotyper_ref, "-i", genotyper_bam, "-t", "4", "--shard_param", "2000/100", "--algo", "Genotyper",
             "@"},
     {"out.idx"}, false},
    {"gVCF", {"-r", genotyper_ref, "-i", genotyper_bam, "-t", "4", "--shard_param", "2000/100", "--algo",
              "Rozazazedu", "--emit_mode", "gvcf", "@"},
     {"out.idx"}, false},
    // Piece files, then the sorting merger's own temporary files.
    {"score VCF", {"-r", examples + "/ref.fa", "-i", test_data("dedup.bam"), "-t", "4", "--shard_param", "20000/100",
                   "--algo", "ZuvirAdadodevu", "@"},
     {"out.idx"}, false},
    {"CRAM", {"-r", examples + "/ref.fa", "-i", test_data("dedup.bam"), "-t", "4", "--shard_param", "20000/100",
              "--algo", "ReadWriter", "--output_format", "cram", "@"},
     {"out.bai", "out.crai"}, true},
};

std::vector<std::string> with_output(std::vector<std::string> args, const std::string& output) {
    for (std::string& arg : args)
        if (arg == "@") arg = output;
    return args;
}
}  // namespace

TEST(StreamOutputPeer, SameRecordsNothingBesideAndNoFolderLeft) {
    TempDir dir, scratch;
    const TmpdirForRuns tmpdir(scratch.path());
    NamesMade in_scratch(scratch.path()), in_dev("/dev");
    const std::vector<std::string> none;
    for (const StreamCase& c : stream_cases) {
        SCOPED_TRACE(c.label);
        const std::string regular = dir.file("regular"), piped = dir.file("piped");
        fs::create_directory(regular);
        fs::create_directory(piped);
        ProcessResult r = run_process(KORVINTA_BINARY, with_output(c.args, regular + "/out"));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> beside{"out"};
        beside.insert(beside.end(), c.indexes.begin(), c.indexes.end());
        EXPECT_EQ(folder_entries(regular), beside);
        EXPECT_EQ(in_scratch.take(), none);
        const std::string expected = peer_records(regular + "/out", c.cram);
        ASSERT_NE(expected, "");

        // The parts went to one folder under TMPDIR, which is gone.
        auto one_folder_gone = [&] {
            const std::vector<std::string> made = in_scratch.take();
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0].compare(0, 9, "korvinta-"), 0) << made[0];
            EXPECT_EQ(folder_entries(scratch.path()), none);
        };
        const std::string fifo = piped + "/out";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        NamesMade beside_fifo(piped);
        std::string stream;
        r = run_into_fifo(KORVINTA_BINARY, with_output(c.args, fifo), fifo, stream);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(beside_fifo.take(), none);
        one_folder_gone();
        write_file(dir.file("fifo.out"), stream);
        EXPECT_EQ(peer_records(dir.file("fifo.out"), c.cram), expected);
        if (!c.cram) {
            EXPECT_EQ(stream, read_file(regular + "/out"));
        }

        r = run_process(KORVINTA_BINARY, with_output(c.args, "/dev/stdout"));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> in_dev_made = in_dev.take("stdout");
        EXPECT_EQ(in_dev_made, none);
        // What a faulty run left there goes; /dev/stdout itself is no run's.
        for (const std::string& name : in_dev_made) {
            std::error_code error;
            if (name != "stdout") fs::remove("/dev/" + name, error);
        }
        one_folder_gone();
        write_file(dir.file("stdout.out"), r.out);
        EXPECT_EQ(peer_records(dir.file("stdout.out"), c.cram), expected);
        fs::remove_all(regular);
        fs::remove_all(piped);
    }
}

// A worker fails part-way while a caller writes its pieces for a FIFO: the
// folder of its parts goes with the run's other files.
TEST(StreamOutput, AFailedRunRemovesTheFolderOfTheParts) {
    TempDir dir, scratch;
    const TmpdirForRuns tmpdir(scratch.path());
    const std::string fifo = dir.file("out");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string stream;
    NamesMade in_scratch(scratch.path());
    const ProcessResult r = run_into_fifo(
        KORVINTA_TEST_DRIVER,
        {"-r", genotyper_ref, "-i", genotyper_bam, "-t", "3", "--shard_param", "500/50", "--algo", "Genotyper", fifo,
         "--algo", "TestTraversal", "--sleep_us", "2000", "--throw_at", "40", dir.file("x.txt")},
        fifo, stream);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("engine failed on piece 40"), std::string::npos) << r.err;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(in_scratch.take().size(), 1u);
    EXPECT_EQ(folder_entries(scratch.path()), std::vector<std::string>{});
}

// A regular file named through a descriptor link (/dev/stdout sent to a
// file, here /dev/fd/N) is written as it is too: beside that name, in /dev
// or /proc, nothing may go.
TEST(StreamOutput, ARegularFileNamedByItsDescriptor) {
    TempDir dir, scratch, regular;
    const TmpdirForRuns tmpdir(scratch.path());
    const std::vector<std::string> run = {"-r", genotyper_ref, "-i", genotyper_bam, "-t", "4", "--shard_param",
                                          "2000/100", "--algo", "Genotyper"};
    std::vector<std::string> args = run;
    args.push_back(regular.file("out"));
    ProcessResult r = run_process(KORVINTA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Without O_CLOEXEC: the run inherits the descriptor.
    const int fd = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    args.back() = "/dev/fd/" + std::to_string(fd);
    r = run_process(KORVINTA_BINARY, args);
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out")), read_file(regular.file("out")));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(folder_entries(scratch.path()), std::vector<std::string>{});
}

// A BAM output is written in place and indexed beside its name, which for a
// descriptor is in /dev/fd: refused before the work, the file left as it was.
TEST(StreamOutput, ABamOutputNamedByItsDescriptorIsRefused) {
    TempDir dir;
    const int fd = open(dir.file("out.bam").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string name = "/dev/fd/" + std::to_string(fd);
    const ProcessResult r = run_process(
        KORVINTA_BINARY, {"-r", examples + "/ref.fa", "-i", test_data("dedup.bam"), "--algo", "ReadWriter", name});
    close(fd);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write file " + name + ", it names its file through a descriptor: name the BAM "
                         "file itself, whose index goes beside it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.file("out.bam")), "");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.bam"});
}
