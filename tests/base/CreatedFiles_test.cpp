#include "base/CreatedFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
void make(const std::string& path, const char* mode = "w") {
    FILE* file = CreatedFiles::fopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr) << path << ": " << strerror(errno);
    fputs("made", file);
    fclose(file);
}
}  // namespace

// Only a regular file the run opened for writing goes, and only while its
// name still names it: not a file put in its place, not a link's target,
// not a device, not a file the run only read.
TEST(CreatedFiles, RemovesOnlyWhatTheRunWrote) {
    TempDir dir;
    make(dir.file("made"));
    EXPECT_TRUE(CreatedFiles::remove(dir.file("made")));
    EXPECT_FALSE(fs::exists(dir.file("made")));
    EXPECT_FALSE(CreatedFiles::remove(dir.file("made")));

    write_file(dir.file("theirs"), "theirs");
    EXPECT_FALSE(CreatedFiles::remove(dir.file("theirs")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read_file(dir.file("theirs")), "theirs");

    make(dir.file("replaced"));
    write_file(dir.file("other"), "other");
    fs::rename(dir.file("other"), dir.file("replaced"));
    EXPECT_FALSE(CreatedFiles::remove(dir.file("replaced")));
    EXPECT_EQ(read_file(dir.file("replaced")), "other");

    make(dir.file("target"));
    fs::create_symlink(dir.file("target"), dir.file("link"));
    EXPECT_FALSE(CreatedFiles::remove(dir.file("link")));
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_TRUE(fs::exists(dir.file("target")));

    const int fd = CreatedFiles::open("/dev/null", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(CreatedFiles::remove("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Renamed, the file is known by its new name; kept, by none.
    make(dir.file("part.tmp"));
    fs::rename(dir.file("part.tmp"), dir.file("part"));
    CreatedFiles::renamed(dir.file("part.tmp"), dir.file("part"));
    EXPECT_TRUE(CreatedFiles::remove(dir.file("part")));
    make(dir.file("kept"));
    CreatedFiles::keep(dir.file("kept"));
    EXPECT_FALSE(CreatedFiles::remove(dir.file("kept")));
    EXPECT_TRUE(fs::exists(dir.file("kept")));

    EXPECT_EQ(CreatedFiles::fopen(dir.file("x").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A failed run removes all it wrote; a file created after that (another
// thread still at work) goes as it is made. In a child process: the
// registry is the process's.
TEST(CreatedFiles, RemoveAllEndsTheRun) {
    TempDir dir;
    make(dir.file("a"));
    make(dir.file("b"), "ab");
    write_file(dir.file("theirs"), "theirs");
    EXPECT_EXIT(
        {
            CreatedFiles::remove_all();
            const bool refused = CreatedFiles::open(dir.file("late").c_str(), O_WRONLY | O_CREAT) < 0 && errno == ECANCELED;
            _exit(refused && !fs::exists(dir.file("late")) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"theirs"});
}

// A device, a pipe, or a file named through a descriptor link is a stream:
// its parts are named in a folder of the run's own under TMPDIR, one name
// for each output, and that folder goes with what it holds.
TEST(CreatedFiles, StreamsHaveTheirPartsInAFolderOfTheRun) {
    TempDir dir, scratch;
    write_file(dir.file("file"), "file");
    fs::create_symlink(dir.file("file"), dir.file("link"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int fd = open(dir.file("file").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const struct {
        std::string path;
        bool stream;
    } cases[] = {
        {dir.file("file"), false},
        {dir.file("link"), false},
        {dir.file("new"), false},
        {dir.file("fifo"), true},
        {"/dev/null", true},
        {"/proc/self/fd/" + std::to_string(fd), true},
        {"/dev/fd/" + std::to_string(fd), true},
    };
    for (const auto& c : cases) EXPECT_EQ(CreatedFiles::is_stream(c.path), c.stream) << c.path;
    close(fd);

    const char* tmpdir = getenv("TMPDIR");
    const std::string before = tmpdir ? tmpdir : "";
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const std::string base = CreatedFiles::part_base(dir.file("fifo"));
    const std::string other = CreatedFiles::part_base("/dev/null");
    if (before.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", before.c_str(), 1);
    EXPECT_EQ(CreatedFiles::part_base(dir.file("file")), dir.file("file"));
    EXPECT_EQ(CreatedFiles::part_base(dir.file("fifo")), base);
    EXPECT_NE(other, base);
    EXPECT_EQ(fs::path(other).parent_path(), fs::path(base).parent_path());
    EXPECT_EQ(fs::path(base).parent_path().parent_path(), fs::path(scratch.path()));
    make(base + "_0");
    make(base + "_tmp_1_0");
    CreatedFiles::remove_temp_folder();
    EXPECT_EQ(folder_entries(scratch.path()), std::vector<std::string>{});
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"fifo", "file", "link"}));
}
