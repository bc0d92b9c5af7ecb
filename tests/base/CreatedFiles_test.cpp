#include "base/CreatedFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
