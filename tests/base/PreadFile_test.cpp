/*
 * Checks the streams that open_pread_file lays over an already open file: each keeps its own
 * position, and the original stream keeps its position and descriptor. Seeks are held within the
 * file's size, and anything but a regular file is refused with ESPIPE.
 */
#include "base/PreadFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace {
std::string read_all(FILE* stream) {
    std::string out;
    char chunk[1000];
    // Starts at the stream's current position and stops when fread returns nothing.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, stream)) > 0;) out.append(chunk, n);
    return out;
}

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}
}  // namespace

TEST(PreadFile, StreamsReadAtTheirOwnPositions) {
    TempDir dir;
    const std::string text = numbered_lines(30000);  // ~300 KB, several buffers
    write_file(dir.file("a.txt"), text);
    FILE* f = fopen(dir.file("a.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Moves the original off the start, so the reads below show that new streams begin at 0 and
    // not at 7.
    ASSERT_EQ(fseek(f, 7, SEEK_SET), 0);

    FILE* first = open_pread_file(f, 4096);
    FILE* second = open_pread_file(f, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    char a[6] = {}, b[6] = {};
    ASSERT_EQ(fseek(second, 10000, SEEK_SET), 0);
    ASSERT_EQ(fread(a, 1, 5, first), 5u);
    ASSERT_EQ(fread(b, 1, 5, second), 5u);
    EXPECT_EQ(std::string(a), text.substr(0, 5));
    EXPECT_EQ(std::string(b), text.substr(10000, 5));
    // Only the second stream goes back; the first stays at 5, so its text below starts there.
    rewind(second);

    // Two threads read the whole file through the one descriptor at once.
    std::string got_first, got_second;
    // Each thread fills its own string, and got_first may be read only after the join.
    std::thread t([&] { got_first = read_all(first); });
    got_second = read_all(second);
    t.join();
    EXPECT_EQ(got_first, text.substr(5));
    EXPECT_EQ(got_second, text);

    EXPECT_EQ(fclose(first), 0);
    EXPECT_EQ(fclose(second), 0);
    // f's descriptor and position are untouched.
    EXPECT_EQ(ftell(f), 7);
    char c;
    ASSERT_EQ(fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(c, text[7]);
    fclose(f);
}

TEST(PreadFile, SeeksStayInsideTheFile) {
    TempDir dir;
    write_file(dir.file("a.txt"), "0123456789");
    FILE* f = fopen(dir.file("a.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    FILE* s = open_pread_file(f, 0);
    ASSERT_NE(s, nullptr);
    // Each case starts where the one before left the stream, so their order matters. The file has
    // 10 bytes: position 10 is allowed, 11 is not, and a refused seek leaves the position alone,
    // as with -6 from 5.
    const struct {
        long pos;
        int whence;
        int result;
        long position_after;
    } cases[] = {
        {4, SEEK_SET, 0, 4},   {10, SEEK_SET, 0, 10}, {11, SEEK_SET, -1, 10},
        {-3, SEEK_END, 0, 7},  {1, SEEK_END, -1, 7},  {-2, SEEK_CUR, 0, 5},
        {-6, SEEK_CUR, -1, 5}, {-1, SEEK_SET, -1, 5}, {0, SEEK_END, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pos) + " " + std::to_string(c.whence));
        errno = 0;
        EXPECT_EQ(fseek(s, c.pos, c.whence), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, EINVAL);
        }
        EXPECT_EQ(ftell(s), c.position_after);
    }
    // The last case left the stream at the end.
    EXPECT_EQ(fgetc(s), EOF);
    ASSERT_EQ(fseek(s, -1, SEEK_END), 0);
    EXPECT_EQ(fgetc(s), '9');
    fclose(s);
    fclose(f);
}

TEST(PreadFile, OnlyRegularFiles) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* pipe_stream = fdopen(fds[0], "r");
    errno = 0;
    EXPECT_EQ(open_pread_file(pipe_stream, 0), nullptr);
    EXPECT_EQ(errno, ESPIPE);
    // Closes the read end along with the stream, so only the write end is left to close.
    fclose(pipe_stream);
    close(fds[1]);

    // On Linux a directory opens for reading and only fails when read, so the refusal has to come
    // from open_pread_file.
    FILE* directory = fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    errno = 0;
    EXPECT_EQ(open_pread_file(directory, 0), nullptr);
    EXPECT_EQ(errno, ESPIPE);
    fclose(directory);
}
