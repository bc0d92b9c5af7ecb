/*
 * Checks the handles returned by open_iohandle against real files: reads, seeks, clones, buffered
 * writes, range copies, error reports and the choice between plain and BGZF handling. Tests that
 * need files put them in a TempDir, open them through open_or_fail and compare the results with
 * text kept in memory. Output is read back only after the writer is closed, because written bytes
 * may still sit in its buffer. Two tests also build POSIXIOHandle directly on a descriptor, to
 * reach states that open_iohandle would not give them.
 */
#include "readdata/io/IOHandleFactory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/GzipFile.h"
#include "readdata/io/POSIXIOHandle.h"
#include "support/TestSupport.h"

namespace {
// Text long enough to need several buffer refills, with lines of many lengths.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + std::string(size_t(i % 97), 'x') + "\n";
    return text;
}

// A failed open is recorded with the path, but the null handle is still returned: the ASSERT
// macros cannot be used in a function that returns a value.
std::unique_ptr<IOHandle> open_or_fail(const std::string& path, const char* mode) {
    auto handle = open_iohandle(path.c_str(), mode);
    EXPECT_TRUE(handle) << path;
    return handle;
}
}  // namespace

TEST(POSIXIOHandle, ReadAndReadUntilFollowTheFile) {
    TempDir dir;
    std::string text = numbered_lines(2000) + "last line without feed";
    write_file(dir.file("a.txt"), text);
    auto handle = open_or_fail(dir.file("a.txt"), "r");

    char buf[300];
    // Requests for zero bytes return 0 and consume nothing; the next call still gets the file's
    // first three bytes.
    EXPECT_EQ(handle->read(buf, 0), 0);
    EXPECT_EQ(handle->read_until(buf, 0, '\n'), 0);
    // A line longer than n comes in pieces of exactly n bytes.
    ASSERT_EQ(handle->read_until(buf, 3, '\n'), 3);
    EXPECT_EQ(std::string(buf, 3), "lin");
    // Starts with the three bytes already taken, so that the loop only has to append the rest.
    std::string rebuilt = "lin";
    for (;;) {
        // The longest line is 106 bytes, so 300 is enough for each call to stop at a feed. The
        // feed has to be among the returned bytes for the rebuilt text to match, and the last line
        // ends at the end of the file instead.
        ssize_t n = handle->read_until(buf, sizeof buf, '\n');
        ASSERT_GE(n, 0);
        if (n == 0) break;
        rebuilt.append(buf, size_t(n));
    }
    EXPECT_EQ(rebuilt, text);
    EXPECT_EQ(handle->read(buf, 10), 0);
    EXPECT_EQ(handle->read(buf, 0), 0);
    EXPECT_EQ(handle->close(), 0);
}

TEST(POSIXIOHandle, SeeksAndReadsMatchTheFileEverywhere) {
    TempDir dir;
    std::string text = numbered_lines(3000);
    write_file(dir.file("a.txt"), text);
    auto handle = open_or_fail(dir.file("a.txt"), "r");
    int64_t length = int64_t(text.size());

    // Backward seeks into the buffer, jumps outside it, reads larger than
    // the buffer: all must agree with the file.
    std::mt19937 random(7);
    std::string buf(40000, '\0');
    // The position the handle should have, tracked separately and compared with tell() after each
    // step.
    int64_t at = 0;
    for (int step = 0; step < 400; ++step) {
        int choice = int(random() % 4);
        if (choice == 0) {
            // The + 1 lets the target equal the length, since a seek to the very end is valid.
            int64_t target = int64_t(random() % uint32_t(length + 1));
            ASSERT_EQ(handle->seek(target, SEEK_SET), target);
            at = target;
        } else if (choice == 1) {
            // Capped at the current position so that the seek cannot go before the start: at 50, a
            // draw of 300 moves back 50.
            int64_t back = std::min<int64_t>(at, int64_t(random() % 20000));
            ASSERT_EQ(handle->seek(-back, SEEK_CUR), at - back);
            at -= back;
        } else {
            size_t want = choice == 2 ? random() % 100 : random() % buf.size();
            ssize_t got = handle->read(buf.data(), want);
            // A read may come back short only at the end of the file: with 50 bytes left, asking
            // for 80 gives 50.
            ASSERT_EQ(got, int64_t(std::min<size_t>(want, size_t(length - at))));
            ASSERT_EQ(buf.compare(0, size_t(got), text, size_t(at), size_t(got)), 0) << "at " << at;
            at += got;
        }
        ASSERT_EQ(handle->tell(), at);
    }

    EXPECT_EQ(handle->seek(0, SEEK_END), length);
    EXPECT_EQ(handle->read(buf.data(), 10), 0);
    // One byte past the end is refused with EINVAL, although the end itself was accepted above.
    EXPECT_EQ(handle->seek(length + 1, SEEK_SET), -1);
    EXPECT_EQ(handle->error(), EINVAL);
    EXPECT_EQ(handle->seek(-1, SEEK_SET), -1);
}

TEST(POSIXIOHandle, CloneReadsOnItsOwnFromTheParentsPosition) {
    TempDir dir;
    std::string text = numbered_lines(3000);
    write_file(dir.file("a.txt"), text);
    auto parent = open_or_fail(dir.file("a.txt"), "r");
    std::string buf(text.size(), '\0');
    ASSERT_EQ(parent->read(buf.data(), 100), 100);
    auto clone = parent->clone();
    ASSERT_TRUE(clone);
    // The clone begins at the position the parent reports, which is why both results are compared
    // with the text from offset 100.
    EXPECT_EQ(clone->tell(), 100);

    // Interleaved reads: neither disturbs the other.
    std::string from_clone, from_parent;
    // The unequal sizes keep the two positions apart. The parent finishes first and goes on
    // returning 0 until the clone is done too.
    for (;;) {
        ssize_t a = clone->read(buf.data(), 5000);
        if (a > 0) from_clone.append(buf.data(), size_t(a));
        ssize_t b = parent->read(buf.data(), 7000);
        if (b > 0) from_parent.append(buf.data(), size_t(b));
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        if (a == 0 && b == 0) break;
    }
    EXPECT_EQ(from_clone, text.substr(100));
    EXPECT_EQ(from_parent, text.substr(100));
    EXPECT_EQ(clone->close(), 0);
    EXPECT_EQ(parent->close(), 0);
}

TEST(POSIXIOHandle, WriterBuffersCountsAndReportsMisuse) {
    TempDir dir;
    auto writer = open_or_fail(dir.file("out.txt"), "w");
    std::string text = numbered_lines(1500);
    ASSERT_EQ(writer->write(text.data(), 10), 10);
    EXPECT_EQ(writer->tell(), 10);  // still in the buffer
    ASSERT_EQ(writer->write(text.data() + 10, text.size() - 10), ssize_t(text.size() - 10));
    EXPECT_EQ(writer->tell(), int64_t(text.size()));
    // A writer refuses seek, read and clone, yet the refusals do not spoil it: the close below
    // still succeeds and the file is complete.
    EXPECT_EQ(writer->seek(100, SEEK_SET), -1);
    EXPECT_EQ(writer->error(), EBADF);
    char c;
    EXPECT_EQ(writer->read(&c, 1), -1);
    EXPECT_FALSE(writer->clone());
    ASSERT_EQ(writer->close(), 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), text);

    // With no descriptor behind it, the handle must answer each call with a failure, and seek must
    // set EBADF.
    POSIXIOHandle prototype(-1, false);
    EXPECT_EQ(prototype.read(&c, 1), -1);
    EXPECT_EQ(prototype.seek(0, SEEK_SET), -1);
    EXPECT_EQ(prototype.error(), EBADF);
    EXPECT_FALSE(prototype.clone());
}

TEST(POSIXIOHandle, FullDiskReachesTheCaller) {
    // On Linux, writes to this device fail with ENOSPC, which imitates a full disk; systems
    // without it skip the test.
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    POSIXIOHandle writer(fd, true);
    std::string text(100, 'a');
    // Small writes stay in the buffer; the failure shows when it is written.
    ASSERT_EQ(writer.write(text.data(), text.size()), 100);
    // Close has to report the failed flush, and the error must remain readable afterwards.
    EXPECT_EQ(writer.close(), -1);
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_STREQ(writer.strerror(), strerror(ENOSPC));
}

TEST(IOHandle, FormattedOutputIsWrittenWhole) {
    TempDir dir;
    auto writer = open_or_fail(dir.file("out.txt"), "w");
    // With the terminating null the formatted line needs 1025 bytes, so a 1024-byte buffer would
    // cut off its last character.
    std::string exact(1023, 'a');  // with its line feed exactly 1024 characters
    std::string longer(5000, 'b');
    ASSERT_EQ(writer->printf("%s\n", exact.c_str()), 1024);
    // The 4 counts "42", the tab and the feed.
    ASSERT_EQ(writer->printf("%d\t%s\n", 42, longer.c_str()), int(longer.size() + 4));
    ASSERT_EQ(writer->write_string("end\n"), 4);
    ASSERT_EQ(writer->close(), 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), exact + "\n42\t" + longer + "\nend\n");
}

TEST(IOHandle, CopyOfARangeBetweenPlainFiles) {
    TempDir dir;
    std::string text = numbered_lines(2000);
    write_file(dir.file("in.txt"), text);
    auto source = open_or_fail(dir.file("in.txt"), "r");
    auto target = open_or_fail(dir.file("out.txt"), "w");
    ASSERT_EQ(target->write_string("head\n"), 5);
    // The range is half-open and absolute in the source: 10 to 30000 appends 29990 bytes after
    // "head\n". An empty range succeeds and adds nothing.
    EXPECT_EQ(target->copy(source.get(), 10, 30000, nullptr), 0);
    EXPECT_EQ(target->copy(source.get(), 0, 0, nullptr), 0);
    // A range reaching past the source's end is a failed copy.
    int64_t length = int64_t(text.size());
    // Only five of the ten bytes exist. They are still written, as the final comparison shows, and
    // the error is set on the source.
    EXPECT_EQ(target->copy(source.get(), length - 5, length + 5, nullptr), -2);
    EXPECT_NE(source->error(), 0);
    ASSERT_EQ(target->close(), 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), "head\n" + text.substr(10, 29990) + text.substr(text.size() - 5));
}

TEST(IOHandle, CopyNeedsASourceOfTheSameKind) {
    TempDir dir;
    {
        auto gz = open_or_fail(dir.file("in.gz"), "w");
        ASSERT_EQ(gz->write_string("data\n"), 5);
        ASSERT_EQ(gz->close(), 0);
    }
    auto source = open_or_fail(dir.file("in.gz"), "r");
    auto target = open_or_fail(dir.file("out.txt"), "w");
    // A mismatch of kinds gives -1 with the error on the target, unlike the -2 of a range that
    // runs past the source's end.
    EXPECT_EQ(target->copy(source.get(), 0, 5, nullptr), -1);
    EXPECT_EQ(target->error(), EINVAL);
    EXPECT_EQ(target->close(), 0);
}

TEST(IOHandle, OpenChoosesTheKindByTheLastComponent) {
    TempDir dir;
    // A directory whose own name ends in .gz shows that only the last path component counts.
    ASSERT_EQ(mkdir(dir.file("d.gz").c_str(), 0777), 0);
    struct Case {
        const char* name;
        bool bgzf;
    } cases[] = {
        {"calls.vcf.gz", true}, {"calls.gz", true},     {"calls.GZ", false},   {"calls.gz.tmp", false},
        {"d.gz/calls.vcf", false}, {"calls.vcf", false}, {"calls.tgz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = open_or_fail(dir.file(c.name), "w");
        ASSERT_TRUE(handle);
        // The cast reveals the concrete kind. The suffix must be a final, lower-case ".gz", so
        // "calls.GZ" and "calls.gz.tmp" stay plain.
        EXPECT_EQ(dynamic_cast<BGZFHandle*>(handle.get()) != nullptr, c.bgzf);
        EXPECT_EQ(handle->close(), 0);
    }
}

// A file read is what its bytes are, whatever its name: BGZF blocks, other
// gzip data (which goes to the BGZF reader, to be named as such), or plain
// bytes; a path that is no regular file is never read here.
TEST(IOHandle, ReadingChoosesTheKindByTheBytes) {
    TempDir dir;
    const std::string text = numbered_lines(300);
    // Writes the same text through the kind of handle the name selects, then returns the raw file
    // bytes, so that they can be stored again under misleading names.
    auto written = [&](const std::string& name) {
        auto out = open_or_fail(dir.file(name), "w");
        out->write(text.data(), text.size());
        EXPECT_EQ(out->close(), 0);
        return read_file(dir.file(name));
    };
    const std::string bgzf = written("blocks.gz"), plain = written("plain.txt");
    GzipWriter gzip(dir.file("gzip.gz"));
    gzip.write(text);
    gzip.finish();
    ASSERT_EQ(mkdir(dir.file("d.gz").c_str(), 0777), 0);
    // For GZIP rows the empty text is never compared, because the read itself is expected to fail.
    // The two bytes 1f 8b are enough to count as gzip; 1f alone is plain.
    struct Case {
        const char* name;
        std::string bytes;
        FileCompression compression;
        const char* read;  // the text a reader gets; null: not opened
    } cases[] = {
        {"calls.vcf.bgz", bgzf, FileCompression::BGZF, text.c_str()},
        {"calls.vcf", bgzf, FileCompression::BGZF, text.c_str()},
        {"calls.vcf.gz", plain, FileCompression::PLAIN, text.c_str()},
        {"gzip.vcf.gz", read_file(dir.file("gzip.gz")), FileCompression::GZIP, ""},
        {"magic.vcf", "\x1f\x8b", FileCompression::GZIP, ""},
        {"one.gz", "\x1f", FileCompression::PLAIN, "\x1f"},
        {"empty.gz", "", FileCompression::PLAIN, ""},
        {"d.gz", "", FileCompression::PLAIN, nullptr},
        {"missing.gz", "", FileCompression::PLAIN, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // The directory already exists and the missing file must stay absent, so neither is
        // written. Both must still be reported as PLAIN.
        if (!std::string(c.name).starts_with("d.") && !std::string(c.name).starts_with("missing"))
            write_file(path, c.bytes);
        EXPECT_EQ(file_compression(path.c_str()), c.compression);
        if (!c.read) continue;
        auto in = open_or_fail(path, "r");
        ASSERT_TRUE(in);
        EXPECT_EQ(dynamic_cast<BGZFHandle*>(in.get()) != nullptr, c.compression != FileCompression::PLAIN);
        // One byte more than the text, so that surplus output would show up as a longer result.
        std::string got(text.size() + 1, '\0');
        const ssize_t n = in->read(got.data(), got.size());
        if (c.compression == FileCompression::GZIP) {
            EXPECT_LT(n, 0) << "gzip data that is no BGZF read as blocks";
            continue;
        }
        ASSERT_GE(n, 0) << in->strerror();
        EXPECT_EQ(got.substr(0, size_t(n)), c.read);
    }
}

TEST(IOHandle, OpenOfAMissingFileSaysWhy) {
    TempDir dir;
    std::string path = dir.file("missing.vcf");
    // Both names must give the same message, so a missing file is reported alike with and without
    // the .gz suffix.
    for (std::string name : {path, path + ".gz"}) {
        // The capture has to surround the open alone, and it ends before the checks so that their
        // own output is not swallowed.
        testing::internal::CaptureStderr();
        auto handle = open_iohandle(name.c_str(), "r");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(handle);
        EXPECT_EQ(err, "Failed to open " + name + ": " + strerror(ENOENT) + "\n");
    }
}
